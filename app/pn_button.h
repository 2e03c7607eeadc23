// An image button with a text: one strip of frames side by side, the frame and the text colour
// chosen by state (disabled, pressed, hover, normal), scaled into the control.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "app/pn_control.h"

namespace app {

class CpnButton : public PnClickControl {
 public:
  CpnButton();
  ~CpnButton() override;

  // A frame width not above 0 takes the whole picture's width; with resize the control takes
  // the size of one frame, staying where it is.
  void SetImage(const wchar_t* path, int frameCount, int frameWidth, bool resize);
  void SetFont(int height, bool underline, bool bold, bool useSimSun);
  void SetTextColors(COLORREF hover, COLORREF normal, COLORREF pressed, COLORREF disabled);
  void SetText(const std::wstring& text);
  // Resizes the window without moving it.
  void SetSize(int cx, int cy);
  void SetTextOffset(int dx, int dy) {
    dx_ = dx;
    dy_ = dy;
  }

  // Frame index per state (the owner may change them).
  int normalFrame = 0;
  int hoverFrame = 1;
  int pressedFrame = 2;
  int disabledFrame = 0;
  bool noText = false;

  int frameCount() const { return frameCount_; }
  int frameWidth() const { return frameWidth_; }
  int frameHeight() const { return frameHeight_; }
  const std::wstring& text() const { return text_; }

 protected:
  void DrawContent(HDC dc) override;

 private:
  std::unique_ptr<Gdiplus::Bitmap> image_;
  int frameCount_ = 0;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  std::wstring text_;
  HFONT font_ = nullptr;
  COLORREF hoverColour_ = RGB(255, 255, 255);
  COLORREF normalColour_ = RGB(255, 255, 255);
  COLORREF pressedColour_ = 0xEFD8C8;
  COLORREF disabledColour_ = 0xA0A0A0;
  int dx_ = 0;
  int dy_ = 0;
};

}  // namespace app
