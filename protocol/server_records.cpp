/*
 * Turns the records exchanged with the game-hall server into flat bytes and back. Writing takes
 * two passes: a FlatSize adds up the fields, then a PacketWriter fills them in, so both passes
 * must name the same fields in the same order. Reading follows that order through a PacketReader;
 * input that runs short leaves as a thrown text, which the overloads taking a pointer and a length
 * turn into false. Lists start with a 32-bit count, and on reading it is checked against the bytes
 * left before anything is allocated.
 */
#include "protocol/server_records.h"

#include <cstdio>

#include "foundation/flat_size.h"

namespace {

// Thrown as a plain const char*, the one type ReadWhole catches; an exception of another type
// would pass through to the caller.
const char* const kInvalidPacket = "invalid packet.";

// Reads a record from a whole buffer; false when it runs short (the fields read so far stay).
template <class Record>
bool ReadWhole(Record& record, const uint8_t* data, uint32_t length) {
  try {
    PacketReader r(data, length);
    record.Deserialize(r);
    // Bytes left over after the last field are not counted as an error.
    return true;
  } catch (const char*) {
    return false;
  }
}

// Order: address, size, md5. The size is signed in the struct and unsigned in the bytes; the bits
// are kept, so -1 goes out as 4294967295 and ReadUrl3 makes it -1 again. The hall package has its
// md5 before the size and cannot use these helpers.
void WriteUrl3(PacketWriter& w, const TUrlInfo& u) {
  w.WriteString(u.url).WriteUInt32(static_cast<uint32_t>(u.size)).WriteString(u.md5);
}

void ReadUrl3(PacketReader& r, TUrlInfo& u) {
  uint32_t size = 0;
  r.ReadString(u.url).ReadUInt32(size);
  u.size = static_cast<int32_t>(size);
  r.ReadString(u.md5);
}

void SizeUrl3(FlatSize& s, const TUrlInfo& u) { s.Text(u.url).U32().Text(u.md5); }

// The 16-bit field between model and OS version is the platform. Has to stay in step with
// WriteDevice.
void SizeDevice(FlatSize& s, const ReqDeviceDescription& d) {
  s.Text(d.screenResolution).Text(d.brand).Text(d.model).U16().Text(d.osVersion);
}

void WriteDevice(PacketWriter& w, const ReqDeviceDescription& d) {
  w.WriteString(d.screenResolution).WriteString(d.brand).WriteString(d.model);
  w.WriteUInt16(d.platform).WriteString(d.osVersion);
}

}  // namespace

// ---- GameDownloadRecord ----------------------------------------------------------------------

bool GameDownloadRecord::Serialize(ByteVector& out) const {
  // U32(3) stands for three 32-bit fields in a row: kind, number7 and size here, number14, flag15
  // and number16 below. With all ten texts empty the fields add up to 56 bytes: 36 for numbers of
  // 32 bits or 8 each and 20 for the length prefixes.
  FlatSize s;
  s.U32().Text(url).Text(md5).Text(text3).Text(text4).U32(3);
  s.Text(gameName).Text(screenSize).Text(phoneResolution).Text(packageName);
  s.U64().U32(3).Text(version).Text(sourceTag);
  return s.Write(out, "GameDownloadRecord", [&](PacketWriter& w) {
    w.WriteUInt32(static_cast<uint32_t>(gameId)).WriteString(url).WriteString(md5);
    w.WriteString(text3).WriteString(text4).WriteUInt32(kind).WriteUInt32(number7);
    w.WriteUInt32(size).WriteString(gameName).WriteString(screenSize);
    w.WriteString(phoneResolution).WriteString(packageName).WriteUInt64(number13);
    w.WriteUInt32(number14).WriteUInt32(flag15).WriteUInt32(number16);
    w.WriteString(version).WriteString(sourceTag);
  });
}

