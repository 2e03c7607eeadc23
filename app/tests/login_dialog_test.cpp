// The sign-in dialog against our sign-on component installed where a user's PC has it. Keys are
// posted to the controls and go through the thread's message loop filters, as a user's would;
// the results come back from the component as the main window would get them.
#include "app/login_dlg.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui_config.h"
#include "app/wnd_shadow.h"
#include "brevo_test_support.h"
#include "foundation/general.h"
#include "foundation/window_messages.h"
#include "phone/phone_session_state.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "program_art.h"
#include "window_test_support.h"

namespace {

using app::CLoginDlg;
using namespace brevotest;

// Has the parameter list of UpdateLayeredWindow and reports success without drawing, so code that
// calls through the pointer handed to SetPlatformFunctions carries on as if the layered window had
// been updated.
BOOL WINAPI NoLayeredDrawing(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*,
                             DWORD) {
  return TRUE;
}


// The texts of the message boxes the dialog opened, each answered OK from inside its own loop.
std::vector<std::wstring> g_boxTexts;

// Picks the message boxes out of the thread's windows: the standard dialog class, visible, with a
// control 0xFFFF, which is the text of a message box. The test for kCodeBox leaves out the login
// dialog, which would otherwise get an IDOK too. Returning TRUE keeps the enumeration going to the
// next window.
BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(window) &&
      GetDlgItem(window, 0xFFFF) != nullptr && GetDlgItem(window, CLoginDlg::kCodeBox) == nullptr) {
    wchar_t text[64] = {};
    GetDlgItemTextW(window, 0xFFFF, text, 64);
    g_boxTexts.push_back(text);
    // Posted, not sent, so the box closes from its own message loop after the enumeration has
    // finished walking the windows.
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  }
  return TRUE;
}

// A timer procedure, run by whichever loop dispatches WM_TIMER, so it also runs while a message
// box holds the test inside its modal loop. It looks at the windows of this thread only, so boxes
// of other programs are left alone.
void CALLBACK AnswerBoxes(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), &AnswerBox, 0);
}

// The component's account data, written by Start to the script file. Each account line ends with
// the hex MD5 of the password's bytes. Account 4000000001 lies above 2^31 (2147483648) but below
// 2^32, so it fits an unsigned 32-bit number and not a signed one.
const std::string kScript =
    "account 10001 10001 Alice 3 " + Hex(Md5Of("secret")) + "\n"
    // "密码好" in GBK: two bytes per character.
    "account 10002 10002 Bob 4 " + Hex(Md5Of("\xC3\xDC\xC2\xEB\xBA\xC3")) + "\n"
    // Twenty characters: only the first sixteen count.
    "account 10003 10003 Carol 5 " + Hex(Md5Of("abcdefghijklmnop")) + "\n"
    "account 4000000001 4000000001 Big 0 " + Hex(Md5Of("secret")) + "\n"
    "account 10004 10004 Pic 0 " + Hex(Md5Of("secret")) + "\n"
    "picture 10004 89504e470d0a1a0a00ff 7k3q\n";

class LoginDialogTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the shadow's drawing function is already
  // replaced when any dialog is created.
  static void SetUpTestSuite() {
    app::CWndShadow::Initialize(GetModuleHandleW(nullptr));
    app::CWndShadow::SetPlatformFunctions(&NoLayeredDrawing, nullptr);
  }

  // Clears what an earlier run may have left in the registry, the component's folder and the
  // settings file. The message loop is registered here, before Start creates the dialog, so that
  // loop_ is the thread's loop when the dialog is made.
  void SetUp() override {
    SetHklm(L"SOFTWARE\\Halvorn\\Brevo", L"Version", nullptr);
    SetHklm(L"Software\\Halvorn\\Pelmar\\SYS", L"HallDirectory", nullptr);
    // BrevoCalls.log lies in this folder as well, so the searches through Log() see the calls of
    // the running test alone.
    RemoveFolderFiles(CommonBin());
    DeleteFileW(GetConfigIniPath().c_str());
    ui::AppModule::Instance().AddMessageLoop(&loop_);
    g_boxTexts.clear();
  }

  // Undoes the set-up backwards: the dialog goes while the provider and the message loop still
  // exist, then the provider, then the loop.
  void TearDown() override {
    dialog_.reset();
    manager().provider.Uninitialize();
    ui::AppModule::Instance().RemoveMessageLoop();
  }

  // The session state is shared by the whole process, so the provider outlives a single test; that
  // is why TearDown uninitialises it and Start initialises it again.
  static LoginManager& manager() { return GetPhoneSessionState().loginManager; }

  // The order matters: the component and its script must be in the folder, and the result window
  // set, before Initialize. Lines in extra are appended to kScript. A failing ASSERT here returns
  // from Start only, not from the test that called it.
  void Start(const std::string& extra = "") {
    Install(L"v1", CommonBin());
    WriteFile(CommonBin() + L"\\BrevoScript.txt", kScript + extra);
    manager().provider.SetResultWindow(main_.window());
    ASSERT_EQ(kSsoOk, manager().provider.Initialize());
    dialog_ = std::make_unique<CLoginDlg>(0, main_.window());
    ASSERT_NE(nullptr, dialog_->Create(main_.window()));
  }

  void Show() {
    dialog_->ShowDialog(SW_SHOW);
    Pump();
  }

  // The password page, also when accounts of this PC are listed.
  void ShowPasswordPage() {
    // With known accounts the dialog opens on the list, so the link to another account is clicked
    // to reach the password boxes; on other pages nothing more is done.
    Show();
    if (dialog_->page() == CLoginDlg::kPageAccounts) Notify(CLoginDlg::kOtherAccountLink, NM_CLICK);
  }

  // Dispatches what is queued through the loop's filters, as the program's loop does.
  void Pump() {
    // The filters see each message first, and one they consume is neither translated nor
    // dispatched. Tab and Enter posted by Key are meant to be handled there.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!loop_.PreTranslateMessage(&msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  // Pumps until the condition holds or five seconds have passed, with one last check at the limit.
  // The unsigned subtraction stays right when the tick count wraps. The wait ends on a new message
  // or after 10 ms, so conditions that change without a message are noticed too.
  bool PumpUntil(const std::function<bool()>& cond) {
    DWORD start = GetTickCount();
    for (;;) {
      Pump();
      if (cond()) return true;
      if (GetTickCount() - start >= 5000) return cond();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }

  HWND Item(int id) { return GetDlgItem(dialog_->hwnd(), id); }
  // The account box is a control with an Edit child. The child has the focus and takes the keys,
  // so typing and focus checks use it, while Text is read from the box itself.
  HWND AccountEdit() { return FindWindowExW(Item(CLoginDlg::kAccountBox), nullptr, L"Edit", nullptr); }
  std::wstring Text(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
  }

  // Posts finished characters instead of key presses, so the result does not depend on the
  // keyboard layout. All of them are queued before the first is dispatched.
  void Type(HWND target, const std::wstring& text) {
    for (wchar_t c : text) PostMessageW(target, WM_CHAR, c, 1);
    Pump();
  }
  void Key(HWND target, UINT key) {
    PostMessageW(target, WM_KEYDOWN, key, 1);
    Pump();
  }
  void Command(int id) {
    SendMessageW(dialog_->hwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Item(id)));
    Pump();
  }
  // The header may live on the stack because SendMessage returns only after the dialog has handled
  // it.
  void Notify(int id, UINT code) {
    NMHDR header = {Item(id), static_cast<UINT_PTR>(id), code};
    SendMessageW(dialog_->hwnd(), WM_NOTIFY, id, reinterpret_cast<LPARAM>(&header));
    Pump();
  }
  // Enter in the box with the message boxes answered by a timer that runs inside their loop.
  void EnterAnsweringBoxes(HWND box) {
    // The timer is started before Enter because Key does not return while a message box is open.
    // It ticks every 50 ms, so boxes that open one after the other are answered as well.
    UINT_PTR timer = SetTimer(nullptr, 0, 50, &AnswerBoxes);
    Key(box, VK_RETURN);
    KillTimer(nullptr, timer);
  }

  // Types the account and the password and presses Enter in the password box.
  void SignInWith(const std::wstring& account, const std::wstring& password) {
    // Types behind whatever the account box already holds; callers that need another number empty
    // the box first. Focus has to be set because the Tab that follows is checked by where it moves
    // the focus.
    SetFocus(AccountEdit());
    Type(AccountEdit(), account);
    Key(AccountEdit(), VK_TAB);
    ASSERT_EQ(Item(CLoginDlg::kPasswordBox), GetFocus());
    Type(Item(CLoginDlg::kPasswordBox), password);
    Key(Item(CLoginDlg::kPasswordBox), VK_RETURN);
  }

  // n counts results from one since the test began: WaitForResult(2) returns results[1]. After a
  // timeout a static empty result is returned, so the reference stays valid and the test can run
  // on to its own checks.
  const LoginResult& WaitForResult(size_t n) {
    EXPECT_TRUE(PumpUntil([&] { return main_.results.size() >= n; }));
    static LoginResult none;
    return main_.results.size() >= n ? *main_.results[n - 1] : none;
  }

  std::string Log() { return ReadFile(CommonBin() + L"\\BrevoCalls.log"); }

  ui::MessageLoop loop_;
  ResultWindow main_;
  std::unique_ptr<CLoginDlg> dialog_;
};

