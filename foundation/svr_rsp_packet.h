// The flat record the server-encoding library makes of a server answer (WriteRspPacket); the bus
// keeps it under key 8 of the packet it posts, and the server channel decodes its body.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/flat_record.h"

// The platform server's command numbers: a request and its answer carry the same one.
enum ServerCommand : uint16_t {
  kServerStart = 1,         // start request and answer
  kServerHallDlInfo = 2,    // the hall's download information
  kServerGameDlInfo = 3,    // a game's download information
  kServerDriverInfo = 100,  // driver information for the phones' USB ids
  kServerReport = 101,      // the report request (no answer)
  kServerNewReport = 200,   // the report items (no answer)
};

// On the bus, server answers are the commands 1 to 200.
constexpr uint32_t kServerAnswerFirst = 1;
constexpr uint32_t kServerAnswerLast = 200;
inline bool IsServerAnswer(uint32_t commandId) {
  return commandId >= kServerAnswerFirst && commandId <= kServerAnswerLast;
}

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
