/*
 * Connects Win32 window procedures to C++ objects. A created window finds its object in
 * GWLP_USERDATA, a subclassed one in the window property of its slot, and both ways meet in Route.
 * Route offers the message to the virtual map, falls back to default processing, and detaches the
 * object at WM_NCDESTROY. A negative slot_ means that the object created its window or holds none.
 */
#include "platform/ui/window.h"

#include "foundation/unhandled.h"

namespace ui {

namespace {

// Each stacked subclass of this layer has a procedure and a window property of its own, so
// chaining goes through the plain previous-procedure calls and foreign subclasses may sit
// between ours.
constexpr int kSubclassSlots = 4;
const wchar_t* const kSlotProperty[kSubclassSlots] = {L"pm.ui.subclass0", L"pm.ui.subclass1",
                                                      L"pm.ui.subclass2", L"pm.ui.subclass3"};
// The previous procedure of a slot whose object went away while a later subclass sat above it:
// the slot stays in the chain and only passes messages on.
const wchar_t* const kOrphanProperty[kSubclassSlots] = {L"pm.ui.orphan0", L"pm.ui.orphan1",
                                                        L"pm.ui.orphan2", L"pm.ui.orphan3"};

}  // namespace

// A window procedure gets no context argument, so the slot number is compiled into it. Each slot
// thus has its own procedure address, which ownProc_ is compared with to see whether a subclass is
// on top.
template <int Slot>
struct SubclassSlot {
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Window* self = static_cast<Window*>(GetPropW(hwnd, kSlotProperty[Slot]));
    if (self != nullptr) return self->Route(hwnd, msg, wp, lp);
    // Read before the property is removed, because WM_NCDESTROY still has to be passed on.
    auto previous = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kOrphanProperty[Slot]));
    if (msg == WM_NCDESTROY) RemovePropW(hwnd, kOrphanProperty[Slot]);
    if (previous != nullptr) return CallWindowProcW(previous, hwnd, msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
};

namespace {

// Indexed by slot; the entries must match kSubclassSlots and the two property tables.
const WNDPROC kSlotProc[kSubclassSlots] = {&SubclassSlot<0>::Proc, &SubclassSlot<1>::Proc,
                                           &SubclassSlot<2>::Proc, &SubclassSlot<3>::Proc};

}  // namespace

Window::~Window() {
  if (hwnd_ == nullptr) return;
  if (slot_ < 0) {
    // A created window does not outlive its object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    // With the stored pointer cleared, the messages of the destruction go to DefWindowProcW and
    // not to an object whose derived part is already gone. OnFinalMessage therefore does not run
    // on this path.
    DestroyWindow(hwnd_);
    return;
  }
  if (UnsubclassWindow() != nullptr) return;
  // The slot procedure stays in the chain and needs the next link after this object is gone.
  // SubclassWindow counts the slot as taken while this property exists.
  SetPropW(hwnd_, kOrphanProperty[slot_], reinterpret_cast<HANDLE>(previousProc_));
  RemovePropW(hwnd_, kSlotProperty[slot_]);
}

bool Window::RegisterWindowClass(const wchar_t* className, UINT classStyle, HCURSOR cursor,
                                 HBRUSH background) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = classStyle;
  wc.lpfnWndProc = &Window::CreatedProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = cursor != nullptr ? cursor : LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = className;
  if (RegisterClassExW(&wc) != 0) return true;
  // An existing class keeps its own style, cursor and background; the arguments of this call are
  // then ignored.
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND Window::Create(const wchar_t* className, HWND parent, const wchar_t* title, DWORD style,
                    DWORD exStyle, const RECT& rect, HMENU menuOrId) {
  if (hwnd_ != nullptr) return nullptr;
  // The rectangle holds edges, while the call wants a size: {10, 20, 110, 80} gives 100 by 60 at
  // (10, 20).
  return CreateWindowExW(exStyle, className, title, style, rect.left, rect.top,
                         rect.right - rect.left, rect.bottom - rect.top, parent, menuOrId,
                         GetModuleHandleW(nullptr), this);
}

