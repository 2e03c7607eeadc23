/*
 * Drives a browser control held by an AxHost and calls script functions in its page. Create makes
 * the host window, connects to the control's events and loads a blank page; the events then keep
 * the back and forward flags current. Each operation asks the host for a fresh IWebBrowser2
 * reference and releases it afterwards, so a missing control shows up as a null pointer. When a
 * page source is set, it takes the browser's place for the document address and the script window.
 * The event connection must end before the control closes, which both the destructor and the
 * host's callback see to.
 */
#include "platform/ui/custom_web_browser.h"

#include <exdispid.h>
#include <mshtml.h>

#include <vector>

#include "foundation/general.h"
#include "foundation/unhandled.h"

namespace ui {

namespace {

constexpr LCID kScriptLocale = LOCALE_SYSTEM_DEFAULT;  // 0x800
const wchar_t kBlankPage[] = L"about:blank";

// The control's document as IHTMLDocument2 (a new reference), or null.
IHTMLDocument2* DocumentOf(IWebBrowser2* browser) {
  if (browser == nullptr) return nullptr;
  IDispatch* document = nullptr;
  // The call can succeed with no document, so the pointer is tested too. A document that is not
  // HTML fails the query below and also gives null.
  if (FAILED(browser->get_Document(&document)) || document == nullptr) return nullptr;
  IHTMLDocument2* html = nullptr;
  HRESULT hr = document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&html));
  document->Release();
  return SUCCEEDED(hr) ? html : nullptr;
}

// Takes ownership and frees the string. The length comes from the BSTR itself, so embedded zeros
// survive; null gives an empty string.
std::wstring TakeBstr(BSTR text) {
  std::wstring out = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return out;
}

// The name as a page of the system code page sees it.
std::wstring ThroughSystemCodePage(const std::wstring& name) {
  // The trip to narrow text and back can replace characters the code page lacks, and the lookup
  // then uses the replaced name.
  std::string narrow;
  std::wstring wide;
  WideToMultiByteString(name.c_str(), narrow, 0);
  MultiByteToWideString(narrow.c_str(), wide, 0);
  return wide;
}

}  // namespace

CCustomWebBrowser::CCustomWebBrowser() {
  // The control is closed when our host window goes (also with its parent): the events end first.
  host_.SetBeforeClose([this] { Unadvise(); });
}

CCustomWebBrowser::~CCustomWebBrowser() {
  // Closing the host runs the callback, and so Unadvise, again; it finds no connection and
  // returns.
  Unadvise();
  host_.Destroy();
}

HRESULT CCustomWebBrowser::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
    *out = static_cast<DWebBrowserEvents2*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The answer is S_OK whatever the event was. Just the command state change is used, with its
// arguments checked for number and type before they are read.
HRESULT CCustomWebBrowser::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                  EXCEPINFO*, UINT*) {
  mimsa::CallGuarded("CCustomWebBrowser::Invoke", [&] {
    // StatusTextChange, BeforeNavigate2 (never cancelled), NavigateComplete2 and all others are
    // not ours to handle.
    if (id != DISPID_COMMANDSTATECHANGE || params == nullptr || params->cArgs < 2 ||
        params->rgvarg == nullptr) {
      return;
    }
    // Reversed: the last argument (enable) comes first.
    const VARIANT& enable = params->rgvarg[0];
    const VARIANT& command = params->rgvarg[1];
    if (command.vt != VT_I4) return;
    // Anything but a VT_BOOL holding VARIANT_TRUE counts as off.
    bool on = enable.vt == VT_BOOL && enable.boolVal == VARIANT_TRUE;
    // A back command with enable true sets canGoBack_ and leaves canGoForward_ alone; other
    // commands change neither.
    if (command.lVal == CSC_NAVIGATEFORWARD) canGoForward_ = on;
    if (command.lVal == CSC_NAVIGATEBACK) canGoBack_ = on;
  });
  return S_OK;
}

// True means the window exists, even if the control could not be made; Navigate then answers
// kNoControl.
bool CCustomWebBrowser::Create(HWND parent, int x, int y, int width, int height) {
  CoInitialize(nullptr);
  if (host_.hwnd() != nullptr) return true;
  // Turns a size into edges: x 10, y 20, width 300 and height 200 give {10, 20, 310, 220}.
  RECT place = {x, y, x + width, y + height};
  if (!host_.Create(parent, place, WS_CHILD | WS_VISIBLE, CLSID_WebBrowser)) return false;
  IWebBrowser2* browser = GetWebBrowser();
  if (browser != nullptr) {
    browser->put_Left(0);
    browser->put_Top(0);
    browser->put_Width(width);
    browser->put_Height(height);
    // Keeps the control from showing its own dialog boxes, such as script errors.
    browser->put_Silent(VARIANT_TRUE);
    browser->Release();
    // Connected before the first navigation, so that its command state changes are received.
    Advise();
    Navigate(kBlankPage);
    // Navigate has recorded the blank page as requested; clearing it leaves just the addresses
    // callers ask for.
    requestedUrl_.clear();
  }
  return true;
}

