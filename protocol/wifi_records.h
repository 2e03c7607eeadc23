// Records of the protocol between the PC and the hall app on a phone linked over Wi-Fi: the
// discovery datagram, the link and hall-information bodies, and the install, file and uninstall
// bodies. Each body is a bare field sequence (yvoEncodeBare/yvoDecodeBare, yvo_fields.h); the
// conventions are those of phone_records.h. Bodies the PC only sends read every field as
// optional.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/phone_records.h"
#include "protocol/yvo.h"

// ---- Discovery and link ----

// One of the PC's addresses, where the phone reaches the PC's TCP server.
struct WifiPcAddress {
  std::string address;  // 0, dotted decimal
  int32_t port = 0;     // 1

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The discovery datagram's body.
struct WifiDiscoveryBody {
  std::string verifyCode;                // 0
  std::vector<WifiPcAddress> addresses;  // 1

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The phone's answer to a discovery.
struct WifiConnectReply {
  std::string verifyCode;  // 0, required
  std::string text1;       // 1, required, not used

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// A body of the verify code alone: the hall-information request (sent) and the phone's
// disconnect (received, the code required).
struct WifiCodeBody {
  std::string verifyCode;  // 0

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// Three storage figures of the phone, in bytes.
struct WifiStorage {
  int64_t phoneFree = 0;  // 0
  int64_t cardFree = 0;   // 1
  int64_t value2 = 0;     // 2

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

struct WifiHallAppInfo {
  int32_t gameId = 0;       // 0, required
  DeviceId deviceId;        // 1, required
  PhoneDeviceInfo device;   // 2, required
  std::string channel;      // 3
  std::string hallVersion;  // 4
  WifiStorage storage;      // 5

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// A game on the phone (every field required).
struct WifiGameEntry {
  int64_t gameId = 0;    // 0
  std::string pkgName;   // 1
  int32_t number2 = 0;   // 2, goes to tag 6 of the phone's TGameInfo
  int32_t number3 = 0;   // 3, goes to tag 14 of the phone's TGameInfo
  std::string gameName;  // 4

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The phone's hall information (every field required). The main window takes it with
// WM_MAIN_PHONE_GAMELIST and reads it through the accessors.
struct WifiHallInfoRsp {
  std::string verifyCode;             // 0
  TBodyHallRunInfoPCRsp runInfo;      // 1
  WifiHallAppInfo appInfo;            // 2
  std::vector<WifiGameEntry> games;   // 3

  int64_t PhoneFreeSpace() const { return appInfo.storage.phoneFree; }
  int64_t CardFreeSpace() const { return appInfo.storage.cardFree; }
  const std::string& PhoneName() const { return appInfo.device.model; }

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// ---- Install, file and uninstall ----

struct WifiInstallRequest {
  std::string fileName;  // 0
  int64_t gameId = 0;    // 1
  int64_t fileLength = 0;  // 2
  int8_t installType = 0;  // 3
  std::string pkgName;   // 4
  int32_t serverId = 0;  // 5
  int32_t version = 0;   // 6
  std::string text7;     // 7

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The phone's answer to an install request (every field required).
struct WifiInstallReply {
  std::string text;    // 0
  int64_t gameId = 0;  // 1
  int32_t status = 0;  // 2

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// The phone asks for a package file (both fields required).
struct WifiSendFileRequest {
  std::string fileName;  // 0
  int64_t value1 = 0;    // 1, not used

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// How an install ended on the phone; the main window takes it with WM_MAIN_PHONE_GAME_CHANGED.
struct WifiInstallResult {
  std::string text;      // 0, required
  int64_t gameId = 0;    // 1, required
  int32_t result = 0;    // 2, required; 0 failed
  int32_t status = 0;    // 3
  std::string pkgName;   // 4
  std::string gameName;  // 5

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

// A game named to the phone: the uninstall request, and the acknowledgement of an install result.
struct WifiGameRef {
  std::string text;    // 0, the package name or the acknowledged result's text
  int64_t gameId = 0;  // 1

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};

struct WifiUninstallResult {
  std::string pkgName;  // 0, required
  int32_t result = 0;   // 1, required; 0 failed
  int32_t value2 = 0;   // 2

  void encode(ramo::YvoWriter& writer) const;
  void decode(ramo::YvoReader& reader);
};
