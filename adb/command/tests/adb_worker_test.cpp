// The worker over a stand-in of the adb client: the routes and their keys, the property query
// with its build.prop fallback, refused lines, the stop flag, a busy worker with a full ring, and
// the progress notices of the output sink. Results are read from a message-only logic window and
// from a channel on a real bus.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "adb/command/adb_command_queue.h"
#include "adb/command/adb_commands.h"
#include "adb/host/adb_host.h"
#include "foundation/command_ids.h"
#include "foundation/process_values.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/window_messages.h"

namespace {

// What the stand-in client answers to a command (the words after the executable, joined by
// blanks): printed text and return code; optionally something to do while it runs.
struct Answer {
  std::string output;
  int rc = 0;
  // Runs on the worker's thread before the output is handed over, so a test can block the worker
  // or set the stop flag in the middle of a command.
  std::function<void()> during;
};

// Guards the answers and the list of run lines, which the test thread and the worker's thread both
// use.
std::mutex g_mutex;
std::map<std::string, Answer> g_answers;
std::vector<std::string> g_ran;

// Takes the place of the real client entry. The line is recorded before the lookup, so a command
// without an answer still counts as run; it returns 1 and prints nothing.
int FakeClient(int count, char** words) {
  std::string line;
  // Word 0 is the executable and is skipped: the words path, "shell", "df" give the key "shell
  // df".
  for (int i = 1; i < count; i++) line += (i > 1 ? " " : "") + std::string(words[i]);
  Answer answer;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_ran.push_back(line);
    auto it = g_answers.find(line);
    if (it == g_answers.end()) return 1;
    // Copied so that the lock is free while the answer's function runs. That function may block
    // for seconds, and the test thread needs the same lock meanwhile to add answers.
    answer = it->second;
  }
  if (answer.during) answer.during();
  if (!answer.output.empty()) adb_output_sink(answer.output.c_str(), (int)answer.output.size());
  return answer.rc;
}

// Replaces an earlier answer to the same line. It has to be called before the command is queued,
// or the worker may run the line first and get the return code 1.
void Answer_(const std::string& line, const std::string& output, int rc = 0,
             std::function<void()> during = nullptr) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_answers[line] = Answer{output, rc, during};
}

// Gives a copy, so the caller can go through it while the worker keeps adding lines.
std::vector<std::string> Ran() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_ran;
}

// What reached the logic window.
struct WindowMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  bool hasText = false;
  std::wstring text;     // CMD_DRIVER_ADB_RESULT
  // The start value is one that no test expects, so a key missing from the packet shows up as a
  // mismatch.
  int32_t key0 = -99, key42 = -99, key43 = -99;
  std::string key1;      // WM_UIDLG_COMMAND
};
// Needs no lock: the window procedure runs on the thread that created the window, which is the
// test thread.
std::vector<WindowMessage> g_window;

LRESULT CALLBACK LogicWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_UIDLG_COMMAND) {
    KVPacketPtr packet = TakeWindowPacket(lParam);
    WindowMessage m;
    m.message = message;
    m.wParam = wParam;
    m.hasText = static_cast<bool>(packet);
    if (packet) {
      packet->GetInt32(0, m.key0);
      packet->GetInt32(42, m.key42);
      packet->GetInt32(43, m.key43);
      packet->GetString(1, m.key1);
    }
    g_window.push_back(m);
    return 0;
  }
  if (message == CMD_DRIVER_ADB_RESULT) {
    // For this message lParam is a heap string or null. The receiver owns it, so the text is
    // copied into the record and the string deleted here.
    std::wstring* text = reinterpret_cast<std::wstring*>(lParam);
    WindowMessage m;
    m.message = message;
    m.wParam = wParam;
    // Null stands for a run without any text and is recorded apart from an empty string.
    m.hasText = text != nullptr;
    if (text) m.text = *text;
    g_window.push_back(m);
    delete text;
    return 0;
  }
  // The messages sent during window creation must get their default answers, or CreateWindowExW
  // would fail.
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateLogicWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = LogicWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"AdbWorkerTestLogicWindow";
  // The class stays registered for the life of the process. From the second test on the call fails
  // because the name exists, and the window is created from the first registration.
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, L"AdbWorkerTestLogicWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

// One result packet as read from the bus: key 0 is the status, 1 the text, 42 the status number,
// 43 the command id again, 39 the job id and 40 its sub id.
struct BusResult {
  uint32_t command = 0;
  int32_t key0 = -99, key42 = -99, key43 = -99, key39 = -99, key40 = -99;
  bool hasKey1 = false;
  std::string key1;
};

