/*
 * Recognises links of one URL scheme and strips quotes in the caller's text.
 */
#include "logic/scheme_link.h"

#include <cstring>

#include "foundation/general.h"

const char kSchemePrefix[] = "PELMARMORVANE://";

bool IsProtocolUrl(std::string& text) {
  const size_t prefixLength = std::strlen(kSchemePrefix);
  // One character more than the prefix, leaving room for an opening quote.
  const std::string lead = ToLowerAscii(text.substr(0, prefixLength + 1));
  if (lead.find(ToLowerAscii(kSchemePrefix)) == std::string::npos) return false;
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  return true;
}
