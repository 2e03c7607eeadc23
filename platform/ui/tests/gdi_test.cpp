/*
 * Checks picture loading and the memory surface by comparing pixels. A test picture of coloured
 * cells is loaded from disk and from memory, drawn over grey and compared with colours computed
 * from the art table's colour and alpha. The surface test writes pixel bytes directly, then reads
 * them back and blends them.
 */
#include "platform/ui/gdi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/general.h"
#include "ui_test_art.h"

namespace {

const char kPicture[] = "image\\three_cells.png";

// Built from the program's own directory, so the result does not depend on the current directory.
std::wstring PicturePath() { return std::wstring(GetExeDirW()) + L"\\image\\three_cells.png"; }

std::vector<char> PictureBytes() {
  std::ifstream in(PicturePath().c_str(), std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Draws the picture over a grey background and answers the colours at each cell's centre.
std::vector<COLORREF> DrawnCells(Gdiplus::Bitmap& picture) {
  const ui_art::Entry& e = ui_art::Find(kPicture);
  ui::MemoryDC surface(e.columns * e.cellWidth, e.cellHeight);
  surface.Fill(RGB(100, 100, 100));
  {
    // The inner scope ends the Graphics object before the pixels are read, so no drawing is still
    // pending.
    Gdiplus::Graphics g(surface.dc());
    // Giving the size in pixels keeps GDI+ from scaling the picture by its stored resolution,
    // which would move the cells away from the sampled points.
    g.DrawImage(&picture, 0, 0, picture.GetWidth(), picture.GetHeight());
  }
  std::vector<COLORREF> out;
  for (int i = 0; i < e.columns; ++i) out.push_back(surface.Pixel(i * e.cellWidth + 2, 2));
  return out;
}

// Plain source-over mixing per channel, with 127 added to round to the nearest value. For 200 at
// alpha 128 over 100: (25600 + 12700 + 127) / 255 = 150.
COLORREF Over(COLORREF c, int alpha, COLORREF back) {
  auto mix = [&](int f, int b) { return (f * alpha + b * (255 - alpha) + 127) / 255; };
  return RGB(mix(GetRValue(c), GetRValue(back)), mix(GetGValue(c), GetGValue(back)),
             mix(GetBValue(c), GetBValue(back)));
}

// Allows each channel to be off by 2, since decoding and blending may round differently from the
// integer formula in Over.
bool Near(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= 2 && std::abs(GetGValue(a) - GetGValue(b)) <= 2 &&
         std::abs(GetBValue(a) - GetBValue(b)) <= 2;
}

TEST(Pictures, FromAFileAndFromMemoryDrawTheSameCells) {
  auto fromFile = ui::LoadPicture(PicturePath().c_str());
  ASSERT_NE(fromFile, nullptr);
  std::vector<char> bytes = PictureBytes();
  ASSERT_FALSE(bytes.empty());
  auto fromMemory = ui::LoadPictureFromMemory(bytes.data(), bytes.size());
  ASSERT_NE(fromMemory, nullptr);
  // The copy is the picture's own: the caller's bytes may go at once.
  bytes.assign(bytes.size(), 0);

  const ui_art::Entry& e = ui_art::Find(kPicture);
  std::vector<COLORREF> a = DrawnCells(*fromFile);
  std::vector<COLORREF> b = DrawnCells(*fromMemory);
  for (int i = 0; i < e.columns; ++i) {
    SCOPED_TRACE(i);
    COLORREF want = Over(e.colours[i], e.alphas[i], RGB(100, 100, 100));
    EXPECT_TRUE(Near(a[i], want)) << std::hex << a[i] << " " << want;
    // Both pictures come from the same bytes and are drawn alike, so they must match exactly, with
    // no tolerance.
    EXPECT_EQ(a[i], b[i]);
  }
}

TEST(Pictures, WhatCannotBeDecodedIsNull) {
  EXPECT_EQ(ui::LoadPicture(L"C:\\no\\such\\picture.png"), nullptr);
  const char junk[] = "not a picture";
  EXPECT_EQ(ui::LoadPictureFromMemory(junk, sizeof(junk)), nullptr);
  EXPECT_EQ(ui::LoadPictureFromMemory(junk, 0), nullptr);
}

TEST(MemoryDC, PixelsAreTopDownAndBlendingKeepsTheDestinationWhereTheSourceIsClear) {
  ui::MemoryDC dst(4, 2);
  ASSERT_TRUE(dst.ok());
  dst.Fill(RGB(10, 20, 30));
  ui::MemoryDC src(4, 2);
  // Row 0 opaque red (premultiplied), row 1 fully transparent.
  for (int x = 0; x < 4; ++x) {
    // Each pixel takes four bytes in the order blue, green, red, alpha, and row 0 comes first in
    // memory. Row 1 is never written, so its expected value relies on a new surface being all
    // zero.
    BYTE* p = src.bits() + x * 4;
    p[2] = 200;
    p[3] = 255;
  }
  EXPECT_EQ(src.Pixel(1, 0), RGB(200, 0, 0));
  EXPECT_EQ(src.Pixel(1, 1), RGB(0, 0, 0));
  // The surface is 4 wide, so column 4 is the first one outside it.
  EXPECT_EQ(src.Pixel(4, 0), CLR_INVALID);
  ASSERT_TRUE(ui::BlendOnto(dst.dc(), 0, 0, 4, 2, src.dc(), 0, 0, 255, true));
  // An opaque source replaces the target: 200 + 10 * 0 / 255 = 200. In the clear row the source
  // adds 0 and the target keeps its full 10.
  EXPECT_EQ(dst.Pixel(2, 0), RGB(200, 0, 0));
  EXPECT_EQ(dst.Pixel(2, 1), RGB(10, 20, 30));
}

}  // namespace
