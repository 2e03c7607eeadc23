// The record of one file a download task produced (a game package, the game-hall app, a driver
// package, an update), and the parser of download descriptors whose query keys fill it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/flat_record.h"

// Kinds of download task the searches use.
enum DlFileKind : int32_t {
  kDlKindGame = 1,
  kDlKindDriver = 2,
  kDlKindHall = 3,
  kDlKindUpdate = 4,
  kDlKindExclusiveUpdate = 5,
  kDlKindSchemeLink = 6,
};

struct DlFileInfo {
  std::string screenSizes;        // "|"-separated sizes, ".*" for any ("screensize")
  int32_t gameId = -1;            // 0 the phone's hall app, -1 none ("dlgameid")
  std::string text2;
  std::string md5;                // hexadecimal MD5 of the file ("md5")
  std::string localPath;          // full path of the downloaded file
  std::string url;                // the task's download address
  std::string fileName;           // the name the transfer reported
  int32_t kind = 0;               // DlFileKind
  std::string text7;
  std::string text8;
  int32_t installType = 1;        // 3: a data package pushed to the phone
  std::string gameName;           // ("dlgamename")
  std::string altScreenSize;
  std::string packageName;        // ("dlpkgname")
  uint64_t extendedId = ~0ull;    // all bits set: none
  int32_t wifiValueA = -1;
  int32_t noCheckFlag = -1;       // 1: no screen-size check
  int32_t secondId = -1;
  int32_t wifiValueB = 0;
  std::string version;            // ("dlgamever")
  uint32_t size = 0;              // file size in bytes ("dlgamesize")
  std::string sourceTag;

  // Same file: md5, local path and address equal byte for byte.
  bool IsSame(const DlFileInfo& other) const;

  // The flat form, its buffer sized to the content. A record the 16-bit length fields cannot
  // hold is refused: empty output, a debug line, false.
  bool Serialize(ByteVector& out) const;
  // Stops silently where the data ends; the fields read so far are kept.
  void Deserialize(const uint8_t* data, uint32_t length);
  void Deserialize(const ByteVector& bytes) {
    Deserialize(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // For packet keys: throws "invalid packet." where the data ends.
  void Deserialize(PacketReader& reader);
};

// Fills a record from the query of a download address ("...?dlgameid=12&md5=ab&..."). Keys are
// compared lower-cased; the values of md5, channel and urltype are lower-cased, every other
// value is kept as given. With `decodeName` the game name is percent-decoded and converted from
// UTF-8 to the system code page. The "channel" value goes to DownloadChannelName.
DlFileInfo ParseDownloadUrl(const std::string& descriptor, std::string* urlType = nullptr,
                            bool decodeName = false);

// The "channel" value of the last parsed descriptor; empty before. Each read is a whole copy.
std::string GetDownloadChannelName();
void SetDownloadChannelName(const std::string& channel);
