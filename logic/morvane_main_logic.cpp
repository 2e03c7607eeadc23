/*
 * Routes script calls from the phone, store, task and pop-up pages to the task manager, the logic
 * window and the main window, and returns answers by calling functions in those pages. A named
 * command goes through OnSendCmd to the first equal entry of one table, whose handler does the
 * work. Events from the task manager travel the other way, through a page's channel or the main
 * window's sink. The sink and the logic window may be absent, so handlers test both pointers
 * before use. Initialize connects the pages and the task manager; Finalize undoes this in reverse.
 */
#include "logic/morvane_main_logic.h"

#include <cstdlib>

#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/window_messages.h"
#include "logic/logic_window.h"
#include "logic/ui_state_flags.h"
#include "platform/ui/custom_web_browser.h"

const wchar_t CMorvaneMainLogic::kPhonePagePath[] = L"/appdir/mobile/app_v61/phone.shtml";
const wchar_t CMorvaneMainLogic::kStorePagePath[] = L"/appdir/mobile/app_v61/index.shtml";
const wchar_t CMorvaneMainLogic::kTaskPagePath[] = L"/appdir/mobile/app_v61/task.shtml";

namespace {

// Page functions.
const wchar_t kOnQueryAppStatus[] = L"OnQueryAppStatus";
const wchar_t kOnQueryInstalledApp[] = L"OnQueryInstalledApp";
const wchar_t kOnAppStatus[] = L"OnAppStatus";
const wchar_t kOnAppInit[] = L"OnAppInit";
const wchar_t kOnNavigationInit[] = L"OnNavigationInit";
const wchar_t kOnOpenDetail[] = L"OnOpenDetail";
const wchar_t kReportDownSucc[] = L"ReportDownSucc";
const wchar_t kOnZrMorvaneCmd[] = L"OnZrMorvaneCmd";
const wchar_t kListUpdate[] = L"list.update";

// The usage-report sources of the downloads a page starts.
const char kSourceStore[] = "appWeb";
const char kSourceTips[] = "appTips";
const char kSourceRestart[] = "appRestart";
const char kSourceUpdateMany[] = "mutiyUdate";

// OnTaskStarted's show values.
constexpr int kStartedFromStore = 0;
constexpr int kStartedFromTips = 1;

// The state "OnQueryInstalledApp" reports.
enum InstalledState : int {
  kStateNoPhone = 0,
  kStateReady = 1,
  kStateConnecting = 2,
  kStateDriverFailed = 3,
};

// The ids of a "Mutil" command's parameter ("12|34|"): the parts between "|" in the system code
// page, each converted like atol. Empty parts are skipped: a routine trailing "|" must not add
// id 0, which is the hall app's.
std::vector<int> PageIdList(const std::wstring& parameter) {
  std::string narrow;
  WideToMultiByteString(parameter.c_str(), narrow, 0);
  std::vector<int> ids;
  size_t start = 0;
  // The bound includes the end of the text. For "12|34|" the parts start at 0, 3 and 6; the one at
  // 6 is empty and is skipped, then start becomes 7 and the loop ends.
  while (start <= narrow.size()) {
    size_t end = narrow.find('|', start);
    // A last part without a closing "|" runs to the end of the text, so "12|34" gives the same two
    // ids as "12|34|".
    if (end == std::string::npos) end = narrow.size();
    if (end > start) ids.push_back(static_cast<int>(atol(narrow.substr(start, end - start).c_str())));
    start = end + 1;
  }
  return ids;
}

// The program's logic window as the bridge uses it.
class LogicWindowForPages final : public PageBridgeLogicWindow {
 public:
  // Holds a reference only: the window must outlive this adapter.
  explicit LogicWindowForPages(CPelmarUIDlg& window) : window_(window) {}
  void PostPageShown(int page) override {
    // Posted, not sent: the call returns at once and the logic window handles the message later
    // from its own queue, outside the page's script call.
    PostMessageW(window_.hwnd(), WM_UIDLG_PAGE_SHOWN, static_cast<WPARAM>(page), 0);
  }
  void CancelWifiInstall(int64_t gameId) override { window_.CancelWifiInstall(gameId); }
  void EnterWifiMode() override { window_.EnterWifiMode(); }

 private:
  CPelmarUIDlg& window_;
};

}  // namespace

