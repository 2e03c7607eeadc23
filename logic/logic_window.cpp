/*
 * Runs the hidden window through which the program's threads reach the UI thread. Init starts the
 * channel kernel, loads the saved tasks, posts the first requests and starts the USB/driver
 * thread. Results then come back as window messages: ProcessWindowMessage routes them, and packet
 * commands go first to a state machine and, when the current state does not accept them, to
 * HandleDirect. The handlers keep the connection state and pass the news on to the task list, the
 * event sink and the main window. Heap records travel in message parameters, and the receiver
 * frees them.
 */
#include "logic/logic_window.h"

#include <objbase.h>
#include <shellapi.h>
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "adb/command/adb_command_line.h"
#include "adb/command/adb_command_queue.h"
#include "adb/command/adb_commands.h"
#include "devices/device_helper_event.h"
#include "devices/driver_flow_state.h"
#include "foundation/code_page.h"
#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/debug_log.h"
#include "foundation/flat_record.h"
#include "foundation/general.h"
#include "foundation/listen_socket.h"
#include "foundation/process_values.h"
#include "logic/driver_info.h"
#include "logic/logic_window_parts.h"
#include "logic/scheme_link.h"
#include "logic/usage_reports.h"
#include "phone/job_builders.h"
#include "phone/job_engine.h"
#include "phone/phone_session_state.h"

namespace {

// Keys of the window commands' packets, as their senders write them.
enum WindowCommandKey : int32_t {
  kKeyText = 1,             // 3863 bytes: a length-prefixed text; 3877 the hall install result
  kKeyFileInfo = 5,         // DlFileInfo
  kKeyDownloadError = 6,    // u32
  kKeyPermille = 7,         // u32: tenths of a percent
  kKeyGameId = 13,          // i32: the local game id (3889, 3892)
  kKeyDriverInfoList = 22,  // DriverInfoList (3862)
  kKeyCompleteValue = 23,   // i32 (3848)
  kKeyWifiText = 29,        // 3889
  kKeyWifiResult = 33,      // i32: 0 failed (3889)
  kKeyWifiHallInfo = 34,    // 3890
  kKeySecondDeviceName = 44,
  kKeySecondMemoryLabel = 45,
  kKeyFreeStorageText = 46,
  kKeyFirstDeviceName = 47,
  kKeyHallOnPhone = 48,     // 3875
  kKeyHallFetching = 49,
  kKeyPhoneResult = 50,     // 3878
  kKeyPhoneOutput = 51,
};

// "剩余", "SD卡剩余", "手机总内存".
const wchar_t kRemainingWord[] = L"\u5269\u4f59";
const wchar_t kSdCardLabel[] = L"SD\u5361\u5269\u4f59";
const wchar_t kPhoneMemoryLabel[] = L"\u624b\u673a\u603b\u5185\u5b58";

const wchar_t kWindowClass[] = L"PelmarUIDlg";
const wchar_t kWindowCaption[] = L"test";

constexpr uint16_t kAdbServerPort = 5037;
constexpr int kProbeBufferSize = 128;
constexpr UINT kThreadRestartMs = 1100;

// Set at the end of construction and cleared in the destructor; atomic because
// GetLogicWindowObject may be called from another thread.
std::atomic<CPelmarUIDlg*> g_logicWindow{nullptr};

int64_t NowSeconds() { return static_cast<int64_t>(time(nullptr)); }

int32_t ReadInt(const KVPacket& packet, int32_t key, int32_t fallback) {
  // Starts as the fallback, which is what a missing key leaves in place.
  int32_t value = fallback;
  packet.GetInt32(key, value);
  return value;
}

std::string ReadText(const KVPacket& packet, int32_t key) {
  std::string text;
  packet.GetString(key, text);
  return text;
}

DlFileInfo ReadFileInfo(KVPacket& packet) {
  DlFileInfo record;
  packet.GetRecord(kKeyFileInfo, record);
  return record;
}

// The slot is the timer's index in armed_. An id that gives -1 can still be armed and stopped, but
// its state is not recorded.
int TimerSlot(UINT_PTR id) {
  switch (id) {
    case kThreadRestartTimer: return 0;
    case kDriverDevicesTimer: return 1;
    case kAdbPortProbeTimer: return 2;
    default: return -1;
  }
}

}  // namespace

// ---- construction and start ----

CPelmarUIDlg::CPelmarUIDlg() : CPelmarUIDlg(LogicWindowSeams()) {}

CPelmarUIDlg::CPelmarUIDlg(LogicWindowSeams seams)
    : seams_(std::move(seams)), fsm_(kStateIdle, kStateEnd) {
  ResetMemoryLabels();
  phoneResultNumber_ = -1;
  BuildStateMachine();
  // The kernel lives for the rest of the process: its thread dispatches until the end.
  kernel_ = seams_.kernel ? seams_.kernel() : new ChannelKernel();
  MakeReports();
  MakeParts();
  // The factory receives this window, so it runs after the kernel, the reports and the parts have
  // been made.
  taskList_ = seams_.taskList(*this);
  DeviceListLock();  // the device-list lock exists before any thread asks for it
  CoInitialize(nullptr);
  // Published last, so that other threads cannot get a half-built object.
  g_logicWindow = this;
}

CPelmarUIDlg::~CPelmarUIDlg() {
  CPelmarUIDlg* self = this;
  // Clears the pointer only if it still names this object; a window created later that has taken
  // its place stays published.
  g_logicWindow.compare_exchange_strong(self, nullptr);
  // The shared context pointer is likewise withdrawn only when it is this window's own.
  if (LogicWindowContext() == Context()) {
    SetLogicWindowContext(nullptr);
  }
  if (HWND window = hwnd()) DestroyWindow(window);
}

