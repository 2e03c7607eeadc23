/*
 * Turns the page's game commands into calls on the logic window's task list, and sends notices
 * back out as posted messages and sink calls. Uninstalls share two pieces of state:
 * currentUninstall_, where -1 means a free slot, and uninstallQueue_. UninstallApp queues a game,
 * UninstallNext fills the slot and starts the work, and a success, OnNotifyUninstallFailed or a
 * cancel frees the slot and calls UninstallNext again; a disconnect empties both. Page ids are
 * full app ids less the base from AppIdBase. The logic window must be joined first, since task and
 * uninstall requests do nothing without it.
 */
#include "app/app_task_manager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/app_task_dialogs.h"
#include "app/message_dialog.h"
#include "foundation/channel.h"
#include "foundation/code_page.h"
#include "foundation/command_ids.h"
#include "foundation/comm_mgr.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/debug_log.h"
#include "foundation/window_messages.h"
#include "logic/compressed_game_table.h"
#include "phone/job_builders.h"
#include "phone/job_records.h"
#include "phone/phone_session_state.h"
#include "protocol/server_records.h"

namespace {

// Keys of the Wi-Fi uninstall request.
constexpr int32_t kKeyPackageName = 4;
constexpr int32_t kKeyPageId = 13;

// Values of the phone's game record below this mean nothing to the page.
constexpr int32_t kLowestPageStatus = -999;

// Closing the dialog counts as declining; every other result is taken as consent.
bool DeclinedResult(int result) {
  return result == app::CMessageDialog::kDeclined || result == app::CMessageDialog::kClosed;
}

// A display state is asked for with the low 32 bits of the id and a high half of 0.
int64_t DisplayStateKey(int64_t id) { return static_cast<int64_t>(static_cast<uint32_t>(id)); }

// Tests by exclusion, so kDisplayDownloading and also any state without a name in TaskDisplayState
// count as stoppable.
bool IsStoppable(int state) {
  return state != kDisplayNone && state != kDisplayStopped && state != kDisplayWaiting &&
         state != kDisplayInstalled;
}

std::wstring Decimal(int64_t value) { return std::to_wstring(value); }

}  // namespace

// ---- The program's phone side ----

PhoneDataModel* PhoneUninstallSide::GameList() {
  AppContext* context = CurrentAppContext();
  return context != nullptr ? context->GetPhoneDataModel() : nullptr;
}

uint64_t PhoneUninstallSide::AppIdBase() {
  AppContext* context = CurrentAppContext();
  // Without a context the base comes from a default-made StartRspInfo, so callers always get a
  // number and need no check.
  return context != nullptr ? context->GetStartRsp().gameIdBase : StartRspInfo().gameIdBase;
}

void PhoneUninstallSide::StartUninstallPackage(uint64_t fullId, const std::string& packageName) {
  // The job takes the id as two 32-bit halves, low half first: 0x100000005 is passed as 5 and 1.
  StartUninstallPkgAppJob(0, true, static_cast<uint32_t>(fullId), static_cast<uint32_t>(fullId >> 32),
                          packageName);
}

void PhoneUninstallSide::StartUninstallCompressed(int32_t number, uint64_t fullId) {
  StartUninstallCompressAppJob(0, true, number, static_cast<uint32_t>(fullId),
                               static_cast<uint32_t>(fullId >> 32));
}

void PhoneUninstallSide::PostToBus(uint32_t commandId, KVPacketPtr packet) {
  AppContext* context = CurrentAppContext();
  // The packet is dropped here with only a log line; callers are not told, so they cannot rely on
  // the command having gone out.
  if (context == nullptr || context->GetCommMgr() == nullptr) {
    DebugLog("AppTask", "command %u not posted: the bus is not running\n", commandId);
    return;
  }
  context->GetCommMgr()->Post(ConnInfo(), commandId, packet);
}

// ---- Life cycle and links ----

CAppTaskManager::CAppTaskManager()
    : shellDialogs_(std::make_unique<app::ShellTaskDialogs>()),
      dialogs_(shellDialogs_.get()),
      phone_(&programPhone_) {}

// Defined here and not in the header, because unique_ptr needs the complete ShellTaskDialogs to
// delete it and the header only forward-declares that class.
CAppTaskManager::~CAppTaskManager() = default;

