// WriteRspPacket: the server's answer envelope (PROTOCOL.md, "Answer envelope") to the flat
// SvrRspPacket the message bus reads. The body stays in its tagged form; the server channel
// decodes it later with WriteRspCmdBody. Nothing may leave the function as an exception.
#include <cstring>
#include <new>

#include "foundation/svr_rsp_packet.h"
#include "platform/yvodll/yvodll.h"
#include "protocol/yvo.h"

namespace {

struct AnswerHead {
  uint16_t firstWord = 0;
  uint16_t command = 0;
  uint32_t status = 0;
  std::string text;
  int64_t sequence = 0;

  void decode(ramo::YvoReader& reader) {
    ramo::yvoRead(reader, firstWord, 0, true);
    ramo::yvoRead(reader, command, 1, true);
    int64_t status64 = 0;  // carried as the int32 of its bits; any narrower integer is taken
    reader.readInt64(status64, 2, true);
    status = static_cast<uint32_t>(status64);
    reader.readString(text, 3, true);
    reader.readInt64(sequence, 4, true);
  }
};

int Decode(const unsigned char* answer, int answerLength, unsigned char* out, int capacity) {
  ramo::YvoReader reader(answer, static_cast<uint32_t>(answerLength));
  int32_t marker = 0;
  int32_t version = 0;
  reader.readInt32(marker, 0, true);
  if (static_cast<uint32_t>(marker) != YVODLL_ANSWER_MARKER) return YVODLL_MALFORMED;
  reader.readInt32(version, 1, true);
  if (version != YVODLL_FORMAT_VERSION) return YVODLL_MALFORMED;
  AnswerHead head;
  reader.readStruct(head, 2, true);
  ramo::YvoBytes body;
  reader.readBytes(body, 3, true);
  // The flat record holds texts and the body with 16-bit lengths.
  if (head.text.size() > kFlatFieldMax || body.size() > kFlatFieldMax) return YVODLL_MALFORMED;

  SvrRspPacket record;
  record.firstWord = head.firstWord;
  record.command = head.command;
  record.status = head.status;
  record.text = head.text;
  record.sequence = static_cast<uint64_t>(head.sequence);
  record.body.assign(body.begin(), body.end());
  ByteVector flat;
  record.Serialize(flat);
  if (flat.size() > static_cast<size_t>(capacity)) return YVODLL_OUTPUT_TOO_SMALL;
  std::memcpy(out, flat.data(), flat.size());
  return static_cast<int>(flat.size());
}

}  // namespace

extern "C" int __cdecl WriteRspPacket(const unsigned char* answer, int answerLength,
                                      unsigned char* out, int capacity) {
  if (answerLength < 0 || (answer == nullptr && answerLength != 0) || out == nullptr ||
      capacity <= 0) {
    return YVODLL_BAD_ARGUMENTS;
  }
  if (answerLength == 0) return YVODLL_MALFORMED;
  try {
    return Decode(answer, answerLength, out, capacity);
  } catch (const ramo::YvoDecodeException&) {
    return YVODLL_MALFORMED;
  } catch (const std::bad_alloc&) {
    return YVODLL_OUTPUT_TOO_SMALL;
  } catch (...) {
    return YVODLL_MALFORMED;
  }
}
