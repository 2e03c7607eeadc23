#include "platform/ui/custom_web_browser.h"

namespace ui {

namespace {
const wchar_t kHostClass[] = L"PelmarBrowserHost";
}

CCustomWebBrowser::~CCustomWebBrowser() {
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
}

bool CCustomWebBrowser::Create(HWND parent, int x, int y, int width, int height) {
  if (window_ != nullptr) return true;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = kHostClass;
  RegisterClassExW(&wc);
  window_ = CreateWindowExW(0, kHostClass, L"about:blank", WS_CHILD | WS_VISIBLE, x, y, width,
                            height, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  return window_ != nullptr;
}

int CCustomWebBrowser::Navigate(const std::wstring& url) {
  requestedUrl_ = url;
  return kNoControl;
}

}  // namespace ui
