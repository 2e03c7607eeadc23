// The FTP client's reply parsing: pure text functions, kept free of <windows.h> so that they
// also build natively (fuzz/).
#include "transfer/ondrel/ftp_replies.h"

namespace Ondrel {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An unsigned decimal number at text[i] (blanks before it skipped, as a scanf conversion does);
// false when there is no digit or the value exceeds max.
bool ReadUnsigned(const std::string& text, size_t& i, uint64_t max, uint64_t& value) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size() || !IsDigit(text[i])) return false;
  uint64_t v = 0;
  while (i < text.size() && IsDigit(text[i])) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
    ++i;
  }
  value = v;
  return true;
}

// The next field of non-blank characters.
bool ReadField(const std::string& text, size_t& i, std::string& field) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  size_t start = i;
  while (i < text.size() && !IsBlank(text[i])) ++i;
  field.assign(text, start, i - start);
  return !field.empty();
}

}  // namespace

namespace ftp {

bool LeadingCode(const std::string& line, uint16_t& code) {
  size_t i = 0;
  uint64_t value;
  if (!ReadUnsigned(line, i, 0xFFFF, value)) return false;
  code = static_cast<uint16_t>(value);
  return true;
}

bool IsFinalReplyLine(const std::string& line) {
  uint16_t code;
  if (!LeadingCode(line, code)) return false;
  return code >= 101 && code <= 999 && line.size() > 3 && line[3] != '-';
}

bool ParseSizeReply(const std::string& reply, uint64_t& size) {
  size_t i = 0;
  uint64_t code;
  if (!ReadUnsigned(reply, i, 0xFFFF, code)) return false;
  return ReadUnsigned(reply, i, ~0ull, size);
}

bool ParseListingSize(const std::string& line, uint64_t& size) {
  size_t i = 0;
  std::string permissions, owner, group;
  uint64_t links;
  return ReadField(line, i, permissions) && ReadUnsigned(line, i, 0xFFFFFFFFull, links) &&
         ReadField(line, i, owner) && ReadField(line, i, group) &&
         ReadUnsigned(line, i, ~0ull, size);
}

bool ParsePassivePort(const std::string& reply, uint16_t& port) {
  if (reply.compare(0, 3, "227") != 0) return false;
  size_t open = reply.find('(', 3);
  // At least one character stands between the code and the parenthesis.
  if (open == std::string::npos || open == 3) return false;
  size_t i = open + 1;
  uint64_t numbers[6];
  for (int k = 0; k < 6; ++k) {
    if (k > 0) {
      if (i >= reply.size() || reply[i] != ',') return false;
      ++i;
    }
    if (!ReadUnsigned(reply, i, 255, numbers[k])) return false;
  }
  port = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
  return true;
}

}  // namespace ftp

}  // namespace Ondrel
