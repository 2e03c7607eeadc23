/*
 * Runs the tips bar as a small state machine on one timer. ShowTip sets the text, colour and step
 * counters and starts the timer; Tick then counts down the current phase and moves the bar, until
 * Reset stops the timer and hides it. A new tip and the close buttons go through the same Reset,
 * so a tip can be replaced or dismissed in any phase. ShowTip needs the dialog's window to exist
 * already.
 */
#include "app/pop_tips_dlg.h"

#include <commctrl.h>

#include "app/bitmap_button_ex.h"
#include "foundation/general.h"
#include "platform/ui/gdi.h"

namespace app {

namespace {

constexpr int kInitialWidth = 740;
constexpr int kInitialHeight = 10;
constexpr int kBarWidth = 728;
constexpr int kStep = 5;
constexpr int kSlideInSteps = 6;
// At 50 ms a tick, 80 ticks make about 4 seconds.
constexpr int kHoldTicks = 80;
constexpr int kSlideOutSteps = 5;

// The bitmap is cut into images 17 pixels wide, and its magenta pixels become transparent.
HIMAGELIST LoadCloseImages(UINT bitmap) {
  return ImageList_LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(bitmap), 17, 3,
                              RGB(255, 0, 255), IMAGE_BITMAP, LR_CREATEDIBSECTION);
}

}  // namespace

CPopTipsDlg::CPopTipsDlg(HWND owner) : ui::Dialog(257), owner_(owner) {}

CPopTipsDlg::~CPopTipsDlg() {
  // The window goes first, while the font its text control was given still exists.
  if (hwnd() != nullptr) DestroyWindow(hwnd());
  for (HFONT f : {normalFont_, underlinedFont_, boldFont_}) {
    if (f != nullptr) DeleteObject(f);
  }
}

