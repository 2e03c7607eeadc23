// The platform's tagged binary encoding ("Yvo"): the writer, the reader and their exceptions.
// A message is a sequence of fields in increasing tag order, each a head (tag and type) and a body
// whose form the type fixes; numbers are big-endian and written in the narrowest type that holds
// them. Input comes from the phone and from servers, so every bound is checked without overflow,
// counts are checked against the bytes left before anything is allocated and nesting is limited.
// Pure C++, no <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ramo {

using YvoBytes = std::vector<uint8_t>;

// The low nibble of a field head. 14 and 15 are not types.
enum class YvoFieldType : uint8_t {
  Int8 = 0,
  Int16 = 1,
  Int32 = 2,
  Int64 = 3,
  Float32 = 4,
  Float64 = 5,
  ShortString = 6,
  LongString = 7,
  Map = 8,
  List = 9,
  StructBegin = 10,
  StructEnd = 11,
  Zero = 12,
  ByteList = 13,
};

// Longest string either side accepts (100 MiB).
constexpr uint32_t kYvoMaxStringSize = 104857600;
// Deepest nesting of structures, lists and maps the reader follows.
constexpr int kYvoMaxDepth = 64;

// printf-style text of an exception message.
std::string yvoFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

class YvoException : public std::runtime_error {
 public:
  explicit YvoException(const std::string& what) : std::runtime_error(what) {}
};
// Reading past the end of the buffer; base of every decode failure.
class YvoDecodeException : public YvoException {
 public:
  explicit YvoDecodeException(const std::string& what) : YvoException(what) {}
};
class YvoDecodeMismatch : public YvoDecodeException {
 public:
  explicit YvoDecodeMismatch(const std::string& what) : YvoDecodeException(what) {}
};
class YvoDecodeRequireNotExist : public YvoDecodeException {
 public:
  explicit YvoDecodeRequireNotExist(const std::string& what) : YvoDecodeException(what) {}
};
class YvoDecodeInvalidValue : public YvoDecodeException {
 public:
  explicit YvoDecodeInvalidValue(const std::string& what) : YvoDecodeException(what) {}
};

class YvoWriter {
 public:
  YvoWriter() = default;
  ~YvoWriter();
  YvoWriter(const YvoWriter&) = delete;
  YvoWriter& operator=(const YvoWriter&) = delete;

  void writeHead(YvoFieldType type, uint8_t tag);
  void writeChar(int8_t value, uint8_t tag);
  void writeShort(int16_t value, uint8_t tag);
  void writeInt32(int32_t value, uint8_t tag);
  void writeInt64(int64_t value, uint8_t tag);
  void writeString(const std::string& value, uint8_t tag);
  void writeBytes(const YvoBytes& value, uint8_t tag);
  // R provides encode(YvoWriter&) const, writing its fields.
  template <class R>
  void writeStruct(const R& record, uint8_t tag);
  template <class T>
  void writeVector(const std::vector<T>& list, uint8_t tag);

  YvoBytes getBytes() const;
  const uint8_t* data() const { return data_; }
  uint32_t length() const { return length_; }

 private:
  void append(const void* bytes, size_t n);

  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
};

struct YvoHead {
  YvoFieldType type;
  uint8_t tag;
  uint32_t size;  // 1 or 2 bytes
};

// A read cursor over bytes the caller owns and keeps alive. After a failed read the position is
// wherever the failure happened: discard the reader.
class YvoReader {
 public:
  YvoReader(const void* data, uint32_t length);
  explicit YvoReader(const YvoBytes& bytes);

  void peekBuf(void* destination, uint32_t n, uint32_t offset = 0) const;
  YvoHead peekHead() const;
  YvoHead readHead();
  void skipField(YvoFieldType type);
  void skipOneField();
  void skipToStructEnd();
  bool skipToTag(uint8_t tag);

  void readChar(int8_t& value, uint8_t tag, bool required);
  void readBool(bool& value, uint8_t tag, bool required);
  void readShort(int16_t& value, uint8_t tag, bool required);
  void readInt32(int32_t& value, uint8_t tag, bool required);
  void readInt64(int64_t& value, uint8_t tag, bool required);
  void readString(std::string& value, uint8_t tag, bool required);
  void readBytes(YvoBytes& value, uint8_t tag, bool required);
  // R provides decode(YvoReader&), reading its fields.
  template <class R>
  void readStruct(R& record, uint8_t tag, bool required);
  template <class T>
  void readVector(std::vector<T>& list, uint8_t tag, bool required);

  uint32_t position() const { return position_; }
  uint32_t length() const { return length_; }

 private:
  // Counts one level of nesting for as long as it lives, also when an exception unwinds.
  class Nesting {
   public:
    explicit Nesting(YvoReader& reader);
    ~Nesting() { --reader_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    YvoReader& reader_;
  };

  uint32_t remaining() const { return length_ - position_; }
  void readBuf(void* destination, uint32_t n);
  void advance(uint32_t n);
  bool findField(uint8_t tag, bool required, const char* requireFormat);
  int32_t readListCount(uint8_t tag, YvoFieldType type, uint32_t bytesPerElement);

