// The HTTP client's reading of answer texts: pure functions, kept free of <windows.h> so that
// they also build natively (fuzz/).
#include "transfer/ondrel/http_text.h"

#include "foundation/text_helpers.h"
#include "transfer/ondrel/url.h"

namespace Ondrel {

namespace {

bool ReadDecimal(const std::string& text, uint64_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // The limit is tested before the multiplication, so v never wraps. With v =
    // 1844674407370955161 a next digit 5 still passes and gives the largest 64-bit value, while a
    // 6 lowers the bound to 1844674407370955160 and is refused. On refusal the caller's value
    // stays as it was.
    if (v > (kUnknownSize - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

}  // namespace

std::string HeaderValue(const HeaderMap& headers, const char* name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool ReadDecimalText(const std::string& text, uint64_t& value) { return ReadDecimal(text, value); }

namespace http {

// Lowers the case of the first text only, so b must be given in lower case or nothing matches.
bool EqualsNoCase(const std::string& a, const char* b) { return ToLowerAscii(a) == b; }

std::string TrimLeading(const std::string& text, const char* characters) {
  size_t first = text.find_first_not_of(characters);
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimTrailing(const std::string& text, const char* characters) {
  size_t last = text.find_last_not_of(characters);
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

int ParseStatusLine(const std::string& line, int& version) {
  std::string text;
  for (char c : line) {
    if (c == '\r' || c == '\n') break;
    if (c != '\t') text += c;
  }
  size_t pos = text.find('/');
  if (pos == std::string::npos) {
    version = 0;
    return 0;
  }
  ++pos;
  auto digits = [&](unsigned& out) {
    out = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      out = out * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
  };
  unsigned major = 0, minor = 0, status = 0;
  digits(major);
  if (pos < text.size() && text[pos] == '.') ++pos;
  digits(minor);
  while (pos < text.size() && text[pos] == ' ') ++pos;
  digits(status);
  // "HTTP/1.1 200 OK" gives major 1 and minor 1, so version is 65537 (0x10001) and the status 200.
  version = static_cast<int>((major << 16) | (minor & 0xFFFF));
  return static_cast<int>(status);
}

bool FileNameFromDisposition(const HeaderMap& headers, std::string& name) {
  // Lowering the whole value lets "FileName=" match too; the name handed back is therefore in
  // lower case as well.
  std::string value = ToLowerAscii(HeaderValue(headers, "content-disposition"));
  size_t at = value.find("filename");
  if (at == std::string::npos) return false;
  std::string rest = value.substr(at + 8);
  size_t eq = rest.find('=');
  size_t semicolon = rest.find(';');
  if (eq == std::string::npos || (semicolon != std::string::npos && semicolon < eq)) return false;
  rest = rest.substr(eq + 1);
  // A second "=" means another parameter follows, and the name ends at the last ";" before it:
  // from "a.zip; size=5" only "a.zip" is kept.
  size_t second = rest.find('=');
  if (second != std::string::npos) {
    size_t cut = rest.rfind(';', second);
    rest = rest.substr(0, cut == std::string::npos ? second : cut);
  }
  rest = TrimLeading(rest, " \t'\"");
  rest = TrimTrailing(rest, " ;\t\"'");
  // Decoding comes after the trimming, so a blank or quote written as %20 or %22 at either end
  // stays part of the name.
  rest = urlDecode(rest);
  if (rest.empty()) return false;
  name = rest;
  return true;
}

std::string RefreshTarget(const std::string& value) {
  // The added ";" lets the last piece end like the others. "5; URL=next.htm" is taken as "5",
  // which has no "=", and then as "URL=next.htm", which gives "next.htm". Each round removes at
  // least one semicolon, so the loop ends.
  std::string text = value + ";";
  size_t semicolon;
  while ((semicolon = text.find(';')) != std::string::npos) {
    std::string piece = text.substr(0, semicolon);
    size_t eq = piece.find('=');
    if (eq != std::string::npos && EqualsNoCase(piece.substr(0, eq), "url"))
      return TrimLeading(piece.substr(eq + 1), " \t");
    text = TrimLeading(text.substr(semicolon + 1), " \t");
  }
  return std::string();
}

bool ParseChunkSize(const std::string& line, uint32_t& size) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < line.size() && isHexDigit(line[i]); ++i) {
    value = value * 16 + static_cast<uint64_t>(hexValue(line[i]));
    // Checking after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow however long the line is. "FFFFFFFF" passes; "100000000" fails at
    // its ninth digit.
    if (value > 0xFFFFFFFFull) return false;
  }
  // Tells a line without a size from the line "0", which succeeds with size 0.
  if (i == 0) return false;
  size = static_cast<uint32_t>(value);
  return true;
}

}  // namespace http

}  // namespace Ondrel
