// The HTTP client's reading of an answer's texts: the status line, the file name of a
// Content-Disposition, a Refresh target, decimal header values and chunk sizes.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "transfer/ondrel/http_text.h"

namespace {

// The decimal reading agrees with the C library's on the same digits.
void CheckDecimal(const std::string& text) {
  uint64_t value = 0;
  bool read = Ondrel::ReadDecimalText(text, value);
  size_t i = text.find_first_not_of(" \t");
  bool digit = i != std::string::npos && text[i] >= '0' && text[i] <= '9';
  if (!digit) {
    FUZZ_CHECK(!read);
    return;
  }
  size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string digits = text.substr(i, end - i);
  errno = 0;
  unsigned long long expected = strtoull(digits.c_str(), nullptr, 10);
  bool overflow = errno == ERANGE;
  FUZZ_CHECK(read == !overflow);
  if (read) FUZZ_CHECK(value == expected);
}

// The chunk size agrees with the C library's reading of the same hexadecimal digits.
void CheckChunkSize(const std::string& line) {
  uint32_t size = 0;
  bool read = Ondrel::http::ParseChunkSize(line, size);
  size_t end = 0;
  while (end < line.size() && isxdigit(static_cast<unsigned char>(line[end]))) ++end;
  if (end == 0) {
    FUZZ_CHECK(!read);
    return;
  }
  std::string digits = line.substr(0, end);
  errno = 0;
  unsigned long long expected = strtoull(digits.c_str(), nullptr, 16);
  bool fits = errno != ERANGE && expected <= 0xFFFFFFFFull;
  FUZZ_CHECK(read == fits);
  if (read) FUZZ_CHECK(size == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
  fuzzinput::Split in;
  if (!fuzzinput::SplitPick(raw, rawSize, &in)) return 0;
  const std::string text(reinterpret_cast<const char*>(in.data), in.size);
  switch (in.pick % 5) {
    case 0: {
      int version = 0;
      Ondrel::http::ParseStatusLine(text, version);
      break;
    }
    case 1: {
      Ondrel::HeaderMap headers;
      headers["content-disposition"] = text;
      std::string name;
      if (Ondrel::http::FileNameFromDisposition(headers, name)) FUZZ_CHECK(!name.empty());
      break;
    }
    case 2: {
      std::string target = Ondrel::http::RefreshTarget(text);
      FUZZ_CHECK(target.size() <= text.size());
      break;
    }
    case 3: CheckDecimal(text); break;
    default: CheckChunkSize(text); break;
  }
  return 0;
}
