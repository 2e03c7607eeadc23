// Doubles around the hidden logic window: one log that the task list, the event sink and the
// driver-information exchange write their calls into (in the order they happen), the main window
// as a recording window that takes over the payloads posted to it, and a kernel over one probe
// channel that records what the window posts to the bus.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device_helper_event.h"
#include "foundation/command_ids.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/recording_window.h"
#include "foundation/window_messages.h"
#include "logic/logic_window.h"

namespace lwtest {

// All doubles of one test share a CallLog, so its single mutex gives one total order across the
// task list, the sink, the driver exchange and the thread starter, even when they are called from
// different threads.
class CallLog {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> out;
    // Swapping under the lock hands over the entries and leaves the log empty in one step. Each
    // Take therefore returns just what was added since the previous one, and an entry added at the
    // same moment lands in either this batch or the next.
    out.swap(entries_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

inline std::string N(int64_t n) { return std::to_string(n); }

// Overrides write their own name, followed by whichever arguments a test can compare, separated by
// spaces. The log is held by reference, so it must outlive this object.
class RecordingTaskList : public LogicTaskList {
 public:
  struct WebTask {
    DlFileInfo record;
    int32_t percent = 0;
  };

  explicit RecordingTaskList(CallLog& log) : log_(log) {}

  void Load() override { log_.Add("Load"); }
  void Save() override { log_.Add("Save"); }
  // The record is reduced to its url, so a listed task with url "u" is logged as "AddTask u 1".
  void AddTask(const DlFileInfo& r, bool listed) override {
    log_.Add("AddTask " + r.url + " " + N(listed));
  }
  void OnDownloadBegun(const DlFileInfo& r) override { log_.Add("OnDownloadBegun " + r.url); }
  void OnDownloadProgress(const DlFileInfo& r, int32_t percent) override {
    log_.Add("OnDownloadProgress " + r.url + " " + N(percent));
  }
  void OnDownloadFailed(const DlFileInfo& r, int32_t error) override {
    log_.Add("OnDownloadFailed " + r.url + " " + N(error));
  }
  void OnDownloadComplete(const DlFileInfo& r) override { log_.Add("OnDownloadComplete " + r.url); }
  void OnHallDownloadResult(const DlFileInfo& r, int32_t error) override {
    log_.Add("OnHallDownloadResult " + r.url + " " + N(error));
  }
  void OnDriverDownloadResult(int32_t error) override {
    log_.Add("OnDriverDownloadResult " + N(error));
  }
  void OnHallInstallResult(int32_t result) override { log_.Add("OnHallInstallResult " + N(result)); }
  void OnHallCheck(bool ready, bool updating) override {
    log_.Add("OnHallCheck " + N(ready) + " " + N(updating));
  }
  void OnPhoneLinkRetry() override { log_.Add("OnPhoneLinkRetry"); }
  void OnAdbResult(const KVPacket& packet) override {
    // The -1 start value shows up as "OnAdbResult -1" when GetInt32 leaves id untouched, which
    // keeps that case apart from a packet that carried 0.
    int32_t id = -1;
    packet.GetInt32(43, id);
    log_.Add("OnAdbResult " + N(id));
  }
  void OnPhoneInfo() override { log_.Add("OnPhoneInfo"); }
  void StartNextInstall() override { log_.Add("StartNextInstall"); }
  void RestartFailedTasks() override { log_.Add("RestartFailedTasks"); }
  void OnPhoneGone() override { log_.Add("OnPhoneGone"); }
  void OnPhoneUsable(int32_t v) override { log_.Add("OnPhoneUsable " + N(v)); }
  void OnDriverResult(int32_t r) override { log_.Add("OnDriverResult " + N(r)); }
  void RefreshPage() override { log_.Add("RefreshPage"); }
  void OnWifiInstallResult(int64_t id, bool ok, const std::string& text) override {
    log_.Add("OnWifiInstallResult " + N(id) + " " + N(ok) + " " + text);
  }
  void OnWifiHallReady() override { log_.Add("OnWifiHallReady"); }
  void OnWifiFileSent(int64_t id) override { log_.Add("OnWifiFileSent " + N(id)); }
  void EnterWifiMode() override { log_.Add("EnterWifiMode"); }
  void LeaveWifiMode() override { log_.Add("LeaveWifiMode"); }
  void StopTask(int64_t id) override { log_.Add("StopTask " + N(id)); }
  void DeleteTask(int64_t id) override { log_.Add("DeleteTask " + N(id)); }
  void RestartTask(int64_t id) override { log_.Add("RestartTask " + N(id)); }
  int32_t GetDisplayStateById(int64_t id) override {
    log_.Add("GetDisplayStateById " + N(id));
    // A fixed non-zero answer lets a test recognise that a value it gets back came from here,
    // whatever the id was.
    return 7;
  }
  // The three outputs get different values, so a caller that mixes up ids, states and percents can
  // be noticed.
  void GetTaskLists(std::wstring& ids, std::wstring& states, std::wstring& percents) override {
    log_.Add("GetTaskLists");
    ids = L"1";
    states = L"2";
    percents = L"3";
  }
  void CancelWifiInstall(int64_t id) override { log_.Add("CancelWifiInstall " + N(id)); }
  void RetryTask(const std::string& name) override { log_.Add("RetryTask " + name); }
  // Unlike the other overrides this one leaves no log entry. It walks webTasks by reference on the
  // caller's thread and without a lock, so neither visit nor another thread may add or remove
  // tasks until it returns.
  void ForEachWebTask(const std::function<void(const DlFileInfo&, int32_t)>& visit) override {
    for (const WebTask& task : webTasks) visit(task.record, task.percent);
  }

  // Filled directly by the test; while it is empty, ForEachWebTask returns without calling visit.
  std::vector<WebTask> webTasks;

 private:
  CallLog& log_;
};

// Entries start with "sink " so that they can be told from task list entries in the shared log.
class RecordingSink : public IDeviceHelperEvent {
 public:
  explicit RecordingSink(CallLog& log) : log_(log) {}
  virtual ~RecordingSink() = default;

  void OnNotifyDeviceNotConnected() override { log_.Add("sink DeviceNotConnected"); }
  void OnNotifyDriverInstalling() override { log_.Add("sink DriverInstalling"); }
  void OnNotifyDriverDownloading() override { log_.Add("sink DriverDownloading"); }
  void OnNotifyDriverDownloadFailed() override { log_.Add("sink DriverDownloadFailed"); }
  // The offered names are dropped; only the fact that a choice was requested is logged.
  void OnNotifyChooseDevice(const std::vector<std::wstring>&) override {
    log_.Add("sink ChooseDevice");
  }
  void OnNotifyDeviceConnected(const std::vector<std::wstring>& names, const std::wstring& text1,
                               const std::wstring& text2) override {
    // The copies are made before the log entry is added. Once a test has taken "sink
    // DeviceConnected 2" from the log, the two names and both texts are already in place, and the
    // log's mutex orders these writes before the test's reads.
    connectedNames = names;
    connectedText1 = text1;
    connectedText2 = text2;
    log_.Add("sink DeviceConnected " + N(static_cast<int64_t>(names.size())));
  }
  void OnNotifyDeviceDisconnected() override { log_.Add("sink DeviceDisconnected"); }
  void OnNotifyDriverLoading() override { log_.Add("sink DriverLoading"); }
  void OnNotifyDriverLoaded() override { log_.Add("sink DriverLoaded"); }
  void OnNotifyDriverInstallFailed() override { log_.Add("sink DriverInstallFailed"); }
  void OnNotifySelectedDeviceRemoved() override { log_.Add("sink SelectedDeviceRemoved"); }
  void OnNotifyStorageFull() override { log_.Add("sink StorageFull"); }
  void OnNotifyInstallAborted() override { log_.Add("sink InstallAborted"); }
  void OnNotifyGameInstalled(const std::string& name) override {
    log_.Add("sink GameInstalled " + name);
  }
  void OnNotifyAppStatus(int appId, int status) override {
    log_.Add("sink AppStatus " + N(appId) + " " + N(status));
  }
  void OnNotifyNextTask() override { log_.Add("sink NextTask"); }
  void OnNotifyUninstallSucceeded() override { log_.Add("sink UninstallSucceeded"); }
  void OnNotifyUninstallFailed() override { log_.Add("sink UninstallFailed"); }
  void OnNotifyUninstallResult(int failed, const std::string& package) override {
    log_.Add("sink UninstallResult " + N(failed) + " " + package);
  }
  void OnNotifyGameListReady() override { log_.Add("sink GameListReady"); }
  void OnNotifyUsbNotConnected() override { log_.Add("sink UsbNotConnected"); }
  bool OnNotifyPageCommand(int, const std::wstring&, const std::wstring&, const std::wstring&,
                           const std::wstring&) override {
    log_.Add("sink PageCommand");
    // Reports the command as accepted whatever the arguments, none of which are logged.
    return true;
  }
  void OnNotifyWifiConnect(int value) override { log_.Add("sink WifiConnect " + N(value)); }

  // These three fields hold the values of the latest connection only; a further
  // OnNotifyDeviceConnected overwrites them, while the log keeps an entry for each.
  std::vector<std::wstring> connectedNames;
  std::wstring connectedText1;
  std::wstring connectedText2;

 private:
  CallLog& log_;
};

// Requests and downloads end here as log entries: nothing is fetched and nothing is reported back
// to the window, so a test has to deliver any follow-up itself.
class RecordingDriverInfo : public DriverInfoExchange {
 public:
  explicit RecordingDriverInfo(CallLog& log) : log_(log) {}
  virtual ~RecordingDriverInfo() = default;
  void RequestDriverInfo(CPelmarUIDlg&, uint8_t flag) override {
    log_.Add("RequestDriverInfo " + N(flag));
  }
  void OnDriverInfo(CPelmarUIDlg&, const KVPacket&) override { log_.Add("OnDriverInfo"); }
  void StartDriverPackageDownload(CPelmarUIDlg&, const DriverInfo&) override {
    log_.Add("StartDriverPackageDownload");
  }
  void StartGameDownload(CPelmarUIDlg&, const GameDownloadRecord&, bool, uint8_t) override {
    log_.Add("StartGameDownload");
  }
  void OnDriverPackageDownloaded(CPelmarUIDlg&, const DlFileInfo& r) override {
    log_.Add("OnDriverPackageDownloaded " + r.url);
  }
  void OnDriverPackageDownloadFailed(CPelmarUIDlg&) override {
    log_.Add("OnDriverPackageDownloadFailed");
  }

 private:
  CallLog& log_;
};

// Reports success without creating a thread, so the window carries on as if its USB worker had
// started while the test stays in control of what happens next.
class RecordingThreadStarter : public UsbDriverThreadStarter {
 public:
  explicit RecordingThreadStarter(CallLog& log) : log_(log) {}
  virtual ~RecordingThreadStarter() = default;
  bool Start(CPelmarUIDlg& window, bool first) override {
    // The generation is read during the call, so the entry shows the value the window had set by
    // then. A first start at generation 3 gives "StartUsbThread 1 gen 3".
    log_.Add("StartUsbThread " + N(first) + " gen " +
             N(window.Flags().usbThreadGeneration.load()));
    return true;
  }

 private:
  CallLog& log_;
};

// The messages the logic window sends to the main window, with their payloads copied out and
// freed on the main window's thread.
struct MainWindowCall {
  UINT message = 0;
  // Raw value as received. For the page commands it is the address of a payload that Keep has
  // already freed, so use page and never dereference this.
  WPARAM wParam = 0;
  // For WM_MAIN_OPEN_URL and WM_MAIN_WEBDL_NOTIFY this is likewise the address of a freed payload;
  // read text or web instead.
  LPARAM lParam = 0;
  std::string text;        // WM_MAIN_OPEN_URL
  PageCmdArgs page;        // WM_MAIN_PAGE_CMD_*
  WebDownloadNotice web;   // WM_MAIN_WEBDL_NOTIFY
};

class MainWindow {
 public:
  MainWindow() : windows_(Options(this)) {}
  HWND hwnd() const { return windows_.Window(0); }
  std::vector<MainWindowCall> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<MainWindowCall> out;
    out.swap(calls_);
    return out;
  }
  // Waits for a marker message posted after whatever is asked for, so "nothing arrived" is a
  // bounded wait too.
  std::vector<MainWindowCall> TakeAfterMarker() {
    // Counted before posting, so a marker left from an earlier call cannot end the wait: with 2
    // already seen, the count has to reach 3.
    const size_t before = windows_.Count(kMarker);
    // Posted messages leave a queue in order, so whatever was posted to this window earlier is
    // handled ahead of the marker.
    PostMessageW(hwnd(), kMarker, 0, 0);
    bustest::WaitUntil([&] { return windows_.Count(kMarker) > before; });
    std::vector<MainWindowCall> out = Take();
    // Markers pass through Keep like any other recorded message and would otherwise appear among
    // the window's own calls.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const MainWindowCall& c) { return c.message == kMarker; }),
              out.end());
    return out;
  }

