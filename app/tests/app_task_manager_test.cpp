// The app task manager against stand-ins: a logic window that records what it is asked, a phone
// side with a real game list whose job starts and bus posts are recorded, scripted
// confirmations, a recording page bridge, and a recording main window that takes over the heap
// payloads of what is posted to it.
#include "app/app_task_manager.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_task_dialogs.h"
#include "app/message_dialog.h"
#include "foundation/command_ids.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/tests/recording_window.h"
#include "foundation/tests/temp_folder.h"
#include "foundation/window_messages.h"
#include "logic/channel_kernel.h"
#include "logic/logic_window.h"
#include "logic/ui_state_flags.h"
#include "phone/job_records.h"
#include "phone/phone_session_state.h"

namespace {

// The base has only high bits set, so OR-ing in a 32-bit page id is the same as adding it: Full(8)
// is 8589934592 + 8 = 8589934600. Pages use the low part, while the phone's game list and jobs use
// the full id.
constexpr uint64_t kBase = 2ull << 32;
constexpr uint64_t Full(uint32_t low) { return kBase | low; }

// Cuts each wide character down to one char, which keeps the text intact only for ASCII, as used
// throughout these tests.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Requests that change something become one line each in a single list, so a test checks their
// order as well as their arguments. Plain lookups such as GetDisplayStateById leave no line and
// cannot upset an exact comparison.
class FakeLogicWindow : public AppTaskLogicWindow {
 public:
  explicit FakeLogicWindow(HWND window) : window_(window) {}
  std::vector<std::string> calls;
  std::map<int64_t, int> displayStates;  // by the id asked for
  bool wifi = false;
  std::vector<CAppTaskManager*> listeners;
  IDeviceHelperEvent* sink = nullptr;

  bool AddListener(CAppTaskManager* m) override {
    listeners.push_back(m);
    return true;
  }
  // Empties the list whoever leaves, which is enough as long as one manager joins.
  bool RemoveListener(CAppTaskManager*) override {
    listeners.clear();
    return true;
  }
  void SetEventSink(IDeviceHelperEvent* s) override { sink = s; }
  bool IsWifiMode() override { return wifi; }
  void RetryDriverDownload() override { calls.push_back("RetryDriverDownload"); }
  void RequestUsbRecheck() override { calls.push_back("recheckUsb"); }
  void SetDriverFailed(bool failed) override { calls.push_back("driverFailed " + std::to_string(failed)); }
  void SendAppActionReport(int gameId, int action) override {
    calls.push_back("report " + std::to_string(gameId) + " " + std::to_string(action));
  }
  void SendTimingReport() override { calls.push_back("timing"); }
  int AddHallOrGameTask(int gameId, const std::string& address, const std::string& source) override {
    calls.push_back("add " + std::to_string(gameId) + " [" + address + "] [" + source + "]");
    return gameId;
  }
  void StopTask(int64_t id) override { calls.push_back("stop " + std::to_string(id)); }
  void DeleteTask(int64_t id) override { calls.push_back("delete " + std::to_string(id)); }
  void RestartTask(int64_t id) override { calls.push_back("restart " + std::to_string(id)); }
  int GetDisplayStateById(int64_t id) override {
    auto it = displayStates.find(id);
    return it == displayStates.end() ? 0 : it->second;
  }
  void GetTaskLists(std::wstring& ids, std::wstring& states, std::wstring& percents) override {
    ids = L"5|6";
    states = L"1|8";
    percents = L"40|100";
  }
  HWND Window() override { return window_; }

 private:
  HWND window_;
};

// Job starts are only written down, so an uninstall stays current until the test itself raises its
// success or failure notice. The game list is a real model, which lets tests check what an
// uninstall or a disconnect removes from it.
class FakePhone : public AppTaskPhoneSide {
 public:
  explicit FakePhone(const std::string& folder) : model(folder) {}
  PhoneDataModel model;
  std::vector<std::string> jobs;
  struct Post {
    uint32_t command;
    KVPacketPtr packet;
  };
  std::vector<Post> posts;

  PhoneDataModel* GameList() override { return &model; }
  uint64_t AppIdBase() override { return kBase; }
  void StartUninstallPackage(uint64_t fullId, const std::string& packageName) override {
    jobs.push_back("package " + std::to_string(fullId) + " " + packageName);
  }
  void StartUninstallCompressed(int32_t number, uint64_t fullId) override {
    jobs.push_back("compressed " + std::to_string(number) + " " + std::to_string(fullId));
  }
  void PostToBus(uint32_t commandId, KVPacketPtr packet) override { posts.push_back({commandId, packet}); }

