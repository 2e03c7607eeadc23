// Records exchanged with the server-encoding library: the request header and request bodies the
// server channel writes before the library encodes them, and the reply records the library
// decodes the server's answers into. All are big-endian flat records (foundation/flat_record.h).
//
// Writers size their buffer to the content, so a long text never makes a later field slip out
// of place; a record whose texts cannot be held by the format at all is not written (empty
// output, false). Readers of lists resize to the count first, so a short buffer leaves default
// entries, but refuse a count the remaining bytes could not hold even at the smallest entry size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/flat_record.h"
#include "protocol/phone_records.h"
#include "protocol/report_records.h"

// One game (or hall, or program update) download; travels under packet key 17.
struct GameDownloadRecord {
  int32_t gameId = -1;
  std::string url;               // a record made from a task key holds the key here
  std::string md5;               // taken into a download descriptor only when 32 characters long
  std::string text3;
  std::string text4;
  uint32_t kind = 0;             // 1 game, 3 hall app; 4 and 5 program updates
  uint32_t number7 = 0;
  uint32_t size = 0;
  std::string gameName;
  std::string screenSize;        // the screen size the server chose
  std::string phoneResolution;   // the phone's resolution sent with the game request
  std::string packageName;
  uint64_t number13 = ~0ull;
  uint32_t number14 = 0xFFFFFFFFu;
  uint32_t flag15 = 0xFFFFFFFFu;  // 1 when the game reply's flag byte is 1, otherwise 2
  uint32_t number16 = 0;
  std::string version;
  std::string sourceTag;

  GameDownloadRecord() = default;
  explicit GameDownloadRecord(const std::string& taskKey) : url(taskKey) {}

  bool Serialize(ByteVector& out) const;
  // Stops at the first field the bytes cannot hold; the fields read so far are kept.
  GameDownloadRecord& Deserialize(const ByteVector& bytes);
  bool Deserialize(const uint8_t* data, uint32_t length);
  void Deserialize(PacketReader& reader);  // throws "invalid packet." where it stops
};

// The server's start response, also the content of "start.conf".
struct StartRspInfo {
  uint32_t updateType = 0;
  uint32_t newestVersion = 0;
  TUrlInfo updatePackage;        // fields 3-5: address, size, MD5
  std::string text6;
  std::string hallVersionText;   // the least mobile hall version, decimal
  std::string returnedText;      // sent back in the header of every request
  TUrlInfo hallPackage;          // fields 9-11: address, MD5, then size
  uint8_t flag12 = 0;
  uint64_t gameIdBase = 2ull << 32;
  TUrlInfo secondUpdate;         // fields 14-16: address, size, MD5
  TUrlInfo driverPackage;        // fields 17-19: address (the driver-package link), size, text
  uint8_t switchFlag = 0;
  uint32_t controlFlag = 1;      // "iConctrlFlag"

