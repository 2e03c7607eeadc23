/*
 * Checks that BridgePopupPages puts a browser inside a given parent window, makes the bridge's
 * pop-up channel its external dispatch object and passes on the hall state. One pages object
 * serves two parents in turn, the first destroyed before the second is made, so replacing a
 * browser is covered as well.
 */
#include "app/popup_pages.h"

#include <gtest/gtest.h>
#include <mshtmhst.h>

#include "logic/morvane_main_logic.h"
#include "logic/tests/recording_app_tasks.h"

namespace {

HWND MakeParent() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PmPopupPagesTest";
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, L"pop-up", WS_POPUP, 0, 0, 380, 257, nullptr,
                         nullptr, wc.hInstance, nullptr);
}

TEST(BridgePopupPages, EachPopupGetsABrowserOfItsOwnBoundToThePopupChannel) {
  bridge_test::RecordingTasks tasks;
  CMorvaneMainLogic bridge(tasks);
  int hall = 0;
  app::BridgePopupPages pages(bridge, [&hall] { return hall; });
  CJSMessageChannel* channel = bridge.channel(CMorvaneMainLogic::kPopupPage);

  HWND first = MakeParent();
  const RECT place = {2, 60, 372, 240};
  HWND browser = pages.CreatePopupBrowser(first, place);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(GetParent(browser), first);
  RECT at = {};
  GetWindowRect(browser, &at);
  // GetWindowRect gives screen coordinates; mapped into the parent they compare with place: 372 -
  // 2 = 370 wide, 240 - 60 = 180 high.
  MapWindowPoints(nullptr, first, reinterpret_cast<POINT*>(&at), 2);
  EXPECT_EQ(at.left, 2);
  EXPECT_EQ(at.top, 60);
  EXPECT_EQ(at.right - at.left, 370);
  EXPECT_EQ(at.bottom - at.top, 180);
  EXPECT_TRUE(channel->bound());
  EXPECT_EQ(pages.browser()->host().externalDispatch(), static_cast<IDispatch*>(channel));

  pages.Navigate(L"http://mobile.pelmar.com/appdir/mobile/app_v61/tips_recom.html?f=1&h=0&id=");
  EXPECT_EQ(pages.browser()->requestedUrl(),
            L"http://mobile.pelmar.com/appdir/mobile/app_v61/tips_recom.html?f=1&h=0&id=");
  EXPECT_EQ(pages.HallReady(), 0);
  // The callback holds hall by reference, so the new value shows that HallReady asks again instead
  // of keeping its first answer.
  hall = 1;
  EXPECT_EQ(pages.HallReady(), 1);

  // The next pop-up gets a browser of its own, and the channel goes with it.
  DestroyWindow(first);
  HWND second = MakeParent();
  HWND next = pages.CreatePopupBrowser(second, place);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(GetParent(next), second);
  EXPECT_EQ(pages.browser()->host().externalDispatch(), static_cast<IDispatch*>(channel));
  DestroyWindow(second);

  // With no callback to ask, the hall counts as ready.
  app::BridgePopupPages unknown(bridge, nullptr);
  EXPECT_EQ(unknown.HallReady(), 1);
}

}  // namespace
