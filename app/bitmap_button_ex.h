// A button drawn from an image list, optionally stretched from three pieces per state.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "app/owner_drawn_button.h"

namespace app {

class CBitmapButtonEx : public OwnerDrawnButton {
 public:
  explicit CBitmapButtonEx(DWORD extendedStyle = kButtonAutoSize);
  ~CBitmapButtonEx() override;

  // Stores the list and the three-piece flag; answers the previous list. With auto-size on, the
  // client height becomes the image height (the width stays in three-piece mode).
  HIMAGELIST AttachImageList(HIMAGELIST list, bool threePieces);
  HIMAGELIST imageList() const { return images_; }

  void Paint(HDC dc, int x, int y) override;

 protected:
  void InitButton() override;

 private:
  void SizeToList();

  HIMAGELIST images_ = nullptr;
  bool threePieces_ = false;
};

// The text push buttons' image list: bitmap 219 of the program's resources, 8-pixel images,
// magenta see-through; 5 states of 3 pieces.
HIMAGELIST LoadTextButtonImages();

}  // namespace app
