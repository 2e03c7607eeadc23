// GDI and GDI+ helpers: GDI+ started once on first use, PNG pictures from a file or from
// memory, memory device contexts over 32-bit DIB sections, alpha blending, fonts.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstddef>
#include <memory>

namespace ui {

// Starts GDI+ for the process the first time it is called (from any thread); it stays up until
// the process ends. False when it could not be started.
bool EnsureGdiplus();

// A picture from a file or from a copy of the bytes; null when it cannot be decoded.
std::unique_ptr<Gdiplus::Bitmap> LoadPicture(const wchar_t* path);
std::unique_ptr<Gdiplus::Bitmap> LoadPictureFromMemory(const void* bytes, size_t size);

// A 32-bit DIB section of the given size selected into a memory DC. Rows are top-down, so
// Pixel(x, y) and bits() address the picture as it is seen.
class MemoryDC {
 public:
  MemoryDC(int width, int height, HDC compatibleWith = nullptr);
  ~MemoryDC();
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;

  bool ok() const { return bitmap_ != nullptr; }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // B, G, R, A bytes per pixel.
  BYTE* bits() const { return bits_; }
  // The pixel's colour (alpha left out); CLR_INVALID outside the bitmap.
  COLORREF Pixel(int x, int y) const;
  BYTE Alpha(int x, int y) const;
  void Fill(COLORREF colour);

 private:
  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  BYTE* bits_ = nullptr;
};

// AlphaBlend of a source rectangle onto the destination at the same size; perPixel adds the
// source's own (premultiplied) alpha to the constant one.
bool BlendOnto(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
               BYTE constantAlpha, bool perPixel);

// Draws text transparently in the colour with the font (none: the DC's own), restoring the DC.
void DrawTransparentText(HDC dc, const wchar_t* text, RECT rect, HFONT font, COLORREF colour,
                         UINT format);

// A font of the face and height (negative: character height) with the given weight and set.
HFONT CreateFaceFont(const wchar_t* face, int height, int weight = FW_NORMAL,
                     BYTE charset = DEFAULT_CHARSET);

}  // namespace ui
