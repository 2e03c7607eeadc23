/*
 * Packs integers, texts and byte buffers into a flat big-endian stream and reads them back. The
 * writer puts a field in whole or leaves it out, as Fits decides. The reader throws a string
 * pointer when the data is too short, before it moves its cursor. Calls on both sides can be
 * chained, and must name the fields in the same order because the stream holds no types.
 */
#include "foundation/flat_record.h"

#include <cstring>

#include "foundation/data_packet.h"

namespace {
const char kInvalidPacket[] = "invalid packet.";
}

// Does no bounds check: callers ask Fits first. The size test matters because an empty vector may
// give a null data pointer, which memcpy must not receive even for zero bytes.
void PacketWriter::Put(const void* bytes, uint32_t size) {
  if (size) std::memcpy(cursor, bytes, size);
  cursor += size;
  used += size;
}

PacketWriter& PacketWriter::WriteUInt8(uint8_t value) {
  if (Fits(1)) Put(&value, 1);
  return *this;
}

PacketWriter& PacketWriter::WriteUInt16(uint16_t value) {
  uint8_t b[2];
  StoreBigEndian16(b, value);
  if (Fits(2)) Put(b, 2);
  return *this;
}

PacketWriter& PacketWriter::WriteUInt32(uint32_t value) {
  uint8_t b[4];
  StoreBigEndian32(b, value);
  if (Fits(4)) Put(b, 4);
  return *this;
}

// The low half goes first, each half big-endian: 0x0102030405060708 becomes 05 06 07 08 01 02 03
// 04. ReadUInt64 relies on this order.
PacketWriter& PacketWriter::WriteUInt64(uint64_t value) {
  uint8_t b[8];
  StoreBigEndian32(b, static_cast<uint32_t>(value));
  StoreBigEndian32(b + 4, static_cast<uint32_t>(value >> 32));
  if (Fits(8)) Put(b, 8);
  return *this;
}

// "abc" becomes 00 03 61 62 63. Prefix and text are tested together, so a length never stands
// without its bytes.
PacketWriter& PacketWriter::WriteString(const std::string& text) {
  // Checked on the full size_t, before the casts below could cut the length short.
  if (text.size() > kFlatFieldMax) return *this;
  const uint32_t n = static_cast<uint32_t>(text.size());
  if (!Fits(n + 2)) return *this;
  uint8_t b[2];
  StoreBigEndian16(b, static_cast<uint16_t>(n));
  Put(b, 2);
  Put(text.data(), n);
  return *this;
}

PacketWriter& PacketWriter::WriteBuffer(const ByteVector& bytes) {
  if (bytes.size() > kFlatFieldMax) return *this;
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  if (!Fits(n + 2)) return *this;
  uint8_t b[2];
  StoreBigEndian16(b, static_cast<uint16_t>(n));
  Put(b, 2);
  Put(bytes.data(), n);
  return *this;
}

PacketWriter& PacketWriter::WriteHeader(const DataPacket& header) {
  uint8_t b[kDataPacketHeaderSize];
  header.ToNetwork(b);
  if (Fits(kDataPacketHeaderSize)) Put(b, kDataPacketHeaderSize);
  return *this;
}

// Throws a const char*, so handlers must catch that type. Readers call this before changing
// anything, so after a throw the value, cursor and remaining are as before.
void PacketReader::Need(uint32_t size) const {
  if (remaining < size) throw kInvalidPacket;
}

PacketReader& PacketReader::ReadUInt8(uint8_t& value) {
  Need(1);
  value = *cursor;
  cursor += 1;
  remaining -= 1;
  return *this;
}

PacketReader& PacketReader::ReadUInt16(uint16_t& value) {
  Need(2);
  value = LoadBigEndian16(cursor);
  cursor += 2;
  remaining -= 2;
  return *this;
}

PacketReader& PacketReader::ReadUInt32(uint32_t& value) {
  Need(4);
  value = LoadBigEndian32(cursor);
  cursor += 4;
  remaining -= 4;
  return *this;
}

PacketReader& PacketReader::ReadUInt64(uint64_t& value) {
  Need(8);
  const uint64_t low = LoadBigEndian32(cursor);
  const uint64_t high = LoadBigEndian32(cursor + 4);
  value = (high << 32) | low;
  cursor += 8;
  remaining -= 8;
  return *this;
}

PacketReader& PacketReader::ReadString(std::string& text) {
  Need(2);
  const uint32_t n = LoadBigEndian16(cursor);
  // Need(2) has made the subtraction unable to wrap. With 4 bytes left and a length of 3, 2 < 3
  // throws and the cursor still stands before the prefix.
  if (remaining - 2 < n) throw kInvalidPacket;
  text.assign(reinterpret_cast<const char*>(cursor + 2), n);
  cursor += 2 + n;
  remaining -= 2 + n;
  return *this;
}

PacketReader& PacketReader::ReadBuffer(ByteVector& bytes) {
  Need(2);
  const uint32_t n = LoadBigEndian16(cursor);
  if (remaining - 2 < n) throw kInvalidPacket;
  // Replaces the old content with a copy, so the result does not depend on the packet's memory.
  bytes.assign(cursor + 2, cursor + 2 + n);
  cursor += 2 + n;
  remaining -= 2 + n;
  return *this;
}
