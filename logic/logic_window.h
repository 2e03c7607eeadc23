// The hidden logic window: an invisible child of the main window that hosts the program's central
// logic. It owns the channel kernel, its own state machine, the task list, the USB/driver thread,
// the driver-information exchange with the server and the window timers. Channels and the adb
// worker reach it only through posted messages; the main window and the page bridge call its
// operations on the UI thread; the USB/driver thread calls a few of its operations and shares
// its flags (LogicWindowFlags, every member atomic).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/dl_file_info.h"
#include "foundation/kv_packet.h"
#include "foundation/statemachine.h"
#include "foundation/window_messages.h"
#include "logic/channel_kernel.h"
#include "logic/ui_state_flags.h"
#include "logic/usb_driver_thread.h"
#include "platform/ui/window.h"
#include "protocol/phone_records.h"
#include "protocol/report_records.h"
#include "protocol/server_records.h"

class CAppTaskManager;
class PhoneDataModel;
class CPelmarUIDlg;
class IDeviceHelperEvent;
class UsageReportSource;
class LogicWindowTaskHost;
class LogicWindowThreadFace;
class LogicWindowTaskRequests;
class ServerDriverInfo;
class UsageReports;

// ---- faces of the neighbours the window drives ----

// What the window asks of its task list. The real list (CTaskList) implements it; until then
// the program runs a list that does nothing and the tests a recorder.
class LogicTaskList {
 public:
  virtual ~LogicTaskList() = default;

  virtual void Load() = 0;
  virtual void Save() = 0;
  // Adds the task, or restarts the one of the same identity (scheme links, page requests).
  virtual void AddTask(const DlFileInfo& record, bool listed) = 0;

  // Downloads (CMD_BEG_DL .. CMD_DL_FAIL and the hall and driver downloads).
  virtual void OnDownloadBegun(const DlFileInfo& record) = 0;
  virtual void OnDownloadProgress(const DlFileInfo& record, int32_t percent) = 0;
  virtual void OnDownloadFailed(const DlFileInfo& record, int32_t error) = 0;
  virtual void OnDownloadComplete(const DlFileInfo& record) = 0;
  virtual void OnHallDownloadResult(const DlFileInfo& record, int32_t error) = 0;
  virtual void OnDriverDownloadResult(int32_t error) = 0;

  // The phone and its hall app.
  virtual void OnHallInstallResult(int32_t result) = 0;
  virtual void OnHallCheck(bool hallReady, bool hallUpdating) = 0;
  virtual void OnPhoneLinkRetry() = 0;
  virtual void OnAdbResult(const KVPacket& packet) = 0;
  virtual void OnPhoneInfo() = 0;
  virtual void StartNextInstall() = 0;
  virtual void RestartFailedTasks() = 0;
  virtual void OnPhoneGone() = 0;
  virtual void OnPhoneUsable(int32_t value) = 0;
  virtual void OnDriverResult(int32_t result) = 0;
  virtual void RefreshPage() = 0;

  // Wi-Fi.
  virtual void OnWifiInstallResult(int64_t gameId, bool succeeded, const std::string& text) = 0;
  virtual void OnWifiHallReady() = 0;
  virtual void OnWifiFileSent(int64_t gameId) = 0;
  virtual void EnterWifiMode() = 0;
  virtual void LeaveWifiMode() = 0;

  // What the pages and the main window ask through the window.
  virtual void StopTask(int64_t gameId) = 0;
  virtual void DeleteTask(int64_t gameId) = 0;
  virtual void RestartTask(int64_t gameId) = 0;
  virtual int32_t GetDisplayStateById(int64_t gameId) = 0;
  // One entry per listed task, "|" between entries: ids, display states, percents.
  virtual void GetTaskLists(std::wstring& ids, std::wstring& states, std::wstring& percents) = 0;
  virtual void CancelWifiInstall(int64_t gameId) = 0;
  virtual void RetryTask(const std::string& packageName) = 0;

  // Calls `visit` with the download record and percent of every web task, in list order.
  virtual void ForEachWebTask(
      const std::function<void(const DlFileInfo& record, int32_t percent)>& visit) = 0;
};

// Makes the task list of a window (the list keeps the window to reach the sink and the bus).
using LogicTaskListFactory = std::function<std::unique_ptr<LogicTaskList>(CPelmarUIDlg& window)>;

// Starts the USB/driver thread for the window. The thread ends when LogicWindowFlags::stopThreads
// is set or when usbThreadGeneration no longer equals the value it started with, and sets
// usbThreadStopped as it ends. The window clears usbThreadStopped and counts the generation up
// before each start. False when no thread was started.
class UsbDriverThreadStarter {
 public:
  virtual bool Start(CPelmarUIDlg& window, bool driverCheckFirst) = 0;

