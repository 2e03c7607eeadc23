// Records of the tagged encoding described once, as a table of their fields, which both encode and
// decode walk: each entry pairs a tag and a required flag with a member, and the member's C++ type
// picks the writer and reader operation (see yvoWrite/yvoRead in yvo.h).
//
//   static const ramo::YvoField<TUrlInfo> kFields[] = {
//       ramo::yvoField<&TUrlInfo::url>(0, ramo::kRequired), ...};
//   void TUrlInfo::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kFields); }
//   void TUrlInfo::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kFields); }
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/yvo.h"

namespace ramo {

constexpr bool kRequired = true;
constexpr bool kOptional = false;

template <class R>
struct YvoField {
  uint8_t tag;
  bool required;
  void (*write)(YvoWriter& writer, const R& record, uint8_t tag);
  void (*read)(YvoReader& reader, R& record, uint8_t tag, bool required);
};

namespace detail {

template <auto Member>
struct YvoMember;

template <class R, class T, T R::*Member>
struct YvoMember<Member> {
  using Record = R;
  static void write(YvoWriter& writer, const R& record, uint8_t tag) {
    yvoWrite(writer, record.*Member, tag);
  }
  static void read(YvoReader& reader, R& record, uint8_t tag, bool required) {
    yvoRead(reader, record.*Member, tag, required);
  }
};

}  // namespace detail

template <auto Member>
constexpr YvoField<typename detail::YvoMember<Member>::Record> yvoField(uint8_t tag, bool required) {
  return {tag, required, &detail::YvoMember<Member>::write, &detail::YvoMember<Member>::read};
}

// Every field in table order (the tables are in tag order); a field at its default still has a head.
template <class R, size_t N>
void yvoEncodeFields(YvoWriter& writer, const R& record, const YvoField<R> (&fields)[N]) {
  for (const YvoField<R>& f : fields) f.write(writer, record, f.tag);
}

// Resets the record to its defaults, then reads the fields in order. A failure leaves the fields
// read so far in place (a fallback reading relies on that).
template <class R, size_t N>
void yvoDecodeFields(YvoReader& reader, R& record, const YvoField<R> (&fields)[N]) {
  record = R();
  for (const YvoField<R>& f : fields) f.read(reader, record, f.tag, f.required);
}

// The outermost records of a message are bare field sequences, without a structure head.
template <class R>
YvoBytes yvoEncodeBare(const R& record) {
  YvoWriter writer;
  record.encode(writer);
  return writer.getBytes();
}

template <class R>
void yvoDecodeBare(const void* data, uint32_t length, R& record) {
  YvoReader reader(data, length);
  record.decode(reader);
}

template <class R>
void yvoDecodeBare(const YvoBytes& bytes, R& record) {
  yvoDecodeBare(bytes.data(), static_cast<uint32_t>(bytes.size()), record);
}

}  // namespace ramo
