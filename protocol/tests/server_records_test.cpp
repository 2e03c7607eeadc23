/*
 * Fixes the packed form of the records exchanged with the server or kept in start.conf, and the
 * choice of Windows version names. Fields have no tags: numbers are written high byte first, texts
 * follow a 16-bit length and lists a 32-bit count, so the order of the fields is the format
 * itself. Serialize replaces what the buffer held. Deserialize returns false when the bytes run
 * out, yet fields read before that point stay changed. Counts are measured against the bytes left
 * before a list is sized.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/kv_packet.h"
#include "foundation/tests/temp_folder.h"
#include "protocol/server_records.h"

namespace {

// The leading FF bytes are gameId, which is -1 until set. The later run of FF shows that zero is
// not the default of every number.
const char kDefaultGameRecord[] =
    "FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00";

// Fills the fields with values unlike the defaults, so a field that is skipped or misplaced
// changes the bytes. The halves of number13 differ, which would reveal them being swapped.
GameDownloadRecord FullGameRecord() {
  GameDownloadRecord r("task-key");
  r.gameId = 77;
  r.md5 = "md5";
  r.text3 = "t3";
  r.text4 = "t4";
  r.kind = 3;
  r.number7 = 7;
  r.size = 123456;
  r.gameName = "name";
  r.screenSize = "480_800";
  r.phoneResolution = "720_1280";
  r.packageName = "com.A";
  r.number13 = 0x0000000100000002ull;
  r.number14 = 14;
  r.flag15 = 1;
  r.number16 = 16;
  r.version = "v";
  r.sourceTag = "src";
  return r;
}

// Lets the tests compare whole records by their bytes, so it sees only what Serialize writes. It
// uses EXPECT because ASSERT cannot be used in a function that returns a value.
ByteVector Flat(const GameDownloadRecord& r) {
  ByteVector out;
  EXPECT_TRUE(r.Serialize(out));
  return out;
}

// The size adds up as ten empty texts of 2 bytes, seven 32-bit numbers and one 64-bit number: 20 +
// 28 + 8 = 56.
TEST(GameDownloadRecord, DefaultIs56Bytes) {
  const ByteVector flat = Flat(GameDownloadRecord());
  EXPECT_EQ(flat.size(), 56u);
  EXPECT_EQ(Hex(flat), kDefaultGameRecord);
  // Reading into a filled record proves that empty texts and default numbers overwrite old values.
  GameDownloadRecord back = FullGameRecord();
  ASSERT_TRUE(back.Deserialize(flat.data(), static_cast<uint32_t>(flat.size())));
  EXPECT_EQ(Flat(back), flat);
}

TEST(GameDownloadRecord, RoundTripAndPartialRead) {
  const ByteVector flat = Flat(FullGameRecord());
  GameDownloadRecord back;
  back.Deserialize(flat);
  EXPECT_EQ(Flat(back), flat);
  EXPECT_EQ(GameDownloadRecord("key").url, "key");

  // The first 10 bytes of the default record: id, address, MD5 and the third text.
  const ByteVector def = Flat(GameDownloadRecord());
  GameDownloadRecord partial = FullGameRecord();
  // Ten bytes are 4 for the id and 2 for each of three empty texts. Reading stops at text4, so
  // that field and all later ones keep their old content: after a false return the record is a mix
  // of both.
  EXPECT_FALSE(partial.Deserialize(def.data(), 10));
  EXPECT_EQ(partial.gameId, -1);
  EXPECT_EQ(partial.url, "");
  EXPECT_EQ(partial.md5, "");
  EXPECT_EQ(partial.text3, "");
  EXPECT_EQ(partial.text4, "t4");
  EXPECT_EQ(partial.sourceTag, "src");
}

TEST(GameDownloadRecord, TravelsUnderAPacketKey) {
  KVPacket packet;
  packet.SetRecord(17, FullGameRecord());
  GameDownloadRecord back;
  ASSERT_TRUE(packet.GetRecord(17, back));
  EXPECT_EQ(Flat(back), Flat(FullGameRecord()));

  ByteVector cut = Flat(FullGameRecord());
  // With the last byte gone the final field cannot be completed, and GetRecord must report that
  // and not hand out a shortened record as good.
  cut.resize(cut.size() - 1);
  packet.SetBuffer(17, cut);
  EXPECT_FALSE(packet.GetRecord(17, back));
}

// The length before the address is 3000. A reader that took in fewer bytes than that would go on
// reading inside the address and fill every later field with its letters.
TEST(GameDownloadRecord, LongAddressKeepsTheLaterFieldsInPlace) {
  GameDownloadRecord r = FullGameRecord();
  r.url = std::string(3000, 'u');  // beyond the 1 KiB a fixed buffer would give
  GameDownloadRecord back;
  back.Deserialize(Flat(r));
  EXPECT_EQ(back.url, r.url);
  EXPECT_EQ(back.sourceTag, "src");
  EXPECT_EQ(back.number13, r.number13);
}

// In memory a package is address, size, MD5, which is the order of these braces. The hall package
// is written in another order, as the next test shows.
StartRspInfo FullStartRsp() {
  StartRspInfo s;
  s.updateType = 2;
  s.newestVersion = 20027;
  s.updatePackage = {"http://u/1", 11, "md5-1"};
  s.text6 = "six";
  s.hallVersionText = "35";
  s.returnedText = "ret";
  s.hallPackage = {"http://u/hall", 22, "md5-hall"};
  s.flag12 = 1;
  s.gameIdBase = (3ull << 32) + 9;
  s.secondUpdate = {"http://u/2", 33, "md5-2"};
  s.driverPackage = {"http://u/drv", 44, "drv"};
  s.switchFlag = 1;
  s.controlFlag = 0;
  return s;
}

TEST(StartRspInfo, DefaultAndFieldOrder) {
  ByteVector flat;
  // The default comes to 60 bytes: 4 + 4 for the numbers, 8 for the update entry, 6 for three
  // texts, 8 for the hall entry, 1 for flag12, 8 for the base, 16 for two entries, 1 for
  // switchFlag and 4 for controlFlag.
  ASSERT_TRUE(StartRspInfo().Serialize(flat));
  // 0, 0, three empty texts and a zero size, texts, hall entry (text, text, u32), flag, base
  // 2 x 2^32 (low half first), two entries, switch flag, control flag 1.
  EXPECT_EQ(Hex(flat),
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 01");

  StartRspInfo hall;
  hall.hallPackage = {"A", 0x0102, "B"};
  // The hall entry begins at offset 22: two 32-bit numbers (8), the empty update entry (8) and
  // three empty texts (6). It is ten bytes long with one-letter texts.
  ASSERT_TRUE(hall.Serialize(flat));
  // After the update entry (2+4+2) and three texts: address, MD5, then the size.
  EXPECT_EQ(Hex(ByteVector(flat.begin() + 22, flat.begin() + 32)), "00 01 41 00 01 42 00 00 01 02");
}

TEST(StartRspInfo, StartConfRoundTripKeepsEveryFieldAndShortFileFails) {
  TempFolder dir;
  ASSERT_TRUE(SaveStartConf(dir.path(), FullStartRsp()));
  // A successful save must leave no temporary file beside start.conf.
  EXPECT_FALSE(dir.Exists("start.conf.tmp"));
  StartRspInfo back;
  ASSERT_TRUE(LoadStartConf(dir.path(), back));
  ByteVector a, b;
  FullStartRsp().Serialize(a);
  back.Serialize(b);
  EXPECT_EQ(Hex(a), Hex(b));
  EXPECT_EQ(back.switchFlag, 1);
  // The file is the packed record and nothing else, with no header or checksum around it.
  EXPECT_EQ(dir.ReadAll("start.conf"), a);

  // The cut leaves one of the four bytes of controlFlag. Everything before it is still loaded, and
  // since the saved value was 0 and the default is 1, the check below can tell that the flag was
  // not read.
  a.resize(a.size() - 3);
  dir.WriteAll("start.conf", a);
  StartRspInfo partial;
  EXPECT_FALSE(LoadStartConf(dir.path(), partial));
  EXPECT_EQ(partial.returnedText, "ret");
  EXPECT_EQ(partial.controlFlag, 1u);  // not reached: the default stays
  EXPECT_FALSE(LoadStartConf(dir.path() + "\\missing", partial));
}

TEST(RequestRecords, HeaderAndBodies) {
  SvrReqHead head;
  head.osName = "W";
  head.returnedText = "r";
  head.osBits = 2;
  head.channel = "c";
  head.command = 3;
  head.sequence = 1;
  head.account = 0x1234;
  ByteVector flat;
  ASSERT_TRUE(head.Serialize(flat));
  // The first 00 01 and the number 00 00 4E 3A are not set by this test; the record supplies them.
  // The command takes two bytes, the sequence four.
  EXPECT_EQ(Hex(flat),
            "00 01 00 01 57 00 01 72 00 00 4E 3A 00 00 00 02 00 01 63 00 03 "
            "00 00 00 01 00 00 00 00 00 00 12 34 00 00 00 00");

  // An empty list is its count alone. It also shows that the header bytes still in the buffer are
  // replaced, not appended to.
  ASSERT_TRUE(StartReqList().Serialize(flat));
  EXPECT_EQ(Hex(flat), "00 00 00 00");

  GameDlInfoReq game;
  game.gameId = 12;
  game.sizes = {{320, 480}, {1080, 1920}};
  game.device.screenResolution = "R";
  game.device.platform = 2;
  game.channel = "c";
  game.hallVersion = 35;
  ASSERT_TRUE(game.Serialize(flat));
  // The count of 2 is of sizes, not of texts: each size follows as two four-digit hex texts, so
  // 320 x 480 becomes "0140" and "01e0", and 1080 x 1920 becomes "0438" and "0780".
  EXPECT_EQ(Hex(flat),
            "00 00 00 0C 00 00 00 02 00 04 30 31 34 30 00 04 30 31 65 30 00 04 30 34 33 38 00 04 "
            "30 37 38 30 00 01 52 00 00 00 00 00 02 00 00 00 01 63 00 00 00 23 00 00 00 00 00 00 "
            "00 00");

  HallDlInfoReq hall;
  hall.device.brand = "B";
  hall.channel = "c";
  ASSERT_TRUE(hall.Serialize(flat));
  EXPECT_EQ(Hex(flat), "00 00 00 00 00 00 00 00 00 00 00 01 42 00 00 00 00 00 00 00 01 63");

  ReportItemList reports;
  reports.items.push_back(ReportItem("1;4097", 4));
  ASSERT_TRUE(reports.Serialize(flat));
  // Inside this list the type comes before the text, the reverse of the order in which ReportItem
  // packs itself. The two forms cannot be read in place of each other.
  EXPECT_EQ(Hex(flat), "00 00 00 01 00 00 00 04 00 06 31 3B 34 30 39 37");
}

// Larger and negative values are cut to 16 bits and never lengthen the text: 0x12345 gives "2345"
// and -1 gives "ffff". Smaller ones are padded with zeros.
TEST(Hex4, FourDigitsOfTheLowSixteenBits) {
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0000"}, {320, "0140"}, {0xFFFF, "ffff"}, {0x10000, "0000"},
               {0x12345, "2345"}, {-1, "ffff"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Hex4(c.value), c.text);
  }
}

TEST(DeviceIdList, RoundTripShortBufferAndHostileCount) {
  DeviceIdList list;
  list.devices = {{"18d1", "4ee2"}, {"0bb4", "0c02"}};
  ByteVector flat;
  ASSERT_TRUE(list.Serialize(flat));
  DeviceIdList back;
  ASSERT_TRUE(back.Deserialize(flat.data(), static_cast<uint32_t>(flat.size())));
  ASSERT_EQ(back.devices.size(), 2u);
  EXPECT_EQ(back.devices[1].productId, "0c02");

  // A count the bytes could hold at the smallest entry size: partial list, default entries.
  ByteVector shortBuf = flat;
  // Index 3 is the low byte of the count, raised from 2 to 3. An empty entry takes 4 bytes, so
  // three need 12 and the 16 bytes left pass the check. The second entry then breaks off inside
  // its first text, and the third keeps its defaults.
  shortBuf[3] = 3;
  shortBuf.resize(4 + 12 + 4);  // one whole entry, then 4 bytes
  EXPECT_FALSE(back.Deserialize(shortBuf.data(), static_cast<uint32_t>(shortBuf.size())));
  ASSERT_EQ(back.devices.size(), 3u);
  EXPECT_EQ(back.devices[0].vendorId, "18d1");
  EXPECT_EQ(back.devices[2].vendorId, "");

  const ByteVector hostile = FromHex("FF FF FF FF 00 00 00 00");
  // Four bytes remain for over four billion entries, so the count is refused before the list is
  // sized, and the entries of the previous read are dropped.
  EXPECT_FALSE(back.Deserialize(hostile.data(), static_cast<uint32_t>(hostile.size())));
  EXPECT_TRUE(back.devices.empty());
}

TEST(ReplyRecords, HallAndGameReplies) {
  const ByteVector hall = FromHex("00000001 00000002 0001 41 0001 42 00000005 0001 43");
  HallDlInfoRsp h;
  ASSERT_TRUE(h.Deserialize(hall.data(), static_cast<uint32_t>(hall.size())));
  EXPECT_EQ(h.hall.url, "A");
  EXPECT_EQ(h.hall.md5, "B");
  EXPECT_EQ(h.hall.size, 5);
  EXPECT_EQ(h.text, "C");
  // One byte less leaves the last text with a length of 1 and nothing behind it.
  EXPECT_FALSE(h.Deserialize(hall.data(), static_cast<uint32_t>(hall.size() - 1)));

  const ByteVector game = FromHex(
      "00000000 0000004D 00000003 0001 34 0005 06 00000007 00000010 00000007 0003 555252 "
      "0000000B 0002 4D44 0000 0005 636F6D2E41 0000 0007 3438305F383030 00000011 0000 "
      "00000002 00000001 0000000E 01");
  GameDlInfoRsp g;
  ASSERT_TRUE(g.Deserialize(game.data(), static_cast<uint32_t>(game.size())));
  EXPECT_EQ(g.result, 0u);
  EXPECT_EQ(g.gameId, 77u);
  EXPECT_EQ(g.url, "URR");
  // 64-bit values travel with the low half first: 00000002 then 00000001 reads as
  // 0x0000000100000002.
  EXPECT_EQ(g.number64, 0x0000000100000002ull);

  GameDownloadRecord r(std::string("key"));
  // Copies the reply over an existing record: the address given to the constructor is replaced by
  // the one from the server, and number64 goes to number13.
  g.CopyInto(r);
  EXPECT_EQ(r.url, "URR");
  EXPECT_EQ(r.md5, "MD");
  EXPECT_EQ(r.size, 11u);
  EXPECT_EQ(r.packageName, "com.A");
  EXPECT_EQ(r.screenSize, "480_800");
  EXPECT_EQ(r.number7, 7u);
  EXPECT_EQ(r.number16, 16u);
  EXPECT_EQ(r.number13, 0x0000000100000002ull);
  EXPECT_EQ(r.number14, 14u);
  EXPECT_EQ(r.flag15, 1u);
  // The flag is not copied as it stands: 1 stays 1, but 3 is stored as 2.
  g.flag = 3;
  g.CopyInto(r);
  EXPECT_EQ(r.flag15, 2u);
}

TEST(DriverInfoList, RoundTripPartialAndHostileCounts) {
  DriverInfoList list;
  DriverInfo d;
  d.vendorId = "18d1";
  d.productId = "4ee2";
  d.package = {"http://d/pkg.zip", 100, "md5"};
  d.type = 5;
  d.moreFiles = {{"http://d/a", 1, "a"}, {"http://d/b", 2, "b"}};
  list.drivers = {d, d};
  ByteVector flat;
  ASSERT_TRUE(list.Serialize(flat));
  DriverInfoList back;
  ASSERT_TRUE(back.Deserialize(flat));
  ByteVector again;
  back.Serialize(again);
  // Comparing the bytes of a second packing covers the nested file lists too, with no need to
  // check each field.
  EXPECT_EQ(again, flat);

  // A count above the entries held, still within what the bytes could hold at 20 bytes each.
  ByteVector longer = flat;
  // The count now claims four drivers. After the two real ones, the 20 zero bytes read as a third
  // with empty texts and no files, and the fourth finds nothing left. The read fails, but the list
  // keeps all four places.
  longer[3] = 4;
  longer.resize(longer.size() + 20);  // 20 zero bytes: room for one more smallest entry
  EXPECT_FALSE(back.Deserialize(longer));
  ASSERT_EQ(back.drivers.size(), 4u);
  EXPECT_EQ(back.drivers[1].moreFiles.size(), 2u);
  EXPECT_EQ(back.drivers[2].vendorId, "");
  EXPECT_EQ(back.drivers[3].vendorId, "");

  const ByteVector hostile = FromHex("7FFFFFFF 0000");
  EXPECT_FALSE(back.Deserialize(hostile));
  EXPECT_TRUE(back.drivers.empty());

  // One otherwise empty driver whose count of further files is FFFFFFFF: the nested count must be
  // checked against the remaining bytes as well.
  ByteVector hostileFiles = FromHex("00000001 0000 0000 0000 00000000 0000 00000000 FFFFFFFF");
  EXPECT_FALSE(back.Deserialize(hostileFiles));

  EXPECT_FALSE(back.Deserialize(ByteVector{0, 0}));  // no count
  EXPECT_TRUE(back.drivers.empty());
}

struct OsCase {
  uint32_t major, minor, platform;
  uint8_t product;
  uint16_t arch;
  int serverR2;
  const char* name;
};

TEST(OsVersionName, Table) {
  // Two results mean no match: a version 4 or 6 with no matching entry gives an empty name, while
  // majors 3 and 10 give "unknown windows os". For 5.2 the version alone is not enough: product 1
  // with architecture 9 is XP x64, the other rows are Server 2003, and serverR2 adds "R2".
  const OsCase cases[] = {
      {4, 0, 2, 1, 0, 0, "Microsoft Windows NT 4.0"},
      {4, 0, 1, 1, 0, 0, "Microsoft Windows 95"},
      {4, 0, 0, 1, 0, 0, ""},
      {4, 10, 1, 1, 0, 0, "Microsoft Windows 98"},
      {4, 90, 1, 1, 0, 0, "Microsoft Windows Me"},
      {4, 3, 2, 1, 0, 0, ""},
      {5, 0, 2, 1, 0, 0, "Microsoft Windows 2000"},
      {5, 1, 2, 1, 0, 0, "Microsoft Windows XP"},
      {5, 2, 2, 1, 9, 0, "Microsoft Windows XP Professional x64 Edition"},
      {5, 2, 2, 1, 0, 0, "Microsoft Windows Server 2003"},
      {5, 2, 2, 3, 9, 0, "Microsoft Windows Server 2003"},
      {5, 2, 2, 3, 0, 1, "Microsoft Windows Server 2003 R2"},
      {6, 0, 2, 1, 9, 0, "Microsoft Windows Vista"},
      {6, 0, 2, 3, 0, 0, "Microsoft Windows Server 2008"},
      {6, 1, 2, 1, 9, 0, "Microsoft Windows 7"},
      {6, 1, 2, 2, 0, 0, "Microsoft Windows Server 2008 R2"},
      {6, 2, 2, 1, 9, 0, ""},
      {6, 3, 2, 1, 0, 0, ""},
      {10, 0, 2, 1, 9, 0, "unknown windows os"},
      {3, 51, 2, 1, 0, 0, "unknown windows os"},
  };
  for (const auto& c : cases) {
    OsVersionFacts f;
    f.major = c.major;
    f.minor = c.minor;
    f.platformId = c.platform;
    f.productType = c.product;
    f.architecture = c.arch;
    f.serverR2 = c.serverR2;
    EXPECT_EQ(OsVersionNameFor(f), c.name) << c.major << "." << c.minor;
  }
}

// The answer depends on the machine running the test, so only its range is checked; an empty name
// passes too. The values are printed so that the log shows what was found.
TEST(OsVersionName, ThisSystem) {
  const uint32_t bits = GetOSBits();
  EXPECT_TRUE(bits == 1 || bits == 2);
  const std::string name = GetOSVersionName();
  EXPECT_NE(name, "unknown windows os");
  std::printf("OS name \"%s\", bits %u\n", name.c_str(), bits);
}

}  // namespace
