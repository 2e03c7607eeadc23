/*
 * Drives a CTaskList through adding, downloading, queueing, installing over adb or Wi-Fi, losing
 * the phone, and saving and loading. Each test feeds the list events as its surroundings would,
 * then reads task states from the list and the resulting page lines, commands, packets and reports
 * from a recording host. The tests of saved files build the expected bytes by hand, so the writer
 * and the reader are each checked against a fixed layout and not merely against each other. A
 * second list on the same folder stands for the next program start.
 */
#include "logic/task_list.h"

#include <gtest/gtest.h>

#include "foundation/command_ids.h"
#include "logic/tests/task_test_support.h"

namespace {

// The adb worker's answer to an install that the phone accepted.
KVPacketPtr InstallSucceeded() {
  // Nothing in the packet names a game. The same answer serves for whichever task is installing,
  // and the list has to apply it to that one.
  KVPacketPtr result(new KVPacket);
  result->SetInt32(0, 0);
  result->SetInt32(43, CMD_WIN_ADB_INSTALL_DONE);
  result->SetString(1, "\r\nSuccess");
  return result;
}

class TaskListTest : public ::testing::Test {
 protected:
  // The adb command queue is shared beyond one test, so it is emptied here and again in the
  // destructor; otherwise a leftover command would spoil the next count.
  TaskListTest() : host(dir.path()), list(&host, dir.path()) {
    ResetProcessValues();
    TakeAdbCommands();
  }
  ~TaskListTest() override { TakeAdbCommands(); }

  // Brings the list's phone to ready: usable, hall up, information known.
  void PhoneReady() {
    // Tests call this before AddTask when a task with its package on disk should go on to install,
    // and again after OnPhoneGone to bring the phone back.
    list.OnDriverResult(1);
    list.OnHallCheck(true, false);
    list.OnPhoneInfo();
  }

