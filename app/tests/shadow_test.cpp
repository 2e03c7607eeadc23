/*
 * Checks the shadow that CWndShadow draws around a window in a layered window of its own. The
 * fixture replaces two system functions with fakes: one copies each drawn bitmap into g_calls, the
 * other answers the composition question from g_composition. A test creates the shadow on dialog_,
 * shows, moves or resizes that window, and then reads the newest entry of g_calls or the shadow
 * window's state. The fakes are installed anew before each fixture test, as one test swaps them
 * for null pointers.
 */
#include "app/wnd_shadow.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ui/testing/ui_test_helpers.h"
#include "platform/ui/window.h"
#include "program_art.h"

namespace {

using app::CWndShadow;
using ui::testing::PumpUntil;

const char kShadowArt[] = "image\\Comm_WndShadow.png";

// What the layered-window function was given: per-pixel alpha does not compose on Xvfb, so the
// tests read the shadow's pixels here instead of from the screen.
struct LayeredCall {
  POINT at;
  SIZE size;
  std::vector<BYTE> pixels;  // top-down B, G, R, A
};
std::vector<LayeredCall> g_calls;
bool g_composition = false;

// The pixels are copied during the call, while the source DC still has the shadow's bitmap
// selected, so a later redraw cannot change what a test looks at.
BOOL WINAPI FakeUpdateLayeredWindow(HWND, HDC, POINT* at, SIZE* size, HDC source, POINT*, COLORREF,
                                    BLENDFUNCTION* blend, DWORD flags) {
  LayeredCall call = {*at, *size, {}};
  EXPECT_EQ(flags, static_cast<DWORD>(ULW_ALPHA));
  EXPECT_EQ(blend->AlphaFormat, AC_SRC_ALPHA);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = size->cx;
  // A negative height asks GetDIBits for rows from the top down, so row 0 is the shadow's top
  // edge.
  bi.bmiHeader.biHeight = -size->cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  call.pixels.resize(static_cast<size_t>(size->cx) * size->cy * 4);
  HBITMAP bitmap = static_cast<HBITMAP>(GetCurrentObject(source, OBJ_BITMAP));
  GetDIBits(source, bitmap, 0, size->cy, call.pixels.data(), &bi, DIB_RGB_COLORS);
  g_calls.push_back(std::move(call));
  return TRUE;
}

HRESULT WINAPI FakeComposition(BOOL* on) {
  *on = g_composition ? TRUE : FALSE;
  return S_OK;
}

// Four bytes a pixel, rows packed: in a drawing 120 wide, pixel (5, 5) starts at byte (5 * 120 +
// 5) * 4 = 2420 and its alpha is byte 2423. The coordinates must lie inside the drawing.
COLORREF ColourAt(const LayeredCall& call, int x, int y) {
  const BYTE* p = &call.pixels[(static_cast<size_t>(y) * call.size.cx + x) * 4];
  return RGB(p[2], p[1], p[0]);
}
BYTE AlphaAt(const LayeredCall& call, int x, int y) {
  return call.pixels[(static_cast<size_t>(y) * call.size.cx + x) * 4 + 3];
}

const wchar_t kDialogClass[] = L"PmShadowTestDialog";

class ShadowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CWndShadow::Initialize(GetModuleHandleW(nullptr));
    CWndShadow::SetPlatformFunctions(&FakeUpdateLayeredWindow, &FakeComposition);
    g_calls.clear();
    g_composition = false;
    ui::Window::RegisterWindowClass(kDialogClass);
    RECT rc = {200, 150, 300, 200};
    dialog_.Create(kDialogClass, nullptr, L"d", WS_POPUP, 0, rc);
  }
  // The window goes before the members do, so shadow_ outlives it; the opposite order has a test
  // of its own.
  void TearDown() override { DestroyWindow(dialog_.hwnd()); }
  void ShowDialog() {
    ShowWindow(dialog_.hwnd(), SW_SHOWNOACTIVATE);
    ui::testing::PumpPending();
  }
  HWND dialog() { return dialog_.hwnd(); }

  ui::Window dialog_;
  CWndShadow shadow_;
};

