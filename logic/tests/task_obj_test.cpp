/*
 * Puts a CTaskObj through beginning, waiting, downloading, installing, retrying and stopping, and
 * checks its raw state and what it asked of its host. No adb runs: install commands pile up in a
 * queue that TakeAdbCommands empties, and a test plays adb's part by handing output text, a
 * success flag and a step id to OnStepResult. The usual order is to make a record, call Begin with
 * phone conditions, call StartInstall, feed step results and then read the recording host. The adb
 * queue and the phone values belong to the process, so the fixture puts them back around each
 * test.
 */
#include "logic/task_obj.h"

#include <gtest/gtest.h>

#include "foundation/command_ids.h"
#include "logic/tests/task_test_support.h"

namespace {

// Ids of the adb steps. A queued command carries one in resultId, and OnStepResult takes the same
// id to know which step has ended.
constexpr int32_t kInstall = CMD_WIN_ADB_INSTALL_DONE;
constexpr int32_t kMkdir = CMD_WIN_ADB_MKDIR_DONE;
constexpr int32_t kMkdirGame = CMD_WIN_ADB_MKDIR_GAME_DONE;
constexpr int32_t kPush = CMD_WIN_ADB_PUSH_DONE;

// Gives a test its own folder and recording host, so files and recorded calls do not carry over to
// the next test.
class TaskTest : public ::testing::Test {
 protected:
  TaskTest() : host(dir.path()) {
    // A phone value set by an earlier test would change the install location chosen here.
    ResetProcessValues();
    // Commands left in the process-wide queue would be counted as this test's own.
    TakeAdbCommands();
  }
  ~TaskTest() override { TakeAdbCommands(); }

  // A listed game task with its package on disk, begun with a ready phone: it waits in 24.
  std::unique_ptr<CTaskObj> ReadyTask(DlFileInfo info) {
    auto task = std::make_unique<CTaskObj>(&host, info, true);
    // The second argument must be true: with false, Begin ends in kTaskNoPhone even for a usable
    // phone.
    task->Begin(ReadyPhone(), true, 0);
    // An EXPECT, because gtest's fatal ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(task->State(), kTaskReady);
    return task;
  }
  // The content "apk" puts a package of 3 bytes on disk, so Begin finds it and goes to ready
  // instead of downloading.
  std::unique_ptr<CTaskObj> ReadyTask(int32_t id = 12) { return ReadyTask(GameRecord(dir, id, "apk")); }

