/*
 * Loads pictures through GDI+ and wraps the GDI calls for off-screen drawing, blending, text and
 * fonts. Both loaders start GDI+ through EnsureGdiplus before they touch a bitmap, and answer null
 * on failure. MemoryDC pairs a device context with a pixel buffer that GDI and the CPU can both
 * write, so its pixel methods flush GDI's queue before they use the memory. BlendOnto can then put
 * such a surface on another DC.
 */
#include "platform/ui/gdi.h"

#include <cstring>
#include <mutex>

namespace ui {

bool EnsureGdiplus() {
  static std::once_flag once;
  static bool started = false;
  // Threads that call meanwhile wait until the start is done; a failed start is remembered and not
  // tried again.
  std::call_once(once, [] {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    started = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  });
  return started;
}

std::unique_ptr<Gdiplus::Bitmap> LoadPicture(const wchar_t* path) {
  if (path == nullptr || !EnsureGdiplus()) return nullptr;
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromFile(path));
  // GDI+ can hand back an object even when decoding failed, so its status decides.
  if (picture == nullptr || picture->GetLastStatus() != Gdiplus::Ok) return nullptr;
  return picture;
}

std::unique_ptr<Gdiplus::Bitmap> LoadPictureFromMemory(const void* bytes, size_t size) {
  if (bytes == nullptr || size == 0 || !EnsureGdiplus()) return nullptr;
  // CreateStreamOnHGlobal needs a movable block, hence the lock around the copy.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return nullptr;
  void* target = GlobalLock(block);
  if (target == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  std::memcpy(target, bytes, size);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // The stream owns the block from here; the picture keeps the stream as long as it needs it.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return nullptr;
  }
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromStream(stream));
  stream->Release();
  if (picture == nullptr || picture->GetLastStatus() != Gdiplus::Ok) return nullptr;
  return picture;
}

MemoryDC::MemoryDC(int width, int height, HDC compatibleWith) : width_(width), height_(height) {
  if (width <= 0 || height <= 0) return;
  dc_ = CreateCompatibleDC(compatibleWith);
  if (dc_ == nullptr) return;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap_ == nullptr) return;
  bits_ = static_cast<BYTE*>(bits);
  std::memset(bits_, 0, static_cast<size_t>(width) * height * 4);
  previous_ = SelectObject(dc_, bitmap_);
}

MemoryDC::~MemoryDC() {
  // A bitmap still selected into a DC cannot be deleted, so the original one goes back first. The
  // null checks cover a constructor that stopped early.
  if (dc_ != nullptr && previous_ != nullptr) SelectObject(dc_, previous_);
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  if (dc_ != nullptr) DeleteDC(dc_);
}

COLORREF MemoryDC::Pixel(int x, int y) const {
  if (bits_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
  GdiFlush();
  // Rows of 32-bit pixels have no padding: at width 10, pixel (3, 2) starts at byte (2 * 10 + 3) *
  // 4 = 92.
  const BYTE* p = bits_ + (static_cast<size_t>(y) * width_ + x) * 4;
  return RGB(p[2], p[1], p[0]);
}

BYTE MemoryDC::Alpha(int x, int y) const {
  if (bits_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  GdiFlush();
  return bits_[(static_cast<size_t>(y) * width_ + x) * 4 + 3];
}

void MemoryDC::Fill(COLORREF colour) {
  if (bits_ == nullptr) return;
  GdiFlush();
  for (size_t i = 0; i < static_cast<size_t>(width_) * height_; ++i) {
    bits_[i * 4] = GetBValue(colour);
    bits_[i * 4 + 1] = GetGValue(colour);
    bits_[i * 4 + 2] = GetRValue(colour);
    // Opaque alpha, so that a per-pixel blend shows the fill at full strength.
    bits_[i * 4 + 3] = 255;
  }
}

bool BlendOnto(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
               BYTE constantAlpha, bool perPixel) {
  // Without AC_SRC_ALPHA the source's alpha bytes are ignored, and a constantAlpha of 128 mixes
  // source and destination about half and half.
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, constantAlpha,
                         static_cast<BYTE>(perPixel ? AC_SRC_ALPHA : 0)};
  return AlphaBlend(dst, x, y, width, height, src, srcX, srcY, width, height, blend) != FALSE;
}

void DrawTransparentText(HDC dc, const wchar_t* text, RECT rect, HFONT font, COLORREF colour,
                         UINT format) {
  HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
  int oldMode = SetBkMode(dc, TRANSPARENT);
  COLORREF oldColour = SetTextColor(dc, colour);
  DrawTextW(dc, text, -1, &rect, format);
  SetTextColor(dc, oldColour);
  SetBkMode(dc, oldMode);
  if (oldFont != nullptr) SelectObject(dc, oldFont);
}

// The caller owns the font and frees it with DeleteObject. A face name longer than 31 characters
// is cut to fit.
HFONT CreateFaceFont(const wchar_t* face, int height, int weight, BYTE charset) {
  LOGFONTW lf = {};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = charset;
  if (face != nullptr) lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
  return CreateFontIndirectW(&lf);
}

}  // namespace ui