// Runs the real worker thread over FakeClient. SetUp prepares the window, the bus and the client
// entry before the thread starts; TearDown ends the thread before it takes them away.
class AdbWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No server start from the idle check can reach a real executable.
    SetAdbExecutableName("norb-absent.exe");
    // Read after the name change, because the worker only runs lines that begin with the current
    // executable.
    q = GetQuotedAdbPath();
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_answers.clear();
      g_ran.clear();
    }
    g_window.clear();
    window = CreateLogicWindow();
    ChannelKernelParams params;
    // The window has to exist by now: the worker finds its logic window through the start
    // parameters.
    params.notifyWindow = window;
    bus.context->SetStartParams(params);
    channel.reset(new bustest::RecordingChannel(bus.context.get(), 1, 3840));
    SetStatusNumber(5);
    // Set before the thread starts, so no command can reach the real client.
    SetAdbClientEntry(FakeClient);
    // A flag left at 1 would end the new worker at once.
    AdbWorkerStopFlag() = 0;
    ASSERT_TRUE(StartAdbCommandThread(bus.context.get()));
  }

  void TearDown() override {
    // Comes first: a worker still held in "shell sleep" could stay there for 10 seconds, longer
    // than the 5 seconds waited below.
    ReleaseWorker();
    AdbWorkerStopFlag() = 1;
    EXPECT_TRUE(WaitAdbCommandThread(5000));
    AdbWorkerStopFlag() = 0;
    AdbCommand leftover;
    // The ring outlives the thread, and commands left in it would be run by the worker of the next
    // test.
    while (PopAdbCommand(leftover)) {
    }
    SetAdbClientEntry(nullptr);
    channel.reset();
    DestroyWindow(window);
    // Closed only now, since the held command waits on these handles from the worker's thread.
    for (HANDLE event : {release_, running_}) {
      if (event) CloseHandle(event);
    }
  }

  // Keeps the worker inside a run of "shell sleep" (queued with the given result id) until
  // ReleaseWorker, so that the ring can be filled behind it.
  void HoldWorker(int resultId) {
    // Both events are manual-reset: once signalled they stay so, and it does not matter whether
    // the wait or the signal comes first.
    release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    running_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = release_, running = running_;
    Answer_("shell sleep", "", 0, [release, running] {
      SetEvent(running);
      // The limit keeps a failed test from blocking the worker for good.
      WaitForSingleObject(release, 10000);
    });
    QueueAdbCommand(q + " shell sleep", resultId, 0, 1, "", "", -1, -1);
    // Once the command is running it has left the ring, so all 32 places are free for the test. A
    // failure here only returns from this helper, not from the test that called it.
    ASSERT_EQ(WaitForSingleObject(running, 5000), WAIT_OBJECT_0);
  }
  // May be called more than once; TearDown calls it even if the test already did or never held the
  // worker.
  void ReleaseWorker() {
    if (release_) SetEvent(release_);
  }

  // Pumps the window and the bus until the predicate holds or the time is up.
  bool WaitFor(const std::function<bool()>& done, DWORD ms = 5000) {
    DWORD start = GetTickCount();
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      for (int i = 0; i < 8; i++) bus.commMgr->DispatchPass();
      // Checked after the delivery and before the time, so a result that comes in the last turn
      // still counts.
      if (done()) return true;
      // The unsigned difference stays right when the tick count wraps to zero.
      if (GetTickCount() - start > ms) return false;
      Sleep(5);
    }
  }

  // Lets the worker go idle for a while and everything it posted arrive.
  void Settle(DWORD ms = 300) {
    // The predicate never holds, so the full time is spent. Tests use this before they claim that
    // nothing more has arrived.
    WaitFor([] { return false; }, ms);
  }

  std::vector<BusResult> BusResults() {
    std::vector<BusResult> out;
    for (const KVPacketPtr& p : channel->Packets()) {
      BusResult r;
      r.command = p->commandId;
      p->GetInt32(0, r.key0);
      p->GetInt32(42, r.key42);
      p->GetInt32(43, r.key43);
      p->GetInt32(39, r.key39);
      p->GetInt32(40, r.key40);
      // Tells a packet without text from one whose text is empty.
      r.hasKey1 = p->GetString(1, r.key1);
      out.push_back(r);
    }
    return out;
  }

  // Declared before the channel and so destroyed after it; the channel is built on this bus's
  // context.
  bustest::ContextBus bus;
  std::unique_ptr<bustest::RecordingChannel> channel;
  HWND window = nullptr;
  std::string q;
  HANDLE release_ = nullptr;
  HANDLE running_ = nullptr;
};