  // Must stay before host: members are built in declaration order and host is built from
  // dir.path(). They go in reverse order, so the folder also outlives the host.
  TempFolder dir;
  RecordingHost host;
};

TEST_F(TaskTest, DisplayStatesFoldTheRawRanges) {
  // The rows hold both ends of each folded range and the value just after it. For example 20 and
  // 26 show as 5, while 19 and 27 lie outside and show as themselves.
  const struct {
    int32_t raw, shown;
  } cases[] = {{0, 0}, {1, 1}, {19, 19}, {20, 5}, {26, 5}, {27, 27}, {40, 2}, {43, 2},
               {44, 44}, {60, 7}, {73, 7}, {74, 74}, {80, 6}, {85, 6}, {86, 86}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(DisplayStateOf(c.raw), c.shown);
  }
}

// Each output is given twice: the first failure is retried, the second is final.
TEST_F(TaskTest, InstallOutputsGiveTheirCodeAndState) {
  // The order in which the output is searched matters. A storage failure wins over a later
  // Success, so that row ends in kInstallNoStorage. The downgrade text has no code of its own:
  // with Success after it the install counts as done, and without it the result is
  // kInstallNoSuccess.
  const struct {
    const char* output;
    int32_t code;
    int32_t state;
  } cases[] = {
      {"\tpkg: /data/local/tmp/a.apk\r\nSuccess\r\n", kInstallOk, kTaskInstalled},
      {"Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\r\nSuccess", kInstallOk, kTaskInstalled},
      {"Failure [INSTALL_FAILED_VERSION_DOWNGRADE]", kInstallNoSuccess, kTaskInstallFailed},
      {"Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\r\nSuccess", kInstallNoStorage, kTaskInstallFailed},
      {"write failed: No space left on device", kInstallNoStorage, kTaskInstallFailed},
      {"Failure [INSTALL_PARSE_FAILED_UNEXPECTED_EXCEPTION]", kInstallParseException, kTaskInstallFailed},
      {"Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES]", kInstallInconsistentCertificates,
       kTaskInstallFailed},
      {"Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES]", kInstallNoCertificates, kTaskInstallFailed},
      {"Failure [INSTALL_FAILED_MEDIA_UNAVAILABLE]", kInstallMediaUnavailable, kTaskInstallFailed},
      {"success", kInstallNoSuccess, kTaskInstallFailed},  // the search is case-sensitive
  };
  int id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // The host is shared by the cases, and the check below expects exactly one result for this
    // one.
    host.installResults.clear();
    // A new id per case gives each task its own package file and game id.
    auto task = ReadyTask(++id);
    ASSERT_TRUE(task->StartInstall());
    // The success flag is true here, meaning the adb client itself ran through. The verdict then
    // comes from the output text alone.
    task->OnStepResult(c.output, true, kInstall);
    if (c.code != kInstallOk) {
      EXPECT_EQ(task->State(), kTaskInstalling);  // retried
      EXPECT_TRUE(host.installResults.empty());
      // The retry reports under the same step id, and this second failure ends the task.
      task->OnStepResult(c.output, true, kInstall);
    }
    EXPECT_EQ(task->State(), c.state);
    // Two failures still make one result, because the retried one is not reported to the host.
    ASSERT_EQ(host.installResults.size(), 1u);
    EXPECT_EQ(host.installResults[0].code, c.code);
    EXPECT_EQ(task->Report().installResult, c.code);
  }
}

// The debug-bridge client itself failed (key 0 = 1).
TEST_F(TaskTest, FailedStepsGiveTheirCodeAndState) {
  // With a false success flag the code depends on the step as well as on the text. "device
  // offline" gives kInstallOtherFailure for an install but kInstallPushOtherFailure for a push.
  // The upper-case storage row shows that the push text is matched without regard to case. A
  // failed game folder ends in kTaskFolderFailed, the other rows in kTaskInstallFailed.
  const struct {
    int32_t step;
    const char* output;
    int32_t code;
    int32_t state;
  } cases[] = {
      {kInstall, "", kInstallEmptyOutput, kTaskInstallFailed},
      {kInstall, "cannot open 'x.apk'", kInstallCannotOpen, kTaskInstallFailed},
      {kInstall, "error reading from file", kInstallBadPackage, kTaskInstallFailed},
      {kInstall, "x.apk is not a valid zip file", kInstallBadPackage, kTaskInstallFailed},
      {kInstall, "protocol failure", kInstallProtocolFailure, kTaskInstallFailed},
      {kInstall, "No space left on device", kInstallNoStorage, kTaskInstallFailed},
      {kInstall, "device offline", kInstallOtherFailure, kTaskInstallFailed},
      {kPush, "failed to copy: INSTALL_FAILED_MEDIA_UNAVAILABLE", kInstallPushNoSpace, kTaskInstallFailed},
      {kPush, "NO SPACE LEFT ON DEVICE", kInstallPushNoSpace, kTaskInstallFailed},
      {kPush, "device offline", kInstallPushOtherFailure, kTaskInstallFailed},
      {kMkdir, "", kInstallEmptyOutput, kTaskInstallFailed},
      {kMkdirGame, "device offline", kInstallPushOtherFailure, kTaskFolderFailed},
  };
  int id = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + " " + c.output);
    host.installResults.clear();
    DlFileInfo info = GameRecord(dir, ++id, "data");
    // Install type 3 is the data package, whose chain is mkdir, mkdir of the game folder and push.
    // The install rows keep the record's own type.
    if (c.step != kInstall) info.installType = 3;
    auto task = ReadyTask(info);
    ASSERT_TRUE(task->StartInstall());
    // The result is handed in straight after StartInstall, also for the push and game-folder rows.
    // The task goes by the step id it is given and does not ask for the earlier steps first.
    task->OnStepResult(c.output, false, c.step);
    EXPECT_EQ(task->State(), kTaskInstalling);
    task->OnStepResult(c.output, false, c.step);
    EXPECT_EQ(task->State(), c.state);
    ASSERT_EQ(host.installResults.size(), 1u);
    EXPECT_EQ(host.installResults[0].code, c.code);
  }
}

