/*
 * Checks how device-change notices sent to the helper's detector window move the global
 * UsbChangeCount, and what becomes of that window after Uninit and after destruction. InitedHelper
 * builds and destroys the helper on a UiThread, while the test thread sends the notices and
 * compares the count before and after each. A UiThread has to be declared before the InitedHelper
 * that uses it, since the helper's teardown still runs a job on that thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "devices/apk_info_helper.h"
#include "devices/device_helper.h"
#include "devices/tests/device_notice.h"

using devtest::DeviceNotice;
using devtest::FindDetectorWindow;
using devtest::kPhonePath;
using devtest::SendDeviceChange;
using devtest::UiThread;

namespace {

// Any call fails the test: the helper only keeps its sink.
class MockDeviceHelperEvent : public IDeviceHelperEvent {
 public:
  MOCK_METHOD(void, OnNotifyDeviceNotConnected, (), (override));
  MOCK_METHOD(void, OnNotifyDriverInstalling, (), (override));
  MOCK_METHOD(void, OnNotifyDriverDownloading, (), (override));
  MOCK_METHOD(void, OnNotifyDriverDownloadFailed, (), (override));
  MOCK_METHOD(void, OnNotifyChooseDevice, (const std::vector<std::wstring>&), (override));
  MOCK_METHOD(void, OnNotifyDeviceConnected,
              (const std::vector<std::wstring>&, const std::wstring&, const std::wstring&),
              (override));
  MOCK_METHOD(void, OnNotifyDeviceDisconnected, (), (override));
  MOCK_METHOD(void, OnNotifyDriverLoading, (), (override));
  MOCK_METHOD(void, OnNotifyDriverLoaded, (), (override));
  MOCK_METHOD(void, OnNotifyDriverInstallFailed, (), (override));
  MOCK_METHOD(void, OnNotifySelectedDeviceRemoved, (), (override));
  MOCK_METHOD(void, OnNotifyStorageFull, (), (override));
  MOCK_METHOD(void, OnNotifyInstallAborted, (), (override));
  MOCK_METHOD(void, OnNotifyGameInstalled, (const std::string&), (override));
  MOCK_METHOD(void, OnNotifyAppStatus, (int, int), (override));
  MOCK_METHOD(void, OnNotifyNextTask, (), (override));
  MOCK_METHOD(void, OnNotifyUninstallSucceeded, (), (override));
  MOCK_METHOD(void, OnNotifyUninstallFailed, (), (override));
  MOCK_METHOD(void, OnNotifyUninstallResult, (int, const std::string&), (override));
  MOCK_METHOD(void, OnNotifyGameListReady, (), (override));
  MOCK_METHOD(void, OnNotifyUsbNotConnected, (), (override));
  MOCK_METHOD(bool, OnNotifyPageCommand,
              (int, const std::wstring&, const std::wstring&, const std::wstring&,
               const std::wstring&),
              (override));
  MOCK_METHOD(void, OnNotifyWifiConnect, (int), (override));
};

// A helper made and set up on a UI thread, as the task manager does it (the package-information
// object as owner, no download centre).
struct InitedHelper {
  UiThread& ui;
  // Declared before helper and so destroyed after it, because Init receives its address.
  CApkInfoHelper packageInfo;
  std::unique_ptr<CDeviceHelper> helper;
  HWND window = nullptr;
  bool inited = false;

  explicit InitedHelper(UiThread& uiThread) : ui(uiThread) {
    // Run waits for the job, so inited is set and the window can be looked up once it returns.
    ui.Run([this] {
      helper.reset(new CDeviceHelper);
      inited = helper->Init(&packageInfo, nullptr);
    });
    // Null when no detector window exists in this process; the tests assert on it before they send
    // anything.
    window = FindDetectorWindow();
  }
  // Also runs after a test has called Destroy itself; resetting the empty pointer then does
  // nothing.
  ~InitedHelper() { Destroy(); }
  void Uninit() {
    ui.Run([this] { helper->Uninit(); });
  }
  // Windows lets only the thread that created a window destroy it, so the helper has to go on the
  // UI thread.
  void Destroy() {
    ui.Run([this] { helper.reset(); });
  }
};

// What one notice sent to the window does to the change count.
int32_t CountChangeOf(HWND window, WPARAM event, const std::wstring& path) {
  // The counter is global and keeps its value from earlier tests, so only the difference says
  // something about this notice.
  const int32_t before = UsbChangeCount.load();
  DeviceNotice notice(path);
  // The send returns after the window's thread has handled the message, so a raise made in the
  // handler is already in the count read next.
  EXPECT_TRUE(SendDeviceChange(window, event, notice.Param()));
  return UsbChangeCount.load() - before;
}

TEST(DeviceHelper, EveryUsbArrivalAndRemovalRaisesTheChangeCountByOne) {
  UiThread ui;
  InitedHelper started(ui);
  EXPECT_TRUE(started.inited);
  ASSERT_NE(started.window, nullptr);

  // The last path also holds a well-formed VID and PID but starts with HID instead of USB, so its
  // expected raise is 0.
  struct Case {
    const char* label;
    WPARAM event;
    std::wstring path;
    int32_t raise;
  } cases[] = {
      {"arrival", DBT_DEVICEARRIVAL, kPhonePath, 1},
      {"removal", DBT_DEVICEREMOVECOMPLETE, kPhonePath, 1},
      {"not a USB device", DBT_DEVICEARRIVAL,
       L"\\\\?\\HID#VID_046D&PID_C52B#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CountChangeOf(started.window, c.event, c.path), c.raise);
  }
}

// One phone with three USB interfaces sends three notices, and each is counted.
TEST(DeviceHelper, ACompositePhoneCountsEachOfItsInterfaces) {
  UiThread ui;
  InitedHelper started(ui);
  ASSERT_NE(started.window, nullptr);
  int32_t raised = 0;
  // All three paths share vendor, product and event, and only the last two have an MI_ part.
  // Merging them by phone would give 1 instead of 3.
  for (const wchar_t* path :
       {L"\\\\?\\USB#VID_12D1&PID_1038#0123456789ABCDEF#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
        L"\\\\?\\USB#VID_12D1&PID_1038&MI_00#6&2a3b4c5d&0&0000#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
        L"\\\\?\\USB#VID_12D1&PID_1038&MI_01#6&2a3b4c5d&0&0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}) {
    raised += CountChangeOf(started.window, DBT_DEVICEARRIVAL, path);
  }
  EXPECT_EQ(raised, 3);
}

TEST(DeviceHelper, AfterUninitTheWindowStaysAndItsNoticesAreDropped) {
  UiThread ui;
  InitedHelper started(ui);
  ASSERT_NE(started.window, nullptr);
  // Shows that the window counts before Uninit, so the zeros below are the effect of Uninit and
  // not of a notice that never worked.
  EXPECT_EQ(CountChangeOf(started.window, DBT_DEVICEARRIVAL, kPhonePath), 1);

  started.Uninit();
  EXPECT_EQ(FindDetectorWindow(), started.window);
  // CountChangeOf also expects the send to succeed, so the window must still answer while the
  // count stays put.
  EXPECT_EQ(CountChangeOf(started.window, DBT_DEVICEARRIVAL, kPhonePath), 0);
  EXPECT_EQ(CountChangeOf(started.window, DBT_DEVICEREMOVECOMPLETE, kPhonePath), 0);
}

// The window of a destroyed helper is gone with it, while its UI thread goes on: the next
// helper's window is the only one, and a notice reaches only the living helper.
TEST(DeviceHelper, ASecondHelperAfterTheFirstIsDestroyedOwnsTheOnlyWindow) {
  UiThread ui;
  // Held by pointer so that it can be destroyed in mid-test while ui keeps running for the second
  // helper.
  auto first = std::make_unique<InitedHelper>(ui);
  const HWND firstWindow = first->window;
  ASSERT_NE(firstWindow, nullptr);
  first.reset();
  EXPECT_FALSE(IsWindow(firstWindow));
  EXPECT_EQ(FindDetectorWindow(), nullptr);

  InitedHelper second(ui);
  ASSERT_NE(second.window, nullptr);
  EXPECT_EQ(devtest::CountDetectorWindows(), 1);
  // The window found by class and title must be the very handle that the helper's own detector
  // reports.
  EXPECT_EQ(second.window, second.helper->Detector().RecvWindow());
  EXPECT_EQ(CountChangeOf(second.window, DBT_DEVICEARRIVAL, kPhonePath), 1);
}

TEST(DeviceHelper, KeepsItsSinkAndNeverCallsIt) {
  UiThread ui;
  InitedHelper started(ui);
  ASSERT_NE(started.window, nullptr);
  // A strict mock turns a call without an expectation into a failure, where a plain one would only
  // warn.
  testing::StrictMock<MockDeviceHelperEvent> sink;
  started.ui.Run([&] { started.helper->SetEventSink(&sink); });
  EXPECT_EQ(started.helper->GetEventSink(), &sink);

  DeviceNotice notice(kPhonePath);
  ASSERT_TRUE(SendDeviceChange(started.window, DBT_DEVICEARRIVAL, notice.Param()));
  ASSERT_TRUE(SendDeviceChange(started.window, DBT_DEVICEREMOVECOMPLETE, notice.Param()));
  // The helper is torn down here, while the sink still exists: the sink is declared later than
  // started and would otherwise be destroyed first. This also puts calls made during teardown
  // under the strict check.
  started.Uninit();
  started.Destroy();
}

// The device list is never filled in this system, so no index selects anything.
TEST(DeviceHelper, SelectingADeviceFromTheEmptyListDoesNothing) {
  // Never given to Init, so this test needs no UI thread.
  CDeviceHelper helper;
  // Tries the first index, one beyond it, and -1, which is also the value SelectedDevice gives
  // when nothing is selected.
  for (int index : {0, 1, -1}) {
    SCOPED_TRACE(index);
    helper.SelectDevice(index);
    EXPECT_EQ(helper.SelectedDevice(), -1);
  }
}

}  // namespace