TEST_F(AdbWorkerTest, NormalRouteToTheBusAndToTheLogicWindow) {
  Answer_("devices", "List of devices attached \nemulator-5554\tdevice\n\n");
  // The key has no quotes around the path, because the splitter removed them before the client saw
  // the words.
  Answer_("install -r D:\\a.apk", "\tpkg: /data/local/tmp/a.apk\r\nSuccess\r\n");
  QueueAdbDevices(-1);
  QueueAdbInstall(L"D:\\a.apk", true, L"");
  // Both results are awaited together, since one comes by the bus and the other by the window and
  // neither has to be first.
  ASSERT_TRUE(WaitFor([&] { return channel->Count() >= 1 && g_window.size() >= 1; }));

  std::vector<BusResult> onBus = BusResults();
  ASSERT_EQ(onBus.size(), 1u);
  EXPECT_EQ(onBus[0].command, 2817u);
  EXPECT_EQ(onBus[0].key0, 0);
  EXPECT_EQ(onBus[0].key42, 5);
  // Key 43 repeats the id under which the result was sent, on the bus as well as in the window
  // packet.
  EXPECT_EQ(onBus[0].key43, 2817);
  EXPECT_EQ(onBus[0].key1, "List of devices attached \nemulator-5554\tdevice\n\n");

  ASSERT_EQ(g_window.size(), 1u);
  EXPECT_EQ(g_window[0].message, (UINT)WM_UIDLG_COMMAND);
  EXPECT_EQ(g_window[0].wParam, 3880u);
  EXPECT_TRUE(g_window[0].hasText);
  EXPECT_EQ(g_window[0].key0, 0);
  EXPECT_EQ(g_window[0].key42, 5);
  EXPECT_EQ(g_window[0].key43, 3880);
  EXPECT_EQ(g_window[0].key1, "\tpkg: /data/local/tmp/a.apk\r\nSuccess\r\n");
}

TEST_F(AdbWorkerTest, FailedRunsPostStatusOneAndTheirText) {
  Answer_("shell mkdir /sdcard/.Pelmar", "mkdir failed for /sdcard/.Pelmar, File exists\r\n", 1);
  QueueAdbMkdir(L"/sdcard/.Pelmar", 3881, L"");
  QueueAdbKillServer(true);  // result id 0: goes nowhere, nothing else breaks
  ASSERT_TRUE(WaitFor([&] { return g_window.size() >= 1; }));
  EXPECT_EQ(g_window[0].wParam, 3881u);
  EXPECT_EQ(g_window[0].key0, 1);
  EXPECT_EQ(g_window[0].key1, "mkdir failed for /sdcard/.Pelmar, File exists\r\n");
}

TEST_F(AdbWorkerTest, DriverRoute) {
  QueueAdbDevices(-2);  // the stand-in does not know it yet: fails with no text
  ASSERT_TRUE(WaitFor([&] { return g_window.size() >= 1; }));
  EXPECT_EQ(g_window[0].message, (UINT)CMD_DRIVER_ADB_RESULT);
  // On this route wParam carries the return code itself and no packet is used; the text comes as a
  // wide string.
  EXPECT_EQ(g_window[0].wParam, 1u);
  EXPECT_FALSE(g_window[0].hasText);

  Answer_("devices", "List of devices attached \nSIM001\tdevice\n\n");
  QueueAdbDevices(-2);
  ASSERT_TRUE(WaitFor([&] { return g_window.size() >= 2; }));
  EXPECT_EQ(g_window[1].wParam, 0u);
  EXPECT_TRUE(g_window[1].hasText);
  EXPECT_EQ(g_window[1].text, L"List of devices attached \nSIM001\tdevice\n\n");
  EXPECT_EQ(channel->Count(), 0u);
}