TEST_F(TaskTest, TheRetryTakesTheOtherLocationOnlyForStorageCodes) {
  // The expected beginnings of the two command lines. "-s" is present first when the phone is
  // short of storage. A storage or media-unavailable failure flips it for the retry, so " install
  // -r -s" becomes " install -r" in the second row. The downgrade failure keeps the location it
  // had.
  const struct {
    bool phoneShortOfStorage;
    const char* output;
    const char* first;
    const char* retry;
  } cases[] = {
      {false, "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]", " install -r \"", " install -r -s \""},
      {true, "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]", " install -r -s \"", " install -r \""},
      {false, "Failure [INSTALL_FAILED_MEDIA_UNAVAILABLE]", " install -r \"", " install -r -s \""},
      {false, "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]", " install -r \"", " install -r \""},
      {true, "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]", " install -r -s \"", " install -r -s \""},
  };
  int id = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + (c.phoneShortOfStorage ? " short" : ""));
    // The card first: a recent phone with a card and less than 100 MiB free inside.
    SetPhoneSdkLevel(c.phoneShortOfStorage ? 8 : 0);
    SetPhoneSdCardFlag(c.phoneShortOfStorage ? 1 : 0);
    // The same figure is set in both kinds of case, so the SDK level and the card flag alone
    // decide the first location.
    SetPhoneFreeInternalStorage(1000);
    auto task = ReadyTask(++id);
    ASSERT_TRUE(task->StartInstall());
    task->OnStepResult(c.output, true, kInstall);
    // StartInstall queued the first line and the failed result queued the second. Taking them here
    // also leaves the queue empty for the next case.
    const std::vector<AdbCommand> lines = TakeAdbCommands();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 tests whether the text starts so. The expected text runs up to the
    // quote that opens the path, so " install -r" cannot match a line that has "-s" next.
    EXPECT_EQ(AdbArguments(lines[0]).rfind(c.first, 0), 0u) << lines[0].commandLine;
    EXPECT_EQ(AdbArguments(lines[1]).rfind(c.retry, 0), 0u) << lines[1].commandLine;
    EXPECT_EQ(lines[1].resultId, kInstall);
    EXPECT_NE(lines[1].commandLine.find(task->Info().localPath), std::string::npos);
  }
}

// Two storage failures in a row must lead to one notice and one report, not one per attempt.
TEST_F(TaskTest, AStorageFailureOfAListedTaskTellsTheUserOnce) {
  auto task = ReadyTask();
  ASSERT_TRUE(task->StartInstall());
  task->OnStepResult("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]", true, kInstall);
  task->OnStepResult("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]", true, kInstall);
  EXPECT_EQ(task->State(), kTaskInstallFailed);
  // Comparing the whole list also proves that no other recorded notice was sent.
  EXPECT_EQ(host.sink.notices, std::vector<std::string>{"StorageFull"});
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].installResult, kInstallNoStorage);
  EXPECT_EQ(host.reports[0].rawState, kTaskInstallFailed);
  EXPECT_EQ(host.reports[0].installOutput, "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]");
}

