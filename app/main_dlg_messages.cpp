// The main window's side of the logic's posted messages, of the page bridge's events and of the
// connection wizard's events.
#include <memory>

#include "app/about_dlg.h"
#include "app/gdi_png_button.h"
#include "app/login_dlg.h"
#include "app/main_dlg.h"
#include "app/message_dialog.h"
#include "app/pop_tips_dlg.h"
#include "app/pop_win.h"
#include "app/sso_data_provider.h"
#include "app/ui_action_report.h"
#include "app/ui_config.h"
#include "app/web_download_dlg.h"
#include "app/wifi_step_dlg.h"
#include "foundation/code_page.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/deployment_settings.h"
#include "foundation/kv_packet.h"
#include "foundation/window_messages.h"
#include "logic/ui_state_flags.h"
#include "phone/phone_session_state.h"
#include "platform/ui/shell_open.h"
#include "foundation/comm_mgr.h"
#include "protocol/server/pc2svr.h"
#include "protocol/wifi_records.h"

namespace {

// Turns the logic's reports into what the user sees, and the page's requests into actions. Posted
// messages enter at OnLogicMessage, whose handlers take ownership of the heap records they carry,
// update dialogs and controls, and drive the phone page through SendPhoneStatus and PhoneCmd. In
// the other direction, the page's commands arrive at OnPageCommand. The handlers share the UI
// state flags, connected_, deviceInfo_ and the phone's game list, which is read and changed here
// under gameListLock.
constexpr int kPhonePageIndex = 0;
constexpr uint32_t kReqWifiConnect = 2099;  // REQ_CMD_WIFI_CONNECT
constexpr uint32_t kKeyWifiCode = 28;
constexpr int32_t kLoginErrorVerifyCode = 71;
constexpr int32_t kWifiStatusFailed = 3;

// Sets gameIdBase in every case, first to the default record's value, so callers can still format
// page ids when the result is null. The model stays the context's property.
PhoneDataModel* GameModel(uint64_t& gameIdBase) {
  gameIdBase = StartRspInfo().gameIdBase;
  AppContext* context = LogicWindowContext();
  if (context == nullptr) return nullptr;
  gameIdBase = context->GetStartRsp().gameIdBase;
  return context->GetPhoneDataModel();
}

void ShowControl(HWND dialog, int id, bool show) {
  ShowWindow(GetDlgItem(dialog, id), show ? SW_SHOW : SW_HIDE);
}

void MoveControl(HWND dialog, int id, int x, int y) {
  SetWindowPos(GetDlgItem(dialog, id), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// The page bridge gets the call first; the browser control is used when the bridge returns false.
// In that fallback a page number outside 0 to 2 is dropped, which guards the array index.
void CMainDlg::CallPage(int page, const std::wstring& function, const std::vector<std::wstring>& args) {
  if (app::CallPageFunction(page, function, args)) return;
  if (page < 0 || page > 2) return;
  ui::CCustomWebBrowser& browser = browsers_[page];
  const std::wstring none;
  // Missing arguments become empty strings. The default branch relies on this for an empty list,
  // and from a list longer than four it passes the first four.
  auto arg = [&](size_t i) -> const std::wstring& { return i < args.size() ? args[i] : none; };
  switch (args.size()) {
    case 1:
      browser.CallJSFunction1(function, arg(0));
      break;
    case 2:
      browser.CallJSFunction2(function, arg(0), arg(1));
      break;
    case 3:
      browser.CallJSFunction3(function, arg(0), arg(1), arg(2));
      break;
    default:
      browser.CallJSFunction4(function, arg(0), arg(1), arg(2), arg(3));
      break;
  }
}

void CMainDlg::PhoneCmd(const std::wstring& sub, const std::wstring& a1, const std::wstring& a2,
                        const std::wstring& a3) {
  // The phone page is browser index 0, while its page state kPagePhone is 1. The two numberings
  // must not be mixed: index 1 is the store's browser.
  CallPage(kPhonePageIndex, L"OnZrMorvaneCmd", {sub, a1, a2, a3});
}

void CMainDlg::ShowTip(int kind, const wchar_t* text, HWND keepOnTop) {
  if (tips_) tips_->ShowTip(kind, text, keepOnTop);
}

// Steps 3, 4, 7 and 8 are shown by the phone page as status words and leave the dialogs untouched.
// Any other step goes to the dialogs: the one filed under that number is shown and the rest are
// hidden, so a number without a dialog hides them all.
void CMainDlg::WizardStep(int step) {
  switch (step) {
    case 3:
      SendPhoneStatus(L"driver_download");
      return;
    case 4:
      SendPhoneStatus(L"driver_install");
      return;
    case 7:
      SendPhoneStatus(L"driver_install_fail");
      return;
    case 8:
      SendPhoneStatus(L"driver_down_fail");
      return;
    default:
      break;
  }
  const bool minimised = IsIconic(hwnd()) != FALSE;
  for (auto& entry : deviceDialogs_) {
    app::CDeviceDebugDialog& dialog = *entry.second;
    if (entry.first != step) {
      // While the main window is minimised the step's own dialog is left as it is, since there is
      // no useful rectangle to centre it on.
      dialog.ShowDialog(SW_HIDE);
    } else if (!minimised) {
      dialog.ShowDialog(SW_SHOW);
      dialog.CenterInRect(WindowRect());
      BringWindowToTop(dialog.hwnd());
    }
  }
}

void CMainDlg::OnInstallDone(std::wstring* name) {
  // Owned before the setting is read, so the name is also freed when the user has switched this
  // dialog off.
  std::unique_ptr<std::wstring> owned(name);
  if (app::ReadUIConfigInt(L"DoNotShowInstallDone ", 0) == 1) return;
  ShowWindow(hwnd(), SW_SHOW);
  if (!installed_) {
    installed_ = std::make_unique<app::CMessageDialog2>(app::CMessageDialog2::kInstalled);
    installed_->Create(hwnd());
  }
  installed_->SetGameName(owned ? *owned : std::wstring());
  installed_->ShowDialog(SW_SHOW);
  installed_->CenterInRect(WindowRect());
}

void CMainDlg::OnStorageFull() {
  if (!storageFull_) {
    storageFull_ = std::make_unique<app::CMessageDialog>(app::CMessageDialog::kStorageFull);
    // Has no owner window, so it can appear while the main window is minimised; Windows hides
    // owned windows together with their owner.
    storageFull_->Create(nullptr);
  }
  storageFull_->ShowDialog(SW_SHOW);
  BringWindowToTop(storageFull_->hwnd());
  // A minimised window reports a position far off the screen, and centring on it would take the
  // dialog out of sight.
  if (!IsIconic(hwnd())) storageFull_->CenterInRect(WindowRect());
  ShowTip(app::CPopTipsDlg::kWarning, L"手机存储空间不足，游戏安装失败。", storageFull_->hwnd());
}

// Does nothing until all three tab buttons exist. A count of zero or less hides the badge but
// leaves its last number in place, so a number must be set before the badge is shown again.
void CMainDlg::OnTaskCount(int count) {
  app::CGdiPngButton* task = button(kMainTaskTab);
  if (!button(kMainPhoneTab) || !button(kMainPhoneTabAlt) || !task) return;
  if (count > 0) {
    task->SetBadgeNumber(count);
    task->ShowBadge(true);
  } else {
    task->ShowBadge(false);
  }
  InvalidateRect(task->hwnd(), nullptr, FALSE);
}

void CMainDlg::HidePopups() {
  for (auto& popup : popups_) {
    if (popup) popup->ShowDialog(SW_HIDE);
  }
}

// Gives way to a web download window that is already visible. Otherwise the number of listed tasks
// picks between two popups, each created on first use and kept. The kind is also the index into
// popups_, so it has to be 0 or 1.
void CMainDlg::ShowRecommendationPopup() {
  for (auto& window : webDownloads_) {
    if (IsWindowVisible(window->hwnd())) return;
  }
  const int kind = logicWindow_ && logicWindow_->CountListedTasks() > 0
                       ? app::CPopWin::kUnfinishedTasks
                       : app::CPopWin::kRecommendations;
  if (!popups_[kind]) {
    popups_[kind] = std::make_unique<app::CPopWin>(kind, hwnd(), mainLogic_ ? mainLogic_->PopupPages() : nullptr);
    popups_[kind]->Create(nullptr);
  }
  // Hides both popups first, so that the two never stand on screen together.
  HidePopups();
  popups_[kind]->CenterOnWorkArea();
  popups_[kind]->ShowDialog(SW_SHOW);
}

// The argument is ignored in favour of the shared flag, so the handler acts on the connection as
// it is now and not as it was when the message was posted.
void CMainDlg::OnUsbState(bool) {
  UIStateFlags& flags = GetUIStateFlags();
  if (flags.usbConnected != 0) {
    // A visible window comes to the front; a hidden one stays hidden and the popup announces the
    // phone instead.
    if (IsWindowVisible(hwnd())) {
      BringToFront();
    } else {
      ShowRecommendationPopup();
    }
    SetPageState(kPagePhone, true);
    if (help0_) ShowWindow(help0_->hwnd(), SW_HIDE);
    RefreshStatusArea();
    SendPhoneStatus(L"connecting");
    // Clears the rows of an earlier phone before the new list is appended.
    PhoneCmd(L"list.clear", L"", L"", L"");
    // Gives the connection 18 seconds; OnGameListReady stops the timer when the list arrives.
    SetTimer(hwnd(), kTimerConnect, 18000, nullptr);
  } else {
    RefreshStatusArea();
    if (mainLogic_) mainLogic_->InitPageDisconnected();
    HidePopups();
  }
}

// Fills the page once per gameListShown flag. Further messages find the flag set and just stop the
// connection timer, so rows are not appended twice.
void CMainDlg::OnGameListReady() {
  UIStateFlags& flags = GetUIStateFlags();
  if (flags.gameListShown == 0) {
    flags.gameListShown = 1;
    uint64_t base = 0;
    PhoneDataModel* model = GameModel(base);
    std::vector<TGameInfo> games;
    if (model) {
      // The list is copied under the lock and sent after its release, so other threads don't wait
      // for page script calls.
      mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
      games = model->GetGames();
    }
    if (games.empty()) {
      SendPhoneStatus(L"nogame");
    } else {
      SendPhoneStatus(L"showlist");
      for (const TGameInfo& game : games) {
        // The second value is one of two marks: a number6 of 1 or more sends 9, and 0 or less
        // sends 0. OnWifiHallInfo builds its rows the same way, so change both together.
        PhoneCmd(L"list.append", PhonePageIdText(game.gameId, base), game.number6 >= 1 ? L"9" : L"0", L"0");
      }
    }
  }
  KillTimer(hwnd(), kTimerConnect);
}

void CMainDlg::CreateHelpDialog0() {
  if (help0_) return;
  help0_ = std::make_unique<app::CDebugHelperDialog>(0);
  help0_->Create(hwnd());
}

void CMainDlg::ShowOfflineHelp() {
  // Step 0 is not one of the status words, so it runs the dialog loop and puts away the dialogs of
  // other steps before the offline one opens.
  WizardStep(0);
  if (!offline_) {
    offline_ = std::make_unique<app::CMessageDialog2>(app::CMessageDialog2::kOffline);
    offline_->Create(hwnd());
  }
  offline_->ShowDialog(SW_SHOW);
  offline_->CenterInRect(WindowRect());
}

void CMainDlg::OnDeviceOffline() {
  SendPhoneStatus(L"fail_offline");
  // On the phone page the status word already tells the user; the dialog is for the other pages.
  // WM_MAIN_DEBUG_MODE_OFF follows the same pattern.
  if (pageState_ != kPagePhone) ShowOfflineHelp();
}

// Takes ownership of the record, which is freed on every path, including an unknown message.
void CMainDlg::OnPageCmd(UINT msg, PageCmdArgs* record) {
  std::unique_ptr<PageCmdArgs> args(record);
  if (!args) return;
  switch (msg) {
    case WM_MAIN_PAGE_CMD_APPEND:
      SendPhoneStatus(L"showlist");
      PhoneCmd(L"list.append", args->a1, args->a2, args->a3);
      break;
    case WM_MAIN_PAGE_CMD_UPDATE:
      PhoneCmd(L"list.update", args->a1, args->a2, args->a3);
      break;
    case WM_MAIN_PAGE_CMD_DELETE: {
      PhoneCmd(L"list.delete", args->a1, args->a2, args->a3);
      uint64_t base = 0;
      PhoneDataModel* model = GameModel(base);
      // Stays true without a model, so the page then shows that there are no games. With a model,
      // the word is sent when the deleted game was the last and has already left the list.
      bool empty = true;
      if (model) {
        mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
        empty = model->GetGames().empty();
      }
      if (empty) SendPhoneStatus(L"nogame");
      break;
    }
    default:
      break;
  }
}

// Writes both texts, hides all four controls, then shows again those that have a figure. Starting
// from hidden means a value that has gone leaves nothing behind. Without a connection they stay
// hidden.
void CMainDlg::ShowMemoryTexts() {
  HWND window = hwnd();
  SetDlgItemTextW(window, kMainPhoneMemText, deviceInfo_.text4.c_str());
  SetDlgItemTextW(window, kMainCardMemText, deviceInfo_.text5.c_str());
  for (int id : {kMainPhoneMemText, kMainCardMemText, kMainPhoneMemIcon, kMainCardMemIcon}) {
    ShowControl(window, id, false);
  }
  if (!connected_) {
    RefreshStatusArea();
    return;
  }
  // The bare label without a figure means that no value is known. FreeSpaceText puts the size
  // after the label, so a real value differs from it.
  const bool phone = deviceInfo_.text4 != L"剩余";
  const bool card = deviceInfo_.text5 != L"剩余" && deviceInfo_.text5 != L"SD卡剩余";
  if (phone && card) {
    MoveControl(window, kMainCardMemIcon, 558, 507);
    MoveControl(window, kMainCardMemText, 578, 507);
    MoveControl(window, kMainPhoneMemIcon, 642, 507);
    MoveControl(window, kMainPhoneMemText, 662, 507);
    for (int id : {kMainPhoneMemText, kMainCardMemText, kMainPhoneMemIcon, kMainCardMemIcon}) {
      ShowControl(window, id, true);
    }
  } else if (phone || card) {
    // A single value takes the right-hand place at 642 and 662, whichever it is. The card's usual
    // place at 558 and 578 is used when both are shown.
    const int icon = phone ? kMainPhoneMemIcon : kMainCardMemIcon;
    const int text = phone ? kMainPhoneMemText : kMainCardMemText;
    MoveControl(window, icon, 642, 507);
    MoveControl(window, text, 662, 507);
    ShowControl(window, icon, true);
    ShowControl(window, text, true);
  }
  RefreshStatusArea();
}

// A wp of 1 reports failure: the connection state is undone and any record is just freed.
// Otherwise the record replaces the game list, fills the page and marks the phone as connected. A
// missing record then changes nothing.
void CMainDlg::OnWifiHallInfo(WPARAM wp, WifiHallInfoRsp* record) {
  std::unique_ptr<WifiHallInfoRsp> info(record);
  UIStateFlags& flags = GetUIStateFlags();
  if (wp == 1) {
    flags.usbConnected = 0;
    flags.deviceReady = 0;
    connected_ = false;
    RefreshStatusArea();
    SendPhoneStatus(L"fail_identify");
    return;
  }
  if (!info) return;
  SendPhoneStatus(info->games.empty() ? L"nogame" : L"showlist");
  std::vector<TGameInfo> games;
  for (const WifiGameEntry& entry : info->games) {
    TGameInfo game;
    game.gameId = entry.gameId;
    game.gameName = entry.gameName;
    // The record's names are UTF-8 while the list holds ANSI text, so the copy is converted in
    // place.
    Utf8ToAnsi(game.gameName);
    game.pkgName = entry.pkgName;
    game.number6 = entry.number2;
    game.state = static_cast<int16_t>(entry.number3);
    games.push_back(game);
  }
  uint64_t base = 0;
  if (PhoneDataModel* model = GameModel(base)) {
    // One lock spans clearing and refilling, so no other holder of the lock sees a half-filled
    // list. The rows below come from the local copy, after the lock is released and even without a
    // model.
    mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
    model->ClearGames();
    for (const TGameInfo& game : games) model->AddGame(game);
  }
  for (const TGameInfo& game : games) {
    PhoneCmd(L"list.append", PhonePageIdText(game.gameId, base), game.number6 >= 1 ? L"9" : L"0", L"0");
  }
  flags.usbConnected = 1;
  flags.deviceReady = 1;
  // Must be set before ShowMemoryTexts, which leaves the figures hidden while this is false. The
  // two texts below must be ready by then as well.
  connected_ = true;
  deviceInfo_.text4 = FreeSpaceText(info->PhoneFreeSpace());
  deviceInfo_.text5 = FreeSpaceText(info->CardFreeSpace());
  GetPhoneSessionState().SetPhoneModelName(info->PhoneName());
  ShowMemoryTexts();
}

void CMainDlg::OnWifiGameChanged(WifiInstallResult* record) {
  std::unique_ptr<WifiInstallResult> result(record);
  if (!result) return;
  // The channel sends this with every install result: only a success puts the game on the list.
  const int32_t outcome = result->status == kWifiStatusFailed ? 0 : result->result;
  // A status of 3 counts as failure whatever the result says: status 3 with result 1 gives outcome
  // 0 and stops here. Another status with result 1 goes on, provided the game id is not 0.
  if (outcome == 0 || result->gameId == 0) return;
  uint64_t base = 0;
  PhoneDataModel* model = GameModel(base);
  TGameInfo game;
  game.gameId = result->gameId;
  game.gameName = result->gameName;
  Utf8ToAnsi(game.gameName);
  game.pkgName = result->pkgName;
  if (model) {
    // Looking up and adding share one lock, so the same game can't be added in between. A known
    // game returns before the page is told, which prevents a second row.
    mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
    TGameInfo known;
    if (model->FindGame(result->gameId, known)) return;
    model->AddGame(game);
  }
  SendPhoneStatus(L"showlist");
  const std::wstring pageId = PhonePageIdText(result->gameId, base);
  PhoneCmd(L"list.append", std::to_wstring(static_cast<int32_t>(std::wcstoll(pageId.c_str(), nullptr, 10))),
           L"0", L"");
}

// Brings the window back from the tray on the page that suits the popup. Kind 0 depends on the
// last status word: "driver_install" opens the phone page, "showlist" the task page. Other kinds
// open the store.
void CMainDlg::OnPopupAction(int kind) {
  RemoveTrayIcon();
  int state = kPageStore;
  if (kind == 0) state = statusWord_.find(L"driver_") != std::wstring::npos ? kPagePhone : kPageTask;
  SetPageState(state, true);
  ShowWindow(hwnd(), SW_SHOW);
  BringToFront();
}

void CMainDlg::OnOpenUrl(std::string* text) {
  std::unique_ptr<std::string> owned(text);
  if (!owned) return;
  InitPipe(AnsiToCString(*owned));
  // The word may stand anywhere in the text and is matched by case. The request has already been
  // handed on; this decides just whether the window comes up.
  if (owned->find("silence") == std::string::npos) {
    ShowWindow(hwnd(), SW_SHOW);
    BringToFront();
  }
}

// The mode is set before creation, so a new dialog starts with it, and again on each call, because
// a kept dialog still has the mode of its last use.
void CMainDlg::OpenLogin(bool verify) {
  if (!login_) {
    login_ = std::make_unique<app::CLoginDlg>(app::CLoginDlg::kPageAccounts, hwnd());
    login_->SetVerifyMode(verify);
    login_->Create(hwnd());
  }
  login_->SetVerifyMode(verify);
  login_->ShowDialog(SW_SHOW);
  login_->CenterInRect(WindowRect());
}

// Keeps one of three controls visible in the same place of the sign-in process: the sign-in
// button, the animation or the account picture. A case that shows one must hide the other two.
void CMainDlg::OnLoginResult(LoginResult* record) {
  std::unique_ptr<LoginResult> result(record);
  if (!result) return;
  HWND window = hwnd();
  switch (result->kind) {
    case LoginResult::kSignedIn: {
      SetAccountNumber(result->accountNumber);
      // A pending request waits for a sign-in with a real account number. It is cleared once sent,
      // so a later sign-in doesn't repeat it; with number 0 it stays pending.
      if (g_bSendToTopPending && result->accountNumber != 0) {
        SendAppToTop(result->accountNumber);
        g_bSendToTopPending = false;
      }
      ShowControl(window, kMainSignIn, false);
      ShowControl(window, kMainSignInAnimation, false);
      ShowControl(window, kMainAccount, true);
      ShowAccountPicture(result->faceIndex);
      break;
    }
    case LoginResult::kFailed:
      ShowControl(window, kMainSignIn, true);
      ShowControl(window, kMainSignInAnimation, false);
      ShowControl(window, kMainAccount, false);
      // Error 71 blames the verification code; every other error blames the user name and
      // password.
      ShowTip(app::CPopTipsDlg::kWarning, result->errorType == kLoginErrorVerifyCode
                                              ? L"登录失败，请输入正确的验证码。"
                                              : L"登录失败，请输入正确的用户名和密码。");
      break;
    case LoginResult::kVerifyPicture:
      ShowControl(window, kMainSignIn, true);
      ShowControl(window, kMainSignInAnimation, false);
      ShowControl(window, kMainAccount, false);
      // Must come first: it creates login_ if needed, and the next line uses it unchecked.
      OpenLogin(true);
      login_->SetVerifyPicture(result->picture.data(), result->picture.size());
      break;
    default:
      break;
  }
}

// Download windows are told apart by package name and owned by webDownloads_. Progress and state
// notices without a window are dropped; a create notice may add one. A create notice for a known
// package refreshes the window it already has.
void CMainDlg::OnWebDownload(WebDownloadNotice* record) {
  std::unique_ptr<WebDownloadNotice> notice(record);
  if (!notice) return;
  app::CWebDownloadDlg* found = nullptr;
  for (auto& window : webDownloads_) {
    if (window->key() == notice->packageName) {
      found = window.get();
      break;
    }
    if (window->key().empty()) {
      window->SetKey(notice->packageName);  // an emptied window is taken over
      found = window.get();
      break;
    }
  }
  switch (notice->kind) {
    case kWebDownloadProgress:
      if (found) found->SetIcon(*notice);
      break;
    case kWebDownloadState:
      if (found) found->SetState(*notice);
      break;
    case kWebDownloadCreate:
      if (!found) {
        auto window = std::make_unique<app::CWebDownloadDlg>(hwnd());
        window->Create();
        window->SetKey(notice->packageName);
        // The plain pointer stays valid after the move into the list, because the window object
        // itself doesn't move.
        found = window.get();
        webDownloads_.push_back(std::move(window));
      }
      found->ShowInfo(*notice);
      break;
    default:
      break;
  }
}

// Returns true for each message it knows, even when its record is null, and false to let others be
// handled elsewhere. Records travel in wp for some messages and in lp for others, so the casts
// must match the sender. Each record belongs to the handler from here on.
bool CMainDlg::OnLogicMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  HWND window = hwnd();
  result = 0;
  switch (msg) {
    case WM_MAIN_DEVDLG_DOWNLOADING:
      WizardStep(3);
      return true;
    case WM_MAIN_DEVDLG_INSTALLING:
      WizardStep(4);
      return true;
    case WM_MAIN_DEVDLG_INSTALL_FAILED:
      WizardStep(7);
      return true;
    case WM_MAIN_DRIVER_LOADING:
      // Both steps depend on the start help dialog; before it exists, the message is consumed
      // without effect.
      if (startHelp_) {
        SendPhoneStatus(L"driver_loading");
        WizardStep(0);
      }
      return true;
    case WM_MAIN_DRIVER_LOADED:
      if (startHelp_) ShowWindow(startHelp_->hwnd(), SW_HIDE);
      return true;
    case WM_MAIN_SHOW_INSTALL_DONE:
      OnInstallDone(reinterpret_cast<std::wstring*>(lp));
      return true;
    case WM_MAIN_SHOW_STORAGE_FULL:
      OnStorageFull();
      return true;
    case WM_MAIN_TASK_COUNT:
      OnTaskCount(static_cast<int>(wp));
      return true;
    case WM_MAIN_TASK_ADDED: {
      std::unique_ptr<std::wstring> name(reinterpret_cast<std::wstring*>(lp));
      if (!name) return true;
      const std::wstring text = L"<" + *name + L"> 已添加到\"我的手机\"安装列表。";
      ShowTip(0, text.c_str());
      return true;
    }
    case WM_MAIN_HALL_REQUIRED:
      ShowTip(0, L"游戏需要在手机Pelmar大厅中运行，正在帮您安装大厅。");
      return true;
    case WM_MAIN_UNINSTALL_RESULT:
      if (wp == 1) {
        ShowTip(0, L"游戏卸载成功。");
      } else {
        ShowTip(app::CPopTipsDlg::kWarning, L"游戏卸载失败。");
      }
      return true;
    case WM_MAIN_GAMELIST_READY:
      OnGameListReady();
      return true;
    case WM_MAIN_USB_STATE:
      OnUsbState(wp == 1);
      return true;
    case WM_MAIN_DEVICE_OFFLINE:
      OnDeviceOffline();
      return true;
    case WM_MAIN_PHONE_CONNECTING:
      GetUIStateFlags().deviceReady = 1;
      RefreshStatusArea();
      ShowMemoryTexts();
      SendPhoneStatus(L"connecting");
      return true;
    case WM_MAIN_PAGE_CMD_APPEND:
    case WM_MAIN_PAGE_CMD_UPDATE:
    case WM_MAIN_PAGE_CMD_DELETE:
      OnPageCmd(msg, reinterpret_cast<PageCmdArgs*>(wp));
      return true;
    case WM_MAIN_DEBUG_MODE_OFF:
      SendPhoneStatus(L"fail_debug");
      if (pageState_ != kPagePhone) WizardStep(11);
      return true;
    case WM_MAIN_PHONE_GAMELIST:
      OnWifiHallInfo(wp, reinterpret_cast<WifiHallInfoRsp*>(lp));
      return true;
    case WM_MAIN_POPUP_ACTION:
      OnPopupAction(static_cast<int>(wp));
      return true;
    case WM_MAIN_OPEN_URL:
      OnOpenUrl(reinterpret_cast<std::string*>(lp));
      return true;
    case WM_MAIN_PHONE_GAME_CHANGED:
      OnWifiGameChanged(reinterpret_cast<WifiInstallResult*>(wp));
      return true;
    case WM_MAIN_LOGGED_IN:
      // Sign-in is still under way here: the number is reset and the animation runs until
      // WM_MAIN_LOGIN_RESULT settles the outcome.
      SetAccountNumber(0);
      ShowControl(window, kMainSignIn, false);
      ShowControl(window, kMainSignInAnimation, true);
      ShowControl(window, kMainAccount, false);
      return true;
    case WM_MAIN_LOGIN_RESULT:
      OnLoginResult(reinterpret_cast<LoginResult*>(wp));
      return true;
    case WM_MAIN_LOGGED_OUT:
      ShowControl(window, kMainSignIn, true);
      ShowControl(window, kMainSignInAnimation, false);
      ShowControl(window, kMainAccount, false);
      return true;
    case WM_MAIN_WEBDL_NOTIFY:
      OnWebDownload(reinterpret_cast<WebDownloadNotice*>(lp));
      return true;
    case WM_MAIN_SHOW:
      BringToFront();
      RemoveTrayIcon();
      return true;
    default:
      return false;
  }
}

// ---- IMorvaneMainLogicEvent ----

void CMainDlg::OnDeviceInfo(const DeviceConnectInfo& info) {
  // The caller may pass the window's own record back just to refresh the texts, which needs no
  // copy.
  if (&info != &deviceInfo_) deviceInfo_ = info;
  ShowMemoryTexts();
}

void CMainDlg::ShowGameStore() { SetPageState(kPageStore, true); }

void CMainDlg::ShowConnectPage() {
  SetPageState(kPagePhone, true);
  SendPhoneStatus(L"usb_connect");
}

void CMainDlg::OpenDebugHelper() {
  CreateHelpDialog0();
  help0_->CenterInRect(WindowRect());
  ShowWindow(help0_->hwnd(), SW_SHOW);
}

void CMainDlg::OpenFeedback() {
  const DeploymentSettings settings = GetDeploymentSettings();
  const std::wstring address = L"http://" + AnsiToCString(settings.supportSite) +
                               L"/discuss/698_1.shtml?aid=7000201";
  ui::ShellOpen(address.c_str());
}

// Unlike ShowGameStore it switches without a reset, and the text is not used.
void CMainDlg::ShowStorePage(const std::wstring&) { SetPageState(kPageStore, false); }

void CMainDlg::OnPageLoaded(const std::wstring& pageName) {
  // The timer lets this callback return to the browser before the follow-up work runs.
  if (pageName == L"phone") SetTimer(hwnd(), kTimerPageLoaded, 10, nullptr);
}

void CMainDlg::GetNavigationState(int* canGoForward, int* canGoBack) {
  // Index 1 is the store's browser, so navigation reflects the store whichever page is showing.
  // Either pointer may be null.
  if (canGoForward) *canGoForward = browsers_[1].canGoForward() ? 1 : 0;
  if (canGoBack) *canGoBack = browsers_[1].canGoBack() ? 1 : 0;
}

// The command words are compared exactly, and unknown ones are ignored. Spellings such as
// "do_ReDownDirver" are part of the agreement with the page script, so changing one here alone
// would cut that button off.
void CMainDlg::OnPageCommand(const std::wstring& command, const std::wstring& parameter) {
  if (command == L"do_ConnectUsb") {
    SendPhoneStatus(L"usb_connect");
  } else if (command == L"do_ConnectWifi") {
    SendPhoneStatus(L"wifi_connect");
  } else if (command == L"help_Driver") {
    // The dialog is not created here, so before it exists the command does nothing.
    if (startHelp_) {
      startHelp_->CenterInRect(WindowRect());
      ShowWindow(startHelp_->hwnd(), SW_SHOW);
    }
  } else if (command == L"help_OpenDebug") {
    OpenDebugHelper();
  } else if (command == L"help_TellUs") {
    OpenFeedback();
  } else if (command == L"help_DriverLoad") {
    OpenDebugHelper();
  } else if (command == L"do_ReDownDirver") {
    SendPhoneStatus(L"driver_download");
    OnRetryDriverDownload();
  } else if (command == L"do_ReInstallDirver") {
    SendPhoneStatus(L"driver_install");
    OnRetryDriverInstall();
  } else if (command == L"do_GoGameStore") {
    ShowGameStore();
  } else if (command == L"RefreshTask") {
    SetTimer(hwnd(), kTimerRefreshTask, 10, nullptr);
  } else if (command == L"help_OffLine") {
    ShowOfflineHelp();
  } else if (command == L"help_GetWifi") {
    if (!wifiStep_) {
      wifiStep_ = std::make_unique<app::CWifiStepDlg>();
      wifiStep_->Create(hwnd());
    }
    ShowWindow(wifiStep_->hwnd(), SW_SHOW);
  } else if (command == L"do_ConnectWifi_Password") {
    SendPhoneStatus(L"connecting");
    std::wstring code = parameter;
    // The code is stored just when the user has ticked the box. The kept copy is cut to 15
    // characters, while the packet carries the full text.
    if (rememberWifiCode_) {
      wifiCode_ = code.substr(0, kWifiCodeMaxLength);
      WriteWifiCode(wifiCode_);
    }
    AppContext* context = CurrentAppContext();
    if (context && context->GetCommMgr()) {
      KVPacketPtr packet(new KVPacket);
      packet->SetString(kKeyWifiCode, CStringToAnsi(code));
      context->GetCommMgr()->Post(ConnInfo(), kReqWifiConnect, packet);
    }
  } else if (command == L"do_is_wifi_check") {
    // Ticking the box stores nothing until the next connection. Clearing it drops the code both
    // from memory and from the settings file, so neither copy outlives the user's choice.
    if (parameter == L"1") {
      rememberWifiCode_ = true;
    } else {
      rememberWifiCode_ = false;
      wifiCode_.clear();
      app::WriteUIConfigString(L"WifiCode", L"");
    }
  } else if (command == L"do_treasure") {
    // The parameter decides whether the hall task is shown; the window returns to the store page
    // in both cases.
    const bool show = parameter == L"1";
    if (logicWindow_) logicWindow_->ShowHallTask(show);
    ShowWindow(hwnd(), SW_SHOW);
    BringToFront();
    HidePopups();
    SetPageState(kPageStore, true);
  }
}

// ---- IDeviceDebugDialogEvent ----

void CMainDlg::OnRetryDriverDownload() {
  // The report needs the logic window and the retry needs the page logic. They are checked
  // separately, so a missing one doesn't stop the other.
  if (logicWindow_) app::ReportUIAction(3);
  if (mainLogic_) mainLogic_->RetryDriverDownload();
}

void CMainDlg::OnRetryDriverInstall() {
  if (logicWindow_) app::ReportUIAction(4);
  if (mainLogic_) mainLogic_->RetryDriverInstall();
}

void CMainDlg::OnDeviceChosen(int index) {
  if (mainLogic_) mainLogic_->SelectDevice(index);
}

// The interface requires this event, but the window keeps no state that depends on it.
void CMainDlg::OnDialogClosed(int) {}
