/*
 * Turns values into tagged fields in a growing buffer and reads them back from a byte range. On
 * the writing side each number is handed down to the narrowest form that holds it, and heads and
 * bodies all end in append. On the reading side a typed read first looks for its tag with
 * findField, then consumes the head and then the body, moving one shared cursor that only goes
 * forward. Fields must therefore be asked for in increasing tag order, since a field once passed
 * is not found again. Lists, maps and structures recurse through skipField or the header's
 * templates, and a shared depth counter bounds that recursion.
 */
#include "protocol/yvo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace ramo {

// Text of 256 characters or more is cut to 255, because vsnprintf returns the full length it
// wanted and not what it stored. A formatting error gives an empty string.
std::string yvoFormat(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return std::string();
  return std::string(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

namespace {

// A scoped enum does not convert to a number by itself, so it is cast before it goes to the
// variadic yvoFormat.
unsigned TypeNumber(YvoFieldType type) { return static_cast<unsigned>(type); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writer

YvoWriter::~YvoWriter() { delete[] data_; }

// Grows by doubling what is needed, so many small appends cost few copies. With 10 bytes held, a
// capacity of 12 and 5 more to add, needed is 15 and the new block has 30.
void YvoWriter::append(const void* bytes, size_t n) {
  // An empty string or vector ends here; its data pointer may be null, which memcpy must not be
  // given.
  if (n == 0) return;
  // The doubled size must stay within the 32-bit length.
  if (n > 0x7FFFFFFFu / 2 || length_ > 0x7FFFFFFFu / 2 - n) throw std::bad_alloc();
  uint32_t needed = length_ + static_cast<uint32_t>(n);
  if (needed > capacity_) {
    uint32_t capacity = 2 * needed;
    // Allocated before the old block is freed, so if new throws, the writer still holds its former
    // contents.
    uint8_t* block = new uint8_t[capacity];
    if (length_ != 0) std::memcpy(block, data_, length_);
    delete[] data_;
    data_ = block;
    capacity_ = capacity;
  }
  std::memcpy(data_ + length_, bytes, n);
  length_ = needed;
}

// Tags 0 to 14 share one byte with the type: tag 3 with Int32 is 0x32. From 15 on the high nibble
// is 0xF and the tag follows in its own byte: tag 20 with ShortString is 0xF6 0x14.
void YvoWriter::writeHead(YvoFieldType type, uint8_t tag) {
  uint8_t t = static_cast<uint8_t>(type) & 0x0F;
  if (tag < 15) {
    uint8_t head = static_cast<uint8_t>(tag << 4 | t);
    append(&head, 1);
  } else {
    uint8_t head[2] = {static_cast<uint8_t>(0xF0 | t), tag};
    append(head, 2);
  }
}

// Last step of the narrowing chain that starts in writeInt64. Zero is carried by the head alone,
// so a zero of any integer width takes no body.
void YvoWriter::writeChar(int8_t value, uint8_t tag) {
  if (value == 0) {
    writeHead(YvoFieldType::Zero, tag);
    return;
  }
  writeHead(YvoFieldType::Int8, tag);
  append(&value, 1);
}

// A value within a signed byte goes on to writeChar. 300 does not fit, so at tag 1 it becomes 0x11
// 0x01 0x2C.
void YvoWriter::writeShort(int16_t value, uint8_t tag) {
  if (value >= -128 && value <= 127) {
    writeChar(static_cast<int8_t>(value), tag);
    return;
  }
  writeHead(YvoFieldType::Int16, tag);
  uint16_t u = static_cast<uint16_t>(value);
  uint8_t body[2] = {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
  append(body, 2);
}

void YvoWriter::writeInt32(int32_t value, uint8_t tag) {
  if (value >= -32768 && value <= 32767) {
    writeShort(static_cast<int16_t>(value), tag);
    return;
  }
  writeHead(YvoFieldType::Int32, tag);
  uint32_t u = static_cast<uint32_t>(value);
  uint8_t body[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                     static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
  append(body, 4);
}

// The type on the wire follows the value and not the C++ type, which is why readInt64 has to
// accept the narrower types too.
void YvoWriter::writeInt64(int64_t value, uint8_t tag) {
  if (value >= INT32_MIN && value <= INT32_MAX) {
    writeInt32(static_cast<int32_t>(value), tag);
    return;
  }
  writeHead(YvoFieldType::Int64, tag);
  uint64_t u = static_cast<uint64_t>(value);
  uint8_t body[8];
  // The highest byte goes first: the shift is 56 for i = 0 and 0 for i = 7.
  for (int i = 0; i < 8; ++i) body[i] = static_cast<uint8_t>(u >> (56 - 8 * i));
  append(body, 8);
}

void YvoWriter::writeString(const std::string& value, uint8_t tag) {
  // Refused before the head is written, so the buffer is unchanged when this throws.
  if (value.size() > kYvoMaxStringSize) {
    throw YvoDecodeInvalidValue(yvoFormat("invalid string size, tag: %d, size: %u", tag,
                                          static_cast<unsigned>(value.size())));
  }
  uint32_t n = static_cast<uint32_t>(value.size());
  // The length must fit one byte: 255 bytes still make a ShortString, 256 make a LongString with a
  // four-byte length. An empty string is a head and a zero length byte.
  if (n < 256) {
    writeHead(YvoFieldType::ShortString, tag);
    uint8_t len = static_cast<uint8_t>(n);
    append(&len, 1);
  } else {
    writeHead(YvoFieldType::LongString, tag);
    uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                      static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    append(len, 4);
  }
  append(value.data(), n);
}

// After the field's head come an element head, the count as an integer field of tag 0, and then
// the raw bytes without heads of their own. Three bytes at tag 2 start with 0x2D 0x00 0x00 0x03.
void YvoWriter::writeBytes(const YvoBytes& value, uint8_t tag) {
  writeHead(YvoFieldType::ByteList, tag);
  writeHead(YvoFieldType::Int8, 0);
  writeInt32(static_cast<int32_t>(value.size()), 0);
  append(value.data(), value.size());
}

// Returns a copy, so the result outlives the writer and later writes do not change it.
YvoBytes YvoWriter::getBytes() const { return YvoBytes(data_, data_ + length_); }

// ---------------------------------------------------------------------------------------------
// Reader

YvoReader::YvoReader(const void* data, uint32_t length)
    : data_(static_cast<const uint8_t*>(data)), length_(length) {}

// Borrows the vector's storage: changing its size while the reader is in use can leave data_
// dangling.
YvoReader::YvoReader(const YvoBytes& bytes)
    : data_(bytes.data()), length_(static_cast<uint32_t>(bytes.size())) {}

// Depth 64 is still entered and the next level is refused. The check precedes the increment
// because a constructor that throws gets no destructor call to undo it.
YvoReader::Nesting::Nesting(YvoReader& reader) : reader_(reader) {
  if (reader_.depth_ >= kYvoMaxDepth) {
    throw YvoDecodeInvalidValue(yvoFormat("nesting too deep, depth: %d", reader_.depth_ + 1));
  }
  ++reader_.depth_;
}

void YvoReader::peekBuf(void* destination, uint32_t n, uint32_t offset) const {
  // Compared by subtraction: position + offset + n may not fit 32 bits.
  uint32_t left = remaining();
  if (offset > left || n > left - offset) {
    throw YvoDecodeException(yvoFormat("buffer overflow when peekBuf, over %u.", length_));
  }
  if (n != 0) std::memcpy(destination, data_ + position_ + offset, n);
}

void YvoReader::readBuf(void* destination, uint32_t n) {
  peekBuf(destination, n, 0);
  position_ += n;
}

void YvoReader::advance(uint32_t n) {
  if (n > remaining()) {
    throw YvoDecodeException(yvoFormat("buffer overflow when peekBuf, over %u.", length_));
  }
  position_ += n;
}

// Leaves the cursor in place, so a search can look at a field and still leave it for a later read.
// Type values 14 and 15 pass through here and are refused where the type is used.
YvoHead YvoReader::peekHead() const {
  uint8_t first = 0;
  peekBuf(&first, 1, 0);
  YvoHead head;
  head.type = static_cast<YvoFieldType>(first & 0x0F);
  // Below 0xF0 the high nibble is the tag itself; otherwise the next byte holds it, and running
  // out of input there throws.
  if (first < 0xF0) {
    head.tag = static_cast<uint8_t>(first >> 4);
    head.size = 1;
  } else {
    peekBuf(&head.tag, 1, 1);
    head.size = 2;
  }
  return head;
}

YvoHead YvoReader::readHead() {
  YvoHead head = peekHead();
  position_ += head.size;
  return head;
}

// Reads the count that follows a list's head. The tag and type passed in only serve the message;
// bytesPerElement is a divisor and must not be zero.
int32_t YvoReader::readListCount(uint8_t tag, YvoFieldType type, uint32_t bytesPerElement) {
  int32_t count = 0;
  readInt32(count, 0, true);
  // A count the bytes left cannot hold is refused before anything is allocated.
  if (count < 0 || static_cast<uint32_t>(count) > remaining() / bytesPerElement) {
    throw YvoDecodeInvalidValue(
        yvoFormat("invalid size, tag: %d, type: %d, size: %d", tag, TypeNumber(type), count));
  }
  return count;
}

// Expects the head to be consumed already and moves past the body alone.
void YvoReader::skipField(YvoFieldType type) {
  switch (type) {
    case YvoFieldType::Int8:
      advance(1);
      break;
    case YvoFieldType::Int16:
      advance(2);
      break;
    case YvoFieldType::Int32:
    case YvoFieldType::Float32:
      advance(4);
      break;
    case YvoFieldType::Int64:
    case YvoFieldType::Float64:
      advance(8);
      break;
    case YvoFieldType::ShortString: {
      uint8_t n = 0;
      readBuf(&n, 1);
      advance(n);
      break;
    }
    case YvoFieldType::LongString: {
      uint8_t b[4];
      readBuf(b, 4);
      advance(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
              static_cast<uint32_t>(b[2]) << 8 | b[3]);
      break;
    }
    case YvoFieldType::Map:
    case YvoFieldType::List: {
      bool map = type == YvoFieldType::Map;
      int32_t count = 0;
      readInt32(count, 0, true);
      // A map entry is a key field and a value field of at least one byte each. With 5 bytes left,
      // a map count of 3 is refused because 5 / 2 is 2. The same check keeps count * perEntry
      // within 32 bits.
      uint32_t perEntry = map ? 2 : 1;
      if (count < 0 || static_cast<uint32_t>(count) > remaining() / perEntry) {
        throw YvoDecodeInvalidValue(
            yvoFormat("skipField with invalid size, type: %d, size: %d", TypeNumber(type), count));
      }
      // Elements may themselves be containers, so without this limit nested input could exhaust
      // the stack.
      Nesting nesting(*this);
      for (uint32_t i = 0; i < static_cast<uint32_t>(count) * perEntry; ++i) skipOneField();
      break;
    }
    case YvoFieldType::StructBegin: {
      Nesting nesting(*this);
      skipToStructEnd();
      break;
    }
    // Neither has a body. StructEnd must be accepted because skipToStructEnd passes the end head
    // through here before testing for it.
    case YvoFieldType::StructEnd:
    case YvoFieldType::Zero:
      break;
    case YvoFieldType::ByteList: {
      YvoHead inner = readHead();
      if (inner.type != YvoFieldType::Int8) {
        throw YvoDecodeMismatch(yvoFormat("skipField with invalid type, type value: %d, %d.",
                                          TypeNumber(YvoFieldType::ByteList), TypeNumber(inner.type)));
      }
      int32_t count = 0;
      readInt32(count, 0, true);
      if (count < 0 || static_cast<uint32_t>(count) > remaining()) {
        throw YvoDecodeInvalidValue(yvoFormat("skipField with invalid size, type: %d, size: %d",
                                              TypeNumber(type), count));
      }
      position_ += static_cast<uint32_t>(count);
      break;
    }
    default:
      throw YvoDecodeMismatch(yvoFormat("skipField with invalid type, type value:%d.", TypeNumber(type)));
  }
}

void YvoReader::skipOneField() {
  YvoHead head = readHead();
  skipField(head.type);
}

// An inner structure is consumed with its own end by skipField, so the first StructEnd seen here
// closes the current level. If the input ends before that, readHead throws.
void YvoReader::skipToStructEnd() {
  for (;;) {
    YvoHead head = readHead();
    skipField(head.type);
    if (head.type == YvoFieldType::StructEnd) return;
  }
}

// Stops in front of the wanted field, or in front of the first one with a higher tag. Searching
// for tag 3 among 1, 2 and 5 skips 1 and 2 and returns false, and a later search for 5 still
// succeeds. A decode failure while skipping counts as absent, with the cursor left where it
// failed.
bool YvoReader::skipToTag(uint8_t tag) {
  try {
    // At the end of the buffer every field is absent.
    while (position_ < length_) {
      YvoHead head = peekHead();
      // A structure's end means absent for every tag, tag 0 included.
      if (head.type == YvoFieldType::StructEnd) return false;
      if (head.tag >= tag) return head.tag == tag;
      position_ += head.size;
      skipField(head.type);
    }
  } catch (const YvoDecodeException&) {
  }
  return false;
}

// An absent optional field leaves the caller's variable untouched, so its earlier value acts as
// the default.
bool YvoReader::findField(uint8_t tag, bool required, const char* requireFormat) {
  if (skipToTag(tag)) return true;
  if (required) throw YvoDecodeRequireNotExist(yvoFormat(requireFormat, tag));
  return false;
}

namespace {

// Takes n from 1 to 8. The bytes 0xFF 0x38 give 0xFF38; shifted up by 48 and arithmetically back
// down, they become -200.
int64_t BigEndianSigned(const uint8_t* b, int n) {
  uint64_t u = 0;
  for (int i = 0; i < n; ++i) u = u << 8 | b[i];
  // Sign-extend from n bytes.
  int shift = 64 - 8 * n;
  return static_cast<int64_t>(u << shift) >> shift;
}

}  // namespace

void YvoReader::readChar(int8_t& value, uint8_t tag, bool required) {
  if (!findField(tag, required, "require field not exist, tag: %d.")) return;
  YvoHead head = readHead();
  switch (head.type) {
    case YvoFieldType::Int8: {
      uint8_t b = 0;
      readBuf(&b, 1);
      value = static_cast<int8_t>(b);
      break;
    }
    case YvoFieldType::Zero:
      value = 0;
      break;
    default:
      throw YvoDecodeMismatch(yvoFormat("read 'Char' type mismatch, tag: %d, get type: %d.", tag,
                                        TypeNumber(head.type)));
  }
}

void YvoReader::readBool(bool& value, uint8_t tag, bool required) {
  int8_t byte = value ? 1 : 0;
  if (!findField(tag, required, "require field not exist, tag: %d.")) return;
  // findField has left the cursor at this field, so the second search inside readChar stops there
  // at once.
  readChar(byte, tag, true);
  value = byte != 0;
}

// Accepts Int16 and the narrower forms writeShort may choose. A wider type is a mismatch even if
// its value would fit.
void YvoReader::readShort(int16_t& value, uint8_t tag, bool required) {
  if (!findField(tag, required, "require field not exist, tag: %d")) return;
  YvoHead head = readHead();
  uint8_t b[2];
  switch (head.type) {
    case YvoFieldType::Int8:
      readBuf(b, 1);
      value = static_cast<int16_t>(BigEndianSigned(b, 1));
      break;
    case YvoFieldType::Int16:
      readBuf(b, 2);
      value = static_cast<int16_t>(BigEndianSigned(b, 2));
      break;
    case YvoFieldType::Zero:
      value = 0;
      break;
    default:
      throw YvoDecodeMismatch(yvoFormat("read 'Short' type mismatch, tag: %d, get type: %d.", tag,
                                        TypeNumber(head.type)));
  }
}

// Also reads the counts of lists, maps and byte blocks, as a required field of tag 0.
void YvoReader::readInt32(int32_t& value, uint8_t tag, bool required) {
  if (!findField(tag, required, "require field not exist, tag: %d")) return;
  YvoHead head = readHead();
  uint8_t b[4];
  switch (head.type) {
    case YvoFieldType::Int8:
      readBuf(b, 1);
      value = static_cast<int32_t>(BigEndianSigned(b, 1));
      break;
    case YvoFieldType::Int16:
      readBuf(b, 2);
      value = static_cast<int32_t>(BigEndianSigned(b, 2));
      break;
    case YvoFieldType::Int32:
      readBuf(b, 4);
      value = static_cast<int32_t>(BigEndianSigned(b, 4));
      break;
    case YvoFieldType::Zero:
      value = 0;
      break;
    default:
      throw YvoDecodeMismatch(yvoFormat("read 'Int32' type mismatch, tag: %d, get type: %d.", tag,
                                        TypeNumber(head.type)));
  }
}

void YvoReader::readInt64(int64_t& value, uint8_t tag, bool required) {
  if (!findField(tag, required, "require field not exist, tag: %d")) return;
  YvoHead head = readHead();
  uint8_t b[8];
  switch (head.type) {
    case YvoFieldType::Int8:
      readBuf(b, 1);
      value = BigEndianSigned(b, 1);
      break;
    case YvoFieldType::Int16:
      readBuf(b, 2);
      value = BigEndianSigned(b, 2);
      break;
    case YvoFieldType::Int32:
      readBuf(b, 4);
      value = BigEndianSigned(b, 4);
      break;
    case YvoFieldType::Int64:
      readBuf(b, 8);
      value = BigEndianSigned(b, 8);
      break;
    case YvoFieldType::Zero:
      value = 0;
      break;
    default:
      throw YvoDecodeMismatch(yvoFormat("read 'Int64' type mismatch, tag: %d, get type: %d.", tag,
                                        TypeNumber(head.type)));
  }
}

void YvoReader::readString(std::string& value, uint8_t tag, bool required) {
  if (!findField(tag, required, "require field not exist, tag: %d")) return;
  YvoHead head = readHead();
  uint32_t n = 0;
  if (head.type == YvoFieldType::ShortString) {
    uint8_t len = 0;
    readBuf(&len, 1);
    n = len;
  } else if (head.type == YvoFieldType::LongString) {
    uint8_t b[4];
    readBuf(b, 4);
    n = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
        static_cast<uint32_t>(b[2]) << 8 | b[3];
    if (n > kYvoMaxStringSize) {
      throw YvoDecodeInvalidValue(
          yvoFormat("invalid string size, tag: %d, size: %d", tag, static_cast<int>(n)));
    }
  } else {
    throw YvoDecodeMismatch(yvoFormat("read 'string' type mismatch, tag: %d, get type: %d.", tag,
                                      TypeNumber(head.type)));
  }
  // Checked before the assignment, so a false length neither allocates memory nor changes value.
  if (n > remaining()) {
    throw YvoDecodeException(yvoFormat("buffer overflow when peekBuf, over %u.", length_));
  }
  value.assign(reinterpret_cast<const char*>(data_ + position_), n);
  position_ += n;
}

void YvoReader::readBytes(YvoBytes& value, uint8_t tag, bool required) {
  if (!findField(tag, required, "require field not exist, tag: %d")) return;
  YvoHead head = readHead();
  // Two forms are accepted: a list in which each byte is a field of its own, and the compact block
  // that writeBytes produces. In the list form the bytes 0 and 5 arrive as 0x0C and 0x00 0x05.
  if (head.type == YvoFieldType::List) {
    int32_t count = readListCount(tag, head.type, 1);
    // The count is at most the number of bytes left, so the input's size bounds this allocation.
    value.resize(static_cast<size_t>(count));
    for (uint8_t& byte : value) {
      int8_t c = 0;
      readChar(c, 0, true);
      byte = static_cast<uint8_t>(c);
    }
  } else if (head.type == YvoFieldType::ByteList) {
    // Only the inner head's type is checked; its tag may be anything.
    YvoHead inner = readHead();
    if (inner.type != YvoFieldType::Int8) {
      throw YvoDecodeMismatch(yvoFormat("type mismatch, tag: %d, type: %d, %d", tag,
                                        TypeNumber(YvoFieldType::ByteList), TypeNumber(inner.type)));
    }
    int32_t count = 0;
    readInt32(count, 0, true);
    if (count < 0 || static_cast<uint32_t>(count) > remaining()) {
      throw YvoDecodeInvalidValue(yvoFormat("invalid size, tag: %d, type: %d, %d, size: %d", tag,
                                            TypeNumber(YvoFieldType::ByteList),
                                            TypeNumber(inner.type), count));
    }
    value.assign(data_ + position_, data_ + position_ + count);
    position_ += static_cast<uint32_t>(count);
  } else {
    throw YvoDecodeMismatch(yvoFormat("type mismatch, tag: %d, type: %d", tag, TypeNumber(head.type)));
  }
}

}  // namespace ramo