void GameDownloadRecord::Deserialize(PacketReader& r) {
  {
    // Read into an unsigned value first, since the reader fills unsigned fields while the game id
    // is signed.
    uint32_t id = 0;
    r.ReadUInt32(id);
    gameId = static_cast<int32_t>(id);
    r.ReadString(url).ReadString(md5).ReadString(text3).ReadString(text4);
    r.ReadUInt32(kind).ReadUInt32(number7).ReadUInt32(size);
    r.ReadString(gameName).ReadString(screenSize).ReadString(phoneResolution);
    r.ReadString(packageName).ReadUInt64(number13).ReadUInt32(number14);
    r.ReadUInt32(flag15).ReadUInt32(number16).ReadString(version).ReadString(sourceTag);
  }
}

bool GameDownloadRecord::Deserialize(const uint8_t* data, uint32_t length) {
  return ReadWhole(*this, data, length);
}

// Returns the record itself for use inside an expression and drops the success result; a caller
// that has to notice short input takes the overload above.
GameDownloadRecord& GameDownloadRecord::Deserialize(const ByteVector& bytes) {
  Deserialize(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return *this;
}

// ---- StartRspInfo ----------------------------------------------------------------------------

bool StartRspInfo::Serialize(ByteVector& out) const {
  // The channel stores these same bytes as "start.conf", so a change of order or width here also
  // changes what can be read from files already written.
  FlatSize s;
  s.U32(2);
  SizeUrl3(s, updatePackage);
  s.Text(text6).Text(hallVersionText).Text(returnedText);
  s.Text(hallPackage.url).Text(hallPackage.md5).U32().U8().U64();
  SizeUrl3(s, secondUpdate);
  SizeUrl3(s, driverPackage);
  s.U8().U32();
  return s.Write(out, "StartRspInfo", [&](PacketWriter& w) {
    w.WriteUInt32(updateType).WriteUInt32(newestVersion);
    WriteUrl3(w, updatePackage);
    w.WriteString(text6).WriteString(hallVersionText).WriteString(returnedText);
    // Written field by field, because here the md5 comes before the size.
    w.WriteString(hallPackage.url).WriteString(hallPackage.md5);
    w.WriteUInt32(static_cast<uint32_t>(hallPackage.size));
    w.WriteUInt8(flag12).WriteUInt64(gameIdBase);
    WriteUrl3(w, secondUpdate);
    WriteUrl3(w, driverPackage);
    w.WriteUInt8(switchFlag).WriteUInt32(controlFlag);
  });
}

void StartRspInfo::Deserialize(PacketReader& r) {
  {
    r.ReadUInt32(updateType).ReadUInt32(newestVersion);
    ReadUrl3(r, updatePackage);
    r.ReadString(text6).ReadString(hallVersionText).ReadString(returnedText);
    r.ReadString(hallPackage.url).ReadString(hallPackage.md5);
    uint32_t hallSize = 0;
    r.ReadUInt32(hallSize);
    hallPackage.size = static_cast<int32_t>(hallSize);
    r.ReadUInt8(flag12).ReadUInt64(gameIdBase);
    ReadUrl3(r, secondUpdate);
    ReadUrl3(r, driverPackage);
    r.ReadUInt8(switchFlag).ReadUInt32(controlFlag);
  }
}

bool StartRspInfo::Deserialize(const uint8_t* data, uint32_t length) {
  return ReadWhole(*this, data, length);
}

// ---- Request header and bodies ---------------------------------------------------------------

bool SvrReqHead::Serialize(ByteVector& out) const {
  FlatSize s;
  // The last two 64-bit fields are the sequence and the account, so both take 8 bytes although
  // their values fit in 32 bits.
  s.U16().Text(osName).Text(returnedText).U32(2).Text(channel).U16().U64(2);
  return s.Write(out, "SvrReqHead", [&](PacketWriter& w) {
    w.WriteUInt16(version).WriteString(osName).WriteString(returnedText);
    w.WriteUInt32(buildNumber).WriteUInt32(osBits).WriteString(channel);
    w.WriteUInt16(command).WriteUInt64(sequence).WriteUInt64(account);
  });
}

bool StartReqList::Serialize(ByteVector& out) const {
  FlatSize s;
  s.U32();
  // Each entry takes 2 + 4 = 6 bytes: three entries make 4 + 18 = 22, and an empty list is just
  // its 4-byte count.
  for (size_t i = 0; i < entries.size(); ++i) s.U16().U32();
  return s.Write(out, "StartReqList", [&](PacketWriter& w) {
    w.WriteUInt32(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) w.WriteUInt16(e.a).WriteUInt32(e.b);
  });
}

bool HallDlInfoReq::Serialize(ByteVector& out) const {
  FlatSize s;
  s.U32().Text(text1).Text(text2);
  SizeDevice(s, device);
  s.Text(channel);
  return s.Write(out, "HallDlInfoReq", [&](PacketWriter& w) {
    w.WriteUInt32(number).WriteString(text1).WriteString(text2);
    WriteDevice(w, device);
    w.WriteString(channel);
  });
}

// Four lower-case hex digits with leading zeros: 320 gives "0140". Only the low 16 bits count, so
// 65856 (0x10140) gives "0140" as well and -1 gives "ffff".
std::string Hex4(int32_t value) {
  char text[16];
  // The values are 16-bit (screen sides, USB ids): anything above is cut, never a fifth digit.
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value) & 0xFFFFu);
  return text;
}

