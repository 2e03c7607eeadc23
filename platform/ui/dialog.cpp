/*
 * Runs dialogs made from resource templates and turns the system's static callback into a virtual
 * call on the object. Create and DoModal leave the object in a thread-local pointer; StartProc
 * binds it to the window at the first message and afterwards finds it in DWLP_USER. Route passes
 * messages to ProcessWindowMessage and translates the answer into what a dialog procedure must
 * return. The binding ends at WM_NCDESTROY.
 */
#include "platform/ui/dialog.h"

#include "foundation/unhandled.h"

namespace ui {

namespace {

// The dialog being made on this thread: its procedure sees WM_SETFONT before WM_INITDIALOG
// brings the creation parameter.
thread_local Dialog* t_creating = nullptr;

// Messages whose answer is the dialog procedure's own return value rather than DWLP_MSGRESULT.
bool AnswersDirectly(UINT msg) {
  switch (msg) {
    case WM_INITDIALOG:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

Dialog::Dialog(UINT templateId, HINSTANCE instance)
    : templateId_(templateId), instance_(instance != nullptr ? instance : GetModuleHandleW(nullptr)) {}

Dialog::~Dialog() {
  if (hwnd_ != nullptr) {
    // Cleared first, so the messages DestroyWindow sends no longer reach an object whose derived
    // part is already gone; OnFinalMessage is not called on this path.
    SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
    if (!modal_) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }
}

HWND Dialog::Create(HWND parent, LPARAM initParam) {
  if (hwnd_ != nullptr) return nullptr;
  modal_ = false;
  initParam_ = initParam;
  // Saved and put back because creations can nest; this also drops the pointer when creation fails
  // before any message arrives.
  Dialog* outer = t_creating;
  t_creating = this;
  HWND hwnd = CreateDialogParamW(instance_, MAKEINTRESOURCEW(templateId_), parent,
                                 &Dialog::StartProc, reinterpret_cast<LPARAM>(this));
  t_creating = outer;
  return hwnd;
}

INT_PTR Dialog::DoModal(HWND parent, LPARAM initParam) {
  if (hwnd_ != nullptr) return -1;
  modal_ = true;
  initParam_ = initParam;
  Dialog* outer = t_creating;
  t_creating = this;
  INT_PTR result = DialogBoxParamW(instance_, MAKEINTRESOURCEW(templateId_), parent,
                                   &Dialog::StartProc, reinterpret_cast<LPARAM>(this));
  t_creating = outer;
  return result;
}

void Dialog::EndDialog(INT_PTR result) {
  if (hwnd_ == nullptr) return;
  if (modal_) {
    ::EndDialog(hwnd_, result);
  } else {
    DestroyWindow(hwnd_);
  }
}

bool Dialog::PreTranslateMessage(MSG* msg) {
  return hwnd_ != nullptr && IsDialogMessageW(hwnd_, msg) != FALSE;
}

bool Dialog::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; }

INT_PTR CALLBACK Dialog::StartProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (self == nullptr) {
    self = msg == WM_INITDIALOG ? reinterpret_cast<Dialog*>(lp) : t_creating;
    if (self == nullptr || self->hwnd_ != nullptr) return FALSE;
    t_creating = nullptr;
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
  }
  return self->Route(hwnd, msg, wp, lp);
}

INT_PTR Dialog::Route(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  bool handled = false;
  mimsa::CallGuarded("dialog procedure", [&] {
    handled = ProcessWindowMessage(hwnd, msg, wp, lp, result);
  });
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    hwnd_ = nullptr;
    // hwnd_ is already null here and no member is touched after the call, so OnFinalMessage may
    // delete the object.
    mimsa::CallGuarded("dialog final message", [&] { OnFinalMessage(hwnd); });
    return FALSE;
  }
  // TRUE for an unhandled WM_INITDIALOG lets the system set the default focus.
  if (!handled) return msg == WM_INITDIALOG ? TRUE : FALSE;
  if (AnswersDirectly(msg)) return static_cast<INT_PTR>(result);
  // A handled WM_NOTIFY with result 5, for example, stores 5 here and returns TRUE; returning 5
  // itself would only mean "handled".
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace ui