// Fills the state machine from a table. Each row says what a command does in one state: which
// handler runs, if any, and which state follows.
void CPelmarUIDlg::BuildStateMachine() {
  using S = FSM_STATE;
  struct Row {
    S from;
    uint32_t command;
    void (CPelmarUIDlg::*handler)(KVPacketPtr&);
    S next;
  };
  const S idle = kStateIdle, completed = kStateDownloadCompleted, checkingUsb = kStateCheckingUsb,
          noUsb = kStateNoUsbPhone, checkingDriver = kStateCheckingDriver,
          installed = kStateDriverInstalled, failed = kStateDriverFailed;
  // A command without a row for the current state is not lost at once: OnWindowCommand offers it
  // to HandleDirect. CMD_DL_PERCENT has no row while USB is being checked, so it reaches
  // OnDownloadProgress that way and the state stays. CMD_DRIVER_INSTALL_FAIL has neither a row in
  // noUsb nor a direct case, and is dropped there.
  const Row rows[] = {
      {idle, CMD_END, nullptr, kStateEnd},
      {idle, CMD_CHECK_USB_CON_NOT_HANDLE, nullptr, checkingUsb},
      {idle, CMD_CHECK_USB_CON, &CPelmarUIDlg::OnCheckUsbConnection, checkingUsb},
      {idle, CMD_DRIVER_INSTALL_SUC, &CPelmarUIDlg::OnDriverInstalled, installed},
      {idle, CMD_DRIVER_INSTALL_FAIL, &CPelmarUIDlg::OnDriverFailed, failed},
      {idle, CMD_BEG_DL, &CPelmarUIDlg::OnDownloadBegun, idle},
      {idle, CMD_DL_COMPLETE, &CPelmarUIDlg::OnDownloadComplete, completed},
      {idle, CMD_DL_PERCENT, &CPelmarUIDlg::OnDownloadProgress, idle},
      {idle, CMD_DL_FAIL, &CPelmarUIDlg::OnDownloadFailed, idle},
      {idle, CMD_RSP_DRIVERINFO, &CPelmarUIDlg::OnDriverInfoCommand, idle},
      {idle, CMD_IE_NEWDLTASK, &CPelmarUIDlg::OnNewDownloadTask, idle},

      {completed, CMD_CHECK_USB_CON, &CPelmarUIDlg::OnCheckUsbConnection, checkingUsb},
      {completed, CMD_USB_NOT_CONNECT, &CPelmarUIDlg::OnUsbPhoneGone, noUsb},
      {completed, CMD_USB_CHECKDRIVER, &CPelmarUIDlg::OnDriverCheck, checkingDriver},
      {completed, CMD_DRIVER_INSTALL_SUC, &CPelmarUIDlg::OnDriverInstalled, installed},
      {completed, CMD_DRIVER_INSTALL_FAIL, &CPelmarUIDlg::OnDriverFailed, failed},
      {completed, CMD_DL_COMPLETE, &CPelmarUIDlg::OnDownloadComplete, completed},
      {completed, CMD_DL_FAIL, &CPelmarUIDlg::OnDownloadFailed, idle},
      {completed, CMD_RSP_DRIVERINFO, &CPelmarUIDlg::OnDriverInfoCommand, completed},

      {checkingUsb, CMD_USB_NOT_CONNECT, &CPelmarUIDlg::OnUsbPhoneGone, noUsb},
      {checkingUsb, CMD_USB_CHECKDRIVER, &CPelmarUIDlg::OnDriverCheck, checkingDriver},
      {checkingUsb, CMD_DRIVER_INSTALL_SUC, &CPelmarUIDlg::OnDriverInstalled, installed},
      {checkingUsb, CMD_DRIVER_INSTALL_FAIL, &CPelmarUIDlg::OnDriverFailed, failed},
      {checkingUsb, CMD_DL_FAIL, &CPelmarUIDlg::OnDownloadFailed, checkingUsb},
      {checkingUsb, CMD_RSP_DRIVERINFO, &CPelmarUIDlg::OnDriverInfoCommand, checkingUsb},

      {noUsb, CMD_CHECK_USB_CON, &CPelmarUIDlg::OnCheckUsbConnection, checkingUsb},
      {noUsb, CMD_DRIVER_INSTALL_SUC, &CPelmarUIDlg::OnDriverInstalled, installed},
      {noUsb, CMD_RSP_DRIVERINFO, &CPelmarUIDlg::OnDriverInfoCommand, noUsb},

      {checkingDriver, CMD_USB_NOT_CONNECT, &CPelmarUIDlg::OnUsbPhoneGone, noUsb},
      {checkingDriver, CMD_DRIVER_INSTALL_SUC, &CPelmarUIDlg::OnDriverInstalled, installed},
      {checkingDriver, CMD_DRIVER_INSTALL_FAIL, &CPelmarUIDlg::OnDriverFailed, failed},
      {checkingDriver, CMD_DL_FAIL, &CPelmarUIDlg::OnDownloadFailed, checkingDriver},
      {checkingDriver, CMD_RSP_DRIVERINFO, &CPelmarUIDlg::OnDriverInfoCommand, checkingDriver},

      {installed, CMD_USB_NOT_CONNECT, &CPelmarUIDlg::OnUsbPhoneGone, noUsb},
      {installed, CMD_DRIVER_INSTALL_SUC, &CPelmarUIDlg::OnDriverInstalled, installed},
      {installed, CMD_RSP_DRIVERINFO, &CPelmarUIDlg::OnDriverInfoCommand, installed},

      {failed, CMD_USB_NOT_CONNECT, &CPelmarUIDlg::OnUsbPhoneGone, noUsb},
      {failed, CMD_DL_PERCENT, &CPelmarUIDlg::OnDownloadProgress, failed},
      {failed, CMD_RSP_DRIVERINFO, &CPelmarUIDlg::OnDriverInfoCommand, failed},

      {kStateUnreached, CMD_USB_NOT_CONNECT, &CPelmarUIDlg::OnUsbPhoneGone, noUsb},
  };
  for (const Row& row : rows) {
    // A row without a handler only changes the state.
    if (row.handler) {
      fsm_.add_handler(row.from, row.command, this, row.handler, row.next);
    } else {
      fsm_.add_transition(row.from, row.command, row.next);
    }
  }
}

bool CPelmarUIDlg::Create(HWND mainWindow) {
  if (!RegisterWindowClass(kWindowClass)) return false;
  // Stored before the window exists, so that messages handled during creation already find it.
  mainWindow_ = mainWindow;
  const RECT empty = {0, 0, 0, 0};
  // A child only (never WS_VISIBLE): the window stays invisible and takes no input.
  return ui::Window::Create(kWindowClass, mainWindow, kWindowCaption, WS_CHILD, 0, empty,
                            reinterpret_cast<HMENU>(0)) != nullptr;
}

void CPelmarUIDlg::InitOnce() {
  if (initialised_) return;
  // Set before Init runs, so a call that comes back in while Init is working does not start
  // everything twice.
  initialised_ = true;
  Init();
}