bool CAppTaskManager::Initialize(HWND mainWindow, CDownloadCenter*, CApkInfoHelper* packageInfo) {
  // Set before the helper gets its event sink, since the notices it can raise are posted to this
  // window.
  mainWindow_ = mainWindow;
  deviceHelper_.Init(packageInfo, nullptr);
  deviceHelper_.SetEventSink(this);
  return true;
}

void CAppTaskManager::SetLogicWindow(AppTaskLogicWindow* logicWindow) {
  if (logicWindow == nullptr) return;
  logicWindow->AddListener(this);
  logicWindow->SetEventSink(this);
  // A raw pointer without ownership; the object given must stay alive as long as the manager uses
  // it, up to and including Finalize.
  logicWindow_ = logicWindow;
}

void CAppTaskManager::SetUIDlg(CPelmarUIDlg* logicWindow) {
  if (logicWindow == nullptr) return;
  // The face is kept in a member because logicWindow_ only points at it. A null face is ignored by
  // SetLogicWindow.
  logicWindowFace_ = MakeLogicWindowFace(*logicWindow);
  SetLogicWindow(logicWindowFace_.get());
}

void CAppTaskManager::Finalize() {
  DebugText("Morvane CAppTaskManager::Finalize\n");
  // Calls into the logic window, which must still exist at this point.
  if (logicWindow_ != nullptr) logicWindow_->RemoveListener(this);
  deviceHelper_.Uninit();
  DebugText("Morvane CAppTaskManager::Finalize\n");
}

void CAppTaskManager::SetDialogs(app::AppTaskDialogs* dialogs) {
  // Null goes back to the built-in dialogs, so dialogs_ can be used everywhere without a null
  // check. An object given here is not owned.
  dialogs_ = dialogs != nullptr ? dialogs : shellDialogs_.get();
}

void CAppTaskManager::SetPhoneSide(AppTaskPhoneSide* phone) {
  phone_ = phone != nullptr ? phone : &programPhone_;
}

// ---- Page operations ----

void CAppTaskManager::StartDownload(int id, const std::wstring& name, bool restart,
                                    const std::string& source) {
  if (logicWindow_ == nullptr) return;
  // With a name, the address argument is only a query: the name Foo gives ?dlgamename=Foo. Without
  // one it stays empty.
  const std::string query = name.empty() ? std::string() : "?dlgamename=" + CStringToAnsi(name);
  const int answer = logicWindow_->AddHallOrGameTask(id, query, source);
  if (restart) {
    logicWindow_->SendAppActionReport(id, kAppActionRestart);
  } else {
    logicWindow_->SendAppActionReport(id, kAppActionStart);
    // Only a fresh start announces a new task; a restart concerns one that is already listed. The
    // name is copied to the heap because the message is handled after this call has returned.
    PostRecordAsLParam(mainWindow_, WM_MAIN_TASK_ADDED, 0, new std::wstring(name));
  }
  DebugText(answer == -1 ? "Morvane downloadfailed\n" : "Morvane start download\n");
}

void CAppTaskManager::PauseTask(int id) {
  if (logicWindow_ == nullptr) return;
  // The pause is reported whatever the state; the stop below happens only where there is something
  // to stop. A task in state 1 is stopped, one already in state 2 is left alone.
  logicWindow_->SendAppActionReport(id, kAppActionPause);
  if (IsStoppable(logicWindow_->GetDisplayStateById(DisplayStateKey(id)))) {
    logicWindow_->StopTask(id);
  }
}

void CAppTaskManager::ResumeTask(int id) {
  if (logicWindow_ != nullptr) logicWindow_->RestartTask(id);
}

bool CAppTaskManager::Declined(int kind, const std::wstring& gameName) {
  // Each flag guards against re-entry, because the confirmation runs a message loop in which the
  // page can ask again. With separate flags an open uninstall question does not affect a cancel
  // question.
  bool& open = kind == app::CMessageDialog::kUninstall ? uninstallDialogOpen_ : cancelDialogOpen_;
  // A second request while the confirmation runs goes on as if confirmed.
  if (open) return false;
  open = true;
  const int result = dialogs_->RunConfirmation(kind, gameName);
  open = false;
  return DeclinedResult(result);
}

