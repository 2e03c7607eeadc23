// What the shell's window tests share: a host window of a known background colour that counts
// the clicks its buttons send, the program's picture colours, and real mouse input.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/window.h"

namespace app_test {

constexpr COLORREF kHostBackground = RGB(30, 60, 90);

class HostWindow : public ui::Window {
 public:
  // A top-most pop-up at (x, y), painted kHostBackground, shown.
  HostWindow(int x, int y, int width, int height);
  ~HostWindow() override;
  // A push button child of the host.
  HWND AddButton(int id, int x, int y, int width, int height, const wchar_t* text = L"");
  std::map<int, int> clicks;  // BN_CLICKED per control id
  std::vector<std::pair<int, HWND>> commands;  // every WM_COMMAND: its id and its sender

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
};

// A premultiplied opaque art colour as a decoded bitmap holds it (channel x 255 / 256).
COLORREF Decoded(COLORREF colour);

// Real mouse input at a client point of the window (Wine routes it like a user's).
void MouseTo(HWND hwnd, int x, int y);
void MouseButton(bool down);

// Closer than a tolerance in every channel (text and scaled drawing are not exact).
bool Near(COLORREF a, COLORREF b, int tolerance = 2);

}  // namespace app_test
