/*
 * Builds the nested error messages of the library and turns Winsock and SOCKS5 failure codes into
 * detail text for them.
 */
#include "transfer/ondrel/exception.h"

#include <winsock2.h>

namespace Ondrel {

Exception::Exception(const std::string& code, const std::string& detail)
    : message_(detail.empty() ? code : code + " <<< " + detail) {}

Exception::Exception(const Exception& other) : message_(other.message_) {}

Exception::~Exception() = default;

std::string Exception::message() const { return message_; }

std::string WinsockErrorText() {
  return "Winsock error code: " + std::to_string(WSAGetLastError());
}

std::string Socks5ReplyText(int replyCode) {
  static const char* const texts[] = {
      "Connection not allowed by ruleset", "Network unreachable", "Host unreachable",
      "Connection refused", "TTL expired", "Command not supported", "Address type not supported",
  };
  // The table starts at code 2, so 2 reads texts[0] and 8 reads texts[6]; this check keeps the
  // index inside its seven entries.
  if (replyCode < 2 || replyCode > 8) return std::string();
  return texts[replyCode - 2];
}

}  // namespace Ondrel