// Only a running download is asked about. State 1 is stopped and the user asked; states 0 and 6
// are left untouched; others, such as 2 or 8, go straight to the deletion.
void CAppTaskManager::CancelTask(int id) {
  if (logicWindow_ == nullptr) return;
  const int state = logicWindow_->GetDisplayStateById(DisplayStateKey(id));
  if (state == kDisplayNone || state == kDisplayWaiting) return;
  if (state == kDisplayDownloading) {
    // Stopped while the user decides; declining starts it again.
    logicWindow_->StopTask(id);
    logicWindow_->SendAppActionReport(id, kAppActionStopForCancel);
    if (Declined(app::CMessageDialog::kCancelDownload, std::wstring())) {
      logicWindow_->RestartTask(id);
      logicWindow_->SendAppActionReport(id, kAppActionResumeAfterCancel);
      return;
    }
  }
  logicWindow_->DeleteTask(id);
  PostPageCommand(GetPhoneSessionState().mainWindow.load(), WM_MAIN_PAGE_CMD_UPDATE, Decimal(id),
                  L"9");
}

void CAppTaskManager::ReInstall(int id) {
  if (logicWindow_ == nullptr) return;
  logicWindow_->AddHallOrGameTask(id, std::string(), std::string());
  logicWindow_->SendAppActionReport(id, kAppActionReinstall);
}

bool CAppTaskManager::IsQueued(int64_t id) const {
  return std::find(uninstallQueue_.begin(), uninstallQueue_.end(), id) != uninstallQueue_.end();
}

bool CAppTaskManager::IsQueuedOrCurrent(int64_t id) const {
  // While nothing runs currentUninstall_ is -1, so an id of -1 matches as well and is refused.
  return id == currentUninstall_ || IsQueued(id);
}

void CAppTaskManager::UninstallApp(int id, bool confirm) {
  if (logicWindow_ == nullptr) return;
  const int64_t pageId = id;
  // One uninstall per game at a time: waiting or running.
  if (IsQueuedOrCurrent(pageId)) return;
  PhoneDataModel* games = phone_->GameList();
  if (games == nullptr) return;
  TGameInfo game;
  bool found;
  {
    // The lock covers only the lookup. It must be released before the confirmation, whose message
    // loop would otherwise run with the game list locked for other threads.
    mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
    // The list is searched by full id: page id 7 with a base of 1000 looks for 1007.
    found = games->FindGame(static_cast<int64_t>(pageId + phone_->AppIdBase()), game);
  }
  if (!found) return;
  if (confirm && Declined(app::CMessageDialog::kUninstall, AnsiToCString(game.gameName))) return;
  // The confirmation ran a message loop: the page may have asked again meanwhile.
  if (logicWindow_ == nullptr || IsQueuedOrCurrent(pageId)) return;
  // Posted before UninstallNext, so that a game whose turn comes at once shows -2 first and then
  // its running state, not the other way round.
  PostPageCommand(mainWindow_, WM_MAIN_PAGE_CMD_UPDATE, Decimal(pageId),
                  Decimal(kPageStateUninstallQueued));
  uninstallQueue_.push_back(pageId);
  UninstallNext();
}

void CAppTaskManager::CancelCurrentUninstall() {
  // Only the slot is freed; no stop request goes to the job or the phone.
  currentUninstall_ = -1;
  UninstallNext();
}

std::vector<TGameInfo> CAppTaskManager::CopyGames() {
  PhoneDataModel* games = phone_->GameList();
  if (games == nullptr) return {};
  // Held just for the copy, so callers can walk the games and call other objects without keeping
  // the list locked.
  mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
  return games->GetGames();
}