TEST_F(LoginDialogTest, ATypedSignInSucceedsOnlyWithTheRightDigest) {
  Start();
  struct Case {
    const char* what;
    const wchar_t* account;
    const wchar_t* password;
    bool succeeds;
  };
  // Carol's case types twenty characters, a to t, while her digest in the script covers a to p; it
  // succeeds only if the password is cut at sixteen bytes. Bob's three characters become six GBK
  // bytes.
  const Case cases[] = {
      {"ASCII", L"10001", L"secret", true},
      {"wrong password", L"10001", L"secret2", false},
      {"Chinese at two bytes each", L"10002", L"密码好", true},
      {"longer than sixteen bytes", L"10003", L"abcdefghijklmnopqrst", true},
      {"ten digits above 2^31", L"4000000001", L"secret", true},
  };
  // Counts on over the whole table, because the results of earlier cases stay in the list.
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShowPasswordPage();
    ASSERT_EQ(CLoginDlg::kPagePassword, dialog_->page());
    // The box may still show the account of the case before, and SignInWith would append to it.
    SetWindowTextW(Item(CLoginDlg::kAccountBox), L"");
    main_.messages.clear();
    SignInWith(c.account, c.password);
    const LoginResult& result = WaitForResult(++n);
    EXPECT_EQ(c.succeeds ? LoginResult::kSignedIn : LoginResult::kFailed, result.kind);
    // Unsigned conversion, since 4000000001 would not fit a signed 32-bit long.
    EXPECT_EQ(wcstoul(c.account, nullptr, 10), dialog_->accountNumber());
    // Signed out, then signing in, then the result.
    EXPECT_EQ((std::vector<UINT>{WM_MAIN_LOGGED_OUT, WM_MAIN_LOGGED_IN, WM_MAIN_LOGIN_RESULT}),
              main_.messages);
    EXPECT_FALSE(IsWindowVisible(dialog_->hwnd()));
    EXPECT_EQ(L"", Text(Item(CLoginDlg::kPasswordBox)));
  }
  // No password, digest or credential is in the component's log.
  std::string log = Log();
  // "abcdefgh" begins both Carol's typed text and its first sixteen characters, so it finds either
  // one in the log.
  for (const char* secret : {"secret", "abcdefgh"}) {
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, log.find(Hex(Md5Of(secret))));
  }
}

TEST_F(LoginDialogTest, TheAccountBoxTakesDigitsOnlyAndTabSwitchesBoxes) {
  Start();
  Show();
  SetFocus(AccountEdit());
  // The text holds fifteen digits among the letters, dash and space; the box drops the others and
  // stops at twelve digits. The backspace afterwards must get past the digit filter and takes off
  // the final 2.
  Type(AccountEdit(), L"12a3b-45678 9012345");
  EXPECT_EQ(L"123456789012", Text(Item(CLoginDlg::kAccountBox)));
  Type(AccountEdit(), L"\b");
  EXPECT_EQ(L"12345678901", Text(Item(CLoginDlg::kAccountBox)));
  Key(AccountEdit(), VK_TAB);
  EXPECT_EQ(Item(CLoginDlg::kPasswordBox), GetFocus());
  Key(Item(CLoginDlg::kPasswordBox), VK_TAB);
  EXPECT_EQ(AccountEdit(), GetFocus());
  // Letters go into the password box as typed.
  Type(Item(CLoginDlg::kPasswordBox), L"ab1");
  EXPECT_EQ(L"ab1", Text(Item(CLoginDlg::kPasswordBox)));
}

