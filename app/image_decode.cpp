/*
 * Decodes an image file into a DIB section, whose colour channels are already multiplied by alpha
 * when it has 32 bits. DecodeImageFile loads the file into a memory stream and hands it to the
 * system's decode filter, which calls back into a CDecode on the stack. There GetSurface creates
 * the bitmap, Lock translates positions into it, and OnDecodeComplete premultiplies it. When no
 * filter can be created, or a palette format was refused and no bitmap resulted, GDI+ decodes the
 * same stream. The caller owns the returned bitmap and must delete it.
 */
#include "app/image_decode.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/unhandled.h"
#include "platform/ui/gdi.h"

namespace app {

const IID kIidImageDecodeEventSink = {
    0xBAA342A8, 0x2DED, 0x11D0, {0x86, 0xF4, 0x00, 0xA0, 0xC9, 0x13, 0xF7, 0x50}};
const IID kIidImageDecodeFilter = {
    0xA3CCEDF3, 0x2DE2, 0x11D0, {0x86, 0xF4, 0x00, 0xA0, 0xC9, 0x13, 0xF7, 0x50}};
const IID kIidDirectDrawSurface = {
    0x6C14DB81, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const CLSID kClsidImageDecodeFilter = {
    0xA3CCEDF7, 0x2DE2, 0x11D0, {0x86, 0xF4, 0x00, 0xA0, 0xC9, 0x13, 0xF7, 0x50}};

namespace {

struct BlockFormat {
  GUID id;
  int bits;
};

// The formats offered to the filter, in the order it is to prefer them.
const BlockFormat kFormats[] = {
    {{0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}}, 32},  // alpha
    {{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, 24},
    {{0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, 32},
    {{0xE436EB7A, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, 8},
    {{0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, 16},
    {{0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, 16},
    {{0xE436EB78, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, 1},
    {{0xE436EB79, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, 4},
    {{0xD93DE910, 0x449C, 0x11D0, {0x91, 0x8C, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}}, 8},   // grey
    {{0xF9D6BC00, 0x449C, 0x11D0, {0x91, 0x8C, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}}, 16},  // grey
};
constexpr ULONG kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);

int BitsOfFormat(REFGUID id) {
  for (const BlockFormat& f : kFormats) {
    if (IsEqualGUID(f.id, id)) return f.bits;
  }
  // 0 is no valid depth and marks a format that is not in the table.
  return 0;
}

// A bottom-up DIB section (positive height) with a colour table of 256 zero entries.
HBITMAP CreateBottomUpDib(int width, int height, int bitCount, BYTE** bits) {
  // BITMAPINFO itself has room for one colour only; the array supplies the full table that depths
  // up to 8 bits need.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info = {};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  // A negative height would make the DIB top-down, while the row arithmetic here counts from the
  // bottom.
  info.header.biHeight = height < 0 ? -height : height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(bitCount);
  info.header.biCompression = BI_RGB;
  void* memory = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                 &memory, nullptr, 0);
  *bits = static_cast<BYTE*>(memory);
  return dib;
}

// Rows are padded to 4 bytes: 5 pixels at 24 bits need 15 bytes, and (120 + 31) / 8 is 18, which
// the mask lowers to 16.
int RowPitch(int width, int bitCount) { return ((width * bitCount + 31) / 8) & ~3; }

// Channels times alpha over 256: the rounding the drawing code was made for (255 gives 254).
void Premultiply(BYTE* pixel) {
  // The alpha byte itself stays unchanged; a channel of 200 with alpha 128 becomes 100.
  unsigned alpha = pixel[3];
  for (int c = 0; c < 3; ++c) pixel[c] = static_cast<BYTE>(pixel[c] * alpha / 256);
}

HRESULT CreateSystemFilter(IImageDecodeFilter** filter) {
  // This fails when COM is not initialised on the calling thread, and DecodeImageFile then goes on
  // with GDI+.
  return CoCreateInstance(kClsidImageDecodeFilter, nullptr, CLSCTX_ALL, kIidImageDecodeFilter,
                          reinterpret_cast<void**>(filter));
}

ImageDecodeFilterFactory g_filterFactory = &CreateSystemFilter;

// GDI+ in place of the filter: the picture locked as straight ARGB (GDI+'s own premultiplied
// lock divides by 255) and premultiplied here into a 32-bit bottom-up DIB.
HBITMAP DecodeWithGdiplus(IStream* stream) {
  if (!ui::EnsureGdiplus()) return nullptr;
  LARGE_INTEGER start = {};
  // The filter may already have read from the stream, so it is rewound first.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  // GDI+ needs the stream as long as the Bitmap lives; the caller releases it only after this
  // function has returned.
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromStream(stream));
  if (picture == nullptr || picture->GetLastStatus() != Gdiplus::Ok) return nullptr;
  int width = static_cast<int>(picture->GetWidth());
  int height = static_cast<int>(picture->GetHeight());
  if (width <= 0 || height <= 0) return nullptr;
  Gdiplus::Rect all(0, 0, width, height);
  Gdiplus::BitmapData data = {};
  if (picture->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) !=
      Gdiplus::Ok) {
    return nullptr;
  }
  BYTE* bits = nullptr;
  HBITMAP dib = CreateBottomUpDib(width, height, 32, &bits);
  if (dib != nullptr) {
    int pitch = RowPitch(width, 32);
    for (int y = 0; y < height; ++y) {
      const BYTE* from = static_cast<const BYTE*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
      // With height 3, picture rows 0, 1, 2 land in DIB rows 2, 1, 0. The source advances by its
      // own Stride, which need not equal the DIB's pitch.
      BYTE* to = bits + static_cast<ptrdiff_t>(height - 1 - y) * pitch;
      std::memcpy(to, from, static_cast<size_t>(width) * 4);
      for (int x = 0; x < width; ++x) Premultiply(to + x * 4);
    }
  }
  // Reached also when no DIB could be made, so that the lock is undone either way.
  picture->UnlockBits(&data);
  return dib;
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

CDecode::CDecode() : surface_(this) {}

CDecode::~CDecode() {
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
}

HBITMAP CDecode::TakeBitmap() {
  // Once the member is null the destructor no longer deletes the bitmap, and it belongs to the
  // caller.
  HBITMAP taken = bitmap_;
  bitmap_ = nullptr;
  return taken;
}

HRESULT WINAPI CDecode::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // No reference is counted here: the object's life is that of the local variable in
  // DecodeImageFile, which releases the filter first.
  if (IsEqualIID(iid, kIidImageDecodeEventSink) || IsEqualIID(iid, IID_IUnknown)) {
    *out = static_cast<IImageDecodeEventSink*>(this);
    return S_OK;
  }
  if (IsEqualIID(iid, kIidDirectDrawSurface)) {
    *out = static_cast<IDirectDrawSurface*>(&surface_);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT WINAPI CDecode::OnBeginDecode(DWORD* events, ULONG* formatCount, BFID** formats) {
  if (events == nullptr || formatCount == nullptr || formats == nullptr) return E_POINTER;
  // The list comes from the COM task allocator because the filter is the one to free it.
  auto* list = static_cast<BFID*>(CoTaskMemAlloc(sizeof(BFID) * kFormatCount));
  if (list == nullptr) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < kFormatCount; ++i) list[i] = kFormats[i].id;
  *formats = list;
  *formatCount = kFormatCount;
  *events = 0;
  return S_OK;
}

HRESULT WINAPI CDecode::GetSurface(LONG width, LONG height, REFGUID format, ULONG, DWORD,
                                   IUnknown** surface) {
  if (surface == nullptr) return E_POINTER;
  *surface = nullptr;
  int bits = BitsOfFormat(format);
  if (bits == 0) return E_NOINTERFACE;
  // Covers the 1, 4 and 8-bit entries. The flag lets DecodeImageFile tell this refusal from other
  // failures.
  if (bits <= 8) {
    // The colour table would stay zero and the picture come out black: GDI+ decodes it instead.
    refusedPalette_ = true;
    return E_NOINTERFACE;
  }
  // A second request within one decode replaces the earlier bitmap, which would otherwise leak.
  if (bitmap_ != nullptr) {
    DeleteObject(bitmap_);
    bitmap_ = nullptr;
  }
  BYTE* memory = nullptr;
  HBITMAP dib = CreateBottomUpDib(width, height, bits, &memory);
  if (dib == nullptr) return E_OUTOFMEMORY;
  width_ = width;
  height_ = height < 0 ? -height : height;
  bitCount_ = bits;
  pitch_ = RowPitch(width, bits);
  bits_ = memory;
  bitmap_ = dib;
  *surface = static_cast<IDirectDrawSurface*>(&surface_);
  return S_OK;
}

HRESULT WINAPI CDecode::Surface::Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD, HANDLE) {
  CDecode& d = *owner_;
  if (desc == nullptr || d.bits_ == nullptr) return E_POINTER;
  RECT all = {0, 0, d.width_, d.height_};
  const RECT& r = rect != nullptr ? *rect : all;
  // The address computed below relies on these bounds. For a one-row rectangle from 3 to 4 in a
  // height of 10, it picks DIB row 10 - 4 = 6, which holds picture row 3; a left edge of 2 at 24
  // bits adds 6 bytes.
  if (r.left < 0 || r.top < 0 || r.right > d.width_ || r.bottom > d.height_ || r.left > r.right ||
      r.top > r.bottom) {
    return E_INVALIDARG;
  }
  // The filter writes top-down rows; the DIB keeps them bottom-up, so its rows run backwards.
  desc->lpSurface = d.bits_ + static_cast<ptrdiff_t>(d.height_ - r.bottom) * d.pitch_ +
                    d.bitCount_ * r.left / 8;
  desc->lPitch = -d.pitch_;
  return S_OK;
}

HRESULT WINAPI CDecode::OnDecodeComplete(HRESULT) {
  // Works in place, so a second pass over the same bitmap would darken it again. Bitmaps of 16 or
  // 24 bits are left as they are.
  if (bitCount_ == 32 && width_ > 0 && bits_ != nullptr) {
    for (int y = 0; y < height_; ++y) {
      BYTE* row = bits_ + static_cast<ptrdiff_t>(y) * pitch_;
      for (int x = 0; x < width_; ++x) Premultiply(row + x * 4);
    }
  }
  return S_OK;
}

ImageDecodeFilterFactory SetImageDecodeFilterFactory(ImageDecodeFilterFactory factory) {
  ImageDecodeFilterFactory previous = g_filterFactory;
  // Null brings back the system filter, so the pointer can be called without a test.
  g_filterFactory = factory != nullptr ? factory : &CreateSystemFilter;
  return previous;
}

HBITMAP DecodeImageFile(const wchar_t* path) {
  if (path == nullptr) return nullptr;
  std::unique_ptr<FILE, FileCloser> file(_wfopen(path, L"rb"));
  if (file == nullptr) return nullptr;
  if (fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
  long size = ftell(file.get());
  if (size <= 0 || fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;

  // GMEM_FIXED makes the handle the memory's address, which the fread below relies on.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size));
  if (block == nullptr) return nullptr;
  IStream* stream = nullptr;
  // FALSE means that releasing the stream does not free the block, so it is freed separately,
  // after the stream.
  if (FAILED(CreateStreamOnHGlobal(block, FALSE, &stream))) {
    GlobalFree(block);
    return nullptr;
  }
  size_t read = fread(static_cast<void*>(block), 1, static_cast<size_t>(size), file.get());
  file.reset();
  HBITMAP result = nullptr;
  if (read == static_cast<size_t>(size)) {
    CDecode sink;
    IImageDecodeFilter* filter = nullptr;
    bool filterRan = false;
    if (SUCCEEDED(g_filterFactory(&filter)) && filter != nullptr) {
      if (SUCCEEDED(filter->Initialize(&sink))) {
        // The result is not looked at; what counts is whether the sink holds a bitmap afterwards.
        filter->Process(stream);
        filter->Terminate(S_OK);
      }
      filter->Release();
      // Set even when Initialize failed: once a filter exists, only a refused palette leads to
      // GDI+, and other failures give null.
      filterRan = true;
    }
    result = sink.TakeBitmap();
    if (!filterRan || (result == nullptr && sink.refusedPalette())) {
      result = DecodeWithGdiplus(stream);
    }
  }
  stream->Release();
  GlobalFree(block);
  return result;
}

}  // namespace app
