/*
 * Checks what a KVPacket keeps under its integer keys and what comes back out. Values go in
 * through typed setters, are held as a type code with raw bytes in a CKeyPair, and are read either
 * through the packet or from the pair that Find returns. Setters refuse oversized values by
 * throwing a text, while getters answer false and leave the caller's variable alone. Records are
 * written into a buffer value and read back in the same field order. The last tests cover shared
 * ownership and independent copies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/kv_packet.h"

namespace {

// Returns the thrown text, or an empty string when nothing was thrown. Only const char* is caught,
// so an exception of another type still fails the test. The copy into a string makes the
// comparison go by content and not by address.
std::string ThrownBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "";
}

// Gives the lowest n bytes of v, highest first: BigEndian(0xFFFE, 2) is FF FE.
ByteVector BigEndian(uint32_t v, int n) {
  ByteVector out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// Floating-point values are expected in the machine's own byte order, unlike the integers, so
// their bytes are copied unchanged.
template <class T>
ByteVector HostBytes(T v) {
  ByteVector out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

TEST(KVPacket, NewPacketHeader) {
  KVPacket p;
  EXPECT_EQ(p.marker, 0xFE);
  EXPECT_EQ(p.totalLength, 0u);
  EXPECT_EQ(p.commandId, 0u);
  EXPECT_EQ(p.sequence, 0);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.connId, 0u);
  EXPECT_TRUE(p.values.map.empty());
}

TEST(KVPacket, Limits) {
  struct Case {
    const char* name;
    std::function<void(KVPacket&)> set;
    const char* thrown;  // "" when stored
  };
  // The largest size is 65534 for buffers and texts alike. For a text the terminating zero is not
  // counted in this limit but is stored, which brings it to 65535 bytes.
  const Case cases[] = {
      {"buffer of 65534 bytes", [](KVPacket& p) { p.SetBuffer(1, ByteVector(65534, 7)); }, ""},
      {"buffer of 65535 bytes", [](KVPacket& p) { p.SetBuffer(1, ByteVector(65535)); },
       "buffer is too large!"},
      {"buffer of 70000 bytes", [](KVPacket& p) { p.SetBuffer(1, ByteVector(70000)); },
       "buffer is too large!"},
      {"buffer of 65534 bytes moved in", [](KVPacket& p) { p.TakeBuffer(1, ByteVector(65534, 7)); },
       ""},
      {"buffer of 65535 bytes moved in", [](KVPacket& p) { p.TakeBuffer(1, ByteVector(65535)); },
       "buffer is too large!"},
      {"text of 65534 characters", [](KVPacket& p) { p.SetString(1, std::string(65534, 'a')); },
       ""},
      {"text of 65535 characters", [](KVPacket& p) { p.SetString(1, std::string(65535, 'a')); },
       "string is too long!"},
      {"record of 65535 bytes",
       [](KVPacket& p) {
         struct Big {
           // SetRecord needs nothing but this method; the limit applies to the bytes it produces.
           void Serialize(ByteVector& out) const { out.assign(65535, 1); }
         };
         p.SetRecord(1, Big());
       },
       "buffer is too large!"},
  };
  for (const Case& c : cases) {
    KVPacket p;
    EXPECT_EQ(ThrownBy([&] { c.set(p); }), c.thrown) << c.name;
    // An empty expected text begins with a zero character, so *c.thrown is false exactly when the
    // value should have been stored.
    EXPECT_EQ(p.values.map.size(), *c.thrown ? 0u : 1u) << c.name;
    // The map finds pairs by key and owned holds them; a refused setter must add to neither.
    EXPECT_EQ(p.values.owned.size(), *c.thrown ? 0u : 1u) << c.name << ": nothing left behind";
  }

  KVPacket p;
  p.SetString(1, std::string(65534, 'a'));
  ASSERT_EQ(p.Find(1)->Bytes().size(), 65535u) << "the text with its zero";
}

// The size is checked before the existing pair is changed, so a caller that catches the text still
// has the former value under the key.
TEST(KVPacket, RefusedSetterKeepsTheOldValue) {
  KVPacket p;
  p.SetString(4, "old");
  EXPECT_EQ(ThrownBy([&] { p.SetString(4, std::string(65535, 'x')); }), "string is too long!");
  p.SetBuffer(5, ByteVector{1, 2});
  EXPECT_EQ(ThrownBy([&] { p.SetBuffer(5, ByteVector(65535)); }), "buffer is too large!");
  EXPECT_EQ(ThrownBy([&] { p.TakeBuffer(5, ByteVector(65535)); }), "buffer is too large!");
  std::string text;
  ByteVector bytes;
  EXPECT_TRUE(p.GetString(4, text));
  EXPECT_EQ(text, "old");
  EXPECT_TRUE(p.GetBuffer(5, bytes));
  EXPECT_EQ(bytes, (ByteVector{1, 2}));
}

// The keys are chosen equal to the type codes. Integers are stored highest byte first, so -2 as 32
// bits is FF FF FF FE, and a text keeps its terminating zero.
TEST(KVPacket, StoredFormOfEveryType) {
  KVPacket p;
  p.SetInt8(1, -2);
  p.SetUInt8(2, 0xF0);
  p.SetInt32(7, -2);
  p.SetUInt32(8, 0x01020304);
  p.SetString(11, "ab");
  p.SetBuffer(12, ByteVector{0, 1});
  struct Case {
    int key;
    uint8_t type;
    ByteVector bytes;
  };
  const Case cases[] = {
      {1, 1, {0xFE}},
      {2, 2, {0xF0}},
      {7, 7, {0xFF, 0xFF, 0xFF, 0xFE}},
      {8, 8, {1, 2, 3, 4}},
      {11, 11, {'a', 'b', 0}},
      {12, 12, {0, 1}},
  };
  for (const Case& c : cases) {
    const CKeyPair* pair = p.Find(c.key);
    // Stops here when the key is missing, because the next lines go through the pointer.
    ASSERT_NE(pair, nullptr) << c.key;
    EXPECT_EQ(pair->Type(), c.type) << c.key;
    EXPECT_EQ(pair->Bytes(), c.bytes) << c.key;
  }
}

TEST(KVPacket, RoundTripsAndWrongTypes) {
  KVPacket p;
  p.SetInt8(1, -100);
  p.SetUInt8(2, 200);
  p.SetInt32(3, -123456789);
  p.SetUInt32(4, 4000000000u);
  p.SetString(5, "中文 text");
  p.SetBuffer(6, ByteVector{0, 0xFF, 0});

  int32_t i32 = 0;
  // GetInt32 also reads the narrower types and keeps their value: the signed byte -100 stays
  // negative, and the unsigned 200 does not turn into -56.
  EXPECT_TRUE(p.GetInt32(1, i32));
  EXPECT_EQ(i32, -100);
  EXPECT_TRUE(p.GetInt32(2, i32));
  EXPECT_EQ(i32, 200);
  EXPECT_TRUE(p.GetInt32(3, i32));
  EXPECT_EQ(i32, -123456789);
  uint32_t u32 = 0;
  EXPECT_TRUE(p.Find(4)->GetUInt32(u32));
  EXPECT_EQ(u32, 4000000000u);
  int8_t i8 = 0;
  EXPECT_TRUE(p.Find(1)->GetInt8(i8));
  EXPECT_EQ(i8, -100);
  uint8_t u8 = 0;
  EXPECT_TRUE(p.Find(2)->GetUInt8(u8));
  EXPECT_EQ(u8, 200);
  std::string text;
  EXPECT_TRUE(p.GetString(5, text));
  EXPECT_EQ(text, "中文 text");
  ByteVector bytes;
  EXPECT_TRUE(p.GetBuffer(6, bytes));
  EXPECT_EQ(bytes, (ByteVector{0, 0xFF, 0}));

  // Wrong type or missing key: false, the variable untouched.
  i32 = 77;
  EXPECT_FALSE(p.GetInt32(5, i32)) << "text is not numeric";
  EXPECT_FALSE(p.GetInt32(6, i32)) << "buffer is not numeric";
  EXPECT_FALSE(p.GetInt32(99, i32)) << "missing";
  EXPECT_EQ(i32, 77);
  text = "keep";
  EXPECT_FALSE(p.GetString(3, text));
  EXPECT_FALSE(p.GetString(6, text)) << "a buffer is not a text";
  EXPECT_FALSE(p.GetString(99, text));
  EXPECT_EQ(text, "keep");
  bytes = ByteVector{9};
  EXPECT_FALSE(p.GetBuffer(5, bytes)) << "a text is not a buffer";
  EXPECT_FALSE(p.GetBuffer(99, bytes));
  EXPECT_EQ(bytes, ByteVector{9});
  EXPECT_EQ(p.Find(99), nullptr);
  CKeyPair empty;
  // A pair that was never set holds no number and is refused like a wrong type.
  EXPECT_FALSE(empty.GetUInt32(u32));
}

// Widening follows the sign of the stored type: byte FF is 255 as uint8 but -1 as int8. Narrowing
// keeps the low 8 bits, and fractions are cut towards zero first: 300.9 becomes 300, which is
// 0x12C, and its low byte 0x2C is 44.
TEST(CKeyPair, NumericConversions) {
  struct Case {
    const char* name;
    uint8_t type;
    ByteVector bytes;
    int32_t i32;
    uint32_t u32;
    int8_t i8;
    uint8_t u8;
  };
  const Case cases[] = {
      {"uint8 0xFF", 2, {0xFF}, 255, 255, -1, 0xFF},
      {"int8 0xFF", 1, {0xFF}, -1, 0xFFFFFFFFu, -1, 0xFF},
      {"int32 0x1234", 7, BigEndian(0x1234, 4), 0x1234, 0x1234, 0x34, 0x34},
      {"uint32 0x80000001", 8, BigEndian(0x80000001u, 4), static_cast<int32_t>(0x80000001u),
       0x80000001u, 1, 1},
      {"int16 0xFFFE", 3, BigEndian(0xFFFE, 2), -2, 0xFFFFFFFEu, -2, 0xFE},
      {"uint16 0xFFFE", 4, BigEndian(0xFFFE, 2), 0xFFFE, 0xFFFE, -2, 0xFE},
      {"code 5 as 32 bits", 5, BigEndian(0x01020304, 4), 0x01020304, 0x01020304, 4, 4},
      {"float -2.75", 9, HostBytes(-2.75f), -2, 0xFFFFFFFEu, -2, 0xFE},
      {"double 300.9", 10, HostBytes(300.9), 300, 300, 44, 44},
  };
  for (const Case& c : cases) {
    CKeyPair pair;
    // SetRaw takes the type code and the bytes as they would be stored, which lets the table reach
    // types for which these tests use no setter.
    pair.SetRaw(c.type, c.bytes);
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int8_t i8 = 0;
    uint8_t u8 = 0;
    EXPECT_TRUE(pair.GetInt32(i32) && pair.GetUInt32(u32) && pair.GetInt8(i8) && pair.GetUInt8(u8))
        << c.name;
    EXPECT_EQ(i32, c.i32) << c.name;
    EXPECT_EQ(u32, c.u32) << c.name;
    EXPECT_EQ(i8, c.i8) << c.name;
    EXPECT_EQ(u8, c.u8) << c.name;
  }

  // Truncating NaN or a value beyond 64 bits has no defined result: refused.
  for (double bad : {std::nan(""), 1e300, -1e300}) {
    CKeyPair pair;
    pair.SetRaw(10, HostBytes(bad));
    int32_t v = 5;
    EXPECT_FALSE(pair.GetInt32(v)) << bad;
    EXPECT_EQ(v, 5);
  }
}

// A second set under the same key changes the pair in place, so a pointer from Find stays valid
// but may suddenly show another type and other bytes.
TEST(KVPacket, SettingAKeyAgainReusesItsPair) {
  KVPacket p;
  p.SetInt32(3, 42);
  const CKeyPair* first = p.Find(3);
  p.SetString(3, "now text");
  EXPECT_EQ(p.values.map.size(), 1u);
  EXPECT_EQ(p.values.owned.size(), 1u);
  EXPECT_EQ(p.Find(3), first);
  EXPECT_EQ(p.Find(3)->Type(), kKeyString);
  int32_t v = 0;
  EXPECT_FALSE(p.GetInt32(3, v));
}

TEST(KVPacket, TextStopsAtItsFirstZero) {
  KVPacket p;
  // The count of 5 brings the inner zero into the string; the literal alone would already end
  // after "ab".
  p.SetString(1, std::string("ab\0cd", 5));
  std::string text;
  EXPECT_TRUE(p.GetString(1, text));
  EXPECT_EQ(text, "ab");
}

// A sample record with a fixed-size field, a text and another fixed-size field. Deserialize has to
// read in the order in which Serialize writes, as each read starts where the one before ended.
struct TestRecord {
  uint32_t id = 0;
  std::string name;
  uint64_t big = 0;

  void Serialize(ByteVector& out) const {
    // Makes working room first, because the writer fills the existing bytes; the vector is then
    // cut to what was used. Without the cut the record would carry the unused rest of the 1024
    // bytes.
    out.resize(1024);
    PacketWriter w(out);
    w.WriteUInt32(id).WriteString(name).WriteUInt64(big);
    out.resize(w.used);
  }
  void Deserialize(PacketReader& r) { r.ReadUInt32(id).ReadString(name).ReadUInt64(big); }
};

TEST(KVPacket, Records) {
  KVPacket p;
  TestRecord in;
  in.id = 7;
  in.name = "game";
  in.big = 0x123456789ull;
  p.SetRecord(17, in);
  EXPECT_EQ(p.Find(17)->Type(), kKeyBuffer);
  // The serialized bytes are still in the packet's scratch buffer, and the pair holds the same
  // ones.
  EXPECT_EQ(p.values.scratch, p.Find(17)->Bytes());

  TestRecord out;
  EXPECT_TRUE(p.GetRecord(17, out));
  EXPECT_EQ(out.id, 7u);
  EXPECT_EQ(out.name, "game");
  EXPECT_EQ(out.big, 0x123456789ull);

  // Truncated: false; what could be read stays read.
  ByteVector cut = p.Find(17)->Bytes();
  // One byte less leaves 7 of the 8 bytes of the last field. The first two fields are read, big
  // keeps its 0, and the result is false, so a caller must not rely on a record after a failed
  // read.
  cut.resize(cut.size() - 1);
  p.SetBuffer(18, cut);
  TestRecord partial;
  EXPECT_FALSE(p.GetRecord(18, partial));
  EXPECT_EQ(partial.id, 7u);
  EXPECT_EQ(partial.name, "game");
  EXPECT_EQ(partial.big, 0u);

  p.SetString(19, "not a record");
  // A text is refused as a record even though it is stored as bytes too; only a buffer value is
  // read.
  EXPECT_FALSE(p.GetRecord(19, partial));
  EXPECT_FALSE(p.GetRecord(20, partial));
}

// Counts the living objects, so the test can see when the packet is really destroyed.
struct Counted : KVPacket {
  static int alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(KVPacket, SharedPacketDiesWithItsLastHolder) {
  {
    mimsa::stshared_ptr<Counted> a(new Counted());
    a->SetString(1, "x");
    mimsa::stshared_ptr<Counted> b = a;
    // Two holders share the packet; giving up the first leaves a count of 1, and the packet must
    // stay usable through b. It goes when b leaves the block, and a, already released, must not
    // count down again.
    EXPECT_EQ(a.Release(), 1);
    EXPECT_EQ(Counted::alive, 1);
    std::string text;
    EXPECT_TRUE(b->GetString(1, text));
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(KVPacket, ACopyHasTheHeaderAndEveryValueAndGoesItsOwnWay) {
  KVPacket source;
  source.commandId = 1026;
  source.sequence = 7;
  source.connId = 42;
  source.SetInt32(41, -1);
  source.SetString(2, "text");
  source.SetBuffer(1, ByteVector{0, 1, 2});
  source.SetInt8(3, -5);
  // The source is changed only after the copy was made. The copy must still show command 1026 and
  // the value -1, so it shares neither header nor pairs with the source.
  KVPacketPtr copy = CopyKVPacket(source);
  source.commandId = 2842;
  source.SetInt32(41, 9);

  EXPECT_EQ(copy->commandId, 1026u);
  EXPECT_EQ(copy->sequence, 7);
  EXPECT_EQ(copy->connId, 42u);
  EXPECT_EQ(copy->values.map.size(), 4u);
  int32_t number = 0;
  EXPECT_TRUE(copy->GetInt32(41, number));
  EXPECT_EQ(number, -1);
  // The signed byte keeps its type in the copy; otherwise -5 would come back as 251.
  EXPECT_TRUE(copy->GetInt32(3, number));
  EXPECT_EQ(number, -5);
  std::string text;
  EXPECT_TRUE(copy->GetString(2, text));
  EXPECT_EQ(text, "text");
  ByteVector bytes;
  EXPECT_TRUE(copy->GetBuffer(1, bytes));
  EXPECT_EQ(bytes, (ByteVector{0, 1, 2}));
}

}  // namespace
