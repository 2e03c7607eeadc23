// A scripted devices layer and a recording logic window for the USB/driver thread's tests. The
// window answers driver requests and driver downloads on a "UI thread" of its own, after the
// call that asked for them has returned, as the real window does through its message queue.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_description_table.h"
#include "devices/usb_enum.h"
#include "foundation/code_page.h"
#include "foundation/command_ids.h"
#include "foundation/flat_record.h"
#include "foundation/context/context_stores.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/temp_folder.h"
#include "logic/driver_info.h"
#include "logic/usb_driver_thread.h"

namespace usbtest {

// Every process-wide value the thread and the exchange touch, back to the program's start.
inline void ResetDeviceState() {
  ClearDetectedUsbDevices();
  {
    std::lock_guard<mimsa::lock::critical_section> hold(DeviceListLock());
    IgnoredUsbDevices().clear();
    DriverInfoUsbDevices().clear();
  }
  DriverFlowState& state = GetDriverFlowState();
  state.currentVendorId = 0;
  state.currentProductId = 0;
  state.driverVendorId = 0;
  state.driverProductId = 0;
  state.readyVendorId = 0;
  state.readyProductId = 0;
  state.SetPackage(DriverPackage());
  ClearDeviceDescriptions();
  SetUsbPhonePresent(false);
}

template <class T>
T Take(std::deque<T>& script, T fallback) {
  if (script.empty()) return fallback;
  T value = script.front();
  script.pop_front();
  return value;
}

class ScriptedDevices : public UsbDeviceServices {
 public:
  // The phone on the bus: present or not, and whether the walk takes it for a phone (1) or
  // only lists its ids (0).
  std::atomic<bool> present{false};
  std::atomic<int> candidate{1};
  UsbDeviceId phone{0x18d1, 0x4ee2};
  std::atomic<int> changes{0};  // the USB change counter

  // Answers in call order; when a script runs out its last default holds.
  std::deque<bool> adbAnswers;       // QueryAdbDevicesAndWait
  std::deque<int> interfaceAnswers;  // CheckCurrentDeviceAdbInterface: 1, 0, -2, -1
  std::deque<int> readyAnswers;      // CheckDeviceAdbReady
  std::deque<int> installAnswers;    // InstallDriverAndWait
  bool adbDefault = false;
  int interfaceDefault = 0;
  int readyDefault = 0;
  int installDefault = 0;
  std::function<void()> onInstall;  // runs inside InstallDriverAndWait (e.g. the phone leaves)

  std::atomic<int> detects{0}, adbQueries{0}, installs{0}, wizardCloses{0};
  // Installs that would run something: the flow runs a package only when it has its MD5.
  std::atomic<int> runs{0};

  int DetectPhoneUsbMode(int) override {
    ++detects;
    ClearDetectedUsbDevices();
    if (!present.load()) return 0;
    AppendDetectedUsbDevice(phone);
    return candidate.load();
  }
  bool QueryAdbDevicesAndWait() override {
    ++adbQueries;
    std::lock_guard<std::mutex> hold(lock_);
    return Take(adbAnswers, adbDefault);
  }
  int CheckCurrentDeviceAdbInterface() override {
    std::lock_guard<std::mutex> hold(lock_);
    return Take(interfaceAnswers, interfaceDefault);
  }
  int CheckDeviceAdbReady() override {
    std::lock_guard<std::mutex> hold(lock_);
    return Take(readyAnswers, readyDefault);
  }
  int InstallDriverAndWait() override {
    ++installs;
    if (!GetDriverFlowState().Package().md5.empty()) ++runs;
    if (onInstall) onInstall();
    std::lock_guard<std::mutex> hold(lock_);
    return Take(installAnswers, installDefault);
  }
  void CloseNewHardwareWizard() override { ++wizardCloses; }
  bool TakeUsbChange() override {
    int count = changes.load();
    while (count > 0)
      if (changes.compare_exchange_weak(count, count - 1)) return true;
    return false;
  }

 private:
  std::mutex lock_;
};

// How the stand-in download channel ends a driver package download.
enum class DownloadEnd { kComplete, kFail, kSilent };

class RecordingWindow : public UsbDriverWindow {
 public:
  RecordingWindow()
      : exchange(flags, [this](uint32_t command, const void* data, int length) { OnBusCommand(command, data, length); },
                 &context_),
        ui_([this] { UiLoop(); }) {}
  ~RecordingWindow() override {
    {
      std::lock_guard<std::mutex> hold(uiLock_);
      uiStop_ = true;
    }
    uiWake_.notify_all();
    ui_.join();
  }

  UsbThreadFlags flags;

 private:
  TempFolder folder_;
  AppContextStores context_{folder_.path()};

 public:
  ServerDriverInfo exchange;
  // The server's answer to each driver request; null: the server stays silent.
  std::function<DriverInfoList()> server;
  DownloadEnd downloadEnd = DownloadEnd::kComplete;
  std::atomic<bool> usbConnected{false};