TEST_F(ShadowTest, A100By50WindowGetsA120By70ShadowAtMinus10) {
  shadow_.Create(dialog(), 10, L"\\image\\Comm_WndShadow.png", false);
  ShowDialog();
  HWND shadow = shadow_.shadowWnd();
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(GetWindow(shadow, GW_OWNER), dialog());
  wchar_t cls[32] = {};
  GetClassNameW(shadow, cls, 32);
  EXPECT_STREQ(cls, L"QuillShadowWnd");
  EXPECT_EQ(GetWindowLongPtrW(shadow, GWL_EXSTYLE) & (WS_EX_LAYERED | WS_EX_TRANSPARENT),
            WS_EX_LAYERED | WS_EX_TRANSPARENT);
  EXPECT_TRUE(IsWindowVisible(shadow));
  RECT rc;
  GetWindowRect(shadow, &rc);
  EXPECT_EQ(rc.left, 190);
  EXPECT_EQ(rc.top, 140);
  EXPECT_EQ(rc.right - rc.left, 120);
  EXPECT_EQ(rc.bottom - rc.top, 70);
  ASSERT_FALSE(g_calls.empty());
  const LayeredCall& last = g_calls.back();
  EXPECT_EQ(last.at.x, 190);
  EXPECT_EQ(last.at.y, 140);
  EXPECT_EQ(last.size.cx, 120);
  EXPECT_EQ(last.size.cy, 70);

  // The grid's cells: 0 1 2 / 3 (4) 5 / 6 7 8, the centre one unused.
  const program_art::Entry& art = program_art::Find(kShadowArt);
  struct Probe {
    const char* what;
    int x, y;
    int cell;  // -1: clear
  };
  // With a 10-pixel border the window covers x 10 to 109 and y 10 to 59 of the drawing. So x 5 and
  // 114 lie in the side borders, y 5 and 64 in the top and bottom ones, and (60, 35) is under the
  // window and must be clear.
  const Probe probes[] = {
      {"top-left corner", 5, 5, 0},
      {"top-right corner", 114, 5, 2},
      {"bottom-left corner", 5, 64, 6},
      {"bottom-right corner", 114, 64, 8},
      {"top edge", 30, 5, 1},
      {"top edge, last whole tile", 95, 5, 1},
      {"bottom edge", 60, 64, 7},
      {"left edge", 5, 30, 3},
      {"left edge, cropped tile", 5, 45, 3},
      {"corner under the cropped tile", 5, 55, 6},
      {"right edge, cropped tile", 114, 45, 5},
      {"centre", 60, 35, -1},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    if (p.cell < 0) {
      EXPECT_EQ(AlphaAt(last, p.x, p.y), 0);
      EXPECT_EQ(ColourAt(last, p.x, p.y), RGB(0, 0, 0));
    } else {
      EXPECT_EQ(AlphaAt(last, p.x, p.y), 255);
      EXPECT_EQ(ColourAt(last, p.x, p.y), art.colours[p.cell]);
    }
  }
}

