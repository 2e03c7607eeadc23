// The USB/driver thread over a scripted devices layer: what reaches the logic window, in order,
// as phones come and go, as the server answers, as packages download or fail, and as Windows'
// device installers run.
#include "logic/usb_driver_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/general.h"
#include "logic/tests/usb_thread_fakes.h"
#include "tests/tools/hall-stub/stand_in_hall.h"

namespace {

using usbtest::DownloadEnd;
using usbtest::InOrder;
using usbtest::RecordingWindow;
using usbtest::ScriptedDevices;

const char kMd5A[] = "0123456789abcdef0123456789abcdef";
const char kMd5M[] = "00112233445566778899aabbccddeeff";
const char kMd5S[] = "ffeeddccbbaa99887766554433221100";
// One address for each source of a package: kUrlA for the server's answer, kUrlM for the further
// files of that answer and kUrlS for the start response. They differ so that a "bus 769" event
// shows which source was used.
const char kUrlA[] = "http://127.0.0.1:27210/drivers/a.zip";
const char kUrlM[] = "http://127.0.0.1:27210/drivers/more.zip";
const char kUrlS[] = "http://127.0.0.1:27210/drivers/start.zip";

// The text after "text=" is empty because no device descriptions are registered in the tests that
// use this. With descriptions present the event goes on after it, as in the driver report test.
const std::string kAdbSeesReport = "report first=0 l=0 u=1 adb=1 ids=1 text=";

TUrlInfo Link(const std::string& url, const std::string& md5) {
  TUrlInfo link;
  link.url = url;
  link.md5 = md5;
  return link;
}

// Builds a server answer with a single entry, for the pair 18d1/4ee2 that the tests use as the
// phone. Without a package argument the link is empty, which means the answer offers nothing to
// download.
DriverInfoList Answer(uint32_t type, const TUrlInfo& package = TUrlInfo(), std::vector<TUrlInfo> more = {}) {
  DriverInfo entry;
  entry.type = type;
  entry.vendorId = "18d1";
  entry.productId = "4ee2";
  entry.package = package;
  entry.moreFiles = std::move(more);
  DriverInfoList list;
  list.drivers.push_back(entry);
  return list;
}

// Limits short enough for a wait to run out within a test. Tests about the real limits pass a
// default UsbThreadTiming instead.
UsbThreadTiming ShortTiming() {
  UsbThreadTiming timing;
  timing.answerWaitMs = 300;
  timing.packageWaitMs = 600;
  timing.installerLimitMs = 1000;
  return timing;
}

// Copies of a sleeping program under the names of Windows' device installers.
class Sleepers {
 public:
  Sleepers() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    folder_ = std::string(base) + "pm_pnp_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder_.c_str(), nullptr);
  }
  ~Sleepers() {
    for (PROCESS_INFORMATION& info : started_) {
      // Each process must have ended before its file is deleted below, since Windows does not
      // delete the program file of a running process. A leftover process would also be found by
      // name in later tests.
      TerminateProcess(info.hProcess, 0);
      WaitForSingleObject(info.hProcess, 5000);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
    for (const std::string& file : files_) DeleteFileA(file.c_str());
    RemoveDirectoryA(folder_.c_str());
  }
  // Starts the given number of processes and returns once they can be found by name, so the driver
  // phase sees them from its first look.
  void Start(const char* name, int copies = 1) {
    for (int n = 0; n < copies; ++n) {
      // Several copies must carry the same file name, so each gets its own subfolder. The number
      // comes from files_.size(), which grows with each copy, so it does not repeat over several
      // calls.
      const std::string sub = folder_ + "\\" + std::to_string(files_.size());
      CreateDirectoryA(sub.c_str(), nullptr);
      const std::string exe = sub + "\\" + name;
      // A failed ASSERT leaves only this method; the calling test goes on.
      ASSERT_TRUE(CopyFileA(halltest::WindowsPath(PM_PROCESS_SLEEPER).c_str(), exe.c_str(), FALSE));
      // Noted before the process is started, so the destructor deletes the file even if the start
      // fails.
      files_.push_back(exe);
      std::string line = "\"" + exe + "\"";
      STARTUPINFOA startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION info{};
      ASSERT_TRUE(CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
      started_.push_back(info);
    }
    // The comparison is >= because processes of that name started by others, such as Windows
    // itself, may be running too.
    ASSERT_TRUE(bustest::WaitUntil([&] { return FindProcessesByName(name) >= copies; }));
  }

 private:
  std::string folder_;
  std::vector<std::string> files_;
  std::vector<PROCESS_INFORMATION> started_;
};

// Gives each test a scripted device layer, a recording window and at most one running thread. The
// thread works on devices_ and window_, so it must have ended before they are destroyed; TearDown
// sees to that even when a test stops early on a failed ASSERT.
class UsbDriverThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device state is shared by the whole process, so it is cleared before and after each
    // test.
    usbtest::ResetDeviceState();
    devices_.present = true;
  }
  void TearDown() override {
    window_.flags.stopThreads = true;
    // Null when the test ran the phases on its own thread. Otherwise the wait comes before
    // DrainUi, so that the thread posts nothing more while the queue is emptied.
    if (thread_) {
      WaitForSingleObject(thread_, 30000);
      CloseHandle(thread_);
    }
    window_.DrainUi();
    usbtest::ResetDeviceState();
  }

