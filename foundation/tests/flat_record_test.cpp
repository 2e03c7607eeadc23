/*
 * Checks the byte layout shared by PacketWriter, PacketReader and the DataPacket header. Numbers
 * are stored high byte first, and texts and buffers follow a two-byte length. The two sides treat
 * lack of room differently: the writer silently skips a value that does not fit, while the reader
 * throws. The last test joins the parts into a whole frame, whose length is filled in after the
 * body is written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "foundation/data_packet.h"
#include "foundation/flat_record.h"

namespace {

// Takes ints so that values such as 0xFF and 'a' can share one list without casts.
ByteVector Bytes(std::initializer_list<int> list) {
  ByteVector out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// The writer fills memory of a fixed size and counts in used. Cutting the vector to that count
// leaves only the bytes written.
ByteVector Write(uint32_t capacity, const std::function<void(PacketWriter&)>& fill) {
  ByteVector memory(capacity);
  PacketWriter w(memory);
  fill(w);
  memory.resize(w.used);
  return memory;
}

// Catches only thrown text. An empty result means nothing was thrown, and an exception of another
// type passes through and fails the test.
std::string ThrownBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "";
}

struct WriteCase {
  const char* name;
  std::function<void(PacketWriter&)> fill;
  ByteVector expected;
};

// The 64-bit value is the exception to plain big-endian order: its low 32 bits go first, each half
// high byte first. So 0x0000000100000002 becomes 0 0 0 2, then 0 0 0 1. Writer and reader must
// keep to the same order.
TEST(PacketWriter, WritesBigEndianValues) {
  const WriteCase cases[] = {
      {"u8", [](PacketWriter& w) { w.WriteUInt8(0xAB); }, Bytes({0xAB})},
      {"u16", [](PacketWriter& w) { w.WriteUInt16(0x1234); }, Bytes({0x12, 0x34})},
      {"u32", [](PacketWriter& w) { w.WriteUInt32(0x01020304); }, Bytes({1, 2, 3, 4})},
      {"u64 low half first",
       [](PacketWriter& w) { w.WriteUInt64(0x0000000100000002ull); },
       Bytes({0, 0, 0, 2, 0, 0, 0, 1})},
      {"signed as its bit pattern",
       [](PacketWriter& w) { w.WriteUInt32(static_cast<uint32_t>(-2)); },
       Bytes({0xFF, 0xFF, 0xFF, 0xFE})},
      {"empty string", [](PacketWriter& w) { w.WriteString(""); }, Bytes({0, 0})},
      {"string, no terminator", [](PacketWriter& w) { w.WriteString("ab"); },
       Bytes({0, 2, 'a', 'b'})},
      {"buffer", [](PacketWriter& w) { w.WriteBuffer(Bytes({0, 9})); }, Bytes({0, 2, 0, 9})},
      {"chained", [](PacketWriter& w) { w.WriteUInt8(1).WriteUInt16(2).WriteString("x"); },
       Bytes({1, 0, 2, 0, 1, 'x'})},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(Write(64, c.fill), c.expected) << c.name;
  }
}

// After the 32-bit value one byte is left. The 16-bit value needs two and is skipped whole, so the
// last byte keeps its 0xEE. No error is reported, and a caller can notice a skip only by looking
// at used.
TEST(PacketWriter, SkipsEachValueThatDoesNotFit) {
  ByteVector memory(5, 0xEE);
  PacketWriter w(memory);
  w.WriteUInt32(0x0A0B0C0D).WriteUInt16(0x1122);
  EXPECT_EQ(w.used, 4u);
  EXPECT_EQ(memory, Bytes({0x0A, 0x0B, 0x0C, 0x0D, 0xEE}));
  // Each write tests only itself: a smaller value still goes in after a skip.
  w.WriteUInt8(0x77);
  EXPECT_EQ(w.used, 5u);
  EXPECT_EQ(memory[4], 0x77);

  ByteVector small(3);
  PacketWriter s(small);
  // The text needs 2 + 3 bytes and the buffer 2 + 2, both more than the 3 there are. Not even the
  // length is written.
  s.WriteString("abc").WriteBuffer(Bytes({1, 2}));
  EXPECT_EQ(s.used, 0u) << "a string needs its length plus two";
}

TEST(PacketWriter, RefusesTextLongerThanItsLengthField) {
  // The length field would keep only the low 16 bits and the record would read wrong.
  ByteVector memory(70000);
  PacketWriter w(memory);
  // 65536 is 0x10000, whose low 16 bits are 0, so such a text would be announced as empty with its
  // characters following as stray data. The single byte after the two refusals shows that writing
  // can go on.
  w.WriteString(std::string(65536, 'a')).WriteBuffer(ByteVector(65536)).WriteUInt8(5);
  EXPECT_EQ(w.used, 1u);
  w.WriteString(std::string(65535, 'a'));
  EXPECT_EQ(w.used, 1u + 2 + 65535);
}

TEST(PacketReader, ReadsBackWhatTheWriterWrote) {
  ByteVector data = Write(128, [](PacketWriter& w) {
    w.WriteUInt8(0xFE).WriteUInt16(0xBEEF).WriteUInt32(0xDEADBEEF).WriteUInt64(0x0000000100000002ull);
    w.WriteString("").WriteString("text").WriteBuffer(ByteVector()).WriteBuffer(Bytes({0, 1, 2}));
  });
  PacketReader r(data);
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  // The old contents show that reading an empty text or buffer replaces what the variable held.
  std::string empty = "old", text;
  ByteVector none = Bytes({9}), some;
  r.ReadUInt8(u8).ReadUInt16(u16).ReadUInt32(u32).ReadUInt64(u64);
  r.ReadString(empty).ReadString(text).ReadBuffer(none).ReadBuffer(some);
  EXPECT_EQ(u8, 0xFE);
  EXPECT_EQ(u16, 0xBEEF);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(u64, 0x0000000100000002ull);
  EXPECT_EQ(empty, "");
  EXPECT_EQ(text, "text");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(some, Bytes({0, 1, 2}));
  EXPECT_EQ(r.remaining, 0u);
  EXPECT_EQ(r.cursor, data.data() + data.size());
}

TEST(PacketReader, ThrowsInvalidPacketOnShortData) {
  struct Case {
    const char* name;
    ByteVector data;
    std::function<void(PacketReader&)> read;
  };
  const Case cases[] = {
      {"u8 of nothing", ByteVector(), [](PacketReader& r) { uint8_t v; r.ReadUInt8(v); }},
      {"u16 with 1 left", Bytes({1}), [](PacketReader& r) { uint16_t v; r.ReadUInt16(v); }},
      {"u32 with 3 left", Bytes({1, 2, 3}), [](PacketReader& r) { uint32_t v; r.ReadUInt32(v); }},
      {"u64 with 7 left", ByteVector(7), [](PacketReader& r) { uint64_t v; r.ReadUInt64(v); }},
      {"string length of one byte", Bytes({0}),
       [](PacketReader& r) { std::string v; r.ReadString(v); }},
      {"string says 10, 9 left", Bytes({0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
       [](PacketReader& r) { std::string v; r.ReadString(v); }},
      {"buffer says 3, 2 left", Bytes({0, 3, 1, 2}),
       [](PacketReader& r) { ByteVector v; r.ReadBuffer(v); }},
  };
  for (const Case& c : cases) {
    PacketReader r(c.data);
    EXPECT_EQ(ThrownBy([&] { c.read(r); }), "invalid packet.") << c.name;
    // Where the length was readable but the content too short, the length counts as unread as
    // well, so the reader still stands at the start of the value.
    EXPECT_EQ(r.remaining, c.data.size()) << c.name << ": nothing consumed";
  }

  // Nothing is copied into the caller's variable before the throw.
  ByteVector data = Bytes({0, 10, 'a', 'b'});
  PacketReader r(data);
  std::string kept = "kept";
  ThrownBy([&] { r.ReadString(kept); });
  EXPECT_EQ(kept, "kept");
}

TEST(DataPacket, HeaderGoesOutInNetworkOrderAndArgumentStays) {
  DataPacket h;
  h.totalLength = 0x11223344;
  h.commandId = 1005;
  h.sequence = 0x0102;
  h.status = 0xA0B0;
  h.connId = 0xCAFEBABE;
  ByteVector out = Write(32, [&](PacketWriter& w) { w.WriteHeader(h); });
  // The 17 bytes are the marker, the total length (4), the command id (4), the sequence (2), the
  // status (2) and the connection id (4). The command id 1005 is 0x03ED.
  EXPECT_EQ(out, Bytes({0xFE, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x03, 0xED, 0x01, 0x02, 0xA0, 0xB0,
                        0xCA, 0xFE, 0xBA, 0xBE}));
  EXPECT_EQ(h.totalLength, 0x11223344u);
  EXPECT_EQ(h.commandId, 1005u);
  EXPECT_EQ(h.connId, 0xCAFEBABEu);

  // In place both ways; the marker byte is untouched.
  uint8_t raw[kDataPacketHeaderSize];
  std::memcpy(raw, out.data(), sizeof raw);
  // A value other than the usual 0xFE, so that a change to the marker would show. The last
  // comparison skips this byte for the same reason.
  raw[0] = 0x42;
  DataPacket::NetworkToHost(raw);
  DataPacket back;
  // Copying the raw bytes over the struct works only while DataPacket has no padding and is
  // exactly as long as the header.
  std::memcpy(&back, raw, sizeof back);
  EXPECT_EQ(back.marker, 0x42);
  EXPECT_EQ(back.totalLength, 0x11223344u);
  EXPECT_EQ(back.commandId, 1005u);
  EXPECT_EQ(back.sequence, 0x0102);
  EXPECT_EQ(back.status, 0xA0B0);
  EXPECT_EQ(back.connId, 0xCAFEBABEu);
  DataPacket::HostToNetwork(raw);
  EXPECT_EQ(0, std::memcmp(raw + 1, out.data() + 1, kDataPacketHeaderSize - 1));
}

// The length field stays 0 here although 17 bytes go out, unlike in an ordinary frame, where it
// counts the header too. The command id is 0xFFFE.
TEST(DataPacket, StopPacketBytes) {
  StopPacket stop;
  uint8_t raw[kDataPacketHeaderSize];
  stop.ToNetwork(raw);
  EXPECT_EQ(ByteVector(raw, raw + sizeof raw),
            Bytes({0xFE, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DataPacket, FrameRecipePatchesTheLength) {
  // Header with length 0, the body, then the used count written at offset 1.
  ByteVector frame(8192);
  PacketWriter w(frame);
  DataPacket h;
  h.commandId = 1005;
  w.WriteHeader(h).WriteString("");
  // The total is known only once the body is written, so it is patched in behind the marker byte.
  // It counts the whole frame: 17 bytes of header and 2 for the empty text make 19.
  StoreBigEndian32(frame.data() + 1, w.used);
  frame.resize(w.used);
  EXPECT_EQ(frame, Bytes({0xFE, 0, 0, 0, 19, 0, 0, 0x03, 0xED, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  DataPacket got;
  got.FromNetwork(frame.data());
  EXPECT_EQ(got.totalLength, 19u);
  // The total includes the header, so 19 - 17 leaves 2 bytes for the body. The subtraction needs a
  // total of at least 17.
  PacketReader body(frame.data() + kDataPacketHeaderSize, got.totalLength - kDataPacketHeaderSize);
  std::string text = "x";
  body.ReadString(text);
  EXPECT_EQ(text, "");
}

}  // namespace