  // The order of these members matters: host and list take the folder's path, and list keeps a
  // pointer to host. Destruction runs the other way, so the list goes first and the folder last.
  TempFolder dir;
  RecordingHost host;
  CTaskList list;
};

// The page is told to show its list once, before the first entry, and to show the empty state only
// when the last task is gone.
TEST_F(TaskListTest, ShowlistOnceAndNogameAtTheLastDelete) {
  list.AddTask(GameRecord(dir, 11), true);
  list.AddTask(GameRecord(dir, 12), true);
  EXPECT_EQ(host.sink.CountPages("2 phone.status showlist"), 1u);
  // The line ends in two spaces because its last two fields are empty.
  EXPECT_EQ(host.sink.pages.front(), "2 phone.status showlist  ");
  EXPECT_EQ(host.sink.CountPages("2 list.append 11 1 0"), 1u);
  EXPECT_EQ(host.sink.CountPages("2 list.append 12 1 0"), 1u);
  host.sink.pages.clear();
  list.DeleteTask(11);
  EXPECT_EQ(host.sink.pages, std::vector<std::string>{"2 list.delete 11  "});
  list.DeleteTask(12);
  // pages was not cleared between the deletes, so the first delete is still at the front; nogame
  // follows the second delete only.
  EXPECT_EQ(host.sink.pages, (std::vector<std::string>{"2 list.delete 11  ", "2 list.delete 12  ",
                                                       "2 phone.status nogame  "}));
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_EQ(host.taskCounts.back(), 0);
}

TEST_F(TaskListTest, WithoutASinkNothingIsSentAndNothingBreaks) {
  // The list has to keep working with no page attached: the task is stored although nothing is
  // sent.
  host.sinkSet = false;
  list.AddTask(GameRecord(dir, 11), true);
  list.RefreshPage();
  EXPECT_TRUE(host.sink.pages.empty());
  EXPECT_EQ(list.Size(), 1u);
}

TEST_F(TaskListTest, RefreshPageSendsTheListedTasks) {
  list.RefreshPage();
  EXPECT_EQ(host.sink.pages, std::vector<std::string>{"2 phone.status nogame  "});
  list.AddTask(GameRecord(dir, 11), true);
  // Task 12 is unlisted, so the refresh leaves it out while it still takes a place in the list.
  list.AddTask(GameRecord(dir, 12), false);
  host.sink.pages.clear();
  list.RefreshPage();
  EXPECT_EQ(host.sink.pages, (std::vector<std::string>{"2 phone.status showlist  ",
                                                       "2 list.append 11 1 0"}));
  list.AddTask(GameRecord(dir, 13), true);
  host.sink.pages.clear();
  list.RefreshPage();
  EXPECT_EQ(host.sink.pages, (std::vector<std::string>{"2 phone.status showlist  ",
                                                       "2 list.append 11 1 0",
                                                       "2 list.append 13 1 0"}));
}

// The clock is host.now, so the test moves time itself. At +500 the 20 is held back, yet 100 goes
// out at the same instant, and the repeated 100 at +1000 is sent again. Each update that passes
// yields two lines, numbered 1 and 2.
TEST_F(TaskListTest, ProgressUpdatesAreThrottledOnTheInjectedClock) {
  DlFileInfo info = GameRecord(dir, 21);
  list.AddTask(info, true);
  host.sink.pages.clear();
  list.OnDownloadProgress(info, 10);
  host.now += 500;
  list.OnDownloadProgress(info, 20);
  list.OnDownloadProgress(info, 100);
  host.now += 500;
  list.OnDownloadProgress(info, 100);
  EXPECT_EQ(host.sink.pages, (std::vector<std::string>{
                                 "1 list.update 21 1 10", "2 list.update 21 1 10",
                                 "1 list.update 21 1 100", "2 list.update 21 1 100",
                                 "1 list.update 21 1 100", "2 list.update 21 1 100"}));
}

TEST_F(TaskListTest, FiveDownloadsAtMostAndAFreedSlotStartsOneQueuedTask) {
  // Eight tasks meet five slots: ids 1 to 5 download and 6 to 8 wait.
  for (int id = 1; id <= 8; ++id) list.AddTask(GameRecord(dir, id), true);
  EXPECT_EQ(list.CountDownloading(), 5);
  EXPECT_EQ(list.CountByDisplayState(kTaskQueued), 3);
  EXPECT_EQ(host.downloads.size(), 5u);
  // The failure of id 2 frees one slot. Id 6 at index 5 takes it and id 7 at index 6 keeps
  // waiting, so the downloading count is 5 again.
  list.OnDownloadFailed(GameRecord(dir, 2), 3);
  EXPECT_EQ(list.CountDownloading(), 5);
  EXPECT_EQ(list.CountByDisplayState(kTaskQueued), 2);
  EXPECT_EQ(list.GetTaskAt(5)->State(), kTaskDownloading);  // the first queued one, in list order
  EXPECT_EQ(list.GetTaskAt(6)->State(), kTaskQueued);
  // downloads counts every start, not the ones running now: five at first and one from the queue.
  EXPECT_EQ(host.downloads.size(), 6u);
}

TEST_F(TaskListTest, TheFirstGamePostsTheHallDownloadOnce) {
  list.AddTask(GameRecord(dir, 31), true);
  EXPECT_EQ(host.CountCommands(CMD_DL_HALL), 1u);
  // The hall download's begin makes the unlisted hall task, which fetches the hall itself.
  list.OnDownloadBegun(HallRecord(dir));
  ASSERT_TRUE(list.HasHallTask());
  const size_t afterHall = host.CountCommands(CMD_DL_HALL);
  // With a hall task in the list, another game must not ask for the hall again, so the command
  // count stays where it was.
  list.AddTask(GameRecord(dir, 32), true);
  EXPECT_EQ(host.CountCommands(CMD_DL_HALL), afterHall);
  // The hall task is in the list but unlisted, so only the two games count.
  EXPECT_EQ(list.CountListedTasks(), 2);
}

TEST_F(TaskListTest, TheUnlistedHallTaskIsNeverQueuedNorReported) {
  // Five games fill all the slots first, so the hall task can only be downloading if the limit
  // does not apply to it. It lands at index 5, behind them.
  for (int id = 1; id <= 5; ++id) list.AddTask(GameRecord(dir, id), true);
  list.OnDownloadBegun(HallRecord(dir));
  TaskPtr hall = list.GetTaskAt(5);
  ASSERT_TRUE(hall && hall->IsHallTask());
  EXPECT_EQ(hall->State(), kTaskDownloading);
  EXPECT_FALSE(hall->Listed());
  list.OnDownloadFailed(HallRecord(dir), 3);
  EXPECT_EQ(hall->State(), kTaskDownloadFailed);
  // The failure changes the task's state but produces no report, and the page never hears of game
  // id 0.
  EXPECT_TRUE(host.reports.empty());
  EXPECT_EQ(host.sink.CountPages("2 list.append 0"), 0u);
}

TEST_F(TaskListTest, OneInstallAtATime) {
  PhoneReady();
  // With contents given, the record has its package on disk, and the task goes past downloading.
  // Without them, as in the earlier tests, it starts by downloading.
  const DlFileInfo a = GameRecord(dir, 41, "a");
  const DlFileInfo b = GameRecord(dir, 42, "b");
  list.AddTask(a, true);
  list.AddTask(b, true);
  EXPECT_EQ(list.GetTaskAt(0)->State(), kTaskInstalling);
  EXPECT_EQ(list.GetTaskAt(1)->State(), kTaskReady);
  // Taking the commands also empties the queue, so the count after the first result covers the
  // second install alone.
  ASSERT_EQ(TakeAdbCommands().size(), 1u);
  list.OnAdbResult(*InstallSucceeded());
  EXPECT_EQ(list.GetTaskAt(0)->State(), kTaskInstalled);
  EXPECT_EQ(list.GetTaskAt(1)->State(), kTaskInstalling);
  EXPECT_EQ(TakeAdbCommands().size(), 1u);
  // An installed task no longer counts, although it is still in the list: two tasks, count 1.
  EXPECT_EQ(host.taskCounts.back(), 1);
  EXPECT_EQ(host.sink.CountPages("1 list.update 41 8 100"), 1u);
  EXPECT_EQ(host.sink.CountPages("2 list.update 41 8 100"), 1u);
}

TEST_F(TaskListTest, AWifiResultIsMatchedByPackageName) {
  // Wi-Fi mode and its hall come before PhoneReady, so the install goes out as a Wi-Fi packet and
  // not as an adb command.
  list.EnterWifiMode();
  list.OnWifiHallReady();
  PhoneReady();
  const DlFileInfo info = GameRecord(dir, 51, "apk");
  list.AddTask(info, true);
  TaskPtr task = list.GetTaskAt(0);
  ASSERT_EQ(task->State(), kTaskInstalling);
  EXPECT_EQ(host.CountPackets(REQ_CMD_WIFI_INSTALLAPK), 1u);
  list.OnWifiFileSent(51);
  EXPECT_EQ(task->State(), kTaskWifiSent);
  // No task has the id 987654; the package name alone leads to the task. The host is then told the
  // task's own id, 51.
  list.OnWifiInstallResult(987654, true, info.packageName);
  EXPECT_EQ(task->State(), kTaskInstalled);
  ASSERT_EQ(host.installResults.size(), 1u);
  EXPECT_TRUE(host.installResults[0].overWifi);
  EXPECT_EQ(host.gamesInstalled, std::vector<int64_t>{51});
}

TEST_F(TaskListTest, LeavingWifiSendsUnfinishedTasksToNoPhone) {
  list.EnterWifiMode();
  list.OnWifiHallReady();
  PhoneReady();
  list.AddTask(GameRecord(dir, 52, "apk"), true);
  list.OnWifiFileSent(52);
  ASSERT_EQ(list.GetTaskAt(0)->State(), kTaskWifiSent);
  // The phone has the file but no result came. Leaving Wi-Fi ends the wait: the task is parked
  // without a phone, loses its Wi-Fi mark and yields one report giving that reason.
  list.LeaveWifiMode();
  EXPECT_EQ(list.GetTaskAt(0)->State(), kTaskNoPhone);
  EXPECT_FALSE(list.GetTaskAt(0)->Wifi());
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].installResult, kInstallWifiLeft);
}

