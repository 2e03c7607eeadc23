// The message layer between the PC and the platform's hall app on the phone. A frame, in both
// directions, is a big-endian 16-bit length that counts its own two bytes, then a bare
// TPhonePacket. Requests carry one body each; replies 1-4 are flattened into big-endian flat
// records for the caller, replies 7 and 8 and the notices 9 and 10 go to the phone's session
// state, and replies 3, 6, 7 and 8 wake the job engine. Those last two live above this library:
// they are reached through a sink that the layer owning them registers.
//
// The codec keeps no state of its own; any thread may call it.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/phone_records.h"
#include "protocol/yvo.h"

// Body types of the envelope.
enum PhoneBodyType : int16_t {
  kPhoneBodyHallRunInfo = 1,
  kPhoneBodyStart = 2,
  kPhoneBodyGameList = 3,
  kPhoneBodyDownloadAppInfo = 4,
  kPhoneBodyInstallFin = 5,
  kPhoneBodyReportUninstall = 6,
  kPhoneBodyInstalledApp = 7,
  kPhoneBodyHallInfo2 = 8,
  kPhoneBodyGameAdded = 9,
  kPhoneBodyGameRemoved = 10,
};

// The version every sender writes into a body-type entry.
constexpr int16_t kPhoneBodyVersion = 1;
// Longest frame, its length field included.
constexpr uint32_t kPhoneFrameMax = 32767;
// The request id of the requests that take none from their caller.
constexpr int32_t kPhoneDefaultRequestId = 1;
// Scratch buffers of the flat reply records: the game list's, and every other reply's.
constexpr uint32_t kPhoneGameListScratch = 1048576;
constexpr uint32_t kPhoneReplyScratch = 10240;

// The job engine's event kinds that phone replies raise (the engine matches them by kind).
enum PhoneReplyEvent : int32_t {
  kPhoneEventGameList = 2,
  kPhoneEventHallInfo = 3,
  kPhoneEventInstalledApps = 4,
  kPhoneEventUninstallReport = 5,
};

// Where decoded replies leave the codec. The session state's writes come before the job event of
// the same reply. Called on the decoding thread; an implementation takes its own locks.
class PhoneCodecSink {
 public:
  virtual ~PhoneCodecSink() = default;
  virtual void SetInstalledApps(const std::vector<InstalledAppInfo>& apps) = 0;
  virtual void SetHallInfo(const TBodyHallInfo2PCRsp& info) = 0;
  virtual void OnPhoneGameAdded(const TGameBrief& brief) = 0;
  virtual void OnPhoneGameRemoved(int64_t gameId) = 0;
  virtual void PostJobEvent(int32_t requestId, PhoneReplyEvent kind) = 0;
};

// The sink every decode reports to; null (the start) writes and posts nothing. Whoever starts the
// phone channels sets it once; the sink must outlive every decode.
void SetPhoneCodecSink(PhoneCodecSink* sink);
PhoneCodecSink* GetPhoneCodecSink();

// Builds the frame of one envelope carrying `body` as body type `bodyType`, version 1. False,
// the frame emptied, when it would be longer than kPhoneFrameMax.
bool EncodePhoneFrame(int16_t bodyType, const ramo::YvoBytes& body, ramo::YvoBytes& frame,
                      int32_t requestId);

// The length of the whole frame at the start of `data`, its length field included; 0 when there
// is none yet or none at all: `remaining` holds two bytes or fewer, the length field is below 2
// (its top bit set included) or the frame runs past `remaining`.
uint32_t PhoneFrameLengthAt(const uint8_t* data, uint32_t remaining);

// Handles one envelope (the bytes after the frame's length field). Stores the type and version
// of each body-type entry it visits; true once a reply is handled and, for replies 1-4, its flat
// record fits `out` (outLength then holds the record's length whether it fit or not). False when
// no entry finished the envelope or a body could not be decoded.
bool DecodePhoneFrame(const uint8_t* envelope, uint32_t length, uint8_t* out,
                      uint32_t outCapacity, uint32_t* outLength, int16_t* outBodyType,
                      int16_t* outVersion);

// The flat records of replies 1-4, each cut at the first field that no longer fits `scratch`
// bytes (a reader keeps the fields before it).
ramo::YvoBytes FlattenHallRunInfo(const TBodyHallRunInfoPCRsp& reply, uint32_t scratch);
ramo::YvoBytes FlattenStart(const TBodyStartPCRsp& reply, uint32_t scratch);
ramo::YvoBytes FlattenGameList(const TBodyGameListPCRsp& reply, uint32_t scratch);
ramo::YvoBytes FlattenDownloadAppInfo(const TBodyDownloadAppInfoPCRsp& reply, uint32_t scratch);
