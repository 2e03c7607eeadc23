// Every record against the reference codec (tests/tools/yvo): exact encodings, loose encodings a
// reader must accept, and each field left out or given a wrong type, with the outcome the
// reference decides. The cases are generated at build time into record_vectors.inc.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "protocol/hall_records.h"
#include "protocol/phone_records.h"
#include "protocol/wifi_records.h"
#include "protocol/yvo.h"
#include "protocol/yvo_fields.h"

namespace {

using Diffs = std::vector<std::string>;

enum Op { kEncode, kDecode };
// kBare calls the record's own encode or decode; kWrapped goes through writeStruct or readStruct
// with tag 0.
enum Form { kBare, kWrapped };

struct CaseBytes {
  const char* data;
  size_t size;
};

template <class R>
struct RecordCase {
  const char* label;
  Op op;
  Form form;
  CaseBytes bytes;
  // A kEncode row must have one, because RunCases calls it there without a check.
  void (*fill)(R&);       // the value; nullptr when decoding must fail
  // Read, like errorText, only when fill is nullptr.
  const char* errorClass;  // the ramo class decoding throws
  const char* errorText;
};

// Takes the value as a bit pattern, so negative numbers need no signed literal:
// num<int16_t>(0xFFFF) is -1.
template <class T>
T num(unsigned long long bits) {
  return static_cast<T>(bits);
}

ramo::YvoBytes bytesOf(const char* data, size_t size) {
  return ramo::YvoBytes(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size);
}

std::string Hex(const ramo::YvoBytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t x : b) {
    out += digits[x >> 4];
    out += digits[x & 15];
    out += ' ';
  }
  return out;
}

// Declared ahead because diffVector calls it for each element, while its definition at the end
// calls diffVector in turn.
template <class T>
void diffValue(const T& a, const T& b, const std::string& path, Diffs& out);

// Only differing members add their path, so an empty list means the records are equal.
inline void diffScalar(bool same, const std::string& path, Diffs& out) {
  if (!same) out.push_back(path);
}
// These plain overloads win over the template when the type matches exactly, which ends the
// descent through nested records and lists.
inline void diffValue(int8_t a, int8_t b, const std::string& p, Diffs& o) { diffScalar(a == b, p, o); }
inline void diffValue(bool a, bool b, const std::string& p, Diffs& o) { diffScalar(a == b, p, o); }
inline void diffValue(int16_t a, int16_t b, const std::string& p, Diffs& o) { diffScalar(a == b, p, o); }
inline void diffValue(uint16_t a, uint16_t b, const std::string& p, Diffs& o) { diffScalar(a == b, p, o); }
inline void diffValue(int32_t a, int32_t b, const std::string& p, Diffs& o) { diffScalar(a == b, p, o); }
inline void diffValue(uint32_t a, uint32_t b, const std::string& p, Diffs& o) { diffScalar(a == b, p, o); }
inline void diffValue(int64_t a, int64_t b, const std::string& p, Diffs& o) { diffScalar(a == b, p, o); }
inline void diffValue(const std::string& a, const std::string& b, const std::string& p, Diffs& o) {
  diffScalar(a == b, p, o);
}
inline void diffValue(const ramo::YvoBytes& a, const ramo::YvoBytes& b, const std::string& p, Diffs& o) {
  diffScalar(a == b, p, o);
}

}  // namespace

// The cases argument must be a real array and not a pointer, since RunCases deduces the number of
// rows from its type.
#define YVO_RECORD_CASES(Record, cases, junk) \
  TEST(RecordVectors, Record) { RunCases<Record>(cases, junk); }

