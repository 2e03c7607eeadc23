// The tagged encoding's wire form byte for byte: heads, the integer cascade, strings, byte lists,
// lists and structures, every read operation's accepted and refused types, skipping of every type,
// required and optional fields and the exact exception texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/tests/yvo_test_support.h"
#include "protocol/yvo.h"
#include "protocol/yvo_fields.h"

using codectest::H;
using codectest::Hex;
using codectest::Thrown;
using ramo::YvoBytes;
using ramo::YvoFieldType;
using ramo::YvoReader;
using ramo::YvoWriter;

namespace {

YvoBytes Cat(YvoBytes a, const YvoBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

YvoBytes Written(const std::function<void(YvoWriter&)>& write) {
  YvoWriter w;
  write(w);
  return w.getBytes();
}

// A small record for structure and list tests: {int32 at 0 required, string at 1 optional}.
struct Pair {
  int32_t number = 0;
  std::string text;
  void encode(YvoWriter& w) const;
  void decode(YvoReader& r);
};
const ramo::YvoField<Pair> kPairFields[] = {
    ramo::yvoField<&Pair::number>(0, ramo::kRequired),
    ramo::yvoField<&Pair::text>(1, ramo::kOptional),
};
void Pair::encode(YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kPairFields); }
void Pair::decode(YvoReader& r) { ramo::yvoDecodeFields(r, *this, kPairFields); }

// ---------------------------------------------------------------------------------------------

TEST(YvoWriter, Heads) {
  struct Case {
    YvoFieldType type;
    int tag;
    YvoBytes bytes;
  } cases[] = {
      {YvoFieldType::Int8, 0, H({0x00})},
      {YvoFieldType::ByteList, 1, H({0x1D})},
      {YvoFieldType::StructEnd, 0, H({0x0B})},
      {YvoFieldType::Zero, 3, H({0x3C})},
      {YvoFieldType::Int32, 14, H({0xE2})},
      {YvoFieldType::Int32, 15, H({0xF2, 0x0F})},
      {YvoFieldType::LongString, 16, H({0xF7, 0x10})},
      {YvoFieldType::StructBegin, 255, H({0xFA, 0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    YvoBytes got = Written([&](YvoWriter& w) { w.writeHead(c.type, static_cast<uint8_t>(c.tag)); });
    EXPECT_EQ(Hex(got), Hex(c.bytes));
    YvoReader r(got);
    ramo::YvoHead head = r.readHead();
    EXPECT_EQ(head.type, c.type);
    EXPECT_EQ(head.tag, c.tag);
    EXPECT_EQ(head.size, c.bytes.size());
    EXPECT_EQ(r.position(), c.bytes.size());
  }
  // A two-byte head with a small tag is read all the same.
  YvoBytes wide = H({0xF2, 0x03, 0, 0, 0, 9});
  YvoReader r(wide);
  int32_t v = 0;
  r.readInt32(v, 3, true);
  EXPECT_EQ(v, 9);
}

TEST(YvoWriter, IntegerCascade) {
  struct Case {
    const char* what;
    std::function<void(YvoWriter&)> write;
    YvoBytes bytes;
  } cases[] = {
      {"int32 0 at tag 3", [](YvoWriter& w) { w.writeInt32(0, 3); }, H({0x3C})},
      {"int32 -1", [](YvoWriter& w) { w.writeInt32(-1, 0); }, H({0x00, 0xFF})},
      {"char 0", [](YvoWriter& w) { w.writeChar(0, 1); }, H({0x1C})},
      {"char -128", [](YvoWriter& w) { w.writeChar(-128, 0); }, H({0x00, 0x80})},
      {"int32 127", [](YvoWriter& w) { w.writeInt32(127, 0); }, H({0x00, 0x7F})},
      {"int32 128", [](YvoWriter& w) { w.writeInt32(128, 0); }, H({0x01, 0x00, 0x80})},
      {"int32 -128", [](YvoWriter& w) { w.writeInt32(-128, 0); }, H({0x00, 0x80})},
      {"int32 -129", [](YvoWriter& w) { w.writeInt32(-129, 0); }, H({0x01, 0xFF, 0x7F})},
      {"short 32767", [](YvoWriter& w) { w.writeShort(32767, 0); }, H({0x01, 0x7F, 0xFF})},
      {"short -32768", [](YvoWriter& w) { w.writeShort(-32768, 0); }, H({0x01, 0x80, 0x00})},
      {"int32 32768", [](YvoWriter& w) { w.writeInt32(32768, 0); }, H({0x02, 0x00, 0x00, 0x80, 0x00})},
      {"int32 -32769", [](YvoWriter& w) { w.writeInt32(-32769, 0); }, H({0x02, 0xFF, 0xFF, 0x7F, 0xFF})},
      {"int64 0", [](YvoWriter& w) { w.writeInt64(0, 2); }, H({0x2C})},
      {"int64 127", [](YvoWriter& w) { w.writeInt64(127, 0); }, H({0x00, 0x7F})},
      {"int64 2147483647", [](YvoWriter& w) { w.writeInt64(2147483647, 0); }, H({0x02, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"int64 -2147483648", [](YvoWriter& w) { w.writeInt64(INT64_C(-2147483648), 0); },
       H({0x02, 0x80, 0x00, 0x00, 0x00})},
      {"int64 2147483648", [](YvoWriter& w) { w.writeInt64(INT64_C(2147483648), 0); },
       H({0x03, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00})},
      {"int64 -2147483649", [](YvoWriter& w) { w.writeInt64(INT64_C(-2147483649), 0); },
       H({0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"int64 min at tag 20", [](YvoWriter& w) { w.writeInt64(INT64_MIN, 20); },
       H({0xF3, 0x14, 0x80, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    YvoBytes got = Written(c.write);
    EXPECT_EQ(Hex(got), Hex(c.bytes));
  }
}

TEST(YvoWriter, Strings) {
  EXPECT_EQ(Hex(Written([](YvoWriter& w) { w.writeString("", 0); })), "06 00");
  EXPECT_EQ(Hex(Written([](YvoWriter& w) { w.writeString("abc", 1); })), "16 03 61 62 63");
  // An embedded NUL is kept; texts are bytes.
  EXPECT_EQ(Hex(Written([](YvoWriter& w) { w.writeString(std::string("a\0b", 3), 2); })), "26 03 61 00 62");
  YvoBytes s255 = Written([](YvoWriter& w) { w.writeString(std::string(255, 'x'), 0); });
  EXPECT_EQ(s255.size(), 2u + 255);
  EXPECT_EQ(Hex(YvoBytes(s255.begin(), s255.begin() + 3)), "06 FF 78");
  YvoBytes s256 = Written([](YvoWriter& w) { w.writeString(std::string(256, 'x'), 0); });
  EXPECT_EQ(s256.size(), 5u + 256);
  EXPECT_EQ(Hex(YvoBytes(s256.begin(), s256.begin() + 6)), "07 00 00 01 00 78");

  // Round trip on both sides of the boundary.
  for (size_t n : {0u, 1u, 255u, 256u, 70000u}) {
    std::string text(n, 'q');
    if (n) text[n - 1] = '\xFF';
    YvoBytes b = Written([&](YvoWriter& w) { w.writeString(text, 9); });
    YvoReader r(b);
    std::string got;
    r.readString(got, 9, true);
    EXPECT_EQ(got, text);
    EXPECT_EQ(r.position(), b.size());
  }
}

TEST(YvoWriter, OversizedStringThrowsBeforeWriting) {
  YvoWriter w;
  w.writeChar(1, 0);
  std::string big(ramo::kYvoMaxStringSize + 1, 'x');
  EXPECT_EQ(Thrown([&] { w.writeString(big, 7); }), "InvalidValue: invalid string size, tag: 7, size: 104857601");
  EXPECT_EQ(w.length(), 2u);
  big.pop_back();
  w.writeString(big, 7);  // exactly the limit is fine
  EXPECT_EQ(w.length(), 2u + 5 + ramo::kYvoMaxStringSize);
}

TEST(YvoWriter, ByteListsListsAndStructures) {
  EXPECT_EQ(Hex(Written([](YvoWriter& w) { w.writeBytes({}, 1); })), "1D 00 0C");
  EXPECT_EQ(Hex(Written([](YvoWriter& w) { w.writeBytes(H({1, 2, 0xFF}), 0); })), "0D 00 00 03 01 02 FF");
  YvoBytes big(200, 7);
  YvoBytes b200 = Written([&](YvoWriter& w) { w.writeBytes(big, 0); });
  EXPECT_EQ(Hex(YvoBytes(b200.begin(), b200.begin() + 6)), "0D 00 01 00 C8 07");
  EXPECT_EQ(Hex(Written([](YvoWriter& w) { w.writeVector(std::vector<Pair>(), 2); })), "29 0C");
  EXPECT_EQ(Hex(Written([](YvoWriter& w) { w.writeStruct(Pair{5, "a"}, 4); })), "4A 00 05 16 01 61 0B");
  EXPECT_EQ(Hex(Written([](YvoWriter& w) { w.writeVector(std::vector<Pair>{{0, ""}, {-1, "z"}}, 0); })),
            "09 00 02 0A 0C 16 00 0B 0A 00 FF 16 01 7A 0B");
  std::vector<YvoBytes> bodies = {H({6, 3, 0x61, 0x62, 0x63})};
  EXPECT_EQ(Hex(Written([&](YvoWriter& w) { w.writeVector(bodies, 5); })), "59 00 01 0D 00 00 05 06 03 61 62 63");
}

// The phone envelope of a start request with the text "abc", assembled from writer operations.
TEST(YvoWriter, GoldenPhoneFrame) {
  YvoWriter body;
  body.writeString("abc", 0);
  YvoWriter env;
  env.writeInt32(0, 0);
  env.writeInt32(0, 1);
  env.writeInt32(1, 2);
  env.writeInt32(0, 3);
  struct BodyType {
    int16_t type, version;
    void encode(YvoWriter& w) const {
      w.writeShort(type, 0);
      w.writeShort(version, 1);
    }
  };
  env.writeVector(std::vector<BodyType>{{2, 1}}, 4);
  env.writeVector(std::vector<YvoBytes>{body.getBytes()}, 5);
  env.writeInt32(0, 6);
  YvoBytes frame = {0, static_cast<uint8_t>(env.length() + 2)};
  frame = Cat(frame, env.getBytes());
  EXPECT_EQ(Hex(frame), "00 1D 0C 1C 20 01 3C 49 00 01 0A 00 02 10 01 0B 59 00 01 0D 00 00 05 06 03 61 62 63 6C");
}

TEST(YvoWriter, GrowsAcrossManyAppends) {
  YvoWriter w;
  YvoBytes expected;
  for (int i = 0; i < 5000; ++i) {
    w.writeInt32(100000 + i, 1);
    YvoBytes one = Written([&](YvoWriter& x) { x.writeInt32(100000 + i, 1); });
    expected = Cat(expected, one);
  }
  EXPECT_EQ(w.getBytes(), expected);
  EXPECT_EQ(YvoBytes(w.data(), w.data() + w.length()), expected);
}

// ---------------------------------------------------------------------------------------------
// Each read operation against a field of every form at tag 2: the value read or the error text.

TEST(YvoReader, AcceptsAndRefusesByType) {
  const YvoBytes forms[] = {
      H({0x20, 0x85}),                                // Int8 -123
      H({0x21, 0xFF, 0x7E}),                          // Int16 -130
      H({0x22, 0xFF, 0xFF, 0x7F, 0xFF}),              // Int32 -32769
      H({0x23, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}),  // Int64 -2147483649
      H({0x26, 0x02, 0x68, 0x69}),                    // ShortString "hi"
      H({0x27, 0x00, 0x00, 0x00, 0x02, 0x68, 0x69}),  // LongString "hi"
      H({0x2C}),                                      // Zero
      H({0x29, 0x00, 0x02, 0x00, 0x05, 0x0C}),        // List of 2 chars {5, 0}
      H({0x2D, 0x00, 0x00, 0x02, 0x05, 0x00}),        // ByteList {5, 0}
      H({0x2A, 0x0B}),                                // StructBegin, StructEnd
  };
  const char* formNames[] = {"Int8", "Int16", "Int32", "Int64", "Short", "Long", "Zero", "List", "ByteList", "Struct"};
  struct Op {
    const char* name;
    std::function<std::string(YvoReader&)> read;
    const char* expected[10];
  };
  auto text = [](auto v) { return std::to_string(v); };
  Op ops[] = {
      {"readChar",
       [&](YvoReader& r) { int8_t v = 9; r.readChar(v, 2, true); return text(int(v)); },
       {"-123", "Mismatch: read 'Char' type mismatch, tag: 2, get type: 1.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 2.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 3.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 6.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 7.", "0",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 9.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 13.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 10."}},
      {"readBool",
       [&](YvoReader& r) { bool v = true; r.readBool(v, 2, true); return std::string(v ? "true" : "false"); },
       {"true", "Mismatch: read 'Char' type mismatch, tag: 2, get type: 1.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 2.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 3.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 6.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 7.", "false",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 9.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 13.",
        "Mismatch: read 'Char' type mismatch, tag: 2, get type: 10."}},
      {"readShort",
       [&](YvoReader& r) { int16_t v = 9; r.readShort(v, 2, true); return text(v); },
       {"-123", "-130", "Mismatch: read 'Short' type mismatch, tag: 2, get type: 2.",
        "Mismatch: read 'Short' type mismatch, tag: 2, get type: 3.",
        "Mismatch: read 'Short' type mismatch, tag: 2, get type: 6.",
        "Mismatch: read 'Short' type mismatch, tag: 2, get type: 7.", "0",
        "Mismatch: read 'Short' type mismatch, tag: 2, get type: 9.",
        "Mismatch: read 'Short' type mismatch, tag: 2, get type: 13.",
        "Mismatch: read 'Short' type mismatch, tag: 2, get type: 10."}},
      {"readInt32",
       [&](YvoReader& r) { int32_t v = 9; r.readInt32(v, 2, true); return text(v); },
       {"-123", "-130", "-32769", "Mismatch: read 'Int32' type mismatch, tag: 2, get type: 3.",
        "Mismatch: read 'Int32' type mismatch, tag: 2, get type: 6.",
        "Mismatch: read 'Int32' type mismatch, tag: 2, get type: 7.", "0",
        "Mismatch: read 'Int32' type mismatch, tag: 2, get type: 9.",
        "Mismatch: read 'Int32' type mismatch, tag: 2, get type: 13.",
        "Mismatch: read 'Int32' type mismatch, tag: 2, get type: 10."}},
      {"readInt64",
       [&](YvoReader& r) { int64_t v = 9; r.readInt64(v, 2, true); return text(v); },
       {"-123", "-130", "-32769", "-2147483649", "Mismatch: read 'Int64' type mismatch, tag: 2, get type: 6.",
        "Mismatch: read 'Int64' type mismatch, tag: 2, get type: 7.", "0",
        "Mismatch: read 'Int64' type mismatch, tag: 2, get type: 9.",
        "Mismatch: read 'Int64' type mismatch, tag: 2, get type: 13.",
        "Mismatch: read 'Int64' type mismatch, tag: 2, get type: 10."}},
      {"readString",
       [&](YvoReader& r) { std::string v = "old"; r.readString(v, 2, true); return v; },
       {"Mismatch: read 'string' type mismatch, tag: 2, get type: 0.",
        "Mismatch: read 'string' type mismatch, tag: 2, get type: 1.",
        "Mismatch: read 'string' type mismatch, tag: 2, get type: 2.",
        "Mismatch: read 'string' type mismatch, tag: 2, get type: 3.", "hi", "hi",
        "Mismatch: read 'string' type mismatch, tag: 2, get type: 12.",
        "Mismatch: read 'string' type mismatch, tag: 2, get type: 9.",
        "Mismatch: read 'string' type mismatch, tag: 2, get type: 13.",
        "Mismatch: read 'string' type mismatch, tag: 2, get type: 10."}},
      {"readBytes",
       [&](YvoReader& r) { YvoBytes v = {1}; r.readBytes(v, 2, true); return Hex(v); },
       {"Mismatch: type mismatch, tag: 2, type: 0", "Mismatch: type mismatch, tag: 2, type: 1",
        "Mismatch: type mismatch, tag: 2, type: 2", "Mismatch: type mismatch, tag: 2, type: 3",
        "Mismatch: type mismatch, tag: 2, type: 6", "Mismatch: type mismatch, tag: 2, type: 7",
        "Mismatch: type mismatch, tag: 2, type: 12", "05 00", "05 00", "Mismatch: type mismatch, tag: 2, type: 10"}},
      {"readStruct",
       [&](YvoReader& r) { Pair v{7, "x"}; r.readStruct(v, 2, false); return text(v.number) + "/" + v.text; },
       {"Mismatch: read 'struct' type mismatch, tag: 2, get type: 0.",
        "Mismatch: read 'struct' type mismatch, tag: 2, get type: 1.",
        "Mismatch: read 'struct' type mismatch, tag: 2, get type: 2.",
        "Mismatch: read 'struct' type mismatch, tag: 2, get type: 3.",
        "Mismatch: read 'struct' type mismatch, tag: 2, get type: 6.",
        "Mismatch: read 'struct' type mismatch, tag: 2, get type: 7.",
        "Mismatch: read 'struct' type mismatch, tag: 2, get type: 12.",
        "Mismatch: read 'struct' type mismatch, tag: 2, get type: 9.",
        "Mismatch: read 'struct' type mismatch, tag: 2, get type: 13.",
        // An empty structure: its required tag 0 is absent.
        "RequireNotExist: require field not exist, tag: 0"}},
      {"readVector",
       [&](YvoReader& r) { std::vector<int16_t> v; r.readVector(v, 2, true); return text(v.size()); },
       {"Mismatch: read 'vector' type mismatch, tag: 2, get type: 0.",
        "Mismatch: read 'vector' type mismatch, tag: 2, get type: 1.",
        "Mismatch: read 'vector' type mismatch, tag: 2, get type: 2.",
        "Mismatch: read 'vector' type mismatch, tag: 2, get type: 3.",
        "Mismatch: read 'vector' type mismatch, tag: 2, get type: 6.",
        "Mismatch: read 'vector' type mismatch, tag: 2, get type: 7.",
        "Mismatch: read 'vector' type mismatch, tag: 2, get type: 12.", "2",
        "Mismatch: read 'vector' type mismatch, tag: 2, get type: 13.",
        "Mismatch: read 'vector' type mismatch, tag: 2, get type: 10."}},
  };
  for (const Op& op : ops) {
    for (size_t i = 0; i < 10; ++i) {
      SCOPED_TRACE(std::string(op.name) + " on " + formNames[i]);
      YvoReader r(forms[i]);
      std::string got;
      std::string thrown = Thrown([&] { got = op.read(r); });
      EXPECT_EQ(thrown.empty() ? got : thrown, op.expected[i]);
      if (thrown.empty()) {
        EXPECT_EQ(r.position(), forms[i].size());
      }
    }
  }
}

TEST(YvoReader, SignExtendsNarrowForms) {
  YvoBytes b = H({0x00, 0xFF, 0x11, 0x80, 0x00, 0x22, 0x80, 0x00, 0x00, 0x00});
  YvoReader r(b);
  int64_t a = 0, c = 0, d = 0;
  r.readInt64(a, 0, true);
  r.readInt64(c, 1, true);
  r.readInt64(d, 2, true);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(c, -32768);
  EXPECT_EQ(d, INT64_C(-2147483648));
}

TEST(YvoReader, RequiredAndOptionalFields) {
  YvoBytes b = H({0x10, 0x05, 0x36, 0x01, 0x61});  // tag 1 = 5, tag 3 = "a"
  struct Case {
    const char* what;
    std::function<std::string(YvoReader&)> read;
    const char* expected;
  } cases[] = {
      {"optional absent before the data's tags keeps the value",
       [](YvoReader& r) { int32_t v = 42; r.readInt32(v, 0, false); return std::to_string(v); }, "42"},
      {"required absent int32",
       [](YvoReader& r) { int32_t v = 0; r.readInt32(v, 0, true); return std::to_string(v); },
       "RequireNotExist: require field not exist, tag: 0"},
      {"required absent char has a full stop",
       [](YvoReader& r) { int8_t v = 0; r.readChar(v, 2, true); return std::to_string(v); },
       "RequireNotExist: require field not exist, tag: 2."},
      {"required absent bool has a full stop",
       [](YvoReader& r) { bool v = false; r.readBool(v, 2, true); return std::to_string(v); },
       "RequireNotExist: require field not exist, tag: 2."},
      {"skips to a later tag", [](YvoReader& r) { std::string v; r.readString(v, 3, true); return v; }, "a"},
      {"optional above every tag keeps the value",
       [](YvoReader& r) { std::string v = "keep"; r.readString(v, 200, false); return v; }, "keep"},
      {"required above every tag",
       [](YvoReader& r) { YvoBytes v; r.readBytes(v, 200, true); return Hex(v); },
       "RequireNotExist: require field not exist, tag: 200"},
      {"required absent short, struct, vector",
       [](YvoReader& r) {
         int16_t s = 0;
         std::string out = Thrown([&] { r.readShort(s, 2, true); });
         Pair p;
         out += "|" + Thrown([&] { r.readStruct(p, 2, true); });
         std::vector<Pair> v;
         out += "|" + Thrown([&] { r.readVector(v, 2, true); });
         return out;
       },
       "RequireNotExist: require field not exist, tag: 2|RequireNotExist: require field not exist, tag: "
       "2|RequireNotExist: require field not exist, tag: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    YvoReader r(b);
    std::string got;
    std::string thrown = Thrown([&] { got = c.read(r); });
    EXPECT_EQ(thrown.empty() ? got : thrown, c.expected);
  }
}

// A structure's end means "absent" for every tag, tag 0 included: optional fields keep their
// defaults, required ones are missing.
TEST(YvoReader, StructEndMeansAbsent) {
  YvoBytes b = H({0x0A, 0x0B, 0x1C});
  YvoReader r(b);
  struct AllOptional {
    std::string a;
    int16_t b = 0;
    void decode(YvoReader& rd) {
      a = "x";
      b = 3;
      rd.readString(a, 0, false);
      rd.readShort(b, 1, false);
    }
  } v;
  r.readStruct(v, 0, true);
  EXPECT_EQ(v.a, "x");
  EXPECT_EQ(v.b, 3);
  EXPECT_EQ(r.position(), 2u);
  int32_t after = 7;
  r.readInt32(after, 1, true);
  EXPECT_EQ(after, 0);

  YvoReader r2(b);
  Pair p;
  EXPECT_EQ(Thrown([&] { r2.readStruct(p, 0, true); }), "RequireNotExist: require field not exist, tag: 0");
}

TEST(YvoReader, StructureDecodeResetsAndSkipsUnknownTrailingFields) {
  // {0: 9, 1: "ab", 2: nested struct with a list and a map, 5: Float64} then tag 1 outside.
  YvoBytes b = Cat(H({0x0A, 0x00, 0x09, 0x16, 0x02, 0x61, 0x62, 0x2A, 0x09, 0x00, 0x01, 0x06, 0x00, 0x18, 0x00, 0x01,
                      0x00, 0x01, 0x16, 0x00, 0x0B, 0x55}),
                   Cat(H({1, 2, 3, 4, 5, 6, 7, 8}), H({0x0B, 0x10, 0x33})));
  YvoReader r(b);
  Pair p{1, "old"};
  r.readStruct(p, 0, true);
  EXPECT_EQ(p.number, 9);
  EXPECT_EQ(p.text, "ab");
  int8_t next = 0;
  r.readChar(next, 1, true);
  EXPECT_EQ(next, 0x33);
  EXPECT_EQ(r.position(), b.size());

  // A missing optional field is reset to its default, not kept from before.
  YvoBytes only0 = H({0x0A, 0x00, 0x04, 0x0B});
  YvoReader r2(only0);
  Pair q{1, "old"};
  r2.readStruct(q, 0, true);
  EXPECT_EQ(q.number, 4);
  EXPECT_EQ(q.text, "");
}

TEST(YvoReader, ReadVectorResizesToTheCount) {
  YvoBytes b = Written([](YvoWriter& w) { w.writeVector(std::vector<Pair>{{1, "a"}, {2, "b"}}, 0); });
  std::vector<Pair> v(5, Pair{9, "z"});
  YvoReader r(b);
  r.readVector(v, 0, true);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].number, 2);
  EXPECT_EQ(v[1].text, "b");
  // Lists of byte vectors read each element as a byte list.
  std::vector<YvoBytes> bodies = {H({1, 2}), {}};
  YvoBytes lb = Written([&](YvoWriter& w) { w.writeVector(bodies, 3); });
  std::vector<YvoBytes> got;
  YvoReader r2(lb);
  r2.readVector(got, 3, true);
  EXPECT_EQ(got, bodies);
}

TEST(YvoReader, ByteListInnerHead) {
  struct Case {
    YvoBytes bytes;
    const char* expected;
  } cases[] = {
      // The inner head's tag is not checked, only its type.
      {H({0x0D, 0x70, 0x00, 0x01, 0xAB}), "AB"},
      {H({0x0D, 0x02, 0x00, 0x01, 0xAB}), "Mismatch: type mismatch, tag: 0, type: 13, 2"},
      {H({0x0D, 0x00, 0x00, 0xFF, 0xAB}), "InvalidValue: invalid size, tag: 0, type: 13, 0, size: -1"},
      {H({0x09, 0x00, 0xFF}), "InvalidValue: invalid size, tag: 0, type: 9, size: -1"},
      {H({0x09, 0x00, 0x01, 0x01, 0x00, 0x05}), "Mismatch: read 'Char' type mismatch, tag: 0, get type: 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    YvoReader r(c.bytes);
    YvoBytes v;
    std::string thrown = Thrown([&] { r.readBytes(v, 0, true); });
    EXPECT_EQ(thrown.empty() ? Hex(v) : thrown, c.expected);
  }
}

TEST(YvoReader, NegativeAndOversizedCounts) {
  struct Case {
    const char* what;
    YvoBytes bytes;
    const char* expected;
  } cases[] = {
      {"negative list count", H({0x19, 0x00, 0xFE}), "InvalidValue: invalid size, tag: 1, type: 9, size: -2"},
      // More elements than bytes left: refused before anything is allocated.
      {"list count above the bytes left", H({0x19, 0x02, 0x7F, 0xFF, 0xFF, 0xFF, 0x0C}),
       "InvalidValue: invalid size, tag: 1, type: 9, size: 2147483647"},
      {"list count one above the bytes left", H({0x19, 0x00, 0x03, 0x0C, 0x0C}),
       "InvalidValue: invalid size, tag: 1, type: 9, size: 3"},
      {"list count matching the bytes left", H({0x19, 0x00, 0x02, 0x0A, 0x0C, 0x0B, 0x0A, 0x0C, 0x0B}), "2"},
      {"count of the wrong type", H({0x19, 0x06, 0x00}), "Mismatch: read 'Int32' type mismatch, tag: 0, get type: 6."},
      {"count absent", H({0x19}), "RequireNotExist: require field not exist, tag: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    YvoReader r(c.bytes);
    std::vector<Pair> v;
    std::string thrown = Thrown([&] { r.readVector(v, 1, true); });
    EXPECT_EQ(thrown.empty() ? std::to_string(v.size()) : thrown, c.expected);
  }
  YvoBytes huge = H({0x1D, 0x00, 0x02, 0x7F, 0xFF, 0xFF, 0xFF, 0x01});
  YvoReader r(huge);
  YvoBytes v;
  EXPECT_EQ(Thrown([&] { r.readBytes(v, 1, true); }),
            "InvalidValue: invalid size, tag: 1, type: 13, 0, size: 2147483647");
  YvoBytes huge2 = H({0x19, 0x02, 0x7F, 0xFF, 0xFF, 0xFF, 0x00});
  YvoReader r2(huge2);
  EXPECT_EQ(Thrown([&] { r2.readBytes(v, 1, true); }), "InvalidValue: invalid size, tag: 1, type: 9, size: 2147483647");
}

TEST(YvoReader, StringSizes) {
  struct Case {
    YvoBytes bytes;
    const char* expected;
  } cases[] = {
      {H({0x27, 0x06, 0x40, 0x00, 0x01}), "InvalidValue: invalid string size, tag: 2, size: 104857601"},
      {H({0x27, 0xFF, 0xFF, 0xFF, 0xFF}), "InvalidValue: invalid string size, tag: 2, size: -1"},
      {H({0x27, 0x00, 0x00, 0x00, 0x03, 0x61}), "Decode: buffer overflow when peekBuf, over 6."},
      {H({0x26, 0x05, 0x61}), "Decode: buffer overflow when peekBuf, over 3."},
      {H({0x26}), "Decode: buffer overflow when peekBuf, over 1."},
      {H({0x27, 0x00, 0x00}), "Decode: buffer overflow when peekBuf, over 3."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    YvoReader r(c.bytes);
    std::string v;
    EXPECT_EQ(Thrown([&] { r.readString(v, 2, true); }), c.expected);
  }
}

TEST(YvoReader, TruncatedBodyVersusTruncatedBeforeTheField) {
  // Ends in the middle of the wanted field's body: the read throws.
  YvoBytes mid = H({0x00, 0x01, 0x12, 0x00, 0x00});
  YvoReader r(mid);
  int32_t v = 0;
  r.readInt32(v, 0, true);
  EXPECT_EQ(Thrown([&] { r.readInt32(v, 1, false); }), "Decode: buffer overflow when peekBuf, over 5.");
  // Ends in the middle of a field before it: the wanted field is absent.
  YvoBytes before = H({0x02, 0x00, 0x00});
  YvoReader r2(before);
  int32_t w = 5;
  r2.readInt32(w, 1, false);
  EXPECT_EQ(w, 5);
  YvoReader r3(before);
  EXPECT_EQ(Thrown([&] { r3.readInt32(w, 1, true); }), "RequireNotExist: require field not exist, tag: 1");
  // A head whose tag byte is missing.
  YvoBytes cut = H({0xF2});
  YvoReader r4(cut);
  EXPECT_EQ(Thrown([&] { r4.readHead(); }), "Decode: buffer overflow when peekBuf, over 1.");
}

TEST(YvoReader, PeekBufBoundsAreOverflowSafe) {
  YvoBytes b = H({1, 2, 3, 4});
  YvoReader r(b);
  uint8_t out[4] = {};
  r.peekBuf(out, 2, 2);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(r.position(), 0u);
  r.peekBuf(out, 0, 4);
  EXPECT_EQ(Thrown([&] { r.peekBuf(out, 1, 4); }), "Decode: buffer overflow when peekBuf, over 4.");
  EXPECT_EQ(Thrown([&] { r.peekBuf(out, 0xFFFFFFFFu, 2); }), "Decode: buffer overflow when peekBuf, over 4.");
  EXPECT_EQ(Thrown([&] { r.peekBuf(out, 2, 0xFFFFFFFFu); }), "Decode: buffer overflow when peekBuf, over 4.");
}

// ---------------------------------------------------------------------------------------------
// Skipping

TEST(YvoReader, SkipsEveryTypeToReachALaterTag) {
  struct Case {
    const char* what;
    YvoBytes field;  // one field at tag 1
  } cases[] = {
      {"Int8", H({0x10, 0x01})},
      {"Int16", H({0x11, 0x01, 0x02})},
      {"Int32", H({0x12, 1, 2, 3, 4})},
      {"Int64", H({0x13, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"Float32", H({0x14, 0x3F, 0x80, 0, 0})},
      {"Float64", H({0x15, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"ShortString", H({0x16, 0x02, 0x41, 0x42})},
      {"empty ShortString", H({0x16, 0x00})},
      {"LongString", H({0x17, 0, 0, 0, 2, 0x41, 0x42})},
      {"Map of 2 entries", H({0x18, 0x00, 0x02, 0x06, 0x01, 0x6B, 0x10, 0x05, 0x0C, 0x1A, 0x0B})},
      {"empty Map", H({0x18, 0x0C})},
      {"List with nested list", H({0x19, 0x00, 0x02, 0x09, 0x00, 0x01, 0x0C, 0x0A, 0x3C, 0x0B})},
      {"StructBegin with nested structure", H({0x1A, 0x0A, 0x16, 0x01, 0x7A, 0x0B, 0x2D, 0x00, 0x00, 0x01, 0xFF, 0x0B})},
      {"Zero", H({0x1C})},
      {"ByteList", H({0x1D, 0x00, 0x00, 0x03, 9, 9, 9})},
      {"ByteList with a tagged inner head", H({0x1D, 0x50, 0x00, 0x01, 9})},
      {"two-byte head", H({0xF6, 0x01, 0x01, 0x41})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    YvoBytes b = Cat(c.field, H({0x20, 0x2A}));
    YvoReader r(b);
    int8_t v = 0;
    r.readChar(v, 2, true);
    EXPECT_EQ(v, 0x2A);
    EXPECT_EQ(r.position(), b.size());
    // skipOneField steps over exactly the field.
    YvoReader one(b);
    one.skipOneField();
    EXPECT_EQ(one.position(), c.field.size());
  }
}

TEST(YvoReader, SkipErrors) {
  struct Case {
    const char* what;
    YvoBytes bytes;
    const char* expected;
  } cases[] = {
      {"type 14", H({0x1E}), "Mismatch: skipField with invalid type, type value:14."},
      {"type 15", H({0x1F}), "Mismatch: skipField with invalid type, type value:15."},
      {"ByteList inner head not Int8", H({0x1D, 0x06, 0x00}), "Mismatch: skipField with invalid type, type value: 13, 6."},
      {"negative List count", H({0x19, 0x00, 0xFF}), "InvalidValue: skipField with invalid size, type: 9, size: -1"},
      {"negative Map count", H({0x18, 0x00, 0x80}), "InvalidValue: skipField with invalid size, type: 8, size: -128"},
      {"negative ByteList count", H({0x1D, 0x00, 0x00, 0x80}),
       "InvalidValue: skipField with invalid size, type: 13, size: -128"},
      {"List count above the bytes left", H({0x19, 0x00, 0x03, 0x0C, 0x0C}),
       "InvalidValue: skipField with invalid size, type: 9, size: 3"},
      {"Map count needs two bytes an entry", H({0x18, 0x00, 0x02, 0x0C, 0x0C, 0x0C}),
       "InvalidValue: skipField with invalid size, type: 8, size: 2"},
      // A length near 2^32 must not wrap the position backwards.
      {"LongString length past the end", H({0x17, 0xFF, 0xFF, 0xFF, 0xF0, 0x00}),
       "Decode: buffer overflow when peekBuf, over 6."},
      {"ByteList count past the end", H({0x1D, 0x00, 0x00, 0x05, 0x01}),
       "InvalidValue: skipField with invalid size, type: 13, size: 5"},
      {"Int64 past the end", H({0x13, 0x01}), "Decode: buffer overflow when peekBuf, over 2."},
      {"structure without its end", H({0x1A, 0x10, 0x01}), "Decode: buffer overflow when peekBuf, over 3."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    YvoReader r(c.bytes);
    EXPECT_EQ(Thrown([&] { r.skipOneField(); }), c.expected);
    // While searching for a field, the same failure only means the field is absent.
    YvoReader search(c.bytes);
    EXPECT_FALSE(search.skipToTag(5));
  }
}

TEST(YvoReader, SkipToTagAndSkipToStructEnd) {
  YvoBytes b = H({0x00, 0x01, 0x26, 0x00, 0x5C, 0x0B, 0x70, 0x01});
  YvoReader r(b);
  EXPECT_TRUE(r.skipToTag(0));
  EXPECT_EQ(r.position(), 0u);
  EXPECT_FALSE(r.skipToTag(1));  // stops at tag 2, leaves it unconsumed
  EXPECT_EQ(r.position(), 2u);
  EXPECT_TRUE(r.skipToTag(2));
  EXPECT_EQ(r.position(), 2u);
  EXPECT_TRUE(r.skipToTag(5));
  EXPECT_EQ(r.position(), 4u);
  EXPECT_FALSE(r.skipToTag(6));  // the structure's end
  EXPECT_EQ(r.position(), 5u);
  r.skipToStructEnd();
  EXPECT_EQ(r.position(), 6u);
  EXPECT_TRUE(r.skipToTag(7));
  r.skipOneField();
  EXPECT_FALSE(r.skipToTag(0));  // end of data
}

TEST(YvoReader, NestingDepthIsLimited) {
  // Structures nested one level deeper than allowed, as an unknown field before the wanted tag.
  for (int depth : {ramo::kYvoMaxDepth - 1, ramo::kYvoMaxDepth, ramo::kYvoMaxDepth + 1, 32 * 1024}) {
    SCOPED_TRACE(depth);
    YvoBytes b(depth, 0x0A);
    b.insert(b.end(), depth, 0x0B);
    YvoReader r(b);
    std::string thrown = Thrown([&] { r.skipOneField(); });
    if (depth <= ramo::kYvoMaxDepth) {
      EXPECT_EQ(thrown, "");
      EXPECT_EQ(r.position(), b.size());
    } else {
      EXPECT_EQ(thrown, "InvalidValue: nesting too deep, depth: 65");
    }
  }
  // Lists nested in lists count the same way; while searching, too deep only means absent.
  YvoBytes lists = H({0x00, 0x01});
  for (int i = 0; i < 100; ++i) lists = Cat(lists, H({i == 0 ? 0x19 : 0x09, 0x00, 0x01}));
  lists = Cat(lists, H({0x0C, 0x20, 0x05}));
  YvoReader r(lists);
  int8_t first = 0;
  r.readChar(first, 0, true);
  YvoReader deep = r;
  EXPECT_EQ(Thrown([&] { deep.skipOneField(); }), "InvalidValue: nesting too deep, depth: 65");
  int8_t wanted = 9;
  r.readChar(wanted, 2, false);
  EXPECT_EQ(wanted, 9);
}

TEST(YvoReader, MapsAreOnlySkipped) {
  // A map {1: "x", 2: {struct}} between two known fields of a record.
  YvoBytes b = H({0x00, 0x07, 0x18, 0x00, 0x02, 0x00, 0x01, 0x16, 0x01, 0x78, 0x00, 0x02, 0x1A, 0x0B, 0x26, 0x01, 0x79});
  YvoReader r(b);
  int8_t first = 0;
  std::string last;
  r.readChar(first, 0, true);
  r.readString(last, 2, true);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, "y");
}

}  // namespace
