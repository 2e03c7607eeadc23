// Character sets: code pages by name, conversions with GBK and UTF-8 texts, and the guesses.
// Most expectations hold under any system code page; those that need GBK as the system code
// page (the target systems') are skipped in the pass with Wine's default code page.
#include "transfer/ondrel/charset.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

using namespace Ondrel;

const std::string kZhongwenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
const std::string kZhongwenGbk = "\xD6\xD0\xCE\xC4";
const std::wstring kZhongwen = L"\x4E2D\x6587";
const std::string kNul(1, '\0');

#define REQUIRE_GBK_SYSTEM_CODE_PAGE() \
  if (GetACP() != 936) GTEST_SKIP() << "system code page " << GetACP() << ", not GBK"

TEST(CharsetTest, CodePageByName) {
  struct {
    const char* name;
    unsigned codePage;
  } cases[] = {
      {"gb2312", 20936}, {"GB2312", 20936}, {"utf-8", 65001}, {"UTF-8", 65001},
      {"big5", 10002},   {"Big5", 10002},   {"utf-16", 0},    {"UTF-16", 0},
      {"gbk", 936},      {"GBK", 936},      {"latin1", 936},  {"", 936},
      {"utf8", 936},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageOf(c.name), c.codePage) << c.name;
}

TEST(CharsetTest, ConversionsThatNameTheirCharset) {
  std::string narrow;
  WideToUtf8(kZhongwen, narrow);
  EXPECT_EQ(narrow, kZhongwenUtf8);
  WideToGbk(kZhongwen, narrow);
  EXPECT_EQ(narrow, kZhongwenGbk);
  WideToCharset("utf-8", L"a\x00E9", narrow);
  EXPECT_EQ(narrow, "a\xC3\xA9");

  std::wstring wide;
  EXPECT_EQ(CharsetToWide("UTF-8", kZhongwenUtf8, wide), 2);
  EXPECT_EQ(wide, kZhongwen);
  EXPECT_EQ(CharsetToWide("gbk", kZhongwenGbk + ".apk", wide), 6);
  EXPECT_EQ(wide, kZhongwen + L".apk");
  // "big5" selects the Macintosh traditional Chinese code page.
  EXPECT_EQ(CharsetToWide("big5", "\xA4\xA4\xA4\xE5", wide), 2);
  EXPECT_EQ(wide, kZhongwen);
  WideToBig5(kZhongwen, narrow);
  EXPECT_EQ(narrow, "\xA4\xA4\xA4\xE5");
}

// Where GB2312's own code page is missing, its superset GBK converts the same texts.
TEST(CharsetTest, Gb2312ConvertsAlsoWithoutItsCodePage) {
  std::string narrow;
  WideToGb2312(kZhongwen, narrow);
  EXPECT_EQ(narrow, kZhongwenGbk);
  std::wstring wide;
  EXPECT_EQ(CharsetToWide("gb2312", kZhongwenGbk, wide), 2);
  EXPECT_EQ(wide, kZhongwen);
}

TEST(CharsetTest, NothingConvertedGivesOneNul) {
  std::string narrow = "old";
  WideToUtf8(L"", narrow);
  EXPECT_EQ(narrow, kNul);
  WideToSystem(L"", narrow);
  EXPECT_EQ(narrow, kNul);
  std::wstring wide = L"old";
  EXPECT_EQ(CharsetToWide("gbk", "", wide), 0);
  EXPECT_EQ(wide, std::wstring(1, L'\0'));
  EXPECT_EQ(Utf8ToSystem(""), kNul);
}

TEST(CharsetTest, SystemCodePageIsGbk) {
  REQUIRE_GBK_SYSTEM_CODE_PAGE();
  std::string narrow;
  WideToSystem(kZhongwen, narrow);
  EXPECT_EQ(narrow, kZhongwenGbk);
  WideToCharset("utf-16", kZhongwen, narrow);
  EXPECT_EQ(narrow, kZhongwenGbk);
  std::wstring wide;
  EXPECT_EQ(SystemToWide(kZhongwenGbk, wide), 2);
  EXPECT_EQ(wide, kZhongwen);
  EXPECT_EQ(Utf8ToSystem(kZhongwenUtf8 + ".apk"), kZhongwenGbk + ".apk");
}

TEST(CharsetTest, SystemCodePageFollowsTheSystem) {
  std::string narrow;
  WideToSystem(L"abc", narrow);
  EXPECT_EQ(narrow, "abc");
  if (GetACP() == 1252) {
    WideToSystem(L"\x00E9", narrow);
    EXPECT_EQ(narrow, "\xE9");
    EXPECT_EQ(Utf8ToSystem("\xC3\xA9"), "\xE9");
  }
}

TEST(CharsetTest, PrintableAscii) {
  EXPECT_TRUE(IsPrintableAscii(""));
  EXPECT_TRUE(IsPrintableAscii("abc~!"));
  EXPECT_TRUE(IsPrintableAscii("\x7F"));
  EXPECT_FALSE(IsPrintableAscii("a b"));
  EXPECT_FALSE(IsPrintableAscii("a\tb"));
  EXPECT_FALSE(IsPrintableAscii("\x80"));
  EXPECT_FALSE(IsPrintableAscii(kNul));
}

TEST(CharsetTest, DoubleEncodedGuess) {
  // 3 of 8 high bytes are C2/C3: 37 > 30.
  EXPECT_TRUE(LooksDoubleEncoded("\xC3\x80\xC3\x80\xC3\x80\x80\x80"));
  // 2 of 8: 25.
  EXPECT_FALSE(LooksDoubleEncoded("\xC3\x80\xC2\x80\x80\x80\x80\x80"));
  EXPECT_FALSE(LooksDoubleEncoded("plain"));
  EXPECT_FALSE(LooksDoubleEncoded(""));
}

