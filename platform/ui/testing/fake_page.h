// A page of the test's own behind a browser's page source: a script window object that knows a
// few function names and records every call it gets as the script engine would see it, and a
// document address the test sets.
#pragma once

#include <oaidl.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/js_function_invoker.h"

namespace ui::testing {

struct PageCall {
  std::wstring function;
  WORD flags = 0;
  LCID locale = 0;
  UINT argCount = 0;
  UINT namedCount = 0;
  std::vector<VARTYPE> types;       // in the order the script receives them
  std::vector<std::wstring> texts;  // the same order; empty for a non-text argument
};

class FakePage : public PageSource, public IDispatch {
 public:
  // The page defines these functions; a function not listed is unknown to it.
  explicit FakePage(std::vector<std::wstring> functions, std::wstring url = L"");
  virtual ~FakePage() = default;

  void SetUrl(const std::wstring& url) { url_ = url; }
  // No script window at all (a page that has not loaded).
  void SetLoaded(bool loaded) { loaded_ = loaded; }
  // Runs inside each call, after it is recorded (a page that calls back meanwhile).
  void OnCall(std::function<void(const PageCall&)> hook) { hook_ = std::move(hook); }

  const std::vector<PageCall>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  int nameLookups() const { return lookups_; }
  LONG refs() const { return refs_; }

  // PageSource
  IDispatch* GetScriptWindow() override;
  std::wstring GetDocumentURL() override { return url_; }

  // IDispatch (counted, never freed: the test owns the page)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override;

 private:
  std::vector<std::wstring> functions_;
  std::wstring url_;
  bool loaded_ = true;
  std::function<void(const PageCall&)> hook_;
  std::vector<PageCall> calls_;
  int lookups_ = 0;
  LONG refs_ = 0;
};

}  // namespace ui::testing