TEST_F(LoginDialogTest, EmptyInputIsAnsweredByAMessageBox) {
  Start();
  Show();
  // Both boxes are empty here and the account is asked for first; with 10001 typed, the next Enter
  // reaches the password check.
  EnterAnsweringBoxes(AccountEdit());
  SetFocus(AccountEdit());
  Type(AccountEdit(), L"10001");
  EnterAnsweringBoxes(AccountEdit());
  EXPECT_EQ((std::vector<std::wstring>{L"请输入帐号", L"请输入密码"}), g_boxTexts);
  EXPECT_TRUE(IsWindowVisible(dialog_->hwnd()));

  // Verification mode is set while the dialog is hidden; the page is then checked after the next
  // showing.
  dialog_->ShowDialog(SW_HIDE);
  dialog_->SetVerifyMode(true);
  Show();
  ASSERT_EQ(CLoginDlg::kPageVerify, dialog_->page());
  EnterAnsweringBoxes(Item(CLoginDlg::kCodeBox));
  EXPECT_EQ(L"请输入验证码", g_boxTexts.back());
  EXPECT_TRUE(IsWindowVisible(dialog_->hwnd()));
  // Covers the whole test: none of the three refused Enters sent a message to the main window, so
  // no sign-in was begun.
  EXPECT_TRUE(main_.messages.empty());
}

TEST_F(LoginDialogTest, ASavedPasswordSignsInWithoutADigest) {
  Start();
  Show();
  // Each choice is a pair of controls, ticked and unticked, with one of them visible. Clicking the
  // unticked one turns the choice on.
  Command(CLoginDlg::kRememberUnticked);
  EXPECT_TRUE(dialog_->rememberPassword());
  SignInWith(L"10001", L"secret");
  ASSERT_EQ(LoginResult::kSignedIn, WaitForResult(1).kind);

  // The saved account is chosen with its password shown masked; Enter alone signs in.
  ShowPasswordPage();
  ASSERT_EQ(CLoginDlg::kPagePassword, dialog_->page());
  EXPECT_EQ(L"10001", Text(Item(CLoginDlg::kAccountBox)));
  // Ten placeholder characters stand for a password of six, so the box does not give away its
  // length. passwordTyped stays false, which keeps them from counting as input.
  EXPECT_EQ(L"##########", Text(Item(CLoginDlg::kPasswordBox)));
  EXPECT_TRUE(dialog_->rememberPassword());
  EXPECT_FALSE(dialog_->passwordTyped());
  EXPECT_TRUE(IsWindowVisible(Item(CLoginDlg::kRememberTicked)));
  EXPECT_FALSE(IsWindowVisible(Item(CLoginDlg::kRememberUnticked)));
  Key(Item(CLoginDlg::kPasswordBox), VK_RETURN);
  EXPECT_EQ(LoginResult::kSignedIn, WaitForResult(2).kind);
  // Read from the component's log because the result alone does not tell which kind of login call
  // was made.
  EXPECT_NE(std::string::npos, Log().find("login account=10001 service=615002033 type=5"));

  // Typing after choosing the account empties the password: the sign-in needs it again.
  ShowPasswordPage();
  SetFocus(AccountEdit());
  Type(AccountEdit(), L"2");
  EXPECT_EQ(L"", Text(Item(CLoginDlg::kPasswordBox)));
  EnterAnsweringBoxes(Item(CLoginDlg::kPasswordBox));
  EXPECT_EQ((std::vector<std::wstring>{L"请输入密码"}), g_boxTexts);
}