 protected:
  ~UsbDriverThreadStarter() = default;
};

// The driver-information exchange with the server; the window's operations of the same names
// forward to it. Without one the window uses the server's (ServerDriverInfo).
class DriverInfoExchange {
 public:
  virtual void RequestDriverInfo(CPelmarUIDlg& window, uint8_t downloadOnAnswer) = 0;
  virtual void OnDriverInfo(CPelmarUIDlg& window, const KVPacket& packet) = 0;
  virtual void StartDriverPackageDownload(CPelmarUIDlg& window, const DriverInfo& entry) = 0;
  virtual void StartGameDownload(CPelmarUIDlg& window, const GameDownloadRecord& record,
                                 bool hasValue, uint8_t value) = 0;
  virtual void OnDriverPackageDownloaded(CPelmarUIDlg& window, const DlFileInfo& record) = 0;
  virtual void OnDriverPackageDownloadFailed(CPelmarUIDlg& window) = 0;

 protected:
  ~DriverInfoExchange() = default;
};

// The flags the window shares with the USB/driver thread and the driver-information exchange.
using LogicWindowFlags = UsbThreadFlags;

// Stands in for one control of the window's status panel, which is never shown.
class UFOButton {
 public:
  virtual ~UFOButton() = default;
  void set(int32_t showState) { showState_ = showState; }
  bool IsShown() const { return showState_ == kShown; }
  static constexpr int32_t kHidden = 0;
  static constexpr int32_t kShown = 5;

 private:
  std::atomic<int32_t> showState_{kHidden};
};

// The window's own timers.
enum LogicWindowTimer : UINT_PTR {
  kThreadRestartTimer = 3,       // 1100 ms: start the USB/driver thread when none runs
  kDriverDevicesTimer = 16,      // 1000 ms: ask adb for its devices on the driver route
  kAdbPortProbeTimer = 10000,    // the driver flow's: probe the debug-bridge port
};

// The USB/driver thread's request that the window reset its memory labels.
constexpr UINT WM_UIDLG_RESET_LABELS = WM_APP + 0x122;

// Status codes of the web-download notices the window sends.
enum WebNoticeStatus : int32_t {
  kWebNoticeDriverInstalling = 92,
  kWebNoticeDriverDownloading = 93,
  kWebNoticeDriverFailed = 95,
};

// Where the window looks for its parts; tests give their own.
struct LogicWindowSeams {
  LogicTaskListFactory taskList;                      // null: the program's CTaskList
  UsbDriverThreadStarter* usbThread = nullptr;        // null: the program's UsbDriverThread
  DriverInfoExchange* driverInfo = nullptr;           // null: the server's ServerDriverInfo
  std::function<ChannelKernel*()> kernel;             // null: the program's kernel
  // Takes a second start's text when it is a scheme link (true: handled, not passed on to the
  // main window). Null: the window's own HandleProtocolUrl for every text IsProtocolUrl takes.
  std::function<bool(std::string& text)> schemeLink;
};

// Kinds of the system's proxy setting.
enum SystemProxyKind : int {
  kSystemProxyNone = 0,
  kSystemProxySocks = 1,
  kSystemProxyHttp = 3,
};

class CPelmarUIDlg : public ui::Window {
 public:
  enum FSM_STATE : int32_t {
    kStateIdle = 0,
    kStateDownloadCompleted = 2,
    kStateCheckingUsb = 4,
    kStateNoUsbPhone = 5,
    kStateCheckingDriver = 7,
    kStateDriverInstalled = 8,
    kStateDriverFailed = 9,
    kStateUnreached = 11,
    kStateEnd = 15,
  };
  using StateMachine = mimsa::flowcontrol::packet_statemachine<CPelmarUIDlg>;

  CPelmarUIDlg();
  explicit CPelmarUIDlg(LogicWindowSeams seams);
  ~CPelmarUIDlg() override;

  // Creates the invisible child window (caption "test", WS_CHILD only, id 0) of the main
  // window; false when it cannot be made. The main window calls InitOnce next.
  bool Create(HWND mainWindow);
  void InitOnce();
  // The one-time start; 1.
  virtual int Init();

  // ---- operations of the UI thread ----
  bool AddListener(CAppTaskManager* manager);
  bool RemoveListener(CAppTaskManager* manager);
  void SetEventSink(IDeviceHelperEvent* sink);
  bool IsWifiMode() const;
  void EnterWifiMode();
  void RetryDriverDownload();
  void Shutdown();