  void StartThread(UsbThreadTiming timing = ShortTiming()) {
    thread_ = StartUsbDriverThread(window_, devices_, timing);
    ASSERT_NE(thread_, nullptr);
  }
  // Stops the thread and answers whether it ended within the bound.
  bool StopThread() {
    window_.flags.stopThreads = true;
    // The handle stays open here: TearDown waits on it again and closes it, so closing it in this
    // method would close it twice.
    return WaitForSingleObject(thread_, 5000) == WAIT_OBJECT_0;
  }
  // The driver phase once, on the test thread, as the watch phase would hand it a new phone.
  void RunDriverPhase(UsbThreadTiming timing = ShortTiming()) {
    devices_.DetectPhoneUsbMode(1);  // the watch phase's search that found the phone
    // Passes the window's present generation, because a thread whose generation is no longer the
    // newest ends its waits early.
    UsbDriverThread thread(window_, devices_, window_.flags.usbThreadGeneration.load(), timing);
    thread.DriverPhase();
    window_.DrainUi();
  }

  ScriptedDevices devices_;
  RecordingWindow window_;
  HANDLE thread_ = nullptr;
};

// ---- the watch phase ----

TEST_F(UsbDriverThreadTest, APhoneAppearsIsListedByAdbAndGoes) {
  devices_.present = false;
  devices_.adbDefault = true;
  StartThread();
  // Waits until the thread has looked once and found no phone, so that setting present below is an
  // arrival and not the starting state.
  ASSERT_TRUE(window_.WaitForEvent("msg 3870 0 0"));
  devices_.present = true;
  ASSERT_TRUE(window_.WaitForEvent("cmd 3845"));
  EXPECT_TRUE(bustest::WaitUntil([] { return GetUsbPhonePresent(); }));
  // Starting without a phone posts "cmd 3843" as well. Clearing the events makes sure that the one
  // awaited below comes from the removal.
  window_.ClearEvents();
  devices_.present = false;
  ASSERT_TRUE(window_.WaitForEvent("cmd 3843"));
  EXPECT_FALSE(GetUsbPhonePresent());
  ASSERT_TRUE(StopThread());
  EXPECT_TRUE(window_.flags.usbThreadStopped.load());
  EXPECT_TRUE(InOrder(window_.Events(), {"msg 3870 0 0", "cmd 3843"}));
}