// A data package: the phone folder, the game's folder named by the id table, then the push.
TEST_F(TaskTest, DataPackageStepsNameTheGameFolderAfterTheIdTable) {
  // The game in the table comes first. Its entry stays in the store for the second round, which
  // uses id 42 and so finds none.
  for (bool inTable : {true, false}) {
    SCOPED_TRACE(inTable);
    // Without this the second round would also see game 41 in the list compared at the end.
    host.gamesInstalled.clear();
    DlFileInfo info = GameRecord(dir, inTable ? 41 : 42, "data");
    info.installType = 3;
    // The third argument, 977, is what names the folder on the phone. Without an entry the game id
    // itself does, here 42.
    if (inTable) host.stores.SetDownloadId(41, (2ll << 32) + 41, 977);
    auto task = ReadyTask(info);
    ASSERT_TRUE(task->StartInstall());
    // The folder exists already: mkdir says so and that is fine.
    task->OnStepResult("mkdir failed for /sdcard/.Pelmar, File exists", true, kMkdir);
    // Empty output with a true flag counts as success for mkdir, which prints nothing when it
    // works.
    task->OnStepResult("", true, kMkdirGame);
    task->OnStepResult("1 KB/s (4 bytes in 0.001s)", true, kPush);
    const std::string folder = inTable ? "/sdcard/.Pelmar/977" : "/sdcard/.Pelmar/42";
    // Each successful step queued the next one, so the three results leave three lines in the
    // order of the chain.
    const std::vector<AdbCommand> lines = TakeAdbCommands();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(AdbArguments(lines[0]), " shell mkdir /sdcard/.Pelmar");
    EXPECT_EQ(lines[0].resultId, kMkdir);
    EXPECT_EQ(AdbArguments(lines[1]), " shell mkdir " + folder);
    EXPECT_EQ(lines[1].resultId, kMkdirGame);
    EXPECT_EQ(AdbArguments(lines[2]), " push \"" + info.localPath + "\" \"" + folder + "\"");
    EXPECT_EQ(lines[2].resultId, kPush);
    EXPECT_EQ(task->State(), kTaskInstalled);
    EXPECT_EQ(host.gamesInstalled, std::vector<int64_t>{info.gameId});
  }
}

TEST_F(TaskTest, AFolderStepThatFailsIsRetriedThenEndsIn67) {
  DlFileInfo info = GameRecord(dir, 43, "data");
  info.installType = 3;
  auto task = ReadyTask(info);
  ASSERT_TRUE(task->StartInstall());
  // Drops the first mkdir so that the lines taken after the failure hold the retry alone.
  TakeAdbCommands();
  // The flag is true although the folder was not made, so the failure is read from the text. "File
  // exists" would have passed; another reason does not.
  task->OnStepResult("mkdir failed for /sdcard/.Pelmar, Read-only file system", true, kMkdir);
  EXPECT_EQ(task->State(), kTaskInstalling);
  const std::vector<AdbCommand> retry = TakeAdbCommands();
  ASSERT_EQ(retry.size(), 1u);
  EXPECT_EQ(AdbArguments(retry[0]), " shell mkdir /sdcard/.Pelmar");
  // Upper-case FAILED must be recognised too, otherwise this second result would pass and the push
  // chain would go on.
  task->OnStepResult("mkdir FAILED for /sdcard/.Pelmar, Read-only file system", true, kMkdir);
  EXPECT_EQ(task->State(), kTaskFolderFailed);
  ASSERT_EQ(host.installResults.size(), 1u);
  // The step was a mkdir, but the host is given the media-unavailable code.
  EXPECT_EQ(host.installResults[0].code, kInstallMediaUnavailable);
}

// One success is told in four ways: the host's installed-game call, a packet to the phone, page
// notices and a report.
TEST_F(TaskTest, TheSuccessOfAGameTellsThePhoneAndThePage) {
  auto task = ReadyTask(15);
  ASSERT_TRUE(task->StartInstall());
  task->OnStepResult("\r\nSuccess", true, kInstall);
  EXPECT_EQ(host.gamesInstalled, std::vector<int64_t>{15});
  ASSERT_EQ(host.CountPackets(CMD_NOTIFY_GAMEINSTALL), 1u);
  int32_t id = 0;
  // Key 1 of the packet holds the game id.
  EXPECT_TRUE(host.packets[0].second->GetInt32(1, id));
  EXPECT_EQ(id, 15);
  // The order is part of the check: the game's name goes out before its status.
  EXPECT_EQ(host.sink.notices, (std::vector<std::string>{"GameInstalled Game15", "AppStatus 15 8"}));
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].installResult, kInstallOk);
  EXPECT_EQ(host.reports[0].rawState, kTaskInstalled);
}

