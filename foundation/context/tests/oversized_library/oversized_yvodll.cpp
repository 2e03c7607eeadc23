// WriteRspPacket of a misbehaving library: it writes a valid record for answer 1 at the start of
// the output and, for an answer body that begins with 'B', answers one byte more than the
// capacity; for any other body it answers the record's true size.
#include <cstring>

#include "foundation/svr_rsp_packet.h"

extern "C" int __cdecl WriteRspPacket(const unsigned char* answer, int answerLength,
                                      unsigned char* out, int capacity) {
  SvrRspPacket record;
  record.command = kServerStart;
  record.sequence = 9;
  ByteVector flat;
  record.Serialize(flat);
  if (static_cast<int>(flat.size()) > capacity) return -2;
  std::memcpy(out, flat.data(), flat.size());
  const bool claimTooMuch = answerLength > 0 && answer[0] == 'B';
  return claimTooMuch ? capacity + 1 : static_cast<int>(flat.size());
}