int CPelmarUIDlg::Init() {
  GetPhoneSessionState().logicWindow = hwnd();
  ShowWindow(hwnd(), SW_HIDE);

  ChannelKernelParams params;
  params.notifyWindow = hwnd();
  params.mainWindow = mainWindow_;
  std::string proxyText;
  const int proxyKind = ReadSystemProxy(proxyText);
  if (proxyKind != kSystemProxyNone) {
    const size_t colon = proxyText.find(':');
    // Both a host and a port are needed: "proxy:8080" is taken, while ":8080" and "proxy:" leave
    // the proxy parameters at their defaults.
    if (colon != std::string::npos && colon > 0 && colon + 1 < proxyText.size()) {
      params.proxy.type = proxyKind == kSystemProxyHttp ? kProxyHttp : kProxySocks5;
      params.proxy.host = proxyText.substr(0, colon);
      // The port is stored in network byte order: 8080 is 0x1F90 and becomes 0x901F on a
      // little-endian machine.
      params.proxy.port = htons(static_cast<u_short>(atol(proxyText.c_str() + colon + 1)));
    }
  }
  // The steps below hand on the kernel's context, so the kernel has to be started first.
  kernel_->Start(params);
  serverDriverInfo_->SetContext(kernel_->GetContext());
  SetLogicWindowContext(kernel_->GetContext());
  StartAdbCommandThread(kernel_->GetContext());
  SetWindowTextW(hwnd(), kWindowCaption);
  // The saved tasks are in the list before the two requests below go out, so their answers meet a
  // filled list.
  taskList_->Load();
  GetDriverFlowState().timerWindow = hwnd();
  kernel_->PostCommand(CMD_REQ_START, nullptr, 0);
  kernel_->PostCommand(CMD_REQ_HALL_DLINFO, nullptr, 0);

  const char* adbName = GetAdbExecutableName();
  // A running adb is ended first, so that the server started below is the program's own copy.
  KillProcessesByName(adbName);
  // When an adb process survived, it is left running and no second server is started.
  if (FindProcessesByName(adbName) == 0) {
    // Listening on the port is the test for whether it is free. INVALID_SOCKET means that another
    // program holds it, and then no server is started.
    SOCKET probe = CreateListenSocket(htonl(INADDR_LOOPBACK), htons(kAdbServerPort), false, false,
                                      kProbeBufferSize);
    if (probe != INVALID_SOCKET) {
      // The probe must let go of the port before adb starts, or the new server could not listen on
      // it.
      closesocket(probe);
      const std::wstring path = AnsiToCString(GetQuotedAdbPath());
      ShellExecuteW(nullptr, L"open", path.c_str(), L"start-server", nullptr, SW_HIDE);
    }
  }
  // Started last, when the window handle, the context and the task list that its notices lead to
  // are in place.
  StartUsbDriverThread();
  return 1;
}

// ---- operations of the UI thread ----

void CPelmarUIDlg::ResetMemoryLabels() {
  // These are the texts shown before a phone reports its own. OnPhoneDeviceConnected replaces the
  // first two; the third is set only here.
  memoryLabels_[0] = kSdCardLabel;
  memoryLabels_[1] = kRemainingWord;
  memoryLabels_[2] = kPhoneMemoryLabel;
}

bool CPelmarUIDlg::AddListener(CAppTaskManager* manager) {
  // A manager is listed once; adding it again changes nothing and returns false. The list holds
  // bare pointers, so a manager has to be removed before it is destroyed.
  if (std::find(listeners_.begin(), listeners_.end(), manager) != listeners_.end()) return false;
  listeners_.push_back(manager);
  return true;
}