TEST_F(TaskTest, TheHallTaskReportsItsInstallToTheLinkAndTheWindow) {
  SetHallDownloadRequested(true);
  // The last argument makes the task unlisted, which is why no report is expected at the end.
  auto task = std::make_unique<CTaskObj>(&host, HallRecord(dir, "hall"), false);
  StartRspInfo start;
  // An unlisted hall task does not start installing until the stored start response has this flag
  // set.
  start.switchFlag = 1;
  host.stores.SetStartRsp(start);
  task->Begin(ReadyPhone(), true, 0);
  ASSERT_EQ(task->State(), kTaskReady);
  ASSERT_TRUE(task->StartInstall());
  EXPECT_EQ(host.hallRequired, 1);
  task->OnStepResult("\r\nSuccess", true, kInstall);
  EXPECT_EQ(task->State(), kTaskInstalled);
  EXPECT_TRUE(GetHallInstalledThisConnection());
  // The success also withdraws the download request set at the top of the test.
  EXPECT_FALSE(GetHallDownloadRequested());
  EXPECT_EQ(host.CountCommands(CMD_ADB2PHONE_INSTALLHALLSUCC), 1u);
  ASSERT_EQ(host.windowCommands.size(), 1u);
  EXPECT_EQ(host.windowCommands[0].first, static_cast<uint32_t>(CMD_WIN_HALL_INSTALL_RESULT));
  int32_t result = 0;
  // Key 1 of the window command carries the outcome, 1 for this success.
  EXPECT_TRUE(host.windowCommands[0].second->GetInt32(1, result));
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(host.reports.empty());  // unlisted
  EXPECT_TRUE(host.gamesInstalled.empty());
}

// The same set-up as the test before but without a stored start response. StartInstall then
// refuses, leaves the state at ready and queues nothing, so it can be called again later.
TEST_F(TaskTest, TheUnlistedHallTaskWaitsForTheSwitchFlag) {
  SetHallDownloadRequested(true);
  auto task = std::make_unique<CTaskObj>(&host, HallRecord(dir, "hall"), false);
  task->Begin(ReadyPhone(), true, 0);
  ASSERT_EQ(task->State(), kTaskReady);
  EXPECT_FALSE(task->StartInstall());
  EXPECT_EQ(task->State(), kTaskReady);
  EXPECT_TRUE(TakeAdbCommands().empty());
}

TEST_F(TaskTest, WifiInstallPacketCarriesTheLocalId) {
  const uint64_t base = StartRspInfo().gameIdBase;
  // Key 13 holds the 64-bit id less the base, cut to 32 bits. For base + 1234 that is 1234. For
  // base - 5 it is -5, which wraps to 0xFFFFFFFB.
  const struct {
    uint64_t extendedId;
    uint32_t key13;
  } cases[] = {
      {~0ull, 51},                  // no 64-bit id: the game id
      {base + 1234, 1234},
      {base - 5, 0xFFFFFFFBu},      // below the base: the difference, so base + it is the game
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extendedId);
    host.packets.clear();
    DlFileInfo info = GameRecord(dir, 51, "0123456789");
    info.extendedId = c.extendedId;
    info.installType = 2;
    info.wifiValueA = 7;
    info.wifiValueB = 9;
    CTaskObj task(&host, info, true);
    // Both Wi-Fi calls come before Begin, so the task is already a Wi-Fi one when it becomes
    // ready.
    task.SetWifi();
    task.SetWifiReady();
    task.Begin(ReadyPhone(), true, 0);
    ASSERT_EQ(task.State(), kTaskReady);
    ASSERT_TRUE(task.StartInstall());
    EXPECT_EQ(task.State(), kTaskInstalling);
    ASSERT_EQ(host.packets.size(), 1u);
    ASSERT_EQ(host.packets[0].first, static_cast<uint32_t>(REQ_CMD_WIFI_INSTALLAPK));
    const KVPacket& p = *host.packets[0].second;
    std::string text;
    EXPECT_TRUE(p.GetString(4, text));
    // The packet names the file without its folder.
    EXPECT_EQ(text, "game51.apk");
    uint32_t value = 0;
    ASSERT_TRUE(p.Find(13) && p.Find(13)->GetUInt32(value));
    EXPECT_EQ(value, c.key13);
    ASSERT_TRUE(p.Find(20) && p.Find(20)->GetUInt32(value));
    // Key 20 is the package size, 10 for the ten characters written to the file.
    EXPECT_EQ(value, 10u);
    EXPECT_TRUE(p.GetString(29, text));
    EXPECT_EQ(text, info.packageName);
    int8_t type = 0;
    ASSERT_TRUE(p.Find(12) && p.Find(12)->GetInt8(type));
    // Key 12 is the record's install type, stored as a single byte.
    EXPECT_EQ(type, 2);
    int32_t number = 0;
    EXPECT_TRUE(p.GetInt32(30, number));
    EXPECT_EQ(number, 7);
    EXPECT_TRUE(p.GetInt32(31, number));
    EXPECT_EQ(number, 9);
    // Over Wi-Fi the packet takes the place of the adb command, so the queue must stay empty.
    EXPECT_TRUE(TakeAdbCommands().empty());
  }
}

