/*
 * Paints child controls without flicker and turns the mouse into clicks. Both paint messages go to
 * PaintTo, which lays the stored background and then the derived class's DrawContent into a memory
 * bitmap and copies the result out in one step. The background is a snapshot, reused until
 * SnapshotBackground is called again. PnClickControl adds hover_ and pressed_, repaints as they
 * change under the mouse, and reports a click to the parent.
 */
#include "app/pn_control.h"

#include "app/png_button.h"

namespace app {

HFONT CreatePnFont(int height, bool underline, bool bold, bool useSimSun) {
  LOGFONTW lf = {};
  // A negative height asks for characters of that many pixels, so -14 gives 14. The caller owns
  // the font and has to delete it.
  lf.lfHeight = height;
  lf.lfUnderline = underline ? TRUE : FALSE;
  lf.lfWeight = bold ? FW_BOLD : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(lf.lfFaceName, useSimSun ? L"宋体" : L"微软雅黑", LF_FACESIZE);
  return CreateFontIndirectW(&lf);
}

void PreparePixelGraphics(Gdiplus::Graphics& g) {
  // Source pixels land on destination pixels as they are: no smoothing at the slice edges.
  g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
  // Without the half-pixel offset, nearest-neighbour scaling samples off centre and an enlarged
  // picture looks shifted.
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
}

void DrawPicturePart(Gdiplus::Graphics& g, Gdiplus::Image* image, int x, int y, const RECT& source,
                     int cropWidth) {
  if (image == nullptr) return;
  RECT src = source;
  // The crop replaces the right edge: a source from 10 to 110 with a crop of 40 draws columns 10
  // to 49.
  if (cropWidth > 0) src.right = src.left + cropWidth;
  int w = src.right - src.left;
  int h = src.bottom - src.top;
  if (w <= 0 || h <= 0) return;
  g.DrawImage(image, Gdiplus::Rect(x, y, w, h), src.left, src.top, w, h, Gdiplus::UnitPixel);
}

PnControl::~PnControl() {
  // Derived parts are already gone here, so messages sent by DestroyWindow reach PnControl's
  // handler, not an override.
  if (hwnd() != nullptr) DestroyWindow(hwnd());
}

HWND PnControl::Create(HWND parent, const RECT& rect, DWORD style, int id) {
  ui::EnsureGdiplus();
  ui::Window::RegisterWindowClass(className_, 0, LoadCursorW(nullptr, IDC_ARROW));
  return ui::Window::Create(className_, parent, L"", style, 0, rect,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)));
}

void PnControl::SnapshotBackground() {
  if (hwnd() == nullptr) return;
  background_ = SnapshotUnderWindow(hwnd());
}

void PnControl::RedrawNow() {
  if (hwnd() != nullptr) RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void PnControl::PaintTo(HDC dc) {
  RECT rc;
  GetClientRect(hwnd(), &rc);
  if (rc.right <= 0 || rc.bottom <= 0) return;
  ui::MemoryDC memory(rc.right, rc.bottom, dc);
  if (!memory.ok()) return;
  RECT clip;
  // With an empty clip nothing could be seen, so the content is not built.
  if (GetClipBox(dc, &clip) != NULLREGION) {
    int saved = SaveDC(memory.dc());
    if (background_ != nullptr && background_->ok()) {
      BitBlt(memory.dc(), 0, 0, rc.right, rc.bottom, background_->dc(), 0, 0, SRCCOPY);
    }
    DrawContent(memory.dc());
    // Takes out the font, colours and modes DrawContent selected, so their owner may delete them
    // later.
    RestoreDC(memory.dc(), saved);
  }
  GdiFlush();
  BitBlt(dc, 0, 0, rc.right, rc.bottom, memory.dc(), 0, 0, SRCCOPY);
}

bool PnControl::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintTo(dc);
      EndPaint(hwnd, &ps);
      result = 0;
      return true;
    }
    case WM_PRINTCLIENT:
      PaintTo(reinterpret_cast<HDC>(wp));
      result = 0;
      return true;
    case WM_ERASEBKGND:
      result = 1;
      return true;
    case WM_GETDLGCODE:
      // Keeps Tab, Enter and the arrows from being used by the dialog for navigation.
      result = DLGC_WANTALLKEYS;
      return true;
    case WM_CHAR:
    case WM_MOUSELEAVE:
      result = 0;
      return true;
    default:
      return ui::Window::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

bool PnClickControl::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                          LRESULT& result) {
  // The mouse is looked at here and then handled as usual as well.
  switch (msg) {
    case WM_MOUSEMOVE:
      OnMouseMove(hwnd, lp);
      break;
    case WM_LBUTTONDOWN:
      pressed_ = true;
      SetCapture(hwnd);
      RedrawNow();
      break;
    case WM_LBUTTONUP:
      OnButtonUp(hwnd);
      break;
    case WM_MOUSELEAVE:
      hover_ = false;
      RedrawNow();
      break;
    case WM_CAPTURECHANGED:
      // Covers a capture lost to another window: the later release then makes no click.
      pressed_ = false;
      break;
    default:
      break;
  }
  // The range includes the wheel, but WM_MOUSELEAVE and WM_CAPTURECHANGED lie beyond it and go on
  // to PnControl.
  if (msg >= WM_MOUSEMOVE && msg <= WM_XBUTTONDBLCLK) {
    result = DefaultProc(msg, wp, lp);
    return true;
  }
  return PnControl::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

void PnClickControl::OnMouseMove(HWND hwnd, LPARAM lp) {
  if (GetCapture() == hwnd) {
    POINT pt = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    RECT rc;
    GetClientRect(hwnd, &rc);
    bool inside = PtInRect(&rc, pt) != FALSE;
    // While the button is held, pressed_ follows the pointer in and out and hover_ is left alone.
    if (inside != pressed_) {
      pressed_ = inside;
      RedrawNow();
    }
    return;
  }
  if (!hover_) {
    hover_ = true;
    RedrawNow();
    TRACKMOUSEEVENT track = {};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = hwnd;
    TrackMouseEvent(&track);
  }
}

void PnClickControl::OnButtonUp(HWND hwnd) {
  // Copied first because pressed_ must be cleared before the redraw, which shows the control
  // released by the time the parent is told.
  bool wasPressed = pressed_;
  pressed_ = false;
  if (GetCapture() != hwnd) return;
  ReleaseCapture();
  RedrawNow();
  if (wasPressed) {
    // The command number is the same for all these controls, so the parent tells them apart by the
    // handle in lParam.
    SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(kPnClickCommand, 0),
                 reinterpret_cast<LPARAM>(hwnd));
  }
}

}  // namespace app
