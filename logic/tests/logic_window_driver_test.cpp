// The USB/driver thread and the server's driver-information exchange in the real logic window:
// the thread (over a scripted devices layer) started by the window's timer, the server's answer
// and the package download going through the window's state machine and the bus, the thread's
// timers armed on the window.
#include "logic/logic_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tests/temp_folder.h"
#include "logic/tests/logic_window_test_support.h"
#include "logic/tests/usb_thread_fakes.h"
#include "platform/ui/testing/ui_test_helpers.h"

namespace {

const char kMd5A[] = "0123456789abcdef0123456789abcdef";
const char kUrlA[] = "http://127.0.0.1:27210/drivers/a.zip";

KVPacket* DriverAnswer(const TUrlInfo& package) {
  DriverInfo entry;
  entry.type = 1;
  entry.vendorId = "18d1";
  entry.productId = "4ee2";
  entry.package = package;
  DriverInfoList list;
  list.drivers.push_back(entry);
  KVPacket* packet = new KVPacket;
  packet->SetRecord(kKeyDriverInfoList, list);
  return packet;
}

// Starts the real thread over the window's own face, with the scripted devices layer.
class ScriptedThreadStarter : public UsbDriverThreadStarter {
 public:
  ScriptedThreadStarter(UsbDeviceServices& devices, UsbThreadTiming timing) : devices_(devices), timing_(timing) {}
  virtual ~ScriptedThreadStarter() = default;
  bool Start(CPelmarUIDlg& window, bool) override {
    HANDLE thread = StartUsbDriverThread(window.ThreadFace(), devices_, timing_);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
  }

 private:
  UsbDeviceServices& devices_;
  const UsbThreadTiming timing_;
};

class LogicWindowDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usbtest::ResetDeviceState();
    GetUIStateFlags().Clear();
    devices.present = true;
    LogicWindowSeams seams;
    seams.kernel = [this] {
      kernel = new ChannelKernel(lwtest::OneProbe(&probe), folder.path());  // lives on
      kernel->Start(ChannelKernelParams());
      return kernel;
    };
    seams.taskList = [this](CPelmarUIDlg&) {
      return std::unique_ptr<LogicTaskList>(new lwtest::RecordingTaskList(log));
    };
    seams.usbThread = &threads;  // the driver information: the window's own, the server's
    window.reset(new CPelmarUIDlg(seams));
    ASSERT_TRUE(window->Create(main.hwnd()));
    window->SetEventSink(&sink);
  }

  void TearDown() override {
    window->Flags().stopThreads = true;
    EXPECT_TRUE(ui::testing::PumpUntil([&] { return window->Flags().usbThreadStopped.load(); }));
    window.reset();
    GetUIStateFlags().Clear();
    usbtest::ResetDeviceState();
  }

  int BusCount(uint32_t command) {
    const std::vector<bustest::Call> calls = probe->Calls();
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const bustest::Call& c) { return c.command == command; }));
  }
  void StartThreadByTimer() { SendMessageW(window->hwnd(), WM_TIMER, kThreadRestartTimer, 0); }
  void Command(uint32_t command, KVPacket* packet) {
    SendMessageW(window->hwnd(), WM_UIDLG_COMMAND, command, reinterpret_cast<LPARAM>(packet));
  }

  static UsbThreadTiming Timing() {
    UsbThreadTiming timing;
    timing.answerWaitMs = 30000;  // the test answers; an expiry would show as a wrong timeline
    timing.packageWaitMs = 30000;
    timing.installerLimitMs = 1000;
    return timing;
  }

  TempFolder folder;
  lwtest::CallLog log;
  lwtest::MainWindow main;
  lwtest::RecordingSink sink{log};
  usbtest::ScriptedDevices devices;
  ScriptedThreadStarter threads{devices, Timing()};
  ChannelKernel* kernel = nullptr;
  bustest::RecordingChannel* probe = nullptr;
  std::unique_ptr<CPelmarUIDlg> window;
};

