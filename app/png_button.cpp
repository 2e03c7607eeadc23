/*
 * Paints one cell of a picture, picked by the current image index, over a copy of the parent's
 * pixels. Both are put together in a memory bitmap and copied out in one go, and any text is then
 * drawn straight onto the target. The snapshot is kept once taken, so later changes of the
 * parent's background do not show through.
 */
#include "app/png_button.h"

#include "app/image_decode.h"

namespace app {

std::unique_ptr<ui::MemoryDC> SnapshotUnderWindow(HWND hwnd) {
  RECT rc;
  GetWindowRect(hwnd, &rc);
  HWND parent = GetParent(hwnd);
  // Two points, so both corners of the screen rectangle turn into parent client coordinates.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
  auto snapshot = std::make_unique<ui::MemoryDC>(rc.right - rc.left, rc.bottom - rc.top);
  if (!snapshot->ok()) return snapshot;
  HDC parentDc = GetDC(parent);
  BitBlt(snapshot->dc(), 0, 0, snapshot->width(), snapshot->height(), parentDc, rc.left, rc.top,
         SRCCOPY);
  ReleaseDC(parent, parentDc);
  return snapshot;
}

CPngButton::CPngButton(DWORD extendedStyle) { SetExtendedStyle(extendedStyle); }

CPngButton::~CPngButton() {
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
}

void CPngButton::SetImageFile(const wchar_t* path, int cellCount, int cellWidth) {
  HBITMAP decoded = DecodeImageFile(path);
  BITMAP info = {};
  // When decoding fails, info stays zeroed and the button goes on without a picture.
  if (decoded != nullptr) GetObjectW(decoded, sizeof(info), &info);
  SetImageBitmap(decoded, cellCount, cellWidth > 0 ? cellWidth : info.bmWidth);
}

void CPngButton::SetImageBitmap(HBITMAP bitmap, int cellCount, int cellWidth, bool shared) {
  // The old bitmap is deleted only when the button owns it and it is not the very one being set
  // again.
  if (bitmap_ != nullptr && bitmap_ != bitmap && !sharedBitmap_) DeleteObject(bitmap_);
  bitmap_ = bitmap;
  sharedBitmap_ = shared;
  cellCount_ = cellCount;
  BITMAP info = {};
  if (bitmap_ != nullptr) GetObjectW(bitmap_, sizeof(info), &info);
  cellWidth_ = cellWidth > 0 ? cellWidth : info.bmWidth;
  height_ = info.bmHeight;
  SizeToImage(cellWidth_, height_);
  if (hwnd() != nullptr) Repaint();
}

void CPngButton::TakeSnapshot() { snapshot_ = SnapshotUnderWindow(hwnd()); }

void CPngButton::Paint(HDC dc, int x, int y) {
  // The background is taken once, on the second paint, when the parent has drawn its own.
  if (++paintCount_ == 2) {
    TakeSnapshot();
    // Moves the counter past 2, so the test above does not match on the following paints.
    paintCount_ = 999;
  }
  RECT rc;
  GetClientRect(hwnd(), &rc);
  int index = CurrentImageIndex();
  if (bitmap_ != nullptr) {
    ui::MemoryDC compose(rc.right, rc.bottom, dc);
    if (snapshot_ != nullptr && snapshot_->ok()) {
      BitBlt(compose.dc(), 0, 0, rc.right, rc.bottom, snapshot_->dc(), 0, 0, SRCCOPY);
    }
    HDC cells = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(cells, bitmap_);
    // Cells lie side by side: index 2 with 77 pixel cells starts at 154. A negative index falls
    // back to the first cell.
    int srcX = cellWidth_ * index > 0 ? cellWidth_ * index : 0;
    ui::BlendOnto(compose.dc(), 0, 0, cellWidth_, height_, cells, srcX, 0, 255, true);
    // The bitmap outlives this DC and must be selected out, or it could not be selected into
    // another one or deleted.
    SelectObject(cells, old);
    DeleteDC(cells);
    BitBlt(dc, x, y, rc.right, rc.bottom, compose.dc(), 0, 0, SRCCOPY);
  }
  if (text_[0] == L'\0') return;
  HFONT font = ui::CreateFaceFont(L"微软雅黑", 20, 0, 0);
  RECT text = {x + textOffset_, y, x + rc.right, y + rc.bottom};
  ui::DrawTransparentText(dc, text_, text, font, RGB(255, 255, 255),
                          DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  DeleteObject(font);
}

}  // namespace app
