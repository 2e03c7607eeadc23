// The download channel and the self-update channel on a real bus with real task managers against
// the HTTP peers; the self-update also from the start answer of the stand-in platform server
// through the server channel, and with a project-built update program that writes a marker.
#include "transfer/tasks/download_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/conf_file.h"
#include "foundation/deployment_settings.h"
#include "foundation/flat_record.h"
#include "foundation/general.h"
#include "protocol/server/pc2svr.h"
#include "tests/tools/platform-server/platform_server_support.h"
#include "transfer/tasks/auto_update.h"
#include "transfer/tasks/task_mgr.h"
#include "transfer/tasks/tests/task_test_support.h"

namespace {

const std::string kNginx = "http://127.0.0.1:27210";
const std::string kFault = "http://127.0.0.1:27211";

std::string PeerFile(const std::string& name) {
  return std::string("Z:") + HTTP_PEERS_STATE "/files/" + name;
}

std::string Md5Of(const std::string& path) {
  std::string hex;
  EXPECT_TRUE(CTaskMgr::FileMd5Hex(path, hex)) << path;
  return hex;
}

// A name no other run gives: process ids repeat from one test program to the next under one
// wineserver, and the fault peer stalls only the first request it ever sees for a name.
std::string UniqueName(const std::string& tag, const std::string& ext) {
  static std::atomic<int> counter{0};
  static const DWORD started = GetTickCount();
  return "dlmgr-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(started) + "-" +
         std::to_string(counter++) + "-" + tag + ext;
}

// A copy of a file under a name of this test process, so the fault peer's "first request
// stalls" holds for it and nothing another test serves is touched.
std::string ServeCopy(const std::string& source, const std::string& tag, const std::string& ext) {
  const std::string name = UniqueName(tag, ext);
  EXPECT_TRUE(CopyFileA(source.c_str(), PeerFile(name).c_str(), FALSE)) << name;
  return name;
}

// A small file of its own content under a name of this test process.
std::string ServeText(const std::string& text, const std::string& tag) {
  const std::string name = UniqueName(tag, ".bin");
  FILE* f = std::fopen(PeerFile(name).c_str(), "wb");
  EXPECT_NE(f, nullptr) << name;
  if (f) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  return name;
}

// The lines of a text file, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Whether nginx has logged a request for the path.
bool NginxServed(const std::string& path) {
  return tasktest::ReadUnixFile(HTTP_PEERS_STATE "/access.log").find(" " + path) != std::string::npos;
}

GameDownloadRecord Record(const std::string& url, uint32_t kind, const std::string& md5 = "") {
  GameDownloadRecord record;
  record.url = url;
  record.kind = kind;
  record.md5 = md5;
  return record;
}

uint8_t U8(const KVPacketPtr& p, int32_t key) {
  uint8_t v = 0xEE;
  if (const CKeyPair* pair = p->Find(key)) pair->GetUInt8(v);
  return v;
}

DlFileInfo InfoOf(const KVPacketPtr& p) {
  DlFileInfo info;
  p->GetRecord(kKeyTaskFileInfo, info);
  return info;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The main window: a top-level window on a thread of its own, shown or hidden, that records the
// WM_COMMAND values it gets.
class MainWindow {
 public:
  explicit MainWindow(bool visible) : visible_(visible) {
    thread_ = std::thread([this] { Run(); });
    bustest::WaitUntil([this] { return ready_.load(); }, 5000);
  }
  ~MainWindow() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window = nullptr;

  std::vector<WPARAM> Commands() {
    std::lock_guard<std::mutex> guard(mutex_);
    return commands_;
  }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindow* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_COMMAND) {
      std::lock_guard<std::mutex> guard(self->mutex_);
      self->commands_.push_back(wParam);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void Run() {
    threadId_ = GetCurrentThreadId();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DownloadMgrTestMainWindow";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, L"main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                             nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (visible_) ShowWindow(window, SW_SHOWNOACTIVATE);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    ready_ = true;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(window);
  }

  bool visible_;
  std::thread thread_;
  DWORD threadId_ = 0;
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  std::vector<WPARAM> commands_;
};

struct Options {
  bool mainVisible = false;
  bool newHall = true;
  bool serverChannel = false;        // the platform stand-in and the server channel
  std::string startAnswer;           // the stand-in's start answer (JSON values), when set
  TaskMgrTiming timing;
};

// The bus with the download channel, the self-update channel, a logic window, a main window, a
// channel that catches the stop requests for the server (1008) and, optionally, the server
// channel against the platform stand-in.
class DownloadChannelTest : public ::testing::Test {
 protected:
  void Start(const Options& options = Options()) {
    static WinsockInit winsock;
    platformtest::ClearProxyEnvironment();
    mainWindow.reset(new MainWindow(options.mainVisible));
    if (options.serverChannel) {
      std::vector<std::string> args;
      if (!options.startAnswer.empty()) {
        fixture_ = "/tmp/pm-" + UniqueName("fixture", ".json");
        FILE* f = std::fopen(platformtest::UnixToWindowsPath(fixture_).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(("{\"1\": " + options.startAnswer + "}").c_str(), f);
        std::fclose(f);
        args = {"--fixtures", fixture_};
      }
      server.reset(new platformtest::PlatformServer);
      ASSERT_TRUE(server->Start(args));
      DeploymentSettings settings;
      settings.gameHallServer = server->HostSetting();
      SetDeploymentSettings(settings);
    }
    commMgr.reset(new CCommMgr(0, "", 0, "", ""));
    context.reset(new AppContext(commMgr.get(), folder.path()));
    commMgr->SetContext(context.get());
    ChannelKernelParams params;
    params.notifyWindow = logic.window;
    params.mainWindow = mainWindow->window;
    context->SetStartParams(params);
    TaskFolders folders;
    folders.downloadDir = folder.path() + "\\dl";
    folders.driverDir = folder.path() + "\\drv";
    downloads.reset(new CDownloadMgr(context.get(), folder.path(), folders, options.timing));
    newHall = options.newHall;
    updates.reset(new CAutoUpdate(context.get(), folder.path(), [this] { return newHall.load(); }));
    stopRequests.reset(new bustest::RecordingChannel(context.get(), CMD_REQ_STOPDL, CMD_REQ_STOPDL + 1));
    if (options.serverChannel) {
      ASSERT_NE(context->GetYvoModule(), nullptr);
      serverChannel.reset(new CPC2Svr(context.get(), folder.path()));
    }
    runner.reset(new tasktest::DispatcherRunner(context.get()));
    dispatcher = std::thread([this] { commMgr->DispatchLoop(); });
  }

  void TearDown() override {
    StopBus();
    for (const std::string& name : served_) DeleteFileA(PeerFile(name).c_str());
  }

  // Ends the bus and its channels; what the peers serve stays.
  void StopBus() {
    if (dispatcher.joinable()) {
      commMgr->RequestStop();
      dispatcher.join();
    }
    runner.reset();
    serverChannel.reset();
    stopRequests.reset();
    updates.reset();
    downloads.reset();
    context.reset();
    commMgr.reset();
    mainWindow.reset();
    server.reset();
    SetDeploymentSettings(DeploymentSettings());
    if (!fixture_.empty()) DeleteFileA(platformtest::UnixToWindowsPath(fixture_).c_str());
  }

  std::string Serve(const std::string& source, const std::string& tag, const std::string& ext = ".bin") {
    served_.push_back(ServeCopy(source, tag, ext));
    return served_.back();
  }
  std::string ServeContent(const std::string& text, const std::string& tag) {
    served_.push_back(ServeText(text, tag));
    return served_.back();
  }

  void Post(uint32_t command, KVPacketPtr packet) { commMgr->Post(ConnInfo(), command, packet); }
  void StartDownload(const GameDownloadRecord& record) {
    KVPacketPtr packet(new KVPacket);
    packet->SetRecord(kKeyDlRecord, record);
    Post(CMD_STARTDL, packet);
  }
  void StopDownload(const std::string& url) {
    KVPacketPtr packet(new KVPacket);
    packet->SetString(kKeyDlUrl, url);
    Post(CMD_STOPDL, packet);
  }

  // Lets the dispatcher handle what was posted before, and what its handlers posted in turn.
  void Drain() {
    EXPECT_TRUE(runner->Run([] {}));
    EXPECT_TRUE(runner->Run([] {}));
  }
  // Read on the dispatcher, after everything posted before has been handled.
  size_t TaskCount() {
    Drain();
    size_t n = 0;
    EXPECT_TRUE(runner->Run([&] { n = downloads->TaskCount(); }));
    return n;
  }
  CDownloadMgr::FSM_STATE State() {
    CDownloadMgr::FSM_STATE s = CDownloadMgr::kEnded;
    EXPECT_TRUE(runner->Run([&] { s = downloads->State(); }));
    return s;
  }
  // The answer of 776 as a task manager gets it.
  uint8_t HallOrDriverAnswer() {
    uint8_t answer = 0xEE;
    EXPECT_TRUE(runner->Run([&] {
      KVPacketPtr query(new KVPacket);
      if (runner->Dispatch(CMD_HALLORDRRIVE_DOWNLOADING, query)) answer = U8(query, kKeyTaskHallOrDriver);
    }));
    return answer;
  }
  std::vector<int32_t> StopRequestIds() {
    std::vector<int32_t> ids;
    for (const KVPacketPtr& p : stopRequests->Packets()) {
      int32_t id = 0;
      p->GetInt32(kKeyDlGameId, id);
      ids.push_back(id);
    }
    return ids;
  }
  size_t Count(uint32_t windowCommand) { return logic.Commands(windowCommand).size(); }
  bool WaitForCount(uint32_t windowCommand, size_t n, int timeoutMs = 30000) {
    return bustest::WaitUntil([&] { return Count(windowCommand) >= n; }, timeoutMs);
  }

  TempFolder folder;
  tasktest::RecordingWindow logic;
  std::unique_ptr<MainWindow> mainWindow;
  std::unique_ptr<platformtest::PlatformServer> server;
  std::unique_ptr<CCommMgr> commMgr;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<CDownloadMgr> downloads;
  std::unique_ptr<CAutoUpdate> updates;
  std::unique_ptr<bustest::RecordingChannel> stopRequests;
  std::unique_ptr<CPC2Svr> serverChannel;
  std::unique_ptr<tasktest::DispatcherRunner> runner;
  std::atomic<bool> newHall{true};
  std::thread dispatcher;

 private:
  std::string fixture_;
  std::vector<std::string> served_;
};

// ---- The download channel ---------------------------------------------------------------------

TEST_F(DownloadChannelTest, TwoRequestsForOneUrlRunOneDownload) {
  Start();
  const std::string name = Serve(PeerFile("mid.bin"), "twice");
  const GameDownloadRecord record = Record(kNginx + "/files/" + name, kDlKindGame);
  StartDownload(record);
  StartDownload(record);
  ASSERT_TRUE(WaitForCount(CMD_DL_COMPLETE, 1));
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(Count(CMD_BEG_DL), 1u);
  EXPECT_EQ(Count(CMD_DL_COMPLETE), 1u);
  EXPECT_EQ(Md5Of(InfoOf(logic.Commands(CMD_DL_COMPLETE)[0].packet).localPath),
            Md5Of(PeerFile("mid.bin")));

  // Ended, the URL takes a new request (which finds the file downloaded before).
  StartDownload(record);
  ASSERT_TRUE(WaitForCount(CMD_DL_COMPLETE, 2));
  EXPECT_EQ(Count(CMD_BEG_DL), 1u);
}

TEST_F(DownloadChannelTest, StopsByUrlOrGameIdAndAsksTheServerToStop) {
  Start();
  const std::string slow = kNginx + "/slow/mid.bin";
  struct Case {
    const char* label;
    std::string started;
    int32_t gameId;        // the started record's
    std::string stopped;
    size_t tasksLeft;
    std::vector<int32_t> stopIds;
  };
  const std::vector<Case> cases = {
      {"by URL, with a game id", slow + "?dlgameid=71", 71, slow + "?dlgameid=71", 0, {71}},
      {"by URL, without a game id", slow + "?x=1", -1, slow + "?x=1", 0, {}},
      {"by game id, the URL gone", slow + "?dlgameid=72&a=1", 72, kNginx + "/gone?dlgameid=72", 0, {72}},
      {"game id of no download", slow + "?dlgameid=73", 73, kNginx + "/gone?dlgameid=74", 1, {74}},
      {"neither", slow + "?dlgameid=75", 75, kNginx + "/gone", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t before = stopRequests->Count();
    GameDownloadRecord record = Record(c.started, kDlKindGame);
    record.gameId = c.gameId;
    StartDownload(record);
    ASSERT_EQ(TaskCount(), 1u);
    StopDownload(c.stopped);
    EXPECT_EQ(TaskCount(), c.tasksLeft);
    std::vector<int32_t> ids = StopRequestIds();
    ids.erase(ids.begin(), ids.begin() + static_cast<long>(before));
    EXPECT_EQ(ids, c.stopIds);
    // What is left is stopped by its own URL (that request goes to the server too).
    if (c.tasksLeft) StopDownload(c.started);
    EXPECT_EQ(TaskCount(), 0u);
  }
  // A stopped download ends without a notice.
  EXPECT_EQ(Count(CMD_DL_COMPLETE) + Count(CMD_DL_FAIL), 0u);
}

TEST_F(DownloadChannelTest, TheHallDownloadWaitsForItsAddress) {
  Start();
  const std::string name = Serve(PeerFile("small.bin"), "hall", ".apk");
  const std::string url = kNginx + "/files/" + name;
  Post(CMD_DL_HALL, KVPacketPtr(new KVPacket));
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(Count(CMD_BEG_DL), 0u);

  auto hallUrl = [&](const std::string& address, uint8_t takeNew, bool cut) {
    ByteVector buffer(2 + address.size());
    PacketWriter writer(buffer);
    writer.WriteString(address);
    buffer.resize(cut ? 3 : writer.used);
    KVPacketPtr packet(new KVPacket);
    packet->SetBuffer(kKeyDlHallAddress, buffer);
    packet->SetString(kKeyDlHallMd5, Md5Of(PeerFile(name)));
    packet->SetUInt8(kKeyDlHallTakeNew, takeNew);
    Post(CMD_HALL_URL, packet);
  };
  // Information not to be taken now does not start the waiting download.
  hallUrl(kNginx + "/files/elsewhere.apk", 0, false);
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(Count(CMD_WIN_KILLDLHALL_TIMER), 0u);
  // A cut address is not kept; the new one is, and the download starts with it.
  hallUrl(url, 1, false);
  ASSERT_TRUE(WaitForCount(CMD_DL_COMPLETE, 1));
  EXPECT_EQ(Count(CMD_WIN_KILLDLHALL_TIMER), 1u);
  const DlFileInfo info = InfoOf(logic.Commands(CMD_DL_COMPLETE)[0].packet);
  EXPECT_EQ(info.url, url);
  EXPECT_EQ(info.kind, kDlKindHall);
  EXPECT_EQ(info.gameId, 0);
  hallUrl(kNginx + "/files/other.apk", 1, true);
  Post(CMD_DL_HALL, KVPacketPtr(new KVPacket));
  ASSERT_TRUE(WaitForCount(CMD_DL_COMPLETE, 2));
  EXPECT_EQ(InfoOf(logic.Commands(CMD_DL_COMPLETE)[1].packet).url, url);
  EXPECT_EQ(Count(CMD_WIN_KILLDLHALL_TIMER), 1u);
}

TEST_F(DownloadChannelTest, AnswersWhetherADriverOrTheHallDownloads) {
  Start();
  struct Case {
    const char* label;
    uint32_t kind;
    uint8_t answer;
  };
  const Case cases[] = {
      {"game", kDlKindGame, 0},
      {"driver package", kDlKindDriver, 1},
      {"hall app", kDlKindHall, 1},
  };
  const std::string md5 = Md5Of(PeerFile("mid.bin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string slow = kNginx + "/slow/mid.bin?kind=" + std::to_string(c.kind);
    StartDownload(Record(slow, c.kind, md5));
    ASSERT_EQ(TaskCount(), 1u);
    EXPECT_EQ(HallOrDriverAnswer(), c.answer);
    StopDownload(slow);
    EXPECT_EQ(TaskCount(), 0u);
    EXPECT_EQ(HallOrDriverAnswer(), 0);

    // The asking task manager is itself the download: its end notice says so.
    const size_t done = Count(CMD_DL_COMPLETE);
    const std::string name = ServeContent(std::string("asked by a ") + c.label, "ask");
    StartDownload(Record(kNginx + "/files/" + name, c.kind, Md5Of(PeerFile(name))));
    ASSERT_TRUE(WaitForCount(CMD_DL_COMPLETE, done + 1));
    EXPECT_EQ(U8(logic.Commands(CMD_DL_COMPLETE)[done].packet, kKeyTaskHallOrDriver), c.answer);
  }
}

TEST_F(DownloadChannelTest, ALateEndOfAReplacedTaskManagerDoesNotEndTheNewOne) {
  Start();
  const std::string slow = kNginx + "/slow/mid.bin?late=1";
  StartDownload(Record(slow, kDlKindGame));
  ASSERT_EQ(TaskCount(), 1u);
  // An end that does not come from the entry's task manager (as a late one of a replaced task
  // manager would) leaves the download alone.
  KVPacketPtr end(new KVPacket);
  end->SetString(kKeyDlUrl, slow);
  end->connId = 0;
  Post(CMD_DOWNLOAD_COMPLETE, end);
  EXPECT_EQ(TaskCount(), 1u);
  // A second request for a download that runs is still ignored.
  StartDownload(Record(slow, kDlKindGame));
  EXPECT_EQ(TaskCount(), 1u);
  EXPECT_EQ(Count(CMD_BEG_DL), 1u);
  StopDownload(slow);
  EXPECT_EQ(TaskCount(), 0u);
}

// ---- The self-update --------------------------------------------------------------------------

// The start answer's values (the stand-in's field order) with the first and the third address.
std::string StartAnswer(uint32_t type, uint32_t version, const std::string& url1,
                        const std::string& md51, const std::string& url3, const std::string& md53) {
  return "[" + std::to_string(type) + ", " + std::to_string(version) + ", \"" + url1 +
         "\", 4096, \"" + md51 +
         "\", \"text6\", \"310\", \"returned-token\", \"http://127.0.0.1:1/hall.apk\", "
         "\"fedcba9876543210fedcba9876543210\", 8192, 1, 8589934592, \"" +
         url3 + "\", 512, \"" + md53 + "\", \"http://127.0.0.1:1/drivers.zip\", 1024, \"driver\", 1, 1]";
}

class SelfUpdateTest : public DownloadChannelTest {
 protected:
  // Serves a copy of the update program; its URL and MD5.
  void ServeUpdate() {
    updateName = Serve("Z:" UPDATE_MARKER, "update", ".exe");
    updateUrl = kNginx + "/files/" + updateName;
    updateMd5 = Md5Of(PeerFile(updateName));
  }
  // Starts with the server channel and lets it ask for the start answer.
  void StartFromServer(Options options, uint32_t type, const std::string& url, const std::string& md5,
                       uint32_t version = 20030) {
    options.serverChannel = true;
    options.startAnswer = StartAnswer(type, version, url, md5, url, md5);
    Start(options);
    Post(CMD_REQ_START, KVPacketPtr(new KVPacket));
  }
  std::string Conf() { return tasktest::ReadLocalFile(updates->ConfPath()); }

  std::string updateName, updateUrl, updateMd5;
};

TEST_F(SelfUpdateTest, TheStartAnswerAsksForTheUpdateOfItsKindFromItsAddress) {
  struct Case {
    const char* label;
    uint32_t type, version;
    bool newHall;
    bool asked;
    uint32_t kind;
    const char* url;
  };
  const Case cases[] = {
      {"own build", 1, 20026, true, false, 0, ""},
      {"next build, older hall: third address", 1, 20027, false, true, kDlKindUpdate, "http://u/3"},
      {"recent hall: first address", 1, 20027, true, true, kDlKindUpdate, "http://u/1"},
      {"type 2: exclusive", 2, 30000, true, true, kDlKindExclusiveUpdate, "http://u/1"},
  };
  // A channel in the download channel's place records what is asked for.
  static WinsockInit winsock;
  CCommMgr commMgr(0, "", 0, "", "");
  AppContext context(&commMgr, folder.path());
  commMgr.SetContext(&context);
  bustest::RecordingChannel downloadsStandIn(&context, CMD_DOWNLOADMGR_BEG, CMD_DOWNLOADMGR_END);
  std::atomic<bool> hall{false};
  CAutoUpdate update(&context, folder.path(), [&] { return hall.load(); });
  std::thread loop([&] { commMgr.DispatchLoop(); });
  struct Join {
    CCommMgr& bus;
    std::thread& thread;
    ~Join() {
      bus.RequestStop();
      thread.join();
    }
  } join{commMgr, loop};
  // Two marker posts in turn: when the second arrives, what the answer's handler posted has too.
  auto settle = [&] {
    for (int i = 0; i < 2; ++i) {
      const size_t n = downloadsStandIn.Count();
      commMgr.Post(ConnInfo(), CMD_DL_HALL, KVPacketPtr(new KVPacket));
      ASSERT_TRUE(bustest::WaitUntil([&] {
        const std::vector<bustest::Call> calls = downloadsStandIn.Calls();
        for (size_t k = n; k < calls.size(); ++k) {
          if (calls[k].command == CMD_DL_HALL) return true;
        }
        return false;
      }));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    hall = c.newHall;
    const size_t before = downloadsStandIn.Count();
    StartRspInfo info;
    info.updateType = c.type;
    info.newestVersion = c.version;
    info.updatePackage.url = "http://u/1";
    info.updatePackage.md5 = "11111111111111111111111111111111";
    info.updatePackage.size = 1001;
    info.hallPackage.url = "http://u/2";
    info.secondUpdate.url = "http://u/3";
    info.secondUpdate.md5 = "33333333333333333333333333333333";
    info.secondUpdate.size = 3003;
    KVPacketPtr packet(new KVPacket);
    packet->SetRecord(CAutoUpdate::kKeyStartRsp, info);
    commMgr.Post(ConnInfo(), CMD_AU_START_RSP, packet);
    settle();
    std::vector<KVPacketPtr> starts;
    const std::vector<KVPacketPtr> got = downloadsStandIn.Packets();
    for (size_t k = before; k < got.size(); ++k) {
      if (got[k]->commandId == CMD_STARTDL) starts.push_back(got[k]);
    }
    ASSERT_EQ(starts.size(), c.asked ? 1u : 0u);
    if (!c.asked) continue;
    GameDownloadRecord record;
    ASSERT_TRUE(starts[0]->GetRecord(kKeyDlRecord, record));
    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(record.url, c.url);
    const bool first = std::string(c.url) == "http://u/1";
    EXPECT_EQ(record.md5, first ? info.updatePackage.md5 : info.secondUpdate.md5);
    EXPECT_EQ(record.size, first ? 1001u : 3003u);
  }
}

TEST_F(SelfUpdateTest, StartedHiddenAndTheProgramAskedToExit) {
  ServeUpdate();
  StartFromServer(Options(), 1, updateUrl, updateMd5);
  ASSERT_TRUE(bustest::WaitUntil([&] { return !mainWindow->Commands().empty(); }, 60000));
  EXPECT_EQ(mainWindow->Commands(), std::vector<WPARAM>{kMainWindowExitCommand});
  // The downloaded copy ran.
  const std::string local = folder.path() + "\\dl\\" + updateName;
  EXPECT_TRUE(bustest::WaitUntil([&] { return FileExists(local + ".ran"); }, 30000)) << local;
  EXPECT_FALSE(FileExists(updates->ConfPath()));
  // A self-update shows nothing at the logic window, and the channel took it off its list.
  EXPECT_EQ(Count(CMD_BEG_DL) + Count(CMD_DL_COMPLETE), 0u);
  EXPECT_EQ(TaskCount(), 0u);
}

TEST_F(SelfUpdateTest, WithTheMainWindowShownOnlyTheConfIsWritten) {
  ServeUpdate();
  {
    ConfFile old(folder.path() + "\\autoupdate.conf");
    old.SetString("other_key", "kept");
    old.SetString(kUpdateFileKey, "C:\\old.exe");
    old.SetString(kUpdateVerKey, "20001");
    old.Save();
  }
  Options options;
  options.mainVisible = true;
  StartFromServer(options, 1, updateUrl, updateMd5);
  // Not by polling the file: a reader holding it open makes its replacement fail. Once nginx has
  // served the update and the channel has let its task manager go, 1794 (posted before the
  // end) has been handled.
  ASSERT_TRUE(bustest::WaitUntil([&] { return NginxServed("/files/" + updateName); }, 60000));
  ASSERT_TRUE(bustest::WaitUntil([&] { return TaskCount() == 0; }, 60000));
  const std::string local = folder.path() + "\\dl\\" + updateName;
  const std::vector<std::string> expected = {"other_key = kept", "update_file = " + local,
                                             "update_md5 = " + updateMd5, "update_ver = 20030"};
  EXPECT_EQ(Lines(Conf()), expected);
  EXPECT_TRUE(mainWindow->Commands().empty());
  EXPECT_FALSE(FileExists(local + ".ran"));
}

TEST_F(SelfUpdateTest, AnUpdateThatDoesNotMatchItsMd5IsNeitherStartedNorNoted) {
  ServeUpdate();
  // The start answer names another MD5: the download ends at its check.
  StartFromServer(Options(), 1, updateUrl, "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(bustest::WaitUntil([&] { return NginxServed("/files/" + updateName); }, 30000));
  ASSERT_TRUE(bustest::WaitUntil([&] { return TaskCount() == 0; }, 30000));

  // A checked file replaced by another before it is started (the record names small.bin's MD5).
  auto complete = [&](const std::string& path, const std::string& md5) {
    DlFileInfo info;
    info.localPath = path;
    info.kind = kDlKindUpdate;
    info.md5 = md5;
    KVPacketPtr done(new KVPacket);
    done->SetRecord(kKeyTaskFileInfo, info);
    Post(CMD_AU_DLCOMPLETE, done);
  };
  const std::string swapped = folder.path() + "\\swapped.exe";
  ASSERT_TRUE(CopyFileA("Z:" UPDATE_MARKER, swapped.c_str(), FALSE));
  complete(swapped, Md5Of(PeerFile("small.bin")));
  // Then one that matches: the exit command it posts is the first and only one.
  const std::string good = folder.path() + "\\good.exe";
  ASSERT_TRUE(CopyFileA("Z:" UPDATE_MARKER, good.c_str(), FALSE));
  complete(good, updateMd5);
  ASSERT_TRUE(bustest::WaitUntil([&] { return FileExists(good + ".ran"); }, 30000));
  ASSERT_TRUE(bustest::WaitUntil([&] { return !mainWindow->Commands().empty(); }));
  EXPECT_EQ(mainWindow->Commands(), std::vector<WPARAM>{kMainWindowExitCommand});
  EXPECT_FALSE(FileExists(swapped + ".ran"));
  EXPECT_FALSE(FileExists(folder.path() + "\\dl\\" + updateName));
  EXPECT_FALSE(FileExists(updates->ConfPath()));
}

TEST_F(SelfUpdateTest, AnUpdateThatCannotBeStartedIsNotedAndTheProgramStays) {
  // Not a program: ShellExecuteA finds nothing to open it with.
  const std::string name = Serve(PeerFile("small.bin"), "noprogram", ".nothing-opens-this");
  const std::string md5 = Md5Of(PeerFile(name));
  StartFromServer(Options(), 1, kNginx + "/files/" + name, md5);
  ASSERT_TRUE(bustest::WaitUntil([&] { return FileExists(updates->ConfPath()); }, 60000));
  const std::string conf = Conf();
  const std::vector<std::string> expected = {"update_file = " + folder.path() + "\\dl\\" + name,
                                             "update_md5 = " + md5, "update_ver = 20030"};
  EXPECT_EQ(Lines(conf), expected);
  EXPECT_TRUE(mainWindow->Commands().empty());
}

TEST_F(SelfUpdateTest, AnExclusiveUpdateEndsAndTheChannelTakesWorkAgain) {
  struct Case {
    const char* label;
    bool matches;
  };
  const Case cases[] = {{"downloaded", true}, {"failed at its MD5", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StopBus();
    DeleteFileA((folder.path() + "\\autoupdate.conf").c_str());
    Options options;
    options.mainVisible = true;
    // The first request stalls, so the update is still running while the other requests come.
    options.timing.segmentStallMs = 1500;
    // Larger than what the stalling first answer gives; the update is noted, not run.
    const std::string name = Serve(PeerFile("mid.bin"), c.matches ? "exclusive" : "exclusive-bad", ".exe");
    const std::string url = kFault + "/stall/" + name;
    StartFromServer(options, 2, url, c.matches ? Md5Of(PeerFile("mid.bin")) : std::string(32, 'a'));
    ASSERT_TRUE(bustest::WaitUntil([&] { return State() == CDownloadMgr::kExclusive; }));
    // While it runs no other download is taken.
    const std::string other = Serve(PeerFile("small.bin"), "other");
    StartDownload(Record(kNginx + "/files/" + other, kDlKindGame));
    EXPECT_EQ(TaskCount(), 1u);

    ASSERT_TRUE(bustest::WaitUntil([&] { return State() == CDownloadMgr::kRunning; }, 60000));
    EXPECT_EQ(TaskCount(), 0u);
    if (c.matches) {
      ASSERT_TRUE(bustest::WaitUntil([&] { return FileExists(updates->ConfPath()); }));
      EXPECT_EQ(Lines(Conf()).at(0), "update_file = " + folder.path() + "\\dl\\" + name);
    } else {
      EXPECT_FALSE(FileExists(updates->ConfPath()));
    }
    const size_t done = Count(CMD_DL_COMPLETE);
    StartDownload(Record(kNginx + "/files/" + other, kDlKindGame));
    ASSERT_TRUE(WaitForCount(CMD_DL_COMPLETE, done + 1));
    EXPECT_EQ(InfoOf(logic.Commands(CMD_DL_COMPLETE).back().packet).url, kNginx + "/files/" + other);
  }
}

TEST_F(SelfUpdateTest, ADownloadStoppedByAnExclusiveUpdateRunsWhenAskedAgain) {
  ServeUpdate();
  Options options;
  options.mainVisible = true;
  Start(options);
  const std::string slowName = Serve(PeerFile("mid.bin"), "stopped");
  const std::string stopped = kFault + "/stall/" + slowName;
  StartDownload(Record(stopped, kDlKindGame));
  ASSERT_EQ(TaskCount(), 1u);

  StartDownload(Record(updateUrl, kDlKindExclusiveUpdate, updateMd5));
  ASSERT_TRUE(bustest::WaitUntil([&] { return FileExists(updates->ConfPath()); }, 60000));
  EXPECT_EQ(State(), CDownloadMgr::kRunning);
  // The stopped one is kept but fetches nothing; asked again, it is replaced and runs.
  EXPECT_EQ(TaskCount(), 1u);
  StartDownload(Record(stopped, kDlKindGame));
  ASSERT_TRUE(WaitForCount(CMD_DL_COMPLETE, 2, 60000));
  EXPECT_EQ(Md5Of(InfoOf(logic.Commands(CMD_DL_COMPLETE).back().packet).localPath),
            Md5Of(PeerFile("mid.bin")));
  EXPECT_EQ(TaskCount(), 0u);
}

}  // namespace
