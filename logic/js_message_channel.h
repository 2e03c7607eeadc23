// The page's external object: it answers exactly two script methods, "ZrMorvaneQueryStatus" and
// "ZrMorvaneSendCmd", and hands them to its event handler (the page bridge); and it calls page
// functions into the browser it is bound to. Both ways answer only pages of the platform
// (logic/page_origin.h). UI thread only; a page may call in while a page function runs.
#pragma once

#include <oaidl.h>

#include <string>

#include "platform/ui/js_function_invoker.h"

// What the page's two script methods reach; the operations keep this order.
class IJSMessageChannelEventHandler {
 public:
  virtual void OnQueryStatus(int flag) = 0;
  virtual void OnSendCmd(const std::wstring& command, int id, const std::wstring& parameter) = 0;
  virtual void OnQueryInstalledApp() = 0;

 protected:
  ~IJSMessageChannelEventHandler() = default;
};

// An IDispatch with a plain count that never frees its object: the owner keeps it as a member.
class ICustomDispatch : public IDispatch {
 public:
  virtual ~ICustomDispatch() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs_); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  LONG refs() const { return refs_; }

 protected:
  LONG refs_ = 0;
};

class CJSMessageChannel : public ICustomDispatch, public ui::IJSFunctionInvoker {
 public:
  static constexpr DISPID kQueryStatus = 1;  // "ZrMorvaneQueryStatus"
  static constexpr DISPID kSendCmd = 2;      // "ZrMorvaneSendCmd"

  CJSMessageChannel() = default;
  CJSMessageChannel(const CJSMessageChannel&) = delete;
  CJSMessageChannel& operator=(const CJSMessageChannel&) = delete;

  // Binds the browser (its page functions and the address of the document it shows) and the
  // handler of the script calls; true.
  bool Attach(ui::IJSFunctionInvoker* invoker, IJSMessageChannelEventHandler* handler,
              ui::DocumentUrlSource* pageAddress);
  // Unbinds the browser; the handler stays, but no page is answered any more.
  void Detach();
  bool bound() const { return invoker_ != nullptr; }

  // The bound browser's page functions; false when no browser is bound or the page shown is not
  // the platform's.
  bool CallJSFunction1(const std::wstring& name, const std::wstring& a1) override;
  bool CallJSFunction2(const std::wstring& name, const std::wstring& a1,
                       const std::wstring& a2) override;
  bool CallJSFunction3(const std::wstring& name, const std::wstring& a1, const std::wstring& a2,
                       const std::wstring& a3) override;
  bool CallJSFunction4(const std::wstring& name, const std::wstring& a1, const std::wstring& a2,
                       const std::wstring& a3, const std::wstring& a4) override;

  // The two method names, compared exactly; any other is DISPID_UNKNOWN and the call answers
  // DISP_E_UNKNOWNNAME. Null arrays answer S_OK.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override;
  // The page called one of the two methods; always S_OK.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override;

 private:
  // Whether the page shown is the platform's; a debug line names the origin refused.
  bool FromPlatformPage(const char* what);
  void SendCmd(const DISPPARAMS& params);

  ui::IJSFunctionInvoker* invoker_ = nullptr;
  IJSMessageChannelEventHandler* handler_ = nullptr;
  ui::DocumentUrlSource* pageAddress_ = nullptr;
};
