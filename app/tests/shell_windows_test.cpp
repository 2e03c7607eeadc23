// The shell's small windows on the display: each is created, driven by the messages its
// controls would send, and its controls are found by id and checked.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <memory>
#include <string>
#include <vector>

#include "app/about_dlg.h"
#include "app/app_task_dialogs.h"
#include "app/device_debug_dialog.h"
#include "app/message_dialog.h"
#include "app/pop_tips_dlg.h"
#include "app/pop_win.h"
#include "app/ui_action_report.h"
#include "app/ui_config.h"
#include "app/wnd_shadow.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/deployment_settings.h"
#include "foundation/general.h"
#include "foundation/window_messages.h"
#include "platform/ui/shell_open.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "tests/tools/platform-server/platform_server_support.h"
#include "window_test_support.h"

namespace {

using app::CDeviceDebugDialog;
using app::CMessageDialog;
using app::CMessageDialog2;
using app::CPopTipsDlg;
using ui::testing::PumpPending;
using ui::testing::PumpUntil;
using ui::testing::StepTimer;

// Reports success and draws nothing: the tests below look at windows and controls, not at shadow
// pixels.
BOOL WINAPI NoLayeredDrawing(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*,
                             DWORD) {
  return TRUE;
}

// The logic window's stand-in: the usage reports it was given.
struct ReportRecorder : app::UIActionSink {
  std::vector<int32_t> codes;
  void ReportUIAction(int32_t code) override { codes.push_back(code); }
};

std::vector<std::wstring> g_opened;
// Returns true as if the target had been opened, and keeps its text so that a test can compare the
// address.
bool RecordOpen(const wchar_t* target) {
  g_opened.push_back(target);
  return true;
}

class ShellWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fixtures derived from this one inherit the set-up, so it runs once for each of their
    // suites. Initialize returns false from the second call on, which does not matter here.
    app::CWndShadow::Initialize(GetModuleHandleW(nullptr));
    app::CWndShadow::SetPlatformFunctions(&NoLayeredDrawing, nullptr);
  }
  void SetUp() override {
    // Ticks stored by one test, such as DoNotShowInstallDone, would change how dialogs start in
    // the next, so each test begins without the settings file.
    DeleteFileW(GetConfigIniPath().c_str());
    app::SetLogicWindow(&reports);
    ui::SetShellOpenHandler(&RecordOpen);
    g_opened.clear();
  }
  void TearDown() override {
    // The recorder is a member of this fixture and is destroyed with it after each test, so the
    // global pointer to it has to be cleared first.
    app::SetLogicWindow(nullptr);
    ui::SetShellOpenHandler(nullptr);
  }

  static HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }
  // At most 255 characters come back. A control that does not exist reads as an empty text,
  // because the buffer starts zeroed.
  static std::wstring Text(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
  }
  // The top-left corner of a control in the dialog's client coordinates, so the expected positions
  // hold wherever the dialog stands on the screen.
  static POINT At(HWND dialog, int id) {
    RECT rc;
    GetWindowRect(GetDlgItem(dialog, id), &rc);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
    return {rc.left, rc.top};
  }
  // Shown by its own style, also while its window is hidden.
  static bool Shown(HWND dialog, int id) {
    return (GetWindowLongPtrW(GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE) != 0;
  }
  // The text colour the dialog gives a text control.
  static COLORREF TextColour(HWND dialog, int id) {
    HDC dc = GetDC(dialog);
    // The dialog answers this message by setting the text colour in the DC it is given. Nothing is
    // painted; the colour is read back before the DC is released.
    SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    COLORREF colour = GetTextColor(dc);
    ReleaseDC(dialog, dc);
    return colour;
  }
  // SendMessageW returns after the dialog has handled the command; the pump then delivers whatever
  // the handler posted. A test that wants to find a posted message in the queue must therefore not
  // go through here.
  static void Command(HWND dialog, int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    PumpPending();
  }
  // Links report a click through WM_NOTIFY with NM_CLICK instead of WM_COMMAND, so they need a
  // helper of their own beside Command.
  static void Click(HWND dialog, int id) {
    NMHDR header = {GetDlgItem(dialog, id), static_cast<UINT_PTR>(id), static_cast<UINT>(NM_CLICK)};
    SendMessageW(dialog, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&header));
    PumpPending();
  }

  ReportRecorder reports;
};

// ---- Message dialogs ----

// A modal box is answered from inside its own loop: the button's command is posted to it, and a
// box that only hides is ended by the test.
struct ModalAnswer {
  CMessageDialog* dialog = nullptr;
  int button = 0;
  // 0 while waiting for the box to appear, 1 once the button's command is posted, 2 after the test
  // has ended the box itself.
  int stage = 0;
  // Set only when the box hid and left its loop running, which tells such a button from one that
  // ends the loop with a result.
  bool hid = false;
};
ModalAnswer g_answer;
// Differs from the results expected of the boxes themselves, 0, 1 and 3, so an end forced by the
// test cannot be taken for one of them.
constexpr INT_PTR kEndedByTest = 77;

// Runs as a timer callback from inside the box's modal loop, while RunModal is still waiting in
// DoModal. The box has to be seen visible before stage 1 begins; otherwise a box not yet shown
// would pass for one that has hidden itself.
void CALLBACK AnswerModal(HWND, UINT, UINT_PTR, DWORD) {
  HWND window = g_answer.dialog->hwnd();
  // A tick can come before DoModal has created the window.
  if (window == nullptr) return;
  if (g_answer.stage == 0 && IsWindowVisible(window)) {
    g_answer.stage = 1;
    // Posted, not sent, so the modal loop handles the command after this callback has returned. No
    // control handle goes with it, so the box has to know the button by its id.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(g_answer.button, BN_CLICKED), 0);
  } else if (g_answer.stage == 1 && !IsWindowVisible(window)) {
    g_answer.stage = 2;
    g_answer.hid = true;
    g_answer.dialog->EndDialog(kEndedByTest);
  }
}