// Names are matched exactly, letter case included, and must equal what the page scripts send, so a
// spelling can only change together with the pages. Entries mapped to Nothing have no effect, as
// an unknown name has none, but they still appear in PageCommandNames.
const CMorvaneMainLogic::PageCommand CMorvaneMainLogic::kPageCommands[] = {
    {L"StartTask", &CMorvaneMainLogic::StartFromStore},
    {L"do_start_task", &CMorvaneMainLogic::StartFromTips},
    {L"RestartDownload", &CMorvaneMainLogic::RestartDownload},
    {L"PauseTask", &CMorvaneMainLogic::PauseTask},
    {L"ResumeTask", &CMorvaneMainLogic::ResumeTask},
    {L"CancelTask", &CMorvaneMainLogic::CancelTask},
    {L"ReInstall", &CMorvaneMainLogic::ReInstall},
    {L"GoGameStore", &CMorvaneMainLogic::GoGameStore},
    {L"UninstallTask", &CMorvaneMainLogic::UninstallTask},
    {L"AppInit", &CMorvaneMainLogic::AppInit},
    {L"CancelWifiInstall", &CMorvaneMainLogic::CancelWifiInstall},
    {L"CancelWifiUninstall", &CMorvaneMainLogic::CancelWifiUninstall},
    {L"RefreshTask", &CMorvaneMainLogic::ForwardEmpty},
    {L"ConnectPhone", &CMorvaneMainLogic::ConnectPhone},
    {L"IgnoreTask", &CMorvaneMainLogic::IgnoreTask},
    {L"GoDebugHelper", &CMorvaneMainLogic::GoDebugHelper},
    {L"GoFeedBack", &CMorvaneMainLogic::GoFeedBack},
    {L"OnGoDetail", &CMorvaneMainLogic::GoDetail},
    {L"page.loaded", &CMorvaneMainLogic::PageLoaded},
    {L"MutilUninstallTask", &CMorvaneMainLogic::UninstallMany},
    {L"MutilUpdateTask", &CMorvaneMainLogic::UpdateMany},
    {L"xxxxx", &CMorvaneMainLogic::Nothing},
    {L"help_OpenDebug", &CMorvaneMainLogic::ForwardEmpty},
    {L"help_TellUs", &CMorvaneMainLogic::ForwardEmpty},
    {L"help_Driver", &CMorvaneMainLogic::ForwardEmpty},
    {L"help_DriverDown", &CMorvaneMainLogic::ForwardEmpty},
    {L"help_DriverLoad", &CMorvaneMainLogic::ForwardEmpty},
    {L"help_DriverInstall", &CMorvaneMainLogic::ForwardEmpty},
    {L"do_ConnectUsb", &CMorvaneMainLogic::ForwardEmpty},
    {L"do_ReConnectUsb", &CMorvaneMainLogic::Nothing},
    {L"do_ConnectWifi", &CMorvaneMainLogic::ForwardEmpty},
    {L"do_ReConnectWifi", &CMorvaneMainLogic::Nothing},
    {L"do_ReInstallDirver", &CMorvaneMainLogic::ForwardEmpty},
    {L"do_ReDownDirver", &CMorvaneMainLogic::ForwardEmpty},
    {L"do_GoGameStore", &CMorvaneMainLogic::ForwardEmpty},
    {L"help_OffLine", &CMorvaneMainLogic::ForwardEmpty},
    {L"help_GetWifi", &CMorvaneMainLogic::ForwardEmpty},
    {L"do_ConnectWifi_Password", &CMorvaneMainLogic::ConnectWifiPassword},
    {L"do_is_wifi_check", &CMorvaneMainLogic::ForwardParameter},
    {L"do_treasure", &CMorvaneMainLogic::ForwardParameter},
};

// The task manager is borrowed, so it must outlive this object.
CMorvaneMainLogic::CMorvaneMainLogic(AppTaskOperations& tasks) : tasks_(tasks) {}

std::vector<std::wstring> CMorvaneMainLogic::PageCommandNames() {
  std::vector<std::wstring> names;
  for (const PageCommand& command : kPageCommands) names.push_back(command.name);
  return names;
}

void CMorvaneMainLogic::Bind(CJSMessageChannel& channel, ui::CCustomWebBrowser* browser) {
  // The channel is attached before the browser exposes it, so that it already has its event
  // handler when a script first reaches it.
  channel.Attach(browser, this, browser);
  browser->SetExternalDispatch(&channel);
}

