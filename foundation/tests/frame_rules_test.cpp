// Where frames end in a byte stream: 0xFE frames and HTTP answers, complete, incomplete, invalid.
#include "foundation/frame_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Network::FrameInfo;
using Network::FrameStatus;

namespace {

// Builds a 17-byte header and appends the tail: marker, four length bytes, command 42, sequence 7,
// two zero bytes and connection 9. The length is written as given and never taken from the tail,
// so a case can announce more than it carries: FeFrame(20, "ab") says 20 but holds 19 bytes.
std::string FeFrame(uint32_t length, const std::string& tail = std::string()) {
  std::string f = "\xFE";
  // Shifts of 24, 16, 8 and 0 put the highest byte first, so 20 becomes 00 00 00 14 whatever the
  // byte order of the machine.
  for (int shift = 24; shift >= 0; shift -= 8) f += char(length >> shift);
  // The explicit count of 12 is needed because the literal begins with a zero byte; without it the
  // string would be empty.
  f += std::string("\x00\x00\x00\x2A\x00\x07\x00\x00\x00\x00\x00\x09", 12);
  return f + tail;
}

FrameStatus Parse(const std::string& bytes, FrameInfo* info) {
  return Network::ParseFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), info);
}

// The output has room for header plus body, not for wireLength: a chunked answer loses its size
// lines and line breaks on the way. Call it only after a parse that returned kComplete, since the
// sizes come from info.
std::string HandedOn(const std::string& bytes, const FrameInfo& info) {
  std::vector<uint8_t> out(info.headerLength + info.bodyLength);
  Network::CopyFrame(reinterpret_cast<const uint8_t*>(bytes.data()), info, out.data());
  return std::string(out.begin(), out.end());
}

// Turns a status into a word, so that a failed comparison prints text instead of an enum value.
const char* Name(FrameStatus s) {
  return s == FrameStatus::kComplete ? "complete" : s == FrameStatus::kIncomplete ? "incomplete" : "invalid";
}

// A length below the 17 header bytes or above 0x100000 is invalid, and exactly 0x100000 is still
// allowed. The verdict needs only the marker and the four length bytes: a length of 0 is refused
// with five bytes present, while three bytes are merely incomplete.
TEST(FrameRules, FeFrames) {
  struct Case {
    const char* what;
    std::string bytes;
    FrameStatus status;
    // Compared only for complete frames; the zeros in the other rows are fillers.
    uint32_t wire;
  } cases[] = {
      {"header only", FeFrame(17), FrameStatus::kComplete, 17},
      {"with body and a following frame", FeFrame(20, "abc") + FeFrame(17), FrameStatus::kComplete, 20},
      {"body still missing", FeFrame(20, "ab"), FrameStatus::kIncomplete, 0},
      {"length field not there yet", std::string("\xFE\x00\x00", 3), FrameStatus::kIncomplete, 0},
      {"length 16", FeFrame(16), FrameStatus::kInvalid, 0},
      {"length 0 seen before the header is whole", FeFrame(0).substr(0, 5), FrameStatus::kInvalid, 0},
      {"length 1 MiB + 1", FeFrame(0x100001), FrameStatus::kInvalid, 0},
      {"length 1 MiB waits for its bytes", FeFrame(0x100000, "x"), FrameStatus::kIncomplete, 0},
  };
  for (const Case& c : cases) {
    FrameInfo info;
    EXPECT_EQ(Name(Parse(c.bytes, &info)), Name(c.status)) << c.what;
    if (c.status == FrameStatus::kComplete) {
      EXPECT_EQ(info.wireLength, c.wire) << c.what;
      EXPECT_EQ(info.headerLength, 17u) << c.what;
      // The announced length includes the header, so 20 leaves 3 body bytes even when another
      // frame follows in the same buffer.
      EXPECT_EQ(info.bodyLength, c.wire - 17) << c.what;
      EXPECT_FALSE(info.http) << c.what;
    }
  }
}

// On the wire the length 20 is 00 00 00 14; after CopyFrame the fields can be read directly as
// numbers. The body behind the 17 header bytes must come through unchanged.
TEST(FrameRules, FeFrameIsHandedOnWithItsHeaderInHostOrder) {
  const std::string bytes = FeFrame(20, "abc");
  FrameInfo info;
  ASSERT_EQ(Parse(bytes, &info), FrameStatus::kComplete);
  const std::string out = HandedOn(bytes, info);
  DataPacket header;
  // Copying into a DataPacket avoids reading the fields through a cast pointer into a character
  // buffer.
  std::memcpy(&header, out.data(), sizeof header);
  EXPECT_EQ(header.marker, 0xFE);
  EXPECT_EQ(header.totalLength, 20u);
  EXPECT_EQ(header.commandId, 42u);
  EXPECT_EQ(header.sequence, 7u);
  EXPECT_EQ(header.connId, 9u);
  EXPECT_EQ(out.substr(17), "abc");
}

