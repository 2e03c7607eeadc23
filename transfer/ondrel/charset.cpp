/*
 * Converts texts by charset name through wide characters and guesses the encoding of bytes whose
 * encoding is not known. The two conversions at the centre turn the name into a code page and put
 * one NUL character in place of an empty result; the named helpers only fix the charset. The two
 * Decode functions run their guesses in a set order, convert with the first that fits, and
 * otherwise give the bytes back unchanged.
 */
#include "transfer/ondrel/charset.h"

#include <windows.h>

#include "foundation/general.h"

namespace Ondrel {

namespace {

constexpr unsigned kGb2312 = 20936;
constexpr unsigned kGbk = 936;

// Some systems (Wine among them) lack 20936; 936 is its superset and converts the same texts.
unsigned UsableCodePage(unsigned codePage) {
  if (codePage == kGb2312 && !IsValidCodePage(kGb2312)) return kGbk;
  return codePage;
}

std::wstring BigEndianUtf16(const std::string& bytes) {
  std::wstring wide;
  wide.reserve(bytes.size() / 2);
  // Pairs are read high byte first, so 4E 2D becomes U+4E2D; an odd last byte is dropped. The
  // casts to unsigned char keep bytes from 80 up from being sign-extended over the high half.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide += static_cast<wchar_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                 static_cast<unsigned char>(bytes[i + 1]));
  }
  return wide;
}

std::string WideTo(const std::string& charset, const std::wstring& wide) {
  std::string narrow;
  WideToCharset(charset, wide, narrow);
  return narrow;
}

}  // namespace

unsigned CodePageOf(const std::string& charset) {
  std::string name = ToLowerAscii(charset);
  if (name == "gb2312") return kGb2312;
  if (name == "utf-8") return CP_UTF8;
  if (name == "big5") return 10002;
  if (name == "utf-16") return CP_ACP;
  // The name "gbk" ends here too, together with unknown and empty names.
  return kGbk;
}

void WideToCharset(const std::string& charset, const std::wstring& wide, std::string& narrow) {
  narrow.clear();
  // No length is passed, so characters after an embedded NUL are not converted.
  WideToMultiByteString(wide.c_str(), narrow, UsableCodePage(CodePageOf(charset)));
  if (narrow.empty()) narrow.assign(1, '\0');
}

int CharsetToWide(const std::string& charset, const std::string& narrow, std::wstring& wide) {
  wide.clear();
  MultiByteToWideString(narrow.c_str(), wide, UsableCodePage(CodePageOf(charset)));
  if (wide.empty()) {
    wide.assign(1, L'\0');
    return 0;
  }
  return static_cast<int>(wide.size());
}

void WideToUtf8(const std::wstring& wide, std::string& narrow) { WideToCharset("utf-8", wide, narrow); }
void WideToSystem(const std::wstring& wide, std::string& narrow) { WideToCharset("utf-16", wide, narrow); }
void WideToGb2312(const std::wstring& wide, std::string& narrow) { WideToCharset("gb2312", wide, narrow); }
void WideToGbk(const std::wstring& wide, std::string& narrow) { WideToCharset("gbk", wide, narrow); }
void WideToBig5(const std::wstring& wide, std::string& narrow) { WideToCharset("big5", wide, narrow); }
int SystemToWide(const std::string& narrow, std::wstring& wide) { return CharsetToWide("utf-16", narrow, wide); }

std::string Utf8ToSystem(const std::string& utf8) {
  std::wstring wide;
  CharsetToWide("utf-8", utf8, wide);
  return WideTo("utf-16", wide);
}

bool LooksLikeUtf16(const std::string& bytes) {
  return IsTextUnicode(bytes.data(), static_cast<int>(bytes.size()), nullptr) != FALSE;
}

bool IsPrintableAscii(const std::string& bytes) {
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 33 || b > 127) return false;
  }
  return true;
}

bool LooksDoubleEncoded(const std::string& bytes) {
  unsigned leads = 0;
  unsigned high = 0;
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b == 0xC2 || b == 0xC3) ++leads;
    if (b & 0x80) ++high;
  }
  // A whole-number percentage: C3 83 C2 A9 has 2 leads among 4 high bytes, which is 50 and passes,
  // while 3 among 10 gives 30 and does not. Testing high first avoids a division by zero for plain
  // ASCII.
  return high > 0 && leads * 100 / high > 30;
}

bool IsUtf8(const std::string& bytes, bool checkTwoByte) {
  if (bytes.empty()) return false;
  int pending = 0;
  bool allTwoByte = true;
  bool allAscii = true;
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b & 0x80) allAscii = false;
    if (pending > 0) {
      if ((b & 0xC0) != 0x80) return false;
      --pending;
    } else if (b & 0x80) {
      int ones = 0;
      // The leading one bits give the length of the sequence: E4 is 11100100, so 3 ones and 2
      // continuation bytes to come. A count of 1 is a continuation byte without a lead and ends
      // the check.
      for (unsigned char m = 0x80; m != 0 && (b & m); m >>= 1) ++ones;
      if (ones != 2) allTwoByte = false;
      pending = ones - 1;
      if (pending == 0) return false;
    }
  }
  if (pending > 0 || allAscii) return false;
  // Two-byte sequences alone prove little, because GBK characters can have the same bit pattern,
  // C1 AA CD A8 for one.
  if (allTwoByte && checkTwoByte) {
    std::string converted = Utf8ToSystem(bytes);
    return LooksLikeUtf16(converted) || IsPrintableAscii(converted);
  }
  return true;
}

std::string UndoDoubleEncoding(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool held = false;
  unsigned char lead = 0;
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    if (!held) {
      if (b >= 0xC0) {
        held = true;
        lead = b;
      } else {
        out += static_cast<char>(b);
      }
      continue;
    }
    held = false;
    // A lead of C2 stands for the byte after it, and C3 for that byte plus 40 hex. So C3 83 C2 A9
    // becomes C3 A9, which is proper UTF-8 again; pairs with another lead are copied as they are.
    if ((b & 0x80) && lead == 0xC2) {
      out += static_cast<char>(b);
    } else if ((b & 0x80) && lead == 0xC3) {
      out += static_cast<char>((b + 0x40) & 0xFF);
    } else {
      out += static_cast<char>(lead);
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string DecodeTextByCharset(const std::string& bytes, const std::string& charset) {
  if (charset == "iso-8859-1") return bytes;
  if (charset == "utf-8") return Utf8ToSystem(bytes);
  if (LooksLikeUtf16(bytes)) {
    std::wstring wide = BigEndianUtf16(bytes);
    // The result is in the charset that was named, where "utf-16" selects the system code page.
    if (charset == "utf-16" || charset == "big5" || charset == "gb2312" || charset == "gbk")
      return WideTo(charset, wide);
    return bytes;
  }
  if (LooksDoubleEncoded(bytes) && IsUtf8(bytes, false)) return Utf8ToSystem(UndoDoubleEncoding(bytes));
  return bytes;
}

std::string DecodeFileNamePart(const std::string& bytes) {
  // The structural UTF-8 check goes before the statistical UTF-16 one, which is only a guess.
  if (IsUtf8(bytes, true)) return Utf8ToSystem(bytes);
  if (LooksLikeUtf16(bytes)) return WideTo("utf-16", BigEndianUtf16(bytes));
  return bytes;
}

}  // namespace Ondrel