TEST_F(AdbWorkerTest, JobRouteGoesToTheAdbManager) {
  bustest::RecordingChannel manager(bus.context.get(), 1280, 1285);
  Answer_("shell df", "");
  QueueAdbJobDf(7, 0, L"");
  ASSERT_TRUE(WaitFor([&] { return manager.Count() >= 1; }));
  KVPacketPtr p = manager.Packets()[0];
  EXPECT_EQ(p->commandId, (uint32_t)CMD_JOB_ADB_RESULT);
  int32_t status = -1, job = -1, sub = -1;
  // Starts as something other than the expected value, so the later check proves that the empty
  // text was really in the packet.
  std::string text = "unset";
  EXPECT_TRUE(p->GetInt32(0, status));
  EXPECT_TRUE(p->GetString(1, text));
  EXPECT_TRUE(p->GetInt32(39, job));
  EXPECT_TRUE(p->GetInt32(40, sub));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(job, 7);
  EXPECT_EQ(sub, 0);
}

TEST_F(AdbWorkerTest, RefusedPackageGivesTheJobAFailureAtOnce) {
  bustest::RecordingChannel manager(bus.context.get(), 1280, 1285);
  QueueAdbJobUninstall(9, 1, L"com.x; reboot", L"");
  ASSERT_TRUE(WaitFor([&] { return manager.Count() >= 1; }));
  KVPacketPtr p = manager.Packets()[0];
  int32_t status = -1, job = -1;
  p->GetInt32(0, status);
  p->GetInt32(39, job);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(job, 9);
  // Gives the worker time to run the line if it had been queued after all; only then does the
  // empty list mean something.
  Settle(100);
  EXPECT_TRUE(Ran().empty());
}

// The getprop output is trimmed and used unless it is blank or says "not found". Otherwise
// build.prop is printed by a second command and the value is taken from the line of that property.
// That value runs up to the line feed, so "Pixel 9\r" keeps its carriage return. If the property
// is missing there too, the result still has status 0, with no value.
TEST_F(AdbWorkerTest, PropertyQueriesAndTheBuildPropFallback) {
  struct Case {
    const char* name;
    std::string getprop;  // output of "shell getprop ro.product.model"
    std::string buildProp;
    bool hasValue;
    std::string value;
    bool fallback;
  };
  const std::string listing =
      "# begin build properties\r\nro.product.brand=Sim\r\nro.product.model=Pixel 9\r\n"
      "ro.product.model.x=no\r\n";
  const Case cases[] = {
      {"getprop answers", "  Pixel 9 \r\n", listing, true, "Pixel 9", false},
      {"blanks only", " \r\n\t\r\n", listing, true, "Pixel 9\r", true},
      {"not found", "ro.product.model: not found\r\n", listing, true, "Pixel 9\r", true},
      {"nothing", "", "ro.product.model=Last", true, "Last", true},
      {"missing in build.prop", "", "ro.other=1\r\n", false, "", true},
      {"no equals sign", "", "ro.product.model\r\n", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_ran.clear();
    }
    // A fresh channel per row, so that the count and the first packet belong to this row alone.
    channel.reset(new bustest::RecordingChannel(bus.context.get(), 1, 3840));
    Answer_("-s SIM001 shell getprop ro.product.model", c.getprop);
    Answer_("-s SIM001 shell cat /system/build.prop", c.buildProp);
    QueueAdbGetProp(L"ro.product.model", L"SIM001", 2821);
    ASSERT_TRUE(WaitFor([&] { return channel->Count() >= 1; }));
    BusResult r = BusResults()[0];
    EXPECT_EQ(r.command, 2821u);
    EXPECT_EQ(r.key0, 0);
    EXPECT_EQ(r.key42, 5);
    EXPECT_EQ(r.key1, c.hasValue ? c.value : "");
    // One run means getprop was enough; two mean that build.prop was read as well.
    EXPECT_EQ(Ran().size(), c.fallback ? 2u : 1u);
  }
}

TEST_F(AdbWorkerTest, PropertyQueryWithoutASerialReadsBuildPropWithoutOne) {
  // SetUp of this fixture does not touch the serial, and a leftover one would add -s to both
  // lines.
  SetAdbDeviceSerial(L"");
  Answer_("shell getprop ro.product.brand", "");
  Answer_("shell cat /system/build.prop", "ro.product.brand=Sim\n");
  QueueAdbGetProductBrand(L"");
  ASSERT_TRUE(WaitFor([&] { return channel->Count() >= 1; }));
  EXPECT_EQ(BusResults()[0].key1, "Sim");
  // A property query on the driver route answers with status 0 and the value.
  QueueAdbCommand(q + " shell getprop ro.product.brand", 0, 0, 0, "", "ro.product.brand", -2, -1);
  ASSERT_TRUE(WaitFor([&] { return g_window.size() >= 1; }));
  EXPECT_EQ(g_window[0].message, (UINT)CMD_DRIVER_ADB_RESULT);
  EXPECT_EQ(g_window[0].wParam, 0u);
  EXPECT_EQ(g_window[0].text, L"Sim");
}