  void AddGame(uint64_t fullId, const std::string& package, int32_t tag6 = 0,
               const std::string& name = "game") {
    TGameInfo game;
    game.gameId = static_cast<int64_t>(fullId);
    game.pkgName = package;
    game.number6 = tag6;
    game.gameName = name;
    model.AddGame(game);
  }
  // The full ids of the uninstall reports posted.
  std::vector<uint64_t> Reports() {
    std::vector<uint64_t> ids;
    for (const Post& p : posts) {
      // Wi-Fi uninstall commands travel over the same bus, so other commands are passed over here.
      // Field 36 of a report holds the job record with the full id.
      if (p.command != CMD_REQUEST_REPORT_UNINSTALL_APP) continue;
      JobData data;
      EXPECT_TRUE(p.packet->GetRecord(36, data));
      ids.push_back(data.id);
    }
    return ids;
  }
};

class ScriptedDialogs : public app::AppTaskDialogs {
 public:
  std::deque<int> results;  // answered in turn; 0 (confirmed) when none is left
  std::function<void()> whileOpen;  // runs inside the first confirmation, as a nested loop would
  std::vector<std::string> calls;

  // The call is recorded first, then the nested action runs, and only then is an answer taken. A
  // confirmation opened by the nested action would therefore use up the first answer, before the
  // outer one gets its own.
  int RunConfirmation(int kind, const std::wstring& gameName) override {
    calls.push_back("confirm " + std::to_string(kind) + " " + Narrow(gameName));
    if (whileOpen) {
      // The action is moved out and the member cleared before it runs, so a confirmation opened
      // from inside it cannot start it again. The explicit null is needed because a moved-from
      // std::function has no specified content.
      auto nested = std::move(whileOpen);
      whileOpen = nullptr;
      nested();
    }
    if (results.empty()) return app::CMessageDialog::kConfirmed;
    int r = results.front();
    results.pop_front();
    return r;
  }
  void ShowNotConnected(HWND) override { calls.push_back("show wizard"); }
  void HideNotConnected() override { calls.push_back("hide wizard"); }
  void HideDialogs() override { calls.push_back("hide all"); }
  void RestoreDialogs() override { calls.push_back("restore all"); }
};

class RecordingSink : public IAppTaskManagerEvent {
 public:
  std::vector<std::string> calls;
  bool pageAnswer = true;
  void OnDeviceConnected(const std::vector<std::wstring>& names, const std::wstring& t1,
                         const std::wstring& t2) override {
    calls.push_back("connected " + std::to_string(names.size()) + " " + Narrow(t1) + " " + Narrow(t2));
  }
  void OnDeviceDisconnected() override { calls.push_back("disconnected"); }
  void ReportDownSucc(int id) override { calls.push_back("downsucc " + std::to_string(id)); }
  void OnAppStatus(int id, int status) override {
    calls.push_back("status " + std::to_string(id) + " " + std::to_string(status));
  }
  // The middle argument is left out of the line, so no expectation in these tests depends on it.
  void OnAppStatusEx(int id, int, int status) override {
    calls.push_back("statusEx " + std::to_string(id) + " " + std::to_string(status));
  }
  void OnAppInitIfPending() override { calls.push_back("appinit"); }
  bool SendPageCmd(int selector, const std::wstring& a1, const std::wstring& a2,
                   const std::wstring& a3, const std::wstring& a4) override {
    calls.push_back("page " + std::to_string(selector) + " " + Narrow(a1) + " " + Narrow(a2) + " " +
                    Narrow(a3) + " " + Narrow(a4));
    return pageAnswer;
  }
};

constexpr UINT kMarker = WM_APP + 7;
constexpr UINT kDuplicateApps = CMD_WM_JOB_DELETE_DUPLICATE_APPS;

// Joins a manager to two recording windows, index 0 for the main window and index 1 for the logic
// window, and to recorders for dialogs, phone and sink. A test calls the manager directly, then
// compares the recorders' lists with what Posted() returns.
class AppTaskManagerTest : public ::testing::Test {
 protected:
  AppTaskManagerTest()
      : windows(Options(this)), logic(windows.Window(1)), phone(folder.path()) {}