  bool Serialize(ByteVector& out) const;
  // False when the bytes run short; the fields read so far are kept.
  bool Deserialize(const uint8_t* data, uint32_t length);
  bool Deserialize(const ByteVector& bytes) {
    return Deserialize(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  void Deserialize(PacketReader& reader);
};

// "\start.conf" in the configuration folder: exactly the bytes of StartRspInfo::Serialize.
// Saved through a temporary file and a replace, so a crash never leaves half a file.
bool SaveStartConf(const std::string& configDir, const StartRspInfo& info);
// Reads the file; a short file gives the fields it holds (and false), a missing one false.
bool LoadStartConf(const std::string& configDir, StartRspInfo& info);

// The header of every request.
struct SvrReqHead {
  uint16_t version = 1;
  std::string osName;
  std::string returnedText;
  uint32_t buildNumber = 20026;
  uint32_t osBits = 1;
  std::string channel;
  uint16_t command = 0;
  uint64_t sequence = 0;
  uint64_t account = 0;

  bool Serialize(ByteVector& out) const;
};

// Command 1: always sent empty by the server channel.
struct StartReqList {
  struct Entry {
    uint16_t a = 0;
    uint32_t b = 0;
  };
  std::vector<Entry> entries;
  bool Serialize(ByteVector& out) const;
};

// The phone description part of requests 2 and 3.
struct ReqDeviceDescription {
  std::string screenResolution;
  std::string brand;
  std::string model;
  uint16_t platform = 0;
  std::string osVersion;
};

// Command 2.
struct HallDlInfoReq {
  uint32_t number = 0;
  std::string text1;
  std::string text2;
  ReqDeviceDescription device;
  std::string channel;
  bool Serialize(ByteVector& out) const;
};

// Command 3. The pairs are written as four lower-case hexadecimal digits each.
struct GameDlInfoReq {
  uint32_t gameId = 0;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  ReqDeviceDescription device;
  std::string channel;
  uint32_t hallVersion = 0;
  uint64_t last = 0;
  bool Serialize(ByteVector& out) const;
};

// Four lower-case hexadecimal digits of the low 16 bits, zero-filled (320 gives 0140).
std::string Hex4(int32_t value);

// Command 100, and key 1 of the device driver-information request.
struct DeviceIdList {
  struct Entry {
    std::string vendorId;
    std::string productId;
  };
  std::vector<Entry> devices;
  bool Serialize(ByteVector& out) const;
  // Entries beyond a short buffer stay empty; false when no count can be read or the count
  // cannot fit the remaining bytes (the list is then empty).
  bool Deserialize(const uint8_t* data, uint32_t length);
  void Deserialize(PacketReader& reader);
};

// Command 200: u32 count, then per item the u32 type and the text (type first, the reverse of a
// packed report item).
struct ReportItemList {
  std::vector<ReportItem> items;
  bool Serialize(ByteVector& out) const;
};

// Answer 2.
struct HallDlInfoRsp {
  uint32_t number1 = 0;
  uint32_t number2 = 0;
  TUrlInfo hall;  // read as address, MD5, size
  std::string text;
  bool Deserialize(const uint8_t* data, uint32_t length);
  void Deserialize(PacketReader& reader);
};

// Answer 3, 21 fields.
struct GameDlInfoRsp {
  uint32_t result = 0;  // 0 success
  uint32_t gameId = 0;
  uint32_t unused3 = 0;
  std::string unused4;
  uint16_t unused5 = 0;
  uint8_t unused6 = 1;
  uint32_t unused7 = 0;
  uint32_t toNumber16 = 0;
  uint32_t toNumber7 = 0;
  std::string url;
  uint32_t size = 0;
  std::string md5;
  std::string unused13;
  std::string packageName;
  std::string unused15;
  std::string screenSize;
  uint32_t unused17 = 0;
  std::string unused18;
  uint64_t number64 = 0;   // to record field 13; recorded in the download-id table when not 0
  uint32_t number32 = 0;   // to record field 14; recorded with number64
  uint8_t flag = 0;        // record field 15 = 1 when it is 1, otherwise 2

  bool Deserialize(const uint8_t* data, uint32_t length);
  void Deserialize(PacketReader& reader);
  // Copies the fields the record takes from a game reply.
  void CopyInto(GameDownloadRecord& record) const;
};

// Answer 100, and key 22 to the logic window.
struct DriverInfo {
  std::string vendorId;
  std::string productId;
  TUrlInfo package;
  uint32_t type = 0;
  std::vector<TUrlInfo> moreFiles;
};

struct DriverInfoList {
  std::vector<DriverInfo> drivers;
  bool Serialize(ByteVector& out) const;
  // The count sizes the list first; entries the bytes do not hold stay default. False when no
  // count can be read, when the count cannot fit the remaining bytes (the list is then empty),
  // or when the bytes run short.
  bool Deserialize(const uint8_t* data, uint32_t length);
  bool Deserialize(const ByteVector& bytes) {
    return Deserialize(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  void Deserialize(PacketReader& reader);
};

// 2 on a 64-bit processor (x64 or Itanium), else 1.
uint32_t GetOSBits();
// The Windows name the request header carries.
std::string GetOSVersionName();

// The facts GetOSVersionName decides on, so the table can be tested on any system.
struct OsVersionFacts {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t platformId = 2;
  uint8_t productType = 1;     // 1 workstation
  uint16_t architecture = 0;   // 9 x64
  int serverR2 = 0;            // GetSystemMetrics(SM_SERVERR2)
};
std::string OsVersionNameFor(const OsVersionFacts& facts);