TEST_F(UsbDriverThreadTest, ANewPhoneIsReportedAndAdbSeeingItNeedsNoDriverWork) {
  devices_.adbDefault = true;
  StartThread();
  ASSERT_TRUE(window_.WaitForEvent("cmd 3845"));
  // A known phone that may be handled is not reported again at the next polls.
  Sleep(1200);
  ASSERT_TRUE(StopThread());
  const std::vector<std::string> events = window_.Events();
  EXPECT_TRUE(InOrder(events, {"msg 3873 0 0", "labels", "cmd 3841", "cmd 3845", kAdbSeesReport}));
  EXPECT_EQ(window_.CountEvents("msg 3873"), 1);
  EXPECT_EQ(window_.CountEvents("msg 3870"), 0);
  EXPECT_EQ(window_.CountEvents("cmd 3844"), 0);
  EXPECT_EQ(window_.CountEvents("timer"), 0);
  EXPECT_EQ(devices_.installs.load(), 0);
}

TEST_F(UsbDriverThreadTest, APhoneTheServerSaysNotToHandleIsReportedAsNotConnected) {
  // No adb interface and, by default, no sight of the phone by adb: this is what makes the thread
  // ask the server and so receive the answer below.
  devices_.interfaceDefault = 0;
  window_.server = [] { return Answer(kDriverInfoNoDebugMode); };
  StartThread();
  ASSERT_TRUE(window_.WaitForEvent("msg 3870 1 1"));
  ASSERT_TRUE(StopThread());
  EXPECT_TRUE(InOrder(window_.Events(), {"msg 3873 0 0", "cmd 3841", "request 1", "timer 3 1100", "msg 3870 1 1",
                                         "cmd 3843"}));
  EXPECT_EQ(window_.CountEvents("cmd 3844"), 0);
  EXPECT_EQ(window_.flags.debugOkFlag.load(), 0);
}

TEST_F(UsbDriverThreadTest, ADeviceTheServerMarksAsIgnoredNeverCounts) {
  devices_.candidate = 0;  // listed on the bus, but not taken for a phone by itself
  window_.server = [] { return Answer(kDriverInfoIgnored); };
  StartThread();
  // Three such messages mean that several polls have passed. Only then does a single request show
  // that the ignored device is not asked about again.
  ASSERT_TRUE(bustest::WaitUntil([&] { return window_.CountEvents("msg 3870 0 0") >= 3; }));
  ASSERT_TRUE(StopThread());
  EXPECT_EQ(window_.CountEvents("msg 3873"), 0);
  EXPECT_EQ(window_.CountEvents("request"), 1);  // asked once; afterwards it is filtered out
  EXPECT_TRUE(IsIgnoredUsbDevice(0x18d1, 0x4ee2));
}

