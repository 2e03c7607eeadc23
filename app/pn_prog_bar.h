// An image progress bar: a background and one of two foregrounds, each stretched from a left
// cap, a tiled middle and a right cap cut from its picture.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "app/pn_control.h"

namespace app {

class CpnProgBar : public PnControl {
 public:
  CpnProgBar() : PnControl(L"CpnProgBar") {}

  // Role "bg" sets the background, "fg1" and "fg2" the foregrounds (which share one set of
  // slices); any other role does nothing.
  void SetSliceImage(const std::wstring& role, const wchar_t* path, const RECT& left,
                     const RECT& middle, const RECT& right);
  // The value, at most the maximum; repainted later.
  void SetPos(float value);
  // 1 draws the first foreground, any other value the second; repainted at once.
  void SetForeground(int n);

  float value() const { return value_; }
  int foreground() const { return foreground_; }

  // Set by the owner.
  int barWidth = 0;
  int barHeight = 0;
  float maximum = 1.0f;

  // Draws the three parts from x over width: nothing when the width is not above 0, there is
  // no picture or the caps do not fit. A partial bar (not full and narrower than the bar) ends
  // in a middle piece instead of the right cap.
  void DrawThreePart(Gdiplus::Graphics& g, int x, int y, int width, Gdiplus::Image* image,
                     const RECT& left, const RECT& middle, const RECT& right, bool full) const;

 protected:
  void DrawContent(HDC dc) override;

 private:
  struct Slices {
    RECT left = {};
    RECT middle = {};
    RECT right = {};
  };

  std::unique_ptr<Gdiplus::Bitmap> bgImage_;
  Slices bgSlices_;
  std::unique_ptr<Gdiplus::Bitmap> fgImage1_;
  std::unique_ptr<Gdiplus::Bitmap> fgImage2_;
  Slices fgSlices_;
  int foreground_ = 1;
  float value_ = 0.0f;
};

}  // namespace app