bool GameDlInfoReq::Serialize(ByteVector& out) const {
  // The texts are made once, before sizing, so that both passes work on the same strings. A pair
  // takes 2 * (2 + 4) = 12 bytes.
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(sizes.size());
  for (const auto& p : sizes) texts.emplace_back(Hex4(p.first), Hex4(p.second));
  FlatSize s;
  s.U32().U32();
  for (const auto& t : texts) s.Text(t.first).Text(t.second);
  SizeDevice(s, device);
  s.Text(channel).U32().U64();
  return s.Write(out, "GameDlInfoReq", [&](PacketWriter& w) {
    w.WriteUInt32(gameId).WriteUInt32(static_cast<uint32_t>(texts.size()));
    for (const auto& t : texts) w.WriteString(t.first).WriteString(t.second);
    WriteDevice(w, device);
    w.WriteString(channel).WriteUInt32(hallVersion).WriteUInt64(last);
  });
}

bool DeviceIdList::Serialize(ByteVector& out) const {
  FlatSize s;
  s.U32();
  for (const auto& d : devices) s.Text(d.vendorId).Text(d.productId);
  return s.Write(out, "DeviceIdList", [&](PacketWriter& w) {
    w.WriteUInt32(static_cast<uint32_t>(devices.size()));
    for (const auto& d : devices) w.WriteString(d.vendorId).WriteString(d.productId);
  });
}

void DeviceIdList::Deserialize(PacketReader& r) {
  // Emptied before the count is checked, so a refused input does not leave entries of an earlier
  // read behind.
  devices.clear();
  uint32_t count = 0;
  r.ReadUInt32(count);
  // An entry takes at least 4 bytes, the length prefixes of two empty texts. With 20 bytes left no
  // more than 5 entries can follow, so a count of a million is refused before the resize asks for
  // memory.
  if (!CountFits(count, r.remaining, 4)) throw kInvalidPacket;
  devices.resize(count);
  for (auto& d : devices) r.ReadString(d.vendorId).ReadString(d.productId);
}

bool DeviceIdList::Deserialize(const uint8_t* data, uint32_t length) {
  return ReadWhole(*this, data, length);
}

bool ReportItemList::Serialize(ByteVector& out) const {
  FlatSize s;
  s.U32();
  // The type goes before the text: type 62 with "a;b;c" takes 4 + 2 + 5 = 11 bytes, 15 with the
  // list's count.
  for (const auto& item : items) s.U32().Text(item.text);
  return s.Write(out, "ReportItemList", [&](PacketWriter& w) {
    w.WriteUInt32(static_cast<uint32_t>(items.size()));
    for (const auto& item : items) {
      w.WriteUInt32(static_cast<uint32_t>(item.type)).WriteString(item.text);
    }
  });
}

// ---- Replies ---------------------------------------------------------------------------------

void HallDlInfoRsp::Deserialize(PacketReader& r) {
  {
    uint32_t size = 0;
    // The md5 stands before the size here, unlike in ReadUrl3.
    r.ReadUInt32(number1).ReadUInt32(number2).ReadString(hall.url).ReadString(hall.md5);
    r.ReadUInt32(size);
    hall.size = static_cast<int32_t>(size);
    r.ReadString(text);
  }
}