  void SetUp() override {
    // The session state is shared by the whole process, so TearDown sets the window back to null;
    // otherwise a handle from this fixture would outlive its window.
    GetPhoneSessionState().mainWindow = windows.Window(0);
    manager.SetDialogs(&dialogs);
    manager.SetPhoneSide(&phone);
    manager.SetEventSink(&sink);
    manager.Initialize(windows.Window(0), nullptr, nullptr);
    manager.SetLogicWindow(&logic);
  }
  void TearDown() override {
    // Runs while the logic window and the recorders still exist. The joining test calls Finalize
    // itself as well, so a second call has to be harmless.
    manager.Finalize();
    GetPhoneSessionState().mainWindow = nullptr;
  }

  // Static because the initializer list calls it before the fixture is fully built; it only stores
  // the pointer for later callbacks. The order of the names gives the window indices.
  static wintest::RecordingWindows::Options Options(AppTaskManagerTest* self) {
    wintest::RecordingWindows::Options o;
    o.names = {L"main", L"logic"};
    o.messages = {WM_MAIN_DEVDLG_DOWNLOADING, WM_MAIN_DEVDLG_INSTALLING, WM_MAIN_DEVDLG_INSTALL_FAILED,
                  WM_MAIN_DRIVER_LOADING, WM_MAIN_DRIVER_LOADED, WM_MAIN_SHOW_INSTALL_DONE,
                  WM_MAIN_SHOW_STORAGE_FULL, WM_MAIN_TASK_ADDED, WM_MAIN_UNINSTALL_RESULT,
                  WM_MAIN_GAMELIST_READY, WM_MAIN_PAGE_CMD_UPDATE, WM_MAIN_PAGE_CMD_DELETE,
                  kDuplicateApps, kMarker};
    o.onCall = [self](wintest::WindowCall& call) { self->Take(call); };
    return o;
  }

  // Turns each message into a line, freeing its payload as the real receiver does.
  void Take(wintest::WindowCall& call) {
    // The marker leaves no line, so Posted() returns only what the manager sent.
    if (call.message == kMarker) return;
    std::string line = std::to_string(call.message);
    if (call.window == windows.Window(1)) line = "logic " + line;
    switch (call.message) {
      case WM_MAIN_PAGE_CMD_UPDATE:
      case WM_MAIN_PAGE_CMD_DELETE: {
        // Page commands carry their heap record in wParam, while the name messages below carry a
        // string in lParam. Each cast must match what the manager posts, since the object is
        // deleted through it.
        PageCmdArgs* args = reinterpret_cast<PageCmdArgs*>(call.wParam);
        line += " " + Narrow(args->a1) + " [" + Narrow(args->a2) + "] lParam " +
                std::to_string(call.lParam);
        delete args;
        break;
      }
      case WM_MAIN_SHOW_INSTALL_DONE:
      case WM_MAIN_TASK_ADDED: {
        std::wstring* name = reinterpret_cast<std::wstring*>(call.lParam);
        line += " " + Narrow(*name);
        delete name;
        break;
      }
      case WM_MAIN_UNINSTALL_RESULT:
        line += " " + std::to_string(call.wParam);
        break;
      default:
        break;
    }
    // Only the shared list needs the lock, as the test's thread swaps it out in Posted(); the line
    // itself is finished before.
    std::lock_guard<std::mutex> guard(mutex);
    lines.push_back(line);
  }

  // What the windows got since the last call.
  // Both windows share one thread, whose posted messages arrive in order: once the marker is
  // there, everything posted before it is too.
  std::vector<std::string> Posted() {
    // Markers are counted over the whole test and never reset: the second call waits for a count
    // of 2, so the first call's marker cannot satisfy it. The swap below empties the list, and
    // each call thus returns only the lines since the one before.
    const size_t markers = ++markersPosted;
    PostMessageW(windows.Window(0), kMarker, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return windows.Count(kMarker) >= markers; }));
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }

  // Polls every 5 ms for up to 2000 rounds, about ten seconds or more as Sleep may overrun, and
  // checks once more at the end so that a result arriving during the last sleep still counts.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int waited = 0; waited < 10000; waited += 5) {
      if (done()) return true;
      Sleep(5);
    }
    return done();
  }

  // Members are built in this order and destroyed in reverse. The lock and the lines come before
  // the windows whose callback uses them, the windows before the logic window that takes a handle
  // from them, and the folder before the phone whose model gets its path. The manager comes last,
  // so it goes first, while everything it points to still exists.
  std::mutex mutex;
  std::vector<std::string> lines;
  size_t markersPosted = 0;
  wintest::RecordingWindows windows;
  TempFolder folder;
  FakeLogicWindow logic;
  FakePhone phone;
  ScriptedDialogs dialogs;
  RecordingSink sink;
  CAppTaskManager manager;
};