TEST_F(TaskTest, OneReportPerCycleAndNoneForUnlistedTasks) {
  // No package is written, so Begin starts a download that can then fail.
  CTaskObj listed(&host, GameRecord(dir, 61), true);
  listed.Begin(ReadyPhone(), true, 0);
  listed.MarkDownloadFailed(listed.Info(), 3);
  // The second failure falls in the same cycle: it adds no report, and the recorded error stays 3.
  listed.MarkDownloadFailed(listed.Info(), 4);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].downloadError, 3);
  EXPECT_EQ(host.reports[0].appId, 61);
  EXPECT_EQ(host.reports[0].packageName, "com.example.game61");
  listed.Begin(ReadyPhone(), true, 0);  // a new cycle
  // This error leads to a state of its own, kTaskTransferError.
  listed.MarkDownloadFailed(listed.Info(), kTransferErrorFourteen);
  ASSERT_EQ(host.reports.size(), 2u);
  EXPECT_EQ(listed.State(), kTaskTransferError);

  CTaskObj unlisted(&host, GameRecord(dir, 62), false);
  unlisted.Begin(ReadyPhone(), true, 0);
  unlisted.MarkDownloadFailed(unlisted.Info(), 3);
  // Still the two reports of the listed task.
  EXPECT_EQ(host.reports.size(), 2u);
}

TEST_F(TaskTest, ATamperedFileIsDownloadedAgainNeverInstalled) {
  DlFileInfo info = GameRecord(dir, 71, "the package as it came");
  // The file exists and its size matches the record, so the MD5 is the one thing that tells it
  // apart.
  info.md5 = Md5Of("the package as it was published");
  CTaskObj task(&host, info, true);
  EXPECT_FALSE(task.FileComplete());
  task.Begin(ReadyPhone(), true, 0);
  EXPECT_EQ(task.State(), kTaskDownloading);
  ASSERT_EQ(host.downloads.size(), 1u);
  EXPECT_EQ(host.downloads[0].gameId, 71);

  // The same file with its own MD5 (upper case as servers send it) is taken as it is.
  std::string md5 = Md5Of("the package as it came");
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : md5) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  info.md5 = md5;
  CTaskObj good(&host, info, true);
  good.Begin(ReadyPhone(), true, 0);
  EXPECT_EQ(good.State(), kTaskReady);
  // The count is still the one download of the first task, so the second did not fetch its file.
  EXPECT_EQ(host.downloads.size(), 1u);
}

TEST_F(TaskTest, FileCompleteNeedsTheFileWithoutItsDownloadingMark) {
  DlFileInfo info = GameRecord(dir, 72, "apk");
  CTaskObj task(&host, info, true);
  EXPECT_TRUE(task.FileComplete());
  // The mark is an extra file named after the package. While it exists the package counts as
  // unfinished, whatever its content.
  dir.Touch("game72.apk.downloading");
  EXPECT_FALSE(task.FileComplete());
  DlFileInfo empty = GameRecord(dir, 73);
  // GameRecord writes no file for empty content, so the empty package is written here. A file of
  // zero bytes does not count as complete.
  dir.WriteAll("game73.apk", ByteVector());
  EXPECT_FALSE(CTaskObj(&host, empty, true).FileComplete());
}