INT_PTR RunModal(CMessageDialog& dialog, int button, HWND owner) {
  // The members not named here take their defaults, which puts stage back to 0 and hid to false
  // for each run.
  g_answer = ModalAnswer{&dialog, button};
  // A timer without a window is dispatched by whichever message loop runs on this thread, and
  // during DoModal that is the box's own. It must be killed afterwards, or it would go on ticking
  // with a pointer to a dialog that has gone.
  UINT_PTR timer = SetTimer(nullptr, 0, 30, &AnswerModal);
  INT_PTR result = dialog.DoModal(owner);
  KillTimer(nullptr, timer);
  return result;
}

TEST_F(ShellWindows, MessageBoxKindAndButtonGiveTheirResult) {
  app_test::HostWindow owner(100, 100, 600, 400);
  // Marks the kinds and buttons that hide the box without ending its loop.
  constexpr int kHides = -1;
  struct Case {
    int kind, button, expected;
  };
  const Case cases[] = {
      {0, CMessageDialog::kConfirm, 0}, {0, CMessageDialog::kSecond, 1},
      {0, CMessageDialog::kClose, 3},   {1, CMessageDialog::kSecond, 1},
      {1, CMessageDialog::kClose, 3},   {2, CMessageDialog::kSecond, kHides},
      {2, CMessageDialog::kClose, kHides}, {3, CMessageDialog::kSecond, kHides},
      {4, CMessageDialog::kClose, kHides}, {5, CMessageDialog::kConfirm, 0},
      {5, CMessageDialog::kSecond, 1},  {5, CMessageDialog::kClose, 3},
      {6, CMessageDialog::kSecond, 1},  {6, CMessageDialog::kClose, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " button " << c.button);
    CMessageDialog dialog(c.kind);
    INT_PTR result = RunModal(dialog, c.button, owner.hwnd());
    // Kind 0 with kClose returns 3 by itself and leaves hid false. Kind 2 with kClose only hides;
    // AnswerModal notices, sets hid and ends the loop with 77, so 77 is the expected result.
    EXPECT_EQ(c.expected == kHides ? kEndedByTest : c.expected, result);
    EXPECT_EQ(c.expected == kHides, g_answer.hid);
  }
}

