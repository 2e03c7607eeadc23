// Base64 text of bytes, as the proxy credentials and the Basic authorisation of requests carry it.
#pragma once

#include <cstddef>
#include <string>

namespace Ondrel {

// Option bits of Base64EncodeWithOptions.
constexpr int kBase64NoPadding = 1;     // no "=" after a short last group
constexpr int kBase64NoLineBreaks = 2;  // otherwise CR LF after every 76 characters, none at the end

// Standard Base64 (RFC 4648 alphabet), three bytes to four characters.
std::string Base64EncodeWithOptions(const void* bytes, size_t length, int options);
// With "=" padding and without line breaks, as a header needs it.
std::string Base64Encode(const std::string& bytes);

}  // namespace Ondrel
