/*
 * Turns a subclassed static control into a clickable text link. Mouse messages drive two states:
 * hover_, which picks colour and font in Paint, and pressed_, which together with the mouse
 * capture decides whether a button release is a click. A hover change repaints through the parent,
 * since the link fills no background of its own. A click ends as a WM_NOTIFY to the parent, which
 * decides what to do.
 */
#include "platform/ui/hyperlink.h"

#include "platform/ui/gdi.h"

#include <commctrl.h>

#include <string>

namespace ui {

HyperLink::HyperLink() : linkColor_(RGB(0, 0, 255)), hoverColor_(RGB(0, 0, 255)) {}

HyperLink::~HyperLink() {
  if (underlined_ != nullptr) DeleteObject(underlined_);
}

void HyperLink::SetLinkColor(COLORREF colour) {
  linkColor_ = colour;
  if (hwnd() != nullptr) InvalidateRect(hwnd(), nullptr, FALSE);
}

void HyperLink::SetHoverColor(COLORREF colour) {
  hoverColor_ = colour;
  if (hwnd() != nullptr) InvalidateRect(hwnd(), nullptr, FALSE);
}

// Caches one underlined copy, keyed by the base font's handle, and remakes it when that handle
// changes. The link owns the result; callers must not delete it.
HFONT HyperLink::UnderlinedFont(HFONT base) {
  if (underlined_ != nullptr && underlineBase_ == base) return underlined_;
  if (underlined_ != nullptr) DeleteObject(underlined_);
  LOGFONTW lf = {};
  if (base == nullptr || GetObjectW(base, sizeof(lf), &lf) == 0) {
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
  }
  lf.lfUnderline = TRUE;
  underlined_ = CreateFontIndirectW(&lf);
  underlineBase_ = base;
  return underlined_;
}

void HyperLink::Paint(HDC dc) {
  RECT rc;
  GetClientRect(hwnd(), &rc);
  int length = GetWindowTextLengthW(hwnd());
  // One extra character for the terminator GetWindowTextW writes; the resize drops it again.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd(), &text[0], length + 1);
  text.resize(static_cast<size_t>(length));

  HFONT base = reinterpret_cast<HFONT>(SendMessageW(hwnd(), WM_GETFONT, 0, 0));
  HFONT font = hover_ ? UnderlinedFont(base) : base;
  DrawTransparentText(dc, text.c_str(), rc, font, hover_ ? hoverColor_ : linkColor_,
                      DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
}

void HyperLink::RedrawWithBackground() {
  // The link draws transparently: the parent's background goes under it again first.
  HWND parent = GetParent(hwnd());
  if (parent == nullptr) {
    InvalidateRect(hwnd(), nullptr, TRUE);
    return;
  }
  RECT rc;
  GetWindowRect(hwnd(), &rc);
  // The two points are the rectangle's corners, taken from screen to parent coordinates.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
  RedrawWindow(parent, &rc, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void HyperLink::SetHover(bool hover) {
  if (hover_ == hover) return;
  hover_ = hover;
  RedrawWithBackground();
}

bool HyperLink::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_NCHITTEST:
      // A static without SS_NOTIFY lets the mouse through to its parent; a link takes it.
      result = HTCLIENT;
      return true;
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      result = TRUE;
      return true;
    case WM_MOUSEMOVE: {
      // One WM_MOUSELEAVE uses up the tracking, so it is requested on each entry, while hover_ is
      // still false.
      if (!hover_) {
        TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&tme);
      }
      SetHover(true);
      result = 0;
      return true;
    }
    case WM_MOUSELEAVE:
      SetHover(false);
      result = 0;
      return true;
    case WM_LBUTTONDOWN:
      pressed_ = true;
      SetCapture(hwnd);
      result = 0;
      return true;
    case WM_LBUTTONUP: {
      // Read before ReleaseCapture, which sends WM_CAPTURECHANGED and so clears pressed_.
      bool wasPressed = pressed_ && GetCapture() == hwnd;
      pressed_ = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      RECT rc;
      GetClientRect(hwnd, &rc);
      // Under capture the pointer can be outside the link, with negative coordinates: a low word
      // of 0xFFFB must read as -5, not 65531.
      POINT pt = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (wasPressed && PtInRect(&rc, pt)) {
        NMHDR nm = {hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), static_cast<UINT>(NM_CLICK)};
        SendMessageW(GetParent(hwnd), WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
      }
      result = 0;
      return true;
    }
    case WM_CAPTURECHANGED:
      // When another window takes the capture, the press is dropped and a later release is no
      // click.
      pressed_ = false;
      result = 0;
      return true;
    case WM_ERASEBKGND:
      // Reports the erase as done, so the parent's background stays under the text.
      result = 1;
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
    default:
      return Window::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

}  // namespace ui