using Lines = std::vector<std::string>;

TEST_F(AppTaskManagerTest, JoiningTheLogicWindowMakesItTheListenerAndSink) {
  ASSERT_EQ(logic.listeners.size(), 1u);
  EXPECT_EQ(logic.listeners[0], &manager);
  EXPECT_EQ(logic.sink, static_cast<IDeviceHelperEvent*>(&manager));
  EXPECT_EQ(manager.DeviceHelper().GetEventSink(), static_cast<IDeviceHelperEvent*>(&manager));
  manager.Finalize();
  EXPECT_TRUE(logic.listeners.empty());
}

// ---- The uninstall machine ----

TEST_F(AppTaskManagerTest, OneUninstallPerGameWhetherQueuedOrRunning) {
  phone.AddGame(Full(900000901), "com.pelmar.a");
  phone.AddGame(Full(900000902), "com.pelmar.b");
  manager.UninstallApp(900000901, false);  // runs
  manager.UninstallApp(900000902, false);  // waits
  manager.UninstallApp(900000901, false);  // running: ignored
  manager.UninstallApp(900000902, false);  // queued: ignored
  EXPECT_EQ(phone.jobs, Lines({"package " + std::to_string(Full(900000901)) + " com.pelmar.a"}));
  EXPECT_EQ(manager.CurrentUninstall(), 900000901);
  EXPECT_EQ(manager.UninstallQueue(), std::vector<int64_t>({900000902}));
  // A request shows -2 (waiting) even when it can run at once, and -1 follows when its job starts.
  // So the first game gets both, the second only -2, and the two repeated requests post nothing.
  EXPECT_EQ(Posted(), Lines({"1061 900000901 [-2] lParam 0", "1061 900000901 [-1] lParam 0",
                             "1061 900000902 [-2] lParam 0"}));
  // The first one's end starts the second.
  manager.OnNotifyUninstallFailed();
  // The failure is announced with 1048 0, then the waiting game moves to -1 without a second -2,
  // as it was already shown waiting.
  EXPECT_EQ(phone.jobs.size(), 2u);
  EXPECT_EQ(Posted(), Lines({"1048 0", "1061 900000902 [-1] lParam 0"}));
}

TEST_F(AppTaskManagerTest, ACompressedGameOverUsbReportsEveryFullIdOfItsNumber) {
  phone.AddGame(Full(8), "com.pelmar.eight");
  phone.AddGame(Full(9), "com.pelmar.nine");
  // The state is stored under the page id 8 alone; a lookup by the full id would answer 0 and the
  // task would not count as installed.
  logic.displayStates[8] = kDisplayInstalled;
  manager.UninstallApp(8, false);
  // Over USB this small id takes the compressed job, which gets both the number 8 and the full id.
  EXPECT_EQ(phone.jobs, Lines({"compressed 8 " + std::to_string(Full(8))}));
  Posted();
  manager.OnNotifyUninstallSucceeded();
  EXPECT_EQ(sink.calls, Lines({"statusEx 8 0"}));
  EXPECT_EQ(Posted(), Lines({"1048 1", "1062 8 [] lParam 0"}));
  // One finished job yields three reports, in this order. Only Full(8) was put in the game list,
  // so the other two ids are reported without being listed there.
  EXPECT_EQ(phone.Reports(), std::vector<uint64_t>({Full(900000842), Full(8), Full(900000834)}));
  // The task is deleted by its full id, although its state was looked up by the page id.
  EXPECT_EQ(logic.calls.back(), "delete " + std::to_string(Full(8)));
  TGameInfo left;
  // Only the uninstalled game leaves the list; its neighbour 9 stays.
  EXPECT_FALSE(phone.model.FindGame(static_cast<int64_t>(Full(8)), left));
  EXPECT_TRUE(phone.model.FindGame(static_cast<int64_t>(Full(9)), left));
  EXPECT_EQ(manager.CurrentUninstall(), -1);
}

TEST_F(AppTaskManagerTest, TheOneListedIdThatIsAPackageTakesThePackageJob) {
  phone.AddGame(Full(900000843), "com.pelmar.pkg");
  logic.displayStates[900000843] = kDisplayStopped;  // not installed: its task stays
  manager.UninstallApp(900000843, false);
  EXPECT_EQ(phone.jobs, Lines({"package " + std::to_string(Full(900000843)) + " com.pelmar.pkg"}));
  manager.OnNotifyUninstallSucceeded();
  // The package job reports just its own id, unlike the three ids of the compressed job for number
  // 8.
  EXPECT_EQ(phone.Reports(), std::vector<uint64_t>({Full(900000843)}));
  // Searching backwards from position 0 tests only the start of the line, so npos means that the
  // call is not a delete.
  for (const std::string& call : logic.calls) EXPECT_EQ(call.rfind("delete", 0), std::string::npos);
}

