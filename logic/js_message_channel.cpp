/*
 * Connects a web page's script with the program in both directions. Script calls arrive through
 * IDispatch: GetIDsOfNames turns a method name into a number, and Invoke checks the arguments and
 * passes them to the handler. Calls to page functions go through the CallJSFunction methods to the
 * bound browser. Both directions first pass FromPlatformPage, which looks at the address of the
 * document shown at that moment, so Attach must have supplied an address source.
 */
#include "logic/js_message_channel.h"

#include <cwchar>

#include "foundation/debug_log.h"
#include "foundation/unhandled.h"
#include "logic/page_origin.h"

namespace {

const wchar_t kQueryStatusName[] = L"ZrMorvaneQueryStatus";
const wchar_t kSendCmdName[] = L"ZrMorvaneSendCmd";

// A null BSTR counts as text as well; TextOf reads it as an empty string.
bool IsText(const VARIANT& value) { return value.vt == VT_BSTR; }

std::wstring TextOf(const VARIANT& value) {
  if (value.vt != VT_BSTR || value.bstrVal == nullptr) return std::wstring();
  // The length comes from the BSTR itself, so text after an embedded null character is kept.
  return std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
}

}  // namespace

HRESULT ICustomDispatch::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Both interfaces get the same pointer, as COM expects of one object's identity.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
    *out = static_cast<IDispatch*>(this);
    // The count is kept for COM's callers only; reaching 0 frees nothing.
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

bool CJSMessageChannel::Attach(ui::IJSFunctionInvoker* invoker,
                               IJSMessageChannelEventHandler* handler,
                               ui::DocumentUrlSource* pageAddress) {
  invoker_ = invoker;
  handler_ = handler;
  pageAddress_ = pageAddress;
  return true;
}

void CJSMessageChannel::Detach() {
  invoker_ = nullptr;
  // Without an address source FromPlatformPage refuses everything, so script calls stop although
  // handler_ is still set.
  pageAddress_ = nullptr;
}

bool CJSMessageChannel::FromPlatformPage(const char* what) {
  if (pageAddress_ == nullptr) {
    DebugLog("page bridge", "%s refused: no page bound\n", what);
    return false;
  }
  // Asked anew on each call, because the browser may have moved to another page since the last
  // one.
  const std::wstring url = pageAddress_->GetDocumentURL();
  if (IsPlatformPage(url)) return true;
  DebugLog("page bridge", "%s refused: %s is not a page of the platform\n", what,
           PageOriginText(url).c_str());
  return false;
}

bool CJSMessageChannel::CallJSFunction1(const std::wstring& name, const std::wstring& a1) {
  return mimsa::GuardedResult("CJSMessageChannel::CallJSFunction1", false, [&] {
    // The binding is tested first, so an unbound call returns false without a refusal line in the
    // log. The same order holds in the three methods below.
    return invoker_ != nullptr && FromPlatformPage("page function") &&
           invoker_->CallJSFunction1(name, a1);
  });
}

bool CJSMessageChannel::CallJSFunction2(const std::wstring& name, const std::wstring& a1,
                                        const std::wstring& a2) {
  return mimsa::GuardedResult("CJSMessageChannel::CallJSFunction2", false, [&] {
    return invoker_ != nullptr && FromPlatformPage("page function") &&
           invoker_->CallJSFunction2(name, a1, a2);
  });
}

bool CJSMessageChannel::CallJSFunction3(const std::wstring& name, const std::wstring& a1,
                                        const std::wstring& a2, const std::wstring& a3) {
  return mimsa::GuardedResult("CJSMessageChannel::CallJSFunction3", false, [&] {
    return invoker_ != nullptr && FromPlatformPage("page function") &&
           invoker_->CallJSFunction3(name, a1, a2, a3);
  });
}

bool CJSMessageChannel::CallJSFunction4(const std::wstring& name, const std::wstring& a1,
                                        const std::wstring& a2, const std::wstring& a3,
                                        const std::wstring& a4) {
  return mimsa::GuardedResult("CJSMessageChannel::CallJSFunction4", false, [&] {
    return invoker_ != nullptr && FromPlatformPage("page function") &&
           invoker_->CallJSFunction4(name, a1, a2, a3, a4);
  });
}

