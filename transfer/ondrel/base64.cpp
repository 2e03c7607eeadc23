#include "transfer/ondrel/base64.h"

namespace Ondrel {

std::string Base64EncodeWithOptions(const void* bytes, size_t length, int options) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve((length + 2) / 3 * 4 + length / 57 * 2);
  size_t lineLength = 0;
  auto put = [&](char c) {
    if (!(options & kBase64NoLineBreaks) && lineLength == 76) {
      out += "\r\n";
      lineLength = 0;
    }
    out += c;
    ++lineLength;
  };
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    put(alphabet[(v >> 18) & 63]);
    put(alphabet[(v >> 12) & 63]);
    put(alphabet[(v >> 6) & 63]);
    put(alphabet[v & 63]);
  }
  size_t rest = length - i;
  if (rest > 0) {
    unsigned v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    put(alphabet[(v >> 18) & 63]);
    put(alphabet[(v >> 12) & 63]);
    if (rest == 2) put(alphabet[(v >> 6) & 63]);
    if (!(options & kBase64NoPadding)) {
      put('=');
      if (rest == 1) put('=');
    }
  }
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  return Base64EncodeWithOptions(bytes.data(), bytes.size(), kBase64NoLineBreaks);
}

}  // namespace Ondrel
