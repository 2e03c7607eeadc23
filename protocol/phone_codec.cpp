#include "protocol/phone_codec.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/flat_record.h"
#include "protocol/yvo_fields.h"

namespace {

std::atomic<PhoneCodecSink*> g_sink{nullptr};

// A flat record in a scratch buffer of fixed size. PacketWriter skips a value that does not fit
// and goes on with the next; a reader of the record would then take every later field from the
// wrong place, so the record stops at the first value that does not fit.
class FlatReply {
 public:
  explicit FlatReply(uint32_t scratch) : bytes_(scratch), writer_(bytes_) {}

  FlatReply& U8(uint8_t v) { return Put([&] { writer_.WriteUInt8(v); }); }
  FlatReply& U16(uint16_t v) { return Put([&] { writer_.WriteUInt16(v); }); }
  FlatReply& U32(uint32_t v) { return Put([&] { writer_.WriteUInt32(v); }); }
  FlatReply& U64(uint64_t v) { return Put([&] { writer_.WriteUInt64(v); }); }
  FlatReply& Text(const std::string& v) { return Put([&] { writer_.WriteString(v); }); }

  ramo::YvoBytes Take() {
    bytes_.resize(writer_.used);
    return std::move(bytes_);
  }

 private:
  // Every value takes at least one byte, so a write that leaves `used` unchanged was skipped.
  template <class Write>
  FlatReply& Put(Write write) {
    if (full_) return *this;
    const uint32_t before = writer_.used;
    write();
    full_ = writer_.used == before;
    return *this;
  }

