/*
 * Handles the input of an image button: window messages set and clear the bits of state_, each
 * change repaints at once, and the drawing is left to the derived class's Paint, which can ask
 * CurrentImageIndex for the image to use. In hover mode the button captures the mouse and sends
 * its click itself through SendClick; otherwise DefaultProc is left to do both. InitButton has to
 * run once the window exists, from SubclassWindow for a dialog's button or from WM_CREATE for a
 * new one.
 */
#include "app/owner_drawn_button.h"

#include <commctrl.h>

namespace app {

// The first test that holds wins, so a pressed button under the mouse shows the pressed image, not
// the hover one.
int ChooseImageIndex(const ButtonLook& look) {
  int which;
  if (look.disabled) {
    which = kImageDisabled;
  } else if ((look.state & kButtonPressed) != 0) {
    which = kImagePressed;
  } else if (look.hoverMode ? (look.state & kButtonMouseOver) != 0
                            : (look.state & kButtonFocus) != 0) {
    // Outside hover mode the hover image marks the keyboard focus and ignores the mouse.
    which = kImageHover;
  } else if (look.selected) {
    which = kImageSelected;
  } else if (look.stayPressed) {
    which = kImagePressed;
  } else {
    which = kImageNormal;
  }
  // Comes after the chain because it overrules every state, disabled included.
  if (look.alwaysNormal) which = kImageNormal;
  int index = look.indices[which];
  // With indices {0, -1, 2, -1, -1} a disabled button gets image 0. The result is still -1 if the
  // normal index is unset.
  return index == -1 ? look.indices[kImageNormal] : index;
}

// The system setting runs from 0 to 3, so the first wait is 250 to 1000 ms; a setting of 2 gives
// 250 + 500 = 750.
int AutoRepeatFirstDelay(bool readable, int keyboardDelay) {
  return readable ? 250 + 250 * keyboardDelay : 250;
}

// The system setting runs from 0 to 31: 0 gives 10000 / 25 = 400 ms, 31 gives 10000 / 335 = 29 ms.
int AutoRepeatNextDelay(bool readable, int keyboardSpeed) {
  return readable ? 10000 / (10 * keyboardSpeed + 25) : 250;
}

UINT SelectedButtonQuery() {
  // Registered messages get numbers from 0xC000 up, clear of the WM_USER range; the static keeps
  // the number after the first call.
  static const UINT message = RegisterWindowMessageW(L"PelmarMorvane.SelectedButton");
  return message;
}

namespace {

int FirstDelay() {
  int delay = 0;
  bool ok = SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0) != FALSE;
  return AutoRepeatFirstDelay(ok, delay);
}

int NextDelay() {
  DWORD speed = 0;
  bool ok = SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0) != FALSE;
  return AutoRepeatNextDelay(ok, static_cast<int>(speed));
}

}  // namespace

OwnerDrawnButton::OwnerDrawnButton() = default;

OwnerDrawnButton::~OwnerDrawnButton() {
  // WM_DESTROY normally clears tooltip_ first. IsWindow covers a tooltip that went with its owner.
  if (tooltip_ != nullptr && IsWindow(tooltip_)) DestroyWindow(tooltip_);
}

bool OwnerDrawnButton::SubclassWindow(HWND hwnd) {
  // Read before taking over: from then on WM_GETTEXT answers from text_ itself.
  wchar_t text[128] = {};
  GetWindowTextW(hwnd, text, 128);
  // A failed takeover returns before text_, the style or the tooltip is touched.
  if (!ui::Window::SubclassWindow(hwnd)) return false;
  lstrcpynW(text_, text, 128);
  InitButton();
  return true;
}

void OwnerDrawnButton::InitButton() {
  HWND hwnd = this->hwnd();
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  // The button type is a number in the low bits, not a set of flags, so the old type must be
  // cleared before BS_OWNERDRAW goes in. Without WS_TABSTOP the Tab key passes the button by.
  style = (style & ~static_cast<LONG_PTR>(WS_TABSTOP | BS_TYPEMASK)) | BS_OWNERDRAW;
  SetWindowLongPtrW(hwnd, GWL_STYLE, style);
  if (tooltip_ == nullptr) {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    // The buttons are given no tooltip text, so this never shows; it takes the relayed mouse.
    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                               hwnd, nullptr, nullptr, nullptr);
  }
}