TEST_F(TaskListTest, ThePhoneLeavingRemovesInstalledTasksAndParksTheRest) {
  PhoneReady();
  list.AddTask(GameRecord(dir, 61, "a"), true);
  list.AddTask(GameRecord(dir, 62, "b"), true);
  list.AddTask(GameRecord(dir, 63), true);
  // This finishes 61 and lets 62 begin, so the phone leaves with one task installed, one
  // installing and one, 63, downloading.
  list.OnAdbResult(*InstallSucceeded());
  ASSERT_EQ(list.GetTaskAt(1)->State(), kTaskInstalling);
  list.OnPhoneGone();
  // 61 is removed, 62 moves up to index 0 and is parked, and 63 goes on downloading since that
  // does not need the phone.
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.GetTaskAt(0)->Info().gameId, 62);
  EXPECT_EQ(list.GetTaskAt(0)->State(), kTaskNoPhone);
  EXPECT_EQ(list.GetTaskAt(1)->State(), kTaskDownloading);
  EXPECT_EQ(list.Conditions().phoneReady, 0);
  EXPECT_EQ(list.Conditions().hallReady, -1);
  EXPECT_EQ(host.sink.CountPages("2 list.delete 61"), 1u);
  // A phone that comes back restarts the parked task.
  host.usbConnected = true;
  PhoneReady();
  list.RestartFailedTasks();
  EXPECT_EQ(list.GetTaskAt(0)->State(), kTaskInstalling);
}

