// The 17-byte frame header that starts every frame crossing a local socket, and the stop frame
// the driver installer listens for. Kept free of <windows.h>.
#pragma once

#include <cstdint>

constexpr uint32_t kDataPacketHeaderSize = 17;
constexpr uint8_t kDataPacketMarker = 0xFE;
// A received frame is taken only when 17 <= total length <= 1 MiB.
constexpr uint32_t kDataPacketMaxLength = 0x100000;
// Command id of the stop frame.
constexpr uint32_t kStopPacketCommand = 0xFFFE;

#pragma pack(push, 1)
// Field layout of the header; in memory it is in host order unless converted.
struct DataPacket {
  uint8_t marker = kDataPacketMarker;
  uint32_t totalLength = 0;  // the whole frame, header included
  uint32_t commandId = 0;
  uint16_t sequence = 0;     // request sequence, or the timer id of a timeout packet
  uint16_t status = 0;       // short result where the command defines one
  uint32_t connId = 0;       // the bus's connection id

  // In place on 17 bytes: swap the five integer fields, leave the marker.
  static void HostToNetwork(void* header);
  static void NetworkToHost(void* header);

  // Copies between this host-order header and 17 bytes in network order.
  void ToNetwork(uint8_t out[kDataPacketHeaderSize]) const;
  void FromNetwork(const uint8_t in[kDataPacketHeaderSize]);
};
#pragma pack(pop)
static_assert(sizeof(DataPacket) == kDataPacketHeaderSize, "the header is 17 bytes on the wire");

// A header alone: marker 0xFE, total length 0 (the installer does not check it), command 0xFFFE.
struct StopPacket : DataPacket {
  StopPacket() { commandId = kStopPacketCommand; }
};