  const uint8_t* data_;
  uint32_t length_;
  uint32_t position_ = 0;
  int depth_ = 0;
};

// One field value: the writer or reader operation its C++ type stands for. uint16_t is a number
// held unsigned but carried as Int16 of its bit pattern; uint32_t is a number held in 32 bits but
// carried as Int64 (zero-extended when written, its low 32 bits kept when read).
inline void yvoWrite(YvoWriter& w, int8_t v, uint8_t tag) { w.writeChar(v, tag); }
inline void yvoWrite(YvoWriter& w, bool v, uint8_t tag) { w.writeChar(v ? 1 : 0, tag); }
inline void yvoWrite(YvoWriter& w, int16_t v, uint8_t tag) { w.writeShort(v, tag); }
inline void yvoWrite(YvoWriter& w, uint16_t v, uint8_t tag) { w.writeShort(static_cast<int16_t>(v), tag); }
inline void yvoWrite(YvoWriter& w, int32_t v, uint8_t tag) { w.writeInt32(v, tag); }
inline void yvoWrite(YvoWriter& w, uint32_t v, uint8_t tag) { w.writeInt64(static_cast<int64_t>(v), tag); }
inline void yvoWrite(YvoWriter& w, int64_t v, uint8_t tag) { w.writeInt64(v, tag); }
inline void yvoWrite(YvoWriter& w, const std::string& v, uint8_t tag) { w.writeString(v, tag); }
inline void yvoWrite(YvoWriter& w, const YvoBytes& v, uint8_t tag) { w.writeBytes(v, tag); }
template <class T>
void yvoWrite(YvoWriter& w, const std::vector<T>& v, uint8_t tag) {
  w.writeVector(v, tag);
}
template <class R>
void yvoWrite(YvoWriter& w, const R& v, uint8_t tag) {
  w.writeStruct(v, tag);
}

inline void yvoRead(YvoReader& r, int8_t& v, uint8_t tag, bool req) { r.readChar(v, tag, req); }
inline void yvoRead(YvoReader& r, bool& v, uint8_t tag, bool req) { r.readBool(v, tag, req); }
inline void yvoRead(YvoReader& r, int16_t& v, uint8_t tag, bool req) { r.readShort(v, tag, req); }
inline void yvoRead(YvoReader& r, uint16_t& v, uint8_t tag, bool req) {
  int16_t wire = static_cast<int16_t>(v);
  r.readShort(wire, tag, req);
  v = static_cast<uint16_t>(wire);
}
inline void yvoRead(YvoReader& r, int32_t& v, uint8_t tag, bool req) { r.readInt32(v, tag, req); }
inline void yvoRead(YvoReader& r, uint32_t& v, uint8_t tag, bool req) {
  int64_t wire = v;
  r.readInt64(wire, tag, req);
  v = static_cast<uint32_t>(wire);
}
inline void yvoRead(YvoReader& r, int64_t& v, uint8_t tag, bool req) { r.readInt64(v, tag, req); }
inline void yvoRead(YvoReader& r, std::string& v, uint8_t tag, bool req) { r.readString(v, tag, req); }
inline void yvoRead(YvoReader& r, YvoBytes& v, uint8_t tag, bool req) { r.readBytes(v, tag, req); }
template <class T>
void yvoRead(YvoReader& r, std::vector<T>& v, uint8_t tag, bool req) {
  r.readVector(v, tag, req);
}
template <class R>
void yvoRead(YvoReader& r, R& v, uint8_t tag, bool req) {
  r.readStruct(v, tag, req);
}

template <class R>
void YvoWriter::writeStruct(const R& record, uint8_t tag) {
  writeHead(YvoFieldType::StructBegin, tag);
  record.encode(*this);
  writeHead(YvoFieldType::StructEnd, 0);
}

template <class T>
void YvoWriter::writeVector(const std::vector<T>& list, uint8_t tag) {
  writeHead(YvoFieldType::List, tag);
  writeInt32(static_cast<int32_t>(list.size()), 0);
  for (const T& element : list) yvoWrite(*this, element, 0);
}

template <class R>
void YvoReader::readStruct(R& record, uint8_t tag, bool required) {
  if (!findField(tag, required, "require field not exist, tag: %d")) return;
  YvoHead head = readHead();
  if (head.type != YvoFieldType::StructBegin) {
    throw YvoDecodeMismatch(yvoFormat("read 'struct' type mismatch, tag: %d, get type: %d.", tag,
                                      static_cast<unsigned>(head.type)));
  }
  Nesting nesting(*this);
  record.decode(*this);
  skipToStructEnd();
}

template <class T>
void YvoReader::readVector(std::vector<T>& list, uint8_t tag, bool required) {
  if (!findField(tag, required, "require field not exist, tag: %d")) return;
  YvoHead head = readHead();
  if (head.type != YvoFieldType::List) {
    throw YvoDecodeMismatch(yvoFormat("read 'vector' type mismatch, tag: %d, get type: %d.", tag,
                                      static_cast<unsigned>(head.type)));
  }
  // Every element has at least a one-byte head.
  int32_t count = readListCount(tag, head.type, 1);
  Nesting nesting(*this);
  list.resize(static_cast<size_t>(count));
  for (T& element : list) yvoRead(*this, element, 0, true);
}

}  // namespace ramo
