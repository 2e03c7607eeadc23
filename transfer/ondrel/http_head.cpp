// The reading of an answer's head from the socket. A file of its own, so that the native fuzz
// build can compile it over its memory socket and clock (fuzz/shims/).
#include <windows.h>

#include "foundation/text_helpers.h"
#include "transfer/ondrel/exception.h"
#include "transfer/ondrel/http_client.h"
#include "transfer/ondrel/http_text.h"

namespace Ondrel {

using http::TrimLeading;

HttpConnection::HttpConnection(Socket* s, const StopFlag* r, int t)
    : socket(s), running(r), headTimeoutMs(t) {
  if (socket == nullptr) throw Exception(codes::kConnInvalidSocket, "");
}

bool HttpClient::ReadResponseHead(const HttpConnection& connection, std::string& statusLine,
                                  HeaderMap& headers, std::string& rawText) {
  rawText.clear();
  statusLine.clear();
  bool haveStatus = false;
  const DWORD budget = static_cast<DWORD>(connection.headTimeoutMs) + 30000;
  const DWORD startTick = GetTickCount();
  DWORD lastActivity = startTick;
  long long left = budget;
  Socket& socket = *connection.socket;

  // One line ends at LF (a CR right before it is dropped, any other CR kept), as readLine reads
  // it; the lines are cut here from what arrives so that the time limits hold inside a line too.
  std::string line;
  bool heldReturn = false;
  auto takeLine = [&]() -> bool {  // false: the blank line that ends the head
    if (line.empty()) return false;
    rawText += line + "\r\n";
    if (!haveStatus) {
      statusLine = line;
      haveStatus = true;
    } else {
      size_t colon = line.find(':');
      std::string name = ToLowerAscii(colon == std::string::npos ? line : line.substr(0, colon));
      headers[name] =
          colon == std::string::npos ? std::string() : TrimLeading(line.substr(colon + 1), " \t");
    }
    line.clear();
    return true;
  };

  while (left > 0 && (connection.running == nullptr || *connection.running != 0)) {
    // A peer that trickles its head never lets the silence budget run down: the whole head
    // must come within the budget too, or it is no head.
    if (GetTickCount() - startTick > budget) return false;
    if (!socket.waitReadable(10)) {
      if (socket.isBroken()) break;
      if (left < 10) break;
      if (GetTickCount() - lastActivity > budget) break;
      Sleep(1);
      left -= 10;
      continue;
    }
    // What is waiting is taken at once; bytes after the head go back to the socket for the body.
    char chunk[4096];
    int got = socket.read(chunk, sizeof(chunk), connection.running);
    if (got <= 0) {
      // The stream ended (or the wait was stopped): what came of the line is its last line.
      if (heldReturn) line += '\r';
      takeLine();
      break;
    }
    lastActivity = GetTickCount();
    bool ended = false;
    for (int i = 0; i < got && !ended; ++i) {
      char byte = chunk[i];
      if (byte == '\n') {
        heldReturn = false;
        if (!takeLine()) {
          socket.pushBack(chunk + i + 1, got - i - 1);
          ended = true;
          break;
        }
        if (rawText.size() > kMaxHeadBytes) return false;
        continue;
      }
      if (heldReturn) line += '\r';
      heldReturn = byte == '\r';
      if (!heldReturn) line += byte;
      if (line.size() > Socket::kMaxLineLength) return false;
    }
    if (ended) break;
  }
  return haveStatus;
}

}  // namespace Ondrel