// Calls WatchPhase twice for each case: first to make the phone known, then on a second thread to
// watch what two scripted changes on the USB bus cause.
TEST_F(UsbDriverThreadTest, UsbArrivalsDuringTheWatch) {
  struct Case {
    const char* name;
    bool usbConnected;
    bool adbSees;
    int adbQueries;
    std::vector<std::string> posted;  // after the phone is known
  };
  const std::vector<Case> cases = {
      {"a phone already connected: taken from the counter, nothing else", true, true, 0, {}},
      {"adb lists no device: nothing posted", false, false, 2, {}},
      {"adb lists it: posted, and the wait goes on", false, true, 2,
       {"msg 3873 0 0", "cmd 3841", "cmd 3845", kAdbSeesReport, "msg 3873 0 0", "cmd 3841", "cmd 3845",
        kAdbSeesReport}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.ClearEvents();
    // Cleared for each case, or the first WatchPhase would treat the phone as known already and
    // not hand over.
    window_.flags.usbPhoneKnown = false;
    window_.usbConnected = c.usbConnected;
    devices_.adbDefault = c.adbSees;
    // Not reset again after the first WatchPhase, so the expected number covers both calls. In the
    // last two cases it is 2, one query for each change.
    devices_.adbQueries = 0;
    UsbDriverThread thread(window_, devices_, window_.flags.usbThreadGeneration.load(), ShortTiming());
    thread.WatchPhase();  // the new phone: reported, and the phase hands over
    ASSERT_TRUE(window_.flags.usbPhoneKnown.load());
    window_.ClearEvents();
    // Two changes for the watch to take. When adb lists the phone, each one posts the same four
    // events, which makes the eight expected in the last case.
    devices_.changes = 2;
    std::thread watch([&] { thread.WatchPhase(); });
    // The change counter alone is not enough: it can reach 0 before the last change has been
    // queried and posted. So the events and the adb queries are awaited as well.
    EXPECT_TRUE(bustest::WaitUntil([&] {
      return devices_.changes.load() == 0 && window_.Events().size() >= c.posted.size() &&
             devices_.adbQueries.load() >= c.adbQueries;
    }));
    // Ends the second WatchPhase, which otherwise keeps waiting as long as the known phone stays.
    // Set only after the wait above, or the phase could return before both changes are handled.
    window_.flags.recheckUsb = true;
    watch.join();
    EXPECT_EQ(window_.Events(), c.posted);
    EXPECT_EQ(devices_.adbQueries.load(), c.adbQueries);
  }
}

// ---- the driver phase ----

struct PhaseCase {
  // One scripted course of the driver phase. installs counts the install attempts and runs the
  // attempts that got as far as running something, so a failed package download gives 1 and 0.
  const char* name;
  std::function<void(ScriptedDevices&, RecordingWindow&)> setUp;
  std::vector<std::string> inOrder;
  std::vector<std::string> absent;  // event prefixes that must not occur
  int installs;
  int runs;
};

TEST_F(UsbDriverThreadTest, DriverPhaseOutcomes) {
  const std::vector<PhaseCase> cases = {
      {"adb already sees the phone",
       [](ScriptedDevices& d, RecordingWindow&) { d.adbAnswers = {true}; },
       {"cmd 3845", kAdbSeesReport},
       {"cmd 3844", "request", "timer", "store"},
       0, 0},
      {"no interface: the answer's package is downloaded and installed",
       [](ScriptedDevices& d, RecordingWindow& w) {
         // An interface answer of 0 sends the phase to the server, whose package is then fetched.
         // The single install answer 1 makes the first attempt succeed, hence "store 1" and no
         // second download.
         d.interfaceDefault = 0;
         d.installAnswers = {1};
         w.server = [] { return Answer(1, Link(kUrlA, kMd5A)); };
       },
       {"request 1", "bus 1004", std::string("bus 769 ") + kUrlA, "cmd 3844", "msg 3869 0 0", "installing",
        "request 0", "report first=0 l=1 u=0 adb=1 ids=1 text=", "cmd 3845", "remove",
        "store 1", "timer 3 1100"},
       {"cmd 3846", "msg 3868"},
       1, 1},
      {"the interface is there and started: no request, installed at once",
       [](ScriptedDevices& d, RecordingWindow&) {
         // With the interface there and adb ready, the phase succeeds without a request or an
         // install; the phone only has to be reported and stored.
         d.interfaceDefault = 1;
         d.readyAnswers = {1};
       },
       {"cmd 3844", kAdbSeesReport, "cmd 3845", "store 1", "timer 3 1100"},
       {"request", "installing"},
       0, 0},
      {"a driver loaded but not started: adb is asked again by timer 16",
       [](ScriptedDevices& d, RecordingWindow& w) {
         // -2 leaves the result open: neither success (3845) nor failure (3846) is posted and
         // nothing is stored. Timer 16 is set instead.
         d.interfaceDefault = -2;
         d.readyAnswers = {-2};
         w.server = [] { return Answer(1); };
       },
       {"request 1", "cmd 3844", "timer 16 1000", kAdbSeesReport, "timer 3 1100"},
       {"cmd 3845", "cmd 3846", "store", "installing"},
       0, 0},
      {"an interface not found asks whether adb is ready",
       [](ScriptedDevices& d, RecordingWindow&) {
         // One ready answer more than in the case where the interface is there, since -1 itself
         // leads to a first question whether adb is ready.
         d.interfaceDefault = -1;
         d.readyAnswers = {1, 1};
       },
       {"cmd 3844", "cmd 3845", "store 1"},
       {"request"},
       0, 0},
      {"two failed installs: a package download and a second attempt, no third",
       [](ScriptedDevices& d, RecordingWindow& w) {
         // Both attempts fail. The first uses the answer's package and the second its further
         // file, so kUrlA and kUrlM are each fetched, and installs stays at 2.
         d.interfaceDefault = 0;
         d.installDefault = 0;
         w.server = [] { return Answer(1, Link(kUrlA, kMd5A), {Link(kUrlM, kMd5M)}); };
       },
       {"request 1", std::string("bus 769 ") + kUrlA, "cmd 3844", "installing", std::string("bus 769 ") + kUrlM,
        "request 0", "cmd 3844", "installing", "request 0", "report first=0 l=0 u=0 adb=1 ids=1 text=", "cmd 3846",
        "store 0", "timer 3 1100"},
       {"cmd 3845", "remove"},
       2, 2},
      {"the package download fails (not found, or a wrong MD5): nothing runs",
       [](ScriptedDevices& d, RecordingWindow& w) {
         d.interfaceDefault = 0;
         w.downloadEnd = DownloadEnd::kFail;
         w.server = [] { return Answer(1, Link(kUrlA, kMd5A)); };
       },
       {"request 1", std::string("bus 769 ") + kUrlA, "cmd 3844", "request 0", "cmd 3846", "store 0",
        "timer 3 1100"},
       {"cmd 3845"},
       1, 0},
      {"a package link without an MD5 is not downloaded and nothing runs",
       [](ScriptedDevices& d, RecordingWindow& w) {
         d.interfaceDefault = 0;
         w.server = [] { return Answer(1, Link(kUrlA, "")); };
       },
       {"request 1", "cmd 3844", "request 0", "cmd 3846", "store 0", "timer 3 1100"},
       {"bus 769", "cmd 3845"},
       1, 0},
      {"a start-response link without an MD5 is not downloaded either",
       [](ScriptedDevices& d, RecordingWindow& w) {
         d.interfaceDefault = 0;
         w.SetStartLink(Link(kUrlS, ""));
         w.server = [] { return Answer(1); };
       },
       {"request 1", "cmd 3844", "request 0", "cmd 3846"},
       {"bus 769", "cmd 3845"},
       1, 0},
      {"a silent server: the waits end and the phase fails",
       [](ScriptedDevices& d, RecordingWindow&) { d.interfaceDefault = 0; },
       {"request 1", "cmd 3844", "installing", "request 0", "report first=1 l=0 u=0 adb=1 ids=1 text=", "cmd 3846",
        "store 0", "timer 3 1100"},
       {"bus 769", "cmd 3845"},
       1, 0},
      {"the start response's package is fetched and the second attempt installs",
       [](ScriptedDevices& d, RecordingWindow& w) {
         d.interfaceDefault = 0;
         // The first attempt fails and the second succeeds. The same start-response link is
         // fetched before each of them.
         d.installAnswers = {0, 1};
         w.SetStartLink(Link(kUrlS, kMd5S));
         w.server = [] { return Answer(1); };
       },
       {"request 1", std::string("bus 769 ") + kUrlS, "cmd 3844", "installing", std::string("bus 769 ") + kUrlS,
        "cmd 3844", "installing", "request 0", "cmd 3845", "remove", "store 1"},
       {"cmd 3846"},
       2, 2},
      {"the base package already tried is not fetched again",
       [](ScriptedDevices& d, RecordingWindow& w) {
         // Contrast with the case above: there the link is fetched again after the failure, here
         // the file name shows that the base package was the one tried, so one attempt is all.
         d.interfaceDefault = 0;
         w.SetStartLink(Link("http://127.0.0.1/d_base_all.zip", kMd5S));
         w.server = [] { return Answer(1); };
       },
       {"request 1", "bus 769 http://127.0.0.1/d_base_all.zip", "cmd 3844", "request 0", "cmd 3846"},
       {"cmd 3845"},
       1, 1},
  };
  // Each case gets its own devices and window, so scripted answers left over from one case cannot
  // reach the next.
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    usbtest::ResetDeviceState();
    ScriptedDevices devices;
    devices.present = true;
    RecordingWindow window;
    c.setUp(devices, window);
    devices.DetectPhoneUsbMode(1);
    // No thread has been started on this window, so 0 is its newest generation and the phase runs
    // to its end.
    UsbDriverThread thread(window, devices, 0, ShortTiming());
    thread.DriverPhase();
    window.DrainUi();
    const std::vector<std::string> events = window.Events();
    EXPECT_TRUE(InOrder(events, c.inOrder));
    for (const std::string& prefix : c.absent) EXPECT_EQ(window.CountEvents(prefix), 0) << prefix;
    EXPECT_EQ(devices.installs.load(), c.installs);
    EXPECT_EQ(devices.runs.load(), c.runs);
  }
}

