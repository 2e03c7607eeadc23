/*
 * These tests check how picture files become DIB sections, from the art beside the test program
 * and from pictures scripted by a fake filter. In the scripted path the decoder gets a filter from
 * a replaceable factory, the filter asks the sink for formats and a surface, writes its rows
 * through locks and reports the end. If there is no filter, or the sink refuses its format, GDI+
 * decodes the file instead. The factory is shared by the process, so a test that replaces it must
 * put the old one back.
 */
#include "app/image_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode_art.h"
#include "foundation/general.h"

namespace {

using app::CDecode;
using app::DecodeImageFile;

// Widens the name one character at a time, which is right only for plain ASCII names.
std::wstring ArtPath(const char* name) {
  std::wstring path = std::wstring(GetExeDirW()) + L"\\";
  for (const char* p = name; *p != '\0'; ++p) path += static_cast<wchar_t>(*p);
  return path;
}

// A view of a bitmap's memory that owns nothing: bits is valid only until the bitmap is deleted.
struct Dib {
  DIBSECTION section = {};
  const BYTE* bits = nullptr;
  int pitch = 0;
  // Blue, green, red, alpha of the pixel at (x, y) counted from the top of the picture.
  const BYTE* At(int x, int y) const {
    // Rows are stored from the bottom, so in a picture 4 high the top row, y = 0, is stored row 3.
    int row = section.dsBmih.biHeight - 1 - y;
    return bits + static_cast<ptrdiff_t>(row) * pitch + x * section.dsBmih.biBitCount / 8;
  }
};

Dib Inspect(HBITMAP bitmap) {
  Dib dib;
  // GetObjectW fills the whole structure only for a DIB section, so the returned size also proves
  // which kind of bitmap came back.
  EXPECT_EQ(GetObjectW(bitmap, sizeof(dib.section), &dib.section), static_cast<int>(sizeof(DIBSECTION)));
  dib.bits = static_cast<const BYTE*>(dib.section.dsBm.bmBits);
  dib.pitch = dib.section.dsBm.bmWidthBytes;
  return dib;
}

// Divides by 256 and drops the rest, so even full alpha darkens a little: 200 * 255 / 256 gives
// 199.
BYTE Times(BYTE c, int alpha) { return static_cast<BYTE>(c * alpha / 256); }

TEST(DecodeImageFile, A32BitPictureComesOutBottomUpAndPremultipliedOver256) {
  const char name[] = "decode\\alpha.png";
  const decode_art::Entry& e = decode_art::Find(name);
  HBITMAP bitmap = DecodeImageFile(ArtPath(name).c_str());
  ASSERT_NE(bitmap, nullptr);
  Dib dib = Inspect(bitmap);
  EXPECT_EQ(dib.section.dsBmih.biBitCount, 32);
  EXPECT_EQ(dib.section.dsBmih.biWidth, 9);
  EXPECT_EQ(dib.section.dsBmih.biHeight, 4);  // positive: rows stored bottom-up
  EXPECT_EQ(dib.pitch, 36);
  for (int cell = 0; cell < 6; ++cell) {
    SCOPED_TRACE(cell);
    // Adding 1 probes inside the cell and not on its left edge. Cells are numbered along the rows,
    // so cell 4 is the second column of the second row.
    int x = (cell % 3) * e.cellWidth + 1;
    int y = (cell / 3) * e.cellHeight;
    const BYTE* p = dib.At(x, y);
    COLORREF c = e.colours[cell];
    int a = e.alphas[cell];
    EXPECT_EQ(p[3], a);
    EXPECT_EQ(p[2], Times(GetRValue(c), a));
    EXPECT_EQ(p[1], Times(GetGValue(c), a));
    EXPECT_EQ(p[0], Times(GetBValue(c), a));
  }
  // The first bytes of the memory are the picture's last row.
  EXPECT_EQ(dib.bits[2], Times(GetRValue(e.colours[3]), 255));
  DeleteObject(bitmap);
}

TEST(DecodeImageFile, OpaqueFullChannelsBecome254) {
  // Not a fixture of the table: every drawn colour of the art is below 255, so one probe of the
  // rule on a white pixel through the sink.
  CDecode sink;
  IUnknown* surface = nullptr;
  const GUID alpha32 = {0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
  ASSERT_EQ(sink.GetSurface(1, 1, alpha32, 1, 0, &surface), S_OK);
  DDSURFACEDESC desc = {};
  RECT row = {0, 0, 1, 1};
  // The row has to be locked before its memory can be written; the lock returns the address in
  // lpSurface.
  ASSERT_EQ(static_cast<IDirectDrawSurface*>(static_cast<void*>(surface))->Lock(&row, &desc, 0, nullptr), S_OK);
  std::memset(desc.lpSurface, 255, 4);
  // The colours are multiplied by alpha in this call, so the check has to come after it. 255 * 255
  // / 256 gives 254, while the alpha byte itself stays 255.
  sink.OnDecodeComplete(S_OK);
  Dib dib = Inspect(sink.bitmap());
  EXPECT_EQ(dib.bits[0], 254);
  EXPECT_EQ(dib.bits[2], 254);
  EXPECT_EQ(dib.bits[3], 255);
}

TEST(DecodeImageFile, A24BitPictureOfOddWidthAndAPalettePictureKeepTheirColours) {
  struct Case {
    const char* name;
    int width, height;
  };
  const Case cases[] = {{"decode\\rgb_odd.png", 5, 2}, {"decode\\palette.png", 6, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const decode_art::Entry& e = decode_art::Find(c.name);
    HBITMAP bitmap = DecodeImageFile(ArtPath(c.name).c_str());
    ASSERT_NE(bitmap, nullptr);
    Dib dib = Inspect(bitmap);
    EXPECT_EQ(dib.section.dsBmih.biWidth, c.width);
    EXPECT_EQ(dib.section.dsBmih.biHeight, c.height);
    // Both pictures come out with four bytes a pixel whatever the file held, so a row of 5 pixels
    // takes 20 bytes and needs no padding.
    EXPECT_EQ(dib.pitch, c.width * 4);
    int cells = e.columns * e.rows;
    for (int cell = 0; cell < cells; ++cell) {
      SCOPED_TRACE(cell);
      const BYTE* p = dib.At((cell % e.columns) * e.cellWidth, (cell / e.columns) * e.cellHeight);
      EXPECT_EQ(p[3], 255);
      EXPECT_EQ(p[2], Times(GetRValue(e.colours[cell]), 255));
      EXPECT_EQ(p[1], Times(GetGValue(e.colours[cell]), 255));
      EXPECT_EQ(p[0], Times(GetBValue(e.colours[cell]), 255));
      // Guards against a picture of zeros that happens to match a dark entry in the table.
      EXPECT_NE(p[0] | p[1] | p[2], 0) << "decoded black";
    }
    DeleteObject(bitmap);
  }
}

// An empty file, a missing file, a folder and a null path all give null.
TEST(DecodeImageFile, NothingToDecodeGivesNull) {
  const std::wstring cases[] = {ArtPath("decode\\empty.png"),
                                ArtPath("decode\\no_such_picture.png"), ArtPath("decode")};
  for (const std::wstring& path : cases) {
    SCOPED_TRACE(testing::Message() << path.size());
    EXPECT_EQ(DecodeImageFile(path.c_str()), nullptr);
  }
  EXPECT_EQ(DecodeImageFile(nullptr), nullptr);
}

TEST(DecodeImageFile, WithComStartedTheMissingSystemFilterStillFallsBack) {
  // S_FALSE, for COM already started on this thread, passes as well, and it too has to be matched
  // by the CoUninitialize below.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  HBITMAP bitmap = DecodeImageFile(ArtPath("decode\\alpha.png").c_str());
  EXPECT_NE(bitmap, nullptr);
  DeleteObject(bitmap);
  CoUninitialize();
}

// A filter that writes a scripted picture into the sink one locked row at a time, as the
// system's does, whatever the stream holds.
class FakeFilter : public IImageDecodeFilter {
 public:
  GUID format = {};
  int width = 0, height = 0;
  std::vector<std::vector<BYTE>> rows;  // top-down, bytes as the format lays them out
  // What the filter saw.
  std::vector<GUID> offered;
  // Starts as a failure, so it can't look like an accepted surface if the filter never got as far
  // as asking.
  HRESULT surfaceAnswer = E_FAIL;
  bool initialised = false, processed = false, terminated = false;
  int releases = 0;

  HRESULT WINAPI QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG WINAPI AddRef() override { return 2; }
  // Only counts the calls: the fixture owns the object, so it must not delete itself here.
  ULONG WINAPI Release() override { return static_cast<ULONG>(++releases); }
  HRESULT WINAPI Initialize(IImageDecodeEventSink* sink) override {
    sink_ = sink;
    initialised = true;
    return S_OK;
  }
  // Goes through the sink in the order it expects: formats, surface, rows, completion. The stream
  // isn't read, so the file only has to exist and open.
  HRESULT WINAPI Process(IStream*) override {
    processed = true;
    DWORD events = 1;
    ULONG count = 0;
    BFID* list = nullptr;
    if (FAILED(sink_->OnBeginDecode(&events, &count, &list))) return E_FAIL;
    // The sink allocated the list and the caller must free it, so the formats are copied out
    // first.
    offered.assign(list, list + count);
    CoTaskMemFree(list);
    IUnknown* unknown = nullptr;
    surfaceAnswer = sink_->GetSurface(width, height, format, 1, 0, &unknown);
    // Handing the refusal back as the result of Process is what lets the decoder notice it and
    // turn to GDI+.
    if (FAILED(surfaceAnswer)) return surfaceAnswer;
    IDirectDrawSurface* surface = nullptr;
    if (FAILED(unknown->QueryInterface(app::kIidDirectDrawSurface, reinterpret_cast<void**>(&surface)))) {
      return E_FAIL;
    }
    for (int y = 0; y < height; ++y) {
      // The rectangle covers one row, its bottom being one past the row, so each lock returns the
      // address of just that row.
      RECT rect = {0, y, width, y + 1};
      DDSURFACEDESC desc = {};
      desc.dwSize = sizeof(desc);
      if (FAILED(surface->Lock(&rect, &desc, 0, nullptr))) return E_FAIL;
      std::memcpy(desc.lpSurface, rows[y].data(), rows[y].size());
      surface->Unlock(desc.lpSurface);
    }
    sink_->OnBitsComplete();
    return sink_->OnDecodeComplete(S_OK);
  }
  HRESULT WINAPI Terminate(HRESULT) override {
    terminated = true;
    return S_OK;
  }

 private:
  IImageDecodeEventSink* sink_ = nullptr;
};

// The factory is a plain function with no room for an object, so the fixture leaves its filter
// here for MakeFake to find.
FakeFilter* g_fake = nullptr;
HRESULT MakeFake(IImageDecodeFilter** out) {
  *out = g_fake;
  return S_OK;
}
// Acts like a system where the filter's class isn't registered.
HRESULT MakeNothing(IImageDecodeFilter** out) {
  *out = nullptr;
  return REGDB_E_CLASSNOTREG;
}

GUID Guid(DWORD d1, WORD d2, WORD d3, BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE f, BYTE g,
          BYTE h) {
  return {d1, d2, d3, {a, b, c, d, e, f, g, h}};
}
const GUID kRgb24 = Guid(0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
const GUID kRgb32 = Guid(0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
const GUID kArgb32 = Guid(0x773C9AC0, 0x3274, 0x11D0, 0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01);
const GUID kPal8 = Guid(0xE436EB7A, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
const GUID kGrey16 = Guid(0xF9D6BC00, 0x449C, 0x11D0, 0x91, 0x8C, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01);

class FakeFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    previous_ = app::SetImageDecodeFilterFactory(&MakeFake);
  }
  void TearDown() override { app::SetImageDecodeFilterFactory(previous_); }
  FakeFilter fake_;
  app::ImageDecodeFilterFactory previous_ = nullptr;
};

TEST_F(FakeFilterTest, RowsLockedTopDownLandInTheirBottomUpRows) {
  struct Case {
    const char* what;
    GUID format;
    int bits;
    int width;
    int pitch;
    // True for both 32-bit formats: the fourth byte counts as alpha even in kRgb32.
    bool premultiplied;
  };
  const Case cases[] = {
      {"24-bit, odd width", kRgb24, 24, 5, 16, false},
      {"32-bit", kRgb32, 32, 3, 12, true},
      {"32-bit with alpha", kArgb32, 32, 3, 12, true},
      {"16-bit grey, odd width", kGrey16, 16, 3, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigns over the same object, so g_fake stays valid while the rows and counters start empty.
    fake_ = FakeFilter();
    fake_.format = c.format;
    fake_.width = c.width;
    fake_.height = 3;
    // Rows in the DIB are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes
    // and a pitch of 16, and 3 of 16 bits take 6 and a pitch of 8.
    const int rowBytes = c.width * c.bits / 8;
    for (int y = 0; y < 3; ++y) {
      std::vector<BYTE> row(rowBytes);
      // Rows start at 40, 80 and 120 and are at most 15 bytes long, so no value overflows and no
      // two rows begin alike.
      for (int i = 0; i < rowBytes; ++i) row[i] = static_cast<BYTE>(40 * (y + 1) + i);
      if (c.bits == 32) row[3] = 128;  // the first pixel's alpha
      fake_.rows.push_back(row);
    }
    HBITMAP bitmap = DecodeImageFile(ArtPath("decode\\alpha.png").c_str());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_TRUE(fake_.initialised && fake_.processed && fake_.terminated);
    // The decoder must give up its reference exactly once.
    EXPECT_EQ(fake_.releases, 1);
    Dib dib = Inspect(bitmap);
    EXPECT_EQ(dib.section.dsBmih.biBitCount, c.bits);
    EXPECT_EQ(dib.section.dsBmih.biHeight, 3);
    EXPECT_EQ(dib.pitch, c.pitch);
    EXPECT_EQ(dib.section.dsBmih.biClrUsed, 0u);
    for (int y = 0; y < 3; ++y) {
      SCOPED_TRACE(y);
      // Picture row 0 was written first but must lie last in memory, at stored row 2.
      const BYTE* stored = dib.bits + static_cast<ptrdiff_t>(2 - y) * c.pitch;
      const std::vector<BYTE>& want = fake_.rows[y];
      // With an alpha of 128 the first blue byte is halved, so 40 in the top row becomes 20.
      BYTE firstBlue = c.premultiplied ? Times(want[0], 128) : want[0];
      EXPECT_EQ(stored[0], firstBlue);
      EXPECT_EQ(stored[rowBytes - 1], want[rowBytes - 1]);  // the last alpha, or a plain byte
    }
    DeleteObject(bitmap);
  }
}

// A filter may go through the list from the front, so the order is part of the contract. The first
// four entries and the last are checked, and the count.
TEST_F(FakeFilterTest, TheTenFormatsAreOfferedInOrder) {
  fake_.format = kRgb24;
  fake_.width = 1;
  fake_.height = 1;
  fake_.rows = {{1, 2, 3}};
  HBITMAP bitmap = DecodeImageFile(ArtPath("decode\\alpha.png").c_str());
  DeleteObject(bitmap);
  ASSERT_EQ(fake_.offered.size(), 10u);
  EXPECT_TRUE(IsEqualGUID(fake_.offered[0], kArgb32));
  EXPECT_TRUE(IsEqualGUID(fake_.offered[1], kRgb24));
  EXPECT_TRUE(IsEqualGUID(fake_.offered[2], kRgb32));
  EXPECT_TRUE(IsEqualGUID(fake_.offered[3], kPal8));
  EXPECT_TRUE(IsEqualGUID(fake_.offered[9], kGrey16));
}

// The palette format is in the offered list, yet GetSurface answers it with E_NOINTERFACE. The
// scripted filter then stops before writing a row, so it needs none here.
TEST_F(FakeFilterTest, AFilterThatPicksAPaletteIsRefusedAndGdiplusDecodesTheFile) {
  const char name[] = "decode\\palette.png";
  const decode_art::Entry& e = decode_art::Find(name);
  fake_.format = kPal8;
  fake_.width = 6;
  fake_.height = 2;
  HBITMAP bitmap = DecodeImageFile(ArtPath(name).c_str());
  EXPECT_EQ(fake_.surfaceAnswer, E_NOINTERFACE);
  ASSERT_NE(bitmap, nullptr);
  Dib dib = Inspect(bitmap);
  EXPECT_EQ(dib.section.dsBmih.biBitCount, 32);
  const BYTE* p = dib.At(e.cellWidth, 0);
  EXPECT_EQ(p[2], Times(GetRValue(e.colours[1]), 255));
  DeleteObject(bitmap);
}

TEST(DecodeSink, RefusesWhatItCannotTake) {
  CDecode sink;
  // Starts as a pointer that isn't null, so the check below shows that a refusal really clears it.
  IUnknown* surface = reinterpret_cast<IUnknown*>(1);
  const GUID unknown = Guid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  EXPECT_EQ(sink.GetSurface(2, 2, kRgb24, 1, 0, nullptr), E_POINTER);
  EXPECT_EQ(sink.GetSurface(2, 2, unknown, 1, 0, &surface), E_NOINTERFACE);
  EXPECT_EQ(surface, nullptr);
  EXPECT_EQ(sink.bitmap(), nullptr);
  ULONG count = 0;
  BFID* list = nullptr;
  EXPECT_EQ(sink.OnBeginDecode(nullptr, &count, &list), E_POINTER);
  void* out = nullptr;
  const IID other = Guid(0x11111111, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  EXPECT_EQ(sink.QueryInterface(other, &out), E_NOINTERFACE);
  // The sink lives on the stack and isn't counted, so both calls answer 1 and neither destroys it.
  EXPECT_EQ(sink.AddRef(), 1u);
  EXPECT_EQ(sink.Release(), 1u);

  // A row outside the picture is refused rather than written past the DIB.
  ASSERT_EQ(sink.GetSurface(4, 2, kRgb24, 1, 0, &surface), S_OK);
  auto* dd = static_cast<IDirectDrawSurface*>(static_cast<void*>(surface));
  DDSURFACEDESC desc = {};
  // In a picture 4 wide and 2 high these lie below the last row, above the first, past the right
  // edge, and with left greater than right.
  const RECT outside[] = {{0, 2, 4, 3}, {0, -1, 4, 0}, {2, 0, 5, 1}, {3, 0, 2, 1}};
  for (const RECT& r : outside) {
    RECT rect = r;
    EXPECT_EQ(dd->Lock(&rect, &desc, 0, nullptr), E_INVALIDARG);
  }
  RECT last = {0, 1, 4, 2};
  EXPECT_EQ(dd->Lock(&last, &desc, 0, nullptr), S_OK);
  // A row of 4 pixels takes 12 bytes. The pitch is negative because the next row down the picture
  // lies at a lower address in a bottom-up DIB.
  EXPECT_EQ(desc.lPitch, -12);
}

TEST(DecodeImageFile, WithoutTheFilterGdiplusDecodes) {
  app::ImageDecodeFilterFactory previous = app::SetImageDecodeFilterFactory(&MakeNothing);
  HBITMAP bitmap = DecodeImageFile(ArtPath("decode\\alpha.png").c_str());
  EXPECT_NE(bitmap, nullptr);
  DeleteObject(bitmap);
  // This test has no fixture to do it, so the old factory is put back by hand.
  app::SetImageDecodeFilterFactory(previous);
}

}  // namespace