TEST_F(AdbWorkerTest, LinesThatDoNotBeginWithTheExecutableAreNotRun) {
  // An answer exists for the line, so a foreign executable that got through would produce a
  // visible result.
  Answer_("devices", "x");
  QueueAdbCommand("\"C:\\other\\adb.exe\" devices", 2817, 0, 1, "", "", -1, -1);
  QueueAdbCommand("cmd.exe /c calc", 2817, 0, 1, "", "", -1, -1);
  QueueAdbCommand(q, 2817, 0, 1, "", "", -1, -1);  // the executable alone
  // A property query with a foreign first word still tries build.prop, which is ours.
  Answer_("shell cat /system/build.prop", "ro.a=1\n");
  QueueAdbCommand("evil.exe shell getprop ro.a", 2821, 0, 0, "", "ro.a", -1, -1);
  ASSERT_TRUE(WaitFor([&] { return channel->Count() >= 1; }));
  // The packet awaited above belongs to the last command queued. The extra time shows that the
  // three refused lines send nothing to the bus.
  Settle();
  EXPECT_EQ(Ran(), std::vector<std::string>{"shell cat /system/build.prop"});
  ASSERT_EQ(channel->Count(), 1u);
  EXPECT_EQ(BusResults()[0].key1, "1");
}

TEST_F(AdbWorkerTest, BusyWorkerRunsThirtyTwoInOrderAndRefusesTheThirtyThird) {
  // A non-zero id gives the held command a result of its own, which marks its place in the order
  // below.
  HoldWorker(3000);
  for (int i = 0; i < 33; i++) {
    std::string word = "n" + std::to_string(i);
    Answer_("shell echo " + word, word);
    bool stored = QueueAdbCommand(q + " shell echo " + word, 100 + i, 0, 1, "", "", -1, -1);
    EXPECT_EQ(stored, i < 32);
  }
  // The refused one is answered at once, as a failed run, before anything else comes back.
  ASSERT_TRUE(WaitFor([&] { return channel->Count() >= 1; }));
  ReleaseWorker();
  // 34 results: one refusal, the held command and the 32 that fitted into the ring.
  ASSERT_TRUE(WaitFor([&] { return channel->Count() >= 34; }));
  Settle();
  std::vector<BusResult> all = BusResults();
  ASSERT_EQ(all.size(), 34u);
  // 132 is 100 + 32, the id of the one command that found the ring full.
  EXPECT_EQ(all[0].command, 132u);
  EXPECT_EQ(all[0].key0, 1);
  EXPECT_EQ(all[0].key1, "error: adb queue full");
  EXPECT_EQ(all[1].command, 3000u);
  for (int i = 0; i < 32; i++) EXPECT_EQ(all[i + 2].command, (uint32_t)(100 + i));
  for (const std::string& line : Ran()) EXPECT_NE(line, "shell echo n32");
}