// Checks what the phase leaves in the shared flow state: the local path is derived from the MD5 in
// the answer, and the address is kept by the window.
TEST_F(UsbDriverThreadTest, TheFlowGetsTheDownloadedPackageWithItsMd5) {
  devices_.interfaceDefault = 0;
  devices_.installAnswers = {1};
  window_.server = [] { return Answer(1, Link(kUrlA, kMd5A)); };
  RunDriverPhase();
  const DriverPackage package = GetDriverFlowState().Package();
  EXPECT_EQ(package.packagePath, DriverPackagePathFor(kMd5A));
  EXPECT_EQ(package.md5, kMd5A);
  EXPECT_EQ(window_.DriverPackageUrl(), kUrlA);
  EXPECT_TRUE(GetUsbPhonePresent());
}

TEST_F(UsbDriverThreadTest, APhonePulledDuringAWaitEndsThePhase) {
  struct Case {
    const char* name;
    DownloadEnd downloadEnd;
    std::function<DriverInfoList()> server;
    const char* leaveAt;  // the event after which the phone is pulled
    bool packageWait;
  };
  const std::vector<Case> cases = {
      {"the answer wait", DownloadEnd::kSilent, nullptr, "bus 1004", false},
      {"the package wait", DownloadEnd::kSilent, nullptr, "bus 769 http://127.0.0.1:27210/drivers/start.zip", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbtest::ResetDeviceState();
    ScriptedDevices devices;
    devices.present = true;
    // Chooses the wait that is reached. With 0 the phase asks the server and waits for the answer.
    // With 1 it skips that, makes a first attempt, and then waits for the start response's
    // package.
    devices.interfaceDefault = c.packageWait ? 1 : 0;
    RecordingWindow window;
    window.downloadEnd = c.downloadEnd;
    window.server = c.server;
    window.SetStartLink(Link(kUrlS, kMd5S));
    UsbThreadTiming timing;  // the waits' real limits: only the re-scan ends them
    // Unplugs the phone from a second thread, as DriverPhase blocks this one. It uses window and
    // devices by reference and must be joined before they go out of scope.
    std::thread pull([&] {
      if (window.WaitForEvent(c.leaveAt)) devices.present = false;
    });
    devices.DetectPhoneUsbMode(1);
    UsbDriverThread thread(window, devices, 0, timing);
    thread.DriverPhase();
    pull.join();
    EXPECT_TRUE(window.HasEvent("timer 3 1100"));
    EXPECT_EQ(window.CountEvents("cmd 3845"), 0);
    // With the phone gone, neither success nor failure may be posted; only the timer is set as the
    // phase ends.
    EXPECT_EQ(window.CountEvents("cmd 3846"), 0);
    EXPECT_EQ(window.CountEvents("cmd 3844"), c.packageWait ? 1 : 0);
    EXPECT_EQ(devices.installs.load(), c.packageWait ? 1 : 0);  // no second attempt
  }
}

// Brings the thread to each of its waits in turn and checks that it leaves within 5 seconds,
// although the limits are 120 seconds.
TEST_F(UsbDriverThreadTest, StoppingDuringEachWaitEndsTheThread) {
  struct Case {
    const char* name;
    std::function<void(ScriptedDevices&, RecordingWindow&)> setUp;
    const char* waitingAt;
    bool newerThread;  // a newer thread started instead of the stop flag
  };
  const std::vector<Case> cases = {
      {"the watch", [](ScriptedDevices& d, RecordingWindow&) { d.present = false; }, "cmd 3843", false},
      {"the first answer wait", [](ScriptedDevices& d, RecordingWindow&) { d.interfaceDefault = 0; }, "bus 1004",
       false},
      {"the package wait",
       [](ScriptedDevices& d, RecordingWindow& w) {
         d.interfaceDefault = 1;
         w.downloadEnd = DownloadEnd::kSilent;
         w.SetStartLink(Link(kUrlS, kMd5S));
       },
       "bus 769 http://127.0.0.1:27210/drivers/start.zip", false},
      {"the answer wait of a download on answer",
       [](ScriptedDevices& d, RecordingWindow& w) {
         d.interfaceDefault = 0;
         w.downloadEnd = DownloadEnd::kSilent;
         w.server = [] { return Answer(1, Link(kUrlA, kMd5A)); };
       },
       "bus 769 http://127.0.0.1:27210/drivers/a.zip", false},
      {"the later answer wait",
       [](ScriptedDevices& d, RecordingWindow&) {
         // The interface is there, so the first attempt is made without asking the server. As adb
         // is not ready and the install fails, the phase sends "request 0" and waits for that
         // answer.
         d.interfaceDefault = 1;
         d.readyDefault = 0;
         d.installDefault = 0;
       },
       "request 0", false},
      {"the package wait, ended by a newer thread",
       [](ScriptedDevices& d, RecordingWindow& w) {
         d.interfaceDefault = 1;
         w.downloadEnd = DownloadEnd::kSilent;
         w.SetStartLink(Link(kUrlS, kMd5S));
       },
       "bus 769 http://127.0.0.1:27210/drivers/start.zip", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbtest::ResetDeviceState();
    ScriptedDevices devices;
    devices.present = true;
    RecordingWindow window;
    c.setUp(devices, window);
    UsbThreadTiming timing;
    timing.answerWaitMs = 120000;  // far beyond the test's bound
    timing.packageWaitMs = 120000;
    HANDLE handle = StartUsbDriverThread(window, devices, timing);
    ASSERT_NE(handle, nullptr);
    // An EXPECT, so that the code below still stops the thread and closes its handle when the
    // event does not come.
    EXPECT_TRUE(window.WaitForEvent(c.waitingAt));
    if (c.newerThread) {
      // Raising the generation is how a newer thread makes itself known; the older one then sees
      // that it is outdated and ends without the stop flag.
      ++window.flags.usbThreadGeneration;
    } else {
      window.flags.stopThreads = true;
    }
    EXPECT_EQ(WaitForSingleObject(handle, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Only the newest thread says that no thread runs.
    EXPECT_EQ(window.flags.usbThreadStopped.load(), !c.newerThread);
    // Set in both variants. If the first wait ran out, the thread still uses the local devices and
    // window, so it gets up to 30 seconds more before they are destroyed.
    window.flags.stopThreads = true;
    WaitForSingleObject(handle, 30000);
    CloseHandle(handle);
    window.DrainUi();
  }
}

// No server is scripted, so the answer wait runs for its full default time. The phase must then go
// on by itself and finds adb ready.
TEST_F(UsbDriverThreadTest, ASilentServerIsWaitedForAtTheRealLimit) {
  devices_.interfaceDefault = 0;
  devices_.readyAnswers = {1};
  RunDriverPhase(UsbThreadTiming());
  EXPECT_TRUE(InOrder(window_.Events(), {"request 1", "cmd 3844", "cmd 3845"}));
}

// ---- the driver report ----

TEST_F(UsbDriverThreadTest, TheDriverReportNamesTheCurrentPhoneOrEveryDetectedOne) {
  // Two interfaces of one device under the same id pair. The report joins them in the order added,
  // each as name{id}, with "!" between them.
  AddDeviceDescription({0x18d1, 0x4ee2}, {"Nexus ADB", "USB\\VID_18D1&PID_4EE2&MI_01"});
  AddDeviceDescription({0x18d1, 0x4ee2}, {"Nexus MTP", "USB\\VID_18D1&PID_4EE2&MI_00"});
  AppendDetectedUsbDevice({0x0bb4, 0x0c02});
  AppendDetectedUsbDevice({0x18d1, 0x4ee2});
  UsbDriverThread thread(window_, devices_, 0, ShortTiming());
  EXPECT_EQ(thread.ReportIds(), (std::vector<UsbDeviceId>{{0x0bb4, 0x0c02}, {0x18d1, 0x4ee2}}));
  EXPECT_EQ(DeviceText(thread.ReportIds()), "");  // the first pair has no entries
  // With both current ids set, ReportIds returns that pair alone and leaves out the detected list.
  GetDriverFlowState().currentVendorId = 0x18d1;
  GetDriverFlowState().currentProductId = 0x4ee2;
  EXPECT_EQ(thread.ReportIds(), (std::vector<UsbDeviceId>{{0x18d1, 0x4ee2}}));
  thread.ReportAdbSeesPhone();
  EXPECT_EQ(window_.Events(),
            (std::vector<std::string>{"cmd 3845",
                                      "report first=0 l=0 u=1 adb=1 ids=1 text=Nexus ADB{USB\\VID_18D1&PID_4EE2&MI_01}!"
                                      "Nexus MTP{USB\\VID_18D1&PID_4EE2&MI_00}"}));
  // Only one of the two ids known: every detected pair.
  GetDriverFlowState().currentProductId = 0;
  EXPECT_EQ(thread.ReportIds().size(), 2u);
}

// ---- Windows' device installers ----

class InstallerWaitTest : public UsbDriverThreadTest {
 protected:
  void SetUp() override {
    UsbDriverThreadTest::SetUp();
    // Interface there, adb not ready, first install successful: this leads the phase to the point
    // where it waits for Windows' own installers before its own attempt.
    devices_.interfaceDefault = 1;
    devices_.readyAnswers = {0};
    devices_.installAnswers = {1};
  }
};

TEST_F(InstallerWaitTest, InstallersStillRunningAfterTheLimitAreEnded) {
  Sleepers sleepers;
  sleepers.Start(kPnpNotifyProcess);
  // Two copies, to check that all processes of this name are ended and not just the first one
  // found.
  sleepers.Start(kDriverInstallProcess, 2);
  RunDriverPhase();
  EXPECT_TRUE(InOrder(window_.Events(), {"cmd 3844", "msg 3868 0 0", "msg 3869 0 0", "installing", "cmd 3845"}));
  // The sleepers are still in scope here, so it was the phase that ended these processes and not
  // their destructor.
  EXPECT_EQ(FindProcessesByName(kPnpNotifyProcess), 0);
  EXPECT_EQ(FindProcessesByName(kDriverInstallProcess), 0);
}

TEST_F(InstallerWaitTest, APhonePulledWhileWindowsInstallsEndsThePhase) {
  Sleepers sleepers;
  sleepers.Start(kPnpNotifyProcess);
  std::thread pull([&] {
    if (window_.WaitForEvent("msg 3868 0 0")) devices_.present = false;
  });
  UsbThreadTiming timing = ShortTiming();
  // So long that only the removal of the phone can end the wait within the test.
  timing.installerLimitMs = 120000;
  RunDriverPhase(timing);
  pull.join();
  // Message 3869 follows 3868 even when the phone is pulled, so the window learns that the wait is
  // over in this case too.
  EXPECT_TRUE(InOrder(window_.Events(), {"msg 3868 0 0", "msg 3869 0 0", "timer 3 1100"}));
  EXPECT_EQ(window_.CountEvents("installing"), 0);
  EXPECT_EQ(devices_.installs.load(), 0);
  // Windows' installer was left alone: the limit had not passed.
  EXPECT_EQ(FindProcessesByName(kPnpNotifyProcess), 1);
}

// Same course as the first installer test, but with the default limits in place of the shortened
// ones.
TEST_F(InstallerWaitTest, TheInstallerIsEndedAtTheRealLimit) {
  Sleepers sleepers;
  sleepers.Start(kPnpNotifyProcess);
  RunDriverPhase(UsbThreadTiming());
  EXPECT_TRUE(InOrder(window_.Events(), {"msg 3868 0 0", "msg 3869 0 0", "cmd 3845"}));
  EXPECT_EQ(FindProcessesByName(kPnpNotifyProcess), 0);
}

}  // namespace