// A package for another screen is fetched again once per cycle; when the server sends the same
// file the task installs it instead of looping.
TEST_F(TaskTest, APackageForAnotherScreenIsFetchedAgainOnce) {
  // The phone's screen is in neither entry of the record's list, so the package on disk is refused
  // although it is complete.
  DownloadAppInfo phone;
  phone.device.screenRes = "720_1280";
  host.phone.SetDownloadAppInfo(phone);
  DlFileInfo info = GameRecord(dir, 81, "apk");
  info.screenSizes = "480_800|540_960";
  CTaskObj task(&host, info, true);
  task.Begin(ReadyPhone(), true, 0);
  EXPECT_EQ(task.State(), kTaskDownloading);
  ASSERT_EQ(host.downloads.size(), 1u);
  // The same file comes back at once.
  task.PrepareInstall(info, ReadyPhone(), true);
  ASSERT_EQ(task.State(), kTaskReady);
  EXPECT_TRUE(task.StartInstall());
  EXPECT_EQ(task.State(), kTaskInstalling);
  EXPECT_EQ(host.downloads.size(), 1u);
  EXPECT_EQ(TakeAdbCommands().size(), 1u);
}

TEST_F(TaskTest, SuitsThePhoneByTheScreenList) {
  // The list is split at "|" and whole entries are compared: 720_12800 begins with 720_1280 but
  // does not match it. The alternative size is a second chance, so the fifth row suits the phone
  // though its list does not.
  const struct {
    const char* list;
    const char* alt;
    bool suits;
  } cases[] = {
      {"720_1280", "", true},
      {"480_800|720_1280", "", true},
      {"720_1280|480_800", "", true},
      {"720_12800", "", false},
      {"720_12800", "720_1280", true},
      {"480_800", "", false},
      {"480_800", "480_800", false},
  };
  DownloadAppInfo phone;
  phone.device.screenRes = "720_1280";
  host.phone.SetDownloadAppInfo(phone);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    DlFileInfo info = GameRecord(dir, 82);
    info.screenSizes = c.list;
    info.altScreenSize = c.alt;
    EXPECT_EQ(CTaskObj(&host, info, true).SuitsPhone(), c.suits);
  }
}

TEST_F(TaskTest, WaitingStepsFollowThePhone) {
  DlFileInfo sized = GameRecord(dir, 91, "apk");
  sized.screenSizes = "720_1280";
  CTaskObj task(&host, sized, true);
  PhoneConditions c;  // nothing known yet
  task.Begin(c, true, 0);
  EXPECT_EQ(task.State(), kTaskWaitUsb);
  EXPECT_EQ(host.rechecks, 1);
  // The conditions still say that nothing is ready. The driver result alone moves the task on to
  // waiting for the hall.
  EXPECT_TRUE(task.OnDriverResultStep(1, c));
  EXPECT_EQ(task.State(), kTaskWaitHall);
  EXPECT_EQ(host.CountCommands(CMD_ADB2PHONE_START), 1u);
  // A step that is not the awaited one returns false and leaves the task where it was.
  EXPECT_FALSE(task.OnPhoneInfoStep());
  EXPECT_TRUE(task.OnHallInstallStep(1));
  EXPECT_EQ(task.State(), kTaskWaitPhoneInfo);  // the list holds sizes: the screen is checked
  EXPECT_TRUE(task.OnPhoneInfoStep());
  EXPECT_EQ(task.State(), kTaskReady);

  sized = GameRecord(dir, 92, "apk");
  sized.screenSizes = "720_1280";
  CTaskObj restarted(&host, sized, true);
  // With phone and hall ready but the phone information missing, Begin skips the first two waits
  // and asks for that information.
  c.phoneReady = 1;
  c.hallReady = 1;
  restarted.Begin(c, true, 0);
  EXPECT_EQ(restarted.State(), kTaskWaitPhoneInfo);
  EXPECT_EQ(host.CountCommands(CMD_REQUEST_DOWNLOADAPPINFO), 1u);
  EXPECT_TRUE(restarted.OnLinkRetryStep());
  EXPECT_EQ(restarted.State(), kTaskLinkRestarted);
  ASSERT_FALSE(host.reports.empty());
  EXPECT_EQ(host.reports.back().linkRestarted, kLinkRestartedMark);

  CTaskObj noPhone(&host, GameRecord(dir, 93, "apk"), true);
  // The false argument outweighs the conditions, which still describe a ready phone.
  noPhone.Begin(c, false, 0);
  EXPECT_EQ(noPhone.State(), kTaskNoPhone);
  EXPECT_EQ(host.sink.notices, std::vector<std::string>{"NotConnected"});
}