TEST_F(LogicWindowDriverTest, APhoneWithoutADriverGetsTheServersPackageThroughTheWindow) {
  devices.interfaceDefault = 0;
  devices.installAnswers = {1};
  StartThreadByTimer();

  // The new phone reaches the window, and the server is asked with download on answer.
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return BusCount(CMD_REQ_DEVICE_DLINFO) == 1; }));
  EXPECT_EQ(window->Flags().downloadOnAnswer.load(), 1);
  Command(CMD_RSP_DRIVERINFO, DriverAnswer([] {
            TUrlInfo link;
            link.url = kUrlA;
            link.md5 = kMd5A;
            return link;
          }()));
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return BusCount(CMD_STARTDL) == 1; }));
  EXPECT_EQ(window->Flags().answerArrived.load(), 0);  // the package is awaited

  // The download channel's completion: the package becomes the flow's, and the thread goes on.
  DlFileInfo file;
  file.kind = kDlKindDriver;
  file.url = kUrlA;
  file.md5 = kMd5A;
  file.localPath = CStringToAnsi(DriverPackagePathFor(kMd5A));
  KVPacket* complete = new KVPacket;
  complete->SetRecord(5, file);
  Command(CMD_DL_COMPLETE, complete);
  EXPECT_EQ(GetDriverFlowState().Package().md5, kMd5A);
  EXPECT_EQ(GetDriverFlowState().Package().packagePath, DriverPackagePathFor(kMd5A));

  // After the install the server is asked once more for the result.
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return BusCount(CMD_REQ_DEVICE_DLINFO) == 2; }));
  Command(CMD_RSP_DRIVERINFO, DriverAnswer(TUrlInfo()));
  // Installed: the state machine takes the phone on to the hall app.
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return BusCount(CMD_ADB2PHONE_START) == 1; }));
  EXPECT_EQ(window->CurrentState(), CPelmarUIDlg::kStateDriverInstalled);
  EXPECT_EQ(devices.runs.load(), 1);
  EXPECT_TRUE(ui::testing::PumpUntil([&] { return window->IsTimerArmed(kThreadRestartTimer); }));
  EXPECT_EQ(window->Flags().driverInstalled.load(), 1);
  EXPECT_TRUE(GetUIStateFlags().usbConnected.load() != 0);  // the 3873 of the new phone
}

TEST_F(LogicWindowDriverTest, ADriverLoadedButNotStartedArmsTheWindowsTimers) {
  devices.interfaceDefault = -2;
  devices.readyAnswers = {-2};
  StartThreadByTimer();
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return BusCount(CMD_REQ_DEVICE_DLINFO) == 1; }));
  Command(CMD_RSP_DRIVERINFO, DriverAnswer(TUrlInfo()));
  EXPECT_TRUE(ui::testing::PumpUntil([&] {
    return window->IsTimerArmed(kDriverDevicesTimer) && window->IsTimerArmed(kThreadRestartTimer);
  }));
  EXPECT_EQ(devices.installs.load(), 0);
}

TEST_F(LogicWindowDriverTest, AFailedDriverDownloadLetsTheThreadGoOnAsNotInstalled) {
  devices.interfaceDefault = 0;
  devices.installDefault = 0;
  StartThreadByTimer();
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return BusCount(CMD_REQ_DEVICE_DLINFO) == 1; }));
  TUrlInfo link;
  link.url = kUrlA;
  link.md5 = kMd5A;
  Command(CMD_RSP_DRIVERINFO, DriverAnswer(link));
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return BusCount(CMD_STARTDL) == 1; }));

  // The download channel gives up (not found, or the file's MD5 did not match).
  DlFileInfo file;
  file.kind = kDlKindDriver;
  file.url = kUrlA;
  KVPacket* failed = new KVPacket;
  failed->SetRecord(5, file);
  failed->SetUInt32(6, 404);
  Command(CMD_DL_FAIL, failed);

  // The thread goes on at once: the install finds no package it may run, and the server is
  // asked for the result.
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return BusCount(CMD_REQ_DEVICE_DLINFO) == 2; }));
  Command(CMD_RSP_DRIVERINFO, DriverAnswer(TUrlInfo()));
  EXPECT_TRUE(ui::testing::PumpUntil([&] { return window->IsTimerArmed(kThreadRestartTimer); }));
  EXPECT_EQ(devices.installs.load(), 1);
  EXPECT_EQ(devices.runs.load(), 0);
  EXPECT_EQ(window->Flags().driverInstalled.load(), 0);
  EXPECT_EQ(BusCount(CMD_STARTDL), 1);
  EXPECT_EQ(BusCount(CMD_ADB2PHONE_START), 0);
}

}  // namespace