TEST_F(AppTaskManagerTest, OverWifiAFailureKeepsTheUninstallCurrentUntilThePageCancelsIt) {
  logic.wifi = true;
  phone.AddGame(Full(900000901), "com.pelmar.a");
  phone.AddGame(Full(900000902), "com.pelmar.b");
  manager.UninstallApp(900000901, false);
  // Over Wi-Fi the uninstall goes out as a bus command and no local job starts. Field 4 carries
  // the package name and field 13 the page id without the base, and the page shows -5 where a USB
  // job would show -1.
  ASSERT_EQ(phone.posts.size(), 1u);
  EXPECT_EQ(phone.posts[0].command, static_cast<uint32_t>(REQ_CMD_WIFI_UNINSTALL));
  std::string package;
  int32_t pageId = 0;
  EXPECT_TRUE(phone.posts[0].packet->GetString(4, package));
  EXPECT_TRUE(phone.posts[0].packet->GetInt32(13, pageId));
  EXPECT_EQ(package, "com.pelmar.a");
  EXPECT_EQ(pageId, 900000901);
  EXPECT_TRUE(phone.jobs.empty());
  EXPECT_EQ(Posted(), Lines({"1061 900000901 [-2] lParam 0", "1061 900000901 [-5] lParam 0"}));

  // Result 1 means failure: the main window gets 1048 0, but the uninstall stays current. The next
  // request can therefore only queue, and it shows -2 with no start after it.
  manager.OnNotifyUninstallResult(1, "com.pelmar.a");
  manager.UninstallApp(900000902, false);
  EXPECT_EQ(manager.CurrentUninstall(), 900000901);
  EXPECT_EQ(manager.UninstallQueue(), std::vector<int64_t>({900000902}));
  EXPECT_EQ(Posted(), Lines({"1048 0", "1061 900000902 [-2] lParam 0"}));

  // Cancelling frees the current place and starts the waiting game at once, which is why a second
  // command is on the bus.
  manager.CancelCurrentUninstall();  // the page's "CancelWifiUninstall"
  EXPECT_EQ(manager.CurrentUninstall(), 900000902);
  EXPECT_EQ(phone.posts.size(), 2u);
  Posted();

  // A success answer names the package; no app status and no report on this road.
  manager.OnNotifyUninstallResult(0, "com.pelmar.b");
  EXPECT_EQ(Posted(), Lines({"1048 1", "1062 900000902 [] lParam 0"}));
  EXPECT_EQ(manager.CurrentUninstall(), -1);
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_TRUE(phone.Reports().empty());
}

TEST_F(AppTaskManagerTest, ThePhoneLeavingEmptiesTheQueueAndALateSuccessIsIgnored) {
  phone.AddGame(Full(900000901), "com.pelmar.a");
  phone.AddGame(Full(900000902), "com.pelmar.b");
  manager.UninstallApp(900000901, false);
  manager.UninstallApp(900000902, false);
  Posted();
  // The disconnect clears the current uninstall, the queue and the game list together. The success
  // that comes later finds no current uninstall, so it causes no message, report or sink call.
  manager.OnNotifyDeviceDisconnected();
  EXPECT_EQ(manager.CurrentUninstall(), -1);
  EXPECT_TRUE(manager.UninstallQueue().empty());
  EXPECT_TRUE(phone.model.GetGames().empty());
  EXPECT_EQ(sink.calls, Lines({"disconnected"}));

  manager.OnNotifyUninstallSucceeded();
  EXPECT_EQ(Posted(), Lines());
  EXPECT_TRUE(phone.Reports().empty());
  EXPECT_EQ(sink.calls.size(), 1u);
}

