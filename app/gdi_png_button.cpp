/*
 * Paints a button either from one cell of a picture strip or from prepared frames, then lays an
 * optional badge and a caption on top. The setters store values, and Paint reads them afresh each
 * time, for the button's own window as well as for the parent's DC. Order matters for frames: the
 * background snapshot has to be taken before AddFrame, because each frame gets its own copy of
 * those pixels. The current frame index is atomic, and NextFrame called from a foreign thread only
 * posts a message, so that painting stays on the window's thread.
 */
#include "app/gdi_png_button.h"

#include <cstdio>

#include "app/png_button.h"

namespace app {

UINT NextFrameMessage() {
  // Registered message numbers lie above the WM_APP range, so this one cannot collide with WM_USER
  // or WM_APP messages of the window.
  static const UINT message = RegisterWindowMessageW(L"PelmarMorvane.NextFrame");
  return message;
}

CGdiPngButton::CGdiPngButton(DWORD extendedStyle) { SetExtendedStyle(extendedStyle); }

CGdiPngButton::~CGdiPngButton() = default;

void CGdiPngButton::SetImageFile(const wchar_t* path, int cellCount, int cellWidth, bool resize) {
  image_ = ui::LoadPicture(path);
  cellCount_ = cellCount;
  int width = image_ != nullptr ? static_cast<int>(image_->GetWidth()) : 0;
  imageHeight_ = image_ != nullptr ? static_cast<int>(image_->GetHeight()) : 0;
  // With no width given, the whole picture counts as one cell.
  cellWidth_ = cellWidth > 0 ? cellWidth : width;
  if (resize) SizeToImage(cellWidth_, imageHeight_);
  if (hwnd() != nullptr) Repaint();
}

void CGdiPngButton::SetImageFromMemory(const void* bytes, size_t size) {
  image_ = ui::LoadPictureFromMemory(bytes, size);
  imageHeight_ = image_ != nullptr ? static_cast<int>(image_->GetHeight()) : 0;
  if (hwnd() != nullptr) Repaint();
}

void CGdiPngButton::SetDrawSize(int width, int height) {
  drawWidth_ = width;
  drawHeight_ = height;
}

void CGdiPngButton::SnapshotBackground() { snapshot_ = SnapshotUnderWindow(hwnd()); }

void CGdiPngButton::AddFrame(const wchar_t* path) {
  std::unique_ptr<Gdiplus::Bitmap> picture = ui::LoadPicture(path);
  if (picture == nullptr) {
    // The placeholder keeps the indexes of later frames in step with the AddFrame calls.
    frames_.push_back(std::make_unique<ui::MemoryDC>(0, 0));
    return;
  }
  int w = static_cast<int>(picture->GetWidth());
  int h = static_cast<int>(picture->GetHeight());
  auto frame = std::make_unique<ui::MemoryDC>(w, h);
  if (frame->ok() && snapshot_ != nullptr && snapshot_->ok()) {
    BitBlt(frame->dc(), 0, 0, w, h, snapshot_->dc(), 0, 0, SRCCOPY);
  }
  if (frame->ok()) {
    Gdiplus::Graphics g(frame->dc());
    g.DrawImage(picture.get(), 0, 0, w, h);
  }
  frames_.push_back(std::move(frame));
}

void CGdiPngButton::NextFrame() {
  HWND hwnd = this->hwnd();
  // A button without a window has no thread to ask, so the caller takes the step directly.
  if (hwnd != nullptr && GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) {
    // Painting belongs to the window's thread: the wizard's timer thread only asks for it.
    PostMessageW(hwnd, NextFrameMessage(), 0, 0);
    return;
  }
  AdvanceFrame();
}

void CGdiPngButton::AdvanceFrame() {
  int count = static_cast<int>(frames_.size());
  // Starting from -1, three frames run 0, 1, 2, 0; with no frames the index becomes 0.
  int next = currentFrame_.load() + 1;
  currentFrame_.store(next >= count ? 0 : next);
  if (hwnd() != nullptr) RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void CGdiPngButton::StepFrame(bool forward) {
  int index = currentFrame_.load();
  if (forward) {
    int last = static_cast<int>(frames_.size()) - 1;
    // With three frames, 1 goes to 2 and 2 stays 2. With none, last is -1 and the result is 0.
    index = index + 1 > last ? (last > 0 ? last : 0) : index + 1;
  } else {
    index = index - 1 < 0 ? 0 : index - 1;
  }
  currentFrame_.store(index);
  if (hwnd() != nullptr) Repaint();
}

void CGdiPngButton::SetBadgeImage(const wchar_t* path, int x, int y) {
  badgeImage_ = ui::LoadPicture(path);
  badgeX_ = x;
  badgeY_ = y;
}

// Only the text changes here; the new number appears at the next repaint.
void CGdiPngButton::SetBadgeNumber(int n) { swprintf(badgeText_, 128, L"%d", n); }

void CGdiPngButton::ShowBadge(bool show) {
  badgeShown_ = show;
  if (hwnd() != nullptr) Repaint();
}

void CGdiPngButton::SetTextStyle(int style, COLORREF colour) {
  textStyle_ = style;
  textColour_ = colour;
}

void CGdiPngButton::AdjustLook(ButtonLook& look) {
  look.stayPressed = stayPressed_;
  look.alwaysNormal = alwaysNormal_;
}

bool CGdiPngButton::OnSetCursor() {
  if (cursor_ != nullptr) SetCursor(cursor_);
  return true;
}

bool CGdiPngButton::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                         LRESULT& result) {
  if (msg == NextFrameMessage()) {
    AdvanceFrame();
    result = 0;
    return true;
  }
  return OwnerDrawnButton::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

void CGdiPngButton::Paint(HDC dc, int x, int y) {
  RECT rc;
  GetClientRect(hwnd(), &rc);
  int index = CurrentImageIndex();
  if (frames_.empty()) {
    if (snapshot_ != nullptr && snapshot_->ok()) {
      BitBlt(dc, x, y, rc.right, rc.bottom, snapshot_->dc(), 0, 0, SRCCOPY);
    }
    if (image_ != nullptr) {
      // With cells 75 wide, index 2 starts at x 150. A negative index falls back to the first
      // cell.
      int srcX = cellWidth_ * index > 0 ? cellWidth_ * index : 0;
      bool sized = drawWidth_ > 0 && drawHeight_ > 0;
      Gdiplus::Graphics g(dc);
      Gdiplus::Rect to(x, y, sized ? drawWidth_ : cellWidth_, sized ? drawHeight_ : imageHeight_);
      g.DrawImage(image_.get(), to, srcX, 0, cellWidth_, imageHeight_, Gdiplus::UnitPixel);
    }
  } else {
    int frame = currentFrame_.load();
    // The index is -1 until the first step, and no frame is drawn then. The copied area is one
    // cell, not the frame's own size, so the cell size has to be set for frames too.
    if (frame >= 0 && frame < static_cast<int>(frames_.size()) && frames_[frame]->ok()) {
      BitBlt(dc, x, y, cellWidth_, imageHeight_, frames_[frame]->dc(), 0, 0, SRCCOPY);
    }
  }
  if (badgeShown_ && badgeImage_ != nullptr) {
    int bw = static_cast<int>(badgeImage_->GetWidth());
    int bh = static_cast<int>(badgeImage_->GetHeight());
    {
      // The inner block ends the Graphics, and so flushes its drawing, before GDI writes the
      // number over it.
      Gdiplus::Graphics g(dc);
      g.DrawImage(badgeImage_.get(), x + badgeX_, y + badgeY_, bw, bh);
    }
    if (badgeText_[0] != L'\0') {
      HFONT font = ui::CreateFaceFont(nullptr, 12, 0, 0);
      // The badge's text rectangle is not shifted by (x, y).
      RECT box = {badgeX_, badgeY_, badgeX_ + bw, badgeY_ + bh};
      ui::DrawTransparentText(dc, badgeText_, box, font, RGB(255, 255, 255),
                              DT_SINGLELINE | DT_CENTER | DT_VCENTER);
      DeleteObject(font);
    }
  }
  DrawText(dc, x, y);
}

void CGdiPngButton::DrawText(HDC dc, int x, int y) {
  if (text_[0] == L'\0') return;
  RECT rc;
  GetClientRect(hwnd(), &rc);
  HFONT font;
  COLORREF colour;
  // With a text offset of 10 on a button 100 wide at x 0, style 1 gives a box from 10 to 100,
  // while other styles shift it to 10 to 110.
  if (textStyle_ == 1) {
    font = ui::CreateFaceFont(L"微软雅黑", 20, 0, 0);
    colour = RGB(255, 255, 255);
    OffsetRect(&rc, x, y);
    rc.left += textOffset_;
  } else {
    font = ui::CreateFaceFont(L"微软雅黑", -12, FW_NORMAL, DEFAULT_CHARSET);
    colour = textColour_;
    OffsetRect(&rc, x + textOffset_, y + textYOffset_);
  }
  ui::DrawTransparentText(dc, text_, rc, font, colour, 0);
  DeleteObject(font);
}

void CGdiPngButton::PaintOnParent(HDC parentDc) {
  RECT rc;
  GetWindowRect(hwnd(), &rc);
  // GetWindowRect reports screen positions, so both corners are converted to the parent's client
  // coordinates.
  MapWindowPoints(nullptr, GetParent(hwnd()), reinterpret_cast<POINT*>(&rc), 2);
  Paint(parentDc, rc.left, rc.top);
}

void CGdiPngButton::RepaintOnParent(HDC parentDc, CGdiPngButton* button) {
  if (button != nullptr && button->hwnd() != nullptr && IsWindowVisible(button->hwnd())) {
    button->PaintOnParent(parentDc);
  }
}

}  // namespace app
