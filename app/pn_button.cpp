/*
 * Draws an image button by cutting one frame from a horizontal strip and centring a text over it.
 * SetImage loads the strip and settles the frame size, the other setters here store a value and
 * repaint, and DrawContent chooses by the hover and press state the base class tracks. Without a
 * window the setters still store their values.
 */
#include "app/pn_button.h"

namespace app {

CpnButton::CpnButton() : PnClickControl(L"CpnButton") {
  font_ = CreatePnFont(-14, false, false, false);
}

CpnButton::~CpnButton() {
  if (font_ != nullptr) DeleteObject(font_);
}

void CpnButton::SetImage(const wchar_t* path, int frameCount, int frameWidth, bool resize) {
  image_.reset();
  ui::EnsureGdiplus();
  image_ = ui::LoadPicture(path);
  frameCount_ = frameCount;
  frameHeight_ = image_ != nullptr ? static_cast<int>(image_->GetHeight()) : 0;
  int imageWidth = image_ != nullptr ? static_cast<int>(image_->GetWidth()) : 0;
  // The width is not worked out from frameCount: for a 300-pixel strip of 3 frames the caller
  // passes 100.
  frameWidth_ = frameWidth > 0 ? frameWidth : imageWidth;
  if (resize) SetSize(frameWidth_, frameHeight_);
  RedrawNow();
}

void CpnButton::SetFont(int height, bool underline, bool bold, bool useSimSun) {
  // The button owns its font. The old one is free to go, since PaintTo restores the DC after each
  // drawing.
  if (font_ != nullptr) DeleteObject(font_);
  font_ = CreatePnFont(height, underline, bold, useSimSun);
  RedrawNow();
}

void CpnButton::SetTextColors(COLORREF hover, COLORREF normal, COLORREF pressed,
                              COLORREF disabled) {
  hoverColour_ = hover;
  normalColour_ = normal;
  pressedColour_ = pressed;
  disabledColour_ = disabled;
  RedrawNow();
}

void CpnButton::SetText(const std::wstring& text) {
  text_ = text;
  RedrawNow();
}

void CpnButton::SetSize(int cx, int cy) {
  if (hwnd() == nullptr) return;
  SetWindowPos(hwnd(), nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RedrawNow();
}

void CpnButton::DrawContent(HDC dc) {
  RECT rc;
  GetClientRect(hwnd(), &rc);
  const bool disabled = !IsWindowEnabled(hwnd());
  int index = disabled ? disabledFrame : pressed_ ? pressedFrame : hover_ ? hoverFrame : normalFrame;
  // An index outside the strip skips the picture but not the text. Frame 2 of width 100 is read
  // from x = 200.
  if (index >= 0 && index < frameCount_ && image_ != nullptr) {
    Gdiplus::Graphics g(dc);
    PreparePixelGraphics(g);
    g.DrawImage(image_.get(), Gdiplus::Rect(0, 0, rc.right, rc.bottom), index * frameWidth_, 0,
                frameWidth_, frameHeight_, Gdiplus::UnitPixel);
  }
  if (text_.empty()) return;
  COLORREF colour = disabled   ? disabledColour_
                    : pressed_ ? pressedColour_
                    : hover_   ? hoverColour_
                               : normalColour_;
  SelectObject(dc, font_);
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  if (noText) return;
  // A pressed button's text sits one pixel lower.
  OffsetRect(&rc, dx_, dy_ + (pressed_ ? 1 : 0));
  DrawTextW(dc, text_.c_str(), -1, &rc, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

}  // namespace app
