// What the parts of Pindle.dll share: the module's handle and path, the counts behind
// DllCanUnloadNow, the type library and registration script of the module's own resources, and
// the guard every COM method runs its body under.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>
#include <utility>

#include "comobject/registrar.h"
#include "foundation/unhandled.h"

namespace pindle {

HINSTANCE ModuleInstance();

// The DLL's full path, however long.
std::wstring ModulePath();

// Live objects (class factories included) and server locks; the DLL may be unloaded when both
// are zero.
void ObjectCreated();
void ObjectDestroyed();
void LockModule(bool lock);
bool ModuleInUse();

// The type library embedded in the DLL, loaded without registering it.
HRESULT LoadModuleTypeLib(ITypeLib** out);

// Runs the registration script of the resource (type "REGISTRY") with "%MODULE%" standing for
// the DLL's path.
HRESULT RunModuleScript(UINT resourceId, ScriptAction action);

HRESULT CreateClassFactory(REFIID riid, void** out);
HRESULT CreateMgrDlClick(REFIID riid, void** out);
HRESULT UpdateMgrDlClickRegistry(ScriptAction action);

// Runs a COM method's body; nothing it throws leaves the method, which answers failure then.
template <class Result, class Work>
Result Guarded(const char* where, Result failure, Work&& work) noexcept {
  return mimsa::GuardedResult(where, failure, std::forward<Work>(work));
}

}  // namespace pindle