bool CMorvaneMainLogic::Initialize(HWND mainWindow, IMorvaneMainLogicEvent* sink,
                                   ui::CCustomWebBrowser* phone, ui::CCustomWebBrowser* store,
                                   ui::CCustomWebBrowser* task) {
  // The sink is stored before the task manager starts and the pages are bound, because either may
  // raise an event that a handler passes on to it.
  sink_ = sink;
  // The task manager receives pointers to members of this object, which is why Finalize has to end
  // it before this object goes away.
  tasks_.Initialize(mainWindow, &downloadCenter_, &packageInfo_);
  tasks_.SetEventSink(this);
  if (phone != nullptr) Bind(phoneChannel_, phone);
  if (store != nullptr) Bind(storeChannel_, store);
  if (task != nullptr) Bind(taskChannel_, task);
  return true;
}

bool CMorvaneMainLogic::AttachPopupBrowser(ui::CCustomWebBrowser* browser) {
  if (browser != nullptr) Bind(popupChannel_, browser);
  return true;
}

void CMorvaneMainLogic::Finalize() {
  // Pages are unbound before the task manager ends, so that no page command is passed to it
  // afterwards.
  phoneChannel_.Detach();
  storeChannel_.Detach();
  taskChannel_.Detach();
  popupChannel_.Detach();
  tasks_.Finalize();
  DebugText("Morvane CMorvaneMainLogic::Finalize\n");
}

void CMorvaneMainLogic::SetUIDlg(CPelmarUIDlg* logicWindow) {
  tasks_.SetUIDlg(logicWindow);
  if (logicWindow == nullptr) return;
  // On a repeated call this assignment destroys the earlier adapter while logicWindow_ may still
  // point to it; the next line must therefore follow directly.
  ownLogicWindow_ = std::make_unique<LogicWindowForPages>(*logicWindow);
  logicWindow_ = ownLogicWindow_.get();
}

CJSMessageChannel* CMorvaneMainLogic::channel(int page) {
  switch (page) {
    case kPhonePage:
      return &phoneChannel_;
    case kStorePage:
      return &storeChannel_;
    case kTaskPage:
      return &taskChannel_;
    case kPopupPage:
      return &popupChannel_;
    default:
      return nullptr;
  }
}

// Both calls go to the store page, whichever page sent "AppInit". The app list goes out before the
// navigation state.
void CMorvaneMainLogic::SendAppInit() {
  const std::wstring list = tasks_.BuildAppInitList();
  const bool usb = GetUIStateFlags().usbConnected != 0;
  storeChannel_.CallJSFunction2(kOnAppInit, list, usb ? L"1" : L"0");
  // Without a sink both stay 0, and the page is told it can go neither forward nor back.
  int forward = 0, back = 0;
  if (sink_ != nullptr) sink_->GetNavigationState(&forward, &back);
  storeChannel_.CallJSFunction2(kOnNavigationInit, std::to_wstring(forward),
                                std::to_wstring(back));
}

void CMorvaneMainLogic::InitPageDisconnected() {
  storeChannel_.CallJSFunction2(kOnAppInit, L"", L"0");
}

// ---- script calls ----

void CMorvaneMainLogic::OnQueryStatus(int flag) {
  // Only flag 0 is answered: first the connection state with the installed apps, then the task
  // states, both on the phone page.
  if (flag != 0) return;
  OnQueryInstalledApp();
  std::wstring ids, states, percents;
  tasks_.GetTaskStatusTexts(ids, states, percents);
  phoneChannel_.CallJSFunction3(kOnQueryAppStatus, ids, states, percents);
}

void CMorvaneMainLogic::OnQueryInstalledApp() {
  const std::wstring list = tasks_.BuildInstalledAppStatus();
  // Without a logic window the flags are not consulted and the page is told 1, ready.
  int state = kStateReady;
  if (logicWindow_ != nullptr) {
    UIStateFlags& flags = GetUIStateFlags();
    // The order of the tests matters: with no phone connected the answer is 0 even if driverFailed
    // is set, and a failed driver outranks deviceReady.
    if (flags.usbConnected == 0) {
      state = kStateNoPhone;
    } else if (flags.driverFailed != 0) {
      // A ready device alone is not enough. With usbConnected 1, driverFailed 0 and deviceReady 1,
      // the answer is 2 while gameListShown and connectTimedOut are both 0, and becomes 1 once
      // either is set.
      state = kStateDriverFailed;
    } else if (flags.deviceReady != 0 && (flags.gameListShown != 0 || flags.connectTimedOut != 0)) {
      state = kStateReady;
    } else {
      state = kStateConnecting;
    }
  }
  phoneChannel_.CallJSFunction2(kOnQueryInstalledApp, std::to_wstring(state), list);
}