TEST(FrameRules, HttpAnswers) {
  // A header block of 38 bytes announcing 5 body bytes.
  const std::string head38 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  // The wire lengths 43 and 42 in the table build on this size: 17 bytes of status line, 19 of
  // Content-Length line and 2 for the blank line, then 5 body bytes.
  ASSERT_EQ(head38.size(), 38u);
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string sixteen = "0123456789abcdef";
  struct Case {
    const char* what;
    std::string bytes;
    FrameStatus status;
    // Counts the bytes taken from the stream, chunk framing and trailers included, but nothing of
    // a following answer. In the 0x10 case that is 47 + 4 + 18 + 3 + 5 + 5 = 82, while the body is
    // only 16 + 3 = 19 bytes.
    uint32_t wire;
    std::string body;
  } cases[] = {
      {"content-length complete at 43", head38 + "hello", FrameStatus::kComplete, 43, "hello"},
      {"content-length waits at 42", head38 + "hell", FrameStatus::kIncomplete, 0, ""},
      {"next answer follows", head38 + "helloHTTP/1.1", FrameStatus::kComplete, 43, "hello"},
      {"header name in any case, blanks", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:   3\r\n\r\nabc", FrameStatus::kComplete,
       43, "abc"},
      {"no length, no chunks: header block only", "HTTP/1.1 204 No Content\r\nServer: x\r\n\r\nrest",
       FrameStatus::kComplete, 38, ""},
      {"content-length inside the body does not count",
       "HTTP/1.1 200 OK\r\nX: 1\r\n\r\ncontent-length: 99\r\n", FrameStatus::kComplete, 25, ""},
      {"content-length inside another header's value does not count",
       "HTTP/1.1 200 OK\r\nX-Note: content-length: 7\r\nContent-Length: 2\r\n\r\nok", FrameStatus::kComplete, 67,
       "ok"},
      {"header block not ended", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", FrameStatus::kIncomplete, 0, ""},
      {"chunk size 0x10 is not the last chunk",
       chunkedHead + "10\r\n" + sixteen + "\r\n3\r\nxyz\r\n0\r\n\r\n", FrameStatus::kComplete,
       uint32_t(chunkedHead.size() + 4 + 18 + 3 + 5 + 5), sixteen + "xyz"},
      {"chunk data holding 0 CR LF",
       chunkedHead + "5\r\na0\r\nb\r\n0\r\n\r\n", FrameStatus::kComplete, uint32_t(chunkedHead.size() + 15),
       "a0\r\nb"},
      {"chunk extensions and trailers",
       chunkedHead + "4;name=v\r\nwxyz\r\n0;last\r\nExpires: never\r\nX: y\r\n\r\nnext",
       FrameStatus::kComplete, uint32_t(chunkedHead.size() + 48), "wxyz"},
      {"upper-case hex, chunked among other codings",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
       FrameStatus::kComplete, 73, "0123456789"},
      {"chunked wins over content-length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       FrameStatus::kComplete, 80, "ok"},
      {"chunked: last chunk seen, trailer end missing", chunkedHead + "2\r\nok\r\n0\r\n", FrameStatus::kIncomplete,
       0, ""},
      {"chunked: data still missing", chunkedHead + "10\r\n0123", FrameStatus::kIncomplete, 0, ""},
      {"chunked: size line not ended", chunkedHead + "1", FrameStatus::kIncomplete, 0, ""},
      {"chunked: size not hexadecimal", chunkedHead + "zz\r\n", FrameStatus::kInvalid, 0, ""},
      {"chunked: data not followed by CR LF", chunkedHead + "2\r\nokX\r\n0\r\n\r\n", FrameStatus::kInvalid, 0, ""},
      {"content-length not a number", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", FrameStatus::kInvalid, 0, ""},
      {"answer larger than the slot", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n", FrameStatus::kInvalid,
       0, ""},
      {"length that would overflow", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       FrameStatus::kInvalid, 0, ""},
      {"chunk larger than the slot", chunkedHead + "100000\r\n", FrameStatus::kInvalid, 0, ""},
  };
  for (const Case& c : cases) {
    FrameInfo info;
    const FrameStatus status = Parse(c.bytes, &info);
    // Compares the words and not the pointers, so a mismatch shows both statuses as text.
    EXPECT_STREQ(Name(status), Name(c.status)) << c.what;
    // The sizes in info are read only when the answer was expected to be complete and is; a wrong
    // status has already been reported by the line before.
    if (status != FrameStatus::kComplete || c.status != FrameStatus::kComplete) continue;
    EXPECT_TRUE(info.http) << c.what;
    EXPECT_EQ(info.wireLength, c.wire) << c.what;
    const std::string out = HandedOn(c.bytes, info);
    // An HTTP header block is handed on byte for byte, unlike the 0xFE header, whose numbers
    // change their byte order.
    EXPECT_EQ(out.substr(0, info.headerLength), c.bytes.substr(0, info.headerLength)) << c.what;
    // For chunked answers this is the joined chunk data, without size lines, extensions or
    // trailers.
    EXPECT_EQ(out.substr(info.headerLength), c.body) << c.what;
  }
}

TEST(FrameRules, ChunkedBodiesAddUpAgainstTheSlot) {
  // Many small chunks whose sum passes 1 MiB: invalid, although no single chunk is large.
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string bytes = head;
  // Hexadecimal 8000 is 32768 data bytes, so a chunk takes 32776 bytes with its framing. The loop
  // stops after 34 chunks, whose data adds up to 1114112 bytes, above the limit of 1048576. No
  // last chunk follows, so a parser that did not add up the sizes would answer incomplete instead
  // of invalid.
  const std::string chunk = "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
  while (bytes.size() < 0x100000 + 0x10000) bytes += chunk;
  FrameInfo info;
  EXPECT_EQ(Parse(bytes, &info), FrameStatus::kInvalid);
  // A header block that has not ended within a slot's worth of bytes is invalid too.
  EXPECT_EQ(Parse("HTTP/1.1 200 OK\r\nX: " + std::string(0x100000, 'a'), &info), FrameStatus::kInvalid);
}

// A chunk-size or trailer line of the longest length (4096 bytes) that has arrived up to its CR
// is still incomplete: its LF may come with the next read. One byte more can never be a line.
TEST(FrameRules, TheLongestChunkLineCutAfterItsReturnWaitsForItsLineFeed) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A chunk of size 1 with a long extension: 2 + 4094 characters make exactly 4096.
  const std::string sizeLine = "1;" + std::string(4094, 'e');
  // The same length for a trailer: 3 + 4093 characters.
  const std::string trailer = "X: " + std::string(4093, 't');
  const struct {
    const char* what;
    std::string before;  // the bytes before the long line
    std::string line;
    std::string after;  // its CR LF and what follows
  } cases[] = {
      {"chunk-size line", head, sizeLine, "\r\nx\r\n0\r\n\r\n"},
      {"trailer line", head + "1\r\nx\r\n0\r\n", trailer, "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.line.size(), 4096u);
    const std::string frame = c.before + c.line + c.after;
    FrameInfo info;
    EXPECT_EQ(Parse(frame, &info), FrameStatus::kComplete);
    // Cut at three places around the line end: with the CR but no LF, without either, and then
    // with a 4097th character. The first two can still become a valid line, the last cannot.
    EXPECT_EQ(Parse(frame.substr(0, c.before.size() + c.line.size() + 1), &info), FrameStatus::kIncomplete);
    EXPECT_EQ(Parse(frame.substr(0, c.before.size() + c.line.size()), &info), FrameStatus::kIncomplete);
    EXPECT_EQ(Parse(c.before + c.line + "e", &info), FrameStatus::kInvalid);
    // A line end after the 4097th character does not rescue the line.
    EXPECT_EQ(Parse(c.before + c.line + "e\r\n", &info), FrameStatus::kInvalid);
  }
}

TEST(FrameRules, IsCompleteFrame) {
  const std::string frame = FeFrame(17);
  EXPECT_TRUE(Network::IsCompleteFrame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
  // The same 17 bytes with a size of 16: only the size passed in counts, not what lies behind it
  // in memory.
  EXPECT_FALSE(Network::IsCompleteFrame(reinterpret_cast<const uint8_t*>(frame.data()), 16));
  // A null pointer is accepted together with size 0 and means no frame.
  EXPECT_FALSE(Network::IsCompleteFrame(nullptr, 0));
}

}  // namespace
