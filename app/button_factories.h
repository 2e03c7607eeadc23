// Buttons put over the push buttons of a dialog, and a PNG drawn from the program's folder.
// The program never deletes what these make: a button lives as long as the process.
#pragma once

#include <windows.h>

#include "app/gdi_png_button.h"
#include "app/png_button.h"

namespace app {

// A CPngButton in hover mode over the control, cells normal 0, hover 1, pressed 2, disabled 2,
// from the picture below the program folder. Not enabled: every index is 0 and the control is
// disabled, so it shows cell 0 as a picture.
CPngButton* CreatePngButton(HWND control, const wchar_t* relativePath, int cellCount,
                            int cellWidth, bool enabled);

// The same with a CGdiPngButton; the path is taken as given when absolutePath is set.
CGdiPngButton* CreateGdiPngButton(HWND control, const wchar_t* path, int cellCount, int cellWidth,
                                  bool enabled, bool absolutePath = false);

// Draws the PNG below the program folder at (x, y); a width or height of 0 takes the picture's.
void DrawPngFile(HDC dc, const wchar_t* relativePath, int x, int y, int width, int height);

}  // namespace app
