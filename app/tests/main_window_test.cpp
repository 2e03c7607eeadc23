// The main window in process, made without a logic window or page bridge: its page calls are
// recorded through the page-function seam, the process end and the ending of processes by name
// through the window's seams.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/gdi_png_button.h"
#include "app/login_dlg.h"
#include "app/main_dlg.h"
#include "app/pop_tips_dlg.h"
#include "app/sso_data_provider.h"
#include "app/startup.h"
#include "app/web_download_dlg.h"
#include "foundation/comm_mgr.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/general.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/window_messages.h"
#include "logic/ui_state_flags.h"
#include "phone/phone_session_state.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "protocol/server/pc2svr.h"
#include "protocol/wifi_records.h"

namespace {

using ui::testing::FindChildById;
using ui::testing::PumpPending;
using ui::testing::PumpUntil;
using ui::testing::StepTimer;

// One call to a page as the window made it. Page numbers follow the browsers: 0 is the phone page,
// 1 the store and 2 the tasks.
struct PageCall {
  int page;
  std::wstring function;
  std::vector<std::wstring> args;
};

// What the window did to the outside during a test. hallProcesses runs the other way: the test
// sets it and the countProcesses seam reports it to the window.
struct Recorder {
  std::vector<PageCall> calls;
  std::vector<UINT> exits;
  std::vector<std::string> killed;
  int hallProcesses = 0;

  // The phone page's "phone.status" words, in order.
  std::vector<std::wstring> StatusWords() const {
    std::vector<std::wstring> words;
    for (const PageCall& call : calls) {
      if (call.page == 0 && call.function == L"OnZrMorvaneCmd" && call.args[0] == L"phone.status") {
        words.push_back(call.args[1]);
      }
    }
    return words;
  }
  // The phone page's OnZrMorvaneCmd calls other than "phone.status".
  std::vector<std::vector<std::wstring>> ListCalls() const {
    std::vector<std::vector<std::wstring>> list;
    for (const PageCall& call : calls) {
      if (call.page == 0 && call.function == L"OnZrMorvaneCmd" && call.args[0] != L"phone.status") {
        list.push_back(call.args);
      }
    }
    return list;
  }
};

// The seam lambdas capture nothing and reach the fixture's recorder through this pointer, which is
// set from SetUp to the end of TearDown.
Recorder* g_recorder = nullptr;

// Closes the menu that is open on this thread, called from the menu's own modal loop. The timer
// removes itself first, so it fires once.
void CALLBACK CloseMenu(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  EndMenu();
}

std::wstring Text(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

TGameInfo Game(int64_t id, int32_t number6, const char* package) {
  TGameInfo game;
  game.gameId = id;
  game.number6 = number6;
  game.pkgName = package;
  return game;
}

// Every test gets its own bus, context, phone model and window, while the flags, command line,
// account number and session state are shared by the process and have to be reset by hand.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorder = &recorder_;
    CMainDlg::Seams seams;
    // Recorded instead of carried out, so the test process survives the window's exit and can
    // check the code it was given.
    seams.exitProcess = [](UINT code) { g_recorder->exits.push_back(code); };
    seams.killProcesses = [](const char* name) {
      g_recorder->killed.push_back(name);
      return 0;
    };
    // Only the hall's name gets the count chosen by the test; any other process counts as not
    // running.
    seams.countProcesses = [](const char* name) {
      return std::string(name) == "pelmarhall.exe" ? g_recorder->hallProcesses : 0;
    };
    CMainDlg::SetSeams(seams);
    app::SetPageFunctionCaller([](int page, const std::wstring& function,
                                  const std::vector<std::wstring>& args) {
      g_recorder->calls.push_back({page, function, args});
    });
    // Flags such as gameListShown change what later messages do, and the command line decides how
    // closing and the watchdog behave, so both start out empty.
    GetUIStateFlags().Clear();
    g_strCmdLine.clear();
    DeleteFileW(GetConfigIniPath().c_str());

    // Each object is built before the one that gets a pointer to it: the bus, the context, the
    // model. The contexts are set before the window is created, so that it finds them during its
    // creation.
    bus_.reset(new bustest::Bus(false));
    context_.reset(new AppContext(bus_->commMgr.get(), WorkFolder()));
    model_.reset(new PhoneDataModel(WorkFolder()));
    context_->SetPhoneDataModel(model_.get());
    SetLogicWindowContext(context_.get());
    SetCurrentAppContext(context_.get());
    GetPhoneSessionState().SetPhoneModelName("");

    dialog_.reset(new CMainDlg);
    ASSERT_NE(nullptr, dialog_->Create(nullptr));
    window_ = dialog_->hwnd();
    // The watchdog's ticks come only when a test sends them.
    KillTimer(window_, kTimerHallWatch);
    PumpPending();
    // Forgets the page calls made during creation, so a test sees only what it causes itself.
    recorder_.calls.clear();
  }

  // The window goes first, while the seams, contexts and recorder it may still use are in place,
  // and the pump delivers what it left in the queue. g_recorder is cleared after the seams,
  // because they dereference it.
  void TearDown() override {
    dialog_.reset();
    PumpPending();
    SetCurrentAppContext(nullptr);
    SetLogicWindowContext(nullptr);
    app::SetPageFunctionCaller(nullptr);
    CMainDlg::SetSeams(CMainDlg::Seams());
    g_recorder = nullptr;
    g_strCmdLine.clear();
    DeleteFileW(GetConfigIniPath().c_str());
  }

  static std::string WorkFolder() {
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    // The temporary path already ends in a backslash, so the name is appended directly.
    return std::string(folder) + "pm_main_window";
  }

  // Showing the window makes page calls of its own, such as the first navigation; the recorder is
  // emptied so that they do not mix with the test's.
  void Show() {
    ShowWindow(window_, SW_SHOW);
    PumpPending();
    recorder_.calls.clear();
  }

  LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(window_, msg, wp, lp); }

  // Changes the model only. The window learns of it when the test sends a message that reads the
  // list.
  void SetGames(const std::vector<TGameInfo>& games) {
    model_->ClearGames();
    for (const TGameInfo& game : games) model_->AddGame(game);
  }

  Recorder recorder_;
  std::unique_ptr<bustest::Bus> bus_;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<PhoneDataModel> model_;
  std::unique_ptr<CMainDlg> dialog_;
  HWND window_ = nullptr;
};

TEST_F(MainWindow, InitialisationMakesTheFramelessMorvaneWindowOnTheStorePage) {
  EXPECT_EQ(L"Morvane", Text(window_));
  RECT rect = {};
  GetWindowRect(window_, &rect);
  EXPECT_EQ(kMainWidth, rect.right - rect.left);
  EXPECT_EQ(kMainHeight, rect.bottom - rect.top);
  // WS_CAPTION consists of two style bits; a result of zero means that neither the border nor the
  // dialog frame is set.
  EXPECT_EQ(0, GetWindowLongPtrW(window_, GWL_STYLE) & WS_CAPTION);
  EXPECT_NE(0, GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_EQ(window_, GetPhoneSessionState().mainWindow.load());
  EXPECT_EQ(nullptr, dialog_->logicWindow());
  EXPECT_EQ(kPageStore, dialog_->pageState());
  EXPECT_EQ(L"当前版本 V1.0.010.23", Text(GetDlgItem(window_, kMainVersion)));
  EXPECT_EQ(L"您的设备尚未连接", Text(GetDlgItem(window_, kMainStatusText)));
  EXPECT_EQ(L"usb_connect", dialog_->statusWord());

  struct Place {
    int id, x, y, width, height;
  };
  // Places are relative to the main window. The three tabs stand side by side, 85 wide: 230, 315
  // and 400.
  const Place places[] = {{kMainClose, 687, 1, 45, 27},     {kMainMinimise, 646, 1, 41, 27},
                          {kMainMenuButton, 606, 1, 40, 27}, {kMainStoreTab, 230, 0, 85, 64},
                          {kMainPhoneTab, 315, 0, 85, 64},   {kMainTaskTab, 400, 0, 85, 64},
                          {kMainVersion, 602, 505, 120, 18}, {kMainStatusText, 32, 507, 200, 20}};
  for (const Place& place : places) {
    SCOPED_TRACE(place.id);
    RECT control = {};
    GetWindowRect(GetDlgItem(window_, place.id), &control);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&control), 2);
    EXPECT_EQ(place.x, control.left);
    EXPECT_EQ(place.y, control.top);
    EXPECT_EQ(place.width, control.right - control.left);
    EXPECT_EQ(place.height, control.bottom - control.top);
  }
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window_, kMainPhoneTabAlt)));
  // Only the store page's browser is shown.
  EXPECT_NE(0, GetWindowLongPtrW(dialog_->browser(1).GetHWND(), GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(0, GetWindowLongPtrW(dialog_->browser(0).GetHWND(), GWL_STYLE) & WS_VISIBLE);
}

// Checks the addresses the browsers were asked for, not what they loaded, so no answer from a
// server is needed.
TEST_F(MainWindow, TheFirstShowNavigatesTheThreePages) {
  ShowWindow(window_, SW_SHOW);
  PumpPending();
  EXPECT_NE(std::wstring::npos, dialog_->browser(0).requestedUrl().find(L"/appdir/mobile/app_v61/phone.shtml"));
  EXPECT_NE(std::wstring::npos, dialog_->browser(1).requestedUrl().find(L"/appdir/mobile/app_v61/index.shtml"));
  EXPECT_NE(std::wstring::npos, dialog_->browser(2).requestedUrl().find(L"/appdir/mobile/app_v61/task.shtml"));
}

TEST_F(MainWindow, ThePhonePageReplacesAFailureWithUsbConnect) {
  Send(WM_MAIN_DEBUG_MODE_OFF);
  EXPECT_EQ(L"fail_debug", dialog_->statusWord());
  recorder_.calls.clear();
  // Going to the phone page with "fail_debug" as the current word sends "usb_connect" in its
  // place, so an old failure is not shown again.
  dialog_->SetPageState(kPagePhone, true);
  EXPECT_EQ(std::vector<std::wstring>{L"usb_connect"}, recorder_.StatusWords());

  // Any other word stays.
  dialog_->SendPhoneStatus(L"showlist");
  recorder_.calls.clear();
  dialog_->SetPageState(kPagePhone, true);
  EXPECT_TRUE(recorder_.StatusWords().empty());
  EXPECT_EQ(kPagePhone, dialog_->pageState());
}

TEST_F(MainWindow, TheGameListGoesToThePageOnceUntilCleared) {
  // The pages get the low 32 bits of an id: 0x200000005 goes out as 5. The second value depends on
  // number6, with 1 sent as 9 and 0 as 0.
  SetGames({Game(0x200000005LL, 1, "a"), Game(0x200000007LL, 0, "b")});
  Send(WM_MAIN_GAMELIST_READY);
  EXPECT_EQ(std::vector<std::wstring>{L"showlist"}, recorder_.StatusWords());
  const std::vector<std::vector<std::wstring>> expected = {
      {L"list.append", L"5", L"9", L"0"}, {L"list.append", L"7", L"0", L"0"}};
  EXPECT_EQ(expected, recorder_.ListCalls());

  recorder_.calls.clear();
  // The list was sent a moment ago and gameListShown has not been cleared, so the second message
  // makes no page call at all.
  Send(WM_MAIN_GAMELIST_READY);
  EXPECT_TRUE(recorder_.calls.empty());

  // Clearing the flag lets the list go out again; with no games in the model the page gets
  // "nogame" and no list calls.
  GetUIStateFlags().gameListShown = 0;
  SetGames({});
  Send(WM_MAIN_GAMELIST_READY);
  EXPECT_EQ(std::vector<std::wstring>{L"nogame"}, recorder_.StatusWords());
}

TEST_F(MainWindow, PageListCommandsAndTheLastDeletedGame) {
  struct Case {
    UINT message;
    std::vector<TGameInfo> games;
    std::wstring command;
    std::vector<std::wstring> words;
  };
  // Appending also brings the list into view, updating sends no status word, and deleting sends
  // "nogame" only when the model has no game left.
  const Case cases[] = {
      {WM_MAIN_PAGE_CMD_APPEND, {}, L"list.append", {L"showlist"}},
      {WM_MAIN_PAGE_CMD_UPDATE, {}, L"list.update", {}},
      {WM_MAIN_PAGE_CMD_DELETE, {Game(0x200000001LL, 0, "x")}, L"list.delete", {}},
      {WM_MAIN_PAGE_CMD_DELETE, {}, L"list.delete", {L"nogame"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SetGames(c.games);
    recorder_.calls.clear();
    // The record is allocated here and given up with the message; the test does not free it.
    auto* args = new PageCmdArgs;
    args->a1 = L"12";
    args->a2 = L"9";
    Send(c.message, reinterpret_cast<WPARAM>(args));
    // Only two values are set in the record, so the third argument goes out empty.
    const std::vector<std::vector<std::wstring>> list = {{c.command, L"12", L"9", L""}};
    EXPECT_EQ(list, recorder_.ListCalls());
    EXPECT_EQ(c.words, recorder_.StatusWords());
  }
  // A null record does nothing.
  recorder_.calls.clear();
  Send(WM_MAIN_PAGE_CMD_APPEND, 0);
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(MainWindow, WifiHallInformationRebuildsTheListAndTheMemoryTexts) {
  // Put there to show that the message replaces the list: afterwards the model holds one game, and
  // it is not this one.
  SetGames({Game(0x200000009LL, 0, "old")});
  auto* info = new WifiHallInfoRsp;
  // 1536 MB is one and a half gigabytes and shows as 1G, since the fraction is dropped; 1023 bytes
  // stay below the first step of 1024.
  info->appInfo.storage.phoneFree = 1536LL * 1024 * 1024;
  info->appInfo.storage.cardFree = 1023;
  info->appInfo.device.model = "GT-I9300";
  WifiGameEntry entry;
  entry.gameId = 0x200000003LL;
  entry.pkgName = "com.pelmar.three";
  // The wifi record and the model name their fields differently: number2 ends up in number6 and
  // number3 in state. A number6 of 2 is sent to the page as 9, just as 1 is in the test of the USB
  // list.
  entry.number2 = 2;
  entry.number3 = 5;
  entry.gameName = "\xE4\xB8\x89";  // UTF-8
  info->games.push_back(entry);
  Send(WM_MAIN_PHONE_GAMELIST, 0, reinterpret_cast<LPARAM>(info));

  EXPECT_EQ(L"剩余1G", Text(GetDlgItem(window_, kMainPhoneMemText)));
  EXPECT_EQ(L"剩余1023B", Text(GetDlgItem(window_, kMainCardMemText)));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(window_, kMainPhoneMemText)) ||
              (GetWindowLongPtrW(GetDlgItem(window_, kMainPhoneMemText), GWL_STYLE) & WS_VISIBLE));
  EXPECT_EQ(1, GetUIStateFlags().usbConnected.load());
  EXPECT_EQ(1, GetUIStateFlags().deviceReady.load());
  EXPECT_TRUE(dialog_->connectedMark());
  EXPECT_EQ("GT-I9300", GetPhoneSessionState().GetPhoneModelName());
  const std::vector<TGameInfo> games = model_->GetGames();
  ASSERT_EQ(1u, games.size());
  EXPECT_EQ(0x200000003LL, games[0].gameId);
  EXPECT_EQ(2, games[0].number6);
  EXPECT_EQ(5, games[0].state);
  EXPECT_EQ("\xC8\xFD", games[0].gameName);  // the system code page (GBK)
  EXPECT_EQ(L"showlist", recorder_.StatusWords().front());
  const std::vector<std::vector<std::wstring>> list = {{L"list.append", L"3", L"9", L"0"}};
  EXPECT_EQ(list, recorder_.ListCalls());
  EXPECT_EQ(L"GT-I9300", Text(GetDlgItem(window_, kMainStatusText)));

  // The phone not identified.
  recorder_.calls.clear();
  // A first parameter of 1 reports the failure and no record comes with it. The connection flag
  // and mark set by the message before must both go back.
  Send(WM_MAIN_PHONE_GAMELIST, 1, 0);
  EXPECT_EQ(0, GetUIStateFlags().usbConnected.load());
  EXPECT_FALSE(dialog_->connectedMark());
  EXPECT_EQ(L"fail_identify", dialog_->statusWord());
}

TEST_F(MainWindow, FreeSpaceUnits) {
  struct Case {
    int64_t bytes;
    const wchar_t* text;
  };
  // The unit is the largest that gives at least 1, and the division rounds down. 5 << 32 is five
  // times 4 GB, so 20G; 1024 is the first value shown in K, and zero stays in bytes.
  const Case cases[] = {{1536LL << 20, L"剩余1G"}, {1023, L"剩余1023B"}, {1024, L"剩余1K"},
                        {5LL << 20, L"剩余5M"},   {5LL << 32, L"剩余20G"}, {0, L"剩余0B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.text, FreeSpaceText(c.bytes));
  }
}

TEST_F(MainWindow, AWifiInstallListsTheGameOnlyWhenItSucceeded) {
  struct Case {
    int32_t result;
    int32_t status;
    int64_t id;
    bool listed;
  };
  // The rows share one model. The last repeats the fourth and is refused only because that one has
  // put the id in the list, so their order matters.
  const Case cases[] = {
      {0, 0, 0x200000004LL, false},  // failure
      {1, 3, 0x200000004LL, false},  // the failed status
      {1, 0, 0, false},              // no id
      {1, 0, 0x200000004LL, true},
      {1, 0, 0x200000004LL, false},  // already listed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << "/" << c.status << "/" << c.id);
    recorder_.calls.clear();
    const size_t before = model_->GetGames().size();
    auto* record = new WifiInstallResult;
    record->result = c.result;
    record->status = c.status;
    record->gameId = c.id;
    record->pkgName = "com.pelmar.four";
    record->gameName = "four";
    Send(WM_MAIN_PHONE_GAME_CHANGED, reinterpret_cast<WPARAM>(record));
    EXPECT_EQ(before + (c.listed ? 1 : 0), model_->GetGames().size());
    if (c.listed) {
      // The last argument is empty here, where the full list sends 0.
      const std::vector<std::vector<std::wstring>> list = {{L"list.append", L"4", L"0", L""}};
      EXPECT_EQ(list, recorder_.ListCalls());
      EXPECT_EQ(std::vector<std::wstring>{L"showlist"}, recorder_.StatusWords());
    } else {
      EXPECT_TRUE(recorder_.calls.empty());
    }
  }
}

TEST_F(MainWindow, SignInResultsByKind) {
  Show();
  auto* failed = new LoginResult;
  failed->kind = LoginResult::kFailed;
  // The error type picks the text: 71 asks for the right verification code, while 3 below blames
  // the user name or password.
  failed->errorType = 71;
  Send(WM_MAIN_LOGIN_RESULT, reinterpret_cast<WPARAM>(failed));
  ASSERT_NE(nullptr, dialog_->tipWindow());
  EXPECT_EQ(L"登录失败，请输入正确的验证码。",
            Text(GetDlgItem(dialog_->tipWindow()->hwnd(), app::CPopTipsDlg::kText)));
  EXPECT_EQ(app::CPopTipsDlg::kWarningColour, dialog_->tipWindow()->barColour());

  auto* wrong = new LoginResult;
  wrong->kind = LoginResult::kFailed;
  wrong->errorType = 3;
  Send(WM_MAIN_LOGIN_RESULT, reinterpret_cast<WPARAM>(wrong));
  EXPECT_EQ(L"登录失败，请输入正确的用户名和密码。",
            Text(GetDlgItem(dialog_->tipWindow()->hwnd(), app::CPopTipsDlg::kText)));

  // This message comes when signing in starts, not when it has succeeded: the animation takes the
  // place of the sign-in button until a result arrives.
  Send(WM_MAIN_LOGGED_IN);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(window_, kMainSignInAnimation)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window_, kMainSignIn)));

  auto* signedIn = new LoginResult;
  signedIn->kind = LoginResult::kSignedIn;
  signedIn->accountNumber = 4321;
  signedIn->faceIndex = 5;
  Send(WM_MAIN_LOGIN_RESULT, reinterpret_cast<WPARAM>(signedIn));
  EXPECT_EQ(4321u, GetAccountNumber());
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(window_, kMainAccount)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window_, kMainSignIn)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window_, kMainSignInAnimation)));
  // No hall folder: the program's own picture.
  EXPECT_NE(std::wstring::npos, dialog_->accountPicture().find(L"\\image\\1-40.png"));

  // The result carries no picture, yet the window must open the login dialog in verification mode
  // and bring back the sign-in button, as no account is signed in until the code is entered.
  auto* verify = new LoginResult;
  verify->kind = LoginResult::kVerifyPicture;
  Send(WM_MAIN_LOGIN_RESULT, reinterpret_cast<WPARAM>(verify));
  ASSERT_NE(nullptr, dialog_->loginDialog());
  EXPECT_TRUE(dialog_->loginDialog()->verifyMode());
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(window_, kMainSignIn)));
  // The account number is global and is not reset by SetUp, so it would carry over to the tests
  // that follow.
  SetAccountNumber(0);
}

