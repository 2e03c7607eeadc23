/*
 * Holds the frames of an animation and draws the one at current_, which starts at -1, so nothing
 * shows before the first NextFrame.
 */
#include "app/pn_ani.h"

namespace app {

void CpnAni::AddFrame(const wchar_t* path) {
  ui::EnsureGdiplus();
  frames_.push_back(ui::LoadPicture(path));
}

bool CpnAni::NextFrame() {
  if (frames_.empty() || hwnd() == nullptr || !IsWindowVisible(hwnd())) return false;
  int next = current_ + 1;
  // With three frames, calls from -1 give 0, 1, 2, 0.
  current_ = next < 0 || next >= static_cast<int>(frames_.size()) ? 0 : next;
  RedrawNow();
  return true;
}

void CpnAni::DrawContent(HDC dc) {
  if (current_ < 0 || current_ >= static_cast<int>(frames_.size())) return;
  Gdiplus::Bitmap* frame = frames_[current_].get();
  Gdiplus::Bitmap* first = frames_.front().get();
  if (frame == nullptr || first == nullptr) return;
  Gdiplus::Graphics g(dc);
  PreparePixelGraphics(g);
  // Scales each frame to the first one's size, hence the test of both above.
  g.DrawImage(frame, Gdiplus::Rect(0, 0, static_cast<INT>(first->GetWidth()),
                                   static_cast<INT>(first->GetHeight())),
              0, 0, static_cast<INT>(frame->GetWidth()), static_cast<INT>(frame->GetHeight()),
              Gdiplus::UnitPixel);
}

}  // namespace app