  ramo::YvoBytes bytes_;
  PacketWriter writer_;
  bool full_ = false;
};

void FlattenUrl(FlatReply& flat, const TUrlInfo& url) {
  flat.Text(url.url).U32(static_cast<uint32_t>(url.size)).Text(url.md5);
}

void FlattenGame(FlatReply& flat, const TGameInfo& g) {
  flat.U64(static_cast<uint64_t>(g.gameId)).U64(static_cast<uint64_t>(g.secondId));
  flat.U32(static_cast<uint32_t>(g.number2)).Text(g.gameName);
  flat.U16(static_cast<uint16_t>(g.number4)).U16(static_cast<uint16_t>(g.number5));
  flat.U32(static_cast<uint32_t>(g.number6)).U32(static_cast<uint32_t>(g.number7));
  flat.U32(static_cast<uint32_t>(g.number8)).Text(g.text9).U32(static_cast<uint32_t>(g.number10));
  flat.Text(g.text11).Text(g.text12).Text(g.pkgName).U16(static_cast<uint16_t>(g.state));
  flat.Text(g.text15).Text(g.text16).Text(g.text17).U32(static_cast<uint32_t>(g.number18));
  flat.Text(g.text19).Text(g.text20).U32(static_cast<uint32_t>(g.number21));
  flat.U32(static_cast<uint32_t>(g.number22)).U32(static_cast<uint32_t>(g.number23));
  flat.U16(static_cast<uint16_t>(g.number24)).U32(static_cast<uint32_t>(g.number25));
  flat.U32(static_cast<uint32_t>(g.number26)).Text(g.text27);
  FlattenUrl(flat, g.urlInfo);
  flat.Text(g.text29).Text(g.text30);
}

// A reply's flat record to the caller: true when it fits; its length is stored either way.
bool Finish(const ramo::YvoBytes& flat, uint8_t* out, uint32_t outCapacity, uint32_t* outLength) {
  const uint32_t n = static_cast<uint32_t>(flat.size());
  *outLength = n;
  if (n > outCapacity || (n > 0 && out == nullptr)) return false;
  if (n > 0) std::memcpy(out, flat.data(), n);
  return true;
}

void PostEvent(int32_t requestId, PhoneReplyEvent kind) {
  if (PhoneCodecSink* sink = g_sink.load()) sink->PostJobEvent(requestId, kind);
}

template <class R>
void DecodeBody(const ramo::YvoBytes& body, R& record) {
  ramo::yvoDecodeBare(body, record);
}

// Bodies 2, 9 and 10 hold their record as the structure at tag 0.
template <class R>
void DecodeBodyStruct(const ramo::YvoBytes& body, R& record) {
  ramo::YvoReader reader(body);
  reader.readStruct(record, 0, true);
}

// Body type 4, with the reading for phones that send the hall app version as text.
TBodyDownloadAppInfoPCRsp DecodeDownloadAppInfo(const ramo::YvoBytes& body) {
  TBodyDownloadAppInfoPCRsp reply;
  try {
    DecodeBody(body, reply);
  } catch (const ramo::YvoDecodeException&) {
    TBodyDownloadAppInfoPCRspAlt alt;
    DecodeBody(body, alt);  // a second failure ends the envelope
    // The fields before the failure stay as the first reading left them.
    reply.hallVersion = static_cast<int32_t>(std::atol(alt.hallVersion.c_str()));
  }
  return reply;
}

enum class Step { kNext, kDone };

// One body of an envelope; kDone with `result` set when the envelope is finished.
Step HandleBody(int16_t type, const ramo::YvoBytes& body, int32_t requestId, uint8_t* out,
                uint32_t outCapacity, uint32_t* outLength, bool& result) {
  PhoneCodecSink* sink = g_sink.load();
  switch (type) {
    case kPhoneBodyHallRunInfo: {
      TBodyHallRunInfoPCRsp reply;
      DecodeBody(body, reply);
      result = Finish(FlattenHallRunInfo(reply, kPhoneReplyScratch), out, outCapacity, outLength);
      return Step::kDone;
    }
    case kPhoneBodyStart: {
      TBodyStartPCRsp reply;
      DecodeBodyStruct(body, reply);
      result = Finish(FlattenStart(reply, kPhoneReplyScratch), out, outCapacity, outLength);
      return Step::kDone;
    }
    case kPhoneBodyGameList: {
      PostEvent(requestId, kPhoneEventGameList);
      TBodyGameListPCRsp reply;
      DecodeBody(body, reply);
      result = Finish(FlattenGameList(reply, kPhoneGameListScratch), out, outCapacity, outLength);
      return Step::kDone;
    }
    case kPhoneBodyDownloadAppInfo: {
      TBodyDownloadAppInfoPCRsp reply = DecodeDownloadAppInfo(body);
      result = Finish(FlattenDownloadAppInfo(reply, kPhoneReplyScratch), out, outCapacity, outLength);
      return Step::kDone;
    }
    case kPhoneBodyReportUninstall:
      PostEvent(requestId, kPhoneEventUninstallReport);
      result = true;
      return Step::kDone;
    case kPhoneBodyInstalledApp: {
      TBodyInstalledAppPCRsp reply;
      DecodeBody(body, reply);
      if (sink) sink->SetInstalledApps(reply.apps);
      PostEvent(requestId, kPhoneEventInstalledApps);
      result = true;
      return Step::kDone;
    }
    case kPhoneBodyHallInfo2: {
      TBodyHallInfo2PCRsp reply;
      DecodeBody(body, reply);
      if (sink) sink->SetHallInfo(reply);
      PostEvent(requestId, kPhoneEventHallInfo);
      result = true;
      return Step::kDone;
    }
    case kPhoneBodyGameAdded: {
      TGameBrief brief;
      DecodeBodyStruct(body, brief);
      if (sink) sink->OnPhoneGameAdded(brief);
      return Step::kNext;
    }
    case kPhoneBodyGameRemoved: {
      TGameBrief brief;
      DecodeBodyStruct(body, brief);
      if (sink) sink->OnPhoneGameRemoved(brief.gameId);
      return Step::kNext;
    }
    default:  // install finished (5) carries nothing the PC reads; unknown types are passed over
      return Step::kNext;
  }
}

}  // namespace

void SetPhoneCodecSink(PhoneCodecSink* sink) { g_sink.store(sink); }
PhoneCodecSink* GetPhoneCodecSink() { return g_sink.load(); }

ramo::YvoBytes FlattenHallRunInfo(const TBodyHallRunInfoPCRsp& reply, uint32_t scratch) {
  FlatReply flat(scratch);
  flat.U32(static_cast<uint32_t>(reply.runInfo)).U8(reply.runFlag ? 1 : 0);
  return flat.Take();
}

