// A text link over an existing static control: its colour, underlined while the pointer is
// over it, the hand cursor, and a click that only tells the parent (WM_NOTIFY, NM_CLICK).
#pragma once

#include <windows.h>

#include "platform/ui/window.h"

namespace ui {

// Put over a static with SubclassWindow; the control's text is the link's text.
class HyperLink : public Window {
 public:
  HyperLink();
  ~HyperLink() override;

  void SetLinkColor(COLORREF colour);
  void SetHoverColor(COLORREF colour);
  COLORREF linkColor() const { return linkColor_; }
  COLORREF hoverColor() const { return hoverColor_; }
  bool hovering() const { return hover_; }

  // Draws the link into dc, as WM_PAINT and WM_PRINTCLIENT do.
  void Paint(HDC dc);

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  void SetHover(bool hover);
  void RedrawWithBackground();
  HFONT UnderlinedFont(HFONT base);

  COLORREF linkColor_;
  COLORREF hoverColor_;
  bool hover_ = false;
  bool pressed_ = false;
  HFONT underlineBase_ = nullptr;
  HFONT underlined_ = nullptr;
};

}  // namespace ui