bool CPelmarUIDlg::RemoveListener(CAppTaskManager* manager) {
  auto it = std::find(listeners_.begin(), listeners_.end(), manager);
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void CPelmarUIDlg::SetEventSink(IDeviceHelperEvent* sink) { sink_ = sink; }

// The stop flag doubles as the mode. Shutdown sets it too, so this also answers true from then on.
bool CPelmarUIDlg::IsWifiMode() const { return flags_.stopThreads; }

void CPelmarUIDlg::EnterWifiMode() {
  // These three flags belong together: LeaveWifiMode clears them again before it starts a new
  // USB/driver thread.
  flags_.stopThreads = true;
  flags_.recheckUsb = true;
  flags_.driverFlowDone = true;
  taskList_->EnterWifiMode();
  if (sink_) sink_->OnNotifyWifiConnect(1);
}

void CPelmarUIDlg::LeaveWifiMode() {
  taskList_->LeaveWifiMode();
  if (sink_) sink_->OnNotifyWifiConnect(0);
  // The task list and the sink are told in either case, but the USB side is restarted only when
  // the mode was really on. A repeated call therefore starts no second thread.
  if (!flags_.stopThreads) return;
  flags_.recheckUsb = false;
  flags_.driverFlowDone = false;
  // Has to be cleared before StartUsbDriverThread, or the new thread would find the order to stop.
  flags_.stopThreads = false;
  flags_.driverPhaseRequested = false;
  // OnUsbConnect ignores its notice while this is 1, so a phone still plugged in would not be
  // announced again without the reset.
  GetUIStateFlags().usbConnected = 0;
  StartUsbDriverThread();
}

// Only web-task entries, which nothing creates, would take a driver download again.
void CPelmarUIDlg::RetryDriverDownload() {}

void CPelmarUIDlg::Shutdown() {
  // Saved first, while the list still holds the state the user last saw.
  taskList_->Save();
  const char* adbName = GetAdbExecutableName();
  if (FindProcessesByName(adbName) > 0) KillProcessesByName(adbName);
  // Sets the same flags as EnterWifiMode; together with the driver flow's and the adb worker's
  // stop flags below, they tell the background work to end. Nothing here waits for it.
  flags_.stopThreads = true;
  flags_.recheckUsb = true;
  flags_.driverFlowDone = true;
  GetDriverFlowState().stopFlag = 1;
  AdbWorkerStopFlag() = 1;
}

void CPelmarUIDlg::StopTask(int64_t gameId) { taskList_->StopTask(gameId); }
void CPelmarUIDlg::DeleteTask(int64_t gameId) { taskList_->DeleteTask(gameId); }
void CPelmarUIDlg::RestartTask(int64_t gameId) { taskList_->RestartTask(gameId); }
int32_t CPelmarUIDlg::GetDisplayStateById(int64_t gameId) {
  return taskList_->GetDisplayStateById(gameId);
}
void CPelmarUIDlg::GetTaskLists(std::wstring& ids, std::wstring& states, std::wstring& percents) {
  taskList_->GetTaskLists(ids, states, percents);
}
void CPelmarUIDlg::CancelWifiInstall(int64_t gameId) { taskList_->CancelWifiInstall(gameId); }
void CPelmarUIDlg::RetryTask(const std::string& packageName) { taskList_->RetryTask(packageName); }

bool CPelmarUIDlg::PostWindowCommand(uint32_t command, KVPacket* packet) {
  return PostPacketToWindow(hwnd(), command, packet);
}

bool CPelmarUIDlg::IsMainWindowHidden() const {
  // Without a main window the answer is true, as if it were hidden.
  return mainWindow_ == nullptr || !IsWindowVisible(mainWindow_);
}

// ---- any thread ----

void CPelmarUIDlg::NotifyDriverInstalling() { PostNotice(hwnd(), CMD_SHOW_INTALLDRIVER); }

// SetTimer and KillTimer have to run on the thread that owns the window, so other threads post
// their wish and ProcessWindowMessage carries it out. The result says only that the message was
// posted, not that the timer runs.
bool CPelmarUIDlg::RequestTimer(UINT_PTR id, UINT milliseconds) {
  return PostNotice(hwnd(), WM_UIDLG_ARM_TIMER, id, static_cast<LPARAM>(milliseconds));
}

bool CPelmarUIDlg::RequestKillTimer(UINT_PTR id) {
  return PostNotice(hwnd(), WM_UIDLG_KILL_TIMER, id);
}

bool CPelmarUIDlg::IsTimerArmed(UINT_PTR id) const {
  const int slot = TimerSlot(id);
  // False for ids that TimerSlot does not know, even when such a timer runs.
  return slot >= 0 && armed_[slot];
}

void CPelmarUIDlg::ArmTimer(UINT_PTR id, UINT milliseconds) {
  if (!hwnd()) return;
  const int slot = TimerSlot(id);
  // Marked only when Windows accepted the timer. Arming an id that is already running replaces its
  // interval.
  if (SetTimer(hwnd(), id, milliseconds, nullptr) != 0 && slot >= 0) armed_[slot] = true;
}

void CPelmarUIDlg::StopTimer(UINT_PTR id) {
  if (hwnd()) KillTimer(hwnd(), id);
  const int slot = TimerSlot(id);
  // Cleared even when there is no window, so the record cannot claim a timer that cannot run.
  if (slot >= 0) armed_[slot] = false;
}

void CPelmarUIDlg::StartUsbDriverThread() {
  if (!seams_.usbThread) return;
  // Raised before the start, so the new thread finds its own generation number in place.
  flags_.usbThreadGeneration.fetch_add(1);
  // Cleared before the start and not after it: a thread that ends at once may set the flag itself,
  // and a later clear would hide that.
  flags_.usbThreadStopped = false;
  // A failed start counts as a stopped thread, which is the condition under which the restart
  // timer tries again.
  if (!seams_.usbThread->Start(*this, false)) flags_.usbThreadStopped = true;
}

// ---- messages ----

bool CPelmarUIDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                        LRESULT& result) {
  result = 0;
  switch (msg) {
    case WM_UIDLG_COMMAND:
      // The packet is taken out of the message parameter here and is owned by the pointer passed
      // on.
      OnWindowCommand(static_cast<uint32_t>(wp), TakeWindowPacket(lp));
      return true;
    case WM_UIDLG_ADB_OUTPUT:
      // The text came with the message and has no reader here, but it still has to be freed.
      delete reinterpret_cast<std::string*>(lp);
      return true;
    case CMD_DEVICE_DISCONNECT: OnDeviceDisconnect(); return true;
    case CMD_DEVICE_CONNECT: OnDeviceConnect(); return true;
    case CMD_SHOW_INTALLDRIVER: OnShowInstallDriver(); return true;
    case CMD_PNP_OCCUPIED: OnPnpOccupied(); return true;
    case CMD_PNP_READY: OnPnpReady(); return true;
    case CMD_ON_USB_NOT_CONNECT: OnUsbNotConnect(wp, lp); return true;
    case CMD_DRIVER_REPORT: OnDriverReport(wp, lp); return true;
    case CMD_DRIVER_ADB_RESULT:
      // The handler becomes the owner of the text and frees it.
      OnDriverAdbResult(wp, reinterpret_cast<std::wstring*>(lp));
      return true;
    case CMD_ON_USB_CONNECT: OnUsbConnect(); return true;
    case WM_UIDLG_PAGE_SHOWN: OnPageShown(wp); return true;
    case CMD_WM_JOB_ACQUIRED_GAME_LSIT:
      if (sink_) sink_->OnNotifyGameListReady();
      return true;
    case CMD_WM_JOB_UNINSTALL_APP_FINISH:
      if (sink_) {
        // Only 1 means success; any other value is announced as a failed uninstall.
        if (wp == 1) {
          sink_->OnNotifyUninstallSucceeded();
        } else {
          sink_->OnNotifyUninstallFailed();
        }
      }
      return true;
    case CMD_WM_JOB_DELETE_DUPLICATE_APPS: RemoveTasksOfInstalledGames(); return true;
    case WM_UIDLG_WIFI_TEXT:
      // The record's address travels in wParam here. A message without one is only answered with
      // 1, and no record is touched.
      if (wp == 0) {
        result = 1;
      } else {
        OnWifiUninstallText(reinterpret_cast<WifiUninstallText*>(wp));
      }
      return true;
    // The requests posted by RequestTimer and RequestKillTimer end here, on the window's own
    // thread.
    case WM_UIDLG_ARM_TIMER: ArmTimer(wp, static_cast<UINT>(lp)); return true;
    case WM_UIDLG_KILL_TIMER: StopTimer(wp); return true;
    case WM_UIDLG_RESET_LABELS: ResetMemoryLabels(); return true;
    case WM_TIMER:
      OnTimer(wp);
      result = DefaultProc();
      return true;
    default:
      return ui::Window::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

void CPelmarUIDlg::OnWindowCommand(uint32_t command, KVPacketPtr packet) {
  // Handlers read every key with a default, so a command without a packet reads an empty one.
  if (!packet) packet = KVPacketPtr(new KVPacket);
  // The state machine has the first say, because its rows also move the state. Only a command that
  // it does not accept goes to the direct table, so no command is handled twice.
  if (fsm_.post(command, packet) == mimsa::flowcontrol::kPostNotAccepted) {
    HandleDirect(command, packet);
  }
  // CMD_RSP_START has neither a row nor a direct case; its arrival is only recorded.
  if (command == CMD_RSP_START) startRspReceived_ = true;
}

// Handles commands whatever the state is. The first cases repeat commands from the state table, so
// that downloads are followed in states that have no row for them.
void CPelmarUIDlg::HandleDirect(uint32_t command, KVPacketPtr& packet) {
  KVPacket& p = *packet;
  switch (command) {
    case CMD_BEG_DL: OnDownloadBegun(packet); break;
    case CMD_DL_COMPLETE: OnDownloadComplete(packet); break;
    case CMD_DL_PERCENT: OnDownloadProgress(packet); break;
    case CMD_DL_FAIL: OnDownloadFailed(packet); break;
    case CMD_IE_NEWDLTASK: OnNewDownloadTask(packet); break;
    case CMD_ON_DEVICE_CONNECTED: OnPhoneDeviceConnected(packet); break;
    case CMD_WIN_HALL_DOWNLOAD: OnHallDownloadNotice(packet); break;
    case CMD_WIN_HALL_INSTALL_RESULT: {
      const int32_t result = ReadInt(p, kKeyText, 0);
      taskList_->OnHallInstallResult(result);
      // Only a result of 1 marks the hall as installed; OnUsbNotConnect takes the mark back when
      // the phone goes.
      if (result == 1) SetHallInstalledThisConnection(true);
      break;
    }
    case CMD_WIN_ADB_OUTPUT:
      // -1 stands for no result, the same value the constructor and a disconnect set.
      phoneResultNumber_ = ReadInt(p, kKeyPhoneResult, -1);
      phoneOutputText_ = ReadText(p, kKeyPhoneOutput);
      break;
    case CMD_WIN_PHONE_RETRY: taskList_->OnPhoneLinkRetry(); break;
    case CMD_WIN_ADB_INSTALL_DONE:
    case CMD_WIN_ADB_MKDIR_DONE:
    case CMD_WIN_ADB_MKDIR_GAME_DONE:
    case CMD_WIN_ADB_PUSH_DONE:
      // The four adb results share one path; the task list gets the whole packet.
      taskList_->OnAdbResult(p);
      break;
    case CMD_WIN_HALL_STARTED: ReportHallStart(0); break;
    case CMD_WIN_PHONE_LINKED: ReportHallStart(1); break;
    case CMD_WIN_PHONE_READY:
      taskList_->OnPhoneInfo();
      ReportPhoneModel();
      break;
    case CMD_WIN_START_SWITCH_ON: taskList_->StartNextInstall(); break;
    case CMD_WIN_WIFI_RESULT: {
      // The Wi-Fi channel sends 0 for a failed install.
      const int64_t gameId = ReadInt(p, kKeyGameId, 0);
      const bool succeeded = ReadInt(p, kKeyWifiResult, 0) != 0;
      taskList_->OnWifiInstallResult(gameId, succeeded, ReadText(p, kKeyWifiText));
      break;
    }
    case CMD_WIN_WIFI_HALLINFO:
      // A missing value reads as 0, and 0 ends the Wi-Fi mode.
      if (ReadInt(p, kKeyWifiHallInfo, 0) != 0) {
        taskList_->OnWifiHallReady();
      } else {
        LeaveWifiMode();
      }
      break;
    case CMD_WIN_WIFI_FILE_SENT: taskList_->OnWifiFileSent(ReadInt(p, kKeyGameId, 0)); break;
    default: break;  // not handled here
  }
}

void CPelmarUIDlg::OnDeviceDisconnect() {
  GetUIStateFlags().deviceReady = 0;
  if (sink_) sink_->OnNotifyDeviceDisconnected();
}

void CPelmarUIDlg::OnDeviceConnect() {
  // With neither name known there is nothing to show yet; OnPhoneDeviceConnected announces the
  // phone itself once its names arrive.
  if (deviceName1_.empty() && deviceName2_.empty()) return;
  if (sink_) {
    sink_->OnNotifyDeviceConnected({deviceName1_, deviceName2_}, memoryLabels_[0],
                                   memoryLabels_[1]);
  }
}

void CPelmarUIDlg::OnShowInstallDriver() {
  PostWebDownloadNotices(kWebNoticeDriverInstalling);
  if (sink_) sink_->OnNotifyDriverInstalling();
}

void CPelmarUIDlg::OnPnpOccupied() {
  // Web downloads get the same status as for an installation; only the sink is told the two cases
  // apart.
  PostWebDownloadNotices(kWebNoticeDriverInstalling);
  if (sink_) sink_->OnNotifyDriverLoading();
}

void CPelmarUIDlg::OnPnpReady() {
  if (sink_) sink_->OnNotifyDriverLoaded();
}

void CPelmarUIDlg::OnUsbConnect() {
  UIStateFlags& ui = GetUIStateFlags();
  // Further notices about a phone that is already connected are dropped here, so its session and
  // jobs are not reset while in use.
  if (ui.usbConnected) return;
  ui.usbConnected = 1;
  ui.ResetPhoneShowState();
  // The session is reset before the job manager starts, so the first job works on fresh state.
  GetPhoneSessionState().reset();
  GetJobManager().start();
  StartTryToGetInstalledAppsJob(0, true);
  // Posted, not called, so the announcement is handled after this method has finished setting up
  // the connection.
  PostNotice(hwnd(), CMD_DEVICE_CONNECT);
  PostNotice(mainWindow_, WM_MAIN_USB_STATE, 1);
  if (IsMainWindowHidden()) SendUsbConnectReport();
  connectionTime_ = NowSeconds();
}

void CPelmarUIDlg::OnUsbNotConnect(WPARAM wp, LPARAM lp) {
  UIStateFlags& ui = GetUIStateFlags();
  // The cleanup down to the device name runs on each notice, even when no phone was connected.
  // What follows depends on whether one was.
  ui.ResetPhoneShowState();
  GetPhoneSessionState().reset();
  GetJobManager().clear();
  PhoneDataModel* model = PhoneModel();
  if (model) model->SetHallRunInfo(0, 0);
  deviceName2_.clear();
  if (ui.usbConnected) {
    // Cleared first, so that a second notice does not repeat the disconnect steps.
    ui.usbConnected = 0;
    PostNotice(hwnd(), CMD_DEVICE_DISCONNECT);
    phoneResultNumber_ = -1;
    phoneOutputText_.clear();
    PostNotice(mainWindow_, WM_MAIN_USB_STATE, 0);
    // The flag is 0 when the server's answer contained a type 2 entry. The main window then gets
    // an extra notice, and debugNoticeShown_ remembers that it is showing.
    if (flags_.debugOkFlag == 0) {
      PostNotice(mainWindow_, WM_MAIN_DEBUG_MODE_OFF);
      debugNoticeShown_ = true;
    }
    KVPacketPtr empty(new KVPacket);
    // Called directly to put the state machine back to idle; the handler takes a packet by
    // reference, hence the empty one.
    OnUsbPhoneGone(empty);
    kernel_->PostCommand(CMD_ADB2PHONE_DISCONNECT, nullptr, 0);
    taskList_->OnPhoneGone();
    SetHallInstalledThisConnection(false);
    if (model) model->ClearHasDownloadAppInfo();
  } else if (debugNoticeShown_ && wp != 1 && lp != 1) {
    PostNotice(mainWindow_, WM_MAIN_USB_STATE, 0);
    debugNoticeShown_ = false;
  }
}

void CPelmarUIDlg::OnDriverReport(WPARAM wp, LPARAM lp) {
  if (wp == 1) {
    taskList_->OnPhoneUsable(1);
  } else {
    // Any value other than 1 counts as a failed driver installation.
    taskList_->OnDriverResult(lp == 1 ? 1 : 0);
  }
}

void CPelmarUIDlg::OnDriverAdbResult(WPARAM, std::wstring* text) {
  if (!text) return;
  if (!text->empty()) {
    // Any non-empty answer counts as a device seen, an offline one included.
    GetDriverFlowState().deviceSeen = 1;
    // The driver was loaded but adb had not yet started: it sees the phone now.
    if (text->find(L"offline") == std::wstring::npos && IsTimerArmed(kDriverDevicesTimer)) {
      // Stopping the timer also makes this happen once: later answers find it unarmed and do not
      // start the link again. A text containing "offline" leaves the timer running, so adb is
      // asked again at the next tick.
      StopTimer(kDriverDevicesTimer);
      StartPhoneLink(kernel_);
    }
  }
  // Reached for an empty text as well, since this handler owns the string.
  delete text;
}

void CPelmarUIDlg::OnPageShown(WPARAM page) {
  if (page == 2) taskList_->RefreshPage();
}

void CPelmarUIDlg::OnWifiUninstallText(WifiUninstallText* record) {
  // The phone answers 0 for a failed uninstall; the sink takes a failed flag.
  if (sink_) sink_->OnNotifyUninstallResult(record->result == 0 ? 1 : 0, record->packageName);
  // The sink has finished with the package name by now; the record belonged to the message.
  delete record;
}

void CPelmarUIDlg::OnTimer(UINT_PTR id) {
  switch (id) {
    case kThreadRestartTimer:
      // Windows timers repeat until they are killed, so the ones meant to fire once stop
      // themselves first.
      StopTimer(kThreadRestartTimer);
      // The thread may have been started again since the timer was armed; then a second one is not
      // wanted.
      if (flags_.usbThreadStopped) StartUsbDriverThread();
      break;
    case kDriverDevicesTimer:
      // This timer keeps repeating until OnDriverAdbResult gets a usable answer and stops it.
      QueueAdbDevices(kAdbRouteDriver);
      break;
    case kAdbPortProbeTimer: {
      StopTimer(kAdbPortProbeTimer);
      DriverFlowState& flow = GetDriverFlowState();
      // The exchange takes the stored id and leaves -1 in one step, so no other caller can take
      // the same id again. The probe timer itself was stopped just above and is skipped.
      const intptr_t held = flow.timerId.exchange(-1);
      if (held > 0 && static_cast<UINT_PTR>(held) != kAdbPortProbeTimer) {
        KillTimer(hwnd(), static_cast<UINT_PTR>(held));
      }
      SOCKET probe = CreateListenSocket(htonl(INADDR_LOOPBACK), htons(kAdbServerPort), false,
                                        false, kProbeBufferSize);
      // Failing to listen means the port is in use, the opposite of what a start in Init needs.
      if (probe == INVALID_SOCKET) {
        // A server holds the port: ask it for its devices on the driver route.
        QueueAdbDevices(kAdbRouteDriver);
        SetStatusNumber(0);
      } else {
        closesocket(probe);
      }
      break;
    }
    default:
      break;
  }
}

void CPelmarUIDlg::PostWebDownloadNotices(int32_t statusCode) {
  taskList_->ForEachWebTask([&](const DlFileInfo& record, int32_t percent) {
    // Each web task gets a notice of its own on the heap, because the main window receives it
    // later as a message parameter.
    WebDownloadNotice* notice = new WebDownloadNotice;
    notice->packageName = record.packageName;
    notice->version = record.version;
    notice->gameName = record.gameName;
    notice->size = static_cast<int32_t>(record.size);
    notice->kind = kWebDownloadState;
    notice->percent = percent;
    notice->statusCode = statusCode;
    PostRecordAsLParam(mainWindow_, WM_MAIN_WEBDL_NOTIFY, 0, notice);
  });
}

// ---- state-machine handlers ----

// Nothing in the program sends this command; the handler only asks the USB/driver thread for a
// driver phase.
void CPelmarUIDlg::OnCheckUsbConnection(KVPacketPtr&) {
  flags_.driverFlowDone = true;
  flags_.driverPhaseRequested = true;
  flags_.recheckUsb = true;
}

void CPelmarUIDlg::OnUsbPhoneGone(KVPacketPtr&) { fsm_.set_state(kStateIdle); }

void CPelmarUIDlg::OnDriverCheck(KVPacketPtr&) {}

// The driver is in place, so the channel to the phone is asked to start.
void CPelmarUIDlg::OnDriverInstalled(KVPacketPtr&) { StartPhoneLink(kernel_); }

// A failed driver concerns two audiences: the web downloads that wait for the phone, and the sink.
void CPelmarUIDlg::OnDriverFailed(KVPacketPtr&) {
  fsm_.set_state(kStateIdle);
  PostWebDownloadNotices(kWebNoticeDriverFailed);
  if (sink_) sink_->OnNotifyDriverInstallFailed();
}

void CPelmarUIDlg::OnDownloadBegun(KVPacketPtr& packet) {
  const DlFileInfo record = ReadFileInfo(*packet);
  // A driver download is announced to the pages and the sink, games and the hall go to the task
  // list, and other kinds are ignored.
  switch (record.kind) {
    case kDlKindDriver:
      PostWebDownloadNotices(kWebNoticeDriverDownloading);
      if (sink_) sink_->OnNotifyDriverDownloading();
      break;
    case kDlKindGame:
    case kDlKindHall:
      taskList_->OnDownloadBegun(record);
      break;
    default:
      break;
  }
}

void CPelmarUIDlg::OnDownloadProgress(KVPacketPtr& packet) {
  // Stays 0 when the packet carries no progress value.
  uint32_t permille = 0;
  if (const CKeyPair* pair = packet->Find(kKeyPermille)) pair->GetUInt32(permille);
  const DlFileInfo record = ReadFileInfo(*packet);
  // Tenths of a percent become whole percents, rounded down: 456 gives 45.
  taskList_->OnDownloadProgress(record, static_cast<int32_t>(permille / 10));
}

void CPelmarUIDlg::OnDownloadFailed(KVPacketPtr& packet) {
  const DlFileInfo record = ReadFileInfo(*packet);
  uint32_t error = 0;
  if (const CKeyPair* pair = packet->Find(kKeyDownloadError)) pair->GetUInt32(error);
  const int32_t code = static_cast<int32_t>(error);
  // Reported before the kinds are told apart, so a failure of any kind is counted. The -1 fills
  // the place of the completion value, which a failed download does not have.
  ReportDownloadResult(record, code, -1);
  switch (record.kind) {
    case kDlKindHall:
      // The hall is both a component with a result of its own and an entry in the list, so it
      // takes both calls.
      taskList_->OnHallDownloadResult(record, code);
      taskList_->OnDownloadFailed(record, code);
      break;
    case kDlKindDriver:
      OnDriverPackageDownloadFailed();  // the thread waiting for the package goes on
      taskList_->OnDriverDownloadResult(code);
      break;
    case kDlKindGame:
      taskList_->OnDownloadFailed(record, code);
      break;
    default:
      break;
  }
}

void CPelmarUIDlg::OnDownloadComplete(KVPacketPtr& packet) {
  const DlFileInfo record = ReadFileInfo(*packet);
  // -1 when the packet has no completion value.
  const int32_t value = ReadInt(*packet, kKeyCompleteValue, -1);
  if (AppContext* context = Context()) {
    context->UpdateReportInfo([&](ReportInfo& info) {
      ReportInfo::DownloadEntry entry;
      entry.a = 0;
      entry.text = record.url;
      // As an unsigned number, a missing value of -1 is recorded as 0xFFFFFFFF.
      entry.b = static_cast<uint32_t>(value);
      entry.c = 0xFFFFFFFFu;
      info.listA.push_back(entry);
    });
  }
  ReportDownloadResult(record, 0, value);
  switch (record.kind) {
    case kDlKindDriver:
      // Makes the file the driver flow's package and releases the thread that waits for it; the
      // task list hears of it after that.
      OnDriverPackageDownloaded(record);
      taskList_->OnDriverDownloadResult(0);
      break;
    case kDlKindGame:
      taskList_->OnDownloadComplete(record);
      break;
    case kDlKindHall:
      taskList_->OnHallDownloadResult(record, 0);
      taskList_->OnDownloadComplete(record);
      break;
    // A download started from a scheme link has no place in the task list; the main window gets
    // the package name and the local path instead.
    case kDlKindSchemeLink: {
      WebDownloadNotice* notice = new WebDownloadNotice;
      notice->packageName = record.packageName;
      notice->localPath = record.localPath;
      notice->kind = kWebDownloadProgress;
      PostRecordAsLParam(mainWindow_, WM_MAIN_WEBDL_NOTIFY, 0, notice);
      break;
    }
    default:
      break;
  }
}

void CPelmarUIDlg::OnNewDownloadTask(KVPacketPtr& packet) {
  ByteVector bytes;
  if (!packet->GetBuffer(kKeyText, bytes) || bytes.empty()) return;
  // On the heap because the main window receives it by message. The early exits below have to free
  // it themselves.
  std::string* text = new std::string;
  try {
    PacketReader reader(bytes);
    reader.ReadString(*text);
  } catch (const char*) {
    // A length prefix that runs past the bytes: nothing to hand on.
    delete text;
    return;
  }
  bool schemeLink = false;
  // A supplied function replaces both the recognition and the handling of scheme links; without
  // one, both are done here.
  if (seams_.schemeLink) {
    schemeLink = seams_.schemeLink(*text);
  } else if (IsProtocolUrl(*text)) {
    HandleProtocolUrl(*text);
    schemeLink = true;
  }
  if (schemeLink) {
    delete text;
    return;
  }
  // An ordinary address is passed to the main window, and the string goes with the message.
  PostRecordAsLParam(mainWindow_, WM_MAIN_OPEN_URL, 0, text);
}

void CPelmarUIDlg::OnDriverInfoCommand(KVPacketPtr& packet) { OnDriverInfo(packet); }

// ---- direct-table handlers ----

void CPelmarUIDlg::OnPhoneDeviceConnected(KVPacketPtr& packet) {
  const KVPacket& p = *packet;
  // The texts arrive in the ANSI code page and are converted for the window's wide strings.
  deviceName1_ = AnsiToCString(ReadText(p, kKeyFirstDeviceName));
  deviceName2_ = AnsiToCString(ReadText(p, kKeySecondDeviceName));
  memoryLabels_[0] = AnsiToCString(ReadText(p, kKeyFreeStorageText));
  memoryLabels_[1] = AnsiToCString(ReadText(p, kKeySecondMemoryLabel));
  // The bare word means the phone reported no free-storage value with it.
  SetPhoneSdCardFlag(memoryLabels_[0] != kRemainingWord ? 1 : 0);
  deviceConnectedTime_ = NowSeconds();
  ReportDeviceIds();
  std::wstring shown = memoryLabels_[0];
  // The word is put in front only when it is missing: "12GB" becomes "剩余12GB", and "SD卡剩余 3GB"
  // stays as it is. Only the text shown is changed; the stored label keeps the phone's own
  // wording.
  if (shown.find(kRemainingWord) == std::wstring::npos) shown = kRemainingWord + shown;
  if (sink_) sink_->OnNotifyDeviceConnected({deviceName1_, deviceName2_}, shown, memoryLabels_[1]);
  // Comes last, when the phone's names and labels are stored and announced.
  taskList_->RestartFailedTasks();
}

void CPelmarUIDlg::OnHallDownloadNotice(KVPacketPtr& packet) {
  // Only the value 1 counts as yes; a missing key reads as 0 and means no.
  taskList_->OnHallCheck(ReadInt(*packet, kKeyHallOnPhone, 0) == 1,
                         ReadInt(*packet, kKeyHallFetching, 0) == 1);
}

void CPelmarUIDlg::RemoveTasksOfInstalledGames() {
  PhoneDataModel* model = PhoneModel();
  if (!model) return;
  std::vector<TGameInfo> games;
  {
    PhoneSessionState& session = GetPhoneSessionState();
    // Held only for the copy; the block ends before the tasks are deleted.
    mimsa::lock::scoped_lock<> guard(session.gameListLock);
    games = model->GetGames();
  }
  // The deletions post to the pages; they run without the lock.
  for (const TGameInfo& game : games) taskList_->DeleteTask(game.gameId);
}

void CPelmarUIDlg::OnGameInstalled(uint64_t extendedId, int64_t effectiveId,
                                   const std::string& packageName, const std::string& gameName) {
  AppContext* context = Context();
  PhoneDataModel* model = PhoneModel();
  // A model is reached only through the context, so past this line the context is not null either.
  if (!model) return;
  PhoneSessionState& session = GetPhoneSessionState();
  mimsa::lock::scoped_lock<> guard(session.gameListLock);
  const uint64_t base = context->GetStartRsp().gameIdBase;
  // A task without an extended id names its game relative to the base.
  const int64_t gameId = extendedId == ~0ull ? static_cast<int64_t>(base + effectiveId)
                                             : static_cast<int64_t>(extendedId);
  bool known = false;
  model->WithGames([&](std::vector<TGameInfo>& games) {
    known = std::any_of(games.begin(), games.end(), [&](const TGameInfo& g) {
      // The package name is compared only when there is one; otherwise two games without a name
      // would count as the same.
      return g.gameId == gameId || (!packageName.empty() && g.pkgName == packageName);
    });
    if (!known) {
      TGameInfo game;
      game.gameId = gameId;
      game.pkgName = packageName;
      game.gameName = gameName;
      // A new game goes to the front of the list.
      games.insert(games.begin(), game);
    }
  });
  PageCmdArgs* args = new PageCmdArgs;
  args->a1 = PhonePageIdText(gameId, base);
  args->a2 = L"0";
  // The page is told in both cases: a known game is updated, a new one is appended. The game-list
  // lock is still held at this point.
  PostRecordAsWParam(session.mainWindow.load(),
                     known ? WM_MAIN_PAGE_CMD_UPDATE : WM_MAIN_PAGE_CMD_APPEND, args);
}

void CPelmarUIDlg::StoreUsbIds() {
  AppContext* context = Context();
  if (!context) return;
  DriverFlowState& flow = GetDriverFlowState();
  const uint16_t vendor = flow.currentVendorId, product = flow.currentProductId;
  const std::vector<UsbDeviceId> detected = DetectedUsbDevices();
  PhoneDataModel* model = context->GetPhoneDataModel();
  const bool haveDevice = model && model->HasDownloadAppInfo();
  // Copied beforehand, so the update below works on its own copy and does not reach into the
  // phone's data.
  const PhoneDeviceInfo device = haveDevice ? model->GetDownloadAppInfo().device : PhoneDeviceInfo();
  context->UpdateReportInfo([&](ReportInfo& info) {
    char text[8];
    // The driver flow's ids come first, and only when both are known. Otherwise the detected
    // devices are used, and since each pass overwrites the texts, the last device in the list
    // stays.
    if (vendor != 0 && product != 0) {
      // Four digits with leading zeros: 0x4E8 is written as "04e8". The buffer has room for them
      // and the closing null.
      snprintf(text, sizeof text, "%04x", vendor);
      info.vendorId = text;
      snprintf(text, sizeof text, "%04x", product);
      info.productId = text;
    } else {
      for (const UsbDeviceId& id : detected) {
        // The mask keeps the text at four digits, which is the width of a USB id.
        snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id.vendorId) & 0xFFFFu);
        info.vendorId = text;
        snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id.productId) & 0xFFFFu);
        info.productId = text;
      }
    }
    info.flag1 = flags_.driverOffered ? 1 : 0;
    info.flag2 = flags_.driverInstalled ? 1 : 0;
    // Without data from the phone, the device recorded earlier stays in the report.
    if (haveDevice) info.device = device;
  });
}

