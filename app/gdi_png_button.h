// A button drawn from a GDI+ picture cut into cells side by side, with animation frames
// pre-composed on a snapshot of the background, a picture from memory, a stay-pressed look,
// a number badge, two text styles and a hover cursor.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "app/owner_drawn_button.h"
#include "platform/ui/gdi.h"

namespace app {

class CGdiPngButton : public OwnerDrawnButton {
 public:
  explicit CGdiPngButton(DWORD extendedStyle = kButtonAutoSize);
  ~CGdiPngButton() override;

  // Loads the picture; the cell width is the picture's when not above 0. With resize the
  // window takes the size of one cell.
  void SetImageFile(const wchar_t* path, int cellCount, int cellWidth, bool resize);
  // A picture decoded from a copy of the bytes; the cell width stays as it was.
  void SetImageFromMemory(const void* bytes, size_t size);
  // Draws cells at this size when both are above 0.
  void SetDrawSize(int width, int height);

  // Copies the parent's pixels under the button; AddFrame composes on this copy.
  void SnapshotBackground();
  // A frame: the picture over the snapshot (an empty frame when the picture does not load).
  void AddFrame(const wchar_t* path);
  // The next frame, after the last the first, repainted at once. From another thread the step
  // is posted to the button's own thread, one frame per call.
  void NextFrame();
  // One frame forward (at most to the last; from -1 to 0 even with no frames) or back (at
  // least to 0), repainted.
  void StepFrame(bool forward);
  int currentFrame() const { return currentFrame_.load(); }
  size_t frameCount() const { return frames_.size(); }

  void SetStayPressed(bool on) { stayPressed_ = on; }
  void SetAlwaysNormal(bool on) { alwaysNormal_ = on; }

  void SetBadgeImage(const wchar_t* path, int x, int y);
  void SetBadgeNumber(int n);
  void ShowBadge(bool show);
  const wchar_t* badgeText() const { return badgeText_; }

  // Style 1 (at construction): white, height 20, offset on the left only; style 0: the colour
  // given, height -12, moved by both offsets.
  void SetTextStyle(int style, COLORREF colour);
  void SetTextOffsets(int x, int y) {
    textOffset_ = x;
    textYOffset_ = y;
  }
  void SetHoverCursor(HCURSOR cursor) { cursor_ = cursor; }

  int cellWidth() const { return cellWidth_; }
  int imageHeight() const { return imageHeight_; }

  void Paint(HDC dc, int x, int y) override;
  // Draws the button into the parent's DC at the button's place in the parent.
  void PaintOnParent(HDC parentDc);
  static void RepaintOnParent(HDC parentDc, CGdiPngButton* button);

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void AdjustLook(ButtonLook& look) override;
  bool OnSetCursor() override;

 private:
  void AdvanceFrame();
  void DrawText(HDC dc, int x, int y);

  std::unique_ptr<Gdiplus::Bitmap> image_;
  int cellCount_ = 0;
  int cellWidth_ = 0;
  int imageHeight_ = 0;
  int drawWidth_ = -1;
  int drawHeight_ = -1;
  std::unique_ptr<ui::MemoryDC> snapshot_;
  std::vector<std::unique_ptr<ui::MemoryDC>> frames_;
  std::atomic<int> currentFrame_{-1};
  bool stayPressed_ = false;
  bool alwaysNormal_ = false;
  bool badgeShown_ = false;
  int badgeX_ = 0;
  int badgeY_ = 0;
  std::unique_ptr<Gdiplus::Bitmap> badgeImage_;
  wchar_t badgeText_[128] = {};
  int textStyle_ = 1;
  COLORREF textColour_ = RGB(0, 0, 0);
  int textYOffset_ = 0;
  HCURSOR cursor_ = nullptr;
};

// The private message with which another thread asks the button's thread for the next frame.
UINT NextFrameMessage();

}  // namespace app