void OwnerDrawnButton::SetImages(int normal, int selected, int pressed, int hover, int disabled) {
  indices_[kImageNormal] = normal;
  indices_[kImageSelected] = selected;
  indices_[kImagePressed] = pressed;
  indices_[kImageHover] = hover;
  indices_[kImageDisabled] = disabled;
}

int OwnerDrawnButton::CurrentImageIndex() {
  ButtonLook look;
  look.disabled = !IsWindowEnabled(hwnd());
  look.state = state_;
  look.hoverMode = hoverMode();
  HWND parent = GetParent(hwnd());
  if (parent != nullptr) {
    WORD selected = LOWORD(SendMessageW(parent, SelectedButtonQuery(), 0, 0));
    look.selected = selected == static_cast<WORD>(GetDlgCtrlID(hwnd()));
  }
  for (int i = 0; i < 5; ++i) look.indices[i] = indices_[i];
  // Runs last, so that a derived class can overrule anything gathered above.
  AdjustLook(look);
  return ChooseImageIndex(look);
}

void OwnerDrawnButton::Repaint() {
  InvalidateRect(hwnd(), nullptr, FALSE);
  // Paints now instead of when the queue is empty, so the button is seen released before the click
  // handler runs.
  UpdateWindow(hwnd());
}

void OwnerDrawnButton::SizeToImage(int width, int height) {
  if (hwnd() == nullptr || width <= 0 || height <= 0) return;
  SetWindowPos(hwnd(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void OwnerDrawnButton::SendClick() {
  HWND hwnd = this->hwnd();
  // Has the form of a system button's click, so the parent needs no special case. Being sent, it
  // returns after the parent has handled it.
  SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
               reinterpret_cast<LPARAM>(hwnd));
}

bool OwnerDrawnButton::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                            LRESULT& result) {
  // Relayed ahead of the switch, because several mouse cases below end the handling.
  if (tooltip_ != nullptr && msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) {
    MSG relay = {hwnd, msg, wp, lp, 0, {0, 0}};
    SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relay));
  }
  switch (msg) {
    case WM_CREATE:
      InitButton();
      return false;
    case WM_DESTROY:
      if (tooltip_ != nullptr) {
        DestroyWindow(tooltip_);
        tooltip_ = nullptr;
      }
      return false;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (msg == WM_SETFOCUS) {
        state_ |= kButtonFocus;
      } else {
        state_ &= ~kButtonFocus;
      }
      Repaint();
      return false;
    case WM_ENABLE:
      Repaint();
      result = 1;
      return true;
    case WM_ERASEBKGND:
      // Claims the background as erased, so Paint has to cover whatever must not show through.
      result = 1;
      return true;
    case WM_SETTEXT:
      lstrcpynW(text_, lp != 0 ? reinterpret_cast<const wchar_t*>(lp) : L"", 128);
      Repaint();
      result = TRUE;
      return true;
    case WM_GETTEXT: {
      int room = static_cast<int>(wp);
      auto* out = reinterpret_cast<wchar_t*>(lp);
      if (room <= 0 || out == nullptr) {
        result = 0;
        return true;
      }
      // The room includes the terminator: with room for 5, "Cancel" is returned as "Canc" and the
      // result is 4.
      lstrcpynW(out, text_, room);
      result = lstrlenW(out);
      return true;
    }
    case WM_GETTEXTLENGTH:
      result = lstrlenW(text_);
      return true;
    case WM_UPDATEUISTATE:
      result = 0;
      return true;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      // WM_PRINTCLIENT brings its own DC in wp; BeginPaint is used only when there is none.
      HDC given = reinterpret_cast<HDC>(wp);
      if (given != nullptr) {
        Paint(given, 0, 0);
      } else {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        Paint(dc, 0, 0);
        EndPaint(hwnd, &ps);
      }
      result = 0;
      return true;
    }
    case WM_SETCURSOR:
      if (!OnSetCursor()) return false;
      result = 1;
      return true;
    case WM_KEYDOWN:
    case WM_KEYUP:
      if (wp != VK_SPACE) return false;
      // Space is swallowed in hover mode. Otherwise the key only changes the picture here and goes
      // on to the default handling, which makes the click.
      if (hoverMode()) {
        result = 0;
        return true;
      }
      if (msg == WM_KEYDOWN) {
        state_ |= kButtonPressed;
      } else {
        state_ &= ~kButtonPressed;
      }
      Repaint();
      return false;
    case WM_LBUTTONDOWN:
      if (hoverMode()) {
        SetCapture(hwnd);
        result = 0;
      } else {
        // A system button takes the capture in its own handling, so the test below can hold in
        // both modes.
        result = DefaultProc();
      }
      if (GetCapture() == hwnd) {
        state_ |= kButtonPressed;
        Repaint();
        if ((extendedStyle_ & kButtonAutoRepeat) != 0) {
          SetTimer(hwnd, kAutoRepeatFirstTimer, FirstDelay(), nullptr);
        }
      }
      return true;
    case WM_LBUTTONUP:
      // A system button releases the capture and sends its click inside DefaultProc, so the block
      // below mainly serves hover mode.
      result = hoverMode() ? 0 : DefaultProc();
      if (GetCapture() == hwnd) {
        // The release clears the pressed bit (WM_CAPTURECHANGED): read it first.
        bool click = hoverMode() && (state_ & kButtonPressed) != 0;
        ReleaseCapture();
        if (click) SendClick();
      }
      return true;
    case WM_LBUTTONDBLCLK:
      result = hoverMode() ? 0 : DefaultProc();
      // The second press of a quick pair arrives as this message instead of WM_LBUTTONDOWN;
      // treating it as a press lets its release click too.
      SetCapture(hwnd);
      state_ |= kButtonPressed;
      Repaint();
      return true;
    case WM_MOUSEMOVE:
      if (GetCapture() == hwnd) {
        // Captured coordinates can be negative: a low word of 0xFFFB must read as -5, not 65531.
        POINT pt = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ClientToScreen(hwnd, &pt);
        RECT rc;
        GetWindowRect(hwnd, &rc);
        // Dragging off the button lifts it and dragging back presses it again, so a release
        // outside makes no click.
        int pressed = PtInRect(&rc, pt) ? kButtonPressed : 0;
        if ((state_ & kButtonPressed) != pressed) {
          state_ = (state_ & ~kButtonPressed) | pressed;
          Repaint();
        }
      } else if (hoverMode() && (state_ & kButtonMouseOver) == 0) {
        state_ |= kButtonMouseOver;
        Repaint();
        TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, hwnd, 0};
        // One request yields one WM_MOUSELEAVE, so it is repeated each time the mouse enters.
        TrackMouseEvent(&tme);
      }
      return false;
    case WM_MOUSELEAVE:
      state_ &= ~kButtonMouseOver;
      Repaint();
      result = 0;
      return true;
    case WM_CAPTURECHANGED:
      // Also arrives when another window takes the capture, which ends the press without a click.
      state_ &= ~kButtonPressed;
      Repaint();
      result = 0;
      return true;
    case WM_TIMER:
      if (wp == kAutoRepeatFirstTimer) {
        // The first timer serves once, for the longer initial wait, and hands over to the
        // repeating one.
        KillTimer(hwnd, kAutoRepeatFirstTimer);
        if ((state_ & kButtonPressed) != 0) {
          SendClick();
          SetTimer(hwnd, kAutoRepeatNextTimer, NextDelay(), nullptr);
        }
        result = 0;
        return true;
      }
      if (wp == kAutoRepeatNextTimer) {
        // Dragging off the button pauses the repeats, as the capture is still held; the timer ends
        // once the capture is gone.
        if ((state_ & kButtonPressed) != 0) {
          SendClick();
        } else if (GetCapture() != hwnd) {
          KillTimer(hwnd, kAutoRepeatNextTimer);
        }
        result = 0;
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace app