LRESULT CALLBACK Window::CreatedProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Stored before the lookup below, so that WM_NCCREATE itself is already routed to the object.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<Window*>(cs->lpCreateParams);
    if (self != nullptr) {
      self->hwnd_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Route(hwnd, msg, wp, lp);
}

bool Window::SubclassWindow(HWND hwnd) {
  if (hwnd_ != nullptr || !IsWindow(hwnd)) return false;
  int slot = 0;
  // Takes the lowest slot with neither an object nor an orphan: with an orphan in 0 and an object
  // in 1, the result is 2.
  while (slot < kSubclassSlots && (GetPropW(hwnd, kSlotProperty[slot]) != nullptr ||
                                   GetPropW(hwnd, kOrphanProperty[slot]) != nullptr)) {
    ++slot;
  }
  if (slot == kSubclassSlots) return false;
  // Set before the procedure is swapped, so that the first message through the slot finds its
  // object; a failure here leaves the window unchanged.
  if (!SetPropW(hwnd, kSlotProperty[slot], this)) return false;
  hwnd_ = hwnd;
  slot_ = slot;
  ownProc_ = kSlotProc[slot];
  previousProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ownProc_)));
  return true;
}

HWND Window::UnsubclassWindow() {
  HWND hwnd = hwnd_;
  if (hwnd == nullptr || slot_ < 0) return nullptr;
  // A later subclass above this one still calls our procedure: leave the chain intact and keep
  // routing to the previous procedure.
  if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) != ownProc_) return nullptr;
  // The procedure goes back first: a slot procedure that finds neither property would skip the
  // previous one and call DefWindowProcW.
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProc_));
  RemovePropW(hwnd, kSlotProperty[slot_]);
  hwnd_ = nullptr;
  slot_ = -1;
  previousProc_ = nullptr;
  return hwnd;
}

LRESULT Window::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (previousProc_ != nullptr) return CallWindowProcW(previousProc_, hwnd_, msg, wp, lp);
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT Window::DefaultProc() {
  if (current_ == nullptr) return 0;
  return DefaultProc(current_->message, current_->wParam, current_->lParam);
}

bool Window::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; }

LRESULT Window::Route(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  MSG here = {hwnd, msg, wp, lp, 0, {0, 0}};
  // A handler may send further messages to the same window. Saving the outer message lets
  // DefaultProc() mean the right one again after the nested call.
  const MSG* outer = current_;
  current_ = &here;
  LRESULT result = 0;
  bool handled = false;
  // If the map throws, `handled` stays false and the message gets the default processing below.
  mimsa::CallGuarded("window procedure", [&] {
    handled = ProcessWindowMessage(hwnd, msg, wp, lp, result);
  });
  current_ = outer;
  if (msg == WM_NCDESTROY) {
    // The last message: pass it on, detach and let the owner finish.
    WNDPROC previous = previousProc_;
    if (!handled) {
      result = previous != nullptr ? CallWindowProcW(previous, hwnd, msg, wp, lp)
                                   : DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (slot_ >= 0) {
      // Only the top procedure may be replaced; otherwise the entry of a later subclass would be
      // overwritten.
      if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == ownProc_) {
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
      }
      RemovePropW(hwnd, kSlotProperty[slot_]);
      slot_ = -1;
      previousProc_ = nullptr;
    } else {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    }
    // Cleared first, so the destructor has nothing left to detach if OnFinalMessage ends the
    // object. A Route further out, whose handler destroyed the window, still writes current_ when
    // it resumes, so the object must outlive that call.
    hwnd_ = nullptr;
    mimsa::CallGuarded("window final message", [&] { OnFinalMessage(hwnd); });
    return result;
  }
  if (handled) return result;
  // The handler may have detached or destroyed the window, which leaves hwnd_ null; the parameter
  // still names it.
  if (hwnd_ == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return DefaultProc(msg, wp, lp);
}

}  // namespace ui
