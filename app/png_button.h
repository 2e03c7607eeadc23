// A button drawn from one PNG picture cut into cells side by side, blended over a snapshot of
// its parent's background taken on its second paint.
#pragma once

#include <windows.h>

#include <memory>

#include "app/owner_drawn_button.h"
#include "platform/ui/gdi.h"

namespace app {

class CPngButton : public OwnerDrawnButton {
 public:
  explicit CPngButton(DWORD extendedStyle = kButtonAutoSize);
  ~CPngButton() override;

  // Decodes the picture (DecodeImageFile); the cell width is the picture's when not above 0.
  // The window takes the size of one cell and repaints. The cell count is kept, not drawn by.
  void SetImageFile(const wchar_t* path, int cellCount, int cellWidth);
  // The same with a decoded bitmap, which the button then owns unless told it is shared (a
  // shared one stays with its owner when the button takes another).
  void SetImageBitmap(HBITMAP bitmap, int cellCount, int cellWidth, bool shared = false);

  HBITMAP bitmap() const { return bitmap_; }
  int cellWidth() const { return cellWidth_; }
  int cellHeight() const { return height_; }
  bool hasSnapshot() const { return snapshot_ != nullptr; }

  void Paint(HDC dc, int x, int y) override;

 private:
  void TakeSnapshot();

  HBITMAP bitmap_ = nullptr;
  bool sharedBitmap_ = false;
  int cellCount_ = 0;
  int cellWidth_ = 0;
  int height_ = 0;
  std::unique_ptr<ui::MemoryDC> snapshot_;
  int paintCount_ = 0;
};

// Copies the parent's client pixels under the window into a new memory bitmap.
std::unique_ptr<ui::MemoryDC> SnapshotUnderWindow(HWND hwnd);

}  // namespace app