TEST_F(TaskListTest, AddingAnInstalledTaskRestartsItOnlyWhenListed) {
  PhoneReady();
  list.AddTask(GameRecord(dir, 71, "a"), false);
  list.OnAdbResult(*InstallSucceeded());
  ASSERT_EQ(list.GetTaskAt(0)->State(), kTaskInstalled);
  TakeAdbCommands();
  // Adding a known game again never makes a second entry. Unlisted, it leaves the installed task
  // alone; listed, it starts the install anew and the page gets its single append.
  list.AddTask(GameRecord(dir, 71, "a"), false);
  EXPECT_EQ(list.GetTaskAt(0)->State(), kTaskInstalled);
  list.AddTask(GameRecord(dir, 71, "a"), true);
  EXPECT_EQ(list.GetTaskAt(0)->State(), kTaskInstalling);
  EXPECT_EQ(list.Size(), 1u);
  EXPECT_EQ(host.sink.CountPages("2 list.append 71"), 1u);
}

TEST_F(TaskListTest, LookupsByIdAndTaskTexts) {
  DlFileInfo a = GameRecord(dir, 81);
  // The extended id is the base plus 5000, so the lookup by 5000 shows that the base is taken off.
  // The base is read at run time and not written into the test.
  a.extendedId = StartRspInfo().gameIdBase + 5000;
  DlFileInfo b = GameRecord(dir, 82);
  b.secondId = 9082;
  list.AddTask(a, true);
  list.AddTask(b, true);
  list.AddTask(GameRecord(dir, 83), false);
  EXPECT_EQ(list.FindById(81), list.GetTaskAt(0));
  EXPECT_EQ(list.FindById(5000), list.GetTaskAt(0));  // the local id of the extended one
  EXPECT_EQ(list.FindById(9082), list.GetTaskAt(1));
  EXPECT_FALSE(list.FindById(-1));
  EXPECT_EQ(list.GetDisplayStateById(82), kTaskDownloading);
  // An unknown id gives state 0, just as an unknown id gives FindById an empty pointer.
  EXPECT_EQ(list.GetDisplayStateById(12345), 0);
  std::wstring ids, states, percents;
  list.GetTaskLists(ids, states, percents);
  // Game 83 is unlisted and missing from all three texts. Game 82 appears under its second id,
  // 9082, while 81 has none and keeps its game id. Items are separated by '|' with none at the
  // end.
  EXPECT_EQ(ids, L"81|9082");
  EXPECT_EQ(states, L"1|1");
  EXPECT_EQ(percents, L"0|0");
}

// ---- the saved files ----

