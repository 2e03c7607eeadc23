// Big-endian flat records: the one byte layout the program's components hand to each other
// (packet buffers, saved files, frame bodies). No tags, no counts, no version: a record is its
// fields in the order writer and reader agree on.
//
// Kept free of <windows.h> so the codecs also build natively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using ByteVector = std::vector<uint8_t>;

struct DataPacket;

// Largest string or buffer the format can hold: its length field is 16 bits.
constexpr uint32_t kFlatFieldMax = 0xFFFF;

// Append-only writer over the caller's memory. A value that does not fit is skipped without any
// report; each write tests only itself. The caller cuts its buffer to `used` afterwards.
struct PacketWriter {
  uint8_t* start = nullptr;
  uint8_t* cursor = nullptr;
  uint32_t used = 0;
  uint32_t capacity = 0;

  PacketWriter() = default;
  PacketWriter(void* memory, uint32_t size)
      : start(static_cast<uint8_t*>(memory)), cursor(start), used(0), capacity(size) {}
  explicit PacketWriter(ByteVector& memory)
      : PacketWriter(memory.data(), static_cast<uint32_t>(memory.size())) {}

  PacketWriter& WriteUInt8(uint8_t value);
  PacketWriter& WriteUInt16(uint16_t value);
  PacketWriter& WriteUInt32(uint32_t value);
  // Low 32 bits first, then the high 32 bits, each big-endian.
  PacketWriter& WriteUInt64(uint64_t value);
  // u16 length then the bytes, no terminator. Longer than 65535 bytes is skipped: its length
  // field could not hold it and the record would be corrupt.
  PacketWriter& WriteString(const std::string& text);
  PacketWriter& WriteBuffer(const ByteVector& bytes);
  // Appends a host-order header in network order; the argument is left as it was.
  PacketWriter& WriteHeader(const DataPacket& header);

 private:
  bool Fits(uint32_t size) const { return used <= capacity && size <= capacity - used; }
  void Put(const void* bytes, uint32_t size);
};

// Reader over a record. A value that runs past the end throws the C string "invalid packet."
// before anything is copied.
struct PacketReader {
  const uint8_t* start = nullptr;
  const uint8_t* cursor = nullptr;
  uint32_t remaining = 0;

  PacketReader() = default;
  PacketReader(const void* memory, uint32_t size)
      : start(static_cast<const uint8_t*>(memory)), cursor(start), remaining(size) {}
  explicit PacketReader(const ByteVector& memory)
      : PacketReader(memory.data(), static_cast<uint32_t>(memory.size())) {}

  PacketReader& ReadUInt8(uint8_t& value);
  PacketReader& ReadUInt16(uint16_t& value);
  PacketReader& ReadUInt32(uint32_t& value);
  PacketReader& ReadUInt64(uint64_t& value);
  PacketReader& ReadString(std::string& text);
  PacketReader& ReadBuffer(ByteVector& bytes);

 private:
  void Need(uint32_t size) const;
};

// Big-endian helpers shared by the header conversion and the packet values.
inline void StoreBigEndian16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint16_t LoadBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