  // The start response's driver link, as the shared context keeps it.
  void SetStartLink(const TUrlInfo& link) {
    StartRspInfo start;
    start.driverPackage = link;
    context_.SetStartRsp(start);
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(eventLock_);
    return events_;
  }
  bool HasEvent(const std::string& event) {
    for (const std::string& e : Events())
      if (e == event) return true;
    return false;
  }
  int CountEvents(const std::string& prefix) {
    int n = 0;
    for (const std::string& e : Events())
      if (e.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  bool WaitForEvent(const std::string& event, int timeoutMs = 10000) {
    return bustest::WaitUntil([&] { return HasEvent(event); }, timeoutMs);
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> hold(eventLock_);
    events_.clear();
  }
  // Runs what is queued for the UI thread and waits until it is done.
  void DrainUi() {
    std::atomic<bool> done{false};
    RunOnUi([&] { done = true; });
    bustest::WaitUntil([&] { return done.load(); });
  }

  // ---- UsbDriverWindow ----
  UsbThreadFlags& Flags() override { return flags; }
  void PostMessageToWindow(UINT message, WPARAM wParam, LPARAM lParam) override {
    Record("msg " + std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
  }
  void PostWindowCommand(uint32_t command) override { Record("cmd " + std::to_string(command)); }
  void RequestDriverInfo(bool downloadOnAnswer) override {
    Record(std::string("request ") + (downloadOnAnswer ? "1" : "0"));
    exchange.RequestDriverInfo(downloadOnAnswer);
  }
  void EndDriverInfoTimer() override {}
  void StartGameDownload(const GameDownloadRecord& record) override { exchange.StartGameDownload(record); }
  std::vector<TUrlInfo> DriverLinks() override { return exchange.DriverLinks(); }
  std::string DriverPackageUrl() override { return exchange.DriverPackageUrl(); }
  void SetDriverPackageUrl(const std::string& url) override { exchange.SetDriverPackageUrl(url); }
  void ReportUsbCheck(const std::vector<UsbDeviceId>& ids, uint8_t first, uint8_t lParamValue, uint8_t usable,
                      const std::string& deviceText, uint8_t adbFlag) override {
    std::ostringstream line;
    line << "report first=" << int(first) << " l=" << int(lParamValue) << " u=" << int(usable)
         << " adb=" << int(adbFlag) << " ids=" << ids.size() << " text=" << deviceText;
    Record(line.str());
  }
  void ArmTimer(UINT_PTR id, UINT milliseconds) override {
    Record("timer " + std::to_string(id) + " " + std::to_string(milliseconds));
  }
  void ShowInstallingDriver() override { Record("installing"); }
  void ResetPhoneLabels() override { Record("labels"); }
  bool UsbConnected() override { return usbConnected.load(); }
  void StoreUsbIds() override { Record("store " + std::to_string(flags.driverInstalled.load())); }
  StartRspInfo GetStartRsp() override { return context_.GetStartRsp(); }
  void RemoveDlFileInfo(const DlFileInfo&) override { Record("remove"); }

 private:
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> hold(eventLock_);
    events_.push_back(event);
  }

  void OnBusCommand(uint32_t command, const void* data, int length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (command == CMD_REQ_DEVICE_DLINFO) {
      Record("bus 1004");
      if (server) {
        DriverInfoList answer = server();
        RunOnUi([this, answer] { exchange.OnDriverInfoList(answer); });
      }
      return;
    }
    if (command == CMD_STARTDL) {
      PacketReader reader(bytes, static_cast<uint32_t>(length));
      ByteVector flat;
      reader.ReadBuffer(flat);
      GameDownloadRecord record;
      record.Deserialize(flat);
      Record("bus 769 " + record.url);
      if (downloadEnd == DownloadEnd::kComplete) {
        DlFileInfo file;
        file.url = record.url;
        file.md5 = record.md5;
        file.kind = kDlKindDriver;
        file.text7 = record.text3;
        file.text8 = record.text4;
        file.localPath = CStringToAnsi(DriverPackagePathFor(record.md5));
        RunOnUi([this, file] { exchange.OnDriverPackageDownloaded(file); });
      } else if (downloadEnd == DownloadEnd::kFail) {
        RunOnUi([this] { exchange.OnDriverPackageDownloadFailed(); });
      }
      return;
    }
    Record("bus " + std::to_string(command));
  }

  void RunOnUi(std::function<void()> action) {
    {
      std::lock_guard<std::mutex> hold(uiLock_);
      uiQueue_.push_back(std::move(action));
    }
    uiWake_.notify_all();
  }

  void UiLoop() {
    std::unique_lock<std::mutex> hold(uiLock_);
    for (;;) {
      uiWake_.wait(hold, [&] { return uiStop_ || !uiQueue_.empty(); });
      if (uiQueue_.empty()) return;
      std::function<void()> action = std::move(uiQueue_.front());
      uiQueue_.pop_front();
      hold.unlock();
      action();
      hold.lock();
    }
  }

  std::mutex eventLock_;
  std::vector<std::string> events_;
  std::mutex uiLock_;
  std::condition_variable uiWake_;
  std::deque<std::function<void()>> uiQueue_;
  bool uiStop_ = false;
  std::thread ui_;
};

// True when `expected` occurs in `events` in this order (other events may lie between).
inline ::testing::AssertionResult InOrder(const std::vector<std::string>& events,
                                          const std::vector<std::string>& expected) {
  size_t next = 0;
  for (const std::string& e : events)
    if (next < expected.size() && e == expected[next]) ++next;
  if (next == expected.size()) return ::testing::AssertionSuccess();
  std::ostringstream text;
  text << "missing \"" << expected[next] << "\" (in order) among:";
  for (const std::string& e : events) text << "\n  " << e;
  return ::testing::AssertionFailure() << text.str();
}

}  // namespace usbtest