TEST_F(LoginDialogTest, TheChoicesAndTheAutoLoginSetting) {
  Start();
  Show();
  struct Step {
    int click;
    bool remember, autoLogin;
  };
  // The steps run on one dialog and build on each other, starting with nothing ticked. In every
  // row auto-login implies remember. The last step leaves both on, which the AutoLogin check after
  // the sign-in relies on.
  const Step steps[] = {
      {CLoginDlg::kAutoUnticked, true, true},    // auto-login ticks both
      {CLoginDlg::kAutoTicked, true, false},     // unticking it keeps remember
      {CLoginDlg::kAutoUnticked, true, true},
      {CLoginDlg::kRememberTicked, false, false},  // unticking remember clears both
      {CLoginDlg::kRememberUnticked, true, false},
      {CLoginDlg::kAutoUnticked, true, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.click);
    Command(s.click);
    EXPECT_EQ(s.remember, dialog_->rememberPassword());
    EXPECT_EQ(s.autoLogin, dialog_->autoLogin());
    // IsWindowVisible returns any nonzero value for true, so it is turned into a bool before the
    // comparison.
    EXPECT_EQ(s.remember, IsWindowVisible(Item(CLoginDlg::kRememberTicked)) != FALSE);
    EXPECT_EQ(!s.remember, IsWindowVisible(Item(CLoginDlg::kRememberUnticked)) != FALSE);
    EXPECT_EQ(s.autoLogin, IsWindowVisible(Item(CLoginDlg::kAutoTicked)) != FALSE);
    EXPECT_EQ(!s.autoLogin, IsWindowVisible(Item(CLoginDlg::kAutoUnticked)) != FALSE);
  }
  SignInWith(L"10001", L"secret");
  WaitForResult(1);
  // The default of -1 tells a missing entry from a stored 0.
  EXPECT_EQ(1, app::ReadUIConfigInt(L"AutoLogin", -1));

  ShowPasswordPage();
  // No account is typed, since the box already holds 10001; only the password is entered again.
  // After this sign-in the setting must have gone from 1 to 0.
  SignInWith(L"", L"secret");
  WaitForResult(2);
  EXPECT_EQ(0, app::ReadUIConfigInt(L"AutoLogin", -1));
}

TEST_F(LoginDialogTest, AccountsSignedInOnThisPcAreListedNewestFirst) {
  // Signed in on this PC by other programs of the platform (tickets of another service).
  Start("known 20001 20001 Anna 500 7\n"
        "known 20002 20002 Ben 500 7\n");
  Show();
  ASSERT_EQ(CLoginDlg::kPageAccounts, dialog_->page());
  HWND list = Item(CLoginDlg::kAccountList);
  // Ben's line comes after Anna's in the script, so he is the newer one and gets row 0. Column 0
  // shows name and number together, column 2 the number alone.
  ASSERT_EQ(2, ListView_GetItemCount(list));
  wchar_t text[64] = {};
  ListView_GetItemText(list, 0, 0, text, 64);
  EXPECT_STREQ(L"Ben ( 20002 )", text);
  ListView_GetItemText(list, 1, 2, text, 64);
  EXPECT_STREQ(L"20001", text);
  EXPECT_TRUE(IsWindowVisible(Item(CLoginDlg::kOtherAccountLink)));
  EXPECT_FALSE(IsWindowVisible(Item(CLoginDlg::kPasswordBox)));

  // The list draws its rows itself: the selected one in its colour, the others white.
  ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);
  auto pixels = ui::testing::Render(list);
  RECT row0, row1;
  ListView_GetItemRect(list, 0, &row0, LVIR_BOUNDS);
  ListView_GetItemRect(list, 1, &row1, LVIR_BOUNDS);
  // Sampled close to the lower right corner, to hit the row's background and not its text.
  EXPECT_EQ(RGB(255, 255, 255), pixels->Pixel(row0.right - 3, row0.bottom - 2));
  EXPECT_EQ(RGB(202, 217, 236), pixels->Pixel(row1.right - 3, row1.bottom - 2));

  // A double click signs the selected account in without a password.
  main_.messages.clear();
  Notify(CLoginDlg::kAccountList, NM_DBLCLK);
  EXPECT_EQ(LoginResult::kSignedIn, WaitForResult(1).kind);
  // Row 1, Anna, was selected above, so this number shows that the double click takes the selected
  // row and not simply the first.
  EXPECT_EQ(20001u, main_.results[0]->accountNumber);
  EXPECT_EQ((std::vector<UINT>{WM_MAIN_LOGGED_OUT, WM_MAIN_LOGGED_IN, WM_MAIN_LOGIN_RESULT}),
            main_.messages);
  EXPECT_FALSE(IsWindowVisible(dialog_->hwnd()));

  // The other-account link goes to the password page.
  Show();
  Notify(CLoginDlg::kOtherAccountLink, NM_CLICK);
  EXPECT_EQ(CLoginDlg::kPagePassword, dialog_->page());
  EXPECT_TRUE(IsWindowVisible(Item(CLoginDlg::kPasswordBox)));
}