bool HallDlInfoRsp::Deserialize(const uint8_t* data, uint32_t length) {
  return ReadWhole(*this, data, length);
}

void GameDlInfoRsp::Deserialize(PacketReader& r) {
  {
    // The unused fields must still be read with their exact widths, because the position of each
    // later field depends on them.
    r.ReadUInt32(result).ReadUInt32(gameId).ReadUInt32(unused3).ReadString(unused4);
    r.ReadUInt16(unused5).ReadUInt8(unused6).ReadUInt32(unused7).ReadUInt32(toNumber16);
    r.ReadUInt32(toNumber7).ReadString(url).ReadUInt32(size).ReadString(md5);
    r.ReadString(unused13).ReadString(packageName).ReadString(unused15).ReadString(screenSize);
    r.ReadUInt32(unused17).ReadString(unused18).ReadUInt64(number64).ReadUInt32(number32);
    r.ReadUInt8(flag);
  }
}

bool GameDlInfoRsp::Deserialize(const uint8_t* data, uint32_t length) {
  return ReadWhole(*this, data, length);
}

// Overwrites only what the answer supplies; the game id, game name and phone resolution stay those
// of the request. The address is replaced too, so the download uses the one from the server and
// not the one that was asked with.
void GameDlInfoRsp::CopyInto(GameDownloadRecord& record) const {
  record.number16 = toNumber16;
  record.number7 = toNumber7;
  record.url = url;
  record.size = size;
  record.md5 = md5;
  record.packageName = packageName;
  record.screenSize = screenSize;
  record.number13 = number64;
  record.number14 = number32;
  // Maps the flag to two values: 1 stays 1, while 0 or 7 becomes 2, so 0 is never stored here.
  record.flag15 = flag == 1 ? 1 : 2;
}

bool DriverInfoList::Serialize(ByteVector& out) const {
  FlatSize s;
  s.U32();
  for (const auto& d : drivers) {
    s.Text(d.vendorId).Text(d.productId);
    SizeUrl3(s, d.package);
    // The driver's type and the number of its further files.
    s.U32(2);
    for (const auto& f : d.moreFiles) SizeUrl3(s, f);
  }
  return s.Write(out, "DriverInfoList", [&](PacketWriter& w) {
    w.WriteUInt32(static_cast<uint32_t>(drivers.size()));
    for (const auto& d : drivers) {
      w.WriteString(d.vendorId).WriteString(d.productId);
      WriteUrl3(w, d.package);
      w.WriteUInt32(d.type).WriteUInt32(static_cast<uint32_t>(d.moreFiles.size()));
      for (const auto& f : d.moreFiles) WriteUrl3(w, f);
    }
  });
}

void DriverInfoList::Deserialize(PacketReader& r) {
  // Smallest entries: two empty texts, an empty file entry, type, a zero count.
  constexpr uint32_t kMinDriverInfo = 2 + 2 + (2 + 4 + 2) + 4 + 4;
  // A file entry is at least 8 bytes and a driver entry at least 20, so 100 bytes can hold no more
  // than 5 drivers.
  constexpr uint32_t kMinUrlInfo = 2 + 4 + 2;
  drivers.clear();
  uint32_t count = 0;
  r.ReadUInt32(count);
  if (!CountFits(count, r.remaining, kMinDriverInfo)) throw kInvalidPacket;
  drivers.resize(count);
  for (auto& d : drivers) {
    r.ReadString(d.vendorId).ReadString(d.productId);
    ReadUrl3(r, d.package);
    uint32_t files = 0;
    r.ReadUInt32(d.type).ReadUInt32(files);
    // Measured against what is left after this driver's own fields, so every nested count is
    // checked anew before its resize.
    if (!CountFits(files, r.remaining, kMinUrlInfo)) throw kInvalidPacket;
    d.moreFiles.resize(files);
    for (auto& f : d.moreFiles) ReadUrl3(r, f);
  }
}

// On false the list may already have its full length with the later entries still empty, so its
// size says nothing about how much was read.
bool DriverInfoList::Deserialize(const uint8_t* data, uint32_t length) {
  return ReadWhole(*this, data, length);
}