// On any failure the browser works on without events, and the back and forward flags are not
// updated.
void CCustomWebBrowser::Advise() {
  IConnectionPointContainer* container = nullptr;
  if (FAILED(host_.QueryControl(IID_IConnectionPointContainer,
                                reinterpret_cast<void**>(&container)))) {
    return;
  }
  IConnectionPoint* point = nullptr;
  if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) {
    DWORD cookie = 0;
    if (SUCCEEDED(point->Advise(static_cast<DWebBrowserEvents2*>(this), &cookie))) {
      // Keeps the reference from FindConnectionPoint; Unadvise releases it. The cookie is needed
      // to end this same connection.
      connection_ = point;
      cookie_ = cookie;
    } else {
      point->Release();
    }
  }
  container->Release();
}

// The member is cleared before the outgoing call, so a nested or second call returns at once.
void CCustomWebBrowser::Unadvise() {
  if (connection_ == nullptr) return;
  IConnectionPoint* point = connection_;
  connection_ = nullptr;
  point->Unadvise(cookie_);
  point->Release();
  cookie_ = 0;
}

// The address is recorded even when there is no control or the navigation fails. kNavigated means
// the control took the request, not that the page has loaded; a failure of the control comes back
// as its HRESULT.
int CCustomWebBrowser::Navigate(const std::wstring& url) {
  requestedUrl_ = url;
  IWebBrowser2* browser = GetWebBrowser();
  if (browser == nullptr) return kNoControl;
  int answer = kNavigated;
  VARIANT address;
  VariantInit(&address);
  address.vt = VT_BSTR;
  address.bstrVal = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
  if (address.bstrVal == nullptr) {
    answer = kNoMemory;
  } else {
    VARIANT flags;
    VariantInit(&flags);
    flags.vt = VT_I4;
    flags.lVal = kNavigateFlags;
    VARIANT empty;
    VariantInit(&empty);
    HRESULT hr = browser->Navigate2(&address, &flags, &empty, &empty, &empty);
    if (FAILED(hr)) answer = static_cast<int>(hr);
    // Frees the address string; the other variants own nothing.
    VariantClear(&address);
  }
  browser->Release();
  return answer;
}

void CCustomWebBrowser::GoBack() {
  if (IWebBrowser2* browser = GetWebBrowser()) {
    browser->GoBack();
    browser->Release();
  }
}

void CCustomWebBrowser::GoForward() {
  if (IWebBrowser2* browser = GetWebBrowser()) {
    browser->GoForward();
    browser->Release();
  }
}

void CCustomWebBrowser::Refresh() {
  if (IWebBrowser2* browser = GetWebBrowser()) {
    browser->Refresh();
    browser->Release();
  }
}

// The caller must release the result. It is null when there is no control or the control lacks the
// interface.
IWebBrowser2* CCustomWebBrowser::GetWebBrowser() {
  IWebBrowser2* browser = nullptr;
  if (FAILED(host_.QueryControl(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)))) {
    return nullptr;
  }
  return browser;
}

void CCustomWebBrowser::SetExternalDispatch(IDispatch* external) {
  host_.SetExternalDispatch(external);
}

std::wstring CCustomWebBrowser::GetLocationURL() {
  IWebBrowser2* browser = GetWebBrowser();
  if (browser == nullptr) return std::wstring();
  BSTR location = nullptr;
  std::wstring out;
  if (SUCCEEDED(browser->get_LocationURL(&location))) out = TakeBstr(location);
  browser->Release();
  // Longer addresses are cut off without notice.
  if (out.size() > kMaxLocationLength) out.resize(kMaxLocationLength);
  return out;
}

std::wstring CCustomWebBrowser::GetDocumentURL() {
  std::wstring out;
  mimsa::CallGuarded("CCustomWebBrowser::GetDocumentURL", [&] {
    if (pageSource_ != nullptr) {
      out = pageSource_->GetDocumentURL();
      return;
    }
    IWebBrowser2* browser = GetWebBrowser();
    IHTMLDocument2* document = DocumentOf(browser);
    // The document holds its own reference, so the browser can go first. DocumentOf has already
    // dealt with a null browser.
    if (browser != nullptr) browser->Release();
    if (document == nullptr) return;
    BSTR url = nullptr;
    if (SUCCEEDED(document->get_URL(&url))) out = TakeBstr(url);
    document->Release();
  });
  return out;
}

