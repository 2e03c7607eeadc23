/*
 * Tests a static control turned into a link, inside a real dialog that collects click
 * notifications. The fixture subclasses the control and puts a counting function in place of the
 * system's open handler. Drawing is checked by counting pixels of the link and hover colours,
 * hovering by moving the real cursor, and clicks by sending mouse messages. The last test covers
 * the open handler's replacement on its own.
 */
#include "platform/ui/hyperlink.h"

#include <gtest/gtest.h>
#include <commctrl.h>

#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/shell_open.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "ui_test_ids.h"

namespace {

using ui::testing::MoveCursorTo;
using ui::testing::PumpUntil;
using ui::testing::Render;

constexpr COLORREF kLink = RGB(0, 120, 215);
constexpr COLORREF kHover = RGB(230, 60, 20);

class LinkDialog : public ui::Dialog {
 public:
  LinkDialog() : ui::Dialog(IDD_TEST_DIALOG) {}
  std::vector<UINT_PTR> clicks;

 protected:
  // Notification codes such as NM_CLICK are negative while NMHDR's code is unsigned, hence the
  // cast. Other notifications are swallowed as well.
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
    if (msg == WM_NOTIFY) {
      auto* nm = reinterpret_cast<NMHDR*>(lp);
      if (nm->code == static_cast<UINT>(NM_CLICK)) clicks.push_back(nm->idFrom);
      result = 0;
      return true;
    }
    return ui::Dialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
};

// The handler is a plain function pointer and cannot carry state, so the count is global and each
// test that reads it must start from zero.
int g_shellOpens = 0;
bool CountingShellOpen(const wchar_t*) {
  ++g_shellOpens;
  return true;
}

class HyperLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaced before the dialog exists, so nothing a test does with the link can start a browser.
    previousOpen_ = ui::SetShellOpenHandler(&CountingShellOpen);
    g_shellOpens = 0;
    ASSERT_NE(dialog_.Create(nullptr), nullptr);
    // The hover tests move the real cursor, and the window under it gets the messages; topmost
    // keeps other windows from covering the link.
    SetWindowPos(dialog_.hwnd(), HWND_TOPMOST, 100, 100, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    linkWnd_ = GetDlgItem(dialog_.hwnd(), IDC_TEST_LINK);
    ASSERT_TRUE(link_.SubclassWindow(linkWnd_));
    link_.SetLinkColor(kLink);
    link_.SetHoverColor(kHover);
    ui::testing::PumpPending();
  }
  void TearDown() override {
    // Ends the dialog while link_ is still alive, so the subclassed control is destroyed before
    // the object that handles its messages.
    dialog_.EndDialog(0);
    ui::SetShellOpenHandler(previousOpen_);
  }

  // Counts pixels of a colour, and tells whether some row is that colour across most of the text.
  struct Ink {
    int pixels = 0;
    bool solidRow = false;
  };
  // Renders the control and counts exact matches of the colour. A row counts as solid when it is
  // filled across nearly the whole text width, which an underline does and the strokes of the
  // glyphs do not.
  Ink InkOf(COLORREF colour) {
    auto surface = Render(linkWnd_);
    HDC dc = GetDC(linkWnd_);
    // A fresh DC has the system font selected, so the control's own font is needed to measure the
    // text as it is drawn.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(linkWnd_, WM_GETFONT, 0, 0)));
    SIZE extent = {};
    GetTextExtentPoint32W(dc, L"链接文字", 4, &extent);
    SelectObject(dc, old);
    ReleaseDC(linkWnd_, dc);
    Ink ink;
    for (int y = 0; y < surface->height(); ++y) {
      int inRow = 0;
      for (int x = 0; x < surface->width(); ++x) {
        if (surface->Pixel(x, y) == colour) {
          ++ink.pixels;
          if (x < extent.cx) ++inRow;
        }
      }
      // Integer form of nine tenths: a text 50 pixels wide needs 45 in the row, as 45 * 10 >= 50 *
      // 9. The width check stops a failed measurement from making every row solid.
      if (extent.cx > 0 && inRow * 10 >= extent.cx * 9) ink.solidRow = true;
    }
    return ink;
  }

  LinkDialog dialog_;
  ui::HyperLink link_;
  HWND linkWnd_ = nullptr;
  ui::ShellOpenHandler previousOpen_ = nullptr;
};

TEST_F(HyperLinkTest, DrawsInItsColourWithoutUnderlineUntilHovered) {
  Ink ink = InkOf(kLink);
  EXPECT_GT(ink.pixels, 0);
  EXPECT_FALSE(ink.solidRow);
  EXPECT_EQ(InkOf(kHover).pixels, 0);
}

TEST_F(HyperLinkTest, HoverUnderlinesInTheHoverColourAndLeavingUndoesIt) {
  MoveCursorTo(linkWnd_, 3, 3);
  // The hover state changes only when mouse messages are dispatched, so the test pumps until it
  // does and does not check at once.
  ASSERT_TRUE(PumpUntil([&] { return link_.hovering(); }));
  Ink ink = InkOf(kHover);
  EXPECT_GT(ink.pixels, 0);
  EXPECT_TRUE(ink.solidRow);

  // The hand cursor while over it.
  SendMessageW(linkWnd_, WM_SETCURSOR, reinterpret_cast<WPARAM>(linkWnd_),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));

  MoveCursorTo(dialog_.hwnd(), 150, 80);
  ASSERT_TRUE(PumpUntil([&] { return !link_.hovering(); }));
  EXPECT_FALSE(InkOf(kLink).solidRow);
}

// Pressing takes the mouse capture and releasing gives it up in both cases, but only a release
// inside the control notifies the parent. The positions are client coordinates, so x = 500 lies to
// the right of the link.
TEST_F(HyperLinkTest, AClickOnlyTellsTheParent) {
  struct Case {
    const char* what;
    LPARAM upAt;
    size_t clicks;
  };
  const Case cases[] = {
      {"released inside", MAKELPARAM(3, 3), 1},
      {"released outside", MAKELPARAM(500, 3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialog_.clicks.clear();
    SendMessageW(linkWnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    EXPECT_EQ(GetCapture(), linkWnd_);
    SendMessageW(linkWnd_, WM_LBUTTONUP, 0, c.upAt);
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_EQ(dialog_.clicks.size(), c.clicks);
    if (c.clicks > 0) {
      EXPECT_EQ(dialog_.clicks[0], static_cast<UINT_PTR>(IDC_TEST_LINK));
    }
  }
  // Opening the target is left to the parent: the link itself never calls the handler.
  EXPECT_EQ(g_shellOpens, 0);
}

TEST(ShellOpen, TheSeamTakesTheCallAndNullRestoresTheSystemHandler) {
  g_shellOpens = 0;
  ui::ShellOpenHandler system = ui::SetShellOpenHandler(&CountingShellOpen);
  EXPECT_TRUE(ui::ShellOpen(L"http://127.0.0.1/"));
  EXPECT_EQ(g_shellOpens, 1);
  EXPECT_EQ(ui::SetShellOpenHandler(nullptr), &CountingShellOpen);
  // Putting the saved handler back must answer that same pointer, which shows that the null call
  // before it had really restored the system's.
  EXPECT_EQ(ui::SetShellOpenHandler(system), system);
}

}  // namespace
