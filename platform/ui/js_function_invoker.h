// Calls into the page a browser shows: named script functions with text arguments, and the
// address of its document.
#pragma once

#include <oaidl.h>

#include <string>

namespace ui {

// Calls the page's script function of that name with the texts as its arguments, in the order
// given; false when the page has no such function, no page is there or the call failed.
class IJSFunctionInvoker {
 public:
  virtual bool CallJSFunction1(const std::wstring& name, const std::wstring& a1) = 0;
  virtual bool CallJSFunction2(const std::wstring& name, const std::wstring& a1,
                               const std::wstring& a2) = 0;
  virtual bool CallJSFunction3(const std::wstring& name, const std::wstring& a1,
                               const std::wstring& a2, const std::wstring& a3) = 0;
  virtual bool CallJSFunction4(const std::wstring& name, const std::wstring& a1,
                               const std::wstring& a2, const std::wstring& a3,
                               const std::wstring& a4) = 0;

 protected:
  ~IJSFunctionInvoker() = default;
};

// The address of the document a browser shows now; empty when it shows none.
class DocumentUrlSource {
 public:
  virtual std::wstring GetDocumentURL() = 0;

 protected:
  ~DocumentUrlSource() = default;
};

// Where a browser finds the page it shows: the page's script window object and its document's
// address. The browser's own source reads the control's document; tests give pages of their own.
class PageSource {
 public:
  // A new reference to the script window object, or null when there is no page.
  virtual IDispatch* GetScriptWindow() = 0;
  virtual std::wstring GetDocumentURL() = 0;

 protected:
  ~PageSource() = default;
};

}  // namespace ui
