// Records of the protocol between the PC and the platform's hall app on the phone: the request
// and reply bodies carried in the phone envelope, the phone's game record and the small records
// several bodies share. Numbers default to 0, texts and lists to empty; members are in tag order
// and named after the tag where the protocol gives the field no meaning of its own. Texts are the
// bytes as received (no code-page change). decode() resets the record, then reads the fields in
// tag order; a failure throws the ramo::YvoDecodeException family and leaves the fields read so
// far. Each body is a bare field sequence; yvoEncodeBare/yvoDecodeBare (yvo_fields.h) handle one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/yvo.h"

// A file address entry.
struct TUrlInfo {
  std::string url;   // 0, required
  int32_t size = 0;  // 1
  std::string md5;   // 2, the file's MD5 where users check it

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// An app installed on the phone.
struct InstalledAppInfo {
  std::string pkgName;  // 0, required
  std::string ver;      // 1, required

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// A USB device identity.
struct DeviceId {
  std::string vendorId;   // 0, required
  std::string productId;  // 1, required

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The phone's description; every field optional.
struct PhoneDeviceInfo {
  std::string brand;      // 0
  std::string model;      // 1
  std::string screenRes;  // 2
  int16_t platform = 0;   // 3
  std::string osVersion;  // 4

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// ---- Request bodies (PC to phone) ----

// Body types 1 to 4: the caller's text at tag 0.
struct TBodyTextPCReq {
  std::string text;  // 0

  void encode(ramo::YvoWriter& writer) const;
};
struct TBodyHallRunInfoPCReq : TBodyTextPCReq {};      // body type 1
struct TBodyStartPCReq : TBodyTextPCReq {};            // body type 2
struct TBodyGameListPCReq : TBodyTextPCReq {};         // body type 3
struct TBodyDownloadAppInfoPCReq : TBodyTextPCReq {};  // body type 4

// Body type 5; its form also serves body type 6, whose value is always -1.
struct TBodyInstallFinPCReq {
  std::string text;    // 0
  int32_t value = 0;   // 1
  int64_t value2 = 0;  // 2

  void encode(ramo::YvoWriter& writer) const;
};
using TBodyReportUninstallPCReq = TBodyInstallFinPCReq;  // body type 6

// Body types 7 and 8 have no fields: the body is zero bytes long.
struct TBodyInstalledAppPCReq {
  void encode(ramo::YvoWriter&) const {}
};
struct TBodyHallInfo2PCReq {
  void encode(ramo::YvoWriter&) const {}
};

// ---- Reply and notice bodies (phone to PC) ----

// Body type 1.
struct TBodyHallRunInfoPCRsp {
  int32_t runInfo = 0;   // 0, required
  bool runFlag = false;  // 1, required (Int8 on the wire)

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// Body type 2, carried as the structure at tag 0 of the body.
struct TBodyStartPCRsp {
  int32_t number0 = 0;  // 0-6 required
  int32_t number1 = 0;
  int32_t number2 = 0;
  std::string text3;
  int32_t number4 = 0;
  std::string text5;
  std::string text6;
  std::string text7;  // 7-15 optional
  std::string text8;
  int32_t number9 = 0;
  std::string text10;
  std::string text11;
  std::string text12;
  int32_t number13 = 0;
  int32_t number14 = 0;
  int32_t number15 = 0;

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The phone's game record (31 fields; 0-15 required).
struct TGameInfo {
  int64_t gameId = 0;    // 0
  int64_t secondId = 0;  // 1
  int32_t number2 = 0;
  std::string gameName;  // 3
  int16_t number4 = 0;
  int16_t number5 = 0;
  int32_t number6 = 0;  // from the hall server's game entry (its tag 4) or a notice (its tag 2)
  int32_t number7 = 0;
  int32_t number8 = 0;
  std::string text9;
  int32_t number10 = 0;
  std::string text11;
  std::string text12;
  std::string pkgName;  // 13
  int16_t state = 0;    // 14; 2 for a game the phone reports as added
  std::string text15;
  std::string text16;  // 16-30 optional
  std::string text17;
  int32_t number18 = 0;
  std::string text19;
  std::string text20;
  int32_t number21 = 0;
  int32_t number22 = 0;
  int32_t number23 = 0;
  int16_t number24 = 0;
  int32_t number25 = 0;
  int32_t number26 = 0;
  std::string text27;
  TUrlInfo urlInfo;  // 28
  std::string text29;
  std::string text30;

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// Body type 3.
struct TBodyGameListPCRsp {
  std::vector<TGameInfo> games;  // 0, required

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// Body type 4: the phone's identity for downloads.
struct TBodyDownloadAppInfoPCRsp {
  int32_t gameId = 0;      // 0, required
  DeviceId deviceId;       // 1, required
  PhoneDeviceInfo device;  // 2, required
  std::string channel;     // 3
  int32_t hallVersion = 0;  // 4

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// Body type 4 read again for phones that send the hall app version as text.
struct TBodyDownloadAppInfoPCRspAlt {
  int32_t gameId = 0;
  DeviceId deviceId;
  PhoneDeviceInfo device;
  std::string channel;
  std::string hallVersion;  // 4

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// Body type 7.
struct TBodyInstalledAppPCRsp {
  std::vector<InstalledAppInfo> apps;  // 0, required

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// Body type 8.
struct TBodyHallInfo2PCRsp {
  PhoneDeviceInfo device;  // 0, required
  std::string firstText;   // 1
  std::string secondText;  // 2
  int32_t number = 0;      // 3

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// Body types 9 (a game added or changed on the phone) and 10 (removed), carried as the structure
// at tag 0 of the body.
struct TGameBrief {
  int64_t gameId = 0;    // 0, required
  std::string gameName;  // 1, required
  int32_t number = 0;    // 2, goes to tag 6 of the phone's TGameInfo
  std::string pkgName;   // 3

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// ---- The envelope (both directions) ----

// An entry of the envelope's body-type list: entry i describes body i.
struct TBodyType {
  int16_t type = 0;     // 0, required: the body type (requests 1-8, replies 1-8, notices 9-10)
  int16_t version = 0;  // 1, required; senders write 1

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The envelope of every frame between the PC and the phone, a bare field sequence.
struct TPhonePacket {
  int32_t reserved0 = 0;               // 0, required
  int32_t reserved1 = 0;               // 1, required
  int32_t requestId = 0;               // 2, required
  int32_t reserved3 = 0;               // 3, required
  std::vector<TBodyType> bodyTypes;    // 4, required
  std::vector<ramo::YvoBytes> bodies;  // 5, required; each a byte list
  int32_t reserved6 = 0;               // 6

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};
