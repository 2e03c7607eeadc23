// Image files to DIB sections: 32-bit pictures come out premultiplied by alpha, ready for
// AlphaBlend. The system's image decode filter writes into our sink; where that filter is not
// registered (Wine), or the picture has a palette, GDI+ decodes into the same kind of DIB.
#pragma once

#include <windows.h>
#include <ddraw.h>
#include <ocmm.h>

namespace app {

// The decode sink the filter writes into: the event sink and, from the same object, the
// surface the filter locks row by row. It lives on the caller's stack for one call, so add
// reference and release answer 1 and free nothing.
class CDecode : public IImageDecodeEventSink {
 public:
  CDecode();
  CDecode(const CDecode&) = delete;
  CDecode& operator=(const CDecode&) = delete;

  // IUnknown
  HRESULT WINAPI QueryInterface(REFIID iid, void** out) override;
  ULONG WINAPI AddRef() override { return 1; }
  ULONG WINAPI Release() override { return 1; }
  // IImageDecodeEventSink
  HRESULT WINAPI GetSurface(LONG width, LONG height, REFGUID format, ULONG passes, DWORD hints,
                            IUnknown** surface) override;
  HRESULT WINAPI OnBeginDecode(DWORD* events, ULONG* formatCount, BFID** formats) override;
  HRESULT WINAPI OnBitsComplete() override { return S_OK; }
  HRESULT WINAPI OnDecodeComplete(HRESULT status) override;
  HRESULT WINAPI OnPalette() override { return S_OK; }
  HRESULT WINAPI OnProgress(RECT*, WINBOOL) override { return S_OK; }

  // The DIB section made for the filter (null until it asked for a surface); the caller of
  // TakeBitmap owns it, the sink frees one that was not taken.
  HBITMAP bitmap() const { return bitmap_; }
  HBITMAP TakeBitmap();
  int width() const { return width_; }
  int height() const { return height_; }
  int bitCount() const { return bitCount_; }
  int pitch() const { return pitch_; }
  // The filter asked for a palette format, which the sink refuses.
  bool refusedPalette() const { return refusedPalette_; }
  ~CDecode();

 private:
  class Surface : public IDirectDrawSurface {
   public:
    explicit Surface(CDecode* owner) : owner_(owner) {}
    HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
      return owner_->QueryInterface(iid, out);
    }
    ULONG WINAPI AddRef() override { return 1; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI AddAttachedSurface(LPDIRECTDRAWSURFACE) override { return E_NOTIMPL; }
    HRESULT WINAPI AddOverlayDirtyRect(LPRECT) override { return E_NOTIMPL; }
    HRESULT WINAPI Blt(LPRECT, LPDIRECTDRAWSURFACE, LPRECT, DWORD, LPDDBLTFX) override {
      return E_NOTIMPL;
    }
    HRESULT WINAPI BltBatch(LPDDBLTBATCH, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT WINAPI BltFast(DWORD, DWORD, LPDIRECTDRAWSURFACE, LPRECT, DWORD) override {
      return E_NOTIMPL;
    }
    HRESULT WINAPI DeleteAttachedSurface(DWORD, LPDIRECTDRAWSURFACE) override { return E_NOTIMPL; }
    HRESULT WINAPI EnumAttachedSurfaces(LPVOID, LPDDENUMSURFACESCALLBACK) override {
      return E_NOTIMPL;
    }
    HRESULT WINAPI EnumOverlayZOrders(DWORD, LPVOID, LPDDENUMSURFACESCALLBACK) override {
      return E_NOTIMPL;
    }
    HRESULT WINAPI Flip(LPDIRECTDRAWSURFACE, DWORD) override { return E_NOTIMPL; }
    HRESULT WINAPI GetAttachedSurface(LPDDSCAPS, LPDIRECTDRAWSURFACE*) override {
      return E_NOTIMPL;
    }
    HRESULT WINAPI GetBltStatus(DWORD) override { return E_NOTIMPL; }
    HRESULT WINAPI GetCaps(LPDDSCAPS) override { return E_NOTIMPL; }
    HRESULT WINAPI GetClipper(LPDIRECTDRAWCLIPPER*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetColorKey(DWORD, LPDDCOLORKEY) override { return E_NOTIMPL; }
    HRESULT WINAPI GetDC(HDC*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetFlipStatus(DWORD) override { return E_NOTIMPL; }
    HRESULT WINAPI GetOverlayPosition(LPLONG, LPLONG) override { return E_NOTIMPL; }
    HRESULT WINAPI GetPalette(LPDIRECTDRAWPALETTE*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetPixelFormat(LPDDPIXELFORMAT) override { return E_NOTIMPL; }
    HRESULT WINAPI GetSurfaceDesc(LPDDSURFACEDESC) override { return E_NOTIMPL; }
    HRESULT WINAPI Initialize(LPDIRECTDRAW, LPDDSURFACEDESC) override { return E_NOTIMPL; }
    HRESULT WINAPI IsLost() override { return S_OK; }
    HRESULT WINAPI Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD flags, HANDLE event) override;
    HRESULT WINAPI ReleaseDC(HDC) override { return E_NOTIMPL; }
    HRESULT WINAPI Restore() override { return E_NOTIMPL; }
    HRESULT WINAPI SetClipper(LPDIRECTDRAWCLIPPER) override { return E_NOTIMPL; }
    HRESULT WINAPI SetColorKey(DWORD, LPDDCOLORKEY) override { return E_NOTIMPL; }
    HRESULT WINAPI SetOverlayPosition(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT WINAPI SetPalette(LPDIRECTDRAWPALETTE) override { return E_NOTIMPL; }
    HRESULT WINAPI Unlock(LPVOID) override { return S_OK; }
    HRESULT WINAPI UpdateOverlay(LPRECT, LPDIRECTDRAWSURFACE, LPRECT, DWORD,
                                 LPDDOVERLAYFX) override {
      return E_NOTIMPL;
    }
    HRESULT WINAPI UpdateOverlayDisplay(DWORD) override { return E_NOTIMPL; }
    HRESULT WINAPI UpdateOverlayZOrder(DWORD, LPDIRECTDRAWSURFACE) override { return E_NOTIMPL; }

   private:
    CDecode* owner_;
  };

  Surface surface_;
  int width_ = 0;
  int height_ = 0;
  int bitCount_ = 0;
  int pitch_ = 0;
  BYTE* bits_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  bool refusedPalette_ = false;
};

// The controls' and dialogs' copy of the loader uses the same sink.
using CDecode_A = CDecode;

// The ids the sink and its tests share.
extern const IID kIidImageDecodeEventSink;
extern const IID kIidImageDecodeFilter;
extern const IID kIidDirectDrawSurface;
extern const CLSID kClsidImageDecodeFilter;

// Makes the image decode filter; a test puts a fake in place. Null restores the system's.
using ImageDecodeFilterFactory = HRESULT (*)(IImageDecodeFilter** filter);
ImageDecodeFilterFactory SetImageDecodeFilterFactory(ImageDecodeFilterFactory factory);

// The picture in the file as a DIB section owned by the caller, or null: a missing, empty or
// unreadable file, a picture neither the filter nor GDI+ can decode.
HBITMAP DecodeImageFile(const wchar_t* path);

}  // namespace app
