/*
 * Converts a download record to a flat byte string and back, and fills one from the query of a
 * download address. The flat form carries no field names, so Serialize and Deserialize agree
 * purely by walking the fields in one fixed order. The parser fills a default record key by key
 * and also stores a "channel" value in a process-wide string. That string is shared with the
 * channel getter and setter, and a lock guards it.
 */
#include "foundation/dl_file_info.h"

#include <cstdlib>

#include "foundation/code_page.h"
#include "foundation/flat_size.h"
#include "foundation/mimsa_lock.h"
#include "foundation/text_helpers.h"

bool DlFileInfo::IsSame(const DlFileInfo& other) const {
  return md5 == other.md5 && localPath == other.localPath && url == other.url;
}

// The FlatSize chain counts the bytes that the writer chain then produces. A field added to one
// must be added to the other and to Deserialize, at the same position.
bool DlFileInfo::Serialize(ByteVector& out) const {
  FlatSize s;
  s.Text(screenSizes).U32().Text(text2).Text(md5).Text(localPath).Text(url).Text(fileName);
  s.U32().Text(text7).Text(text8).U32().Text(gameName).Text(altScreenSize).Text(packageName);
  // U32(4) stands for the four integers in a row after extendedId: wifiValueA, noCheckFlag,
  // secondId and wifiValueB.
  s.U64().U32(4).Text(version).U32().Text(sourceTag);
  return s.Write(out, "DlFileInfo", [&](PacketWriter& w) {
    w.WriteString(screenSizes).WriteUInt32(static_cast<uint32_t>(gameId)).WriteString(text2);
    w.WriteString(md5).WriteString(localPath).WriteString(url).WriteString(fileName);
    w.WriteUInt32(static_cast<uint32_t>(kind)).WriteString(text7).WriteString(text8);
    w.WriteUInt32(static_cast<uint32_t>(installType)).WriteString(gameName);
    w.WriteString(altScreenSize).WriteString(packageName).WriteUInt64(extendedId);
    w.WriteUInt32(static_cast<uint32_t>(wifiValueA)).WriteUInt32(static_cast<uint32_t>(noCheckFlag));
    w.WriteUInt32(static_cast<uint32_t>(secondId)).WriteUInt32(static_cast<uint32_t>(wifiValueB));
    w.WriteString(version).WriteUInt32(size).WriteString(sourceTag);
  });
}

namespace {
// Signed fields travel as their unsigned bit pattern: -1 is written as 0xFFFFFFFF and comes back
// as -1. When the read throws, v keeps its old value.
void ReadI32(PacketReader& r, int32_t& v) {
  uint32_t u = 0;
  r.ReadUInt32(u);
  v = static_cast<int32_t>(u);
}
}  // namespace

// Nothing is reset first: after a throw the fields before the break hold new data and the later
// ones keep what the record had.
void DlFileInfo::Deserialize(PacketReader& r) {
  {
    r.ReadString(screenSizes);
    ReadI32(r, gameId);
    r.ReadString(text2).ReadString(md5).ReadString(localPath).ReadString(url).ReadString(fileName);
    ReadI32(r, kind);
    r.ReadString(text7).ReadString(text8);
    ReadI32(r, installType);
    r.ReadString(gameName).ReadString(altScreenSize).ReadString(packageName).ReadUInt64(extendedId);
    ReadI32(r, wifiValueA);
    ReadI32(r, noCheckFlag);
    ReadI32(r, secondId);
    ReadI32(r, wifiValueB);
    r.ReadString(version).ReadUInt32(size).ReadString(sourceTag);
  }
}

// The catch type matches the bare string pointer that PacketReader throws; other exceptions, such
// as a failed allocation, still reach the caller.
void DlFileInfo::Deserialize(const uint8_t* data, uint32_t length) {
  try {
    PacketReader r(data, length);
    Deserialize(r);
  } catch (const char*) {
    // The data ended early: keep what was read.
  }
}

// ---- Download descriptor ---------------------------------------------------------------------

namespace {

mimsa::lock::critical_section& ChannelGuard() {
  static mimsa::lock::critical_section guard;
  return guard;
}

// Hands out a reference to the shared string, so callers hold ChannelGuard for as long as they use
// it.
std::string& ChannelName() {
  static std::string name;
  return name;
}

const char kBlanks[] = " \t\r\n";

}  // namespace

std::string GetDownloadChannelName() {
  mimsa::lock::scoped_lock guard(ChannelGuard());
  // The returned copy is made before the guard is released.
  return ChannelName();
}

void SetDownloadChannelName(const std::string& channel) {
  mimsa::lock::scoped_lock guard(ChannelGuard());
  ChannelName() = channel;
}

DlFileInfo ParseDownloadUrl(const std::string& descriptor, std::string* urlType, bool decodeName) {
  DlFileInfo info;
  const size_t query = descriptor.find('?');
  if (query == std::string::npos) return info;
  const std::string rest = descriptor.substr(query + 1);

  size_t begin = 0;
  // The bound includes rest.size() so that an empty query or a trailing '&' yields one last empty
  // piece, which has no '=' and is ignored.
  while (begin <= rest.size()) {
    size_t end = rest.find('&', begin);
    const bool last = end == std::string::npos;
    if (last) end = rest.size();
    std::string piece = rest.substr(begin, end - begin);
    begin = end + 1;
    Trim(piece, kBlanks);
    // The first '=' splits the piece, so a value may itself contain '='.
    const size_t eq = piece.find('=');
    if (eq != std::string::npos) {
      std::string key = piece.substr(0, eq);
      std::string value = piece.substr(eq + 1);
      Trim(key, kBlanks);
      Trim(value, kBlanks);
      key = ToLowerAscii(key);
      if (key == "dlgameid") {
        // An empty value keeps the default -1; atol would make it 0, which stands for the phone's
        // hall app.
        if (!value.empty()) info.gameId = static_cast<int32_t>(std::atol(value.c_str()));
      } else if (key == "md5") {
        value = ToLowerAscii(value);
        info.md5 = value;
      } else if (key == "dlgamename") {
        if (decodeName) {
          // Decoding comes after the split, so a "%26" in a name becomes '&' without ending the
          // value. The UTF-8 bytes exist only once the percent codes are resolved.
          std::string name = UrlDecode(value);
          Utf8ToAnsi(name);  // on failure the decoded bytes stay
          info.gameName = name;
        } else {
          info.gameName = value;
        }
      } else if (key == "screensize") {
        info.screenSizes = value;
      } else if (key == "urltype") {
        value = ToLowerAscii(value);
        if (urlType != nullptr) *urlType = value;
      } else if (key == "channel") {
        value = ToLowerAscii(value);
        // A descriptor without this key leaves the earlier channel in force; "channel=" clears it.
        SetDownloadChannelName(value);
      } else if (key == "dlgamesize") {
        info.size = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
      } else if (key == "dlgamever") {
        info.version = value;
      } else if (key == "dlpkgname") {
        info.packageName = value;
      }
    }
    if (last) break;
  }
  return info;
}
