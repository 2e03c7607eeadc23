// MgrDlClick: the object web pages create to hand the platform a download. Its method accepts the
// call and does nothing; it has no state. Pages reach it through IDispatch, which answers names
// and type information from the DLL's own type library.
#include <objsafe.h>

#include <new>

#include "comobject/module.h"
#include "comobject/pindle_idl.h"
#include "comobject/resource.h"

namespace pindle {

namespace {

constexpr DISPID kDispidStartDownload = 1;

// Claimed for every interface: pages may call the object and hand it any data. That is harmless
// only while the method does nothing with what it is given.
constexpr DWORD kSafetyOptions =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

struct MgrDlClick {
  IMgrDlClick IMgrDlClick_iface;
  IObjectSafety IObjectSafety_iface;
  LONG refs;
  ITypeInfo* typeInfo;  // the interface's, loaded on first use
};

MgrDlClick* impl_from_IMgrDlClick(IMgrDlClick* iface) {
  return CONTAINING_RECORD(iface, MgrDlClick, IMgrDlClick_iface);
}

MgrDlClick* impl_from_IObjectSafety(IObjectSafety* iface) {
  return CONTAINING_RECORD(iface, MgrDlClick, IObjectSafety_iface);
}

HRESULT GetInterfaceTypeInfo(MgrDlClick* This, ITypeInfo** out) {
  if (This->typeInfo == nullptr) {
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadModuleTypeLib(&lib);
    if (FAILED(hr)) return hr;
    ITypeInfo* info = nullptr;
    hr = ITypeLib_GetTypeInfoOfGuid(lib, IID_IMgrDlClick, &info);
    ITypeLib_Release(lib);
    if (FAILED(hr)) return hr;
    This->typeInfo = info;
  }
  *out = This->typeInfo;
  return S_OK;
}

// ---- IUnknown and IDispatch ----

HRESULT STDMETHODCALLTYPE DlClick_QueryInterface(IMgrDlClick* iface, REFIID riid, void** out) {
  return Guarded("IMgrDlClick::QueryInterface", E_UNEXPECTED, [&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    MgrDlClick* This = impl_from_IMgrDlClick(iface);
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, IID_IMgrDlClick)) {
      *out = &This->IMgrDlClick_iface;
    } else if (IsEqualIID(riid, IID_IObjectSafety)) {
      *out = &This->IObjectSafety_iface;
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    InterlockedIncrement(&This->refs);
    return S_OK;
  });
}

ULONG STDMETHODCALLTYPE DlClick_AddRef(IMgrDlClick* iface) {
  return Guarded("IMgrDlClick::AddRef", ULONG{0}, [&] {
    return static_cast<ULONG>(InterlockedIncrement(&impl_from_IMgrDlClick(iface)->refs));
  });
}

ULONG STDMETHODCALLTYPE DlClick_Release(IMgrDlClick* iface) {
  return Guarded("IMgrDlClick::Release", ULONG{0}, [&] {
    MgrDlClick* This = impl_from_IMgrDlClick(iface);
    LONG refs = InterlockedDecrement(&This->refs);
    if (refs == 0) {
      if (This->typeInfo != nullptr) ITypeInfo_Release(This->typeInfo);
      delete This;
      ObjectDestroyed();
    }
    return static_cast<ULONG>(refs);
  });
}

HRESULT STDMETHODCALLTYPE DlClick_GetTypeInfoCount(IMgrDlClick*, UINT* count) {
  return Guarded("IMgrDlClick::GetTypeInfoCount", E_UNEXPECTED, [&]() -> HRESULT {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE DlClick_GetTypeInfo(IMgrDlClick* iface, UINT index, LCID,
                                              ITypeInfo** out) {
  return Guarded("IMgrDlClick::GetTypeInfo", E_UNEXPECTED, [&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetInterfaceTypeInfo(impl_from_IMgrDlClick(iface), &info);
    if (FAILED(hr)) return hr;
    ITypeInfo_AddRef(info);
    *out = info;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE DlClick_GetIDsOfNames(IMgrDlClick* iface, REFIID riid, LPOLESTR* names,
                                                UINT count, LCID, DISPID* ids) {
  return Guarded("IMgrDlClick::GetIDsOfNames", E_UNEXPECTED, [&]() -> HRESULT {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr) return E_POINTER;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetInterfaceTypeInfo(impl_from_IMgrDlClick(iface), &info);
    if (FAILED(hr)) return hr;
    return ITypeInfo_GetIDsOfNames(info, names, count, ids);
  });
}

HRESULT STDMETHODCALLTYPE DlClick_Invoke(IMgrDlClick* iface, DISPID member, REFIID riid, LCID,
                                         WORD flags, DISPPARAMS* params, VARIANT* result,
                                         EXCEPINFO* exception, UINT* badArgument) {
  return Guarded("IMgrDlClick::Invoke", E_UNEXPECTED, [&]() -> HRESULT {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // Pages call the download method with as many arguments, of whatever type, as they have. The
    // type library's dispatch would refuse every call but one of seven texts, and the method
    // does nothing with them, so every call of it succeeds here.
    if (member == kDispidStartDownload && (flags & DISPATCH_METHOD) != 0) {
      if (result != nullptr) VariantInit(result);
      return S_OK;
    }
    if (params == nullptr) return E_INVALIDARG;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetInterfaceTypeInfo(impl_from_IMgrDlClick(iface), &info);
    if (FAILED(hr)) return hr;
    return ITypeInfo_Invoke(info, iface, member, flags, params, result, exception, badArgument);
  });
}

// ---- IMgrDlClick ----

// Accepted; this build does not download.
HRESULT STDMETHODCALLTYPE DlClick_StartDownload(IMgrDlClick*, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR,
                                                BSTR) {
  return Guarded("IMgrDlClick::StartDownload", E_UNEXPECTED, []() -> HRESULT { return S_OK; });
}

const IMgrDlClickVtbl kDlClickVtbl = {
    DlClick_QueryInterface,   DlClick_AddRef,        DlClick_Release,
    DlClick_GetTypeInfoCount, DlClick_GetTypeInfo,   DlClick_GetIDsOfNames,
    DlClick_Invoke,           DlClick_StartDownload,
};

// ---- IObjectSafety ----

HRESULT STDMETHODCALLTYPE Safety_QueryInterface(IObjectSafety* iface, REFIID riid, void** out) {
  MgrDlClick* This = impl_from_IObjectSafety(iface);
  return DlClick_QueryInterface(&This->IMgrDlClick_iface, riid, out);
}

ULONG STDMETHODCALLTYPE Safety_AddRef(IObjectSafety* iface) {
  return DlClick_AddRef(&impl_from_IObjectSafety(iface)->IMgrDlClick_iface);
}

ULONG STDMETHODCALLTYPE Safety_Release(IObjectSafety* iface) {
  return DlClick_Release(&impl_from_IObjectSafety(iface)->IMgrDlClick_iface);
}

HRESULT STDMETHODCALLTYPE Safety_GetInterfaceSafetyOptions(IObjectSafety*, REFIID,
                                                           DWORD* supported, DWORD* enabled) {
  return Guarded("IObjectSafety::GetInterfaceSafetyOptions", E_UNEXPECTED, [&]() -> HRESULT {
    if (supported == nullptr || enabled == nullptr) return E_POINTER;
    *supported = kSafetyOptions;
    *enabled = kSafetyOptions;
    return S_OK;
  });
}

// Any options are taken and none kept: the object is safe whatever it is asked to be.
HRESULT STDMETHODCALLTYPE Safety_SetInterfaceSafetyOptions(IObjectSafety*, REFIID, DWORD, DWORD) {
  return Guarded("IObjectSafety::SetInterfaceSafetyOptions", E_UNEXPECTED,
                 []() -> HRESULT { return S_OK; });
}

const IObjectSafetyVtbl kSafetyVtbl = {
    Safety_QueryInterface,
    Safety_AddRef,
    Safety_Release,
    Safety_GetInterfaceSafetyOptions,
    Safety_SetInterfaceSafetyOptions,
};

}  // namespace

HRESULT CreateMgrDlClick(REFIID riid, void** out) {
  MgrDlClick* object = new (std::nothrow) MgrDlClick;
  if (object == nullptr) return E_OUTOFMEMORY;
  object->IMgrDlClick_iface.lpVtbl = &kDlClickVtbl;
  object->IObjectSafety_iface.lpVtbl = &kSafetyVtbl;
  object->refs = 1;
  object->typeInfo = nullptr;
  ObjectCreated();
  HRESULT hr = IMgrDlClick_QueryInterface(&object->IMgrDlClick_iface, riid, out);
  IMgrDlClick_Release(&object->IMgrDlClick_iface);
  return hr;
}

HRESULT UpdateMgrDlClickRegistry(ScriptAction action) {
  return RunModuleScript(IDR_MGRDLCLICK, action);
}

}  // namespace pindle