void CAppTaskManager::UninstallNext() {
  // Safe to call at any time: a busy slot or an empty queue ends it at once. With 5 and 7 queued
  // and 5 no longer on the phone, the first pass frees the slot again and the second starts 7.
  while (logicWindow_ != nullptr && currentUninstall_ == -1 && !uninstallQueue_.empty()) {
    currentUninstall_ = uninstallQueue_.front();
    uninstallQueue_.erase(uninstallQueue_.begin());
    const uint64_t base = phone_->AppIdBase();
    std::string packageName;
    for (const TGameInfo& game : CopyGames()) {
      // Both sides are page ids: game id 1007 less base 1000 gives 7. The subtraction is unsigned
      // and then read as signed, so an id below the base comes out negative.
      if (static_cast<int64_t>(static_cast<uint64_t>(game.gameId) - base) == currentUninstall_) {
        packageName = game.pkgName;
        break;
      }
    }
    if (packageName.empty()) {
      // Gone from the phone meanwhile: skipped.
      currentUninstall_ = -1;
      continue;
    }
    const uint64_t fullId = static_cast<uint64_t>(currentUninstall_) + base;
    int pageState;
    if (!logicWindow_->IsWifiMode()) {
      const int32_t number = CompressedGameNumber(fullId);
      // A negative number means the game is not handled as a compressed one and is removed by its
      // package name; zero and above select the compressed job.
      if (number < 0) {
        phone_->StartUninstallPackage(fullId, packageName);
      } else {
        phone_->StartUninstallCompressed(number, fullId);
      }
      pageState = kPageStateUninstalling;
    } else {
      // Over Wi-Fi no job is started: the request goes on the bus with the package name and page
      // id, and the page is given a state of its own.
      KVPacketPtr packet(new KVPacket());
      packet->SetString(kKeyPackageName, packageName);
      packet->SetInt32(kKeyPageId, static_cast<int32_t>(currentUninstall_));
      phone_->PostToBus(REQ_CMD_WIFI_UNINSTALL, packet);
      pageState = kPageStateWifiUninstalling;
    }
    PostPageCommand(mainWindow_, WM_MAIN_PAGE_CMD_UPDATE, Decimal(currentUninstall_),
                    Decimal(pageState));
    // The slot stays taken after this return; a later notice or a cancel has to free it before the
    // next game can start.
    return;
  }
}

void CAppTaskManager::GetTaskStatusTexts(std::wstring& ids, std::wstring& states,
                                         std::wstring& percents) {
  // Without the logic window the three strings keep whatever the caller had in them.
  if (logicWindow_ != nullptr) logicWindow_->GetTaskLists(ids, states, percents);
}

std::wstring CAppTaskManager::BuildInstalledAppStatus() {
  // Without the logic window nothing is known of the phone: no made-up list.
  if (logicWindow_ == nullptr) return std::wstring();
  const std::vector<TGameInfo> games = CopyGames();
  logicWindow_->SendTimingReport();
  const uint64_t base = phone_->AppIdBase();
  std::wstring text;
  // Each game adds "id,status|": game 7 gives "7,-1|" while it is the current uninstall and
  // "7,-2|" while it waits. Both states take precedence over the value in the phone's record.
  for (const TGameInfo& game : games) {
    int64_t pageId = static_cast<int64_t>(static_cast<uint64_t>(game.gameId) - base);
    // An id below the base has no page id, so the full id is used: 500 with a base of 1000 would
    // be -500 and is sent as 500.
    if (pageId < 0) pageId = game.gameId;
    int status;
    if (pageId == currentUninstall_) {
      status = kPageStateUninstalling;
    } else if (IsQueued(pageId)) {
      status = kPageStateUninstallQueued;
    } else {
      // -999 itself still passes; -1000 and below become 0.
      status = game.number6 < kLowestPageStatus ? 0 : game.number6;
    }
    text += Decimal(pageId) + L"," + std::to_wstring(status) + L"|";
  }
  return text;
}

std::wstring CAppTaskManager::BuildAppInitList() {
  if (logicWindow_ == nullptr) return std::wstring();
  const uint64_t base = phone_->AppIdBase();
  std::wstring text;
  for (const TGameInfo& game : CopyGames()) {
    const int64_t pageId = static_cast<int64_t>(static_cast<uint64_t>(game.gameId) - base);
    // Any non-zero value is reduced to 1, giving "7,1|" or "7,0|".
    text += Decimal(pageId) + (game.number6 != 0 ? L",1|" : L",0|");
  }
  return text;
}

void CAppTaskManager::RetryDriverDownload() {
  if (logicWindow_ != nullptr) logicWindow_->RetryDriverDownload();
}

void CAppTaskManager::RetryDriverInstall() {
  if (logicWindow_ == nullptr) return;
  // Undoes the mark set by OnNotifyDriverInstallFailed, and does so before the recheck, which
  // should not begin with the old failure still showing.
  logicWindow_->SetDriverFailed(false);
  logicWindow_->RequestUsbRecheck();
}

void CAppTaskManager::SelectDevice(int index) { deviceHelper_.SelectDevice(index); }