TEST_F(MainWindow, FacePictureNumbers) {
  struct Case {
    int16_t face;
    int picture;
  };
  // Faces three apart get neighbouring pictures: 2 and 5 give 87 and 88, 0 and 3 give 1 and 2. The
  // negative numbers and 749 fall back to picture 1.
  const Case cases[] = {{5, 88}, {-1, 1}, {0, 1}, {1, 172}, {2, 87}, {3, 2}, {749, 1}, {-2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    EXPECT_EQ(c.picture, FacePictureNumber(c.face));
  }
}

TEST_F(MainWindow, WebDownloadWindowsAreFoundByKeyAndAnEmptiedOneIsReused) {
  // Each notice is allocated for one message and handed over with it; the test keeps no pointer to
  // it.
  auto notice = [](int32_t kind, const char* package) {
    auto* n = new WebDownloadNotice;
    n->kind = kind;
    n->packageName = package;
    n->gameName = "game";
    n->version = "1.0";
    n->statusCode = 1;
    return n;
  };
  Send(WM_MAIN_WEBDL_NOTIFY, 0, reinterpret_cast<LPARAM>(notice(kWebDownloadProgress, "a")));
  EXPECT_TRUE(dialog_->webDownloads().empty());  // no window: dropped
  Send(WM_MAIN_WEBDL_NOTIFY, 0, reinterpret_cast<LPARAM>(notice(kWebDownloadCreate, "a")));
  ASSERT_EQ(1u, dialog_->webDownloads().size());
  EXPECT_EQ("a", dialog_->webDownloads().front()->key());
  // The key is the package name, so a second create for "a" finds the window that is there instead
  // of opening another.
  Send(WM_MAIN_WEBDL_NOTIFY, 0, reinterpret_cast<LPARAM>(notice(kWebDownloadCreate, "a")));
  EXPECT_EQ(1u, dialog_->webDownloads().size());
  Send(WM_MAIN_WEBDL_NOTIFY, 0, reinterpret_cast<LPARAM>(notice(kWebDownloadCreate, "b")));
  ASSERT_EQ(2u, dialog_->webDownloads().size());

  // An empty key marks a window as free. The next notice for an unknown package takes it over,
  // even a state notice, so the count stays at two and the first window becomes "c".
  dialog_->webDownloads().front()->SetKey("");
  Send(WM_MAIN_WEBDL_NOTIFY, 0, reinterpret_cast<LPARAM>(notice(kWebDownloadState, "c")));
  EXPECT_EQ(2u, dialog_->webDownloads().size());
  EXPECT_EQ("c", dialog_->webDownloads().front()->key());
  // A message without a notice is ignored.
  Send(WM_MAIN_WEBDL_NOTIFY, 0, 0);
  EXPECT_EQ(2u, dialog_->webDownloads().size());
  for (auto& window : dialog_->webDownloads()) ShowWindow(window->hwnd(), SW_HIDE);
}

TEST_F(MainWindow, ThePopupActionChoosesThePage) {
  struct Case {
    int kind;
    const wchar_t* status;
    int page;
  };
  // Kind 1 leads to the store whatever the status. For kind 0 the current status word decides: the
  // driver download belongs to the phone page, while "showlist" leads to the tasks.
  const Case cases[] = {{1, L"driver_download", kPageStore},
                        {0, L"driver_download", kPagePhone},
                        {0, L"showlist", kPageTask}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    dialog_->SendPhoneStatus(c.status);
    Send(WM_MAIN_POPUP_ACTION, c.kind);
    EXPECT_EQ(c.page, dialog_->pageState());
    EXPECT_TRUE(IsWindowVisible(window_));
    EXPECT_FALSE(dialog_->trayIconAdded());
  }
}

TEST_F(MainWindow, TaskCountBadge) {
  app::CGdiPngButton* task = dialog_->button(kMainTaskTab);
  ASSERT_NE(nullptr, task);
  Send(WM_MAIN_TASK_COUNT, 3);
  EXPECT_STREQ(L"3", task->badgeText());
}

TEST_F(MainWindow, PageCommands) {
  struct Case {
    const wchar_t* command;
    const wchar_t* parameter;
    std::vector<std::wstring> words;
    int page;  // -1: unchanged
  };
  // Every case starts on the task page, which no command here leads to, so a change of page shows,
  // and -1 means it is still the task page. The last row differs from the first in case only and
  // does nothing.
  const Case cases[] = {
      {L"do_ConnectUsb", L"", {L"usb_connect"}, -1},
      {L"do_ConnectWifi", L"", {L"wifi_connect"}, -1},
      {L"do_GoGameStore", L"", {}, kPageStore},
      {L"do_ReDownDirver", L"", {L"driver_download"}, -1},
      {L"do_ReInstallDirver", L"", {L"driver_install"}, -1},
      {L"do_treasure", L"1", {}, kPageStore},
      {L"do_connectusb", L"", {}, -1},  // compared exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    dialog_->SetPageState(kPageTask, false);
    recorder_.calls.clear();
    dialog_->OnPageCommand(c.command, c.parameter);
    EXPECT_EQ(c.words, recorder_.StatusWords());
    EXPECT_EQ(c.page == -1 ? kPageTask : c.page, dialog_->pageState());
  }
}

TEST_F(MainWindow, TheWifiCodeIsRememberedProtectedAndSentOnTheBus) {
  bustest::RecordingChannel wifi(bus_->context.get(), 2099, 2100);
  // The bus delivers packets from its dispatch loop, so it runs on a second thread while this one
  // waits for the packet. RequestStop has to come before join, which would otherwise wait for a
  // loop that goes on running.
  std::thread dispatcher([this] { bus_->commMgr->DispatchLoop(); });

  dialog_->OnPageCommand(L"do_is_wifi_check", L"1");
  EXPECT_TRUE(dialog_->rememberWifiCode());
  dialog_->OnPageCommand(L"do_ConnectWifi_Password", L"ABCDEFGHIJKLMNOP");  // 16 characters
  // The window keeps fifteen of the sixteen characters, while the packet below carries all
  // sixteen. The page gets the shorter form back later.
  EXPECT_EQ(L"ABCDEFGHIJKLMNO", dialog_->wifiCode());
  EXPECT_EQ(L"connecting", dialog_->statusWord());
  ASSERT_TRUE(bustest::WaitUntil([&] { return wifi.Count() == 1; }));
  std::string code;
  ASSERT_TRUE(wifi.Packets()[0]->GetString(28, code));
  EXPECT_EQ("ABCDEFGHIJKLMNOP", code);  // the page's code as typed
  bus_->commMgr->RequestStop();
  dispatcher.join();

  // The file never holds the code in the clear, and it reads back as its 15 characters.
  wchar_t stored[1024] = {};
  GetPrivateProfileStringW(L"UIConfig", L"WifiCode", L"", stored, 1024, GetConfigIniPath().c_str());
  EXPECT_EQ(0, wcsncmp(stored, L"dpapi:", 6));
  EXPECT_EQ(nullptr, wcsstr(stored, L"ABCDEFG"));
  EXPECT_EQ(L"ABCDEFGHIJKLMNO", ReadWifiCode());

  // A remembered code goes with "wifi_connect".
  recorder_.calls.clear();
  dialog_->OnPageCommand(L"do_ConnectWifi", L"");
  // The remembered code goes to the page together with 1 for the ticked box, and the last argument
  // stays empty.
  const std::vector<std::vector<std::wstring>> list = {{L"set.wifi.code", L"ABCDEFGHIJKLMNO", L"1", L""}};
  EXPECT_EQ(list, recorder_.ListCalls());

  // Not remembered any more: emptied in the window and the file.
  dialog_->OnPageCommand(L"do_is_wifi_check", L"0");
  EXPECT_TRUE(dialog_->wifiCode().empty());
  EXPECT_EQ(L"", ReadWifiCode());
}

TEST_F(MainWindow, StoredWifiCodes) {
  struct Case {
    const wchar_t* stored;
    const wchar_t* read;
    bool rewrittenProtected;
  };
  // A plain code is replaced by a protected one when it is read, and the second read shows that
  // the new form gives the same text. Values with the "dpapi:" mark that cannot be opened read as
  // empty.
  const Case cases[] = {
      {L"123456", L"123456", true},                           // an older build's plain code
      {L"1234567890123456789", L"123456789012345", true},     // plain, cut to 15
      {L"dpapi:AAAAAAAA", L"", false},                        // does not unprotect
      {L"dpapi:", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<const void*>(c.stored));
    // Writing a profile string creates the file but not its folder. The call simply fails when the
    // folder exists, which is fine here.
    CreateDirectoryW(GetConfigIniPath().substr(0, GetConfigIniPath().find_last_of(L'\\')).c_str(), nullptr);
    WritePrivateProfileStringW(L"UIConfig", L"WifiCode", c.stored, GetConfigIniPath().c_str());
    EXPECT_EQ(c.read, ReadWifiCode());
    wchar_t stored[1024] = {};
    GetPrivateProfileStringW(L"UIConfig", L"WifiCode", L"", stored, 1024, GetConfigIniPath().c_str());
    if (c.rewrittenProtected) {
      EXPECT_EQ(0, wcsncmp(stored, L"dpapi:", 6));
      EXPECT_EQ(c.read, ReadWifiCode());
    }
  }
}

TEST_F(MainWindow, TrayNotifications) {
  Show();
  // Notifications carry the icon's number, and one that is not the window's own must change
  // nothing.
  Send(WM_MAIN_TRAY_NOTIFY, 127, WM_LBUTTONUP);  // another icon
  EXPECT_TRUE(IsWindowVisible(window_));
  Send(WM_MAIN_TRAY_NOTIFY, kTrayIconId, WM_MOUSEMOVE);
  // Only the release of the button toggles the window; moving over the icon and pressing the
  // button leave it as it is.
  Send(WM_MAIN_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONDOWN);
  EXPECT_TRUE(IsWindowVisible(window_));
  Send(WM_MAIN_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONUP);
  EXPECT_FALSE(IsWindowVisible(window_));
  Send(WM_MAIN_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_FALSE(dialog_->trayIconAdded());

  // A right click opens the tray menu; a timer of this thread closes it.
  SetTimer(nullptr, 0, 200, &CloseMenu);
  // Send does not return while the menu is open, so the timer had to be started first. Ending the
  // menu this way chooses no entry, so no exit is recorded.
  Send(WM_MAIN_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
  ASSERT_EQ(3u, dialog_->menuItems().size());
  EXPECT_EQ(static_cast<UINT>(kCmdTrayOpen), dialog_->menuItems()[0].id);
  EXPECT_EQ(L"打开Morvane", dialog_->menuItems()[0].text);
  EXPECT_EQ(static_cast<UINT>(kCmdTrayExit), dialog_->menuItems()[2].id);
  EXPECT_TRUE(recorder_.exits.empty());
}

TEST_F(MainWindow, OwnerDrawnMenuItems) {
  // The remembered items come from the settings menu.
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kSettingsMenu));
  ASSERT_NE(nullptr, menu);
  // Windows sends this just before a popup opens. The window then stores the texts and turns the
  // items into owner-drawn ones, which no longer show their text by themselves.
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(GetSubMenu(menu, 0)), 0);
  ASSERT_EQ(4u, dialog_->menuItems().size());
  EXPECT_EQ(L"关于Morvane", dialog_->menuItems()[0].text);
  MENUITEMINFOW info = {};
  // The size must be set before the call, which uses it to tell the versions of the structure
  // apart.
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_ID;
  GetMenuItemInfoW(GetSubMenu(menu, 0), 0, TRUE, &info);
  EXPECT_NE(0u, info.fType & MFT_OWNERDRAW);
  EXPECT_EQ(static_cast<UINT>(kCmdAbout), info.wID);
  DestroyMenu(menu);

  MEASUREITEMSTRUCT measure = {};
  measure.CtlType = ODT_MENU;
  measure.itemID = kCmdAbout;
  Send(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
  EXPECT_EQ(104u, measure.itemWidth);
  EXPECT_EQ(26u, measure.itemHeight);
  // Number 0 stands for a separator, which gets a height of 1 in place of 26.
  measure.itemID = 0;
  Send(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
  EXPECT_EQ(1u, measure.itemHeight);

  struct Case {
    const char* name;
    UINT id;
    UINT state;
    COLORREF topRow;    // at (60, 0)
    COLORREF inside;    // at (100, 13): right of the text
  };
  const COLORREF menuColour = GetSysColor(COLOR_MENU);
  // The highlight of a selected item leaves the top row in the menu colour, so only the inner
  // point changes. Normal and disabled items have the same background.
  const Case cases[] = {
      {"normal", kCmdAbout, 0, menuColour, menuColour},
      {"selected", kCmdAbout, ODS_SELECTED, menuColour, RGB(186, 210, 252)},
      {"disabled", kCmdAbout, ODS_DISABLED, menuColour, menuColour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::MemoryDC dc(104, 26);
    DRAWITEMSTRUCT draw = {};
    draw.CtlType = ODT_MENU;
    draw.itemID = c.id;
    draw.itemState = c.state;
    draw.hDC = dc.dc();
    draw.rcItem = {0, 0, 104, 26};
    Send(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
    EXPECT_EQ(c.topRow, dc.Pixel(60, 0));
    EXPECT_EQ(c.inside, dc.Pixel(100, 13));
  }
  // A separator: a frame 2 pixels in from the sides, nothing outside it.
  ui::MemoryDC dc(104, 3);
  // Painted black first, so pixels the drawing leaves alone can be told from drawn ones. In a
  // width of 104 the frame covers columns 2 to 101; 1 and 102 must stay black.
  RECT all = {0, 0, 104, 3};
  FillRect(dc.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  DRAWITEMSTRUCT draw = {};
  draw.CtlType = ODT_MENU;
  draw.itemID = 0;
  draw.hDC = dc.dc();
  draw.rcItem = {0, 0, 104, 3};
  Send(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
  EXPECT_EQ(RGB(200, 200, 200), dc.Pixel(2, 0));
  EXPECT_EQ(RGB(200, 200, 200), dc.Pixel(50, 0));
  EXPECT_EQ(RGB(0, 0, 0), dc.Pixel(1, 0));
  EXPECT_EQ(RGB(0, 0, 0), dc.Pixel(102, 0));
}

TEST_F(MainWindow, EnterAndEscapeAreSwallowedAndTheTopBandDrags) {
  for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
    SCOPED_TRACE(key);
    // TRUE means the key has been consumed. Otherwise the dialog's default handling could take
    // Enter or Escape as a wish to close the window.
    MSG msg = {window_, WM_KEYDOWN, key, 0};
    EXPECT_TRUE(dialog_->PreTranslateMessage(&msg));
  }
  Show();
  RECT rect = {};
  GetWindowRect(window_, &rect);
  struct Case {
    int y;
    LRESULT hit;
  };
  // The band is 64 pixels high, like the tabs: row 63 is the last that drags and 64 the first that
  // does not.
  for (const Case& c : {Case{0, HTCAPTION}, Case{63, HTCAPTION}, Case{64, HTCLIENT}, Case{300, HTCLIENT}}) {
    SCOPED_TRACE(c.y);
    EXPECT_EQ(c.hit, Send(WM_NCHITTEST, 0, MAKELPARAM(rect.left + 100, rect.top + c.y)));
  }
  // Over a button of the band the button answers for itself.
  RECT close = {};
  GetWindowRect(GetDlgItem(window_, kMainClose), &close);
  // Sent to the button itself, which lies inside the band; it must answer as client area to get
  // its clicks.
  EXPECT_EQ(HTCLIENT, SendMessageW(GetDlgItem(window_, kMainClose), WM_NCHITTEST, 0,
                                   MAKELPARAM(close.left + 5, close.top + 5)));
  EXPECT_TRUE(IsWindowVisible(window_));
}

TEST_F(MainWindow, TheCloseButtonAndSystemCloseHideToTheTray) {
  Show();
  Send(WM_COMMAND, MAKEWPARAM(kMainClose, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window_, kMainClose)));
  EXPECT_FALSE(IsWindowVisible(window_));
  EXPECT_TRUE(dialog_->trayIconAdded());  // started without a command line
  EXPECT_TRUE(recorder_.exits.empty());
  // Hiding to the tray already ends the launcher, although the program itself goes on running.
  EXPECT_EQ(std::vector<std::string>{"pelmarmorvane.exe"}, recorder_.killed);

  Send(WM_MAIN_SHOW);
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_FALSE(dialog_->trayIconAdded());

  Send(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(IsWindowVisible(window_));  // on the next tick of timer 6
  // The system close only arms a timer, so the window is still visible until the tick is delivered
  // here by hand.
  StepTimer(window_, kTimerHide);
  EXPECT_FALSE(IsWindowVisible(window_));
  EXPECT_TRUE(recorder_.exits.empty());
  EXPECT_TRUE(IsWindow(window_));
}

TEST_F(MainWindow, TheTrayExitEndsTheProcessWithCodeOne) {
  Send(WM_COMMAND, MAKEWPARAM(kCmdTrayExit, 0), 0);
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(std::vector<UINT>{1}, recorder_.exits);
  EXPECT_EQ(std::vector<std::string>{"pelmarmorvane.exe"}, recorder_.killed);
  MSG quit = {};
  // Checks that the exit posted WM_QUIT and also takes it out of the queue, where it would reach
  // the loops of later tests.
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(MainWindow, HallWatchdog) {
  struct Case {
    const char* name;
    int hall;
    bool visible;
    uint32_t flag;
    std::string commandLine;
    bool closes;
    bool tray;
  };
  // The window closes only when the hall is gone, it is hidden, the flag is 1 and the command line
  // comes from the hall. With any of these changed it goes on running, and with the hall gone it
  // then adds its tray icon.
  const Case cases[] = {
      {"hall running", 1, false, 1, "PROCPARA=pipe", false, false},
      {"hidden, flag 1, hall link", 0, false, 1, "PROCPARA=pipe", true, false},
      {"visible", 0, true, 1, "PROCPARA=pipe", false, true},
      {"flag 0", 0, false, 0, "PROCPARA=pipe", false, true},
      {"empty command line", 0, false, 1, "", false, true},
      {"scheme link", 0, false, 1, "\"PELMARMORVANE://aGk=\"", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that closed the window leaves none for the next, so a new one is made.
    if (!IsWindow(window_)) {
      dialog_.reset(new CMainDlg);
      ASSERT_NE(nullptr, dialog_->Create(nullptr));
      window_ = dialog_->hwnd();
    }
    recorder_.exits.clear();
    recorder_.killed.clear();
    recorder_.hallProcesses = c.hall;
    StartRspInfo reply;
    reply.controlFlag = c.flag;
    context_->SetStartRsp(reply);
    g_strCmdLine = c.commandLine;
    KillTimer(window_, kTimerHallWatch);  // only the tick below
    ShowWindow(window_, c.visible ? SW_SHOW : SW_HIDE);
    PumpPending();
    SendMessageW(window_, WM_TIMER, kTimerHallWatch, 0);
    EXPECT_EQ(c.closes, !IsWindow(window_));
    EXPECT_EQ(c.closes ? std::vector<UINT>{1} : std::vector<UINT>{}, recorder_.exits);
    // The watchdog ends the launcher whenever the hall is gone; the exit does it once more.
    const size_t kills = c.hall ? 0 : c.closes ? 2 : 1;
    EXPECT_EQ(std::vector<std::string>(kills, "pelmarmorvane.exe"), recorder_.killed);
    if (!c.closes) EXPECT_EQ(c.tray, dialog_->trayIconAdded());
    // The command line stays as the process got it.
    EXPECT_EQ(c.commandLine, g_strCmdLine);
    // The closing case leaves a WM_QUIT behind, which is removed before the next case pumps
    // messages.
    MSG quit = {};
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }
}

TEST_F(MainWindow, UsbStateChanges) {
  // The flag is set before the message, as the window is told of a change that has already
  // happened. Plugging in moves to the phone page, empties the old list and starts the wait for
  // the phone.
  GetUIStateFlags().usbConnected = 1;
  Send(WM_MAIN_USB_STATE, 1);
  EXPECT_EQ(kPagePhone, dialog_->pageState());
  EXPECT_EQ(L"connecting", dialog_->statusWord());
  const std::vector<std::vector<std::wstring>> list = {{L"list.clear", L"", L"", L""}};
  EXPECT_EQ(list, recorder_.ListCalls());
  EXPECT_EQ(L"设备已连接", Text(GetDlgItem(window_, kMainStatusText)));
  // Delivers the tick of the connection timer at once instead of waiting for it; with no phone
  // having answered, the attempt counts as timed out.
  StepTimer(window_, kTimerConnect);
  EXPECT_EQ(1, GetUIStateFlags().connectTimedOut.load());

  GetUIStateFlags().usbConnected = 0;
  recorder_.calls.clear();
  Send(WM_MAIN_USB_STATE, 0);
  EXPECT_EQ(L"您的设备尚未连接", Text(GetDlgItem(window_, kMainStatusText)));
  EXPECT_EQ(std::vector<std::wstring>{L"usb_connect"}, recorder_.StatusWords());
}

TEST(FlyingDot, ThePathRunsFromTheCursorToTheTabOnePointPerPixel) {
  // The path is stored backwards, with the cursor at the end and the tab at the front. It has one
  // point per pixel of the longer axis, both ends included: 455 - 100 is 355, so 356 points. The
  // steep one has 80 rows and so 81 points, and equal ends give one.
  const std::vector<POINT> path = FlyingDotPath({100, 200}, {455, 20});
  ASSERT_EQ(356u, path.size());  // along x, the longer axis
  EXPECT_EQ(100, path.back().x);
  EXPECT_EQ(200, path.back().y);
  EXPECT_EQ(455, path.front().x);
  EXPECT_EQ(20, path.front().y);
  const std::vector<POINT> steep = FlyingDotPath({450, 100}, {455, 20});
  EXPECT_EQ(81u, steep.size());
  EXPECT_EQ(1u, FlyingDotPath({5, 5}, {5, 5}).size());
}

TEST(FlyingDot, StepsAndAHandedOverPathTakesEffectAtTheNextStep) {
  FlyingDot dot;
  FlyingDot::Step step;
  EXPECT_FALSE(dot.Next(step));
  // Points 0 to 39. The step returns the last stored point, which is the start, and drops 15 from
  // the end, leaving 25.
  dot.Replace(FlyingDotPath({0, 0}, {39, 0}));  // 40 points
  ASSERT_TRUE(dot.Next(step));
  EXPECT_TRUE(step.show);
  EXPECT_FALSE(step.hide);
  EXPECT_EQ(0, step.point.x);
  EXPECT_EQ(25u, dot.size());  // 15 points go each step

  // Replaces a path that is only partly walked. The next step starts at the new path's own
  // beginning, and nothing of the old one follows.
  dot.Replace(FlyingDotPath({200, 50}, {455, 20}));
  ASSERT_TRUE(dot.Next(step));
  EXPECT_EQ(200, step.point.x);
  EXPECT_EQ(50, step.point.y);

  // A path with fewer than 15 points is used up in one step, which then asks for the dot to be
  // hidden.
  dot.Replace({{7, 7}});
  ASSERT_TRUE(dot.Next(step));
  EXPECT_TRUE(step.hide);
  EXPECT_EQ(0u, dot.size());
}

TEST(FlyingDot, TheThreadNeverSeesAHalfWrittenPath) {
  FlyingDot dot;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // Walks while the main thread replaces the path. A point whose coordinates came from different
  // writes would break the relation between x and y and be counted; the counter is atomic because
  // the two threads share it.
  std::thread walker([&] {
    while (!stop.load()) {
      FlyingDot::Step step;
      if (dot.Next(step)) {
        // Every path below has points with y equal to x / 2 or x / 2 + 1000.
        const int y = step.point.y >= 1000 ? step.point.y - 1000 : step.point.y;
        if (y != step.point.x / 2) bad.fetch_add(1);
      }
    }
  });
  // Alternates between two paths whose y values lie 1000 apart. With x below 200, y is at most 99
  // or from 1000 to 1099, so the walker can tell which path a point is from.
  for (int i = 0; i < 2000; ++i) {
    std::vector<POINT> path;
    const int offset = (i % 2) * 1000;
    for (int x = 0; x < 200; ++x) path.push_back({x, x / 2 + offset});
    dot.Replace(std::move(path));
  }
  stop.store(true);
  // Joined before the counter is read, so the walker's last step is included.
  walker.join();
  EXPECT_EQ(0, bad.load());
}

}  // namespace