ByteVector TaskRecordBytes(const DlFileInfo& info, uint32_t percent, uint32_t state, uint32_t listed) {
  ByteVector flat;
  EXPECT_TRUE(info.Serialize(flat));
  // A record is a 2-byte length, the info's bytes, then percent, state and listed at 4 bytes each,
  // all big-endian. An info of 100 bytes gives 114: percent at 102, state at 106, listed at 110.
  ByteVector out(2 + flat.size() + 12);
  StoreBigEndian16(out.data(), static_cast<uint16_t>(flat.size()));
  std::copy(flat.begin(), flat.end(), out.begin() + 2);
  StoreBigEndian32(&out[2 + flat.size()], percent);
  StoreBigEndian32(&out[6 + flat.size()], state);
  StoreBigEndian32(&out[10 + flat.size()], listed);
  return out;
}

// The count is passed in and not taken from records, so a test can write a file that promises more
// than it holds.
ByteVector TaskFile(const std::vector<ByteVector>& records, uint32_t count) {
  ByteVector out(4);
  StoreBigEndian32(out.data(), count);
  for (const ByteVector& r : records) {
    // Each record gets an outer length in front of the inner one: a record of 114 bytes takes 116
    // here. The old size is kept before growing, as it is where the length goes.
    const size_t at = out.size();
    out.resize(at + 2 + r.size());
    StoreBigEndian16(&out[at], static_cast<uint16_t>(r.size()));
    std::copy(r.begin(), r.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 2));
  }
  return out;
}

TEST_F(TaskListTest, SavedFileIsByteExactAndRoundTrips) {
  DlFileInfo a = GameRecord(dir, 101);
  a.md5 = Md5Of("a");
  a.version = "1.2";
  // The value needs more than 32 bits, so a writer or reader that cut the id short would fail the
  // comparison.
  a.extendedId = 0x123456789ull;
  DlFileInfo b = GameRecord(dir, 102);
  b.installType = 3;
  list.AddTask(a, true);
  list.AddTask(b, true);
  // Puts the second task in another state than the first, which shows that a requested stop
  // survives loading while a running download does not.
  list.StopTask(102);
  ASSERT_TRUE(list.SaveFile());
  const ByteVector expected =
      TaskFile({TaskRecordBytes(a, 0, kTaskDownloading, 1), TaskRecordBytes(b, 0, kTaskStopRequested, 1)}, 2);
  const ByteVector file = dir.ReadAll(kTaskListFileName);
  EXPECT_EQ(Hex(file), Hex(expected));

  // A new host and list know only the folder, so whatever they hold came from the file.
  RecordingHost again(dir.path());
  CTaskList loaded(&again, dir.path());
  loaded.Load();
  ASSERT_EQ(loaded.Size(), 2u);
  EXPECT_EQ(loaded.GetTaskAt(0)->State(), kTaskStopped);  // was downloading
  EXPECT_EQ(loaded.GetTaskAt(1)->State(), kTaskStopRequested);
  EXPECT_EQ(loaded.GetTaskAt(0)->Info().md5, a.md5);
  EXPECT_EQ(loaded.GetTaskAt(0)->Info().extendedId, a.extendedId);
  EXPECT_EQ(loaded.GetTaskAt(1)->Info().installType, 3);
  EXPECT_EQ(again.taskCounts, std::vector<int32_t>{2});
  // Saving again writes the state as loaded: the first task is now stored as stopped, the rest of
  // the bytes are unchanged.
  ASSERT_TRUE(loaded.SaveFile());
  EXPECT_EQ(Hex(dir.ReadAll(kTaskListFileName)),
            Hex(TaskFile({TaskRecordBytes(a, 0, kTaskStopped, 1),
                          TaskRecordBytes(b, 0, kTaskStopRequested, 1)}, 2)));
}

