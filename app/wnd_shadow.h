// A soft drop shadow for a frameless window: a layered, click-through pop-up owned by the
// window, 10 pixels larger on every side, drawn from a nine-slice picture and kept in place by
// subclassing the window. With its second picture chosen it shows that picture instead.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/ui/gdi.h"

namespace app {

class CWndShadow {
 public:
  // status bits
  static constexpr BYTE kEnabled = 1;
  static constexpr BYTE kShadowVisible = 2;
  static constexpr BYTE kParentVisible = 4;
  static constexpr BYTE kOffByComposition = 8;

  using UpdateLayeredWindowFn = BOOL(WINAPI*)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF,
                                              BLENDFUNCTION*, DWORD);
  using DwmIsCompositionEnabledFn = HRESULT(WINAPI*)(BOOL*);

  CWndShadow() = default;
  CWndShadow(const CWndShadow&) = delete;
  CWndShadow& operator=(const CWndShadow&) = delete;
  virtual ~CWndShadow();

  // Once per process: looks up the layered-window and composition functions and registers the
  // shadow's window class. False on a second call, and when layered windows are missing (then
  // no window gets a shadow).
  static bool Initialize(HINSTANCE instance);
  // Tests put their own functions in place (per-pixel alpha does not compose on Xvfb, and
  // composition is never on under Wine); null leaves a function out.
  static void SetPlatformFunctions(UpdateLayeredWindowFn update, DwmIsCompositionEnabledFn dwm);

  // unit 10 and "\image\Comm_WndShadow.png" for every dialog; useDot shows the number dot.
  void Create(HWND dialog, int unit, const wchar_t* relativePath, bool useDot);
  void Show(HWND dialog);
  void Update(HWND dialog);

  HWND shadowWnd() const { return shadowWnd_; }
  BYTE status() const { return status_; }
  bool updatePending() const { return updatePending_; }
  bool usesDot() const { return useDotImage_; }

 private:
  static LRESULT CALLBACK ShadowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnParentMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void DrawNineSlice(Gdiplus::Graphics& g, int width, int height);

  HWND shadowWnd_ = nullptr;
  WNDPROC parentProc_ = nullptr;
  BYTE status_ = 0;
  int offsetX_ = 5;
  int offsetY_ = 5;
  int size_ = 0;
  LPARAM parentSize_ = 0;
  bool updatePending_ = false;
  std::unique_ptr<Gdiplus::Bitmap> shadowImage_;
  bool useDotImage_ = false;
  std::unique_ptr<Gdiplus::Bitmap> dotImage_;
  int unit_ = 0;
  int cell_ = 0;
  RECT topLeft_ = {}, topRight_ = {}, bottomLeft_ = {}, bottomRight_ = {};
  RECT top_ = {}, left_ = {}, right_ = {}, bottom_ = {};
};

}  // namespace app
