// The embedded web browser of the shell's windows: a child host window at a place of its
// parent, navigated by its owner. So far only the host window exists: no browser control is
// hosted in it yet (that comes with the page bridge's work), so navigation answers that the
// control is not there, and the address asked for is kept.
#pragma once

#include <windows.h>

#include <string>

namespace ui {

class CCustomWebBrowser {
 public:
  // Navigate's answers.
  static constexpr int kNavigated = 0;
  static constexpr int kNoControl = -5;

  CCustomWebBrowser() = default;
  ~CCustomWebBrowser();
  CCustomWebBrowser(const CCustomWebBrowser&) = delete;
  CCustomWebBrowser& operator=(const CCustomWebBrowser&) = delete;

  // The host child window, visible, at (x, y) with the size; a second call does nothing and
  // answers true. False when the window could not be made.
  bool Create(HWND parent, int x, int y, int width, int height);
  HWND GetHWND() const { return window_; }

  // Opens the address in the control: kNavigated, or kNoControl without one.
  int Navigate(const std::wstring& url);
  // The last address the owner asked for.
  const std::wstring& requestedUrl() const { return requestedUrl_; }

 private:
  HWND window_ = nullptr;
  std::wstring requestedUrl_;
};

}  // namespace ui