TEST_F(ShellWindows, MessageBoxTextsByKind) {
  struct Case {
    int kind;
    const wchar_t* message;
    bool confirmShown;
    const wchar_t* second;
    bool checkShown;
  };
  const Case cases[] = {
      {0, L"您确定要取消当前游戏的下载吗？", true, L"取消", false},
      {2, L"手机连接已断开，\n请重新连接手机已完成安装。", false, L"我知道了", false},
      {4, L"游戏安装成功。", false, L"我知道了", true},
      {5, L"您确定要卸载“泡泡龙”吗？", true, L"取消", false},
      {6, L"手机离线，建议重新拔插一下手机，\n如果仍然不行，请重启下手机。", false, L"确定", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CMessageDialog dialog(c.kind);
    // The name is given to each kind, yet of these cases only the message of kind 5 contains it.
    dialog.SetGameName(L"泡泡龙");
    ASSERT_NE(nullptr, dialog.Create(nullptr));
    dialog.ShowDialog(SW_SHOW);
    PumpPending();
    HWND w = dialog.hwnd();
    EXPECT_EQ(c.message, Text(Item(w, CMessageDialog::kMessage)));
    EXPECT_EQ(c.confirmShown, Shown(w, CMessageDialog::kConfirm));
    EXPECT_EQ(c.second, Text(Item(w, CMessageDialog::kSecond)));
    EXPECT_EQ(c.checkShown, Shown(w, CMessageDialog::kCheck));
    // Only x is compared: the second button stands at 307 whether or not the confirm button is
    // shown beside it.
    EXPECT_EQ((POINT{307, 222}).x, At(w, CMessageDialog::kSecond).x);
    EXPECT_EQ(L"提示信息", Text(Item(w, CMessageDialog::kTitle)));
    RECT rc;
    GetWindowRect(w, &rc);
    EXPECT_EQ(CMessageDialog::kWidth, rc.right - rc.left);
  }
}

TEST_F(ShellWindows, TheSecondMessageWindowKeepsItsSettingOnlyThroughOk) {
  {
    CMessageDialog2 dialog(CMessageDialog2::kInstalled);
    ASSERT_NE(nullptr, dialog.Create(nullptr));
    dialog.ShowDialog(SW_SHOW);
    PumpPending();
    HWND w = dialog.hwnd();
    EXPECT_TRUE(Shown(w, CMessageDialog2::kUnticked));
    EXPECT_FALSE(Shown(w, CMessageDialog2::kTicked));
    Command(w, CMessageDialog2::kUnticked);  // ticks don't-show-again
    EXPECT_TRUE(dialog.doNotShow());
    EXPECT_TRUE(Shown(w, CMessageDialog2::kTicked));
    Command(w, CMessageDialog2::kClose);
    EXPECT_FALSE(IsWindowVisible(w));
    // The default of -1 comes back, so closing the window wrote nothing although the box was
    // ticked.
    EXPECT_EQ(-1, app::ReadUIConfigInt(L"DoNotShowInstallDone", -1));
    // The same window is shown again with the tick still set from before, so kOk stores 1 without
    // another click.
    dialog.ShowDialog(SW_SHOW);
    PumpPending();
    Command(w, CMessageDialog2::kOk);
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(1, app::ReadUIConfigInt(L"DoNotShowInstallDone", -1));
  }
  // A stored 1 starts ticked (the key is read with the program's trailing blank too).
  app::WriteUIConfigString(L"DoNotShowPhoneConnected", L"1");
  EXPECT_EQ(1, app::ReadUIConfigInt(L"DoNotShowPhoneConnected ", 0));
  // This kind reads a key of its own, so the 1 stored above for the other kind has no part in how
  // it starts.
  CMessageDialog2 connected(CMessageDialog2::kConnected);
  ASSERT_NE(nullptr, connected.Create(nullptr));
  connected.ShowDialog(SW_SHOW);
  PumpPending();
  EXPECT_TRUE(connected.doNotShow());
  EXPECT_TRUE(Shown(connected.hwnd(), CMessageDialog2::kTicked));
  EXPECT_FALSE(Shown(connected.hwnd(), CMessageDialog2::kUnticked));
  EXPECT_EQ(L"您的手机已成功连接电脑", Text(Item(connected.hwnd(), CMessageDialog2::kHeading)));
}

TEST_F(ShellWindows, TheInstalledAnimationStepsOneOneTwoThreeOne) {
  CMessageDialog2 dialog(CMessageDialog2::kInstalled);
  dialog.SetGameName(L"泡泡龙");
  ASSERT_NE(nullptr, dialog.Create(nullptr));
  dialog.ShowDialog(SW_SHOW);
  PumpPending();
  ASSERT_NE(nullptr, CMessageDialog2::AnimationButton());
  // The frames must be loaded before they are compared: a missing frame and a button without a
  // picture would both be null and look like a match.
  for (int frame = 1; frame <= 3; ++frame) ASSERT_NE(nullptr, CMessageDialog2::AnimationFrame(frame));
  // Finds the frame by comparing bitmap handles, and gives 0 if the button shows none of the
  // three.
  auto shownFrame = [] {
    for (int frame = 1; frame <= 3; ++frame) {
      if (CMessageDialog2::AnimationButton()->bitmap() == CMessageDialog2::AnimationFrame(frame)) {
        return frame;
      }
    }
    return 0;
  };
  // The picture before the first tick is recorded too. The first tick shows frame 1 once more, so
  // four ticks give five entries: 1, then 1, 2, 3, 1.
  std::vector<int> frames = {shownFrame()};
  for (int i = 0; i < 4; ++i) {
    StepTimer(dialog.hwnd(), CMessageDialog2::kAnimationTimer);
    frames.push_back(shownFrame());
  }
  EXPECT_EQ((std::vector<int>{1, 1, 2, 3, 1}), frames);
  EXPECT_EQ(L"游戏安装成功！", Text(Item(dialog.hwnd(), CMessageDialog2::kHeading)));
  EXPECT_NE(std::wstring::npos, Text(Item(dialog.hwnd(), CMessageDialog2::kText)).find(L"\"泡泡龙\""));
}

// ---- Tips bar ----

class TipsBar : public ShellWindows {
 protected:
  void SetUp() override {
    ShellWindows::SetUp();
    // The pointer resting on the bar stops its countdown, so it is parked at (1, 1), outside the
    // owner window that begins at (50, 40).
    SetCursorPos(1, 1);
    ASSERT_NE(nullptr, bar.Create(owner.hwnd()));
    GetWindowRect(owner.hwnd(), &ownerRect);
  }
  RECT BarRect() {
    RECT rc;
    GetWindowRect(bar.hwnd(), &rc);
    return rc;
  }
  void Step() { StepTimer(bar.hwnd(), CPopTipsDlg::kTimer); }

  // The order of these members matters: the bar takes the owner's handle when it is constructed,
  // and is destroyed before the owner.
  app_test::HostWindow owner{50, 40, 732, 532};
  CPopTipsDlg bar{owner.hwnd()};
  RECT ownerRect = {};
};

TEST_F(TipsBar, ANoticeSlidesInHoldsAndSlidesOut) {
  ASSERT_EQ(1, bar.ShowTip(0, L"测试提示", nullptr));
  EXPECT_EQ(CPopTipsDlg::kNoticeColour, bar.barColour());
  EXPECT_EQ(L"测试提示", Text(Item(bar.hwnd(), CPopTipsDlg::kText)));
  EXPECT_TRUE(Shown(bar.hwnd(), CPopTipsDlg::kNoticeClose));
  EXPECT_FALSE(Shown(bar.hwnd(), CPopTipsDlg::kWarningClose));
  // The bar grows upwards from a fixed bottom edge: top 475 + 5 * d plus height 25 - 5 * d is 500
  // below the owner's top at each step. The first step, d = 5, gives height 0, which is why
  // visibility is checked only from the second step on.
  for (int d = 5; d >= 0; --d) {
    SCOPED_TRACE(d);
    Step();
    RECT rc = BarRect();
    EXPECT_EQ(ownerRect.top + 475 + 5 * d, rc.top);
    EXPECT_EQ(25 - 5 * d, rc.bottom - rc.top);
    EXPECT_EQ(ownerRect.left + 2, rc.left);
    EXPECT_EQ(728, rc.right - rc.left);
    if (d < 5) EXPECT_TRUE(IsWindowVisible(bar.hwnd()));
  }
  int holding = 0;
  // Counts the ticks after which the bar is still holding. The tick that ends the loop has already
  // left the hold and is not in the count, so it is added to ticks separately.
  for (Step(); bar.phase() == CPopTipsDlg::kHolding; Step()) ++holding;
  EXPECT_EQ(81, holding);
  int ticks = 6 + 81 + 1;  // the last step left the hold
  // The way out mirrors the way in, with the bottom edge still at 500: d = 4 gives top 475 and
  // height 25, d = 0 gives top 495 and height 5. The bar stays visible through these five ticks
  // and is hidden by the next one, 88 + 5 + 1 = 94.
  for (int d = 4; d >= 0; --d) {
    SCOPED_TRACE(d);
    Step();
    ++ticks;
    RECT rc = BarRect();
    EXPECT_EQ(ownerRect.top + 495 - 5 * d, rc.top);
    EXPECT_EQ(5 * d + 5, rc.bottom - rc.top);
    EXPECT_TRUE(IsWindowVisible(bar.hwnd()));
  }
  Step();
  ++ticks;
  EXPECT_EQ(94, ticks);
  EXPECT_FALSE(IsWindowVisible(bar.hwnd()));
  EXPECT_EQ(CPopTipsDlg::kIdle, bar.phase());
}

TEST_F(TipsBar, ThePointerOnTheBarPausesIt) {
  bar.ShowTip(CPopTipsDlg::kWarning, L"手机存储空间不足，游戏安装失败。", nullptr);
  EXPECT_EQ(CPopTipsDlg::kWarningColour, bar.barColour());
  // Six steps slide the bar in and the seventh is the first of its 81 holding ticks, which leaves
  // the 80 counted at the end.
  for (int i = 0; i < 7; ++i) Step();
  ASSERT_EQ(CPopTipsDlg::kHolding, bar.phase());
  RECT rc = BarRect();
  SetCursorPos(rc.left + 100, rc.top + 10);
  // The new pointer position may take a moment to be reported, and a step made before that would
  // still count down.
  ASSERT_TRUE(PumpUntil([&] {
    POINT p;
    GetCursorPos(&p);
    return p.x == rc.left + 100 && p.y == rc.top + 10;
  }));
  // Far more than the 81 ticks of a hold, so a countdown that went on under the pointer would have
  // hidden the bar by now.
  for (int i = 0; i < 200; ++i) Step();
  EXPECT_EQ(CPopTipsDlg::kHolding, bar.phase());
  EXPECT_TRUE(IsWindowVisible(bar.hwnd()));
  SetCursorPos(1, 1);
  ASSERT_TRUE(PumpUntil([&] {
    POINT p;
    GetCursorPos(&p);
    return p.x == 1 && p.y == 1;
  }));
  int holding = 0;
  for (Step(); bar.phase() == CPopTipsDlg::kHolding; Step()) ++holding;
  // The countdown went on where it had stopped: the 80 holding ticks left, no more, no fewer.
  EXPECT_EQ(80, holding);
}

TEST_F(TipsBar, ASecondTipRestartsAndAHiddenOwnerShowsNothing) {
  bar.ShowTip(0, L"第一条", nullptr);
  for (int i = 0; i < 10; ++i) Step();
  ASSERT_EQ(CPopTipsDlg::kHolding, bar.phase());
  bar.ShowTip(0, L"第二条", nullptr);
  // The new tip takes the bar off the screen and begins from the start: the next two steps give
  // heights 0 and 5, as for a first tip.
  EXPECT_FALSE(IsWindowVisible(bar.hwnd()));
  EXPECT_EQ(CPopTipsDlg::kSlidingIn, bar.phase());
  Step();
  EXPECT_EQ(0, BarRect().bottom - BarRect().top);
  Step();
  EXPECT_EQ(5, BarRect().bottom - BarRect().top);
  EXPECT_EQ(L"第二条", Text(Item(bar.hwnd(), CPopTipsDlg::kText)));

  Command(bar.hwnd(), CPopTipsDlg::kNoticeClose);
  EXPECT_FALSE(IsWindowVisible(bar.hwnd()));
  ShowWindow(owner.hwnd(), SW_HIDE);
  // With its owner hidden, ShowTip returns 0 and drops the tip: later steps bring nothing up, and
  // the bar does not take over the new text.
  EXPECT_EQ(0, bar.ShowTip(0, L"看不见", nullptr));
  for (int i = 0; i < 10; ++i) Step();
  EXPECT_FALSE(IsWindowVisible(bar.hwnd()));
  EXPECT_NE(L"看不见", Text(Item(bar.hwnd(), CPopTipsDlg::kText)));
}

// ---- About box, task dot, shortcut ----

TEST_F(ShellWindows, TheAboutBoxReopensAsTheSameWindowAtItsLastPlace) {
  app::CAboutDlg about;
  ASSERT_NE(nullptr, about.Create(nullptr));
  HWND w = about.hwnd();
  about.ShowDialog(SW_SHOW);
  PumpPending();
  EXPECT_EQ(L"关于Morvane", Text(Item(w, app::CAboutDlg::kTitle)));
  EXPECT_EQ(L"版本号：1.0.101.69", Text(Item(w, app::CAboutDlg::kVersion)));
  EXPECT_FALSE(Shown(w, app::CAboutDlg::kOk));
  EXPECT_FALSE(Shown(w, app::CAboutDlg::kAgreementLink));
  EXPECT_EQ(20, At(w, app::CAboutDlg::kPortalLink).x);
  EXPECT_EQ(212, At(w, app::CAboutDlg::kPortalLink).y);
  // Moved away from where it opened, so that showing it again tells a kept place from a newly
  // worked-out one.
  SetWindowPos(w, nullptr, 123, 77, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Command(w, app::CAboutDlg::kClose);
  EXPECT_FALSE(IsWindowVisible(w));
  about.ShowDialog(SW_SHOW);
  PumpPending();
  // An equal handle means that closing only hid the window; a destroyed one would have been made
  // again, away from (123, 77).
  EXPECT_EQ(w, about.hwnd());
  EXPECT_TRUE(IsWindowVisible(w));
  RECT rc;
  GetWindowRect(w, &rc);
  EXPECT_EQ(123, rc.left);
  EXPECT_EQ(77, rc.top);
  // The portal link opens the portal.
  Click(w, app::CAboutDlg::kPortalLink);
  ASSERT_EQ(1u, g_opened.size());
  std::string portal = GetDeploymentSettings().portalUrl;
  // The setting is a narrow string; widening it character by character gives the same address as
  // long as it is plain ASCII.
  EXPECT_EQ(std::wstring(portal.begin(), portal.end()), g_opened[0]);
}

TEST_F(ShellWindows, TheDotWindowIsTransparentAndItsShadowDrawsTheDot) {
  app::CAddTaskDot dot;
  ASSERT_NE(nullptr, dot.Create(nullptr));
  // The starting values are the opposite of what is expected, so the checks below cannot pass on
  // variables that were left unset.
  COLORREF key = 0;
  BYTE alpha = 255;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(dot.hwnd(), &key, &alpha, &flags));
  // Alpha 0 makes the window itself invisible. What the user sees is its shadow window, set to
  // draw the dot.
  EXPECT_EQ(0, alpha);
  EXPECT_NE(0u, flags & LWA_ALPHA);
  RECT rc;
  GetWindowRect(dot.hwnd(), &rc);
  EXPECT_EQ(40, rc.right - rc.left);
  EXPECT_EQ(40, rc.bottom - rc.top);
  EXPECT_TRUE(dot.shadow().usesDot());
}

TEST_F(ShellWindows, TheShortcutMadeTwiceIsOneLinkToTheProgram) {
  CoInitialize(nullptr);
  wchar_t desktop[MAX_PATH] = {};
  ASSERT_TRUE(app::GetDesktopFolder(desktop));
  std::wstring link = std::wstring(desktop) + L"\\Morvane.lnk";
  // A link left on the desktop from before would hide a failure to create one.
  DeleteFileW(link.c_str());
  ASSERT_TRUE(app::CreateDesktopShortcut());
  ASSERT_TRUE(app::CreateDesktopShortcut());
  int links = 0;
  WIN32_FIND_DATAW found;
  // The wildcard also finds a second link made under a changed name, which a look at Morvane.lnk
  // alone would miss.
  HANDLE find = FindFirstFileW((std::wstring(desktop) + L"\\Morvane*.lnk").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    // FindFirstFileW has already delivered the first match, so it is counted before the next one
    // is asked for.
    do ++links;
    while (FindNextFileW(find, &found));
    FindClose(find);
  }
  EXPECT_EQ(1, links);

  IShellLinkW* shell = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&shell))));
  IPersistFile* file = nullptr;
  // The shell link object is also the one that reads .lnk files: once loaded through IPersistFile,
  // its IShellLinkW side gives the stored target and description.
  ASSERT_TRUE(SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
  wchar_t target[MAX_PATH] = {}, program[MAX_PATH] = {}, description[64] = {};
  shell->GetPath(target, MAX_PATH, nullptr, 0);
  shell->GetDescription(description, 64);
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  // Windows paths do not depend on letter case, so the link may spell the program's path
  // differently.
  EXPECT_EQ(0, lstrcmpiW(program, target));
  EXPECT_STREQ(L"Morvane", description);
  // Both interfaces must be released before CoUninitialize closes COM on this thread.
  file->Release();
  shell->Release();
  DeleteFileW(link.c_str());
  CoUninitialize();
}