void CAppTaskManager::HideDialogs() { dialogs_->HideDialogs(); }

void CAppTaskManager::RestoreDialogs() { dialogs_->RestoreDialogs(); }

void CAppTaskManager::PostPageCommand(HWND window, UINT message, const std::wstring& id,
                                      const std::wstring& state) {
  // Allocated afresh for each message because it is read only when the window handles the message;
  // the arguments must not be touched here after posting.
  PageCmdArgs* args = new PageCmdArgs();
  args->a1 = id;
  args->a2 = state;
  PostRecordAsWParam(window, message, args, 0);
}

// ---- Device and install notices ----

void CAppTaskManager::OnNotifyDeviceNotConnected() { dialogs_->ShowNotConnected(mainWindow_); }

void CAppTaskManager::OnNotifyDriverInstalling() { PostNotice(mainWindow_, WM_MAIN_DEVDLG_INSTALLING); }

void CAppTaskManager::OnNotifyDriverDownloading() {
  dialogs_->HideNotConnected();
  PostNotice(mainWindow_, WM_MAIN_DEVDLG_DOWNLOADING);
}

void CAppTaskManager::OnNotifyDeviceConnected(const std::vector<std::wstring>& names,
                                              const std::wstring& text1, const std::wstring& text2) {
  if (sink_ != nullptr) sink_->OnDeviceConnected(names, text1, text2);
  dialogs_->HideNotConnected();
}

void CAppTaskManager::OnNotifyDeviceDisconnected() {
  // The page bridge hears of the disconnect even when no logic window is joined; the clean-up
  // below needs one.
  if (sink_ != nullptr) sink_->OnDeviceDisconnected();
  if (logicWindow_ == nullptr) return;
  if (PhoneDataModel* games = phone_->GameList()) {
    mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
    games->ClearGames();
  }
  // Nothing new is started, since the phone is gone. With the slot at -1, a success notice that
  // arrives late is ignored by OnNotifyUninstallSucceeded.
  currentUninstall_ = -1;
  uninstallQueue_.clear();
}

void CAppTaskManager::OnNotifyDriverLoading() { PostNotice(mainWindow_, WM_MAIN_DRIVER_LOADING); }

void CAppTaskManager::OnNotifyDriverLoaded() { PostNotice(mainWindow_, WM_MAIN_DRIVER_LOADED); }

void CAppTaskManager::OnNotifyDriverInstallFailed() {
  PostNotice(mainWindow_, WM_MAIN_DEVDLG_INSTALL_FAILED);
  if (logicWindow_ != nullptr) logicWindow_->SetDriverFailed(true);
}

void CAppTaskManager::OnNotifyStorageFull() { PostNotice(mainWindow_, WM_MAIN_SHOW_STORAGE_FULL); }

void CAppTaskManager::OnNotifyGameInstalled(const std::string& name) {
  PostRecordAsLParam(mainWindow_, WM_MAIN_SHOW_INSTALL_DONE, 0, new std::wstring(AnsiToCString(name)));
}

void CAppTaskManager::OnNotifyAppStatus(int appId, int status) {
  if (sink_ != nullptr) sink_->OnAppStatus(appId, status);
}

void CAppTaskManager::DeleteInstalledTask(int64_t fullId) {
  // Callers must have checked logicWindow_. Only a task shown as installed is removed, so a
  // download of the same game that is still under way survives.
  if (logicWindow_->GetDisplayStateById(DisplayStateKey(fullId)) == kDisplayInstalled) {
    logicWindow_->DeleteTask(fullId);
  }
}

void CAppTaskManager::PostUninstallReports(int64_t pageId, int64_t fullId) {
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < kCompressedGameTableSize; ++i) {
    // One page number can stand in several rows of the table, and each row's full id gets its own
    // report: two matching rows give two packets. With no match, the single report carries the
    // full id passed in.
    if (kCompressedGameTable[i].number == pageId) ids.push_back(kCompressedGameTable[i].fullId);
  }
  if (ids.empty()) ids.push_back(static_cast<uint64_t>(fullId));
  for (uint64_t id : ids) {
    JobData data;
    data.id = id;
    KVPacketPtr packet(new KVPacket());
    packet->SetRecord(kKeyJobData, data);
    phone_->PostToBus(CMD_REQUEST_REPORT_UNINSTALL_APP, packet);
  }
}