namespace {

template <class R>
void diffVector(const std::vector<R>& a, const std::vector<R>& b, const std::string& path, Diffs& out) {
  // The loop below indexes both lists by the size of a, so unequal lists must stop here.
  if (a.size() != b.size()) {
    out.push_back(path + ".size");
    return;
  }
  for (size_t i = 0; i < a.size(); ++i) diffValue(a[i], b[i], path + "[" + std::to_string(i) + "]", out);
}

// True when R has a decode that takes a YvoReader. RunCases uses it to leave the reading part
// uncompiled for records that can only be written.
template <class R, class = void>
struct HasDecode : std::false_type {};
template <class R>
struct HasDecode<R, std::void_t<decltype(std::declval<R&>().decode(std::declval<ramo::YvoReader&>()))>>
    : std::true_type {};

// dynamic_cast also accepts classes derived from its target, so a general class must be tested
// after the more specific ones or it would hide their names.
std::string ErrorClass(const ramo::YvoException& e) {
  if (dynamic_cast<const ramo::YvoDecodeMismatch*>(&e)) return "YvoDecodeMismatch";
  if (dynamic_cast<const ramo::YvoDecodeRequireNotExist*>(&e)) return "YvoDecodeRequireNotExist";
  if (dynamic_cast<const ramo::YvoDecodeInvalidValue*>(&e)) return "YvoDecodeInvalidValue";
  if (dynamic_cast<const ramo::YvoDecodeException*>(&e)) return "YvoDecodeException";
  return "YvoException";
}

template <class R>
void RunCases(const RecordCase<R>* begin, const RecordCase<R>* end, void (*junk)(R&));

template <class R, size_t N>
void RunCases(const RecordCase<R> (&cases)[N], void (*junk)(R&)) {
  RunCases(cases, cases + N, junk);
}

#include "record_vectors.inc"

template <class R>
void RunCases(const RecordCase<R>* begin, const RecordCase<R>* end, void (*junk)(R&)) {
  for (const RecordCase<R>* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->label);
    ramo::YvoBytes bytes = bytesOf(c->bytes.data, c->bytes.size);
    if (c->op == kEncode) {
      R value;
      c->fill(value);
      ramo::YvoWriter writer;
      if (c->form == kBare) {
        value.encode(writer);
      } else {
        writer.writeStruct(value, 0);
      }
      EXPECT_EQ(Hex(writer.getBytes()), Hex(bytes));
      continue;
    }
    if constexpr (HasDecode<R>::value) {
      R got;
      // A member that decode forgets to reset keeps this junk and shows up as a difference.
      junk(got);  // decoding starts from the defaults, whatever the record held
      ramo::YvoReader reader(bytes);
      try {
        if (c->form == kBare) {
          got.decode(reader);
        } else {
          reader.readStruct(got, 0, true);
        }
      } catch (const ramo::YvoException& e) {
        // A row with a fill function expects decoding to succeed, so an exception is itself the
        // failure.
        if (c->fill) {
          ADD_FAILURE() << "threw " << ErrorClass(e) << ": " << e.what();
        } else {
          EXPECT_EQ(ErrorClass(e), c->errorClass);
          EXPECT_STREQ(e.what(), c->errorText);
        }
        continue;
      }
      if (!c->fill) {
        ADD_FAILURE() << "decoded, expected " << c->errorClass << ": " << c->errorText;
        continue;
      }
      // Starts from a fresh record, so a member that fill does not set is expected to hold its
      // default.
      R expected;
      c->fill(expected);
      Diffs diffs;
      diffRecord(got, expected, "", diffs);
      // The message is evaluated only when the check fails, so front() is not called on an empty
      // list.
      EXPECT_TRUE(diffs.empty()) << "first differing member: " << diffs.front();
      if (c->form == kWrapped) {
        // A wrapped record must be read through to its end, with no bytes left over.
        EXPECT_EQ(reader.position(), reader.length());
      }
    }
  }
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
void diffValue(const T& a, const T& b, const std::string& path, Diffs& out) {
  // The choice has to be made at compile time: with a plain if, both calls would have to compile
  // for every T, and diffVector accepts only vectors.
  if constexpr (IsVector<T>::value) {
    diffVector(a, b, path, out);
  } else {
    diffRecord(a, b, path, out);
  }
}

}  // namespace
