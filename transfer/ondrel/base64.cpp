/*
 * Hands the bytes to the shared encoder with line breaks off.
 */
#include "transfer/ondrel/base64.h"

#include "foundation/general.h"

namespace Ondrel {

std::string Base64Encode(const std::string& bytes) {
  return ::Base64Encode(bytes.data(), bytes.size(), kBase64NoLineBreaks);
}

}  // namespace Ondrel
