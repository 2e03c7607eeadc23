// Where a frame ends in a byte stream: the 0xFE frames of the bus and the platform server's HTTP
// answers (with Content-Length or chunked bodies), and the copy of a complete frame.
#include <cstring>
#include <vector>

#include "foundation/frame_rules.h"
#include "fuzz_input.h"

using Network::FrameInfo;
using Network::FrameStatus;

namespace {

FrameStatus Parse(const std::vector<uint8_t>& stream, size_t available, FrameInfo* info) {
  // A copy of just the bytes offered, so a look past them is seen.
  std::vector<uint8_t> offered(stream.begin(), stream.begin() + available);
  *info = FrameInfo();
  FrameStatus status = Network::ParseFrame(offered.data(), available, info);
  FUZZ_CHECK(Network::IsCompleteFrame(offered.data(), available) ==
             (status == FrameStatus::kComplete));
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> stream(data, data + size);
  FrameInfo info;
  if (Parse(stream, size, &info) != FrameStatus::kComplete) return 0;

  FUZZ_CHECK(info.wireLength <= size);
  FUZZ_CHECK(info.headerLength <= info.wireLength);
  FUZZ_CHECK(static_cast<uint64_t>(info.headerLength) + info.bodyLength <= Network::kMaxFrameSize);
  std::vector<uint8_t> out(info.headerLength + info.bodyLength);
  std::vector<uint8_t> frame(stream.begin(), stream.begin() + info.wireLength);
  Network::CopyFrame(frame.data(), info, out.data());

  // The frame does not depend on what follows it, and no part of it is already a frame or
  // already broken.
  FrameInfo alone;
  FUZZ_CHECK(Parse(stream, info.wireLength, &alone) == FrameStatus::kComplete);
  FUZZ_CHECK(alone.wireLength == info.wireLength && alone.headerLength == info.headerLength &&
             alone.bodyLength == info.bodyLength && alone.http == info.http &&
             alone.chunked == info.chunked);
  std::vector<size_t> cuts = {info.wireLength - 1u, info.wireLength / 2u, 1u};
  // Where a line's length limit bites: a long line that has arrived up to its CR.
  size_t lineStart = 0;
  for (size_t i = 0; i < info.wireLength; ++i) {
    if (frame[i] == '\n') lineStart = i + 1;
    if (frame[i] == '\r' && i - lineStart >= 4000) cuts.push_back(i + 1);
  }
  for (size_t cut : cuts) {
    if (cut == 0 || cut >= info.wireLength) continue;
    FrameInfo part;
    FUZZ_CHECK(Parse(stream, cut, &part) == FrameStatus::kIncomplete);
  }
  return 0;
}
