// The tips bar: a thin coloured bar that slides out below the main window's page area, shows one
// line for about four seconds and slides back, pausing while the pointer rests on it.
#pragma once

#include <windows.h>

#include "platform/ui/dialog.h"

namespace app {

class CPopTipsDlg : public ui::Dialog {
 public:
  enum Phase : int { kIdle = 0, kSlidingIn = 1, kHolding = 2, kSlidingOut = 3 };
  enum Kind : int { kWarning = 1 };
  enum : int { kWarningClose = 1038, kText = 1040, kNoticeClose = 1041 };
  static constexpr UINT_PTR kTimer = 999;
  static constexpr UINT kTimerPeriod = 50;
  static constexpr COLORREF kWarningColour = RGB(237, 129, 126);
  static constexpr COLORREF kNoticeColour = RGB(129, 179, 241);

  explicit CPopTipsDlg(HWND owner);
  ~CPopTipsDlg() override;

  // Shows the text (kind 1 a warning, any other a notice) and keeps the given window above the
  // bar; 0 and nothing shown when the owner is not visible.
  int ShowTip(int kind, const wchar_t* text, HWND keepOnTop);

  int phase() const { return phase_; }
  COLORREF barColour() const { return colour_; }

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  void Initialise();
  void Reset();
  void Tick();
  void MoveBar(int top, int height);
  void Paint(HDC dc);

  HWND owner_;
  HWND keepOnTop_ = nullptr;
  COLORREF colour_ = kNoticeColour;
  int phase_ = kIdle;
  int slideIn_ = 0;
  int hold_ = 0;
  int slideOut_ = 0;
  bool hideOnNextShow_ = false;
  bool hideAfterShow_ = false;
  HFONT normalFont_ = nullptr;
  HFONT underlinedFont_ = nullptr;
  HFONT boldFont_ = nullptr;
};

}  // namespace app
