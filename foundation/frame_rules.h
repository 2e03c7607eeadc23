// Where a frame ends in a byte stream: the 0xFE frames of the bus and the HTTP answers of the
// platform's server, which arrive on the same kind of connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/data_packet.h"

namespace Network {

enum class FrameStatus {
  kIncomplete,  // more bytes are needed
  kComplete,
  kInvalid,     // can never become a frame: the connection is broken
};

struct FrameInfo {
  bool http = false;
  bool chunked = false;
  uint32_t wireLength = 0;    // bytes the frame takes in the stream
  uint32_t headerLength = 0;  // 17, or the HTTP header block with its blank line
  uint32_t bodyLength = 0;    // body bytes as handed on (a chunked body de-chunked)
};

// The most a frame may hold as handed on (header and body): the size of an event slot.
constexpr uint32_t kMaxFrameSize = kDataPacketMaxLength;

// A stream that begins with 0xFE holds a frame whose length field L satisfies 17 <= L <= 1 MiB;
// a length outside that range is invalid as soon as the field is there. Anything else is an
// HTTP answer: a header block up to the first blank line, then a body whose length comes from a
// Content-Length header line, or from the chunks when Transfer-Encoding names "chunked" (which
// wins over Content-Length), or no body at all. An answer whose header block and body would not
// fit kMaxFrameSize, a malformed length or a malformed chunk is invalid.
FrameStatus ParseFrame(const uint8_t* data, size_t available, FrameInfo* info);

// Writes a complete frame as it is handed on, headerLength + bodyLength bytes: an 0xFE frame with
// its header converted to host order, or an HTTP answer's header block followed by its body.
void CopyFrame(const uint8_t* data, const FrameInfo& info, uint8_t* out);

// True when the bytes begin with a complete frame.
bool IsCompleteFrame(const uint8_t* data, size_t available);

}  // namespace Network
