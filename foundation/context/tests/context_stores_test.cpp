/*
 * Pins down the context's stores: the download list and its file dlfileinfo.conf, the start
 * response, download ids, USB id pairs and the report body. List tests add records to one store,
 * which saves them, then load a second store from the same folder to see what really reached the
 * disk. Loading drops records whose local file is missing, so tests that expect a record back
 * first create its file with Touch. Byte-exact expectations guard the file and report layouts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/context/context_stores.h"
#include "foundation/tests/temp_folder.h"

namespace {

// Compared as a whole, so a change in the order, width or default of a saved field fails the test.
const char kOneDefaultRecordFile[] =
    "00 00 00 01 00 42 00 00 FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00"
    " 00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00";

// The url is built from the id and the name only, so two records with the same id and name but
// different paths share one url. Building a record again gives the same url, which the lookups by
// url rely on.
DlFileInfo Record(int32_t gameId, const std::string& path, const std::string& name = "") {
  DlFileInfo r;
  r.gameId = gameId;
  r.kind = kDlKindGame;
  r.localPath = path;
  r.url = "http://example.test/" + std::to_string(gameId) + "/" + name;
  r.gameName = name;
  return r;
}

// Keeps the list's order, so comparing ids also checks which record is oldest and which is newest.
std::vector<int32_t> Ids(const std::vector<DlFileInfo>& list) {
  std::vector<int32_t> ids;
  for (const auto& r : list) ids.push_back(r.gameId);
  return ids;
}

TEST(DlFileInfoFile, OneDefaultRecordIs72Bytes) {
  TempFolder dir;
  AppContextStores stores(dir.path());
  stores.AddDlFileInfo(DlFileInfo());
  const ByteVector file = dir.ReadAll("dlfileinfo.conf");
  EXPECT_EQ(file.size(), 72u);
  EXPECT_EQ(Hex(file), kOneDefaultRecordFile);
  // No temporary file may remain beside the saved one once AddDlFileInfo returns.
  EXPECT_FALSE(dir.Exists("dlfileinfo.conf.tmp"));
}

TEST(DlFileInfoFile, EmptyListIsFourZeroBytes) {
  EXPECT_EQ(Hex(BuildDlFileInfoFile({})), "00 00 00 00");
}

TEST(DlFileInfoList, ThirtyFirstDistinctRecordDropsTheOldest) {
  TempFolder dir;
  AppContextStores stores(dir.path());
  // Ids 1 to 31 are one more than the limit of 30, so id 1 at the front goes and 2 to 31 stay.
  for (int id = 1; id <= 31; ++id) stores.AddDlFileInfo(Record(id, dir.Touch(std::to_string(id))));
  const auto list = stores.GetDlFileInfoList();
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front().gameId, 2);
  EXPECT_EQ(list.back().gameId, 31);

  AppContextStores reloaded(dir.path());
  reloaded.LoadDlFileInfo(nullptr);
  EXPECT_EQ(Ids(reloaded.GetDlFileInfoList()), Ids(list));
}

// A positive id identifies a game: adding 5, 6 and then 5 again gives 6, 5 with the newer record's
// data. Ids 0 and -1 are shared by unrelated files, so they must not replace one another by id
// alone.
TEST(DlFileInfoList, SameGameIdReplacesAndMovesToTheEnd) {
  TempFolder dir;
  AppContextStores stores(dir.path());
  stores.AddDlFileInfo(Record(5, "a"));
  stores.AddDlFileInfo(Record(6, "b"));
  DlFileInfo newer = Record(5, "c");
  newer.md5 = "new";
  stores.AddDlFileInfo(newer);
  auto list = stores.GetDlFileInfoList();
  ASSERT_EQ(Ids(list), (std::vector<int32_t>{6, 5}));
  EXPECT_EQ(list.back().localPath, "c");

  // Ids 0 and -1 match only the same file.
  stores.AddDlFileInfo(Record(0, "hall1"));
  // Has the same id and url as hall1, so only the local path tells the two apart.
  stores.AddDlFileInfo(Record(0, "hall2"));
  stores.AddDlFileInfo(Record(-1, "x"));
  stores.AddDlFileInfo(Record(-1, "y"));
  EXPECT_EQ(stores.GetDlFileInfoList().size(), 6u);
  // Id and path both match an earlier record, so it is replaced and moved to the end, and the size
  // stays 6.
  stores.AddDlFileInfo(Record(0, "hall1"));
  list = stores.GetDlFileInfoList();
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(list.back().localPath, "hall1");
}

TEST(DlFileInfoList, RemoveAndFind) {
  TempFolder dir;
  AppContextStores stores(dir.path());
  DlFileInfo hall = Record(0, dir.Touch("hall.apk"), "hall");
  hall.kind = kDlKindHall;
  stores.AddDlFileInfo(hall);
  stores.AddDlFileInfo(Record(7, dir.Touch("g7.apk"), "seven"));
  stores.AddDlFileInfo(Record(8, dir.Touch("g8.apk"), "eight"));
  stores.AddDlFileInfo(Record(9, dir.File("gone.apk"), "nine"));  // file never existed

  // Asking for -1 means any game, searched from the newest: 9 is passed over because its file is
  // missing, which leaves 8.
  EXPECT_EQ(stores.FindGameDlFileInfo(-1).gameId, 8);  // newest whose file exists
  EXPECT_EQ(stores.FindGameDlFileInfo(7).gameId, 7);
  // Not found is reported as a record with gameId -1, here even though 9 is in the list, because
  // its file does not exist.
  EXPECT_EQ(stores.FindGameDlFileInfo(9).gameId, -1);
  EXPECT_EQ(stores.FindDlFileInfoByGameName("seven").gameId, 7);
  EXPECT_EQ(stores.FindDlFileInfoByGameName("none").gameId, -1);
  EXPECT_EQ(stores.FindHallDlFileInfo(hall.url).gameName, "hall");
  // Rebuilds the url stored for game 7. The url matches, but the record's kind does not, so the
  // hall lookup must not return it.
  EXPECT_EQ(stores.FindHallDlFileInfo(Record(7, "", "seven").url).gameId, -1);  // not of kind 3

  stores.MoveDlFileInfoToEnd("seven");
  EXPECT_EQ(Ids(stores.GetDlFileInfoList()), (std::vector<int32_t>{0, 8, 9, 7}));

  stores.RemoveDlFileInfoAndFile(Record(8, dir.File("g8.apk"), "eight"));
  EXPECT_FALSE(dir.Exists("g8.apk"));
  // Removing a record that matches nothing leaves the list as it was.
  stores.RemoveDlFileInfo(Record(123, "nothing"));
  EXPECT_EQ(Ids(stores.GetDlFileInfoList()), (std::vector<int32_t>{0, 9, 7}));

  AppContextStores reloaded(dir.path());
  reloaded.LoadDlFileInfo(nullptr);
  EXPECT_EQ(Ids(reloaded.GetDlFileInfoList()), (std::vector<int32_t>{0, 7}));  // 9 has no file
}

TEST(DlFileInfoFile, CutSecondRecordLoadsTheFirstOnly) {
  TempFolder dir;
  std::vector<DlFileInfo> records = {Record(1, dir.Touch("one")), Record(2, dir.Touch("two"))};
  ByteVector file = BuildDlFileInfoFile(records);
  // Cuts into the last record. The parser must drop that record whole and keep the complete one
  // before it.
  file.resize(file.size() - 3);
  dir.WriteAll("dlfileinfo.conf", file);
  AppContextStores stores(dir.path());
  stores.LoadDlFileInfo(nullptr);
  EXPECT_EQ(Ids(stores.GetDlFileInfoList()), (std::vector<int32_t>{1}));

  // A count larger than the records held stops at the end of the data.
  file = BuildDlFileInfoFile(records);
  // The file starts with a four-byte big-endian count, so byte 3 is its lowest byte and the count
  // goes from 2 to 200. The parser has to stop where the data ends and return the two real
  // records.
  file[3] = 200;
  EXPECT_EQ(ParseDlFileInfoFile(file).size(), 2u);
}

TEST(DlFileInfoFile, TwoHundredLargeRecordsRoundTrip) {
  // Far more than the 131072 bytes a fixed save buffer would hold.
  TempFolder dir;
  const std::string existing = dir.Touch("file.apk");
  std::vector<DlFileInfo> records;
  for (int i = 0; i < 200; ++i) {
    // All records share one existing file, so each survives loading, while their different ids
    // keep them from replacing one another.
    DlFileInfo r = Record(i + 1, existing);
    r.url = "http://example.test/?" + std::string(2000, static_cast<char>('a' + i % 26));
    records.push_back(r);
  }
  const ByteVector file = BuildDlFileInfoFile(records);
  EXPECT_GT(file.size(), 131072u * 3);
  dir.WriteAll("dlfileinfo.conf", file);

  AppContextStores stores(dir.path());
  stores.LoadDlFileInfo(nullptr);
  const auto loaded = stores.GetDlFileInfoList();
  // Loading does not apply the limit of 30; only the next add trims the list.
  ASSERT_EQ(loaded.size(), 200u);
  for (size_t i = 0; i < loaded.size(); ++i) {
    EXPECT_EQ(loaded[i].url, records[i].url);
    EXPECT_EQ(loaded[i].localPath, existing);
  }
  // The next add trims to 30 and writes them all whole.
  stores.AddDlFileInfo(Record(1000, existing));
  AppContextStores again(dir.path());
  again.LoadDlFileInfo(nullptr);
  const auto kept = again.GetDlFileInfoList();
  ASSERT_EQ(kept.size(), 30u);
  // After the add there are 201 records, so the oldest 171, indexes 0 to 170, are dropped. Indexes
  // 171 to 199 make 29, and the new one makes 30.
  EXPECT_EQ(kept.front().url, records[171].url);
  EXPECT_EQ(kept.back().gameId, 1000);
}

TEST(DlFileInfoFile, RecordTooLargeIsLeftOutAndNotCounted) {
  DlFileInfo huge = Record(1, "p");
  huge.url = std::string(70000, 'u');
  // The huge record sits in the middle on purpose: it must vanish whole, without stray bytes that
  // would spoil the reading of record 3.
  const ByteVector file = BuildDlFileInfoFile({Record(2, "a"), huge, Record(3, "b")});
  const auto back = ParseDlFileInfoFile(file);
  EXPECT_EQ(Ids(back), (std::vector<int32_t>{2, 3}));
}

// ---- Start response -------------------------------------------------------------------------

TEST(StartRspStore, SwitchFlagStaysSetAndIsAnnouncedEachTime) {
  // The stores from here on are not loaded or saved in these tests, so the folder name is only a
  // placeholder.
  AppContextStores stores("unused");
  std::vector<uint32_t> notices;
  stores.SetWindowNotice([&](uint32_t cmd) { notices.push_back(cmd); });

  EXPECT_EQ(stores.GetStartRsp().gameIdBase, 2ull << 32);
  StartRspInfo on;
  on.switchFlag = 1;
  on.returnedText = "first";
  stores.SetStartRsp(on);
  // Setting the same answer again must announce it again; the notice follows each answer with the
  // flag set, not a change from 0 to 1.
  stores.SetStartRsp(on);
  EXPECT_EQ(notices, (std::vector<uint32_t>{CMD_WIN_START_SWITCH_ON, CMD_WIN_START_SWITCH_ON}));

  StartRspInfo off;
  off.returnedText = "second";
  stores.SetStartRsp(off);
  EXPECT_EQ(notices.size(), 2u);
  // Only the flag is sticky. The second answer carries 0 and sends no notice, yet the flag stays 1
  // while the text is replaced.
  EXPECT_EQ(stores.GetStartRsp().switchFlag, 1);
  EXPECT_EQ(stores.GetStartRsp().returnedText, "second");
}

// Version 1 belongs with 300 letters a and version 2 with 300 letters b, so any other pairing
// means a reader saw a write half done. Version 0 is the default record, seen before the first
// write, and is skipped.
TEST(StartRspStore, ReadersNeverSeeAMixedRecord) {
  AppContextStores stores("unused");
  StartRspInfo a, b;
  a.returnedText = std::string(300, 'a');
  a.newestVersion = 1;
  b.returnedText = std::string(300, 'b');
  b.newestVersion = 2;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000 && !stop; ++i) stores.SetStartRsp(i % 2 ? a : b);
  });
  int mixed = 0;
  for (int i = 0; i < 20000; ++i) {
    const StartRspInfo seen = stores.GetStartRsp();
    const char expected = seen.newestVersion == 1 ? 'a' : 'b';
    if (seen.newestVersion != 0 && seen.returnedText != std::string(300, expected)) ++mixed;
  }
  stop = true;
  // The writer uses stores and both records by reference, so it must end before they go out of
  // scope.
  writer.join();
  EXPECT_EQ(mixed, 0);
}

// ---- Download ids, USB pairs ------------------------------------------------------------------

TEST(DownloadIdStore, FirstEntryStays) {
  AppContextStores stores("unused");
  stores.SetDownloadId(12, (1ll << 32) + 5, 3);
  // Key 12 is taken, so this call must change nothing: the lookup still gives the first game id
  // and number 3.
  stores.SetDownloadId(12, 7, 4);
  // -1 is an ordinary key here, not a marker for a missing entry.
  stores.SetDownloadId(-1, 99, 1);
  DownloadIdEntry e;
  ASSERT_TRUE(stores.FindDownloadId(12, e));
  EXPECT_EQ(e.gameId, (1ll << 32) + 5);
  EXPECT_EQ(e.number, 3u);
  EXPECT_FALSE(stores.FindDownloadId(13, e));
  ASSERT_TRUE(stores.FindDownloadId(-1, e));
  EXPECT_EQ(e.gameId, 99);
}

TEST(UsbIdPairStore, ReplacesAndCopies) {
  AppContextStores stores("unused");
  stores.SetUsbIdPairs({{0x18d1, 0x4ee2}, {0x0bb4, 0x0c02}});
  // The new list replaces the old one whole; nothing is merged.
  stores.SetUsbIdPairs({{1, 2}});
  EXPECT_EQ(stores.GetUsbIdPairs(), (std::vector<Int32Pair>{{1, 2}}));
}

// ---- Report body ------------------------------------------------------------------------------

TEST(ReportBody, EmptyIs28Bytes) {
  AppContextStores stores("unused");
  ByteVector body;
  stores.WriteReportBody(body);
  // Six empty strings take 2 length bytes each, the platform 2, the two flags 1 each and the three
  // list counts 4 each: 12 + 2 + 2 + 12 = 28.
  EXPECT_EQ(body.size(), 28u);
  EXPECT_EQ(Hex(body),
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(ReportBody, WritesTheFieldsInOrder) {
  AppContextStores stores("unused");
  stores.UpdateReportInfo([](ReportInfo& r) {
    r.vendorId = "18d1";
    r.productId = "4ee2";
    r.device.screenRes = "R";
    r.device.brand = "B";
    r.device.model = "M";
    r.device.platform = 0x0102;
    r.device.osVersion = "O";
    r.flag1 = 1;
    r.flag2 = 2;
    // In the body the number 23 comes before the text, although it follows it in the struct, and
    // the last value, 0xFFFFFFFF, is not written at all.
    r.listA.push_back({0, "u", 23, 0xFFFFFFFFu});
  });
  ByteVector body;
  stores.WriteReportBody(body);
  EXPECT_EQ(Hex(body),
            "00 04 31 38 64 31 00 04 34 65 65 32 00 01 52 00 01 42 00 01 4D 01 02 00 01 4F 01 02 "
            "00 00 00 01 00 00 00 00 00 00 00 17 00 01 75 00 00 00 00 00 00 00 00");
}

TEST(ReportBody, LongListWritesOnlyWhatFitsWithAMatchingCount) {
  AppContextStores stores("unused");
  stores.UpdateReportInfo([](ReportInfo& r) {
    // Each entry takes 4 + 4 + 2 + 100 = 110 bytes, so 3000 would need 330000. At most 595 fit in
    // 65536 beside the 28 fixed bytes.
    for (int i = 0; i < 3000; ++i) r.listA.push_back({0, std::string(100, 'x'), 1, 0});
  });
  ByteVector body;
  stores.WriteReportBody(body);
  ASSERT_LE(body.size(), 65536u);
  // With all strings empty, the strings, platform and flags fill 16 bytes, so the first list's
  // count starts at offset 16. It must be the number written, not the 3000 held.
  const uint32_t count = LoadBigEndian32(body.data() + 16);
  EXPECT_GT(count, 500u);
  EXPECT_LT(count, 3000u);
  // The count, its entries and the two trailing counts account for every byte.
  EXPECT_EQ(body.size(), 16 + 4 + count * (4 + 4 + 2 + 100) + 8);
}

}  // namespace
