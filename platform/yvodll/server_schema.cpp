/*
 * Translates records between an untagged flat form and the tagged ramo form, led by tables instead
 * of code for each command. A Layout lists the fields in order, and a field's position is also its
 * tag. WriteFields walks a layout from flat to tagged and ReadFields the other way; both call
 * themselves for nested structs and list entries. Input that does not fit the layout ends in
 * Malformed, and flat output beyond the caller's limit in TooLarge.
 */
#include "platform/yvodll/server_schema.h"

#include <string>

#include "foundation/flat_record.h"
#include "foundation/svr_rsp_packet.h"
#include "platform/yvodll/yvodll.h"
#include "protocol/yvo.h"

namespace yvodll {
namespace {

// ---- Layouts (PROTOCOL.md) -------------------------------------------------------------------

constexpr Field U8{Kind::U8, nullptr};
constexpr Field U16{Kind::U16, nullptr};
constexpr Field U32{Kind::U32, nullptr};
constexpr Field U64{Kind::U64, nullptr};
constexpr Field Text{Kind::Text, nullptr};
// ListOf and StructOf keep the address of the layout, so it must be a table that lives as long as
// the program, not a temporary.
constexpr Field ListOf(const Layout& l) { return Field{Kind::List, &l}; }
constexpr Field StructOf(const Layout& l) { return Field{Kind::Struct, &l}; }

// Defines the field array and the layout that counts it. Order is part of the format: in
// kStartEntry the U16 has tag 0 and the U32 tag 1, and a field inserted in the middle shifts the
// tags of those after it.
#define LAYOUT(name, ...)                         \
  const Field name##Fields[] = {__VA_ARGS__};     \
  const Layout name = {name##Fields, sizeof(name##Fields) / sizeof(Field)}

// Its smallest flat size is 0, which is how WriteFields recognises a list that must be empty.
const Layout kEmpty = {nullptr, 0};

// Tags 0 to 8. With empty texts the header takes 2+2+2+4+4+2+2+8+8 = 34 flat bytes.
LAYOUT(kRequestHeader, U16, Text, Text, U32, U32, Text, U16, U64, U64);

// Command 1: u32 count, entries {u16, u32}.
LAYOUT(kStartEntry, U16, U32);
LAYOUT(kStartReqList, ListOf(kStartEntry));
// Command 2.
LAYOUT(kHallDlInfoReq, U32, Text, Text, Text, Text, Text, U16, Text, Text);
// Command 3.
LAYOUT(kSizePair, Text, Text);
LAYOUT(kGameDlInfoReq, U32, ListOf(kSizePair), Text, Text, Text, U16, Text, Text, U32, U64);
// Command 100.
LAYOUT(kDeviceId, Text, Text);
LAYOUT(kDeviceIdList, ListOf(kDeviceId));
// Command 101: the report body; list B has no known entry form and must be empty.
LAYOUT(kReportEntry, U32, U32, Text);
LAYOUT(kNumberPair, U32, U32);
// The lists have tags 9, 10 and 11. The middle one must stay in the table although it is empty, or
// the last would move to tag 10.
LAYOUT(kReportBody, Text, Text, Text, Text, Text, U16, Text, U8, U8, ListOf(kReportEntry),
       ListOf(kEmpty), ListOf(kNumberPair));
// Command 200.
LAYOUT(kReportItem, U32, Text);
LAYOUT(kReportItemList, ListOf(kReportItem));

// Answer 1: StartRspInfo.
LAYOUT(kStartRspInfo, U32, U32, Text, U32, Text, Text, Text, Text, Text, Text, U32, U8, U64, Text,
       U32, Text, Text, U32, Text, U8, U32);
// Answer 2.
LAYOUT(kHallDlInfoRsp, U32, U32, Text, Text, U32, Text);
// Answer 3.
LAYOUT(kGameDlInfoRsp, U32, U32, U32, Text, U16, U8, U32, U32, U32, Text, U32, Text, Text, Text,
       Text, Text, U32, Text, U64, U32, U8);
// Answer 100.
LAYOUT(kUrlInfo, Text, U32, Text);
LAYOUT(kDriverInfo, Text, Text, StructOf(kUrlInfo), U32, ListOf(kUrlInfo));
LAYOUT(kDriverInfoList, ListOf(kDriverInfo));

#undef LAYOUT

// Smallest flat size of one entry, used to refuse a count the bytes cannot hold.
uint32_t MinFlatSize(const Layout& layout) {
  // Texts count only their 2-byte length and lists only their 4-byte count, as both may be empty.
  // For kDriverInfo this gives 2 + 2 + 8 for the struct + 4 + 4 = 20.
  uint32_t size = 0;
  for (int i = 0; i < layout.count; ++i) {
    switch (layout.fields[i].kind) {
      case Kind::U8: size += 1; break;
      case Kind::U16: size += 2; break;
      case Kind::U32: size += 4; break;
      case Kind::U64: size += 8; break;
      case Kind::Text: size += 2; break;
      case Kind::List: size += 4; break;
      case Kind::Struct: size += MinFlatSize(*layout.fields[i].sub); break;
    }
  }
  return size;
}

// ---- Flat side -------------------------------------------------------------------------------

class FlatIn {
 public:
  FlatIn(const uint8_t* data, uint32_t length) : p_(data), left_(length) {}
  uint32_t left() const { return left_; }
  // Checks before it moves, so no read passes the end. The result points into the caller's buffer
  // and is valid only as long as that is.
  const uint8_t* Take(uint32_t n) {
    if (n > left_) throw Malformed();
    const uint8_t* at = p_;
    p_ += n;
    left_ -= n;
    return at;
  }
  uint8_t U8() { return *Take(1); }
  uint16_t U16() { return LoadBigEndian16(Take(2)); }
  uint32_t U32() { return LoadBigEndian32(Take(4)); }
  uint64_t U64() {
    // The low word comes first: the words 2 and 1 give 0x0000000100000002. Two statements are
    // needed because the order of two reads within one expression is not fixed.
    const uint64_t low = U32();
    const uint64_t high = U32();
    return (high << 32) | low;
  }
  std::string Text() {
    // The length is in bytes and there is no terminator, so zero bytes inside the text are kept.
    const uint16_t n = U16();
    const uint8_t* at = Take(n);
    return std::string(reinterpret_cast<const char*>(at), n);
  }

 private:
  const uint8_t* p_;
  uint32_t left_;
};

// Appends to the caller's vector. The limit applies to its whole size, including bytes that were
// there before.
class FlatOut {
 public:
  FlatOut(std::vector<uint8_t>& out, uint32_t limit) : out_(out), limit_(limit) {}
  void U8(uint8_t v) { Put(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreBigEndian16(b, v);
    Put(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    StoreBigEndian32(b, v);
    Put(b, 4);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Text(const std::string& s) {
    // Checked before the cast below, which would cut a longer length down to 16 bits.
    if (s.size() > kFlatFieldMax) throw Malformed();
    U16(static_cast<uint16_t>(s.size()));
    Put(s.data(), static_cast<uint32_t>(s.size()));
  }

 private:
  void Put(const void* bytes, uint32_t n) {
    // Written as a subtraction so that the sum cannot wrap; the first test keeps limit_ - n from
    // going below zero. With limit 10, size 7 and n 4, 7 > 6 throws.
    if (n > limit_ || out_.size() > limit_ - n) throw TooLarge();
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    out_.insert(out_.end(), b, b + n);
  }
  std::vector<uint8_t>& out_;
  uint32_t limit_;
};

// ---- The walks -------------------------------------------------------------------------------

void WriteFields(const Layout& layout, FlatIn& in, ramo::YvoWriter& w) {
  for (int i = 0; i < layout.count; ++i) {
    // The cast keeps tags distinct for layouts of up to 256 fields.
    const uint8_t tag = static_cast<uint8_t>(i);
    const Field& f = layout.fields[i];
    switch (f.kind) {
      // The tagged side takes signed integers. The casts keep the bits, so a flat 0xFF is written
      // as -1 and ReadFields turns it back into 0xFF.
      case Kind::U8: w.writeChar(static_cast<int8_t>(in.U8()), tag); break;
      case Kind::U16: w.writeShort(static_cast<int16_t>(in.U16()), tag); break;
      case Kind::U32: w.writeInt32(static_cast<int32_t>(in.U32()), tag); break;
      case Kind::U64: w.writeInt64(static_cast<int64_t>(in.U64()), tag); break;
      case Kind::Text: w.writeString(in.Text(), tag); break;
      case Kind::Struct:
        // The flat form has no marks around a struct, so both heads are added here and the members
        // follow with tags from 0 again.
        w.writeHead(ramo::YvoFieldType::StructBegin, tag);
        WriteFields(*f.sub, in, w);
        w.writeHead(ramo::YvoFieldType::StructEnd, 0);
        break;
      case Kind::List: {
        const uint32_t count = in.U32();
        // Bounds the count before the loop and divides to avoid overflow. For kStartEntry, at 6
        // bytes each, 20 remaining bytes allow 3 entries, and a count of 4 is refused.
        const uint32_t minEntry = MinFlatSize(*f.sub);
        // An entry without fields (list B) has no flat form: only an empty list is accepted.
        if (minEntry == 0 ? count != 0 : count > in.left() / minEntry) throw Malformed();
        w.writeHead(ramo::YvoFieldType::List, tag);
        w.writeInt32(static_cast<int32_t>(count), 0);
        // All entries use tag 0; their order alone tells them apart. Take still checks each read,
        // since entries may be longer than the minimum.
        for (uint32_t e = 0; e < count; ++e) {
          w.writeHead(ramo::YvoFieldType::StructBegin, 0);
          WriteFields(*f.sub, in, w);
          w.writeHead(ramo::YvoFieldType::StructEnd, 0);
        }
        break;
      }
    }
  }
}

// Reads the StructBegin head of a required field at `tag`.
void EnterStruct(ramo::YvoReader& r, uint8_t tag) {
  if (!r.skipToTag(tag)) throw Malformed();
  if (r.readHead().type != ramo::YvoFieldType::StructBegin) throw Malformed();
}

// Writes each value as soon as it is read, so an exception leaves the fields before it in the
// output.
void ReadFields(const Layout& layout, ramo::YvoReader& r, FlatOut& out) {
  for (int i = 0; i < layout.count; ++i) {
    const uint8_t tag = static_cast<uint8_t>(i);
    const Field& f = layout.fields[i];
    switch (f.kind) {
      case Kind::U8: {
        int8_t v = 0;
        r.readChar(v, tag, true);
        out.U8(static_cast<uint8_t>(v));
        break;
      }
      case Kind::U16: {
        int16_t v = 0;
        r.readShort(v, tag, true);
        out.U16(static_cast<uint16_t>(v));
        break;
      }
      case Kind::U32: {
        int32_t v = 0;
        r.readInt32(v, tag, true);
        out.U32(static_cast<uint32_t>(v));
        break;
      }
      case Kind::U64: {
        int64_t v = 0;
        r.readInt64(v, tag, true);
        out.U64(static_cast<uint64_t>(v));
        break;
      }
      case Kind::Text: {
        std::string s;
        r.readString(s, tag, true);
        out.Text(s);
        break;
      }
      case Kind::Struct:
        EnterStruct(r, tag);
        ReadFields(*f.sub, r, out);
        // Moves past whatever is left of the struct, so that the next field is looked for at this
        // level.
        r.skipToStructEnd();
        break;
      case Kind::List: {
        if (!r.skipToTag(tag)) throw Malformed();
        if (r.readHead().type != ramo::YvoFieldType::List) throw Malformed();
        int32_t count = 0;
        r.readInt32(count, 0, true);
        // Each element takes at least its one head byte.
        if (count < 0 || static_cast<uint32_t>(count) > r.length() - r.position()) throw Malformed();
        // The flat count precedes the entries; a failing entry throws, so a finished list has
        // exactly this many.
        out.U32(static_cast<uint32_t>(count));
        for (int32_t e = 0; e < count; ++e) {
          EnterStruct(r, 0);
          ReadFields(*f.sub, r, out);
          r.skipToStructEnd();
        }
        break;
      }
    }
  }
}

}  // namespace

// Gives the static table for a command's body. Null means that no layout is known, so a caller has
// to check before using it.
const Layout* RequestBodyLayout(int command) {
  switch (command) {
    case kServerStart: return &kStartReqList;
    case kServerHallDlInfo: return &kHallDlInfoReq;
    case kServerGameDlInfo: return &kGameDlInfoReq;
    case kServerDriverInfo: return &kDeviceIdList;
    case kServerReport: return &kReportBody;
    case kServerNewReport: return &kReportItemList;
    default: return nullptr;
  }
}

// The two report commands have a request layout but none here, so they give null as well.
const Layout* AnswerBodyLayout(int answer) {
  switch (answer) {
    case kServerStart: return &kStartRspInfo;
    case kServerHallDlInfo: return &kHallDlInfoRsp;
    case kServerGameDlInfo: return &kGameDlInfoRsp;
    case kServerDriverInfo: return &kDriverInfoList;
    default: return nullptr;
  }
}

const Layout& RequestHeaderLayout() { return kRequestHeader; }

// Appends to `tagged` only after the whole record has been converted, so it is unchanged when
// Malformed is thrown.
void FlatToTagged(const Layout& layout, const uint8_t* flat, uint32_t length,
                  std::vector<uint8_t>& tagged) {
  FlatIn in(flat, length);
  ramo::YvoWriter w;
  WriteFields(layout, in, w);
  // Bytes left over mean that the input does not match the layout, even though every field could
  // be read.
  if (in.left() != 0) throw Malformed();
  const std::vector<uint8_t> bytes = w.getBytes();
  tagged.insert(tagged.end(), bytes.begin(), bytes.end());
}

// Appends directly to `flat`, so after an exception the caller must discard what was added. Decode
// errors become Malformed, while TooLarge passes through and stays distinguishable.
void TaggedToFlat(const Layout& layout, const uint8_t* tagged, uint32_t length,
                  std::vector<uint8_t>& flat, uint32_t limit) {
  try {
    ramo::YvoReader r(tagged, length);
    FlatOut out(flat, limit);
    ReadFields(layout, r, out);
  } catch (const ramo::YvoDecodeException&) {
    throw Malformed();
  }
}

// Wraps a flat header and a finished body as four fields: marker, version, header struct and body
// bytes, with tags 0 to 3. The body is not looked into. `out` is replaced, not appended to, and
// only after the header has passed its checks.
void BuildRequestEnvelope(const uint8_t* head, uint32_t headLength, const uint8_t* body,
                          uint32_t bodyLength, std::vector<uint8_t>& out) {
  FlatIn in(head, headLength);
  ramo::YvoWriter w;
  w.writeInt32(YVODLL_REQUEST_MARKER, 0);
  w.writeInt32(YVODLL_FORMAT_VERSION, 1);
  w.writeHead(ramo::YvoFieldType::StructBegin, 2);
  WriteFields(kRequestHeader, in, w);
  w.writeHead(ramo::YvoFieldType::StructEnd, 0);
  if (in.left() != 0) throw Malformed();
  w.writeBytes(std::vector<uint8_t>(body, body + bodyLength), 3);
  out = w.getBytes();
}

}  // namespace yvodll
