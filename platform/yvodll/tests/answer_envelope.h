// Builds the server's answer envelope (PROTOCOL.md, "Answer envelope") for the tests of
// WriteRspPacket and of the bus's reply decoding.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/svr_rsp_packet.h"
#include "platform/yvodll/yvodll.h"
#include "protocol/yvo.h"

namespace yvotest {

struct AnswerHead {
  uint16_t firstWord = 0;
  uint16_t command = kServerStart;
  uint32_t status = 0;
  std::string text;
  uint64_t sequence = 0;

  void encode(ramo::YvoWriter& w) const {
    w.writeShort(static_cast<int16_t>(firstWord), 0);
    w.writeShort(static_cast<int16_t>(command), 1);
    w.writeInt32(static_cast<int32_t>(status), 2);
    w.writeString(text, 3);
    w.writeInt64(static_cast<int64_t>(sequence), 4);
  }
};

inline ramo::YvoBytes AnswerEnvelope(const AnswerHead& head, const ramo::YvoBytes& body,
                                     int32_t marker = YVODLL_ANSWER_MARKER,
                                     int32_t version = YVODLL_FORMAT_VERSION) {
  ramo::YvoWriter w;
  w.writeInt32(marker, 0);
  w.writeInt32(version, 1);
  w.writeStruct(head, 2);
  w.writeBytes(body, 3);
  return w.getBytes();
}

// The answer as the server sends it over HTTP.
inline std::string HttpAnswer(const ramo::YvoBytes& envelope) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(envelope.size()) + "\r\n\r\n" + std::string(envelope.begin(), envelope.end());
}

}  // namespace yvotest
