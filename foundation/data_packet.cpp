/*
 * Converts the 17-byte frame header between host and network byte order. The in-place functions
 * swap the integer fields by offset, and the two copying members use them on a copied header.
 */
#include "foundation/data_packet.h"

#include <cstring>

#include "foundation/flat_record.h"

namespace {

// Offsets of the integer fields inside the 17 bytes.
enum : unsigned { kLengthAt = 1, kCommandAt = 5, kSequenceAt = 9, kStatusAt = 11, kConnAt = 13 };

// Fields of the packed header start at odd offsets, so they are copied with memcpy instead of read
// through a possibly misaligned pointer.
uint32_t LoadHost32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t LoadHost16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void StoreHost32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void StoreHost16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

// A total length of 17 leaves here as 00 00 00 11. The marker is a single byte and needs no swap.
void DataPacket::HostToNetwork(void* header) {
  uint8_t* p = static_cast<uint8_t*>(header);
  for (unsigned at : {kLengthAt, kCommandAt, kConnAt}) StoreBigEndian32(p + at, LoadHost32(p + at));
  for (unsigned at : {kSequenceAt, kStatusAt}) StoreBigEndian16(p + at, LoadHost16(p + at));
}

void DataPacket::NetworkToHost(void* header) {
  uint8_t* p = static_cast<uint8_t*>(header);
  for (unsigned at : {kLengthAt, kCommandAt, kConnAt}) StoreHost32(p + at, LoadBigEndian32(p + at));
  for (unsigned at : {kSequenceAt, kStatusAt}) StoreHost16(p + at, LoadBigEndian16(p + at));
}

// Converts the copy, so this header stays in host order.
void DataPacket::ToNetwork(uint8_t out[kDataPacketHeaderSize]) const {
  std::memcpy(out, this, kDataPacketHeaderSize);
  HostToNetwork(out);
}

void DataPacket::FromNetwork(const uint8_t in[kDataPacketHeaderSize]) {
  std::memcpy(this, in, kDataPacketHeaderSize);
  NetworkToHost(this);
}