TEST_F(TaskListTest, RestoredTasksUnderWayComeBackStopped) {
  const struct {
    uint32_t saved, restored;
  } cases[] = {{1, 2}, {3, 2}, {21, 2}, {24, 2}, {6, 2}, {80, 2}, {12, 2},
               {0, 0}, {4, 4}, {10, 10}, {11, 11}, {42, 42}, {66, 66}};
  std::vector<ByteVector> records;
  // Adding the saved state to 200 gives each record its own game id, for example 280 for state 80,
  // so no two rows fall together as one task. All carry 40 percent, which loading must keep even
  // where the state changes.
  for (const auto& c : cases) records.push_back(TaskRecordBytes(GameRecord(dir, 200 + c.saved), 40, c.saved, 1));
  dir.WriteAll(kTaskListFileName, TaskFile(records, static_cast<uint32_t>(records.size())));
  list.Load();
  ASSERT_EQ(list.Size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(cases[i].saved);
    EXPECT_EQ(list.GetTaskAt(static_cast<uint32_t>(i))->State(), static_cast<int32_t>(cases[i].restored));
    EXPECT_EQ(list.GetTaskAt(static_cast<uint32_t>(i))->Percent(), 40);
  }
}

TEST_F(TaskListTest, InstalledUnlistedAndWebTasksAreNotSaved) {
  PhoneReady();
  list.AddTask(GameRecord(dir, 111, "a"), true);
  list.OnAdbResult(*InstallSucceeded());
  ASSERT_EQ(list.GetTaskAt(0)->State(), kTaskInstalled);
  list.AddTask(GameRecord(dir, 112), false);
  // The web task is given a package and an address but no game id, which is what sets it apart
  // from the game that is kept.
  DlFileInfo web;
  web.kind = kDlKindGame;
  web.packageName = "com.example.web";
  web.url = "http://127.0.0.1/web.apk";
  list.AddTask(web, true);
  const DlFileInfo kept = GameRecord(dir, 113);
  list.AddTask(kept, true);
  // All four are in the list, so a file with one record shows that saving left three out. The
  // stored count has to be 1 as well, not 4.
  ASSERT_EQ(list.Size(), 4u);
  ASSERT_TRUE(list.SaveFile());
  EXPECT_EQ(Hex(dir.ReadAll(kTaskListFileName)),
            Hex(TaskFile({TaskRecordBytes(kept, 0, kTaskDownloading, 1)}, 1)));
}

TEST_F(TaskListTest, AddingAndRemovingSaveAtOnce) {
  list.AddTask(GameRecord(dir, 121), true);
  list.AddTask(GameRecord(dir, 122), true);
  EXPECT_EQ(dir.ReadAll(kTaskListFileName).size() > 4, true);
  // The test never calls SaveFile, so the file must come from AddTask itself. Its first four bytes
  // hold the count, which drops to 1 after the delete.
  EXPECT_EQ(LoadBigEndian32(dir.ReadAll(kTaskListFileName).data()), 2u);
  list.DeleteTask(121);
  EXPECT_EQ(LoadBigEndian32(dir.ReadAll(kTaskListFileName).data()), 1u);
}

TEST_F(TaskListTest, ADamagedRecordEndsTheListAndKeepsWhatWasRead) {
  const ByteVector whole = TaskRecordBytes(GameRecord(dir, 131), 10, kTaskStopped, 1);
  // Its own record stops in the middle of the percent: the fields before it stay.
  ByteVector shortRecord = TaskRecordBytes(GameRecord(dir, 132), 20, kTaskDownloadFailed, 1);
  // The tail after the info is 12 bytes, so cutting 10 leaves 2 of the 4 percent bytes. The task
  // is still added, with percent 0 in place of the written 20.
  shortRecord.resize(shortRecord.size() - 10);
  // The header promises 5 records where only 3 follow, so the reader has to stop at the end of the
  // data and not trust the count.
  ByteVector file = TaskFile({whole, shortRecord, whole}, 5);
  file.resize(file.size() - 7);  // the third buffer is cut
  dir.WriteAll(kTaskListFileName, file);
  dir.WriteAll(kLegacyTaskFileName, ByteVector{0, 0, 0, 0, 0, 0, 0, 0});
  list.Load();
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.GetTaskAt(0)->Info().gameId, 131);
  EXPECT_EQ(list.GetTaskAt(0)->Percent(), 10);
  EXPECT_EQ(list.GetTaskAt(1)->Info().gameId, 132);
  EXPECT_EQ(list.GetTaskAt(1)->Percent(), 0);
  EXPECT_TRUE(dir.Exists(kLegacyTaskFileName));  // the current file was there: no fallback
}