TEST_F(AppTaskManagerTest, UninstallRequestsThatAreSkipped) {
  phone.AddGame(Full(900000901), "com.pelmar.a", 0, "Alpha");
  phone.AddGame(Full(900000903), "");
  struct Case {
    const char* name;
    int id;
    bool confirm;
    std::deque<int> answers;
  } cases[] = {
      {"not on the phone", 900000999, true, {}},
      {"declined with the cancel button", 900000901, true, {app::CMessageDialog::kDeclined}},
      {"declined with the close button", 900000901, true, {app::CMessageDialog::kClosed}},
      {"no package name", 900000903, false, {}},
  };
  // No case may leave a running or queued uninstall behind, which also lets all of them share one
  // manager without a reset.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.results = c.answers;
    manager.UninstallApp(c.id, c.confirm);
    EXPECT_TRUE(phone.jobs.empty());
    EXPECT_EQ(manager.CurrentUninstall(), -1);
    EXPECT_TRUE(manager.UninstallQueue().empty());
  }
  // The confirmation shows the game's name.
  EXPECT_EQ(dialogs.calls[0], "confirm 5 Alpha");
}

TEST_F(AppTaskManagerTest, ASecondUninstallWhileTheConfirmationIsOpenGoesOnAsConfirmed) {
  phone.AddGame(Full(900000901), "com.pelmar.a");
  phone.AddGame(Full(900000902), "com.pelmar.b");
  // The second request arrives while the first still waits for its answer. It opens no dialog and
  // starts at once, so 900000902 becomes current; 900000901 is confirmed only afterwards and has
  // to queue.
  dialogs.whileOpen = [this] { manager.UninstallApp(900000902, true); };
  dialogs.results = {app::CMessageDialog::kConfirmed};
  manager.UninstallApp(900000901, true);
  EXPECT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(manager.CurrentUninstall(), 900000902);
  EXPECT_EQ(manager.UninstallQueue(), std::vector<int64_t>({900000901}));
}

// ---- CancelTask ----