// Every route but the driver's answers a command the full ring refuses at once with status 1 and
// the queue-full text, so that the step that queued it can retry by its timer.
TEST_F(AdbWorkerTest, RefusedCommandsAnswerAtOnceByTheirRoute) {
  bustest::RecordingChannel manager(bus.context.get(), 1280, 1285);
  // With result id 0 neither the held command nor the fillers below post anything, so the counts
  // contain refusals only.
  HoldWorker(0);
  for (int i = 0; i < 32; i++) ASSERT_TRUE(QueueAdbCommand(q + " x", 0, 0, 1, "", "", -1, -1));

  // Differs from the 5 of SetUp, which shows that a refusal carries the status number valid when
  // its command was queued.
  SetStatusNumber(6);
  QueueAdbDevices(-1);
  ASSERT_TRUE(WaitFor([&] { return channel->Count() >= 1; }));
  BusResult onBus = BusResults()[0];
  EXPECT_EQ(onBus.command, (uint32_t)CMD_ADB2PHONE_DEVICES);
  EXPECT_EQ(onBus.key0, 1);
  EXPECT_EQ(onBus.key42, 6);
  EXPECT_EQ(onBus.key1, "error: adb queue full");

  QueueAdbMkdir(L"/sdcard/.Pelmar", 3881, L"");
  ASSERT_TRUE(WaitFor([&] { return g_window.size() >= 1; }));
  EXPECT_EQ(g_window[0].message, (UINT)WM_UIDLG_COMMAND);
  EXPECT_EQ(g_window[0].wParam, 3881u);
  EXPECT_EQ(g_window[0].key0, 1);
  EXPECT_EQ(g_window[0].key1, "error: adb queue full");

  QueueAdbJobDf(7, 2, L"");
  ASSERT_TRUE(WaitFor([&] { return manager.Count() >= 1; }));
  KVPacketPtr job = manager.Packets()[0];
  int32_t status = -1, jobId = -1, sub = -1;
  std::string text;
  job->GetInt32(0, status);
  job->GetInt32(39, jobId);
  job->GetInt32(40, sub);
  job->GetString(1, text);
  EXPECT_EQ(job->commandId, (uint32_t)CMD_JOB_ADB_RESULT);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(jobId, 7);
  EXPECT_EQ(sub, 2);
  EXPECT_EQ(text, "error: adb queue full");

  // The driver route gets no answer to a refused command, so all three counts must stay as they
  // are.
  QueueAdbDevices(-2);
  Settle(200);
  EXPECT_EQ(g_window.size(), 1u);
  EXPECT_EQ(channel->Count(), 1u);
  EXPECT_EQ(manager.Count(), 1u);

  ReleaseWorker();
  Settle();
  // The worker is ended inside the test because the manager channel is a local object and is gone
  // before TearDown runs.
  AdbWorkerStopFlag() = 1;
  EXPECT_TRUE(WaitAdbCommandThread(5000));
}

TEST_F(AdbWorkerTest, StopDuringACommandPostsNothingAndEndsTheWorker) {
  // The flag goes up while the command runs, just before its text is handed to the sink. The
  // finished run is then not posted, and the queued devices command is not started.
  Answer_("shell long", "late output", 0, [] { AdbWorkerStopFlag() = 1; });
  Answer_("devices", "never");
  QueueAdbCommand(q + " shell long", 2817, 0, 1, "", "", -1, -1);
  QueueAdbDevices(-1);
  EXPECT_TRUE(WaitAdbCommandThread(5000));
  Settle();
  EXPECT_EQ(channel->Count(), 0u);
  EXPECT_EQ(Ran(), std::vector<std::string>{"shell long"});
}

TEST_F(AdbWorkerTest, ProgressLinesOfTheSinkAreNoticesNotOutput) {
  // The stand-in joins the words again; the quotes are gone from them.
  Answer_("push D:\\a.bin /sdcard/a.bin", "", 0, [] {
    // A text of this form is sent on at once as a notice to the manager and does not become part
    // of the command's output.
    adb_output_sink("[SYNC]65536", 0);
    adb_output_sink("1 KB/s (2 bytes in 0.1s)\n", 0);
  });
  bustest::RecordingChannel manager(bus.context.get(), 1280, 1285);
  QueueAdbPush(L"D:\\a.bin", L"/sdcard/a.bin", L"");
  ASSERT_TRUE(WaitFor([&] { return manager.Count() >= 1 && g_window.size() >= 1; }));
  KVPacketPtr notice = manager.Packets()[0];
  EXPECT_EQ(notice->commandId, (uint32_t)FILE_SYNC_PROGRESS);
  int32_t statusNumber = 0;
  std::string text;
  notice->GetInt32(42, statusNumber);
  notice->GetString(1, text);
  // The variable starts at 0, so the -1 really comes from the notice, which belongs to no status
  // number.
  EXPECT_EQ(statusNumber, -1);
  EXPECT_EQ(text, "[SYNC]65536");
  EXPECT_EQ(g_window[0].wParam, 3883u);
  // Only the closing summary is left as the output of the push.
  EXPECT_EQ(g_window[0].key1, "1 KB/s (2 bytes in 0.1s)\n");
}

TEST(AdbServerStart, MissingExecutableFailsQuietly) {
  // An error dialog would hold this test until its time-out.
  SetAdbExecutableName("norb-absent.exe");
  EXPECT_FALSE(StartAdbServerProcess());
  EXPECT_EQ(EndAdbServerProcesses(), 0);
  // Null brings back the default name, so later tests do not inherit the absent one.
  SetAdbExecutableName(nullptr);
  EXPECT_STREQ(GetAdbExecutableName(), "norb.exe");
}

}  // namespace