ramo::YvoBytes FlattenStart(const TBodyStartPCRsp& r, uint32_t scratch) {
  FlatReply flat(scratch);
  flat.U32(static_cast<uint32_t>(r.number0)).U32(static_cast<uint32_t>(r.number1));
  flat.U32(static_cast<uint32_t>(r.number2)).Text(r.text3).U32(static_cast<uint32_t>(r.number4));
  flat.Text(r.text5).Text(r.text6).Text(r.text7).Text(r.text8).U32(static_cast<uint32_t>(r.number9));
  flat.Text(r.text10).Text(r.text11).Text(r.text12).U32(static_cast<uint32_t>(r.number13));
  flat.U32(static_cast<uint32_t>(r.number14)).U32(static_cast<uint32_t>(r.number15));
  return flat.Take();
}

ramo::YvoBytes FlattenGameList(const TBodyGameListPCRsp& reply, uint32_t scratch) {
  FlatReply flat(scratch);
  flat.U32(static_cast<uint32_t>(reply.games.size()));
  for (const TGameInfo& game : reply.games) FlattenGame(flat, game);
  return flat.Take();
}

ramo::YvoBytes FlattenDownloadAppInfo(const TBodyDownloadAppInfoPCRsp& r, uint32_t scratch) {
  FlatReply flat(scratch);
  flat.U32(static_cast<uint32_t>(r.gameId)).Text(r.deviceId.vendorId).Text(r.deviceId.productId);
  flat.Text(r.device.brand).Text(r.device.model).Text(r.device.screenRes);
  flat.U16(static_cast<uint16_t>(r.device.platform)).Text(r.device.osVersion).Text(r.channel);
  flat.U32(static_cast<uint32_t>(r.hallVersion));
  return flat.Take();
}

bool EncodePhoneFrame(int16_t bodyType, const ramo::YvoBytes& body, ramo::YvoBytes& frame,
                      int32_t requestId) {
  frame.clear();
  TPhonePacket packet;
  packet.requestId = requestId;
  packet.bodyTypes.push_back(TBodyType{bodyType, kPhoneBodyVersion});
  packet.bodies.push_back(body);
  ramo::YvoWriter writer;
  packet.encode(writer);
  if (writer.length() > kPhoneFrameMax - 2) return false;
  const uint32_t total = writer.length() + 2;
  frame.resize(total);
  StoreBigEndian16(frame.data(), static_cast<uint16_t>(total));
  if (writer.length() > 0) std::memcpy(frame.data() + 2, writer.data(), writer.length());
  return true;
}

uint32_t PhoneFrameLengthAt(const uint8_t* data, uint32_t remaining) {
  if (remaining <= 2) return 0;
  // Read as a signed 16-bit number: below 2 (its top bit set included) is no frame, and a walk
  // must neither stay in place nor move backwards.
  const int16_t frameLength = static_cast<int16_t>(LoadBigEndian16(data));
  if (frameLength < 2 || static_cast<uint32_t>(frameLength) > remaining) return 0;
  return static_cast<uint32_t>(frameLength);
}

bool DecodePhoneFrame(const uint8_t* envelope, uint32_t length, uint8_t* out,
                      uint32_t outCapacity, uint32_t* outLength, int16_t* outBodyType,
                      int16_t* outVersion) {
  TPhonePacket packet;
  try {
    ramo::yvoDecodeBare(envelope, length, packet);
  } catch (const ramo::YvoDecodeException&) {
    // An unreadable envelope is handled as far as its lists were read.
  }
  try {
    for (size_t i = 0; i < packet.bodyTypes.size(); ++i) {
      const TBodyType& entry = packet.bodyTypes[i];
      *outBodyType = entry.type;
      *outVersion = entry.version;
      static const ramo::YvoBytes kNoBody;
      const ramo::YvoBytes& body = i < packet.bodies.size() ? packet.bodies[i] : kNoBody;
      // The uninstall report carries nothing the PC reads, so a phone may send it empty; its job
      // still waits for the event.
      if (body.empty() && entry.type != kPhoneBodyReportUninstall) continue;
      bool result = false;
      if (HandleBody(entry.type, body, packet.requestId, out, outCapacity, outLength, result) ==
          Step::kDone) {
        return result;
      }
    }
  } catch (const ramo::YvoDecodeException&) {
    return false;
  }
  return false;
}
