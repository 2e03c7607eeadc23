/*
 * Paints an owner-drawn button from an image list, with one image per state or three per state
 * stretched to the button's width, and draws its text on top. With kButtonAutoSize the button
 * takes its size from the list, either when it is set up or when a list is attached. It destroys
 * its list unless kButtonSharedImages is set.
 */
#include "app/bitmap_button_ex.h"

#include "app/three_piece.h"
#include "platform/ui/gdi.h"

namespace app {

namespace {

// Images first, first + 1 and first + 2 stretched across width.
void DrawStretched(HIMAGELIST list, int first, HDC dc, int x, int y, int width) {
  int w = 0, h = 0;
  ImageList_GetIconSize(list, &w, &h);
  if (w <= 0) return;
  StretchThreePieces(w, width, [&](int piece, int at) {
    ImageList_Draw(list, first + piece, dc, x + at, y, ILD_NORMAL);
  });
}

}  // namespace

CBitmapButtonEx::CBitmapButtonEx(DWORD extendedStyle) { SetExtendedStyle(extendedStyle); }

CBitmapButtonEx::~CBitmapButtonEx() {
  if (images_ != nullptr && (extendedStyle() & kButtonSharedImages) == 0) {
    ImageList_Destroy(images_);
  }
}

void CBitmapButtonEx::InitButton() {
  OwnerDrawnButton::InitButton();
  // Covers a list attached before the window existed; AttachImageList sizes the button itself once
  // there is a window.
  if (images_ != nullptr && (extendedStyle() & kButtonAutoSize) != 0) SizeToList();
}

void CBitmapButtonEx::SizeToList() {
  int w = 0, h = 0;
  if (!ImageList_GetIconSize(images_, &w, &h)) return;
  RECT client;
  GetClientRect(hwnd(), &client);
  // Three-piece images stretch, so only the height comes from the list and the width stays.
  RECT wanted = {0, 0, threePieces_ ? client.right : w, h};
  RECT window;
  GetWindowRect(hwnd(), &window);
  // Client size to window size: the button keeps whatever border it has.
  int extraW = (window.right - window.left) - client.right;
  int extraH = (window.bottom - window.top) - client.bottom;
  // A 60-pixel image in a button 104 wide with a client width of 100 gives 64.
  SizeToImage(wanted.right + extraW, wanted.bottom + extraH);
}

HIMAGELIST CBitmapButtonEx::AttachImageList(HIMAGELIST list, bool threePieces) {
  // The old list is not destroyed but returned, and becomes the caller's to free.
  HIMAGELIST previous = images_;
  images_ = list;
  threePieces_ = threePieces;
  if (hwnd() != nullptr && images_ != nullptr && (extendedStyle() & kButtonAutoSize) != 0) {
    SizeToList();
  }
  return previous;
}

void CBitmapButtonEx::Paint(HDC dc, int x, int y) {
  RECT rc;
  GetClientRect(hwnd(), &rc);
  int index = CurrentImageIndex();
  if (images_ != nullptr && index >= 0) {
    if (threePieces_) {
      // Index 2 uses images 6, 7 and 8.
      DrawStretched(images_, 3 * index, dc, x, y, rc.right);
    } else {
      ImageList_Draw(images_, index, dc, x, y, ILD_NORMAL);
    }
  }
  if (text_[0] == L'\0') return;
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(GetParent(hwnd()), WM_GETFONT, 0, 0));
  COLORREF colour = IsWindowEnabled(hwnd()) ? RGB(4, 75, 96) : RGB(180, 180, 180);
  // Only the left edge moves, so an offset of 10 shifts the centred text by 5.
  RECT text = {x + rc.left + textOffset_, y + rc.top, x + rc.right, y + rc.bottom};
  ui::DrawTransparentText(dc, text_, text, font, colour, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
}

HIMAGELIST LoadTextButtonImages() {
  constexpr UINT kTextButtonBitmap = 219;
  return ImageList_LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kTextButtonBitmap), 8,
                              15, RGB(255, 0, 255), IMAGE_BITMAP, LR_CREATEDIBSECTION);
}

}  // namespace app