TEST_F(ShadowTest, EnlargingRedrawsAtTheNextPaintAndShrinkingAtOnce) {
  shadow_.Create(dialog(), 10, L"\\image\\Comm_WndShadow.png", false);
  ShowDialog();
  // A drawing still due from showing the window must be done first, or it would be counted as the
  // one the resize causes.
  ASSERT_TRUE(PumpUntil([&] { return !shadow_.updatePending(); }));
  size_t before = g_calls.size();
  SetWindowPos(dialog(), nullptr, 0, 0, 140, 80, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // No messages were pumped since the resize, so a drawing made inside SetWindowPos would show
  // here. It comes later, at 140 + 2 * 10 by 80 + 2 * 10.
  EXPECT_EQ(g_calls.size(), before);
  EXPECT_TRUE(shadow_.updatePending());
  ASSERT_TRUE(PumpUntil([&] { return g_calls.size() == before + 1; }));
  EXPECT_EQ(g_calls.back().size.cx, 160);
  EXPECT_EQ(g_calls.back().size.cy, 100);

  before = g_calls.size();
  SetWindowPos(dialog(), nullptr, 0, 0, 60, 30, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Here the new drawing, 60 + 20 by 30 + 20, is there as soon as SetWindowPos returns.
  ASSERT_EQ(g_calls.size(), before + 1);
  EXPECT_EQ(g_calls.back().size.cx, 80);
  EXPECT_EQ(g_calls.back().size.cy, 50);
}

TEST_F(ShadowTest, ItFollowsTheWindowAndHidesWhenMinimisedHiddenOrComposed) {
  shadow_.Create(dialog(), 10, L"\\image\\Comm_WndShadow.png", false);
  HWND shadow = shadow_.shadowWnd();
  EXPECT_FALSE(IsWindowVisible(shadow));  // the window is not shown yet
  ShowDialog();
  EXPECT_TRUE(IsWindowVisible(shadow));

  SetWindowPos(dialog(), nullptr, 400, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT rc;
  GetWindowRect(shadow, &rc);
  EXPECT_EQ(rc.left, 390);
  EXPECT_EQ(rc.top, 290);

  struct Step {
    const char* what;
    void (*act)(HWND);
    bool visible;
  };
  const Step steps[] = {
      {"minimised", [](HWND d) { ShowWindow(d, SW_MINIMIZE); }, false},
      {"restored", [](HWND d) { ShowWindow(d, SW_RESTORE); }, true},
      {"hidden", [](HWND d) { ShowWindow(d, SW_HIDE); }, false},
      {"shown", [](HWND d) { ShowWindow(d, SW_SHOWNOACTIVATE); }, true},
      {"composition on",
       [](HWND d) {
         // The fake's answer changes before the message goes out, so the shadow finds the new
         // state if it asks.
         g_composition = true;
         SendMessageW(d, 0x031E, 0, 0);
       },
       false},
      {"composition off",
       [](HWND d) {
         g_composition = false;
         SendMessageW(d, 0x031E, 0, 0);
       },
       true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act(dialog());
    ui::testing::PumpPending();
    EXPECT_EQ(IsWindowVisible(shadow) != FALSE, s.visible);
    EXPECT_EQ((shadow_.status() & CWndShadow::kShadowVisible) != 0, s.visible);
  }
  EXPECT_EQ(shadow_.status() & CWndShadow::kOffByComposition, 0);
}

TEST_F(ShadowTest, CompositionOnAtCreationKeepsItHidden) {
  // Set before Create, so the shadow starts out under composition. The message sent later brings
  // no change of state and must not show it.
  g_composition = true;
  shadow_.Create(dialog(), 10, L"\\image\\Comm_WndShadow.png", false);
  ShowDialog();
  EXPECT_NE(shadow_.status() & CWndShadow::kOffByComposition, 0);
  SendMessageW(dialog(), 0x031E, 0, 0);
  EXPECT_FALSE(IsWindowVisible(shadow_.shadowWnd()));
}

TEST_F(ShadowTest, DotModeDrawsTheDotAndNoShadow) {
  shadow_.Create(dialog(), 10, L"\\image\\Comm_WndShadow.png", true);
  ShowDialog();
  ASSERT_FALSE(g_calls.empty());
  const LayeredCall& last = g_calls.back();
  const program_art::Entry& dot = program_art::Find("image\\MainDlg_NumDot.png");
  EXPECT_EQ(ColourAt(last, 2, 2), dot.colours[0]);
  EXPECT_EQ(ColourAt(last, dot.cellWidth - 1, dot.cellHeight - 1), dot.colours[0]);
  EXPECT_EQ(AlphaAt(last, dot.cellWidth + 1, 2), 0);
  EXPECT_EQ(AlphaAt(last, 114, 64), 0);  // no corner
}

TEST_F(ShadowTest, WithoutLayeredWindowsNoShadowIsMade) {
  CWndShadow::SetPlatformFunctions(nullptr, nullptr);
  LONG_PTR proc = GetWindowLongPtrW(dialog(), GWLP_WNDPROC);
  shadow_.Create(dialog(), 10, L"\\image\\Comm_WndShadow.png", false);
  // The unchanged window procedure shows that Create did not hook a window it can make no shadow
  // for.
  EXPECT_EQ(shadow_.shadowWnd(), nullptr);
  EXPECT_EQ(GetWindowLongPtrW(dialog(), GWLP_WNDPROC), proc);
}

TEST_F(ShadowTest, AShadowGoneBeforeItsWindowLeavesTheWindowWorking) {
  LONG_PTR proc = GetWindowLongPtrW(dialog(), GWLP_WNDPROC);
  auto shadow = std::make_unique<CWndShadow>();
  shadow->Create(dialog(), 10, L"\\image\\Comm_WndShadow.png", false);
  HWND shadowWnd = shadow->shadowWnd();
  ShowDialog();
  shadow.reset();
  EXPECT_EQ(GetWindowLongPtrW(dialog(), GWLP_WNDPROC), proc);
  EXPECT_FALSE(IsWindow(shadowWnd));
  // A window procedure still leading to the destroyed shadow would be called by this resize and by
  // the hiding after it.
  SetWindowPos(dialog(), nullptr, 0, 0, 150, 90, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(dialog(), SW_HIDE);
}

TEST(ShadowInitialize, OnlyTheFirstCallCounts) {
  CWndShadow::Initialize(GetModuleHandleW(nullptr));
  // The first result is not checked, because a ShadowTest run earlier in the same process has
  // already made the first call.
  EXPECT_FALSE(CWndShadow::Initialize(GetModuleHandleW(nullptr)));
}

}  // namespace
