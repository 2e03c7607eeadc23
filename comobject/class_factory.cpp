// The class factory of MgrDlClick. Each DllGetClassObject call gets a factory of its own, which
// counts as a live object so the DLL stays loaded while a caller holds it.
#include <new>

#include "comobject/module.h"

namespace pindle {

namespace {

// Callers hold a pointer to the embedded interface; CONTAINING_RECORD steps back from it to the
// whole struct, where the reference count is.
struct ClassFactory {
  IClassFactory IClassFactory_iface;
  LONG refs;
};

ClassFactory* impl_from_IClassFactory(IClassFactory* iface) {
  return CONTAINING_RECORD(iface, ClassFactory, IClassFactory_iface);
}

HRESULT STDMETHODCALLTYPE Factory_QueryInterface(IClassFactory* iface, REFIID riid, void** out) {
  return Guarded("IClassFactory::QueryInterface", E_UNEXPECTED, [&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = iface;
      // The pointer handed out carries its own reference, which the caller must release.
      IClassFactory_AddRef(iface);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  });
}

ULONG STDMETHODCALLTYPE Factory_AddRef(IClassFactory* iface) {
  return Guarded("IClassFactory::AddRef", ULONG{0}, [&] {
    return static_cast<ULONG>(InterlockedIncrement(&impl_from_IClassFactory(iface)->refs));
  });
}

ULONG STDMETHODCALLTYPE Factory_Release(IClassFactory* iface) {
  return Guarded("IClassFactory::Release", ULONG{0}, [&] {
    ClassFactory* This = impl_from_IClassFactory(iface);
    LONG refs = InterlockedDecrement(&This->refs);
    // The result is returned from the local refs, since This is gone after the delete. The module
    // count drops only after the delete, so the object still counts as live while it is being
    // freed.
    if (refs == 0) {
      delete This;
      ObjectDestroyed();
    }
    return static_cast<ULONG>(refs);
  });
}

HRESULT STDMETHODCALLTYPE Factory_CreateInstance(IClassFactory*, IUnknown* outer, REFIID riid,
                                                 void** out) {
  return Guarded("IClassFactory::CreateInstance", E_UNEXPECTED, [&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // An outer object asks for aggregation, which is refused with out already null.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateMgrDlClick(riid, out);
  });
}

HRESULT STDMETHODCALLTYPE Factory_LockServer(IClassFactory*, BOOL lock) {
  return Guarded("IClassFactory::LockServer", E_UNEXPECTED, [&]() -> HRESULT {
    LockModule(lock != FALSE);
    return S_OK;
  });
}

// The entries must stand in the order IClassFactory declares its methods, because callers reach
// them by slot.
const IClassFactoryVtbl kFactoryVtbl = {
    Factory_QueryInterface, Factory_AddRef,     Factory_Release,
    Factory_CreateInstance, Factory_LockServer,
};

}  // namespace

HRESULT CreateClassFactory(REFIID riid, void** out) {
  ClassFactory* factory = new (std::nothrow) ClassFactory;
  if (factory == nullptr) return E_OUTOFMEMORY;
  factory->IClassFactory_iface.lpVtbl = &kFactoryVtbl;
  // Starts with a reference held by this function. When QueryInterface succeeds the count goes 1,
  // 2, 1 and the caller owns the rest; when it refuses riid, the Release takes it from 1 to 0 and
  // frees the factory.
  factory->refs = 1;
  // Must come before the Release below, whose path to zero calls ObjectDestroyed and would
  // otherwise take the count below zero.
  ObjectCreated();
  HRESULT hr = IClassFactory_QueryInterface(&factory->IClassFactory_iface, riid, out);
  IClassFactory_Release(&factory->IClassFactory_iface);
  return hr;
}

}  // namespace pindle
