// Dialogs from resource templates, modeless or modal, with the same chained message maps as
// windows. `this` is bound at the dialog's first message, before WM_SETFONT and WM_INITDIALOG.
#pragma once

#include <windows.h>

#include "platform/ui/message_loop.h"

namespace ui {

class Dialog : public MessageFilter {
 public:
  // The template is looked up in the module given, the program's own when null.
  explicit Dialog(UINT templateId, HINSTANCE instance = nullptr);
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;
  ~Dialog() override;

  HWND hwnd() const { return hwnd_; }
  UINT templateId() const { return templateId_; }

  // Modeless; null when the template is missing or WM_INITDIALOG refused (EndDialog).
  HWND Create(HWND parent, LPARAM initParam = 0);
  // Modal; answers EndDialog's result, -1 when the dialog could not be made.
  INT_PTR DoModal(HWND parent, LPARAM initParam = 0);
  // Ends a modal dialog, destroys a modeless one.
  void EndDialog(INT_PTR result);

  // Keyboard navigation for a modeless dialog in a message loop's filter chain.
  bool PreTranslateMessage(MSG* msg) override;

 protected:
  // The message map, as Window's. A handled message's result is the dialog procedure's answer
  // for the messages that answer directly (WM_INITDIALOG, WM_CTLCOLOR..., and the like) and the
  // message result otherwise.
  virtual bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  virtual void OnFinalMessage(HWND) {}
  // The parameter given to Create or DoModal (WM_INITDIALOG's lParam carries the object).
  LPARAM initParam() const { return initParam_; }

 private:
  static INT_PTR CALLBACK StartProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR Route(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  UINT templateId_;
  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  bool modal_ = false;
  LPARAM initParam_ = 0;
};

}  // namespace ui
