/*
 * Checks how a download task's record and the query in its address combine into one DlFileInfo.
 * Each fill test builds a task, runs FillDownloadFileInfo and compares the result, where record
 * values win over query values. The last test pins what a task holds before any record is
 * assigned.
 */
#include <gtest/gtest.h>

#include "transfer/tasks/download_task.h"

namespace {

// The query's 99, 3.1 and FROMURL differ from the record's 4711, 2.0 and md5, so a result shows
// which source won. number13 has bits set above the low 32, so a narrowing copy would show.
GameDownloadRecord FullRecord() {
  GameDownloadRecord r;
  r.gameId = 4711;
  r.url = "http://127.0.0.1/game.apk?dlgameid=99&dlgamever=3.1&channel=Shop&md5=FROMURL";
  r.md5 = "0123456789abcdef0123456789abcdef";
  r.text3 = "third";
  r.text4 = "fourth";
  r.kind = 1;
  r.number7 = 3;
  r.size = 65536;
  r.gameName = "Game";
  r.screenSize = "480_800";
  r.phoneResolution = "720_1280";
  r.packageName = "com.pelmar.game";
  r.number13 = 0x0000000500000007ull;
  r.number14 = 9;
  r.flag15 = 1;
  r.number16 = 12;
  r.version = "2.0";
  r.sourceTag = "page";
  return r;
}

TEST(FillDownloadFileInfo, TakesTheRecordOverTheAddressQuery) {
  DownloadTask task;
  task.record = FullRecord();
  task.url = task.record.url;
  DlFileInfo info;
  info.localPath = "C:\\old";  // reset first
  info.secondId = 55;
  FillDownloadFileInfo(info, task);

  EXPECT_EQ(info.url, task.url);
  EXPECT_EQ(info.localPath, "");
  EXPECT_EQ(info.gameId, 4711);
  EXPECT_EQ(info.md5, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(info.kind, 1);
  EXPECT_EQ(info.text7, "third");
  EXPECT_EQ(info.text8, "fourth");
  EXPECT_EQ(info.installType, 3);
  EXPECT_EQ(info.gameName, "Game");
  EXPECT_EQ(info.screenSizes, "480_800");
  EXPECT_EQ(info.altScreenSize, "720_1280");
  EXPECT_EQ(info.packageName, "com.pelmar.game");
  EXPECT_EQ(info.extendedId, 0x0000000500000007ull);
  EXPECT_EQ(info.wifiValueA, 9);
  EXPECT_EQ(info.noCheckFlag, 1);
  EXPECT_EQ(info.secondId, -1);  // not taken from the record
  EXPECT_EQ(info.wifiValueB, 12);
  EXPECT_EQ(info.version, "2.0");
  EXPECT_EQ(info.size, 65536u);
  EXPECT_EQ(info.sourceTag, "page");
  EXPECT_EQ(GetDownloadChannelName(), "shop");  // the address query was parsed
}

// The lengths tried are 31, 33 and 0. Expecting "abcdef" also shows that task.url is parsed, since
// record.url carries FROMURL, and that the query's value is lowercased without needing 32
// characters.
TEST(FillDownloadFileInfo, Md5OnlyWhenExactly32Characters) {
  for (const char* md5 : {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0", ""}) {
    DownloadTask task("http://127.0.0.1/g.apk?md5=ABCDEF", "");
    task.record = FullRecord();
    task.record.md5 = md5;
    DlFileInfo info;
    FillDownloadFileInfo(info, task);
    EXPECT_EQ(info.md5, "abcdef") << md5;  // the query's value stays
  }
}

// An unfilled record has gameId -1, not 0.
TEST(DownloadTask, TextConstructorLeavesTheRestDefault) {
  const DownloadTask task("http://127.0.0.1/x", "note");
  EXPECT_EQ(task.url, "http://127.0.0.1/x");
  EXPECT_EQ(task.extra, "note");
  EXPECT_TRUE(task.option.empty() && task.user.empty() && task.password.empty());
  EXPECT_TRUE(task.headers.empty());
  EXPECT_EQ(task.firstBlock, 0u);
  EXPECT_EQ(task.endBlock, 0u);
  EXPECT_EQ(task.record.gameId, -1);
}

}  // namespace