  // Forwarders to the task list.
  void StopTask(int64_t gameId);
  void DeleteTask(int64_t gameId);
  void RestartTask(int64_t gameId);
  int32_t GetDisplayStateById(int64_t gameId);
  void GetTaskLists(std::wstring& ids, std::wstring& states, std::wstring& percents);
  void CancelWifiInstall(int64_t gameId);
  void RetryTask(const std::string& packageName);

  // Posts WM_UIDLG_COMMAND with the command and packet (owned by the window) to itself; any
  // thread. The packet is freed when the post fails.
  bool PostWindowCommand(uint32_t command, KVPacket* packet);

  // ---- what the USB/driver thread and the driver flow call (any thread) ----
  // Posts CMD_SHOW_INTALLDRIVER to the window.
  void NotifyDriverInstalling();
  // Arms or kills a timer of this window; SetTimer belongs to the window's thread, so these
  // post the request to it.
  bool RequestTimer(UINT_PTR id, UINT milliseconds);
  bool RequestKillTimer(UINT_PTR id);
  // True while the timer runs (window thread).
  bool IsTimerArmed(UINT_PTR id) const;

  // ---- driver information (forwarded to the exchange) ----
  void RequestDriverInfo(uint8_t downloadOnAnswer);
  void OnDriverInfo(KVPacketPtr& packet);  // state-machine handler of CMD_RSP_DRIVERINFO
  void StartDriverPackageDownload(const DriverInfo& entry);
  void StartGameDownload(const GameDownloadRecord& record, bool hasValue, uint8_t value);
  void OnDriverPackageDownloaded(const DlFileInfo& record);
  // A driver package download failed: a thread waiting for it goes on.
  void OnDriverPackageDownloadFailed();

  // ---- usage reports ----
  void ReportDownloadResult(const DlFileInfo& record, int32_t result, int32_t value);
  void ReportInstallResult(const DlFileInfo& record, int32_t step, const std::wstring& text,
                           int32_t value, uint8_t value2, int32_t value3);
  void ReportHallStart(int32_t flag);
  void SendAppActionReport(int32_t gameId, int32_t action);
  void SendUsbConnectReport();
  void SendTimingReport();
  void ReportPhoneInfo(const PhoneInfoReport& report);
  // USB/driver thread.
  void ReportUsbCheck(const UsbIdPairList& idPairs, uint8_t first, uint8_t lParamValue,
                      uint8_t usableValue, const std::string& text, bool adbFlag);
  void ReportDeviceIds();
  void ReportPhoneModel();
  void ReportUIAction(int32_t code);

  // ---- scheme links and page download requests (UI thread) ----
  // A scheme link: a web task for its descriptor and the download of its address.
  void HandleProtocolUrl(const std::string& text);
  // The page's start, restart and update requests; answers the game id.
  int AddHallOrGameTask(int gameId, const std::string& address, const std::string& source);
  // Asks the USB/driver thread to look at the phone again.
  void RequestUsbRecheck() { flags_.recheckUsb = true; }

  // ---- phone events (UI thread) ----
  // A game task's install succeeded: update or append the phone page's row.
  void OnGameInstalled(uint64_t extendedId, int64_t effectiveId, const std::string& packageName,
                       const std::string& gameName);
  // The end of the driver phase: the shared context's USB ids and driver values.
  void StoreUsbIds();

  // ---- what the neighbours read ----
  ChannelKernel* GetKernel() const { return kernel_; }
  LogicTaskList& GetTaskList() { return *taskList_; }
  IDeviceHelperEvent* GetEventSink() const { return sink_; }
  HWND GetMainWindow() const { return mainWindow_; }
  bool IsMainWindowHidden() const;
  LogicWindowFlags& Flags() { return flags_; }
  UsbDriverWindow& ThreadFace();
  int32_t CurrentState() const { return fsm_.current_state(); }
  bool StartResponseReceived() const { return startRspReceived_; }

  // The driver links and the package link of the server's last driver answer (any thread).
  std::string GetDriverPackageUrl() const;
  void SetDriverPackageUrl(const std::string& url);
  std::vector<TUrlInfo> DriverLinks() const;
  // The three memory labels back to their start texts (UI thread).
  void ResetMemoryLabels();

