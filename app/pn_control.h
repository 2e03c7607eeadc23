// What the four owner-drawn controls of the download window share: a plain child window that
// never erases, painting over a snapshot of its parent's pixels into a memory bitmap, so that it
// sits seamlessly on the parent's painted background; the font they make; and the click
// handling of the two that act as buttons.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace app {

// The command every clickable control sends its parent; the parent tells them apart by the
// control's handle in lParam.
constexpr WORD kPnClickCommand = 9999;

// Child, visible, clip-siblings and clip-children.
constexpr DWORD kPnControlStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// A font as the controls make it: a zeroed LOGFONT with the height (negative: character
// height), the underline flag, weight 700 when bold, DEFAULT_CHARSET, "宋体" or "微软雅黑".
HFONT CreatePnFont(int height, bool underline, bool bold, bool useSimSun);

// Draws the source rectangle of the picture at (x, y) at its own size, pixel for pixel; a crop
// width above 0 cuts the rectangle to that width.
void DrawPicturePart(Gdiplus::Graphics& g, Gdiplus::Image* image, int x, int y, const RECT& source,
                     int cropWidth = 0);

// A graphics object on dc that draws pictures pixel for pixel.
void PreparePixelGraphics(Gdiplus::Graphics& g);

class PnControl : public ui::Window {
 public:
  ~PnControl() override;

  // A child of parent at the rectangle (parent's client coordinates); null on failure.
  HWND Create(HWND parent, const RECT& rect, DWORD style = kPnControlStyle, int id = 0);

  // Copies the parent's pixels under the control; the owner calls it once its own background
  // is painted and it is visible.
  virtual void SnapshotBackground();
  bool hasBackground() const { return background_ != nullptr; }

  // The whole paint into dc (WM_PAINT and WM_PRINTCLIENT): the snapshot, then the content,
  // through a memory bitmap of the client size.
  void PaintTo(HDC dc);

 protected:
  explicit PnControl(const wchar_t* className) : className_(className) {}

  // The control's own content over the snapshot, in client coordinates.
  virtual void DrawContent(HDC dc) = 0;
  void RedrawNow();

  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  const wchar_t* className_;
  std::unique_ptr<ui::MemoryDC> background_;
};

// A control that acts as a button: hover, press with capture, and a click sent to the parent
// when the press is released inside.
class PnClickControl : public PnControl {
 public:
  bool hover() const { return hover_; }
  bool pressed() const { return pressed_; }

 protected:
  using PnControl::PnControl;
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  bool hover_ = false;
  bool pressed_ = false;

 private:
  void OnMouseMove(HWND hwnd, LPARAM lp);
  void OnButtonUp(HWND hwnd);
};

}  // namespace app
