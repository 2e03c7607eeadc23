// The FTP client's reading of server replies: the leading code, the last line of a reply, the
// SIZE reply, a listing line's size and the passive-mode port.
#include <string>

#include "fuzz_input.h"
#include "transfer/ondrel/ftp_replies.h"

using namespace Ondrel::ftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint16_t code = 0;
  bool hasCode = LeadingCode(text, code);
  if (IsFinalReplyLine(text)) {
    FUZZ_CHECK(hasCode && code >= 101 && code <= 999 && text.size() > 3);
  }
  uint64_t number = 0;
  ParseSizeReply(text, number);
  ParseListingSize(text, number);
  uint16_t port = 0;
  if (ParsePassivePort(text, port)) FUZZ_CHECK(text.compare(0, 3, "227") == 0);
  return 0;
}