// ---- Device connection wizard ----

struct SinkRecorder : app::IDeviceDebugDialogEvent {
  std::vector<std::string> calls;
  void OnRetryDriverDownload() override { calls.push_back("download"); }
  void OnRetryDriverInstall() override { calls.push_back("install"); }
  void OnDeviceChosen(int index) override { calls.push_back("device " + std::to_string(index)); }
  void OnDialogClosed(int state) override { calls.push_back("closed " + std::to_string(state)); }
};

class Wizard : public ShellWindows {
 protected:
  // Returns the dialog created but not yet shown. EXPECT is used because gtest's ASSERT macros
  // need a function returning void. The sink belongs to the fixture and so outlives the dialog,
  // which the calling test owns.
  std::unique_ptr<CDeviceDebugDialog> Open(int state) {
    auto dialog = std::make_unique<CDeviceDebugDialog>(state);
    EXPECT_NE(nullptr, dialog->Create(owner.hwnd()));
    dialog->SetEventSink(&sink);
    return dialog;
  }
  app_test::HostWindow owner{0, 0, 732, 532};
  SinkRecorder sink;
};

TEST_F(Wizard, EachStateShowsItsControls) {
  constexpr COLORREF kOrange = RGB(255, 127, 0), kGrey = RGB(140, 140, 140);
  struct Case {
    int state;
    const wchar_t* main;
    POINT mainAt;
    POINT subAt;  // x -1: hidden
    COLORREF subColour;
    // These follow the same rule as subAt: an x of -1 means that the control is hidden, and its
    // place is then not checked.
    POINT helpAt, feedbackAt, retryAt;
    bool warning, picture, animation;
  };
  const POINT no = {-1, -1};
  const Case cases[] = {
      {1, L"检测USB连接...", {140, 192}, no, 0, no, no, no, false, true, true},
      {3, L"正在下载驱动，请稍候...", {120, 192}, {145, 222}, kOrange, no, no, no, true, true, true},
      {4, L"Windows正在安装驱动...", {115, 182}, {145, 227}, kOrange, no, no, no, true, true, true},
      {5, L"正在检测设备信息...", {130, 192}, {145, 222}, kOrange, no, no, no, true, false, true},
      {6, L"您的手机还没连接电脑", {160, 95}, {160, 126}, kGrey, {262, 160}, {257, 121}, no, false,
       false, true},
      {7, L"驱动安装失败。", {160, 90}, {160, 115}, kGrey, {248, 149}, no, {160, 145}, false, true,
       false},
      {8, L"下载驱动失败，请重试。", {160, 92}, no, 0, no, no, {160, 135}, false, true, false},
      {10, L"请选择需要一键安装的设备", {113, 162}, no, 0, no, no, no, false, true, false},
      {11, L"检测您手机的USB调试模式\n未打开", {160, 95}, {160, 150}, kGrey, {200, 149}, no, no,
       false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // Each state gets a dialog of its own, so no control can be left over from the state before.
    auto dialog = Open(c.state);
    dialog->ShowDialog(SW_SHOW);
    PumpPending();
    HWND w = dialog->hwnd();
    EXPECT_EQ(c.main, Text(Item(w, CDeviceDebugDialog::kMainText)));
    EXPECT_EQ(c.mainAt.x, At(w, CDeviceDebugDialog::kMainText).x);
    EXPECT_EQ(c.mainAt.y, At(w, CDeviceDebugDialog::kMainText).y);
    EXPECT_EQ(RGB(85, 85, 85), TextColour(w, CDeviceDebugDialog::kMainText));
    EXPECT_EQ(c.subAt.x >= 0, Shown(w, CDeviceDebugDialog::kSubText));
    if (c.subAt.x >= 0) {
      EXPECT_EQ(c.subAt.x, At(w, CDeviceDebugDialog::kSubText).x);
      EXPECT_EQ(c.subAt.y, At(w, CDeviceDebugDialog::kSubText).y);
      EXPECT_EQ(c.subColour, TextColour(w, CDeviceDebugDialog::kSubText));
    }
    struct Other {
      int id;
      POINT at;
    };
    for (Other o : {Other{CDeviceDebugDialog::kHelpLink, c.helpAt},
                    Other{CDeviceDebugDialog::kFeedbackLink, c.feedbackAt},
                    Other{CDeviceDebugDialog::kRetry, c.retryAt}}) {
      SCOPED_TRACE(o.id);
      EXPECT_EQ(o.at.x >= 0, Shown(w, o.id));
      if (o.at.x >= 0) {
        EXPECT_EQ(o.at.x, At(w, o.id).x);
        EXPECT_EQ(o.at.y, At(w, o.id).y);
      }
    }
    EXPECT_EQ(c.warning, Shown(w, CDeviceDebugDialog::kWarningIcon));
    EXPECT_EQ(c.picture, Shown(w, CDeviceDebugDialog::kPicture));
    EXPECT_EQ(c.animation, Shown(w, CDeviceDebugDialog::kAnimation));
    // The text for slow drivers belongs to state 4; in the other states listed the control is
    // checked for being empty, not for being hidden.
    EXPECT_EQ(c.state == 4 ? L"某些驱动安装可能比较慢, 请稍候" : L"",
              Text(Item(w, CDeviceDebugDialog::kSlowText)));
    // The device buttons stay hidden even in state 10, whose text asks for a choice, because no
    // device list has been given yet.
    for (int id : {CDeviceDebugDialog::kFirstDevice, CDeviceDebugDialog::kSecondDevice,
                   CDeviceDebugDialog::kThirdDevice}) {
      EXPECT_FALSE(Shown(w, id));
    }
  }
}

TEST_F(Wizard, CloseAndRetryTellTheOwnerByState) {
  struct Case {
    int state;
    int button;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {6, CDeviceDebugDialog::kClose, {}},
      {7, CDeviceDebugDialog::kClose, {"closed 7"}},
      {7, CDeviceDebugDialog::kRetry, {"install"}},
      {8, CDeviceDebugDialog::kRetry, {"download"}},
      {9, CDeviceDebugDialog::kRetry, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " button " << c.button);
    // The sink is shared by the cases, so the calls of the one before have to be dropped.
    sink.calls.clear();
    auto dialog = Open(c.state);
    dialog->ShowDialog(SW_SHOW);
    PumpPending();
    Command(dialog->hwnd(), c.button);
    // The dialog hides in each case, also where the owner is told nothing: closing state 6 and
    // retrying in state 9 leave the list empty.
    EXPECT_FALSE(IsWindowVisible(dialog->hwnd()));
    EXPECT_EQ(c.calls, sink.calls);
  }
}

TEST_F(Wizard, TheDeviceListLabelsAndEnablesItsButtons) {
  auto dialog = Open(CDeviceDebugDialog::kChooseDevice);
  dialog->ShowDialog(SW_SHOW);
  PumpPending();
  HWND w = dialog->hwnd();
  dialog->SetDeviceList({L"华为 C8650", L"中兴 U880"});
  // Two devices are spread over the row at x 50 and 200, and the third button stays hidden.
  EXPECT_EQ(50, At(w, CDeviceDebugDialog::kFirstDevice).x);
  EXPECT_EQ(205, At(w, CDeviceDebugDialog::kFirstDevice).y);
  EXPECT_EQ(200, At(w, CDeviceDebugDialog::kSecondDevice).x);
  EXPECT_EQ(L"中兴 U880", Text(Item(w, CDeviceDebugDialog::kSecondDevice)));
  EXPECT_TRUE(Shown(w, CDeviceDebugDialog::kSecondDevice));
  EXPECT_TRUE(IsWindowEnabled(Item(w, CDeviceDebugDialog::kFirstDevice)));
  EXPECT_FALSE(Shown(w, CDeviceDebugDialog::kThirdDevice));
  // The index is counted from 0, so the second button reports device 1.
  Command(w, CDeviceDebugDialog::kSecondDevice);
  EXPECT_EQ((std::vector<std::string>{"device 1"}), sink.calls);

  // More names than the three buttons: the list is stored in full, but the buttons keep the layout
  // they had for two devices.
  dialog->SetDeviceList({L"a", L"b", L"c", L"d"});
  EXPECT_EQ(4u, dialog->deviceNames().size());
  EXPECT_EQ(50, At(w, CDeviceDebugDialog::kFirstDevice).x);  // nothing moved
  EXPECT_FALSE(Shown(w, CDeviceDebugDialog::kThirdDevice));

  dialog->SetDeviceList({L"a", L"b", L"c"});
  // Three devices need the whole width, so the buttons move to 5, 131 and 257, each 126 to the
  // right of the last.
  EXPECT_EQ(5, At(w, CDeviceDebugDialog::kFirstDevice).x);
  EXPECT_EQ(131, At(w, CDeviceDebugDialog::kSecondDevice).x);
  EXPECT_EQ(257, At(w, CDeviceDebugDialog::kThirdDevice).x);
  EXPECT_TRUE(Shown(w, CDeviceDebugDialog::kThirdDevice));
}

TEST_F(Wizard, TheLinksReportOpenTheHelpWindowOnceAndTheFeedbackPage) {
  // A proxy taken from the environment could keep the requests from reaching the test server on
  // this machine.
  platformtest::ClearProxyEnvironment();
  platformtest::PlatformServer server;
  ASSERT_TRUE(server.Start());
  // Changed on a copy and set back as a whole, so the other settings keep their values. This is
  // done before the dialog opens, so its links find the new hosts.
  DeploymentSettings settings = GetDeploymentSettings();
  settings.statisticsHost = server.HostSetting();
  settings.supportSite = "bbs.pelmar.test";
  SetDeploymentSettings(settings);

  auto dialog = Open(CDeviceDebugDialog::kNotConnected);
  dialog->ShowDialog(SW_SHOW);
  PumpPending();
  HWND w = dialog->hwnd();
  Click(w, CDeviceDebugDialog::kHelpLink);
  app::CDebugHelperDialog* help = dialog->helpWindow();
  ASSERT_NE(nullptr, help);
  EXPECT_TRUE(IsWindowVisible(help->hwnd()));
  EXPECT_EQ(w, GetWindow(help->hwnd(), GW_OWNER));
  RECT rc, own;
  GetWindowRect(help->hwnd(), &rc);
  GetWindowRect(w, &own);
  EXPECT_EQ(742, rc.right - rc.left);
  // The help window is centred over the wizard: half the wizard's width is 191 and half of 742 is
  // 371, so its left edge is 180 to the left of the wizard's.
  EXPECT_EQ(own.left + 191 - 371, rc.left);
  EXPECT_EQ((std::vector<int32_t>{1}), reports.codes);
  // The report reaches the server on its own time, after the click has returned, so the test waits
  // up to ten seconds for it. Requests are counted from 1.
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  EXPECT_NE(std::string::npos, server.Request(1).Value("path").find("field20=900001&"));

  // A second click re-centres and shows the same window.
  Command(help->hwnd(), app::CDebugHelperDialog::kClose);
  EXPECT_FALSE(IsWindowVisible(help->hwnd()));
  // Moving the wizard shows that the place is worked out again at each click: 300 + 191 - 371 =
  // 120.
  SetWindowPos(w, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Click(w, CDeviceDebugDialog::kHelpLink);
  EXPECT_EQ(help, dialog->helpWindow());
  EXPECT_TRUE(IsWindowVisible(help->hwnd()));
  GetWindowRect(help->hwnd(), &rc);
  EXPECT_EQ(300 + 191 - 371, rc.left);

  // Hidden and restored with the owner, the help window follows.
  dialog->HideWithOwner();
  EXPECT_FALSE(IsWindowVisible(help->hwnd()));
  dialog->RestoreWithOwner();
  EXPECT_TRUE(IsWindowVisible(help->hwnd()));

  Click(w, CDeviceDebugDialog::kFeedbackLink);
  EXPECT_EQ((std::vector<std::wstring>{L"http://bbs.pelmar.test/discuss/698_1.shtml"}), g_opened);
  // Two clicks on the help link and one on the feedback link; reopening the existing help window
  // is reported like the first time.
  EXPECT_EQ((std::vector<int32_t>{1, 1, 2}), reports.codes);
  ASSERT_TRUE(server.WaitForRequests(3, 10000));
  // All requests are searched, as nothing here fixes the order in which the reports arrive.
  bool feedback = false;
  for (size_t i = 1; i <= server.RequestCount(); ++i) {
    feedback |= server.Request(i).Value("path").find("field20=900002&") != std::string::npos;
  }
  EXPECT_TRUE(feedback);
}

TEST_F(Wizard, FramesComeAtTheFirstVisiblePaintAndTheTimerAdvancesThem) {
  auto dialog = Open(CDeviceDebugDialog::kDetectingUsb);
  ASSERT_NE(nullptr, dialog->animation());
  PumpPending();
  EXPECT_EQ(0u, dialog->animation()->frameCount());  // not shown yet
  dialog->ShowDialog(SW_SHOW);
  // Forces the first paint of the visible window, which is when the frames are loaded; the pumping
  // before ShowDialog left the count at 0.
  UpdateWindow(dialog->hwnd());
  ASSERT_TRUE(PumpUntil([&] { return dialog->animation()->frameCount() == 9; }));
  int first = dialog->animation()->currentFrame();
  // The frame is compared with the one just read, not with a fixed number, because the timer may
  // already have moved it on.
  EXPECT_TRUE(PumpUntil([&] { return dialog->animation()->currentFrame() != first; }));
  // Destroying the window stops the timer.
  DestroyWindow(dialog->hwnd());
}

// ---- The app task manager's face ----

app::ShellTaskDialogs* g_dialogs = nullptr;
int g_button = 0;
std::wstring g_text;

TEST_F(ShellWindows, TheTaskManagersFaceRunsTheConfirmationsAndTheWizard) {
  app_test::HostWindow main(0, 0, 732, 532);
  app::ShellTaskDialogs dialogs;
  struct Case {
    int kind;
    int button;
    int expected;
  };
  for (Case c : {Case{CMessageDialog::kCancelDownload, CMessageDialog::kSecond, 1},
                 Case{CMessageDialog::kUninstall, CMessageDialog::kConfirm, 0},
                 Case{CMessageDialog::kUninstall, CMessageDialog::kClose, 3}}) {
    SCOPED_TRACE(c.kind);
    struct Runner {
      static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        // Only the dialog being run exists, so whichever pointer is set is the open one. Both can
        // be null, and the window may not be made or shown yet, hence the checks that follow.
        CMessageDialog* open = g_dialogs->cancelDialog() ? g_dialogs->cancelDialog()
                                                         : g_dialogs->uninstallDialog();
        if (open && open->hwnd() && IsWindowVisible(open->hwnd())) {
          // The text is read before the button is posted, because the dialog is gone once
          // RunConfirmation has returned.
          g_text = Text(GetDlgItem(open->hwnd(), CMessageDialog::kMessage));
          PostMessageW(open->hwnd(), WM_COMMAND, MAKEWPARAM(g_button, BN_CLICKED), 0);
        }
      }
    };
    g_dialogs = &dialogs;
    g_button = c.button;
    UINT_PTR timer = SetTimer(nullptr, 0, 30, &Runner::Tick);
    // Blocks in the modal loop until Tick has answered the box, so the timer has to be running
    // before this call.
    EXPECT_EQ(c.expected, dialogs.RunConfirmation(c.kind, L"泡泡龙"));
    KillTimer(nullptr, timer);
    EXPECT_EQ(nullptr, dialogs.cancelDialog());
    EXPECT_EQ(nullptr, dialogs.uninstallDialog());
    if (c.kind == CMessageDialog::kUninstall) EXPECT_EQ(L"您确定要卸载“泡泡龙”吗？", g_text);
  }

  dialogs.ShowNotConnected(main.hwnd());
  CDeviceDebugDialog* wizard = dialogs.deviceDialog();
  ASSERT_NE(nullptr, wizard);
  EXPECT_EQ(CDeviceDebugDialog::kNotConnected, wizard->state());
  EXPECT_TRUE(IsWindowVisible(wizard->hwnd()));
  RECT rc;
  GetWindowRect(wizard->hwnd(), &rc);
  // Centred over the main window at (0, 0): its middle is 732 / 2 = 366 by 532 / 2 = 266, and half
  // the wizard is 191 by 128, which puts it at (175, 138).
  EXPECT_EQ(366 - 191, rc.left);
  EXPECT_EQ(266 - 128, rc.top);
  dialogs.HideDialogs();
  EXPECT_FALSE(IsWindowVisible(wizard->hwnd()));
  dialogs.RestoreDialogs();
  EXPECT_TRUE(IsWindowVisible(wizard->hwnd()));
  // Asked for again while the wizard exists, which must bring back the same object and not make a
  // second one.
  dialogs.ShowNotConnected(main.hwnd());
  EXPECT_EQ(wizard, dialogs.deviceDialog());  // made once
  dialogs.HideNotConnected();
  EXPECT_FALSE(IsWindowVisible(wizard->hwnd()));
}

// ---- Pop-up window ----

// The page side's stand-in: a plain child window for the browser, the addresses it was sent to.
struct PageHost : app::PopupPageHost {
  std::vector<std::wstring> addresses;
  int hallReady = -1;  // unknown
  RECT place = {};
  // The child is made without WS_VISIBLE, so when a test finds it visible, the pop-up has shown
  // it.
  HWND CreatePopupBrowser(HWND parent, const RECT& at) override {
    place = at;
    return CreateWindowExW(0, L"Static", L"", WS_CHILD, at.left, at.top, at.right - at.left,
                           at.bottom - at.top, parent, nullptr, nullptr, nullptr);
  }
  void Navigate(const std::wstring& address) override { addresses.push_back(address); }
  int HallReady() override { return hallReady; }
};

class PopupTest : public ShellWindows {
 protected:
  void SetUp() override {
    ShellWindows::SetUp();
    folder = GetExeDirA();
    context = std::make_unique<AppContext>(nullptr, folder);
    model = std::make_unique<PhoneDataModel>(folder);
    context->SetPhoneDataModel(model.get());
    StartRspInfo start;
    // Game ids from here up are sent to the page as their distance from this base.
    start.gameIdBase = 1000;
    context->SetStartRsp(start);
    SetLogicWindowContext(context.get());
  }
  void TearDown() override {
    // The global context is cleared while the object is still alive; the fixture's members are
    // destroyed only after this function.
    SetLogicWindowContext(nullptr);
    ShellWindows::TearDown();
  }
  void AddGame(int64_t id) {
    model->WithGames([id](std::vector<TGameInfo>& games) {
      TGameInfo game;
      game.gameId = id;
      games.push_back(game);
    });
  }
  std::string folder;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<PhoneDataModel> model;
  PageHost pages;
  app_test::HostWindow main{0, 0, 732, 532};
};

TEST_F(PopupTest, TheRecommendationPageNamesThePhonesGames) {
  DeploymentSettings settings = GetDeploymentSettings();
  settings.webServer = "127.0.0.1:8088";
  SetDeploymentSettings(settings);
  AddGame(1005);
  AddGame(1173);
  AddGame(42);  // below the base: its own id
  app::CPopWin popup(app::CPopWin::kRecommendations, main.hwnd(), &pages);
  ASSERT_NE(nullptr, popup.Create(main.hwnd()));
  EXPECT_EQ(2, pages.place.left);
  EXPECT_EQ(60, pages.place.top);
  EXPECT_EQ(370, pages.place.right - pages.place.left);
  EXPECT_EQ(180, pages.place.bottom - pages.place.top);
  popup.ShowDialog(SW_SHOW);
  PumpPending();
  ASSERT_EQ(1u, pages.addresses.size());
  // With the base of 1000, 1005 becomes 5 and 1173 becomes 173, while 42 stays as it is; a comma
  // follows each id, the last one included. An unknown hall state of -1 counts as present and
  // gives h=1.
  EXPECT_EQ(L"http://127.0.0.1:8088/appdir/mobile/app_v61/tips_recom.html?f=1&h=1&id=5,173,42,",
            pages.addresses[0]);
  EXPECT_TRUE(IsWindowVisible(popup.browser()));
  EXPECT_FALSE(Shown(popup.hwnd(), app::CPopWin::kAction));
  // Only the first recommendation ever is the first; without the hall app h is 0.
  pages.hallReady = 0;
  // Hidden and shown again, the same pop-up sends its browser to a newly built address, with f and
  // h worked out afresh.
  popup.ShowDialog(SW_HIDE);
  popup.ShowDialog(SW_SHOW);
  PumpPending();
  ASSERT_EQ(2u, pages.addresses.size());
  EXPECT_NE(std::wstring::npos, pages.addresses[1].find(L"?f=0&h=0&id=5,173,42,"));
}

TEST_F(PopupTest, UnfinishedTasksActOnAClickAnywhere) {
  app::CPopWin popup(app::CPopWin::kUnfinishedTasks, main.hwnd(), &pages);
  ASSERT_NE(nullptr, popup.Create(main.hwnd()));
  popup.ShowDialog(SW_SHOW);
  PumpPending();
  HWND w = popup.hwnd();
  EXPECT_EQ(L"您还有未完成的任务，正在为你安装。", Text(Item(w, app::CPopWin::kText)));
  EXPECT_EQ(L"设备已成功连接电脑", Text(Item(w, app::CPopWin::kHeading)));
  EXPECT_EQ(292, At(w, app::CPopWin::kAction).x);
  // This kind has text of its own, so the browser made with the window stays hidden and is sent
  // nowhere.
  EXPECT_FALSE(IsWindowVisible(popup.browser()));
  EXPECT_TRUE(pages.addresses.empty());
  // The point is well away from the action button at x 292. The message is sent directly, with no
  // pumping, so that the one posted to the main window is still in the queue for PeekMessageW.
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(30, 150));
  EXPECT_FALSE(IsWindowVisible(w));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, main.hwnd(), WM_MAIN_POPUP_ACTION, WM_MAIN_POPUP_ACTION, PM_REMOVE));
  EXPECT_EQ(0u, msg.wParam);
  EXPECT_EQ((std::vector<int32_t>{5}), reports.codes);
  popup.ShowDialog(SW_SHOW);
  Command(w, app::CPopWin::kClose);
  EXPECT_FALSE(IsWindowVisible(w));
  // Acting on the tasks is reported as 5 and closing the pop-up as 6.
  EXPECT_EQ((std::vector<int32_t>{5, 6}), reports.codes);
  // The top 29 pixels drag it.
  RECT rc;
  GetWindowRect(w, &rc);
  // The hit test takes screen coordinates, hence the window's corner is added. Rows 0 to 28 are
  // the 29 that drag; row 29 is the first ordinary one.
  EXPECT_EQ(HTCAPTION, SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(rc.left + 100, rc.top + 28)));
  EXPECT_EQ(HTCLIENT, SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(rc.left + 100, rc.top + 29)));

  popup.CenterOnWorkArea();
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  GetWindowRect(w, &rc);
  // The pop-up is 380 by 257. Using right and bottom as width and height takes the work area to
  // begin at (0, 0).
  EXPECT_EQ((area.right - 380) / 2, rc.left);
  EXPECT_EQ((area.bottom - 257) / 2, rc.top);
  EXPECT_EQ(380, rc.right - rc.left);
}

}  // namespace