TEST_F(AppTaskManagerTest, CancelTaskByDisplayState) {
  struct Case {
    const char* name;
    int state;
    std::deque<int> answers;
    Lines calls;
    Lines posted;
  } cases[] = {
      {"nothing shown", kDisplayNone, {}, {}, {}},
      {"waiting", kDisplayWaiting, {}, {}, {}},
      {"stopped: deleted at once", kDisplayStopped, {}, {"delete 77"}, {"1061 77 [9] lParam 0"}},
      {"installed", kDisplayInstalled, {}, {"delete 77"}, {"1061 77 [9] lParam 0"}},
      {"downloading, confirmed",
       kDisplayDownloading,
       {app::CMessageDialog::kConfirmed},
       {"stop 77", "report 77 6", "delete 77"},
       {"1061 77 [9] lParam 0"}},
      {"downloading, declined",
       kDisplayDownloading,
       {app::CMessageDialog::kDeclined},
       {"stop 77", "report 77 6", "restart 77", "report 77 2"},
       {}},
      {"downloading, closed",
       kDisplayDownloading,
       {app::CMessageDialog::kClosed},
       {"stop 77", "report 77 6", "restart 77", "report 77 2"},
       {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    logic.calls.clear();
    logic.displayStates[77] = c.state;
    dialogs.results = c.answers;
    manager.CancelTask(77);
    EXPECT_EQ(logic.calls, c.calls);
    EXPECT_EQ(Posted(), c.posted);
  }
}

TEST_F(AppTaskManagerTest, ACancelWhileTheConfirmationIsOpenGoesOnAsConfirmed) {
  logic.displayStates[77] = kDisplayDownloading;
  logic.displayStates[78] = kDisplayDownloading;
  dialogs.whileOpen = [this] { manager.CancelTask(78); };
  dialogs.results = {app::CMessageDialog::kDeclined};
  manager.CancelTask(77);
  EXPECT_EQ(dialogs.calls.size(), 1u);
  // Task 77 is stopped and its question opens; inside it, 78 is stopped and deleted without a
  // question of its own. The single answer, a refusal, then belongs to 77, which is restarted.
  EXPECT_EQ(logic.calls, Lines({"stop 77", "report 77 6", "stop 78", "report 78 6", "delete 78",
                                "restart 77", "report 77 2"}));
}

// ---- Other page operations ----

TEST_F(AppTaskManagerTest, PageOperationsReachTheTaskListWithTheirReports) {
  logic.displayStates[5] = kDisplayDownloading;
  logic.displayStates[6] = kDisplayInstalled;
  // A game name is passed on as the address "?dlgamename=Alpha" and also announced to the main
  // window; an empty name gives an empty address and no message. The flag selects the report's
  // action: false gives 0, true gives 1.
  manager.StartDownload(5, L"Alpha", false, "store");
  manager.StartDownload(6, L"", true, "");
  manager.PauseTask(5);
  // The pause report (action 5) goes out before the state decides on stopping, so "report 6 5"
  // appears with no "stop 6" after it.
  manager.PauseTask(6);  // installed: not stopped
  manager.ResumeTask(5);
  // Reinstalling adds the task again with empty texts and reports action 4. It posts no name, so
  // 1045 appears once in the whole test.
  manager.ReInstall(6);
  manager.RetryDriverInstall();
  EXPECT_EQ(logic.calls, Lines({"add 5 [?dlgamename=Alpha] [store]", "report 5 0", "add 6 [] []",
                                "report 6 1", "report 5 5", "stop 5", "report 6 5", "restart 5",
                                "add 6 [] []", "report 6 4", "driverFailed 0", "recheckUsb"}));
  EXPECT_EQ(Posted(), Lines({"1045 Alpha"}));
  std::wstring ids, states, percents;
  manager.GetTaskStatusTexts(ids, states, percents);
  EXPECT_EQ(ids + L" " + states + L" " + percents, L"5|6 1|8 40|100");
}

TEST_F(AppTaskManagerTest, InstalledAppStatusAndAppInitList) {
  phone.AddGame(Full(900000901), "a", 3);
  phone.AddGame(Full(900000902), "b", -1000);  // below -999: 0
  phone.AddGame(Full(900000903), "c", 0);
  phone.AddGame(Full(900000904), "d", 7);
  phone.AddGame(Full(900000905), "e", 2);
  phone.AddGame(42, "f", 1);  // below the base: its own id
  // With no other uninstall active, the first request becomes current and the second queues, which
  // gives the status list one game of each kind.
  manager.UninstallApp(900000904, false);
  manager.UninstallApp(900000905, false);
  // Drops what the uninstall requests may have recorded, so that the comparison below sees only
  // the timing report sent while the status list is built.
  logic.calls.clear();
  // Each entry is the page id and a value: the game's number6 as a rule (3 stays 3, -1000 becomes
  // 0), but -1 for the running uninstall and -2 for the queued one, whatever their numbers 7 and
  // 2. Id 42 lies below the base and is listed unchanged.
  EXPECT_EQ(manager.BuildInstalledAppStatus(),
            L"900000901,3|900000902,0|900000903,0|900000904,-1|900000905,-2|42,1|");
  EXPECT_EQ(logic.calls, Lines({"timing"}));
  // Here the value is only 0 or 1: a number6 of 0 gives 0, and the others, -1000 included, give 1.
  // Uninstalls make no difference. The base is taken off every id, so 42 is listed as -8589934550.
  EXPECT_EQ(manager.BuildAppInitList(), L"900000901,1|900000902,1|900000903,0|900000904,1|"
                                        L"900000905,1|" +
                                            std::to_wstring(static_cast<int64_t>(42 - kBase)) + L",1|");
}

TEST(AppTaskManagerAlone, WithoutTheLogicWindowPageOperationsDoNothing) {
  CAppTaskManager manager;
  ScriptedDialogs dialogs;
  manager.SetDialogs(&dialogs);
  manager.StartDownload(5, L"x", false, "");
  manager.CancelTask(5);
  // Asks for a confirmation on purpose: the empty call list then shows that the manager gave up
  // before reaching the dialogs.
  manager.UninstallApp(5, true);
  EXPECT_TRUE(dialogs.calls.empty());
  // Nothing is known of the phone: no made-up list of installed games.
  EXPECT_EQ(manager.BuildInstalledAppStatus(), L"");
  EXPECT_EQ(manager.BuildAppInitList(), L"");
}

// ---- Device and install notices ----

TEST_F(AppTaskManagerTest, NoticesBecomeMessagesSinkCallsAndWizardSteps) {
  struct Case {
    const char* name;
    std::function<void(CAppTaskManager&)> raise;
    Lines posted;
    Lines sinkCalls;
    Lines dialogCalls;
    Lines logicCalls;
  } cases[] = {
      {"0 not connected", [](CAppTaskManager& m) { m.OnNotifyDeviceNotConnected(); }, {}, {},
       {"show wizard"}, {}},
      {"1 driver installing", [](CAppTaskManager& m) { m.OnNotifyDriverInstalling(); }, {"1029"},
       {}, {}, {}},
      {"2 driver downloading", [](CAppTaskManager& m) { m.OnNotifyDriverDownloading(); },
       {"1026"}, {}, {"hide wizard"}, {}},
      {"5 connected",
       [](CAppTaskManager& m) { m.OnNotifyDeviceConnected({L"Phone"}, L"1G", L"2G"); },
       {}, {"connected 1 1G 2G"}, {"hide wizard"}, {}},
      {"7 driver loading", [](CAppTaskManager& m) { m.OnNotifyDriverLoading(); }, {"1032"}, {},
       {}, {}},
      {"8 driver loaded", [](CAppTaskManager& m) { m.OnNotifyDriverLoaded(); }, {"1033"}, {}, {},
       {}},
      {"9 driver install failed", [](CAppTaskManager& m) { m.OnNotifyDriverInstallFailed(); },
       {"1030"}, {}, {}, {"driverFailed 1"}},
      {"11 storage full", [](CAppTaskManager& m) { m.OnNotifyStorageFull(); }, {"1043"}, {}, {},
       {}},
      {"13 game installed", [](CAppTaskManager& m) { m.OnNotifyGameInstalled("Alpha"); },
       {"1040 Alpha"}, {}, {}, {}},
      {"14 app status", [](CAppTaskManager& m) { m.OnNotifyAppStatus(12, 3); }, {},
       {"status 12 3"}, {}, {}},
      {"17 uninstall failed", [](CAppTaskManager& m) { m.OnNotifyUninstallFailed(); },
       {"1048 0"}, {}, {}, {}},
      {"19 game list ready", [](CAppTaskManager& m) { m.OnNotifyGameListReady(); },
       {"1049", "logic 3899"}, {"appinit"}, {}, {}},
      {"21 page command",
       [](CAppTaskManager& m) { EXPECT_TRUE(m.OnNotifyPageCommand(2, L"a", L"b", L"c", L"d")); },
       {}, {"page 2 a b c d"}, {}, {}},
      {"quiet slots",
       [](CAppTaskManager& m) {
         // These notices must leave no trace in any of the outlets, so the row's four lists are
         // empty.
         m.OnNotifyDriverDownloadFailed();
         m.OnNotifyChooseDevice({L"x"});
         m.OnNotifySelectedDeviceRemoved();
         m.OnNotifyInstallAborted();
         m.OnNotifyNextTask();
         m.OnNotifyUsbNotConnected();
         m.OnNotifyWifiConnect(1);
       },
       {}, {}, {}, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one manager and its recorders, so the lists are emptied before each; Posted()
    // empties its own.
    sink.calls.clear();
    dialogs.calls.clear();
    logic.calls.clear();
    c.raise(manager);
    EXPECT_EQ(Posted(), c.posted);
    EXPECT_EQ(sink.calls, c.sinkCalls);
    EXPECT_EQ(dialogs.calls, c.dialogCalls);
    EXPECT_EQ(logic.calls, c.logicCalls);
  }
  manager.HideDialogs();
  manager.RestoreDialogs();
  EXPECT_EQ(dialogs.calls, Lines({"hide all", "restore all"}));
  manager.SetEventSink(nullptr);
  // The sink would answer true, so false here comes from the manager itself, which has nobody to
  // ask.
  EXPECT_FALSE(manager.OnNotifyPageCommand(1, L"", L"", L"", L""));
}

// The face over the program's logic window: listener, sink and the shared flags.
TEST(AppTaskManagerWiring, JoiningTheProgramsLogicWindow) {
  TempFolder folder;
  LogicWindowSeams seams;
  // The lambda holds the folder by reference, so the folder is declared before the window and
  // outlives it.
  seams.kernel = [&folder] { return new ChannelKernel(ChannelFactoryTable(), folder.path()); };
  CPelmarUIDlg window(seams);
  CAppTaskManager manager;
  manager.SetUIDlg(&window);
  EXPECT_EQ(window.GetEventSink(), static_cast<IDeviceHelperEvent*>(&manager));
  // Adding a listener that is already there answers false. The test uses this as a probe: false
  // now means that SetUIDlg joined the manager, and true after Finalize means that it had left.
  EXPECT_FALSE(window.AddListener(&manager));  // already listening
  // The flags belong to the whole process, so values left by earlier tests are cleared first.
  GetUIStateFlags().Clear();
  manager.OnNotifyDriverInstallFailed();
  EXPECT_EQ(GetUIStateFlags().driverFailed, 1);
  manager.RetryDriverInstall();
  EXPECT_EQ(GetUIStateFlags().driverFailed, 0);
  EXPECT_TRUE(window.Flags().recheckUsb);
  manager.Finalize();
  EXPECT_TRUE(window.AddListener(&manager));  // it had left
  // The probe above has joined the manager again. It is declared after the window and so destroyed
  // first; leaving here keeps the window from holding a listener that no longer exists.
  window.RemoveListener(&manager);
}

}  // namespace