TEST(CharsetTest, Utf8Test) {
  struct {
    std::string bytes;
    bool check;
    bool utf8;
  } cases[] = {
      {"plain ascii", false, false},
      {"plain ascii", true, false},
      {"", false, false},
      {"\xC3\xA9", false, true},
      {kZhongwenUtf8, false, true},
      {kZhongwenUtf8, true, true},  // not all two-byte: no further check
      {"a\xC3", false, false},      // cut short
      {"\xC3\x41", false, false},   // no continuation
      {"\x80", false, false},       // lone continuation
      {"\xE4\xB8", false, false},
      {"\xF0\x9F\x98\x80", true, true},
      {kZhongwenGbk, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsUtf8(c.bytes, c.check), c.utf8) << testing::PrintToString(c.bytes) << c.check;
}

// With the check, a text of two-byte sequences counts only when its conversion to the system code
// page comes out as printable ASCII (characters the code page lacks become "?").
TEST(CharsetTest, Utf8TestWithCheckUnderGbk) {
  REQUIRE_GBK_SYSTEM_CODE_PAGE();
  EXPECT_FALSE(IsUtf8("\xC3\xA9", true));          // é exists in GBK
  EXPECT_TRUE(IsUtf8("\xD5\xB0\xD5\xB1", true));   // Armenian, not in GBK
}

TEST(CharsetTest, UndoDoubleEncoding) {
  EXPECT_EQ(UndoDoubleEncoding("\xC3\x83\xC2\xA9"), "\xC3\xA9");
  // 中 in UTF-8 read as Latin-1 and encoded again.
  EXPECT_EQ(UndoDoubleEncoding("\xC3\xA4\xC2\xB8\xC2\xAD"), "\xE4\xB8\xAD");
  EXPECT_EQ(UndoDoubleEncoding("a\xC3" "b"), "a\xC3" "b");
  EXPECT_EQ(UndoDoubleEncoding("\xE4\x80"), "\xE4\x80");
  EXPECT_EQ(UndoDoubleEncoding("ab\xC3"), "ab");
  EXPECT_EQ(UndoDoubleEncoding(""), "");
}

// Cases on which the platform's statistics test is stable: ASCII written as UTF-16 in either
// byte order, a little-endian byte-order mark, and plain 8-bit texts.
TEST(CharsetTest, Utf16Guess) {
  EXPECT_TRUE(LooksLikeUtf16(std::string("a\0b\0c\0d\0", 8)));
  EXPECT_TRUE(LooksLikeUtf16(std::string("\0a\0b\0c\0d", 8)));
  EXPECT_TRUE(LooksLikeUtf16(std::string("\xFF\xFE" "a\0", 4)));
  EXPECT_FALSE(LooksLikeUtf16("plain.apk"));
  EXPECT_FALSE(LooksLikeUtf16(kZhongwenUtf8));
}

TEST(CharsetTest, DecodeTextByCharset) {
  const std::string bigEndianAbcd("\0a\0b\0c\0d", 8);
  EXPECT_EQ(DecodeTextByCharset("\xE9t\xE9", "iso-8859-1"), "\xE9t\xE9");
  EXPECT_EQ(DecodeTextByCharset(bigEndianAbcd, "gbk"), "abcd");
  EXPECT_EQ(DecodeTextByCharset(bigEndianAbcd, "utf-16"), "abcd");
  EXPECT_EQ(DecodeTextByCharset(bigEndianAbcd, "gb2312"), "abcd");
  EXPECT_EQ(DecodeTextByCharset(bigEndianAbcd, "big5"), "abcd");
  // Names compare case-sensitively here; an unknown one leaves the bytes.
  EXPECT_EQ(DecodeTextByCharset(bigEndianAbcd, "GBK"), bigEndianAbcd);
  EXPECT_EQ(DecodeTextByCharset("plain.apk", "whatever"), "plain.apk");
  // Big-endian units: 中 then abcde.
  EXPECT_EQ(DecodeTextByCharset(std::string("\x4E\x2D\0a\0b\0c\0d\0e", 12), "gbk"),
            "\xD6\xD0" "abcde");
}

TEST(CharsetTest, DecodeTextByCharsetUnderGbk) {
  REQUIRE_GBK_SYSTEM_CODE_PAGE();
  EXPECT_EQ(DecodeTextByCharset(kZhongwenUtf8, "utf-8"), kZhongwenGbk);
  // Double-encoded UTF-8 of 中 is undone, then converted.
  EXPECT_EQ(DecodeTextByCharset("\xC3\xA4\xC2\xB8\xC2\xAD", "gbk"), "\xD6\xD0");
}

TEST(CharsetTest, DecodeFileNamePart) {
  EXPECT_EQ(DecodeFileNamePart("game.apk"), "game.apk");
  EXPECT_EQ(DecodeFileNamePart(std::string("\0a\0b\0c\0d", 8)), "abcd");
}

TEST(CharsetTest, DecodeFileNamePartUnderGbk) {
  REQUIRE_GBK_SYSTEM_CODE_PAGE();
  EXPECT_EQ(DecodeFileNamePart(kZhongwenUtf8 + ".apk"), kZhongwenGbk + ".apk");
  EXPECT_EQ(DecodeFileNamePart(kZhongwenGbk + ".apk"), kZhongwenGbk + ".apk");
}

}  // namespace
