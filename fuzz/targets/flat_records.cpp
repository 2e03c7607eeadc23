// The flat records read from the server's answers, "start.conf" and the download records:
// PacketReader under every Deserialize, and the bus packet's record getter over the same bytes.
#include <string>

#include "foundation/flat_record.h"
#include "foundation/kv_packet.h"
#include "fuzz_input.h"
#include "protocol/server_records.h"

namespace {

// A record read back from its own flat form must write the same bytes again.
template <class Record>
void RoundTrip(const Record& record) {
  ByteVector once;
  if (!record.Serialize(once)) return;
  Record again;
  FUZZ_CHECK(again.Deserialize(once.data(), static_cast<uint32_t>(once.size())));
  ByteVector twice;
  FUZZ_CHECK(again.Serialize(twice));
  FUZZ_CHECK(once == twice);
}

template <class Record>
void ReadOnly(const uint8_t* data, uint32_t size) {
  Record record;
  record.Deserialize(data, size);
}

void PlainReads(const uint8_t* data, uint32_t size) {
  PacketReader r(data, size);
  try {
    while (r.remaining > 0) {
      uint8_t kind = 0;
      r.ReadUInt8(kind);
      switch (kind % 6) {
        case 0: { uint8_t v; r.ReadUInt8(v); break; }
        case 1: { uint16_t v; r.ReadUInt16(v); break; }
        case 2: { uint32_t v; r.ReadUInt32(v); break; }
        case 3: { uint64_t v; r.ReadUInt64(v); break; }
        case 4: { std::string s; r.ReadString(s); FUZZ_CHECK(s.size() <= 0xFFFF); break; }
        default: { ByteVector b; r.ReadBuffer(b); FUZZ_CHECK(b.size() <= 0xFFFF); break; }
      }
    }
  } catch (const char*) {
  }
  FUZZ_CHECK(r.cursor >= r.start && r.cursor <= r.start + size);
}

// The bus packet keeps a value as its stored form; the getters must take any code and bytes.
void KeyPairValue(const uint8_t* data, uint32_t size) {
  if (size == 0) return;
  CKeyPair pair;
  ByteVector bytes(data + 1, data + size);
  pair.SetRaw(data[0], bytes);
  int8_t i8 = 0; uint8_t u8 = 0; int32_t i32 = 0; uint32_t u32 = 0; std::string text; ByteVector buffer;
  pair.GetInt8(i8); pair.GetUInt8(u8); pair.GetInt32(i32); pair.GetUInt32(u32);
  if (pair.GetString(text)) FUZZ_CHECK(text.size() <= bytes.size());
  pair.GetBuffer(buffer);

  KVPacket packet;
  packet.SetBuffer(1, bytes);
  StartRspInfo start;
  packet.GetRecord(1, start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
  fuzzinput::Split in;
  if (!fuzzinput::SplitPick(raw, rawSize, &in)) return 0;
  switch (in.pick % 9) {
    case 0: {
      StartRspInfo r;
      if (r.Deserialize(in.data, in.size)) RoundTrip(r);
      break;
    }
    case 1: {
      GameDownloadRecord r;
      if (r.Deserialize(in.data, in.size)) RoundTrip(r);
      break;
    }
    case 2: {
      DriverInfoList r;
      if (r.Deserialize(in.data, in.size)) RoundTrip(r);
      break;
    }
    case 3: {
      DeviceIdList r;
      if (r.Deserialize(in.data, in.size)) RoundTrip(r);
      break;
    }
    case 4: ReadOnly<HallDlInfoRsp>(in.data, in.size); break;
    case 5: {
      GameDlInfoRsp r;
      if (r.Deserialize(in.data, in.size)) {
        GameDownloadRecord record;
        r.CopyInto(record);
        RoundTrip(record);
      }
      break;
    }
    case 6: PlainReads(in.data, in.size); break;
    case 7: KeyPairValue(in.data, in.size); break;
    default: {
      // One buffer read as each record in turn, as a store that guessed the wrong kind would.
      ReadOnly<StartRspInfo>(in.data, in.size);
      ReadOnly<GameDownloadRecord>(in.data, in.size);
      ReadOnly<DriverInfoList>(in.data, in.size);
      break;
    }
  }
  return 0;
}
