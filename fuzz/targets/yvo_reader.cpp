// The tagged encoding's reader on its own: the skips over fields of every type (also nested and
// unknown ones), the typed reads with their widening, and a self-nesting record that checks the
// reader's depth limit and that what it read writes and reads back the same.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "protocol/yvo.h"

namespace {

using ramo::YvoReader;
using ramo::YvoWriter;

// The record nests through children, so the input's bytes decide how deep the reader must go.
struct Node {
  int64_t number = 0;
  std::string text;
  ramo::YvoBytes bytes;
  std::vector<Node> children;
  std::vector<int32_t> numbers;

  // Tags 0 to 4 and their order must match decode, since NodeRoundTrip feeds this output back
  // through it.
  void encode(YvoWriter& w) const {
    w.writeInt64(number, 0);
    w.writeString(text, 1);
    w.writeBytes(bytes, 2);
    w.writeVector(children, 3);
    w.writeVector(numbers, 4);
  }
  void decode(YvoReader& r) {
    r.readInt64(number, 0, false);
    r.readString(text, 1, false);
    r.readBytes(bytes, 2, false);
    r.readVector(children, 3, false);
    r.readVector(numbers, 4, false);
  }
  // Comparing children calls this operator again for each child, so a difference at any depth
  // fails the round trip.
  bool operator==(const Node& o) const {
    return number == o.number && text == o.text && bytes == o.bytes && children == o.children &&
           numbers == o.numbers;
  }
};

void SkipAll(const uint8_t* data, uint32_t size) {
  YvoReader r(data, size);
  try {
    while (r.position() < r.length()) {
      uint32_t before = r.position();
      r.skipOneField();
      // A skip that took no bytes would leave the loop at the same position for good, so progress
      // is checked each time.
      FUZZ_CHECK(r.position() > before);
    }
  } catch (const ramo::YvoDecodeException&) {
  }
  // Also reached after a decode exception: even refused input must not leave the position past the
  // end.
  FUZZ_CHECK(r.position() <= r.length());
}

// The top bit of pick makes the fields required, and pick plus tag selects the type. For example,
// pick 0x82 (130) is required and reads an int64 at tag 0 (130 % 7 = 4), a string at tag 1, bytes
// at tag 2 and a char at tag 3, then ends by skipping to tag 2.
void TypedReads(uint8_t pick, const uint8_t* data, uint32_t size) {
  YvoReader r(data, size);
  try {
    for (uint8_t tag = 0; tag < 16; ++tag) {
      bool required = (pick >> 7) != 0;
      switch ((pick + tag) % 7) {
        case 0: { int8_t v = 0; r.readChar(v, tag, required); break; }
        case 1: { bool v = false; r.readBool(v, tag, required); break; }
        case 2: { int16_t v = 0; r.readShort(v, tag, required); break; }
        case 3: { int32_t v = 0; r.readInt32(v, tag, required); break; }
        case 4: { int64_t v = 0; r.readInt64(v, tag, required); break; }
        case 5: { std::string v; r.readString(v, tag, required); FUZZ_CHECK(v.size() <= size); break; }
        default: { ramo::YvoBytes v; r.readBytes(v, tag, required); FUZZ_CHECK(v.size() <= size); break; }
      }
      FUZZ_CHECK(r.position() <= r.length());
    }
    r.skipToTag(static_cast<uint8_t>(pick & 0x0F));
  } catch (const ramo::YvoDecodeException&) {
  }
}

// Only the first read may throw, because arbitrary input may be malformed. The nodes are compared
// rather than the bytes, as the input may hold more than the one structure.
void NodeRoundTrip(const uint8_t* data, uint32_t size) {
  Node node;
  try {
    YvoReader r(data, size);
    r.readStruct(node, 0, true);
  } catch (const ramo::YvoDecodeException&) {
    return;
  }
  YvoWriter w;
  w.writeStruct(node, 0);
  Node again;
  YvoReader back(w.data(), w.length());
  back.readStruct(again, 0, true);  // a throw here is a finding
  FUZZ_CHECK(again == node);
  // The second read must use up everything written, with no bytes left over.
  FUZZ_CHECK(back.position() == w.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
  fuzzinput::Split in;
  if (!fuzzinput::SplitPick(raw, rawSize, &in)) return 0;
  switch (in.pick % 3) {
    case 0: SkipAll(in.data, in.size); break;
    case 1: TypedReads(in.pick, in.data, in.size); break;
    default: NodeRoundTrip(in.data, in.size); break;
  }
  return 0;
}
