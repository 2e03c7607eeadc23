/*
 * Converts text between forms: splitting, trimming, lower-casing, hexadecimal, Base64 and
 * percent-escapes. The functions keep no state between calls, apart from a Base64 reverse table
 * that is built once and then only read. The hexadecimal digit helpers serve UrlDecode, which
 * walks its input as a small state machine. Base64Decode looks characters up in the reverse table
 * and hands back a malloc buffer, while the others return strings or numbers or change their
 * argument in place.
 */
#include "foundation/text_helpers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

std::vector<std::wstring> SplitString(const std::wstring& text, const std::wstring& delimiters) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(delimiters, start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    // Stepping past the end of the text is what stops the loop. With "a,,b" and ",", start goes 0,
    // 2, 3, 5: the piece at 2 is empty and dropped, leaving "a" and "b".
    start = end + 1;
  }
  return parts;
}

namespace {

template <typename Str, typename Char>
void TrimSet(Str& text, const Char* set) {
  if (set == nullptr) return;
  size_t last = text.find_last_not_of(set);
  if (last == Str::npos) {
    text.clear();
    return;
  }
  // Cutting the tail first is fine because a character outside the set is known to exist, so the
  // second search always finds one.
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(set));
}

}  // namespace

void Trim(std::string& text, const char* set) { TrimSet(text, set); }
void Trim(std::wstring& text, const wchar_t* set) { TrimSet(text, set); }

void MakeLower(std::string& text) {
  // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
  // behaviour is undefined.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

std::string ToLowerAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsHexDigit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

int HexPairValue(int high, int low) { return HexDigitValue(high) * 16 + HexDigitValue(low); }

std::string BytesToHex(const void* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0x0F];
  }
  return out;
}

namespace {

struct Base64Table {
  short entry[256];
  Base64Table() {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int v = 0; v < 256; ++v) {
      const char* pos = strchr(alphabet, v);
      // strchr also matches the terminating zero, so entry[0] becomes 64 and not -1. Base64Decode
      // ends at a zero before it looks anything up.
      entry[v] = pos ? static_cast<short>(pos - alphabet) : -1;
    }
  }
};

// Built once, on first use; the initialisation of a local static is safe across threads.
const Base64Table& ReverseTable() {
  static const Base64Table table;
  return table;
}

}  // namespace

std::string Base64Encode(const void* bytes, size_t length, int options) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve((length + 2) / 3 * 4 + (length / 57 + 1) * 2);
  size_t lineLength = 0;
  for (size_t i = 0; i < length; i += 3) {
    const size_t n = length - i < 3 ? length - i : 3;
    // Missing bytes count as zero bits. The single byte 0x41 gives v = 0x410000 and the values 16,
    // 16, 0, 0, written as "QQ==" or, without padding, as the first n + 1 = 2 characters.
    const unsigned v = (unsigned(p[i]) << 16) | (n > 1 ? unsigned(p[i + 1]) << 8 : 0) | (n > 2 ? p[i + 2] : 0);
    char group[4] = {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    const size_t chars = (options & kBase64NoPadding) ? n + 1 : 4;
    if (n < 3 && !(options & kBase64NoPadding)) {
      group[3] = '=';
      if (n < 2) group[2] = '=';
    }
    for (size_t k = 0; k < chars; ++k) {
      // Checked before a character is added, so a break appears only when more text follows: 57
      // bytes fill exactly 76 characters and get none.
      if (!(options & kBase64NoLineBreaks) && lineLength == 76) {
        out += "\r\n";
        lineLength = 0;
      }
      out += group[k];
      ++lineLength;
    }
  }
  return out;
}

unsigned char* Base64Decode(const char* text, size_t length, size_t* decodedLength) {
  if (text == nullptr) return nullptr;
  const Base64Table& table = ReverseTable();
  unsigned char* out = static_cast<unsigned char*>(malloc(length + 1));
  if (out == nullptr) return nullptr;

  // The walk never passes length characters: callers size the text by it, and the buffer
  // (length + 1 bytes) holds everything those characters can decode to.
  size_t cur = 0;
  // Counts only characters that gave a value; its remainder by 4 says which bits come next, so
  // skipped characters do not shift the groups.
  size_t accepted = 0;
  bool padded = false;
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      padded = true;
      break;
    }
    if (c == ' ') c = '+';  // a '+' that passed through a URL or a command line unescaped
    int v = table.entry[c];
    if (v < 0) continue;
    switch (accepted % 4) {
      case 0:
        out[cur] = static_cast<unsigned char>(v << 2);
        break;
      case 1:
        // Finishes the current byte with |= and starts the next with a plain assignment, as the
        // buffer is not initialised. "QUI=" has the values 16, 20, 8: 64 | 1 is 0x41, then 64 | 2
        // is 0x42.
        out[cur++] |= static_cast<unsigned char>(v >> 4);
        out[cur] = static_cast<unsigned char>((v << 4) & 0xFF);
        break;
      case 2:
        out[cur++] |= static_cast<unsigned char>(v >> 2);
        out[cur] = static_cast<unsigned char>((v << 6) & 0xFF);
        break;
      default:
        out[cur++] |= static_cast<unsigned char>(v);
        break;
    }
    ++accepted;
  }

  if (padded) {
    switch (accepted % 4) {
      case 0:
      case 1:
        free(out);
        return nullptr;
      case 2:
        // These zeros are not counted in cur. They fit because the '=' is itself one of the length
        // characters.
        out[cur + 1] = 0;
        out[cur + 2] = 0;
        break;
      default:
        out[cur] = 0;
        out[cur + 1] = 0;
        break;
    }
  } else {
    // Overwrites the leftover bits of an unfinished group. Without padding a short group is
    // accepted: "QQ" gives one byte, a lone "Q" none.
    out[cur] = 0;
  }
  if (decodedLength) *decodedLength = cur;
  return out;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  int state = 0;
  char first = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (state == 0) {
      if (c == '%') {
        state = 1;
      } else {
        out += c;
      }
      ++i;
    } else if (state == 1) {
      if (IsHexDigit(static_cast<unsigned char>(c))) {
        first = c;
        state = 2;
        ++i;
      } else {
        out += '%';
        state = 0;  // the same byte is scanned again in the plain state
      }
    } else {
      if (IsHexDigit(static_cast<unsigned char>(c))) {
        int b = HexPairValue(first, c);
        // The decoded '%' is held back as the start of another escape, so "%2541" becomes "A" in a
        // single pass.
        if (b == '%') {
          state = 1;
        } else {
          out += static_cast<char>(b);
          state = 0;
        }
        ++i;
      } else {
        // Not an escape after all: both held characters are written out, and i stays put so that c
        // is read again in the plain state. "%4%41" therefore gives "%4A".
        out += '%';
        out += first;
        state = 0;
      }
    }
  }
  return out;
}
