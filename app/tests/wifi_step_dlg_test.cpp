/*
 * Drives the dialog that explains in four steps how to get a verification code: paging, its two
 * links, and hiding with its owner. Button clicks and link clicks are sent to the dialog as the
 * messages its controls would send, and the results are read from its texts, pictures and windows.
 * A recording handler replaces the shell's opening of links for the length of each test, so the
 * portal address is noted and no browser starts.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "app/wifi_step_dlg.h"
#include "foundation/deployment_settings.h"
#include "platform/ui/shell_open.h"
#include "platform/ui/testing/ui_test_helpers.h"

namespace {

using app::CWifiStepDlg;

// Global because the handler is a plain function and gets only the target; SetUp empties it for
// each test.
std::vector<std::wstring> g_opened;

bool RecordOpen(const wchar_t* target) {
  g_opened.push_back(target);
  return true;
}

std::wstring Text(HWND dlg, int id) {
  wchar_t text[512] = {};
  GetDlgItemTextW(dlg, id, text, 512);
  return text;
}

class WifiStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_opened.clear();
    // Setting a handler answers the one before it, which TearDown puts back so that later tests in
    // the process aren't recorded.
    previousOpen_ = ui::SetShellOpenHandler(&RecordOpen);
    ASSERT_NE(dlg_.Create(nullptr), nullptr);
  }
  void TearDown() override { ui::SetShellOpenHandler(previousOpen_); }

  void Command(int id) {
    SendMessageW(dlg_.hwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg_.hwnd(), id)));
  }
  void ClickLink(int id) {
    // The header may live on the stack because SendMessageW returns only after the dialog has
    // handled it.
    NMHDR header = {GetDlgItem(dlg_.hwnd(), id), static_cast<UINT_PTR>(id),
                    static_cast<UINT>(NM_CLICK)};
    SendMessageW(dlg_.hwnd(), WM_NOTIFY, id, reinterpret_cast<LPARAM>(&header));
  }
  // Shows the window and lets its first paint take the pictures' frames.
  void ShowAndPaint() {
    // SW_SHOWNA shows the window without activating it, and RDW_UPDATENOW paints before the call
    // returns. The picture checks come after this.
    dlg_.ShowDialog(SW_SHOWNA);
    RedrawWindow(dlg_.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ui::testing::PumpPending();
  }

  CWifiStepDlg dlg_;
  ui::ShellOpenHandler previousOpen_ = nullptr;
};

TEST_F(WifiStepTest, ItOpensOnTheFirstStepWithTheFirstFrames) {
  HWND h = dlg_.hwnd();
  EXPECT_EQ(dlg_.step(), 0);
  EXPECT_EQ(Text(h, app::kWifiStepNumber), L"步骤1");
  EXPECT_EQ(Text(h, app::kWifiStepText), L"在手机的应用程序中找到“Pelmar”，并点击开启");
  EXPECT_EQ(Text(h, app::kWifiTitle), L"提示信息");
  EXPECT_EQ(Text(h, app::kWifiHeading), L"如何获取验证码");
  ShowAndPaint();
  ASSERT_NE(dlg_.phonePicture(), nullptr);
  EXPECT_EQ(dlg_.phonePicture()->frameCount(), 4u);
  EXPECT_EQ(dlg_.linePicture()->frameCount(), 4u);
  EXPECT_EQ(dlg_.phonePicture()->currentFrame(), 0);
  EXPECT_EQ(dlg_.linePicture()->currentFrame(), 0);
}

TEST_F(WifiStepTest, TheStepsStopAtBothEnds) {
  ShowAndPaint();
  HWND h = dlg_.hwnd();
  struct Move {
    int command;
    int step;
    const wchar_t* number;
  };
  // Steps count from 0 while the label counts from 1. Previous at step 0 and a further next at
  // step 3 change nothing; the last move goes back to 2, whose text is checked after the loop.
  const Move moves[] = {
      {app::kWifiPrevious, 0, L"步骤1"}, {app::kWifiNext, 1, L"步骤2"}, {app::kWifiNext, 2, L"步骤3"},
      {app::kWifiNext, 3, L"步骤4"},     {app::kWifiNext, 3, L"步骤4"}, {app::kWifiPrevious, 2, L"步骤3"},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.step);
    Command(m.command);
    EXPECT_EQ(dlg_.step(), m.step);
    EXPECT_EQ(Text(h, app::kWifiStepNumber), m.number);
    EXPECT_EQ(dlg_.phonePicture()->currentFrame(), m.step);
    EXPECT_EQ(dlg_.linePicture()->currentFrame(), m.step);
  }
  EXPECT_EQ(Text(h, app::kWifiStepText), L"点击“开启WI-FI”连接");
}

TEST_F(WifiStepTest, TheDownloadLinkMakesTheHallDialogOnceAndThePortalLinkOpensThePortal) {
  EXPECT_EQ(dlg_.hallDialog(), nullptr);
  ClickLink(app::kWifiHallLink);
  app::CDownloadHallDlg* hall = dlg_.hallDialog();
  ASSERT_NE(hall, nullptr);
  EXPECT_TRUE(IsWindowVisible(hall->hwnd()));
  // Being owned by this dialog keeps the hall dialog above it.
  EXPECT_EQ(GetWindow(hall->hwnd(), GW_OWNER), dlg_.hwnd());
  dlg_.HideHallDialog();
  EXPECT_FALSE(IsWindowVisible(hall->hwnd()));
  ClickLink(app::kWifiHallLink);
  // The same pointer after hiding and a second click: the dialog is shown again, not made anew.
  EXPECT_EQ(dlg_.hallDialog(), hall);
  EXPECT_TRUE(IsWindowVisible(hall->hwnd()));

  // The hall link must not have gone through the shell; only the portal link does.
  EXPECT_TRUE(g_opened.empty());
  ClickLink(app::kWifiPortalLink);
  const std::string portal = GetDeploymentSettings().portalUrl;
  // Widened character by character, which is right for a plain ASCII address.
  EXPECT_EQ(g_opened, std::vector<std::wstring>{std::wstring(portal.begin(), portal.end())});
  EXPECT_EQ(Text(dlg_.hwnd(), app::kWifiPortalLink), std::wstring(portal.begin(), portal.end()));
}

TEST_F(WifiStepTest, AShowWhileTheOwnerKeepsItsDialogsHiddenOnlyRecordsTheWish) {
  // From here until RestoreWithOwner, ShowDialog may only note the request; the restore then
  // carries it out.
  dlg_.HideWithOwner();
  dlg_.ShowDialog(SW_SHOW);
  EXPECT_FALSE(IsWindowVisible(dlg_.hwnd()));
  EXPECT_TRUE(dlg_.showRequested());
  dlg_.RestoreWithOwner();
  EXPECT_TRUE(IsWindowVisible(dlg_.hwnd()));
  Command(app::kWifiClose);
  EXPECT_FALSE(IsWindowVisible(dlg_.hwnd()));
  // Closing drops the recorded wish together with the window.
  EXPECT_FALSE(dlg_.showRequested());
}

}  // namespace
