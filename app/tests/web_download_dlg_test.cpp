/*
 * Feeds made-up notices to the web download window and reads back what its controls show, with a
 * recorder standing in for the logic window. Each window test starts from a dialog that was
 * created, given its key and shown by a create notice; state notices then change text, colours,
 * bar and buttons, and clicks are sent as WM_COMMAND with the button's handle. The recorder is
 * registered first because showing the window already reports an action. Size formatting is tested
 * without a window, and one test compares painted pixels with the program's pictures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/logic_window_tasks.h"
#include "app/ui_action_report.h"
#include "app/web_download_dlg.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "program_art.h"

namespace {

using app::CWebDownloadDlg;
using app::kWebDownloadGrey;
using app::kWebDownloadRed;

// Takes both roles the dialog talks to. The vectors keep order and repeats, so a report made twice
// fails a comparison.
struct Recorder : app::UIActionSink, app::LogicWindowTasks {
  std::vector<int32_t> reports;
  std::vector<std::string> retried;
  void ReportUIAction(int32_t code) override { reports.push_back(code); }
  void RetryTask(const std::string& packageName) override { retried.push_back(packageName); }
};

// IsWindowVisible also answers false for a control whose parent is hidden, so this tells something
// about the control only while the dialog itself is shown.
bool Shown(app::PnControl& control) { return IsWindowVisible(control.hwnd()) != FALSE; }

WebDownloadNotice Notice(int32_t kind, int32_t status = 0, int32_t percent = 0) {
  WebDownloadNotice n;
  n.packageName = "com.pelmar.game";
  n.gameName = "\xc6\xe5\xc5\xc6";  // "棋牌" in GBK
  n.version = "1.2.3";
  // Ten bytes over 5M, so the expected "5M" also shows that the rest is cut off.
  n.size = 5 * 1048576 + 10;
  n.kind = kind;
  n.statusCode = status;
  n.percent = percent;
  return n;
}

class WebDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both registrations come before ShowInfo, whose report the first window test expects in the
    // recorder.
    app::SetLogicWindow(&recorder_);
    app::SetLogicWindowTasks(&recorder_);
    ASSERT_NE(dlg_.Create(), nullptr);
    dlg_.SetKey("com.pelmar.game");
    dlg_.ShowInfo(Notice(kWebDownloadCreate));
  }
  // Unregisters the recorder while it still exists. It is declared before dlg_, so it also
  // outlives the dialog.
  void TearDown() override {
    app::SetLogicWindow(nullptr);
    app::SetLogicWindowTasks(nullptr);
  }

  Recorder recorder_;
  CWebDownloadDlg dlg_{nullptr};
};

TEST(WebDownloadSize, TheLargestUnitReachedTruncated) {
  struct Case {
    int64_t size;
    const wchar_t* text;
  };
  // Each unit is tried at its first value and one below it: 1048575 / 1024 is 1023.99, which is
  // cut to 1023K and not rounded up to 1M. A negative size stays in bytes.
  const Case cases[] = {{0, L"0B"},          {1023, L"1023B"},     {1024, L"1K"},
                        {1048575, L"1023K"}, {1048576, L"1M"},     {1073741823, L"1023M"},
                        {1073741824, L"1G"}, {-5, L"-5B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(app::FormatSize(c.size), c.text);
  }
}

TEST_F(WebDownloadTest, ShowingFillsInTheGameAndWaitsToDownload) {
  EXPECT_TRUE(IsWindowVisible(dlg_.hwnd()));
  RECT rc;
  GetWindowRect(dlg_.hwnd(), &rc);
  EXPECT_EQ(rc.right - rc.left, 380);
  EXPECT_EQ(rc.bottom - rc.top, 257);
  EXPECT_EQ(dlg_.gameName().text(), L"棋牌");
  EXPECT_EQ(dlg_.gameInfo().text(), L"大小：5M   |   版本：1.2.3");
  EXPECT_EQ(dlg_.status().text(), L"等待下载...");
  EXPECT_EQ(dlg_.status().color(), kWebDownloadGrey);
  EXPECT_EQ(dlg_.percentage().text(), L"");
  EXPECT_EQ(dlg_.bar().value(), 0.0f);
  EXPECT_TRUE(Shown(dlg_.bar()));
  EXPECT_FALSE(Shown(dlg_.retry()));
  EXPECT_EQ(dlg_.title().text(), L"Morvane 应用安装");
  // The whole list is compared, so showing the window has to report code 8 exactly once.
  EXPECT_EQ(recorder_.reports, std::vector<int32_t>{8});
}

TEST_F(WebDownloadTest, EachStatusShowsItsView) {
  struct Case {
    int32_t status;
    int32_t percent;
    const wchar_t* text;  // null: the window stays as it was
    COLORREF colour;
    int progress;
    int foreground;
    const wchar_t* percentage;
    bool retry, bar, animation;
  };
  // Every row passes 42 percent, so a view that shouldn't use it is found out: status 1 shows 42
  // on the bar and as text, status 5 sets the bar to 100 regardless, and status 4 sets it to 0
  // with "0%".
  const Case cases[] = {
      {1, 42, L"正在下载...", kWebDownloadGrey, 42, 1, L"42%", false, true, false},
      {2, 42, nullptr, 0, 0, 0, L"", false, false, false},
      {3, 42, L"等待下载...", kWebDownloadGrey, 0, 1, L"", false, true, false},
      {4, 42, L"下载失败，请重新下载", kWebDownloadRed, 0, 1, L"0%", true, true, false},
      {11, 42, L"下载失败，请重新下载", kWebDownloadRed, 0, 1, L"0%", true, true, false},
      {5, 42, L"等待安装...", kWebDownloadGrey, 100, 2, L"", false, true, false},
      {6, 42, L"正在安装...", kWebDownloadGrey, 0, 2, L"", false, false, true},
      {12, 42, L"正在安装...", kWebDownloadGrey, 0, 2, L"", false, false, true},
      {7, 42, L"安装失败，请重试", kWebDownloadRed, 100, 2, L"", true, true, false},
      {8, 42, L"安装完成", kWebDownloadGrey, 100, 2, L"", false, true, false},
      {9, 42, nullptr, 0, 0, 0, L"", false, false, false},
      {10, 42, L"安装失败，请确认你的手机是否已经连接至电脑", kWebDownloadRed, 100, 2, L"", true, true, false},
      {91, 42, L"安装失败，请确认你的手机是否已经连接至电脑", kWebDownloadRed, 100, 2, L"", true, true, false},
      {92, 42, L"正在检测驱动信息...", kWebDownloadGrey, 0, 2, L"", false, false, true},
      {93, 42, L"正在检测驱动信息...", kWebDownloadGrey, 0, 2, L"", false, false, true},
      {94, 42, L"驱动安装失败，请确认打开手机调试模式，再重试", kWebDownloadRed, 0, 2, L"", true, true, false},
      {95, 42, L"驱动安装失败，请确认打开手机调试模式，再重试", kWebDownloadRed, 0, 2, L"", true, true, false},
      {96, 42, L"安装失败，手机存储空间不足", kWebDownloadRed, 100, 2, L"", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // From a known view that no case shows: a bar at 37 with its percentage, in foreground 1.
    dlg_.ShowInfo(Notice(kWebDownloadCreate));
    // The create notice just before makes the dialog forget its last percent. Without that, the 37
    // after the first row's 42 would be dropped, since a download percent has to grow.
    dlg_.SetState(Notice(kWebDownloadState, 1, 37));
    dlg_.SetState(Notice(kWebDownloadState, c.status, c.percent));
    // For these statuses the row's other columns mean nothing; the view set up at 37 has to be
    // untouched.
    if (c.text == nullptr) {
      EXPECT_EQ(dlg_.status().text(), L"正在下载...");
      EXPECT_EQ(dlg_.percentage().text(), L"37%");
      EXPECT_EQ(dlg_.bar().value(), 37.0f);
      continue;
    }
    EXPECT_EQ(dlg_.status().text(), c.text);
    EXPECT_EQ(dlg_.status().color(), c.colour);
    EXPECT_EQ(dlg_.bar().value(), static_cast<float>(c.progress));
    EXPECT_EQ(dlg_.bar().foreground(), c.foreground);
    EXPECT_EQ(dlg_.percentage().text(), c.percentage);
    EXPECT_EQ(Shown(dlg_.retry()), c.retry);
    EXPECT_EQ(Shown(dlg_.bar()), c.bar);
    EXPECT_EQ(Shown(dlg_.animation()), c.animation);
  }
}

TEST_F(WebDownloadTest, ADownloadPercentShowsOnlyWhenItGrowsOrIsFull) {
  struct Step {
    int32_t percent;
    bool applied;
    const wchar_t* shown;
  };
  // The repeated 10 and the smaller 5 are ignored, so "11%" stays in view after the 5. 100 is the
  // exception: it is applied again even though it doesn't grow.
  const Step steps[] = {{10, true, L"10%"},   {10, false, L"10%"},  {11, true, L"11%"},
                        {5, false, L"11%"},   {100, true, L"100%"}, {100, true, L"100%"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.percent);
    // A marker in the status line shows whether the view was applied again.
    dlg_.status().SetText(L"x");
    dlg_.SetState(Notice(kWebDownloadState, 1, s.percent));
    EXPECT_EQ(dlg_.status().text() == L"正在下载...", s.applied);
    EXPECT_EQ(dlg_.percentage().text(), s.shown);
  }
}

TEST_F(WebDownloadTest, RetryAsksTheLogicWindowForTheKeyAndEmptiesTheBar) {
  // Status 7 leaves the bar at 100 in foreground 2, so the 0 and foreground 1 expected after the
  // click can only come from the retry.
  dlg_.SetState(Notice(kWebDownloadState, 1, 60));
  dlg_.SetState(Notice(kWebDownloadState, 7, 0));
  ASSERT_TRUE(Shown(dlg_.retry()));
  // The command code is the same for the dialog's buttons; the handle in lParam tells which one
  // was clicked.
  SendMessageW(dlg_.hwnd(), WM_COMMAND, MAKEWPARAM(app::kPnClickCommand, 0),
               reinterpret_cast<LPARAM>(dlg_.retry().hwnd()));
  EXPECT_EQ(recorder_.retried, std::vector<std::string>{"com.pelmar.game"});
  EXPECT_EQ(dlg_.status().text(), L"重试中...");
  EXPECT_EQ(dlg_.status().color(), kWebDownloadGrey);
  EXPECT_FALSE(Shown(dlg_.retry()));
  EXPECT_EQ(dlg_.percentage().text(), L"");
  EXPECT_EQ(dlg_.bar().value(), 0.0f);
  EXPECT_EQ(dlg_.bar().foreground(), 1);

  // Without the logic window nothing is asked.
  app::SetLogicWindowTasks(nullptr);
  // The button is hidden by now, but a message sent straight to the dialog doesn't depend on that.
  SendMessageW(dlg_.hwnd(), WM_COMMAND, MAKEWPARAM(app::kPnClickCommand, 0),
               reinterpret_cast<LPARAM>(dlg_.retry().hwnd()));
  EXPECT_EQ(recorder_.retried.size(), 1u);
}

TEST_F(WebDownloadTest, CloseEmptiesTheKeyAndHidesTheWindow) {
  SendMessageW(dlg_.hwnd(), WM_COMMAND, MAKEWPARAM(app::kPnClickCommand, 0),
               reinterpret_cast<LPARAM>(dlg_.closeButton().hwnd()));
  // The key set in SetUp is emptied along with hiding, and closing must not ask for a retry.
  EXPECT_EQ(dlg_.key(), "");
  EXPECT_FALSE(IsWindowVisible(dlg_.hwnd()));
  EXPECT_TRUE(recorder_.retried.empty());
}

TEST_F(WebDownloadTest, ANoticeSequenceFromCreateToInstalled) {
  // Pairs of status and percent: the download grows to 100, then waits, installs and ends as
  // installed. No create notice comes in between, so each view has to replace the one before it
  // completely.
  const int32_t sequence[][2] = {{1, 5}, {1, 50}, {1, 100}, {5, 0}, {6, 0}, {8, 0}};
  for (const auto& step : sequence) {
    SCOPED_TRACE(step[0]);
    dlg_.SetState(Notice(kWebDownloadState, step[0], step[1]));
    if (step[0] == 6) {
      // The animation moves on the window's timer while it is shown.
      int before = dlg_.animation().current();
      ui::testing::StepTimer(dlg_.hwnd(), CWebDownloadDlg::kAnimationTimer);
      // Only a change of frame is asked for, not a certain number. The bar gives way to the
      // animation during this status.
      EXPECT_NE(dlg_.animation().current(), before);
      EXPECT_FALSE(Shown(dlg_.bar()));
    }
  }
  EXPECT_EQ(dlg_.status().text(), L"安装完成");
  EXPECT_EQ(dlg_.bar().value(), 100.0f);
  EXPECT_EQ(dlg_.bar().foreground(), 2);
  EXPECT_FALSE(Shown(dlg_.animation()));
  EXPECT_TRUE(IsWindowVisible(dlg_.hwnd()));
}

}  // namespace

namespace {

TEST_F(WebDownloadTest, TheFirstVisiblePaintGivesEveryControlItsBackgroundAndTheBarDrawsOverIt) {
  // Under Wine a layered window that is shown is not always invalidated: the paint is asked for.
  RedrawWindow(dlg_.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  // The controls get their background in the dialog's paint, so the bar is rendered only after
  // that has happened.
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return dlg_.bar().hasBackground(); }));
  EXPECT_TRUE(dlg_.status().hasBackground());
  EXPECT_TRUE(dlg_.animation().hasBackground());
  // At 50 percent the filled part ends at x 175, so pixels 1 and 100 lie in it and 300 lies
  // beyond.
  dlg_.SetState(Notice(kWebDownloadState, 1, 50));
  auto bar = ui::testing::Render(dlg_.bar().hwnd());
  // Half of 350 pixels: the first foreground's left cap (cells 0-4), its middle (cells 5-10
  // tiled from x 5), then the background's middle.
  auto middle = [](int x) { return 5 + (x - 5) % 6; };
  EXPECT_EQ(bar->Pixel(1, 5), program_art::CellColour("image\\Comm_Progfg1.png", 1));
  // middle(100) is 5 + 95 % 6 = 10, the last of the six middle cells.
  EXPECT_EQ(bar->Pixel(100, 5), program_art::CellColour("image\\Comm_Progfg1.png", middle(100)));
  // middle(300) is 5 + 295 % 6 = 6, taken from the background picture.
  EXPECT_EQ(bar->Pixel(300, 5), program_art::CellColour("image\\Comm_ProgBg.png", middle(300)));
  // Below the 10-pixel pictures the bar shows the window's background it was given.
  auto window = ui::testing::Render(dlg_.hwnd());
  // The bar sits at (13, 170) in the dialog, so its pixel (300, 15) is the dialog's (313, 185).
  EXPECT_EQ(bar->Pixel(300, 15), window->Pixel(13 + 300, 170 + 15));
}

}  // namespace
