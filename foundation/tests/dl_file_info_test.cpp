/*
 * Checks the download record in three ways: as flat bytes, as an entry of a KVPacket, and as the
 * result of parsing the query of a download address. FullRecord supplies a filled record, and
 * ExpectSameFields compares two records through their serialized bytes. The parsing tests also
 * cover the channel name, which is shared by the whole process and outlives the call that set it.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "foundation/dl_file_info.h"
#include "foundation/kv_packet.h"
#include "foundation/tests/temp_folder.h"

namespace {

// The default record: 66 bytes.
const char kDefaultRecord[] =
    "00 00 FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00"
    " 00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00";

// Some values are picked to show a loss: extendedId needs more than 32 bits, size is above the
// signed 32-bit range, and packageName mixes upper and lower case.
DlFileInfo FullRecord() {
  DlFileInfo r;
  r.screenSizes = "480_800|.*";
  r.gameId = 12;
  r.text2 = "t2";
  r.md5 = "0123456789abcdef0123456789abcdef";
  r.localPath = "C:\\games\\a.apk";
  r.url = "http://example.test/a.apk?dlgameid=12";
  r.fileName = "a.apk";
  r.kind = kDlKindGame;
  r.text7 = "t7";
  r.text8 = "t8";
  r.installType = 3;
  r.gameName = "Game";
  r.altScreenSize = "720_1280";
  r.packageName = "com.Example.Game";
  r.extendedId = 0x123456789ull;
  r.wifiValueA = 5;
  r.noCheckFlag = 1;
  r.secondId = 7;
  r.wifiValueB = 9;
  r.version = "1.2";
  r.size = 0xFFFFFFF0u;
  r.sourceTag = "tag";
  return r;
}

// Equality is judged by what Serialize writes, so it covers the serialized fields without naming
// them, and a difference shows up as readable hex.
void ExpectSameFields(const DlFileInfo& a, const DlFileInfo& b) {
  ByteVector x, y;
  ASSERT_TRUE(a.Serialize(x));
  ASSERT_TRUE(b.Serialize(y));
  EXPECT_EQ(Hex(x), Hex(y));
}

TEST(DlFileInfo, DefaultRecordIs66Bytes) {
  ByteVector flat;
  ASSERT_TRUE(DlFileInfo().Serialize(flat));
  EXPECT_EQ(flat.size(), 66u);
  EXPECT_EQ(Hex(flat), kDefaultRecord);
}

TEST(DlFileInfo, RoundTripsEveryField) {
  ByteVector flat;
  ASSERT_TRUE(FullRecord().Serialize(flat));
  DlFileInfo back;
  back.Deserialize(flat);
  ExpectSameFields(back, FullRecord());
  EXPECT_EQ(back.packageName, "com.Example.Game");
  EXPECT_EQ(back.extendedId, 0x123456789ull);
  EXPECT_EQ(back.size, 0xFFFFFFF0u);
}

TEST(DlFileInfo, TravelsUnderPacketKey5) {
  KVPacket packet;
  packet.SetRecord(5, FullRecord());
  DlFileInfo back;
  ASSERT_TRUE(packet.GetRecord(5, back));
  ExpectSameFields(back, FullRecord());
}

// Fields have no tags and are read in a fixed order, so cutting the data loses the field at the
// cut and those after it.
TEST(DlFileInfo, ShortDataKeepsTheFieldsReadSoFar) {
  ByteVector flat;
  ASSERT_TRUE(FullRecord().Serialize(flat));
  // Screen sizes (2 + 10), game id (4), text 2 (2 + 2), and half of the md5 text.
  flat.resize(12 + 4 + 4 + 10);
  // The last 10 bytes kept are the two-byte length of the md5 and 8 of its 32 characters. A text
  // that is not whole is not stored, so md5 stays empty.
  DlFileInfo back;
  // kind comes after the cut, and the preset 77 shows that unread fields are left alone, not
  // reset.
  back.kind = 77;
  back.Deserialize(flat);
  EXPECT_EQ(back.screenSizes, "480_800|.*");
  EXPECT_EQ(back.gameId, 12);
  EXPECT_EQ(back.text2, "t2");
  EXPECT_EQ(back.md5, "");
  EXPECT_EQ(back.kind, 77);

  // The overload that takes bytes absorbs the error, while the one that takes a reader passes it
  // on, so its callers have to catch it.
  PacketReader reader(flat);
  DlFileInfo thrown;
  EXPECT_THROW(thrown.Deserialize(reader), const char*);
}

TEST(DlFileInfo, LongAddressIsStoredWhole) {
  DlFileInfo r = FullRecord();
  r.url = "http://example.test/?" + std::string(2000, 'q');
  ByteVector flat;
  ASSERT_TRUE(r.Serialize(flat));
  DlFileInfo back;
  back.Deserialize(flat);
  ExpectSameFields(back, r);
}

TEST(DlFileInfo, RecordBeyondThePacketLimitIsRefused) {
  DlFileInfo r;
  r.url = std::string(40000, 'a');
  r.localPath = std::string(30000, 'b');  // together past 65534 bytes
  // The buffer starts with 5 bytes to show that a refused record leaves it empty, not with its old
  // content.
  ByteVector flat(5, 1);
  EXPECT_FALSE(r.Serialize(flat));
  EXPECT_TRUE(flat.empty());
  r.localPath.clear();
  EXPECT_TRUE(r.Serialize(flat));
}

TEST(DlFileInfo, IsSameComparesMd5PathAndAddress) {
  const DlFileInfo a = FullRecord();
  DlFileInfo b = a;
  b.gameId = 99;
  b.gameName = "other";
  EXPECT_TRUE(a.IsSame(b));
  // Each round changes one field in a fresh copy, so each of the three must be enough by itself to
  // make the records differ.
  for (std::string DlFileInfo::*field : {&DlFileInfo::md5, &DlFileInfo::localPath, &DlFileInfo::url}) {
    DlFileInfo c = a;
    c.*field += "x";
    EXPECT_FALSE(a.IsSame(c));
  }
}

struct DescriptorCase {
  const char* text;
  int32_t gameId;
  const char* md5;
  const char* gameName;
  const char* packageName;
  const char* version;
  const char* screenSizes;
  uint32_t size;
};

// Keys match in any letter case. The md5 is lower-cased, while names and versions keep their case.
// A repeated key takes its last value, an empty id leaves the default -1, and text without a '?'
// has no query at all. kind stays 0 in each case, so the caller has to set it.
TEST(ParseDownloadUrl, FillsTheRecordFromTheQuery) {
  const DescriptorCase cases[] = {
      {"http://h/x?DLGAMEID=12&Md5=AB&dlgamename=Name", 12, "ab", "Name", "", "", "", 0},
      {"x?dlgameid=", -1, "", "", "", "", "", 0},
      {"x?dlgameid=7&dlgameid=8", 8, "", "", "", "", "", 0},
      {"x? dlpkgname = com.Foo.Bar \t& dlgamever=V1.0B &", -1, "", "", "com.Foo.Bar", "V1.0B", "", 0},
      {"x?screensize=480_800|720_1280&dlgamesize=4294967295", -1, "", "", "", "", "480_800|720_1280",
       4294967295u},
      {"x?noequals&&=value&unknown=1", -1, "", "", "", "", "", 0},
      {"no query at all dlgameid=5", -1, "", "", "", "", "", 0},
  };
  for (const auto& c : cases) {
    const DlFileInfo r = ParseDownloadUrl(c.text);
    EXPECT_EQ(r.gameId, c.gameId) << c.text;
    EXPECT_EQ(r.md5, c.md5) << c.text;
    EXPECT_EQ(r.gameName, c.gameName) << c.text;
    EXPECT_EQ(r.packageName, c.packageName) << c.text;
    EXPECT_EQ(r.version, c.version) << c.text;
    EXPECT_EQ(r.screenSizes, c.screenSizes) << c.text;
    EXPECT_EQ(r.size, c.size) << c.text;
    EXPECT_EQ(r.kind, 0) << c.text;
  }
}

TEST(ParseDownloadUrl, DecodesTheGameNameFromUtf8IntoTheSystemCodePage) {
  // The bytes E6 B8 B8 are the UTF-8 form of U+6E38. The result is in the system code page, so it
  // is converted back to wide text for the comparison, and the exact bytes are checked only under
  // code page 936.
  const DlFileInfo decoded = ParseDownloadUrl("x?DLGAMEID=12&Md5=AB&dlgamename=%E6%B8%B8", nullptr, true);
  wchar_t wide[8] = {};
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, decoded.gameName.c_str(), -1, wide, 8), 0);
  EXPECT_EQ(std::wstring(wide), std::wstring(L"\x6E38"));
  if (GetACP() == 936) {
    EXPECT_EQ(decoded.gameName, "\xD3\xCE");
  }

  const DlFileInfo raw = ParseDownloadUrl("x?dlgamename=%E6%B8%B8", nullptr, false);
  EXPECT_EQ(raw.gameName, "%E6%B8%B8");
}

TEST(ParseDownloadUrl, ChannelAndUrlTypeAreLowerCased) {
  // Clears what an earlier test may have left, since the channel name is kept between calls.
  SetDownloadChannelName("");
  std::string urlType = "unchanged";
  ParseDownloadUrl("x?channel=Store&URLTYPE=Web", &urlType);
  EXPECT_EQ(GetDownloadChannelName(), "store");
  EXPECT_EQ(urlType, "web");
  ParseDownloadUrl("x?dlgameid=1");
  EXPECT_EQ(GetDownloadChannelName(), "store");  // kept until the next channel value
}

// One thread switches between two 200-character names while the other reads. A copy taken halfway
// through a write would equal neither name and be counted in mixed.
TEST(ParseDownloadUrl, ChannelNameIsReadWhole) {
  const std::string a(200, 'a'), b(200, 'b');
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) SetDownloadChannelName(i % 2 ? a : b);
  });
  int mixed = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string seen = GetDownloadChannelName();
    if (!seen.empty() && seen != a && seen != b) ++mixed;
  }
  // The thread must be joined before its object is destroyed, or the program is terminated.
  writer.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
