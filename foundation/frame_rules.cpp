/*
 * Finds where the first frame of a byte stream ends and copies that frame out in the form it is
 * handed on. ParseFrame chooses the format from the first byte and fills a FrameInfo; CopyFrame
 * trusts that FrameInfo, so it may only follow a kComplete result on the same bytes. A chunked
 * body goes through WalkChunks twice, once to measure and once to copy. Nothing is kept between
 * calls, so a frame that was incomplete is parsed again from its first byte.
 */
#include "foundation/frame_rules.h"

#include <cstring>

namespace Network {

namespace {

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Folds ASCII letters only, so the result does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Position of the first CR LF at or after `from`, or `end` when there is none.
size_t FindLineEnd(const uint8_t* data, size_t from, size_t end) {
  // Both bytes of the pair must lie before `end`; a CR as the last byte is not a line end yet.
  for (size_t i = from; i + 1 < end; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n') return i;
  }
  return end;
}

// Only `name` is folded, so `wanted` must be lower case. Blanks between the name and the colon are
// dropped before the lengths are compared.
bool NameIs(const uint8_t* name, size_t length, const char* wanted) {
  size_t n = std::strlen(wanted);
  while (length > 0 && IsBlank(char(name[length - 1]))) --length;
  if (length != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(char(name[i])) != wanted[i]) return false;
  }
  return true;
}

bool ContainsLower(const uint8_t* text, size_t length, const char* wanted) {
  size_t n = std::strlen(wanted);
  // Written as a sum because `length - n` would wrap when the text is shorter than `wanted`.
  for (size_t i = 0; i + n <= length; ++i) {
    size_t k = 0;
    while (k < n && Lower(char(text[i + k])) == wanted[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The longest chunk-size or trailer line accepted.
constexpr size_t kMaxChunkLine = 4096;

// A chunk-size or trailer line from `pos` to the end of the bytes, its CR LF not there yet:
// incomplete while it can still become a line of kMaxChunkLine bytes (the longest one may have
// its CR already), else invalid.
FrameStatus UnendedLine(const uint8_t* data, size_t pos, size_t available) {
  const size_t tail = available - pos;
  if (tail <= kMaxChunkLine) return FrameStatus::kIncomplete;
  if (tail == kMaxChunkLine + 1 && data[available - 1] == '\r') return FrameStatus::kIncomplete;
  return FrameStatus::kInvalid;
}

// Walks a chunked body that starts at `pos`. Copies the chunk data to `out` when it is given.
// Sets the stream position after the last CR LF and the body length when complete.
FrameStatus WalkChunks(const uint8_t* data, size_t available, size_t pos, size_t headerLength,
                       uint8_t* out, size_t* end, size_t* bodyLength) {
  size_t body = 0;
  for (;;) {
    const size_t eol = FindLineEnd(data, pos, available);
    if (eol == available) return UnendedLine(data, pos, available);
    if (eol - pos > kMaxChunkLine) return FrameStatus::kInvalid;
    size_t i = pos;
    size_t size = 0;
    while (i < eol && HexValue(data[i]) >= 0) {
      size = size * 16 + size_t(HexValue(data[i]));
      // Testing after each digit keeps `size` small enough that the next multiplication by 16
      // cannot overflow, however many digits follow. "1A" gives 1, then 1 * 16 + 10 = 26.
      if (size > kMaxFrameSize) return FrameStatus::kInvalid;
      ++i;
    }
    if (i == pos) return FrameStatus::kInvalid;
    while (i < eol && IsBlank(char(data[i]))) ++i;
    if (i < eol && data[i] != ';') return FrameStatus::kInvalid;  // anything else than extensions
    pos = eol + 2;
    if (size == 0) break;
    // The limit counts the bytes handed on, header and chunk data; size lines and trailers are
    // left out of the sum.
    if (headerLength + body + size > kMaxFrameSize) return FrameStatus::kInvalid;
    // The extra 2 is the CR LF that closes the chunk data. `pos` lies just behind a CR LF that was
    // found, so it cannot exceed `available` and the subtraction cannot wrap.
    if (available - pos < size + 2) return FrameStatus::kIncomplete;
    if (data[pos + size] != '\r' || data[pos + size + 1] != '\n') return FrameStatus::kInvalid;
    if (out) std::memcpy(out + body, data + pos, size);
    body += size;
    // For "4", CR LF, "abcd", CR LF, "0", CR LF, CR LF the position goes from 0 to 3, then 9 after
    // the data, 12 after the zero size and 14 after the empty line: 14 bytes in the stream, 4 in
    // the body.
    pos += size + 2;
  }
  // Trailer lines up to the closing empty line.
  for (;;) {
    const size_t eol = FindLineEnd(data, pos, available);
    if (eol == available) return UnendedLine(data, pos, available);
    if (eol - pos > kMaxChunkLine) return FrameStatus::kInvalid;
    const bool empty = eol == pos;
    pos = eol + 2;
    if (empty) break;
  }
  *end = pos;
  *bodyLength = body;
  return FrameStatus::kComplete;
}

FrameStatus ParseHttp(const uint8_t* data, size_t available, FrameInfo* info) {
  // The header block ends after the first blank line.
  size_t headerEnd = 0;
  // Capping the search means a header block longer than kMaxFrameSize is never accepted, even if
  // its blank line has already arrived.
  const size_t searchEnd = available < kMaxFrameSize ? available : kMaxFrameSize;
  for (size_t i = 0; i + 3 < searchEnd; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
      headerEnd = i + 4;
      break;
    }
  }
  if (headerEnd == 0) return available >= kMaxFrameSize ? FrameStatus::kInvalid : FrameStatus::kIncomplete;

  bool haveLength = false;
  bool chunked = false;
  size_t contentLength = 0;
  // Header lines follow the status line; the block's last line is the empty one.
  size_t line = FindLineEnd(data, 0, headerEnd) + 2;
  // The last two bytes of the block are the CR LF of the empty line, so the walk stops before
  // them. Each line inside the block has its CR LF, so the search for `eol` succeeds.
  while (line + 2 < headerEnd) {
    const size_t eol = FindLineEnd(data, line, headerEnd);
    const uint8_t* colon = static_cast<const uint8_t*>(std::memchr(data + line, ':', eol - line));
    if (colon) {
      const size_t nameLength = size_t(colon - (data + line));
      size_t v = size_t(colon - data) + 1;
      while (v < eol && IsBlank(char(data[v]))) ++v;
      // The first Content-Length line counts; later ones are passed over without being parsed.
      if (NameIs(data + line, nameLength, "content-length") && !haveLength) {
        if (v == eol || data[v] < '0' || data[v] > '9') return FrameStatus::kInvalid;
        for (; v < eol && data[v] >= '0' && data[v] <= '9'; ++v) {
          contentLength = contentLength * 10 + size_t(data[v] - '0');
          // Checked per digit, so a long number is refused before it can overflow.
          if (contentLength > kMaxFrameSize) return FrameStatus::kInvalid;
        }
        haveLength = true;
      } else if (NameIs(data + line, nameLength, "transfer-encoding")) {
        if (ContainsLower(data + v, eol - v, "chunked")) chunked = true;
      }
    }
    line = eol + 2;
  }

  info->http = true;
  info->chunked = chunked;
  info->headerLength = uint32_t(headerEnd);
  if (chunked) {
    size_t end = 0;
    size_t body = 0;
    // Without an output buffer this only measures. The wire and body lengths stay 0 in `info`
    // unless the last chunk and the trailer are there.
    FrameStatus status = WalkChunks(data, available, headerEnd, headerEnd, nullptr, &end, &body);
    if (status != FrameStatus::kComplete) return status;
    info->wireLength = uint32_t(end);
    info->bodyLength = uint32_t(body);
    return FrameStatus::kComplete;
  }
  // Both terms are at most kMaxFrameSize here, so the sum cannot wrap.
  if (headerEnd + contentLength > kMaxFrameSize) return FrameStatus::kInvalid;
  if (available < headerEnd + contentLength) return FrameStatus::kIncomplete;
  info->wireLength = uint32_t(headerEnd + contentLength);
  info->bodyLength = uint32_t(contentLength);
  return FrameStatus::kComplete;
}

}  // namespace

FrameStatus ParseFrame(const uint8_t* data, size_t available, FrameInfo* info) {
  *info = FrameInfo();
  if (available == 0) return FrameStatus::kIncomplete;
  if (data[0] != kDataPacketMarker) return ParseHttp(data, available, info);
  // The marker byte and the four length bytes are needed before the length can be judged.
  if (available < 5) return FrameStatus::kIncomplete;
  const uint32_t length = ReadBigEndian32(data + 1);
  // The length counts the header too, so 17 is a frame with an empty body. Testing this before the
  // wait below keeps a bad length from holding the stream up for bytes that may never come.
  if (length < kDataPacketHeaderSize || length > kDataPacketMaxLength) return FrameStatus::kInvalid;
  if (available < length) return FrameStatus::kIncomplete;
  info->wireLength = length;
  info->headerLength = kDataPacketHeaderSize;
  info->bodyLength = length - kDataPacketHeaderSize;
  return FrameStatus::kComplete;
}

// `out` must have room for headerLength + bodyLength bytes. For a chunked answer that is less than
// wireLength, because the chunk lines are dropped.
void CopyFrame(const uint8_t* data, const FrameInfo& info, uint8_t* out) {
  if (!info.http) {
    std::memcpy(out, data, info.wireLength);
    // Converts the copy, so the received bytes stay in network order and can be parsed again.
    DataPacket::NetworkToHost(out);
    return;
  }
  std::memcpy(out, data, info.headerLength);
  if (!info.chunked) {
    std::memcpy(out + info.headerLength, data + info.headerLength, info.bodyLength);
    return;
  }
  size_t end = 0;
  size_t body = 0;
  // wireLength serves as the end of the input, which keeps the walk inside this frame. The status
  // is not needed, since ParseFrame has already walked the same bytes to completion.
  WalkChunks(data, info.wireLength, info.headerLength, info.headerLength, out + info.headerLength, &end, &body);
}

bool IsCompleteFrame(const uint8_t* data, size_t available) {
  FrameInfo info;
  return ParseFrame(data, available, &info) == FrameStatus::kComplete;
}

}  // namespace Network
