// The HTTP client's readers of the byte stream, over a socket in memory: the answer's head
// (status line, header lines, the bytes after the blank line handed back for the body) and the
// chunked body decoder, read in pieces of the sizes the first input byte picks.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "transfer/ondrel/http_client.h"

using Ondrel::HttpClient;

namespace {

void Head(const uint8_t* data, uint32_t size) {
  Ondrel::Socket socket(0, false);
  socket.pushBack(reinterpret_cast<const char*>(data), static_cast<int>(size));
  Ondrel::HttpConnection connection(&socket, nullptr, 100);
  std::string status, raw;
  Ondrel::HeaderMap headers;
  if (!HttpClient::ReadResponseHead(connection, status, headers, raw)) return;
  FUZZ_CHECK(!status.empty());
  // Each line comes back with CR LF: at most twice the input, and the last line once more.
  FUZZ_CHECK(raw.size() <= 2 * static_cast<size_t>(size) + 2);
  // What is left for the body is the tail of the input.
  FUZZ_CHECK(socket.pushedBackSize() <= size);
}

void Chunked(uint8_t pick, const uint8_t* data, uint32_t size) {
  Ondrel::Socket socket(0, false);
  socket.pushBack(reinterpret_cast<const char*>(data), static_cast<int>(size));
  HttpClient::HttpChunkedStream stream(&socket);
  const int piece = 1 + (pick >> 1);
  std::vector<char> buffer(piece);
  uint64_t total = 0;
  for (;;) {
    int got = stream.read(buffer.data(), piece, nullptr);
    if (got <= 0) break;
    FUZZ_CHECK(got <= piece);
    total += static_cast<uint64_t>(got);
    FUZZ_CHECK(total <= size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
  fuzzinput::Split in;
  if (!fuzzinput::SplitPick(raw, rawSize, &in)) return 0;
  if (in.pick % 2 == 0)
    Head(in.data, in.size);
  else
    Chunked(in.pick, in.data, in.size);
  return 0;
}