TEST_F(LoginDialogTest, TheVerificationPage) {
  Start();
  Show();
  SignInWith(L"10004", L"secret");
  const LoginResult& asked = WaitForResult(1);
  ASSERT_EQ(LoginResult::kVerifyPicture, asked.kind);

  // The main window's part: the picture, verification mode, the dialog shown again.
  std::string png = ReadFile(ExeFolder() + L"\\image\\Com_Close.png");
  // Any readable PNG will do, because the dialog shows the bytes it is given; one of the program's
  // own has a known colour to compare with below.
  dialog_->SetVerifyPicture(png.data(), png.size());
  dialog_->SetVerifyMode(true);
  Show();
  ASSERT_EQ(CLoginDlg::kPageVerify, dialog_->page());
  EXPECT_EQ(Item(CLoginDlg::kCodeBox), GetFocus());
  EXPECT_TRUE(IsWindowVisible(Item(CLoginDlg::kVerifyPicture)));
  EXPECT_FALSE(IsWindowVisible(Item(CLoginDlg::kPasswordBox)));
  auto pixels = ui::testing::Render(Item(CLoginDlg::kVerifyPicture));
  EXPECT_TRUE(app_test::Near(app_test::Decoded(program_art::CellColour("image\\Com_Close.png", 0)),
                             pixels->Pixel(5, 5)));

  // The refresh link asks for a new picture.
  Notify(CLoginDlg::kRefreshLink, NM_CLICK);
  // A refresh arrives as one more result of the same kind, so the sign-in after the code is the
  // third.
  EXPECT_EQ(LoginResult::kVerifyPicture, WaitForResult(2).kind);

  // The code is the last word of the picture line for 10004 in kScript.
  Type(Item(CLoginDlg::kCodeBox), L"7k3q");
  Key(Item(CLoginDlg::kCodeBox), VK_RETURN);
  const LoginResult& done = WaitForResult(3);
  EXPECT_EQ(LoginResult::kSignedIn, done.kind);
  EXPECT_EQ(10004u, done.accountNumber);
  EXPECT_FALSE(IsWindowVisible(dialog_->hwnd()));

  // Closing on the verification page cancels the sign-in of the number.
  Show();
  Command(CLoginDlg::kClose);
  EXPECT_FALSE(IsWindowVisible(dialog_->hwnd()));
  EXPECT_NE(std::string::npos, Log().find("cancel account=10004"));
}

TEST_F(LoginDialogTest, ControlsSitAtTheirPlaces) {
  Start();
  Show();
  RECT rc;
  GetWindowRect(dialog_->hwnd(), &rc);
  EXPECT_EQ(CLoginDlg::kWidth, rc.right - rc.left);
  EXPECT_EQ(CLoginDlg::kHeight, rc.bottom - rc.top);
  struct Case {
    int id;
    int x, y;
  };
  // Positions are relative to the dialog. Controls of pages that are not showing, such as the
  // account list and the code box, are checked as well, since their places do not depend on the
  // page.
  const Case cases[] = {
      {CLoginDlg::kClose, 288, 1},         {CLoginDlg::kAccountBox, 48, 110},
      {CLoginDlg::kPasswordBox, 48, 144},  {CLoginDlg::kSignIn, 245, 110},
      {CLoginDlg::kRememberUnticked, 48, 182}, {CLoginDlg::kAutoUnticked, 150, 182},
      {CLoginDlg::kAccountList, 13, 115},  {CLoginDlg::kCodeBox, 81, 98},
      {CLoginDlg::kVerifyPicture, 82, 133}, {CLoginDlg::kTitle, 33, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    GetWindowRect(Item(c.id), &rc);
    MapWindowPoints(nullptr, dialog_->hwnd(), reinterpret_cast<POINT*>(&rc), 2);
    EXPECT_EQ(c.x, rc.left);
    EXPECT_EQ(c.y, rc.top);
  }
  // The top 90 pixels drag the window.
  GetWindowRect(dialog_->hwnd(), &rc);
  // Hit testing takes screen coordinates, so the window's corner is added. Row 89 is the last that
  // drags, row 90 the first that does not.
  EXPECT_EQ(HTCAPTION, SendMessageW(dialog_->hwnd(), WM_NCHITTEST, 0, MAKELPARAM(rc.left + 150, rc.top + 89)));
  EXPECT_EQ(HTCLIENT, SendMessageW(dialog_->hwnd(), WM_NCHITTEST, 0, MAKELPARAM(rc.left + 150, rc.top + 90)));
}

}  // namespace
