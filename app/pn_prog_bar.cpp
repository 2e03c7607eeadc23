/*
 * Paints the bar in two layers, the background over the whole bar width and then the chosen
 * foreground over the share that the value has of the maximum. Both go through DrawThreePart,
 * which builds any width from two end pieces and a repeated middle.
 */
#include "app/pn_prog_bar.h"

namespace app {

namespace {
int WidthOf(const RECT& r) { return r.right - r.left; }
}  // namespace

void CpnProgBar::SetSliceImage(const std::wstring& role, const wchar_t* path, const RECT& left,
                               const RECT& middle, const RECT& right) {
  std::unique_ptr<Gdiplus::Bitmap>* image = nullptr;
  Slices* slices = nullptr;
  if (role == L"bg") {
    image = &bgImage_;
    slices = &bgSlices_;
  } else if (role == L"fg1") {
    image = &fgImage1_;
    // Both foregrounds write the same slices, so the last call decides the cuts for both.
    slices = &fgSlices_;
  } else if (role == L"fg2") {
    image = &fgImage2_;
    slices = &fgSlices_;
  } else {
    return;
  }
  image->reset();
  ui::EnsureGdiplus();
  *image = ui::LoadPicture(path);
  *slices = {left, middle, right};
}

void CpnProgBar::SetPos(float value) {
  // Clamped against the maximum of this moment, so the owner sets that first.
  value_ = value < maximum ? value : maximum;
  if (hwnd() != nullptr) InvalidateRect(hwnd(), nullptr, FALSE);
}

void CpnProgBar::SetForeground(int n) {
  foreground_ = n;
  RedrawNow();
}

void CpnProgBar::DrawThreePart(Gdiplus::Graphics& g, int x, int y, int width,
                               Gdiplus::Image* image, const RECT& left, const RECT& middle,
                               const RECT& right, bool full) const {
  if (width <= 0 || image == nullptr) return;
  int step = WidthOf(middle) != 0 ? WidthOf(middle) : 1;
  const RECT& end = !full && width < barWidth ? middle : right;
  int room = width - WidthOf(left) - WidthOf(end);
  if (room <= 0) return;
  DrawPicturePart(g, image, x, y, left);
  x += WidthOf(left);
  int n = room / step;
  for (int i = 0; i < n; ++i) {
    DrawPicturePart(g, image, x, y, middle);
    x += step;
  }
  // For width 98, end pieces of 5 and a middle of 10, room is 88: eight whole middles, then one
  // cropped to 8.
  int rest = room - n * step;
  DrawPicturePart(g, image, x, y, middle, rest);
  x += rest;
  DrawPicturePart(g, image, x, y, end);
}

void CpnProgBar::DrawContent(HDC dc) {
  Gdiplus::Graphics g(dc);
  PreparePixelGraphics(g);
  DrawThreePart(g, 0, 0, barWidth, bgImage_.get(), bgSlices_.left, bgSlices_.middle,
                bgSlices_.right, true);
  // Avoids a division by zero below; only the background is drawn then.
  if (maximum == 0.0f) return;
  // Value 0.25 of maximum 1 on a 200 pixel bar gives 50.
  int width = static_cast<int>(value_ * static_cast<float>(barWidth) / maximum);
  Gdiplus::Image* fg = foreground_ == 1 ? fgImage1_.get() : fgImage2_.get();
  DrawThreePart(g, 0, 0, width, fg, fgSlices_.left, fgSlices_.middle, fgSlices_.right, false);
}

}  // namespace app