void CPopTipsDlg::Initialise() {
  HWND dialog = hwnd();
  const bool preVista = !IsVistaOrLater();
  const wchar_t* face = preVista ? L"宋体" : L"微软雅黑";
  normalFont_ = ui::CreateFaceFont(face, -12, FW_NORMAL, DEFAULT_CHARSET);
  boldFont_ = ui::CreateFaceFont(face, -12, FW_BOLD, DEFAULT_CHARSET);
  LOGFONTW underlined = {};
  // Copies the normal font's description, so the underlined one differs in nothing but the
  // underline.
  GetObjectW(normalFont_, sizeof underlined, &underlined);
  underlined.lfUnderline = TRUE;
  underlinedFont_ = CreateFontIndirectW(&underlined);

  SetWindowLongPtrW(dialog, GWL_STYLE,
                    GetWindowLongPtrW(dialog, GWL_STYLE) | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  RECT owner = {};
  GetWindowRect(owner_, &owner);
  SetWindowPos(dialog, nullptr, owner.left + 2, owner.top + 470, kInitialWidth, kInitialHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);

  HWND text = GetDlgItem(dialog, kText);
  SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(normalFont_), FALSE);
  SetWindowPos(text, nullptr, 10, 5 + (preVista ? 3 : 0), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (int id : {kWarningClose, kNoticeClose}) {
    HWND close = GetDlgItem(dialog, id);
    auto* button = new CBitmapButtonEx(kButtonAutoSize);
    button->AddExtendedStyle(kButtonHoverMode);
    button->SubclassWindow(close);
    button->AttachImageList(LoadCloseImages(id == kWarningClose ? 262 : 264), false);
    button->SetImages(0, -1, 2, 1, 3);
    SetWindowPos(close, nullptr, 700, -2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

int CPopTipsDlg::ShowTip(int kind, const wchar_t* text, HWND keepOnTop) {
  if (!IsWindowVisible(owner_)) return 0;
  keepOnTop_ = keepOnTop;
  // Ends a tip that is still running and hides its bar, so the new one slides in from the start.
  Reset();
  SetDlgItemTextW(hwnd(), kText, text);
  const bool warning = kind == kWarning;
  ShowWindow(GetDlgItem(hwnd(), kWarningClose), warning ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(hwnd(), kNoticeClose), warning ? SW_HIDE : SW_SHOW);
  colour_ = warning ? kWarningColour : kNoticeColour;
  phase_ = kSlidingIn;
  slideIn_ = kSlideInSteps;
  hold_ = kHoldTicks;
  slideOut_ = kSlideOutSteps;
  SetTimer(hwnd(), kTimer, kTimerPeriod, nullptr);
  return 1;
}

void CPopTipsDlg::Reset() {
  KillTimer(hwnd(), kTimer);
  ShowWindow(hwnd(), SW_HIDE);
  phase_ = kIdle;
  hideOnNextShow_ = true;
}

// The owner's rectangle is read afresh at each step, so a sliding bar follows an owner that has
// moved.
void CPopTipsDlg::MoveBar(int top, int height) {
  RECT owner = {};
  GetWindowRect(owner_, &owner);
  HWND bar = hwnd();
  SetWindowPos(bar, nullptr, owner.left + 2, owner.top + top, kBarWidth, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(bar, SW_SHOWNOACTIVATE);
  // The first show after a reset does not appear.
  if (hideAfterShow_) {
    hideAfterShow_ = false;
    ShowWindow(bar, SW_HIDE);
  }
  if (keepOnTop_ != nullptr) BringWindowToTop(keepOnTop_);
}

void CPopTipsDlg::Tick() {
  POINT cursor = {};
  RECT bar = {};
  GetCursorPos(&cursor);
  GetWindowRect(hwnd(), &bar);
  // The whole tick is dropped, so no counter moves and even a slide freezes where it is.
  if (PtInRect(&bar, cursor)) return;  // paused under the pointer
  switch (phase_) {
    case kSlidingIn:
      if (--slideIn_ < 0) {
        phase_ = kHolding;
      } else {
        // slideIn_ runs from 5 to 0 here: top 500 with height 0, then 495 with 5, up to 475 with
        // 25. Top and height always add up to 500, so the bottom edge stays put and the bar grows
        // upwards.
        MoveBar(475 + kStep * slideIn_, 25 - kStep * slideIn_);
      }
      break;
    case kHolding:
      if (--hold_ < 0) phase_ = kSlidingOut;
      break;
    case kSlidingOut:
      if (--slideOut_ < 0) {
        Reset();
      } else {
        // slideOut_ runs from 4 to 0: top 475 with height 25, down to 495 with 5, the bottom edge
        // again at 500. The tick after that resets.
        MoveBar(495 - kStep * slideOut_, kStep * slideOut_ + 5);
      }
      break;
    default:
      break;
  }
}

void CPopTipsDlg::Paint(HDC dc) {
  RECT rc;
  GetClientRect(hwnd(), &rc);
  HBRUSH brush = CreateSolidBrush(colour_);
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
}

bool CPopTipsDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                       LRESULT& result) {
  switch (msg) {
    case WM_INITDIALOG:
      Initialise();
      result = TRUE;
      return true;
    case WM_SHOWWINDOW:
      // ShowWindow sends this message before it returns, so the request left by Reset reaches
      // hideAfterShow_ in time for MoveBar to hide the bar again. That uses up the step of height
      // 0; the next one shows 5 pixels.
      if (wp != FALSE && hideOnNextShow_) {
        hideOnNextShow_ = false;
        hideAfterShow_ = true;
      }
      return false;
    case WM_TIMER:
      if (wp != kTimer) return false;
      Tick();
      result = 0;
      return true;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(dc);
      EndPaint(hwnd, &ps);
      result = 0;
      return true;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wp));
      result = 0;
      return true;
    // Paint fills the whole client area, so erasing first would only make the bar flicker as it
    // changes size.
    case WM_ERASEBKGND:
      result = 1;
      return true;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(255, 255, 255));
      // With a null brush and a transparent text background, the bar's colour shows behind the
      // white text.
      result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
      return true;
    }
    case WM_COMMAND:
      // Closing skips the slide out: the bar vanishes at once and its timer stops.
      if (LOWORD(wp) == kWarningClose || LOWORD(wp) == kNoticeClose) Reset();
      result = 0;
      return true;
    default:
      return ui::Dialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

}  // namespace app
