// PhoneProtocol: how the phone link speaks to the hall app. Each request becomes one envelope
// frame from the codec's exported send functions, written raw to a link connection; what the hall
// app sends back is decoded one envelope at a time and applied to the PhoneDataModel, which this
// object creates, registers with the shared context and owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/context/phone_data_model.h"

class CChannel;

// Body type and version of one envelope of a received frame; -1 where the decoder found none.
struct PhoneReplyKind {
  int16_t bodyType = -1;
  int16_t version = -1;
};

// The request frames' first buffer; every request of this protocol fits it.
constexpr uint32_t kPhoneRequestBuffer = 1024;
// The receive buffer of the decoder's flat records, made once per protocol object.
constexpr uint32_t kPhoneReplyBuffer = 1048576;

class PhoneProtocol {
 public:
  // Creates the data model (loading "downloadappinfo" from the shared context's configuration
  // folder) and registers it with the owner's shared context, when it has one.
  explicit PhoneProtocol(CChannel* owner);
  ~PhoneProtocol();
  PhoneProtocol(const PhoneProtocol&) = delete;
  PhoneProtocol& operator=(const PhoneProtocol&) = delete;

  // Deletes the data model and takes it back from the shared context.
  void ReleaseModel();
  PhoneDataModel* Model() const { return model_.get(); }

  // Each writes one request frame to `connId`; false when it could not be built or queued.
  bool SendHallRunInfoReq(uint32_t connId, const std::string& text);
  bool SendStartReq(uint32_t connId, const std::string& text);
  bool SendGameListReq(uint32_t connId, const std::string& text);
  bool SendDownloadAppInfoReq(uint32_t connId, const std::string& text);
  bool SendInstallFinReq(uint32_t connId, const std::string& text, int32_t localGameId,
                         int64_t gameId);
  bool SendReportUninstallReq(uint32_t connId, int32_t requestId, const std::string& text,
                              int64_t gameId);
  bool SendInstalledAppReq(uint32_t connId, int32_t requestId, const std::string& text);
  bool SendHallInfo2Req(uint32_t connId, int32_t requestId, const std::string& text);

  // Decodes the envelopes of a received frame body one after the other (a phone may put several
  // in one frame) and applies each reply to the data model. One entry per envelope walked.
  std::vector<PhoneReplyKind> OnReceive(const uint8_t* bytes, uint32_t length);

 private:
  // Encodes with `encode`(buffer, capacity, length) into the request buffer (grown once when the
  // codec asks for more) and queues the frame.
  template <class Encode>
  bool Send(uint32_t connId, Encode encode);
  void Apply(int16_t bodyType, const uint8_t* flat, uint32_t length);
  void ApplyGameList(const uint8_t* flat, uint32_t length);
  void ApplyDownloadAppInfo(const uint8_t* flat, uint32_t length);

  CChannel* owner_;
  std::unique_ptr<PhoneDataModel> model_;
  std::vector<uint8_t> replyBuffer_;
};