HRESULT CJSMessageChannel::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                         DISPID* ids) {
  return mimsa::GuardedResult("CJSMessageChannel::GetIDsOfNames", E_UNEXPECTED, [&] {
    if (names == nullptr || ids == nullptr) return S_OK;
    HRESULT answer = S_OK;
    for (UINT i = 0; i < count; ++i) {
      if (names[i] != nullptr && wcscmp(names[i], kQueryStatusName) == 0) {
        ids[i] = kQueryStatus;
      } else if (names[i] != nullptr && wcscmp(names[i], kSendCmdName) == 0) {
        ids[i] = kSendCmd;
      } else {
        // The loop goes on after an unknown name, so each slot of ids is filled; one unknown name
        // is enough to make the whole answer DISP_E_UNKNOWNNAME.
        ids[i] = DISPID_UNKNOWN;
        answer = DISP_E_UNKNOWNNAME;
      }
    }
    return answer;
  });
}

HRESULT CJSMessageChannel::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO*, UINT*) {
  mimsa::CallGuarded("CJSMessageChannel::Invoke", [&] {
    // Done before any return, so the caller finds an empty value even when the call is refused.
    if (result != nullptr) VariantInit(result);
    if (id != kQueryStatus && id != kSendCmd) return;
    // Protects the indexing below: arguments may be counted while the array is null.
    if (params == nullptr || (params->cArgs > 0 && params->rgvarg == nullptr)) return;
    if (!FromPlatformPage(id == kQueryStatus ? "ZrMorvaneQueryStatus" : "ZrMorvaneSendCmd")) {
      return;
    }
    if (id == kQueryStatus) {
      // The flag is taken only from a single 32-bit integer argument: 5 gives 5, while the text
      // "5", two arguments or none give 0.
      const int flag =
          params->cArgs == 1 && params->rgvarg[0].vt == VT_I4 ? params->rgvarg[0].lVal : 0;
      if (handler_ != nullptr) handler_->OnQueryStatus(flag);
      return;
    }
    SendCmd(*params);
  });
  // The script sees success for unknown ids and refused pages too; a refused page shows only in
  // the debug log.
  return S_OK;
}

// Accepts one or three arguments; a call with any other number is dropped.
void CJSMessageChannel::SendCmd(const DISPPARAMS& params) {
  // The arguments come last first: (command, parameter, id) arrive as id, parameter, command.
  if (params.cArgs == 3) {
    const VARIANT& idArg = params.rgvarg[0];
    const VARIANT& parameterArg = params.rgvarg[1];
    const VARIANT& commandArg = params.rgvarg[2];
    int id = 0;
    if (idArg.vt == VT_I4) {
      id = static_cast<int>(idArg.lVal);
    } else if (IsText(idArg)) {
      const std::wstring digits = TextOf(idArg);
      // Leading digits count: "12ab" gives 12 and "ab" gives 0.
      id = static_cast<int>(wcstol(digits.c_str(), nullptr, 10));
    } else {
      // An id that is neither a 32-bit integer nor text drops the call, unlike a wrong command or
      // parameter type, which still reaches the handler with empty texts.
      return;
    }
    // Arguments of other types give an empty command, which matches none.
    std::wstring command, parameter;
    if (IsText(commandArg) && IsText(parameterArg)) {
      command = TextOf(commandArg);
      parameter = TextOf(parameterArg);
    }
    if (handler_ != nullptr) handler_->OnSendCmd(command, id, parameter);
  } else if (params.cArgs == 1 && IsText(params.rgvarg[0])) {
    // The short form, a command alone, is passed on with id 0 and an empty parameter.
    const std::wstring command = TextOf(params.rgvarg[0]);
    if (handler_ != nullptr) handler_->OnSendCmd(command, 0, std::wstring());
  }
}