TEST_F(TaskTest, StopPostsTheDownloadAddress) {
  CTaskObj task(&host, GameRecord(dir, 95), true);
  task.Begin(ReadyPhone(), true, 0);
  ASSERT_EQ(task.State(), kTaskDownloading);
  EXPECT_TRUE(task.Stop());
  EXPECT_EQ(task.State(), kTaskStopRequested);
  ASSERT_EQ(host.CountCommands(CMD_STOPDL), 1u);
  const ByteVector& url = host.commands.back().second;
  // The command's data is the address and nothing more, with no length prefix or closing NUL.
  EXPECT_EQ(std::string(url.begin(), url.end()), task.Info().url);
  // The task has already left the download, so a second stop has nothing to do.
  EXPECT_FALSE(task.Stop());
}

TEST_F(TaskTest, AWebTaskDownloadCarriesItsMd5) {
  // No game id is set, which makes this a web task; its posted record carries -1 instead.
  DlFileInfo info;
  info.kind = kDlKindGame;
  info.url = "http://127.0.0.1/web.apk";
  info.packageName = "com.example.web";
  info.md5 = Md5Of("web");
  info.size = 3;
  CTaskObj task(&host, info, true);
  ASSERT_TRUE(task.IsWebTask());
  task.Begin(ReadyPhone(), true, 0);
  ASSERT_EQ(host.CountCommands(CMD_STARTDL), 1u);
  const ByteVector& data = host.commands.back().second;
  ASSERT_GE(data.size(), 2u);
  // The data starts with a two-byte big-endian length that counts the record alone, hence the 2
  // taken off.
  ASSERT_EQ(LoadBigEndian16(data.data()), data.size() - 2);
  GameDownloadRecord record;
  record.Deserialize(ByteVector(data.begin() + 2, data.end()));
  EXPECT_EQ(record.gameId, -1);
  EXPECT_EQ(record.url, info.url);
  EXPECT_EQ(record.packageName, info.packageName);
  EXPECT_EQ(record.md5, info.md5);
  EXPECT_EQ(record.size, 3u);
}

TEST_F(TaskTest, PageUpdatesOfADownloadAreThrottled) {
  CTaskObj task(&host, GameRecord(dir, 96), true);
  task.Begin(ReadyPhone(), true, 0);
  // The times run like this: 50000 goes out, 50999 is held back, 100 percent at 50999 goes out
  // anyway and restarts the second. So 51009 is held back, although it is 1009 ms after the first
  // update, and 52009 goes out.
  host.now = 50000;
  task.SetProgress(task.Info(), 10);
  EXPECT_TRUE(task.AllowPageUpdate());
  host.now += 999;
  task.SetProgress(task.Info(), 20);
  EXPECT_FALSE(task.AllowPageUpdate());
  task.SetProgress(task.Info(), 100);
  EXPECT_TRUE(task.AllowPageUpdate());
  host.now += 10;
  task.SetProgress(task.Info(), 30);
  EXPECT_FALSE(task.AllowPageUpdate());
  host.now += 1000;
  EXPECT_TRUE(task.AllowPageUpdate());
  task.Stop();  // no longer downloading: every update goes out
  EXPECT_TRUE(task.AllowPageUpdate());
}

}  // namespace