// A name that is not in the table is dropped silently; the page gets no error.
void CMorvaneMainLogic::OnSendCmd(const std::wstring& command, int id,
                                  const std::wstring& parameter) {
  for (const PageCommand& entry : kPageCommands) {
    if (command == entry.name) {
      (this->*entry.handler)(command, id, parameter);
      return;
    }
  }
}

// ---- page commands ----

void CMorvaneMainLogic::StartFromStore(const std::wstring&, int id,
                                       const std::wstring& parameter) {
  // The page's parameter serves as the download's name; false means this is not a restart.
  tasks_.StartDownload(id, parameter, false, kSourceStore);
  if (sink_ != nullptr) sink_->OnTaskStarted(kStartedFromStore);
}

void CMorvaneMainLogic::StartFromTips(const std::wstring&, int id, const std::wstring& parameter) {
  tasks_.StartDownload(id, parameter, false, kSourceTips);
  if (sink_ != nullptr) sink_->OnTaskStarted(kStartedFromTips);
}

void CMorvaneMainLogic::RestartDownload(const std::wstring&, int id,
                                        const std::wstring& parameter) {
  // Unlike the two starts above, a restart is not announced through OnTaskStarted.
  tasks_.StartDownload(id, parameter, true, kSourceRestart);
}

void CMorvaneMainLogic::PauseTask(const std::wstring&, int id, const std::wstring&) {
  tasks_.PauseTask(id);
}

void CMorvaneMainLogic::ResumeTask(const std::wstring&, int id, const std::wstring&) {
  tasks_.ResumeTask(id);
}

void CMorvaneMainLogic::CancelTask(const std::wstring&, int id, const std::wstring&) {
  tasks_.CancelTask(id);
}

void CMorvaneMainLogic::ReInstall(const std::wstring&, int id, const std::wstring&) {
  tasks_.ReInstall(id);
}

void CMorvaneMainLogic::GoGameStore(const std::wstring&, int, const std::wstring&) {
  if (sink_ != nullptr) sink_->ShowGameStore();
}

void CMorvaneMainLogic::UninstallTask(const std::wstring&, int id, const std::wstring&) {
  tasks_.UninstallApp(id, true);
}

void CMorvaneMainLogic::AppInit(const std::wstring&, int, const std::wstring&) { SendAppInit(); }

void CMorvaneMainLogic::CancelWifiInstall(const std::wstring&, int id, const std::wstring&) {
  // The page's id is widened to the 64-bit game id that the logic window takes.
  if (logicWindow_ != nullptr) logicWindow_->CancelWifiInstall(static_cast<int64_t>(id));
}

void CMorvaneMainLogic::ListUpdateNotBusy(int id) {
  // For id 12 the phone page receives OnZrMorvaneCmd("list.update", "12", "0", "").
  phoneChannel_.CallJSFunction4(kOnZrMorvaneCmd, kListUpdate, std::to_wstring(id), L"0", L"");
}

void CMorvaneMainLogic::CancelWifiUninstall(const std::wstring&, int id, const std::wstring&) {
  // The id is used only to update the page's row, before the cancel; the task manager is not given
  // an id and cancels its current uninstall.
  ListUpdateNotBusy(id);
  tasks_.CancelCurrentUninstall();
}

void CMorvaneMainLogic::ConnectPhone(const std::wstring&, int, const std::wstring&) {
  if (sink_ != nullptr) sink_->ShowConnectPage();
}

void CMorvaneMainLogic::IgnoreTask(const std::wstring&, int id, const std::wstring&) {
  // Only the page's list changes; the task manager is not told.
  ListUpdateNotBusy(id);
}

void CMorvaneMainLogic::GoDebugHelper(const std::wstring&, int, const std::wstring&) {
  if (sink_ != nullptr) sink_->OpenDebugHelper();
}

void CMorvaneMainLogic::GoFeedBack(const std::wstring&, int, const std::wstring&) {
  if (sink_ != nullptr) sink_->OpenFeedback();
}

void CMorvaneMainLogic::GoDetail(const std::wstring&, int, const std::wstring& parameter) {
  // The main window is asked to show the store page before that page is told to open the detail.
  if (sink_ != nullptr) sink_->ShowStorePage(parameter);
  storeChannel_.CallJSFunction2(kOnOpenDetail, parameter, L"");
}

void CMorvaneMainLogic::PageLoaded(const std::wstring&, int, const std::wstring& parameter) {
  if (logicWindow_ != nullptr) {
    // These are selectors, not channel numbers: the task page is 2 here but 3 in channel(). Other
    // page names post nothing and reach only the sink below.
    if (parameter == L"phone") logicWindow_->PostPageShown(kSelectPhonePage);
    if (parameter == L"task") logicWindow_->PostPageShown(kSelectTaskPage);
  }
  if (sink_ != nullptr) sink_->OnPageLoaded(parameter);
}