  // Phone values kept for the reports (UI thread).
  int32_t PhoneResultNumber() const { return phoneResultNumber_; }
  const std::string& PhoneOutputText() const { return phoneOutputText_; }
  const std::wstring& FirstDeviceName() const { return deviceName1_; }
  const std::wstring& SecondDeviceName() const { return deviceName2_; }
  // 0: "SD卡剩余" (the free-storage text once a phone reported it), 1: "剩余", 2: "手机总内存".
  const std::wstring& MemoryLabel(int index) const { return memoryLabels_[index]; }
  int64_t ConnectionTime() const { return connectionTime_; }
  int64_t DeviceConnectedTime() const { return deviceConnectedTime_; }
  void ClearTimeStamps() { connectionTime_ = 0; deviceConnectedTime_ = 0; }

  // The proxy the start gives the bus: kind 0 none, 1 SOCKS, 3 HTTP, with its "host:port" text.
  static int ReadSystemProxy(std::string& proxyText);
  // The choice made from a proxy list ("host:port", or "scheme=host:port" entries).
  static int ParseProxyList(const std::string& list, std::string& proxyText);
  static void StartPhoneLink(ChannelKernel* kernel);
  static std::string IntToString(int n);

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  friend class LogicWindowTestAccess;

  void BuildStateMachine();
  AppContext* Context() const;
  PhoneDataModel* PhoneModel() const;
  void MakeReports();
  void MakeParts();

  // Message handlers.
  void OnWindowCommand(uint32_t command, KVPacketPtr packet);
  void HandleDirect(uint32_t command, KVPacketPtr& packet);
  void OnDeviceDisconnect();
  void OnDeviceConnect();
  void OnShowInstallDriver();
  void OnPnpOccupied();
  void OnPnpReady();
  void OnUsbNotConnect(WPARAM wp, LPARAM lp);
  void OnDriverReport(WPARAM wp, LPARAM lp);
  void OnDriverAdbResult(WPARAM failed, std::wstring* text);
  void OnUsbConnect();
  void OnPageShown(WPARAM page);
  void OnWifiUninstallText(WifiUninstallText* record);
  void OnTimer(UINT_PTR id);
  void ArmTimer(UINT_PTR id, UINT milliseconds);
  void StopTimer(UINT_PTR id);

  // State-machine handlers.
  void OnCheckUsbConnection(KVPacketPtr& packet);
  void OnUsbPhoneGone(KVPacketPtr& packet);
  void OnDriverCheck(KVPacketPtr& packet);
  void OnDriverInstalled(KVPacketPtr& packet);
  void OnDriverFailed(KVPacketPtr& packet);
  void OnDownloadBegun(KVPacketPtr& packet);
  void OnDownloadProgress(KVPacketPtr& packet);
  void OnDownloadFailed(KVPacketPtr& packet);
  void OnDownloadComplete(KVPacketPtr& packet);
  void OnNewDownloadTask(KVPacketPtr& packet);
  void OnDriverInfoCommand(KVPacketPtr& packet);

  // Direct-table handlers.
  void OnPhoneDeviceConnected(KVPacketPtr& packet);
  void OnHallDownloadNotice(KVPacketPtr& packet);
  void RemoveTasksOfInstalledGames();
  void LeaveWifiMode();
  void StartUsbDriverThread();
  void PostWebDownloadNotices(int32_t statusCode);

  LogicWindowSeams seams_;
  StateMachine fsm_;
  ChannelKernel* kernel_ = nullptr;
  std::unique_ptr<LogicTaskList> taskList_;
  std::unique_ptr<UsageReportSource> reportSource_;
  std::unique_ptr<UsageReports> reports_;
  std::vector<CAppTaskManager*> listeners_;
  IDeviceHelperEvent* sink_ = nullptr;
  HWND mainWindow_ = nullptr;
  LogicWindowFlags flags_;

  std::unique_ptr<ServerDriverInfo> serverDriverInfo_;
  std::unique_ptr<LogicWindowThreadFace> threadFace_;
  std::unique_ptr<LogicWindowTaskHost> taskHost_;
  std::unique_ptr<LogicWindowTaskRequests> taskRequests_;

  std::wstring deviceName1_;
  std::wstring deviceName2_;
  std::wstring memoryLabels_[3];
  int32_t phoneResultNumber_ = 0;
  std::string phoneOutputText_;
  bool startRspReceived_ = false;
  bool debugNoticeShown_ = false;
  int64_t connectionTime_ = 0;
  int64_t deviceConnectedTime_ = 0;
  bool armed_[3] = {false, false, false};  // kThreadRestartTimer, kDriverDevicesTimer, kAdbPortProbeTimer
  bool initialised_ = false;
};

// The logic window while it exists (null before it is made and after it is gone).
CPelmarUIDlg* GetLogicWindowObject();
