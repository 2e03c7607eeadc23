/*
 * Sends device-change notices straight to the USB detector's window and checks what its listeners
 * hear, without real hardware. StartedDetector creates, uses and destroys the detector on a UI
 * thread, because its window belongs to that thread. A DeviceNotice builds the record,
 * SendDeviceChange delivers it, and RecordingListener keeps each id with a sign for arrival or
 * removal. The tests read the listener as soon as the send returns, so the detector has to tell
 * its listeners within the message and not later.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/tests/device_notice.h"
#include "devices/usb_detector.h"

using devtest::DeviceNotice;
using devtest::FindDetectorWindow;
using devtest::kPhoneId;
using devtest::kPhonePath;
using devtest::SendDeviceChange;
using devtest::UiThread;

namespace {

// What one listener heard, as "+id" for an arrival and "-id" for a removal; `log` (shared by
// several listeners) gets "name:" in front, in call order.
class RecordingListener : public IUSBDetectorEvent {
 public:
  // With no `log` only the listener's own list is filled. The caller owns the log, which must live
  // as long as notices can arrive.
  explicit RecordingListener(std::string name = "", std::vector<std::string>* log = nullptr)
      : name_(std::move(name)), log_(log) {}

  void OnNotifyUSBDeviceInsertion(const std::wstring& id) override { Record(L"+" + id); }
  void OnNotifyUSBDeviceDeletion(const std::wstring& id) override { Record(L"-" + id); }

  // Returns a copy made under the lock, so the test's thread can look at it while the UI thread
  // adds more.
  std::vector<std::wstring> Heard() {
    std::lock_guard<std::mutex> guard(mutex_);
    return heard_;
  }

 private:
  // Runs on the detector's UI thread while the test reads from its own, hence the lock. The shared
  // log gets the bare name, so the call order compares as {"first", "second"}.
  void Record(const std::wstring& what) {
    std::lock_guard<std::mutex> guard(mutex_);
    heard_.push_back(what);
    if (log_) log_->push_back(name_);
  }

  std::string name_;
  std::vector<std::string>* log_;
  std::mutex mutex_;
  std::vector<std::wstring> heard_;
};

// A detector started on a UI thread, as the device helper starts it.
struct StartedDetector {
  // Declared before the detector and so destroyed after it: the thread must still run when the
  // destructor below hands it work.
  UiThread ui;
  std::unique_ptr<CUSBDetector> detector;
  HWND window = nullptr;

  StartedDetector() {
    ui.Run([this] {
      detector.reset(new CUSBDetector);
      // Under Wine the registration may fail; the window is there all the same.
      detector->Start();
    });
    // The handle of the first start only. A later Start makes a new window and leaves this one
    // stale.
    window = FindDetectorWindow();
  }
  ~StartedDetector() {
    // Windows lets only the thread that created a window destroy it, so the detector is released
    // on the UI thread.
    ui.Run([this] { detector.reset(); });
  }
  // Adding and removing go through the UI thread, where the notices arrive too, so the listener
  // list is used by one thread.
  void AddListener(IUSBDetectorEvent* listener) {
    ui.Run([&] { detector->AddListener(listener); });
  }
  void RemoveListener(IUSBDetectorEvent* listener) {
    ui.Run([&] { detector->RemoveListener(listener); });
  }
};

// ---- Interface paths ----

TEST(UsbDetector, TurnsUsbInterfacePathsIntoInstanceIdsAndIgnoresTheRest) {
  struct Case {
    const char* label;
    std::wstring path;
    // Counts characters, so a case can end the name early while the full text still lies behind it
    // in memory.
    size_t nameChars;     // of the record's size field
    const wchar_t* id;    // null: ignored
  } cases[] = {
      {"a phone", kPhonePath, DeviceNotice::kWholeName, kPhoneId},
      {"an interface of a composite device",
       L"\\\\?\\USB#VID_12D1&PID_1038&MI_01#6&2a3b4c5d&0&0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
       DeviceNotice::kWholeName, L"USB\\VID_12D1&PID_1038&MI_01\\6&2a3b4c5d&0&0001"},
      {"lower case",
       L"\\\\?\\usb#vid_18d1&pid_4ee2#0123456789abcdef#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
       DeviceNotice::kWholeName, L"usb\\vid_18d1&pid_4ee2\\0123456789abcdef"},
      {"a HID interface",
       L"\\\\?\\HID#VID_046D&PID_C52B&MI_00#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
       DeviceNotice::kWholeName, nullptr},
      {"a USB storage volume",
       L"\\\\?\\USBSTOR#Disk&Ven_Generic&Prod_Flash#0123&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       DeviceNotice::kWholeName, nullptr},
      {"empty", L"", DeviceNotice::kWholeName, nullptr},
      {"shorter than the path prefix", L"\\\\?", DeviceNotice::kWholeName, nullptr},
      {"one short of the USB prefix", L"\\\\?\\USB#VI", DeviceNotice::kWholeName, nullptr},
      {"the USB prefix alone", L"\\\\?\\USB#VID", DeviceNotice::kWholeName, L"USB"},
      // The size field ends the name before its class part and terminator: the text behind it
      // is not the name.
      {"a record cut after the serial", kPhonePath, 42, L"USB\\VID_18D1&PID_4EE2"},
      {"a record cut inside the prefix", kPhonePath, 9, nullptr},
  };
  // An id is the path without its first four characters, cut at the last '#', with the other '#'
  // turned into backslashes. The prefix \\?\USB#VID is 11 characters long and matches in either
  // case; with nothing behind it, the cut leaves just "USB". The record cut at 42 has lost its
  // class part, so the last '#' is now the one before the serial and the serial is dropped.
  StartedDetector started;
  ASSERT_NE(started.window, nullptr);
  RecordingListener listener;
  started.AddListener(&listener);
  // The listener keeps everything from all cases, so the total grows by one for each case with an
  // id and stays the same for the ignored ones.
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DeviceNotice notice(c.path, c.nameChars);
    ASSERT_TRUE(SendDeviceChange(started.window, DBT_DEVICEARRIVAL, notice.Param()));
    const std::vector<std::wstring> heard = listener.Heard();
    if (c.id) ++expected;
    ASSERT_EQ(heard.size(), expected);
    if (c.id) {
      EXPECT_EQ(heard.back(), std::wstring(L"+") + c.id);
    }
  }
}

TEST(UsbDetector, OnlyArrivalAndRemovalOfDeviceInterfacesReachTheListeners) {
  StartedDetector started;
  ASSERT_NE(started.window, nullptr);
  RecordingListener listener;
  started.AddListener(&listener);

  struct Case {
    const char* label;
    WPARAM event;
    DWORD deviceType;
    // Both small sizes lie just under a limit or below it: the common header takes 12 bytes, and
    // the name of an interface record begins at byte 28, so 8 ends inside the header and 27 right
    // before the name.
    DWORD size;  // 0: the record's own
    bool nullRecord;
    const wchar_t* heard;  // null: nothing
  } cases[] = {
      {"arrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 0, false, L"+"},
      {"removal", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, 0, false, L"-"},
      {"query remove", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE, 0, false, nullptr},
      {"node change", DBT_DEVNODES_CHANGED, DBT_DEVTYP_DEVICEINTERFACE, 0, false, nullptr},
      {"a volume", DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 0, false, nullptr},
      {"no record", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 0, true, nullptr},
      {"a record smaller than its header", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 8, false,
       nullptr},
      {"a record that ends before its name", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 27,
       false, nullptr},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DeviceNotice notice(kPhonePath, DeviceNotice::kWholeName, c.deviceType);
    if (c.size) notice.WithSize(c.size);
    // Starts at -1 so that the 0 checked below must have come from the window. Ignored notices are
    // answered with 0 as well.
    LRESULT result = -1;
    ASSERT_TRUE(SendDeviceChange(started.window, c.event, c.nullRecord ? 0 : notice.Param(),
                                 &result));
    EXPECT_EQ(result, 0);
    const std::vector<std::wstring> heard = listener.Heard();
    if (c.heard) ++expected;
    ASSERT_EQ(heard.size(), expected);
    if (c.heard) {
      EXPECT_EQ(heard.back(), c.heard + std::wstring(kPhoneId));
    }
  }
}

// ---- Listeners ----

TEST(UsbDetector, ListenersHearEachNoticeOnceInTheOrderTheyWereAdded) {
  StartedDetector started;
  ASSERT_NE(started.window, nullptr);
  std::vector<std::string> order;
  // Both write to the same log, which shows the order across listeners that their own lists
  // cannot.
  RecordingListener first("first", &order), second("second", &order);
  started.AddListener(&first);
  started.AddListener(&second);
  started.AddListener(&first);   // already listed
  started.AddListener(nullptr);  // ignored

  DeviceNotice notice(kPhonePath);
  ASSERT_TRUE(SendDeviceChange(started.window, DBT_DEVICEARRIVAL, notice.Param()));
  // `first` was added twice but appears once, and it keeps the place of its first adding.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(first.Heard(), std::vector<std::wstring>{std::wstring(L"+") + kPhoneId});

  started.RemoveListener(&first);
  ASSERT_TRUE(SendDeviceChange(started.window, DBT_DEVICEREMOVECOMPLETE, notice.Param()));
  // Only one more "second" was added: the removed listener is gone from the list and the other is
  // still told.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "second"}));
  EXPECT_EQ(first.Heard().size(), 1u);
  EXPECT_EQ(second.Heard().back(), std::wstring(L"-") + kPhoneId);
}

// A listener that leaves the list while it is told must not upset the others.
TEST(UsbDetector, AListenerMayRemoveItselfWhileItIsTold) {
  StartedDetector started;
  ASSERT_NE(started.window, nullptr);
  // Takes itself off the list from inside the call, while the detector is still going through its
  // listeners.
  struct Leaver : RecordingListener {
    CUSBDetector* detector = nullptr;
    void OnNotifyUSBDeviceInsertion(const std::wstring& id) override {
      RecordingListener::OnNotifyUSBDeviceInsertion(id);
      detector->RemoveListener(this);
    }
  } leaver;
  // Set before the listener is added, since the first notice already uses it.
  leaver.detector = started.detector.get();
  RecordingListener after;
  started.AddListener(&leaver);
  started.AddListener(&after);

  DeviceNotice notice(kPhonePath);
  ASSERT_TRUE(SendDeviceChange(started.window, DBT_DEVICEARRIVAL, notice.Param()));
  ASSERT_TRUE(SendDeviceChange(started.window, DBT_DEVICEARRIVAL, notice.Param()));
  EXPECT_EQ(leaver.Heard().size(), 1u);
  // `after` stands behind the leaver and hears both notices, so the removal in the first round
  // made the detector skip nobody. The leaver heard only the first.
  EXPECT_EQ(after.Heard().size(), 2u);
}

// ---- The window ----

TEST(UsbDetector, TheWindowIsHiddenAndGoesWithItsDetector) {
  // On the heap so that the test can look at the window both while the detector lives and after it
  // is released. The destructor's second reset then finds an empty pointer, which is harmless.
  auto started = std::make_unique<StartedDetector>();
  ASSERT_NE(started->window, nullptr);
  EXPECT_EQ(started->window, started->detector->RecvWindow());
  EXPECT_FALSE(IsWindowVisible(started->window));
  EXPECT_EQ(devtest::CountDetectorWindows(), 1);

  // A second start replaces the window rather than leaving one behind.
  ASSERT_TRUE(started->ui.Run([&] { started->detector->Start(); }));
  EXPECT_EQ(devtest::CountDetectorWindows(), 1);
  const HWND current = started->detector->RecvWindow();
  // The handle saved at the first start no longer names a window, so the second start destroyed
  // the old one and did not just hide it.
  EXPECT_FALSE(IsWindow(started->window));

  // The UI thread goes on: the window ends with the detector, not with the thread.
  ASSERT_TRUE(started->ui.Run([&] { started->detector.reset(); }));
  // `current` is the window of the second start; the first was already gone before the detector
  // was released.
  EXPECT_FALSE(IsWindow(current));
  EXPECT_EQ(FindDetectorWindow(), nullptr);
}

// A window of the class that holds no detector (as before the detector is stored in it) drops
// its notices.
TEST(UsbDetector, AWindowWithoutItsDetectorDropsNotices) {
  StartedDetector started;
  ASSERT_NE(started.window, nullptr);
  RecordingListener listener;
  started.AddListener(&listener);
  HWND bare = nullptr;
  ASSERT_TRUE(started.ui.Run([&] {
    // Uses the detector's window class and so its window procedure, but nobody stores a detector
    // in this window.
    bare = CreateWindowExW(0, CUSBDetector::kWindowName, L"bare", 0, 0, 0, 0, 0, nullptr, nullptr,
                           nullptr, nullptr);
  }));
  ASSERT_NE(bare, nullptr);
  DeviceNotice notice(kPhonePath);
  LRESULT result = -1;
  ASSERT_TRUE(SendDeviceChange(bare, DBT_DEVICEARRIVAL, notice.Param(), &result));
  EXPECT_EQ(result, 0);
  // A working detector with a listener exists at the same time, so the silence shows that a window
  // looks only for its own detector.
  EXPECT_TRUE(listener.Heard().empty());
  // Done on the UI thread, which created the window and is the only one that may destroy it.
  started.ui.Run([&] { DestroyWindow(bare); });
}

}  // namespace
