/*
 * Puts picture buttons over existing dialog controls and draws single pictures onto a device
 * context. Both factories call MakeOver, which subclasses the control and sets its cell indices,
 * and only then load the image.
 */
#include "app/button_factories.h"

#include <string>

#include "app/program_path.h"
#include "platform/ui/gdi.h"

namespace app {

namespace {

template <class Button>
Button* MakeOver(HWND control, bool enabled) {
  auto* button = new Button(kButtonAutoSize);
  button->AddExtendedStyle(kButtonHoverMode);
  button->SubclassWindow(control);
  if (enabled) {
    button->SetImages(0, -1, 2, 1, 2);
  } else {
    // A picture of one cell has no cell 1 or 2 to pick, so callers with a cell count of 1 pass
    // enabled as false.
    button->SetImages(0, 0, 0, 0, 0);
    EnableWindow(control, FALSE);
  }
  return button;
}

}  // namespace

CPngButton* CreatePngButton(HWND control, const wchar_t* relativePath, int cellCount,
                            int cellWidth, bool enabled) {
  CPngButton* button = MakeOver<CPngButton>(control, enabled);
  button->SetImageFile(MakeProgramPath(relativePath).c_str(), cellCount, cellWidth);
  return button;
}

CGdiPngButton* CreateGdiPngButton(HWND control, const wchar_t* path, int cellCount, int cellWidth,
                                  bool enabled, bool absolutePath) {
  CGdiPngButton* button = MakeOver<CGdiPngButton>(control, enabled);
  std::wstring full = absolutePath ? std::wstring(path) : MakeProgramPath(path);
  button->SetImageFile(full.c_str(), cellCount, cellWidth, true);
  return button;
}

void DrawPngFile(HDC dc, const wchar_t* relativePath, int x, int y, int width, int height) {
  std::unique_ptr<Gdiplus::Bitmap> picture = ui::LoadPicture(MakeProgramPath(relativePath).c_str());
  // A picture that does not load draws nothing, and the caller is not told.
  if (picture == nullptr) return;
  // Each side falls back by itself: 100 and 0 for a 40 by 30 picture draw it 100 by 30, without
  // keeping its proportions.
  int w = width != 0 ? width : static_cast<int>(picture->GetWidth());
  int h = height != 0 ? height : static_cast<int>(picture->GetHeight());
  Gdiplus::Graphics g(dc);
  g.DrawImage(picture.get(), x, y, w, h);
}

}  // namespace app
