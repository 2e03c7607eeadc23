// The hall watchdog against a real process named "pelmarhall.exe" (the stand-in hall, doing
// nothing but waiting): while it runs the watchdog does nothing; once it has ended, a hidden
// window of a hall-started program closes. The process end and the ending of the launcher by
// name are recorded.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/main_dlg.h"
#include "app/startup.h"
#include "foundation/context/app_context.h"
#include "foundation/general.h"
#include "foundation/tests/temp_folder.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "tests/tools/hall-stub/stand_in_hall.h"

namespace {

std::vector<UINT>* g_exits = nullptr;
std::vector<std::string>* g_killed = nullptr;

TEST(HallWatchdog, ClosesAHiddenHallStartedProgramOnlyOnceTheHallHasEnded) {
  std::vector<UINT> exits;
  std::vector<std::string> killed;
  g_exits = &exits;
  g_killed = &killed;
  CMainDlg::Seams seams;
  seams.exitProcess = [](UINT code) { g_exits->push_back(code); };
  seams.killProcesses = [](const char* name) {
    g_killed->push_back(name);
    return 0;
  };
  CMainDlg::SetSeams(seams);
  app::SetPageFunctionCaller([](int, const std::wstring&, const std::vector<std::wstring>&) {});
  AppContext context(nullptr);
  StartRspInfo reply;
  reply.controlFlag = 1;
  context.SetStartRsp(reply);
  SetLogicWindowContext(&context);
  g_strCmdLine = "PROCPARA=pm_watchdog";

  TempFolder folder;
  auto hall = std::make_unique<halltest::StandInHall>(folder, PM_HALL_STUB, "waitfile " + folder.File("never") + "\n");
  {
    CMainDlg dialog;
    ASSERT_NE(nullptr, dialog.Create(nullptr));
    HWND window = dialog.hwnd();
    KillTimer(window, kTimerHallWatch);
    ShowWindow(window, SW_HIDE);
    ASSERT_GE(FindProcessesByName("pelmarhall.exe"), 1);
    SendMessageW(window, WM_TIMER, kTimerHallWatch, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(killed.empty());
    EXPECT_FALSE(dialog.trayIconAdded());

    hall.reset();
    ASSERT_TRUE(ui::testing::PumpUntil([] { return FindProcessesByName("pelmarhall.exe") == 0; }, 10000));
    SendMessageW(window, WM_TIMER, kTimerHallWatch, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(std::vector<UINT>{1}, exits);
    MSG quit = {};
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }
  SetLogicWindowContext(nullptr);
  g_strCmdLine.clear();
  app::SetPageFunctionCaller(nullptr);
  CMainDlg::SetSeams(CMainDlg::Seams());
}

}  // namespace