  // Must differ from the WM_MAIN_ messages listed in Options, since TakeAfterMarker drops every
  // call with this number.
  static constexpr UINT kMarker = WM_APP + 0x2F0;

 private:
  // Static because it runs while windows_ is still being constructed; self is only stored in the
  // callback here, not used.
  static wintest::RecordingWindows::Options Options(MainWindow* self) {
    wintest::RecordingWindows::Options options;
    options.names = {L"main"};
    options.messages = {WM_MAIN_USB_STATE,     WM_MAIN_DEBUG_MODE_OFF, WM_MAIN_OPEN_URL,
                        WM_MAIN_WEBDL_NOTIFY,  WM_MAIN_PAGE_CMD_APPEND, WM_MAIN_PAGE_CMD_UPDATE,
                        kMarker};
    options.onCall = [self](wintest::WindowCall& call) { self->Keep(call); };
    return options;
  }
  // Takes ownership of pointer payloads: each is wrapped in a unique_ptr, copied into the record
  // and freed at the end of its branch. The sender must therefore pass a non-null object made with
  // new and not touch it after posting.
  void Keep(const wintest::WindowCall& call) {
    MainWindowCall c;
    c.message = call.message;
    c.wParam = call.wParam;
    c.lParam = call.lParam;
    if (call.message == WM_MAIN_OPEN_URL) {
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(call.lParam));
      c.text = *text;
    } else if (call.message == WM_MAIN_WEBDL_NOTIFY) {
      std::unique_ptr<WebDownloadNotice> notice(reinterpret_cast<WebDownloadNotice*>(call.lParam));
      c.web = *notice;
    } else if (call.message == WM_MAIN_PAGE_CMD_APPEND || call.message == WM_MAIN_PAGE_CMD_UPDATE) {
      // Page commands carry their payload in wParam, whereas the two messages above use lParam.
      std::unique_ptr<PageCmdArgs> args(reinterpret_cast<PageCmdArgs*>(call.wParam));
      c.page = *args;
    }
    // Locked only once the payload has been copied, so a test calling Take never waits on that
    // work.
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(c);
  }