void CMorvaneMainLogic::UninstallMany(const std::wstring&, int, const std::wstring& parameter) {
  for (int id : PageIdList(parameter)) tasks_.UninstallApp(id, false);
}

void CMorvaneMainLogic::UpdateMany(const std::wstring&, int, const std::wstring& parameter) {
  // Each id starts with an empty name, in the order listed; a repeated id is started again, since
  // PageIdList keeps duplicates.
  for (int id : PageIdList(parameter)) tasks_.StartDownload(id, L"", false, kSourceUpdateMany);
}

void CMorvaneMainLogic::ForwardEmpty(const std::wstring& command, int, const std::wstring&) {
  // The command name goes along because many table entries share this handler and the main window
  // must tell them apart. Whatever parameter the page sent is dropped.
  if (sink_ != nullptr) sink_->OnPageCommand(command, L"");
}

void CMorvaneMainLogic::ForwardParameter(const std::wstring& command, int,
                                         const std::wstring& parameter) {
  if (sink_ != nullptr) sink_->OnPageCommand(command, parameter);
}

void CMorvaneMainLogic::ConnectWifiPassword(const std::wstring& command, int,
                                            const std::wstring& parameter) {
  // The main window gets the parameter before the logic window enters Wi-Fi mode. The 0 stands in
  // for an id that ForwardParameter does not read.
  ForwardParameter(command, 0, parameter);
  if (logicWindow_ != nullptr) logicWindow_->EnterWifiMode();
}

// ---- the task manager's events ----

void CMorvaneMainLogic::OnDeviceConnected(const std::vector<std::wstring>& names,
                                          const std::wstring& text1, const std::wstring& text2) {
  // Without a name the event is ignored entirely: deviceReady keeps its value and the main window
  // hears nothing.
  if (names.empty()) return;
  DeviceConnectInfo info;
  info.kind = DeviceConnectInfo::kConnected;
  // The second name is preferred: {"A", "B"} shows "B", while {"A"} shows "A".
  info.text1 = names.size() >= 2 ? names[1] : names[0];
  // Each free-space text fills two fields: text1 goes to text2 and text5, text2 to text3 and
  // text4.
  info.text2 = text1;
  info.text5 = text1;
  info.text3 = text2;
  info.text4 = text2;
  // Set before the sink is told, so a status query made during that call already sees it.
  // OnQueryInstalledApp needs it to move from connecting to ready.
  GetUIStateFlags().deviceReady = 1;
  if (sink_ != nullptr) sink_->OnDeviceInfo(info);
}

void CMorvaneMainLogic::OnDeviceDisconnected() {
  DeviceConnectInfo info;
  info.kind = DeviceConnectInfo::kDisconnected;
  if (sink_ != nullptr) sink_->OnDeviceInfo(info);
}

void CMorvaneMainLogic::ReportDownSucc(int appId) {
  phoneChannel_.CallJSFunction1(kReportDownSucc, std::to_wstring(appId));
}

void CMorvaneMainLogic::OnAppStatus(int appId, int status) {
  storeChannel_.CallJSFunction2(kOnAppStatus, std::to_wstring(appId), std::to_wstring(status));
}

// The middle number is ignored; the store page sees the same call as from OnAppStatus.
void CMorvaneMainLogic::OnAppStatusEx(int appId, int, int status) { OnAppStatus(appId, status); }

void CMorvaneMainLogic::OnAppInitIfPending() {
  UIStateFlags& flags = GetUIStateFlags();
  if (flags.appInitPending == 0) return;
  SendAppInit();
  // Clearing the flag makes later calls do nothing until it is raised again.
  flags.appInitPending = 0;
}

bool CMorvaneMainLogic::SendPageCmd(int selector, const std::wstring& a1, const std::wstring& a2,
                                    const std::wstring& a3, const std::wstring& a4) {
  CJSMessageChannel* target = selector == kSelectPhonePage  ? &phoneChannel_
                              : selector == kSelectTaskPage ? &taskChannel_
                                                            : nullptr;
  // Only the phone and task pages can be addressed. Passing the channel number kTaskPage, 3,
  // instead of the selector 2 ends here with false.
  if (target == nullptr) return false;
  return target->CallJSFunction4(kOnZrMorvaneCmd, a1, a2, a3, a4);
}
