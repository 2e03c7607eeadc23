/*
 * Answers name lookups and calls from a fixed list of function names and records the calls it
 * accepts. A lookup gives 100 plus the name's index in the list, and Invoke turns that id back
 * into the name. References are only counted, so a test can check that they balance.
 */
#include "platform/ui/testing/fake_page.h"

namespace ui::testing {

FakePage::FakePage(std::vector<std::wstring> functions, std::wstring url)
    : functions_(std::move(functions)), url_(std::move(url)) {}

IDispatch* FakePage::GetScriptWindow() {
  if (!loaded_) return nullptr;
  AddRef();
  return this;
}

HRESULT FakePage::QueryInterface(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT FakePage::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  ++lookups_;
  if (count != 1) return E_INVALIDARG;
  for (size_t i = 0; i < functions_.size(); ++i) {
    if (functions_[i] == names[0]) {
      ids[0] = static_cast<DISPID>(100 + i);
      return S_OK;
    }
  }
  ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT FakePage::Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO*, UINT*) {
  size_t index = static_cast<size_t>(id - 100);
  if (id < 100 || index >= functions_.size()) return DISP_E_MEMBERNOTFOUND;
  PageCall call;
  call.function = functions_[index];
  call.flags = flags;
  call.locale = locale;
  if (params != nullptr) {
    call.argCount = params->cArgs;
    call.namedCount = params->cNamedArgs;
    // Dispatch arguments arrive last first, so walking down restores the script's order: for f(a,
    // b) rgvarg holds b, a and the record gets a, b.
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT& value = params->rgvarg[i];
      call.types.push_back(value.vt);
      call.texts.push_back(value.vt == VT_BSTR && value.bstrVal != nullptr
                               ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal))
                               : std::wstring());
    }
  }
  calls_.push_back(call);
  if (result != nullptr) VariantInit(result);
  // The hook gets the local copy, so its argument stays valid even if it clears or adds to calls_.
  if (hook_) hook_(call);
  return S_OK;
}

}  // namespace ui::testing