TEST_F(TaskListTest, AnEmptyFileIsAnEmptyListAndAMissingOneFallsBack) {
  ByteVector legacyRecord;
  {
    ByteVector r(256);
    PacketWriter w(r);
    // An older record starts with address, name, percent and state, followed by one byte and the
    // game id. The writer fills a buffer of fixed size, so it is cut to the used length
    // afterwards.
    w.WriteString("http://127.0.0.1/old.apk").WriteString("Old").WriteUInt32(30).WriteUInt32(1);
    w.WriteUInt8(0).WriteUInt32(141);
    r.resize(w.used);
    legacyRecord = r;
  }
  // The older file has four more bytes in front; after them come the same count and
  // length-prefixed records as in the current one.
  ByteVector legacy(4, 0);
  const ByteVector rest = TaskFile({legacyRecord}, 1);
  legacy.insert(legacy.end(), rest.begin(), rest.end());

  // Existing but empty counts as a current file: the list is empty and the older file beside it
  // stays unread.
  dir.WriteAll(kTaskListFileName, ByteVector());
  dir.WriteAll(kLegacyTaskFileName, legacy);
  list.Load();
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_TRUE(dir.Exists(kLegacyTaskFileName));

  // Only with the current file gone does a new list turn to the older one and find game 141.
  DeleteFileA(dir.File(kTaskListFileName).c_str());
  CTaskList fallback(&host, dir.path());
  fallback.Load();
  ASSERT_EQ(fallback.Size(), 1u);
  EXPECT_EQ(fallback.GetTaskAt(0)->Info().gameId, 141);
}

TEST_F(TaskListTest, TheLegacyFileIsConvertedSavedAndThenRemoved) {
  DlFileInfo known = GameRecord(dir, 151);
  known.gameName = "Alpha";
  known.packageName = "com.example.alpha";
  known.localPath = dir.Touch("alpha.apk");
  // The older record has no package name. With this entry in the stores, loading can complete game
  // 151 by its id.
  host.stores.AddDlFileInfo(known);
  auto record = [](const std::string& url, const std::string& name, uint32_t percent,
                   uint32_t state, uint32_t id) {
    ByteVector r(512);
    PacketWriter w(r);
    w.WriteString(url).WriteString(name).WriteUInt32(percent).WriteUInt32(state).WriteUInt8(7);
    w.WriteUInt32(id);
    r.resize(w.used);
    return r;
  };
  ByteVector legacy(4, 0xAB);  // not read
  // The three records cover three ways to convert: 151 is known to the stores, id 0 becomes the
  // hall, and 152 is unknown and keeps the name from its record. State 1 comes back stopped, while
  // the failures 4 and 66 stay as they are.
  const ByteVector rest = TaskFile({record("http://127.0.0.1/alpha", "Alpha", 50, 1, 151),
                                    record("http://127.0.0.1/hall", "Hall", 100, 4, 0),
                                    record("http://127.0.0.1/beta", "Beta", 0, 66, 152)},
                                   3);
  legacy.insert(legacy.end(), rest.begin(), rest.end());
  dir.WriteAll(kLegacyTaskFileName, legacy);

  list.Load();
  ASSERT_EQ(list.Size(), 3u);
  const DlFileInfo& alpha = list.GetTaskAt(0)->Info();
  EXPECT_EQ(alpha.packageName, "com.example.alpha");  // the context's record
  EXPECT_EQ(list.GetTaskAt(0)->State(), kTaskStopped);
  EXPECT_EQ(list.GetTaskAt(0)->Percent(), 50);
  const DlFileInfo& hall = list.GetTaskAt(1)->Info();
  EXPECT_EQ(hall.gameId, 0);
  EXPECT_EQ(hall.kind, kDlKindHall);
  EXPECT_EQ(hall.url, "http://127.0.0.1/hall");
  EXPECT_EQ(list.GetTaskAt(1)->State(), kTaskDownloadFailed);
  EXPECT_EQ(list.GetTaskAt(2)->Info().gameName, "Beta");
  EXPECT_EQ(list.GetTaskAt(2)->Info().kind, kDlKindGame);
  EXPECT_EQ(list.GetTaskAt(2)->State(), kTaskInstallFailed);

  // The older file is gone, so the three tasks of the second list can only come from the newly
  // written one.
  EXPECT_FALSE(dir.Exists(kLegacyTaskFileName));
  RecordingHost again(dir.path());
  CTaskList reloaded(&again, dir.path());
  reloaded.Load();
  EXPECT_EQ(reloaded.Size(), 3u);
}

