// Records of two further uses of the tagged encoding: the request and reply of the game-hall
// server's check-install endpoint, and the saved-account file "dlc". The conventions of
// phone_records.h hold. The outermost records (HallPacket, HallRspPacket, HallGameList,
// SavedAccountList and the check-install command body) are bare field sequences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/phone_records.h"
#include "protocol/yvo.h"

// ---- Request side ----

struct HallDeviceInfo {
  std::string model;      // 0, the phone model
  std::string osVersion;  // 1
  std::string text2;
  std::string text3;
  std::string text4;
  std::string text5;
  std::string text6;

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

struct HallClientInfo {
  int16_t firstClientNumber = 0;   // 0
  int16_t secondClientNumber = 0;  // 1
  std::string identifier;          // 2
  int64_t number3 = 0;
  std::string text4;
  std::string screenRes;  // 5, width_height
  int64_t number6 = 0;
  std::string clientName;  // 7
  std::string text8;
  std::string text9;
  std::vector<HallDeviceInfo> devices;  // 10

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

struct HallReqHead {
  uint16_t command = 0;  // 0, Int16 of its bit pattern
  int32_t time = 0;      // 1, seconds since 1970, low 32 bits
  uint16_t number2 = 0;  // Int16 of its bit pattern
  ramo::YvoBytes bytes3;
  ramo::YvoBytes bytes4;
  uint32_t number5 = 0;  // Int64 on the wire, written zero-extended
  int32_t number6 = 0;

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

struct HallRequest {
  HallReqHead head;     // 0
  ramo::YvoBytes body;  // 1, the encoding of the command's own fields

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The whole request body of the check-install POST.
struct HallPacket {
  HallClientInfo clientInfo;  // 0
  HallRequest request;        // 1

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The check-install command body: the phone's installed apps as a list at tag 0.
ramo::YvoBytes EncodeCheckInstallBody(const std::vector<InstalledAppInfo>& installedApps);

// ---- Reply side ----

struct HallRspResult {
  int16_t code = 0;  // 0, required

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

struct HallRspHead {
  int16_t command = 0;  // 0, required
  int32_t number1 = 0;  // 1, required
  std::string text2;
  int32_t number3 = 0;
  int32_t number4 = 0;
  uint32_t number5 = 0;  // Int64 on the wire; its low 32 bits are kept

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

struct HallResponse {
  HallRspHead head;     // 0, required
  ramo::YvoBytes body;  // 1, required: the encoding of the command's reply

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The whole reply body.
struct HallRspPacket {
  HallRspResult result;   // 0, required
  HallResponse response;  // 1, required

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// One game the server offers (28 fields; 0-10 required).
struct HallGameInfo {
  int64_t gameId = 0;   // 0
  int64_t number1 = 0;
  int32_t number2 = 0;
  std::string gameName;  // 3
  int32_t number4 = 0;   // copied into tag 6 of the phone's TGameInfo
  std::string text5;
  int32_t number6 = 0;
  TUrlInfo urlInfo;  // 7
  std::string text8;
  std::string pkgName;     // 9
  int16_t updateType = 0;  // 10, see HallUpdateTypeName
  std::string text11;      // 11-27 optional
  std::string text12;
  int32_t number13 = 0;
  int16_t number14 = 0;
  int32_t number15 = 0;
  int32_t number16 = 0;
  int32_t number17 = 0;
  std::string text18;
  TUrlInfo urlInfo2;  // 19
  std::string text20;
  std::string text21;
  std::string text22;
  int32_t number23 = 0;
  int32_t number24 = 0;
  int32_t number25 = 0;
  std::string text26;
  std::string text27;

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The reply body of the check-install command.
struct HallGameList {
  std::vector<HallGameInfo> games;  // 0, required
  std::string text1;
  std::string text2;

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// updateType values.
enum HallUpdateType : int16_t {
  UPDATETYPE_DELETE = 1,
  UPDATETYPE_UPDATE = 2,
  UPDATETYPE_CLOSE = 3,
  UPDATETYPE_GREY = 4,
  UPDATETYPE_MAINTAIN = 5,
};
// The name an updateType value is logged under; "" for any other value.
const char* HallUpdateTypeName(int16_t updateType);

// ---- Saved-account file "dlc" ----

struct SavedAccount {
  int64_t accountNumber = 0;  // 0, required
  std::string text;           // 1, required
  int8_t flag = 0;            // 2, required
  ramo::YvoBytes data;        // 3, required

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

struct SavedAccountList {
  int8_t flag = 0;                     // 0, required
  std::vector<SavedAccount> accounts;  // 1, required

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};