void CAppTaskManager::OnNotifyUninstallSucceeded() {
  if (logicWindow_ == nullptr) return;
  if (currentUninstall_ == -1) {
    // The phone left (or the uninstall was cancelled) before the job ended: there is no game to
    // take off the page and nothing to report.
    DebugLog("AppTask", "uninstall success ignored: no uninstall is running\n");
    return;
  }
  // The notice names no game, so the current slot tells which one has gone. The copy is used for
  // all the steps below.
  const int64_t pageId = currentUninstall_;
  const uint64_t base = phone_->AppIdBase();
  if (sink_ != nullptr) sink_->OnAppStatusEx(static_cast<int>(pageId), 0, 0);
  if (PhoneDataModel* games = phone_->GameList()) {
    mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
    bool removed = false;
    games->WithGames([&](std::vector<TGameInfo>& list) {
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (static_cast<int64_t>(static_cast<uint64_t>(it->gameId) - base) == pageId) {
          list.erase(it);
          removed = true;
          // Erasing invalidates the iterator, so the loop has to end here.
          break;
        }
      }
    });
    // The success message depends on a record having been removed; the page's delete command below
    // is sent in either case.
    if (removed) PostNotice(mainWindow_, WM_MAIN_UNINSTALL_RESULT, 1);
  }
  PostPageCommand(mainWindow_, WM_MAIN_PAGE_CMD_DELETE, Decimal(pageId), std::wstring());
  const int64_t fullId = static_cast<int64_t>(static_cast<uint64_t>(pageId) + base);
  DeleteInstalledTask(fullId);
  PostUninstallReports(pageId, fullId);
  // Freed only after the page, the task list and the reports are done, and before UninstallNext,
  // which starts nothing while the slot is taken.
  currentUninstall_ = -1;
  UninstallNext();
}

void CAppTaskManager::OnNotifyUninstallFailed() {
  PostNotice(mainWindow_, WM_MAIN_UNINSTALL_RESULT, 0);
  // Unlike a failure in OnNotifyUninstallResult, this one gives up the current game and lets the
  // queue move on.
  currentUninstall_ = -1;
  UninstallNext();
}

void CAppTaskManager::OnNotifyUninstallResult(int failed, const std::string& package) {
  if (failed != 0) {
    // Only the tip: the uninstall stays current until the page cancels it or the phone leaves.
    PostNotice(mainWindow_, WM_MAIN_UNINSTALL_RESULT, 0);
    return;
  }
  if (logicWindow_ == nullptr) return;
  const uint64_t base = phone_->AppIdBase();
  int64_t pageId = 0;
  if (PhoneDataModel* games = phone_->GameList()) {
    mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
    bool removed = false;
    games->WithGames([&](std::vector<TGameInfo>& list) {
      for (auto it = list.begin(); it != list.end(); ++it) {
        // This notice carries a package name, so the game is found by that and not through
        // currentUninstall_.
        if (it->pkgName == package) {
          // Must be read before the erase, after which the iterator is no longer valid.
          pageId = static_cast<int64_t>(static_cast<uint64_t>(it->gameId) - base);
          list.erase(it);
          removed = true;
          break;
        }
      }
    });
    if (removed) PostNotice(mainWindow_, WM_MAIN_UNINSTALL_RESULT, 1);
  }
  PostPageCommand(mainWindow_, WM_MAIN_PAGE_CMD_DELETE, Decimal(pageId), std::wstring());
  DeleteInstalledTask(static_cast<int64_t>(base + static_cast<uint64_t>(pageId)));
  currentUninstall_ = -1;
  UninstallNext();
}

void CAppTaskManager::OnNotifyGameListReady() {
  if (sink_ != nullptr) sink_->OnAppInitIfPending();
  PostNotice(mainWindow_, WM_MAIN_GAMELIST_READY);
  if (logicWindow_ != nullptr) PostNotice(logicWindow_->Window(), CMD_WM_JOB_DELETE_DUPLICATE_APPS);
}

bool CAppTaskManager::OnNotifyPageCommand(int selector, const std::wstring& a1,
                                          const std::wstring& a2, const std::wstring& a3,
                                          const std::wstring& a4) {
  // False when no sink is set; otherwise the sink's own answer is passed back.
  return sink_ != nullptr && sink_->SendPageCmd(selector, a1, a2, a3, a4);
}
