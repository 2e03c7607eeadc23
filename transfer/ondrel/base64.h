// Base64 text of bytes, as the proxy credentials and the Basic authorisation of requests carry it.
#pragma once

#include <string>

namespace Ondrel {

// Standard Base64 (RFC 4648 alphabet) with "=" padding and without line breaks, as a header
// needs it.
std::string Base64Encode(const std::string& bytes);

}  // namespace Ondrel
