/*
 * Gives tests a real window on the screen and drives it with real mouse input. The HostWindow
 * constructor shows the window and pumps pending messages before it returns. After that, button
 * notifications reach ProcessWindowMessage as WM_COMMAND and are recorded in clicks and commands,
 * where a test reads them.
 */
#include "window_test_support.h"

#include <cstdlib>

#include "platform/ui/testing/ui_test_helpers.h"

namespace app_test {

namespace {
const wchar_t kHostClass[] = L"PmAppTestHost";
}

HostWindow::HostWindow(int x, int y, int width, int height) {
  ui::Window::RegisterWindowClass(kHostClass);
  RECT rc = {x, y, x + width, y + height};
  Create(kHostClass, nullptr, L"host", WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOPMOST, rc);
  ShowWindow(hwnd(), SW_SHOWNOACTIVATE);
  UpdateWindow(hwnd());
  ui::testing::PumpPending();
}

HostWindow::~HostWindow() {
  if (hwnd() != nullptr) DestroyWindow(hwnd());
}

HWND HostWindow::AddButton(int id, int x, int y, int width, int height, const wchar_t* text) {
  return CreateWindowExW(0, L"Button", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, x, y, width,
                         height, hwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                         nullptr);
}

bool HostWindow::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      // Only clicks are counted, while commands records every notification.
      if (HIWORD(wp) == BN_CLICKED) ++clicks[LOWORD(wp)];
      commands.emplace_back(LOWORD(wp), reinterpret_cast<HWND>(lp));
      result = 0;
      return true;
    case WM_ERASEBKGND:
      // A non-zero answer skips the default erase; WM_PAINT fills the whole client area anyway.
      result = 1;
      return true;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps;
      // WM_PRINTCLIENT brings its own DC in wp, so BeginPaint and EndPaint are paired for WM_PAINT
      // alone.
      HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
      RECT rc;
      GetClientRect(hwnd, &rc);
      HBRUSH brush = CreateSolidBrush(kHostBackground);
      FillRect(dc, &rc, brush);
      DeleteObject(brush);
      if (msg == WM_PAINT) EndPaint(hwnd, &ps);
      result = 0;
      return true;
    }
    default:
      return ui::Window::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

COLORREF Decoded(COLORREF c) {
  // Integer division rounds down: 30 gives 7650 / 256 = 29.
  return RGB(GetRValue(c) * 255 / 256, GetGValue(c) * 255 / 256, GetBValue(c) * 255 / 256);
}

void MouseTo(HWND hwnd, int x, int y) { ui::testing::MoveCursorTo(hwnd, x, y); }

void MouseButton(bool down) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  SendInput(1, &in, sizeof(in));
  // SendInput only queues the event; pumping delivers it before the caller checks the result.
  ui::testing::PumpPending();
}

bool Near(COLORREF a, COLORREF b, int tolerance) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
         std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

}  // namespace app_test