TEST_F(TaskListTest, ATemporaryFileLeftByACrashIsHarmless) {
  const DlFileInfo info = GameRecord(dir, 161);
  dir.WriteAll(kTaskListFileName, TaskFile({TaskRecordBytes(info, 5, kTaskStopped, 1)}, 1));
  // The leftover claims 9 records and ends after one more byte. Loading must take the proper file
  // instead, and saving must still succeed with the leftover in place.
  dir.WriteAll(std::string(kTaskListFileName) + ".tmp", ByteVector{0, 0, 0, 9, 1});
  list.Load();
  ASSERT_EQ(list.Size(), 1u);
  ASSERT_TRUE(list.SaveFile());
  EXPECT_EQ(Hex(dir.ReadAll(kTaskListFileName)),
            Hex(TaskFile({TaskRecordBytes(info, 5, kTaskStopped, 1)}, 1)));
}

// Records beyond what a fixed 256 KiB buffer held: all are written and the count matches them.
TEST_F(TaskListTest, LargeListsAreWrittenWhole) {
  for (int id = 1; id <= 6; ++id) {
    DlFileInfo info = GameRecord(dir, 170 + id);
    // Six names of 50000 characters make 300000 bytes, past 262144, while each record still fits
    // its 16-bit length. The letters run from 'b' to 'g', so the last name shows that the end of
    // the file is intact.
    info.gameName = std::string(50000, static_cast<char>('a' + id));
    list.AddTask(info, true);
  }
  ASSERT_TRUE(list.SaveFile());
  const ByteVector file = dir.ReadAll(kTaskListFileName);
  EXPECT_GT(file.size(), 262144u);
  EXPECT_EQ(LoadBigEndian32(file.data()), 6u);
  RecordingHost again(dir.path());
  CTaskList loaded(&again, dir.path());
  loaded.Load();
  ASSERT_EQ(loaded.Size(), 6u);
  EXPECT_EQ(loaded.GetTaskAt(5)->Info().gameName, std::string(50000, 'g'));
}

TEST_F(TaskListTest, RestartTaskSetsTheStartSwitch) {
  dir.WriteAll(kTaskListFileName,
               TaskFile({TaskRecordBytes(GameRecord(dir, 91), 30, kTaskStopRequested, 1)}, 1));
  list.Load();
  ASSERT_EQ(host.stores.GetStartRsp().switchFlag, 0);
  // The restored 30 percent is dropped: the task begins again at 0 and goes straight to
  // downloading.
  list.RestartTask(91);
  EXPECT_EQ(host.stores.GetStartRsp().switchFlag, 1);
  EXPECT_EQ(list.GetTaskAt(0)->State(), kTaskDownloading);
  EXPECT_EQ(list.GetTaskAt(0)->Percent(), 0);
}

// A restored package that was changed on disk is fetched again when the task restarts.
TEST_F(TaskListTest, ARestoredTamperedPackageIsDownloadedAgain) {
  PhoneReady();
  DlFileInfo info = GameRecord(dir, 181, "changed bytes");
  // The sum belongs to other contents than those on disk, so the saved 100 percent must not be
  // believed. The restart fetches the package once and sends no install command, even though the
  // phone is ready.
  info.md5 = Md5Of("published bytes");
  dir.WriteAll(kTaskListFileName, TaskFile({TaskRecordBytes(info, 100, kTaskStoppedWaiting, 1)}, 1));
  list.Load();
  list.RestartTask(181);
  EXPECT_EQ(list.GetTaskAt(0)->State(), kTaskDownloading);
  EXPECT_EQ(host.downloads.size(), 1u);
  EXPECT_TRUE(TakeAdbCommands().empty());
}

}  // namespace