  std::mutex mutex_;
  std::vector<MainWindowCall> calls_;
  // Declared last so that mutex_ and calls_ exist before the windows can deliver a call to Keep,
  // and are destroyed only after the windows are gone.
  wintest::RecordingWindows windows_;
};

// The bus commands the window posts reach one probe channel.
constexpr uint32_t kProbeFirst = 700;
constexpr uint32_t kProbeEnd = 3000;
// Has to stay inside the range given to the probe, or BusCommands would wait for a marker the
// probe never receives.
constexpr uint32_t kBusMarker = 2999;

// The caller's pointer is set only when the kernel runs the factory, so it must not be read before
// that, and the variable it lives in must still exist then. The channel itself is handed to the
// kernel as a plain pointer.
inline ChannelFactoryTable OneProbe(bustest::RecordingChannel** probe) {
  ChannelFactoryTable table;
  table[kDeviceMgrChannel] = [probe](AppContext* context, const ChannelKernelParams&) -> CChannel* {
    *probe = new bustest::RecordingChannel(context, kProbeFirst, kProbeEnd);
    return *probe;
  };
  return table;
}

// The commands (in order) that reached the probe before a marker posted now; the usage reports
// and the phone session's resets are left out.
inline std::vector<uint32_t> BusCommands(ChannelKernel* kernel, bustest::RecordingChannel* probe,
                                         size_t& seen) {
  kernel->PostCommand(kBusMarker, nullptr, 0);
  std::vector<uint32_t> out;
  bustest::WaitUntil([&] {
    std::vector<bustest::Call> calls = probe->Calls();
    // The size check rejects the marker of the previous call: with seen at 5 and that marker as
    // the fifth entry, the wait goes on until a sixth arrives.
    return calls.size() > seen && calls.back().command == kBusMarker;
  });
  std::vector<bustest::Call> calls = probe->Calls();
  for (size_t i = seen; i < calls.size(); ++i) {
    if (calls[i].command != kBusMarker && calls[i].command != CMD_DESTROY_CONNECTION &&
        calls[i].command != CMD_REQ_NEW_REPORT) {
      out.push_back(calls[i].command);
    }
  }
  // The probe's list keeps growing, so seen moves past the marker and the skipped commands too.
  // Starting from 0 with 710 and then the marker recorded, the result is 710 alone and the next
  // call begins at index 2.
  seen = calls.size();
  return out;
}

}  // namespace lwtest

// What the tests set inside the window.
class LogicWindowTestAccess {
 public:
  // The number is cast without a range check, so pass only values that FSM_STATE defines.
  static void SetState(CPelmarUIDlg& w, int32_t state) {
    w.fsm_.set_state(static_cast<CPelmarUIDlg::FSM_STATE>(state));
  }
  static void SetDeviceNames(CPelmarUIDlg& w, const std::wstring& a, const std::wstring& b) {
    w.deviceName1_ = a;
    w.deviceName2_ = b;
  }
  static bool DebugNoticeShown(CPelmarUIDlg& w) { return w.debugNoticeShown_; }
};
