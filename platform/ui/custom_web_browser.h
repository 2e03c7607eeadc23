// The embedded web browser of the shell's windows: the system's web browser control in a child
// window of ours (AxHost), navigated by its owner, listening to the control's command-state
// events and calling named script functions of the page it shows. The object is not counted: it
// lives as a member of its window object, and it ends its event connection before it goes, so the
// control never calls into a freed object. UI thread only.
#pragma once

#include <windows.h>
#include <exdisp.h>

#include <string>

#include "platform/ui/ax_host.h"
#include "platform/ui/js_function_invoker.h"

namespace ui {

class CCustomWebBrowser : public DWebBrowserEvents2,
                          public IJSFunctionInvoker,
                          public DocumentUrlSource {
 public:
  // Navigate's answers.
  static constexpr int kNavigated = 0;
  static constexpr int kNoControl = -5;
  static constexpr int kNoMemory = -6;
  // Navigate2's flags: no history entry, no read from and no write to the cache.
  static constexpr long kNavigateFlags = navNoHistory | navNoReadFromCache | navNoWriteToCache;
  // The most of the control's address that GetLocationURL answers.
  static constexpr size_t kMaxLocationLength = 1023;

  CCustomWebBrowser();
  virtual ~CCustomWebBrowser();
  CCustomWebBrowser(const CCustomWebBrowser&) = delete;
  CCustomWebBrowser& operator=(const CCustomWebBrowser&) = delete;

  // IUnknown and IDispatch of the event face. Not counted: AddRef answers 1, Release 0.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 0; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // The control's events: only CommandStateChange counts; every event answers S_OK.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override;

  // The host child window, visible, at (x, y) with the size, holding the control on
  // "about:blank" with script error dialogs off; a second call does nothing and answers true.
  // False when the window could not be made.
  virtual bool Create(HWND parent, int x, int y, int width, int height);
  virtual HWND GetHWND() const { return host_.hwnd(); }
  // Opens the address in the control: kNavigated, kNoControl without one, kNoMemory when the
  // address cannot be allocated (or the control's answer when it fails).
  virtual int Navigate(const std::wstring& url);
  virtual void GoBack();
  virtual void GoForward();
  virtual void Refresh();
  // The control's IWebBrowser2 (a new reference), or null.
  virtual IWebBrowser2* GetWebBrowser();
  // What the pages get as their external object.
  virtual void SetExternalDispatch(IDispatch* external);

  // The control's current address, at most kMaxLocationLength characters; empty without one.
  std::wstring GetLocationURL();

  bool CallJSFunction1(const std::wstring& name, const std::wstring& a1) override;
  bool CallJSFunction2(const std::wstring& name, const std::wstring& a1,
                       const std::wstring& a2) override;
  bool CallJSFunction3(const std::wstring& name, const std::wstring& a1, const std::wstring& a2,
                       const std::wstring& a3) override;
  bool CallJSFunction4(const std::wstring& name, const std::wstring& a1, const std::wstring& a2,
                       const std::wstring& a3, const std::wstring& a4) override;

  // The address of the document the control shows (through the page source); empty for none.
  std::wstring GetDocumentURL() override;

  // Where the page is read from; null (the default) is the control's own document. Tests give
  // pages of their own; the source must outlive its use here.
  void SetPageSource(PageSource* source) { pageSource_ = source; }

  bool canGoForward() const { return canGoForward_; }
  bool canGoBack() const { return canGoBack_; }
  // The last address the owner asked for.
  const std::wstring& requestedUrl() const { return requestedUrl_; }
  // The host, for tests (its client site's external object).
  const AxHost& host() const { return host_; }
  // Whether the control's events are connected to this object.
  bool advised() const { return connection_ != nullptr; }

 private:
  bool CallPageFunction(const std::wstring& name, const std::wstring* const* args, UINT count);
  IDispatch* ScriptWindow();
  void Advise();
  void Unadvise();

  AxHost host_;
  bool canGoForward_ = false;
  bool canGoBack_ = false;
  IConnectionPoint* connection_ = nullptr;
  DWORD cookie_ = 0;
  PageSource* pageSource_ = nullptr;
  std::wstring requestedUrl_;
};

}  // namespace ui