// ---- helpers ----

AppContext* CPelmarUIDlg::Context() const { return kernel_ ? kernel_->GetContext() : nullptr; }

PhoneDataModel* CPelmarUIDlg::PhoneModel() const {
  AppContext* context = Context();
  return context ? context->GetPhoneDataModel() : nullptr;
}

// Picks one proxy from the system's setting. "http=a:80;socks=c:1080" gives "a:80" as an HTTP
// proxy, "socks=c:1080" alone gives the SOCKS one, and "ftp=d:21" gives none and an empty text.
int CPelmarUIDlg::ParseProxyList(const std::string& list, std::string& proxyText) {
  std::string http, socks;
  size_t at = 0;
  while (at < list.size()) {
    // The setting separates its entries with blanks or ";".
    const size_t end = list.find_first_of(" ;", at);
    const std::string entry = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Moves past the separator, or to the end of the text after the last entry, which ends the
    // loop.
    at = end == std::string::npos ? list.size() : end + 1;
    // Two separators in a row, as in "; ", leave an empty entry between them.
    if (entry.empty()) continue;
    const size_t eq = entry.find('=');
    // An entry without a scheme is one proxy for all protocols: it is taken as the HTTP proxy and
    // ends the search, even if "http=" came before it.
    if (eq == std::string::npos) {
      http = entry;
      break;
    }
    std::string scheme = entry.substr(0, eq);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    if (scheme == "http") {
      http = entry.substr(eq + 1);
    } else if (scheme == "socks") {
      socks = entry.substr(eq + 1);
    }
  }
  // HTTP wins over SOCKS whatever their order in the setting.
  if (!http.empty()) {
    proxyText = http;
    return kSystemProxyHttp;
  }
  if (!socks.empty()) {
    proxyText = socks;
    return kSystemProxySocks;
  }
  proxyText.clear();
  return kSystemProxyNone;
}

void CPelmarUIDlg::StartPhoneLink(ChannelKernel* kernel) {
  // Without a kernel the call does nothing. The command only asks for the link; the outcome comes
  // back later as window commands.
  if (kernel) kernel->PostCommand(CMD_ADB2PHONE_START, nullptr, 0);
}

std::string CPelmarUIDlg::IntToString(int n) { return std::to_string(n); }

// Null until the window is fully constructed and again after it is destroyed, so callers have to
// check.
CPelmarUIDlg* GetLogicWindowObject() { return g_logicWindow.load(); }
