// A text label drawn over the parent's background: one line, left aligned, centred vertically.
#pragma once

#include <windows.h>

#include <string>

#include "app/pn_control.h"

namespace app {

class CpnLabel : public PnControl {
 public:
  CpnLabel();
  ~CpnLabel() override;

  void SetFont(int height, bool underline, bool bold, bool useSimSun);
  void SetColor(COLORREF colour);
  void SetText(const std::wstring& text);
  void SetTextOffset(int dx, int dy) {
    dx_ = dx;
    dy_ = dy;
  }

  const std::wstring& text() const { return text_; }
  COLORREF color() const { return colour_; }
  HFONT font() const { return font_; }

  // A label takes no mouse input: its window is disabled before the snapshot.
  void SnapshotBackground() override;

 protected:
  void DrawContent(HDC dc) override;

 private:
  std::wstring text_;
  COLORREF colour_ = RGB(0, 0, 0);
  HFONT font_ = nullptr;
  int dx_ = 0;
  int dy_ = 0;
};

}  // namespace app