// Returns a reference that CallPageFunction releases, so a page source must hand over one of its
// own as well.
IDispatch* CCustomWebBrowser::ScriptWindow() {
  if (pageSource_ != nullptr) return pageSource_->GetScriptWindow();
  IWebBrowser2* browser = GetWebBrowser();
  IHTMLDocument2* document = DocumentOf(browser);
  if (browser != nullptr) browser->Release();
  if (document == nullptr) return nullptr;
  IHTMLWindow2* window = nullptr;
  HRESULT hr = document->get_parentWindow(&window);
  document->Release();
  if (FAILED(hr) || window == nullptr) return nullptr;
  IDispatch* dispatch = nullptr;
  hr = window->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  window->Release();
  return SUCCEEDED(hr) ? dispatch : nullptr;
}

// True when the script call itself succeeded; the function's return value is thrown away. An empty
// name, a missing page or an unknown function gives false.
bool CCustomWebBrowser::CallPageFunction(const std::wstring& name,
                                         const std::wstring* const* args, UINT count) {
  bool called = false;
  IDispatch* window = nullptr;
  // The window and the arguments live outside the guarded body, so the clean-up below also runs
  // after its early returns. Initialising the variants first makes clearing unfilled ones
  // harmless.
  std::vector<VARIANT> values(count);
  for (VARIANT& value : values) VariantInit(&value);
  mimsa::CallGuarded("CCustomWebBrowser::CallJSFunction", [&] {
    if (name.empty()) return;
    window = ScriptWindow();
    if (window == nullptr) return;
    std::wstring lookup = ThroughSystemCodePage(name);
    LPOLESTR names[] = {const_cast<LPOLESTR>(lookup.c_str())};
    DISPID function = DISPID_UNKNOWN;
    // Finds the function by name on the page's window object, so it must be reachable there as a
    // global.
    if (FAILED(window->GetIDsOfNames(IID_NULL, names, 1, kScriptLocale, &function))) return;
    // Dispatch arguments go last first, so the script sees them in the order given.
    for (UINT i = 0; i < count; ++i) {
      // With three arguments, i = 0 fills values[2], i = 1 values[1] and i = 2 values[0].
      VARIANT& value = values[count - 1 - i];
      value.bstrVal = SysAllocStringLen(args[i]->data(), static_cast<UINT>(args[i]->size()));
      if (value.bstrVal == nullptr) return;  // out of memory: the call is not made
      // Set after the allocation has succeeded, so clearing never treats a failed slot as a
      // string.
      value.vt = VT_BSTR;
    }
    DISPPARAMS params = {values.data(), nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception = {};
    UINT badArgument = 0;
    HRESULT hr = window->Invoke(function, IID_NULL, kScriptLocale, DISPATCH_METHOD, &params,
                                &result, &exception, &badArgument);
    called = SUCCEEDED(hr);
    VariantClear(&result);
    // The structure started zeroed, so strings the script engine did not set are null, which
    // SysFreeString accepts.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  });
  for (VARIANT& value : values) VariantClear(&value);
  if (window != nullptr) window->Release();
  return called;
}

bool CCustomWebBrowser::CallJSFunction1(const std::wstring& name, const std::wstring& a1) {
  // Holds pointers to the caller's strings, which are copied into BSTRs before the script runs.
  // The longer forms below work alike.
  const std::wstring* args[] = {&a1};
  return CallPageFunction(name, args, 1);
}

bool CCustomWebBrowser::CallJSFunction2(const std::wstring& name, const std::wstring& a1,
                                        const std::wstring& a2) {
  const std::wstring* args[] = {&a1, &a2};
  return CallPageFunction(name, args, 2);
}

bool CCustomWebBrowser::CallJSFunction3(const std::wstring& name, const std::wstring& a1,
                                        const std::wstring& a2, const std::wstring& a3) {
  const std::wstring* args[] = {&a1, &a2, &a3};
  return CallPageFunction(name, args, 3);
}

bool CCustomWebBrowser::CallJSFunction4(const std::wstring& name, const std::wstring& a1,
                                        const std::wstring& a2, const std::wstring& a3,
                                        const std::wstring& a4) {
  const std::wstring* args[] = {&a1, &a2, &a3, &a4};
  return CallPageFunction(name, args, 4);
}

}  // namespace ui
