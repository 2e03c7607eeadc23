// A frame animation that reacts to clicks as a button does; its owner steps it from a timer.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "app/pn_control.h"

namespace app {

class CpnAni : public PnClickControl {
 public:
  CpnAni() : PnClickControl(L"CpnAni") {}

  // Appends the picture; one that does not load is appended all the same (it draws nothing).
  void AddFrame(const wchar_t* path);
  // The next frame, the first after the last, repainted: false with no frames or while the
  // window is hidden.
  bool NextFrame();

  int current() const { return current_; }
  size_t frameCount() const { return frames_.size(); }

 protected:
  void DrawContent(HDC dc) override;

 private:
  std::vector<std::unique_ptr<Gdiplus::Bitmap>> frames_;
  int current_ = -1;
};

}  // namespace app
