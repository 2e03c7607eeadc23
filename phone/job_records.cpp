/*
 * Turns JobData and ActionResult into flat runs of fields and back. Each Serialize first describes
 * the record to a FlatSize, then writes the fields in the callback given to its Write. The fields
 * carry no names or keys, so each Deserialize has to read them in the exact order they were
 * written. Signed values cross as unsigned ones of the same width.
 */
#include "phone/job_records.h"

#include "foundation/flat_size.h"

namespace {

// The cast restores the sign: -1 is written as 0xFFFFFFFF and comes back as -1, which matters
// because -1 marks an unset field in these records.
void ReadI32(PacketReader& reader, int32_t& value) {
  uint32_t raw = 0;
  reader.ReadUInt32(raw);
  value = static_cast<int32_t>(raw);
}

void ReadI64(PacketReader& reader, int64_t& value) {
  uint64_t raw = 0;
  reader.ReadUInt64(raw);
  value = static_cast<int64_t>(raw);
}

}  // namespace

void JobData::Serialize(ByteVector& out) const {
  FlatSize size;
  size.U32().U64().Text(text).U8().U64().U32();
  size.Write(out, "JobData", [&](PacketWriter& w) {
    const int64_t pointer = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(object));
    w.WriteUInt32(value).WriteUInt64(id).WriteString(text).WriteUInt8(owns ? 1 : 0);
    w.WriteUInt64(static_cast<uint64_t>(pointer)).WriteUInt32(static_cast<uint32_t>(index));
  });
}

void JobData::Deserialize(PacketReader& reader) {
  uint8_t ownsByte = 0;
  uint64_t pointer = 0;
  reader.ReadUInt32(value).ReadUInt64(id).ReadString(text).ReadUInt8(ownsByte).ReadUInt64(pointer);
  ReadI32(reader, index);
  owns = ownsByte != 0;
  // In a 32-bit build the address 0x80001000 travels as 0xFFFFFFFF80001000, and its low half gives
  // the address back.
  object = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(pointer)));
}

void ActionResult::Serialize(ByteVector& out) const {
  FlatSize size;
  size.U32(4).U64().U32(4).Text(text).U64();
  size.Write(out, "ActionResult", [&](PacketWriter& w) {
    w.WriteUInt32(static_cast<uint32_t>(code)).WriteUInt32(static_cast<uint32_t>(nextCommand));
    w.WriteUInt32(static_cast<uint32_t>(ready)).WriteUInt32(static_cast<uint32_t>(awaitedKind));
    w.WriteUInt64(static_cast<uint64_t>(timeout)).WriteUInt32(static_cast<uint32_t>(failedCommand));
    w.WriteUInt32(static_cast<uint32_t>(jobParameter)).WriteUInt32(static_cast<uint32_t>(finishId));
    w.WriteString(text).WriteUInt64(static_cast<uint64_t>(delay));
  });
}

void ActionResult::Deserialize(PacketReader& reader) {
  ReadI32(reader, code);
  ReadI32(reader, nextCommand);
  ReadI32(reader, ready);
  ReadI32(reader, awaitedKind);
  ReadI64(reader, timeout);
  ReadI32(reader, failedCommand);
  ReadI32(reader, jobParameter);
  ReadI32(reader, finishId);
  reader.ReadString(text);
  ReadI64(reader, delay);
}
