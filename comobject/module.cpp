// The DLL's entry points: its exports, the module counts and what it reads of its own resources.
#include "comobject/module.h"

#include <olectl.h>

#include <atomic>

#include "comobject/pindle_idl.h"
#include "comobject/resource.h"

namespace pindle {

namespace {

// Set when the DLL is attached; the resource lookups and ModulePath depend on it to find this DLL
// and not the host program.
HINSTANCE g_instance = nullptr;
// Atomic because objects may be created and released on different threads.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// Finds the script resource, converts it to UTF-16 and hands it over by a swap at the end, so out
// keeps its old content on every failure.
HRESULT LoadScriptText(UINT resourceId, std::wstring& out) {
  HRSRC found = FindResourceW(g_instance, MAKEINTRESOURCEW(resourceId), L"REGISTRY");
  if (found == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  HGLOBAL loaded = LoadResource(g_instance, found);
  DWORD size = SizeofResource(g_instance, found);
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr || size == 0) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
  // The script is plain text in UTF-8 (ASCII as shipped).
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size),
                                   nullptr, 0);
  // Zero means the bytes are not valid UTF-8, which MB_ERR_INVALID_CHARS turns into a failure. As
  // the byte count is passed explicitly, length covers only the text and no added terminator.
  if (length <= 0) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  std::wstring text(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), &text[0], length);
  out.swap(text);
  return S_OK;
}

// REGKIND_NONE keeps the load from registering anything; the registration is then made by the
// separate call, which records the same path.
HRESULT RegisterModuleTypeLib() {
  std::wstring path = ModulePath();
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
  if (FAILED(hr)) return hr;
  hr = RegisterTypeLib(lib, const_cast<LPOLESTR>(path.c_str()), nullptr);
  ITypeLib_Release(lib);
  return hr;
}

HRESULT UnregisterModuleTypeLib() {
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadModuleTypeLib(&lib);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = ITypeLib_GetLibAttr(lib, &attr);
  if (SUCCEEDED(hr)) {
    // Unregistering what is not registered leaves the registry as asked (Wine answers
    // E_INVALIDARG for it, Windows a registry error, so it is asked first).
    BSTR registeredPath = nullptr;
    // Only the success of the query matters, so the path is freed at once. If nothing is
    // registered, hr keeps the success of GetLibAttr and the function reports success.
    if (SUCCEEDED(QueryPathOfRegTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum,
                                        attr->lcid, &registeredPath))) {
      SysFreeString(registeredPath);
      hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                             attr->syskind);
    }
    // The attributes belong to the library, so they go back before the library itself is released.
    ITypeLib_ReleaseTLibAttr(lib, attr);
  }
  ITypeLib_Release(lib);
  return hr;
}

}  // namespace

HINSTANCE ModuleInstance() { return g_instance; }

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(g_instance, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    // A path that does not fit is cut and the buffer size comes back as its length, so only a
    // smaller length proves the path whole. Otherwise the buffer doubles, 260 to 520 to 1040, and
    // the call is repeated.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }

void LockModule(bool lock) {
  if (lock) {
    ++g_locks;
  } else {
    --g_locks;
  }
}

bool ModuleInUse() { return g_objects.load() != 0 || g_locks.load() != 0; }

HRESULT LoadModuleTypeLib(ITypeLib** out) {
  std::wstring path = ModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, out);
}

// The path is put into the script before it is parsed, and no registry key is touched until
// loading and expansion have both succeeded.
HRESULT RunModuleScript(UINT resourceId, ScriptAction action) {
  std::wstring script;
  HRESULT hr = LoadScriptText(resourceId, script);
  if (FAILED(hr)) return hr;
  std::wstring path = ModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  std::wstring expanded;
  hr = ExpandScript(script, {{L"MODULE", path}}, expanded);
  if (FAILED(hr)) return hr;
  return RunScript(expanded, action, StandardScriptRoots());
}

}  // namespace pindle

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    pindle::g_instance = instance;
    // DllMain acts on process attach only, so the thread notifications can be turned off.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllCanUnloadNow() {
  // S_FALSE is also the answer on an exception, so a failed check keeps the DLL loaded.
  return pindle::Guarded("DllCanUnloadNow", S_FALSE, []() -> HRESULT {
    return pindle::ModuleInUse() ? S_FALSE : S_OK;
  });
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* out) {
  return pindle::Guarded("DllGetClassObject", E_UNEXPECTED, [&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // This DLL serves a single class; out is already null when another is asked for.
    if (!IsEqualCLSID(rclsid, CLSID_MgrDlClick)) return CLASS_E_CLASSNOTAVAILABLE;
    return pindle::CreateClassFactory(riid, out);
  });
}

STDAPI DllRegisterServer() {
  return pindle::Guarded("DllRegisterServer", E_UNEXPECTED, []() -> HRESULT {
    HRESULT hr = pindle::UpdateMgrDlClickRegistry(pindle::ScriptAction::Register);
    if (FAILED(hr)) return hr;
    hr = pindle::RegisterModuleTypeLib();
    // Takes the script's keys back when the type library cannot be registered. The result of that
    // undo is dropped, so the caller sees the original error.
    if (FAILED(hr)) pindle::UpdateMgrDlClickRegistry(pindle::ScriptAction::Unregister);
    return hr;
  });
}

STDAPI DllUnregisterServer() {
  return pindle::Guarded("DllUnregisterServer", E_UNEXPECTED, []() -> HRESULT {
    // Both removals run even if the first fails; the script's error takes precedence over the
    // library's.
    HRESULT script = pindle::UpdateMgrDlClickRegistry(pindle::ScriptAction::Unregister);
    HRESULT library = pindle::UnregisterModuleTypeLib();
    return FAILED(script) ? script : library;
  });
}
