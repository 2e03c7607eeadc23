// The flat record the server-encoding library makes of a server answer (WriteRspPacket); the bus
// keeps it under key 8 of the packet it posts, and the server channel decodes its body.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/flat_record.h"

struct SvrRspPacket {
  uint16_t firstWord = 0;  // not used by the bus
  uint16_t command = 0;    // the answer number; a signed 16-bit value sign-extended by the bus
  uint32_t status = 0;     // low 16 bits become the packet's status word
  std::string text;        // not used by the bus
  uint64_t sequence = 0;   // low 16 bits become the packet's sequence
  ByteVector body;         // the command's body

  void Serialize(ByteVector& out) const {
    out.resize(2 + 2 + 4 + 2 + text.size() + 8 + 2 + body.size());
    PacketWriter writer(out);
    writer.WriteUInt16(firstWord).WriteUInt16(command).WriteUInt32(status).WriteString(text)
        .WriteUInt64(sequence).WriteBuffer(body);
    out.resize(writer.used);
  }
  void Deserialize(PacketReader& reader) {
    reader.ReadUInt16(firstWord).ReadUInt16(command).ReadUInt32(status).ReadString(text)
        .ReadUInt64(sequence).ReadBuffer(body);
  }
};
