/*
 * The tests compare a skinned dialog with a plain one made from the same template, covering window
 * styles, child controls, fonts, hit testing, centring, showing along with an owner, and rendered
 * pixels. The fixture sets up the shadow window code first, then creates the plain dialog and last
 * the skinned one, whose look comes from one shared description. The expected face and text
 * position depend on whether the build is the one run as Windows XP.
 */
#include "app/skinned_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "app/wnd_shadow.h"
#include "app_test_ids.h"
#include "foundation/general.h"
#include "platform/ui/hyperlink.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "program_art.h"
#include "window_test_support.h"

namespace {

using app::CSkinnedDialog;
using ui::testing::Render;

// The copy of these tests that Wine reports as Windows XP is built with PM_XP_COPY.
#ifdef PM_XP_COPY
constexpr bool kXp = true;
#else
constexpr bool kXp = false;
#endif

// Has the signature of UpdateLayeredWindow and reports success without drawing, so the shadow code
// carries on as if its window had been painted.
BOOL WINAPI NoLayeredDrawing(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*,
                             DWORD) {
  return TRUE;
}

// The strip number 224 matches bitmap\224.bmp, which the rendering test looks up, and the width
// and height are the window's exact size in pixels. Change them together with the numbers in the
// tests below.
app::FrameLook TestLook() {
  app::FrameLook look;
  look.backgroundStrip = 224;
  look.width = 332;
  look.height = 217;
  look.windowText = L"测试框架";
  look.titleId = IDC_FRAME_TITLE;
  look.closeId = IDC_FRAME_CLOSE;
  look.checksSystem = true;
  return look;
}

class TestFrame : public CSkinnedDialog {
 public:
  TestFrame() : CSkinnedDialog(IDD_FRAME_TEST, TestLook()) {}
  ui::HyperLink link;

 protected:
  // The link can only be subclassed once its control exists, so this waits until the dialog's
  // children have been created.
  void OnFrameReady() override { link.SubclassWindow(GetDlgItem(hwnd(), IDC_FRAME_LINK)); }
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::CWndShadow::Initialize(GetModuleHandleW(nullptr));
    app::CWndShadow::SetPlatformFunctions(&NoLayeredDrawing, nullptr);
    // The template as written, before any skinning, to compare with.
    ASSERT_NE(plain_.Create(nullptr), nullptr);
    checkStyle_ = GetWindowLongPtrW(GetDlgItem(plain_.hwnd(), IDC_FRAME_CHECK), GWL_STYLE);
    ASSERT_NE(frame_.Create(nullptr), nullptr);
  }
  void TearDown() override {
    frame_.EndDialog(0);
    plain_.EndDialog(0);
  }
  HWND Item(int id) { return GetDlgItem(frame_.hwnd(), id); }
  // Gives a control's place in its dialog's client area, so the plain and the skinned dialog can
  // be compared wherever their windows stand on the screen.
  RECT ClientRectOf(HWND dialog, int id) {
    RECT rc;
    GetWindowRect(GetDlgItem(dialog, id), &rc);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
  }

  ui::Dialog plain_{IDD_FRAME_TEST};
  TestFrame frame_;
  // The check box's style as the template gives it, kept to show that skinning leaves this control
  // alone.
  LONG_PTR checkStyle_ = 0;
};

TEST_F(FrameTest, TheWindowIsFramelessLayeredWithTheMagentaKey) {
  HWND hwnd = frame_.hwnd();
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  // WS_CAPTION is made of two bits, the border and the dialog frame, so comparing the masked value
  // with 0 rules out either one.
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_EQ(style & DS_MODALFRAME, 0);
  EXPECT_EQ(ex & (WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE), 0);
  EXPECT_NE(ex & WS_EX_LAYERED, 0);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags));
  EXPECT_EQ(key, RGB(255, 0, 255));
  // The key colour only takes effect when this flag is set, so reading back magenta alone would
  // prove nothing.
  EXPECT_NE(flags & LWA_COLORKEY, 0u);
  RECT rc;
  GetWindowRect(hwnd, &rc);
  EXPECT_EQ(rc.right - rc.left, 332);
  EXPECT_EQ(rc.bottom - rc.top, 217);
  wchar_t text[32] = {};
  GetWindowTextW(hwnd, text, 32);
  EXPECT_STREQ(text, L"测试框架");
  EXPECT_NE(frame_.shadow().shadowWnd(), nullptr);
}

TEST_F(FrameTest, ChildrenAreSkinnedByKind) {
  struct Case {
    const char* what;
    int id;
    bool takenOver;
  };
  const Case cases[] = {
      {"text push button", IDOK, true},
      {"second text push button", IDCANCEL, true},
      {"close button", IDC_FRAME_CLOSE, true},
      {"check box", IDC_FRAME_CHECK, false},
      {"text static", IDC_FRAME_TEXT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND child = Item(c.id);
    // A subclassed control carries this window property, which tells the buttons that were taken
    // over from the controls left as they were.
    EXPECT_EQ(GetPropW(child, L"pm.ui.subclass0") != nullptr, c.takenOver);
    if (c.takenOver) {
      LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
      // Button types are numbers within the mask and not single bits, so the masked value has to
      // be compared as a whole.
      EXPECT_EQ(style & BS_TYPEMASK, BS_OWNERDRAW);
      EXPECT_EQ(style & WS_TABSTOP, 0);
    }
  }
  EXPECT_EQ(GetWindowLongPtrW(Item(IDC_FRAME_CHECK), GWL_STYLE), checkStyle_);
  for (int id : {IDC_FRAME_TITLE, IDC_FRAME_TEXT, IDC_FRAME_PICTURE}) {
    SCOPED_TRACE(id);
    // A static control without SS_NOTIFY is transparent to the mouse, so presses on the title or
    // the texts reach the dialog beneath and can drag it.
    EXPECT_EQ(GetWindowLongPtrW(Item(id), GWL_STYLE) & SS_NOTIFY, 0);
  }
  // The title and the close button are placed; the texts get the frame's font.
  RECT title = ClientRectOf(frame_.hwnd(), IDC_FRAME_TITLE);
  EXPECT_EQ(title.left, 33);
  EXPECT_EQ(title.right - title.left, 200);
  RECT close = ClientRectOf(frame_.hwnd(), IDC_FRAME_CLOSE);
  // The button starts at 332 - 44 = 288 and is 43 wide, so it ends at 331 and leaves one pixel
  // free at the right edge.
  EXPECT_EQ(close.left, 332 - 44);
  EXPECT_EQ(close.top, 1);
  EXPECT_EQ(close.right - close.left, 43);
  EXPECT_EQ(close.bottom - close.top, 26);
  EXPECT_EQ(SendMessageW(Item(IDC_FRAME_TEXT), WM_GETFONT, 0, 0),
            reinterpret_cast<LRESULT>(frame_.normalFont()));
}

TEST_F(FrameTest, TheFaceAndTheTextShiftFollowTheSystem) {
  EXPECT_EQ(IsVistaOrLater(), !kXp);
  EXPECT_STREQ(frame_.faceName(), kXp ? L"宋体" : L"微软雅黑");
  RECT before = ClientRectOf(plain_.hwnd(), IDC_FRAME_TEXT);
  RECT after = ClientRectOf(frame_.hwnd(), IDC_FRAME_TEXT);
  EXPECT_EQ(after.left, before.left);
  // On XP the text sits two pixels lower than in the template; elsewhere it stays put. The left
  // edge never moves.
  EXPECT_EQ(after.top, before.top + (kXp ? 2 : 0));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, frame_.normalFont());
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  EXPECT_STREQ(face, frame_.faceName());
  // The font belongs to the frame, so it is taken out of the DC before the DC goes.
  SelectObject(dc, old);
  DeleteDC(dc);
}

// The bound is inclusive: y = 40 still answers HTCAPTION, which lets Windows move the window, and
// 41 is the first row that answers HTCLIENT.
TEST_F(FrameTest, TheTopFortyPixelsDragTheWindow) {
  struct Case {
    int y;
    LRESULT want;
  };
  const Case cases[] = {{0, HTCAPTION}, {40, HTCAPTION}, {41, HTCLIENT}, {200, HTCLIENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    POINT pt = {100, c.y};
    // WM_NCHITTEST carries screen coordinates, so the client point is converted first.
    ClientToScreen(frame_.hwnd(), &pt);
    EXPECT_EQ(SendMessageW(frame_.hwnd(), WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)), c.want);
  }
}

// Each half is rounded down on its own before subtracting. For the top that gives 700 / 2 - 217 /
// 2 = 350 - 108 = 242, while halving the difference, 483, would give 241.
TEST_F(FrameTest, CenterInRectRoundsTheHalvesDown) {
  RECT area = {0, 0, 1000, 700};
  frame_.CenterInRect(area);
  RECT rc;
  GetWindowRect(frame_.hwnd(), &rc);
  EXPECT_EQ(rc.left, 334);
  EXPECT_EQ(rc.top, 242);
  EXPECT_EQ(rc.right - rc.left, 332);
}

// While the owner is hidden, a show or hide command only changes what the restore will do; the
// window stays hidden until then. Without a command, the restore brings back the earlier
// visibility.
TEST_F(FrameTest, OwnerFollowShowing) {
  struct Case {
    const char* what;
    bool visibleBefore;
    int commandWhileOwnerHidden;  // -1: none
    bool visibleAfterRestore;
  };
  const Case cases[] = {
      {"asked to show while the owner is hidden", false, SW_SHOW, true},
      {"closed while the owner is hidden", true, SW_HIDE, false},
      {"shown before the owner hid", true, -1, true},
      {"never asked to show", false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one frame, so each first sets its own starting visibility.
    frame_.ShowDialog(c.visibleBefore ? SW_SHOW : SW_HIDE);
    frame_.HideWithOwner();
    EXPECT_FALSE(IsWindowVisible(frame_.hwnd()));
    // SW_HIDE is 0, so the mark for no command has to be negative.
    if (c.commandWhileOwnerHidden >= 0) frame_.ShowDialog(c.commandWhileOwnerHidden);
    EXPECT_FALSE(IsWindowVisible(frame_.hwnd()));
    frame_.RestoreWithOwner();
    EXPECT_EQ(IsWindowVisible(frame_.hwnd()) != FALSE, c.visibleAfterRestore);
  }
}

TEST_F(FrameTest, TheSkinnedDialogRendersItsStripIconButtonsLinkAndText) {
  frame_.ShowDialog(SW_SHOW);
  // Handles the messages still waiting after the show, so they are done before the picture is
  // taken.
  ui::testing::PumpPending();
  auto surface = Render(frame_.hwnd(), true);
  const program_art::Entry& strip = program_art::Find("bitmap\\224.bmp");
  struct Probe {
    const char* what;
    int x, y;
    COLORREF want;
  };
  const Probe probes[] = {
      {"strip, left edge", 1, 120, strip.colours[0]},
      {"strip, tiled middle", 200, 120, strip.colours[1]},
      {"strip, right edge", 330, 120, strip.colours[2]},
      {"caption icon", 15, 13, program_art::CellColour("resources\\pelmar.ico", 0)},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(surface->Pixel(p.x, p.y), p.want);
  }
  // The close button shows its normal cell, the text button its left piece.
  RECT close = ClientRectOf(frame_.hwnd(), IDC_FRAME_CLOSE);
  // The point is the middle of the 43 by 26 button. The PNG's table colour passes through Decoded
  // before the comparison, while the colours from the BMP files are compared as they are.
  EXPECT_EQ(surface->Pixel(close.left + 21, close.top + 13),
            app_test::Decoded(program_art::CellColour("image\\Com_Close.png", 0)));
  RECT ok = ClientRectOf(frame_.hwnd(), IDOK);
  EXPECT_EQ(surface->Pixel(ok.left + 2, ok.top + 3), program_art::CellColour("bitmap\\219.bmp", 0));

  // Texts draw over the strip (no background of their own): some pixels of each differ from it.
  auto inked = [&](int id, COLORREF colour, bool exact) {
    RECT rc = ClientRectOf(frame_.hwnd(), id);
    int count = 0;
    for (int y = rc.top; y < rc.bottom; ++y) {
      for (int x = rc.left; x < rc.right; ++x) {
        COLORREF c = surface->Pixel(x, y);
        if (exact ? c == colour : c != colour) ++count;
      }
    }
    return count;
  };
  EXPECT_GT(inked(IDC_FRAME_TEXT, strip.colours[1], false), 0);
  EXPECT_GT(inked(IDC_FRAME_LINK, frame_.link.linkColor(), true), 0);
  RECT text = ClientRectOf(frame_.hwnd(), IDC_FRAME_TEXT);
  // The bottom right corner still shows the strip, so the text control hasn't filled its rectangle
  // with a background.
  EXPECT_EQ(surface->Pixel(text.right - 1, text.bottom - 1), strip.colours[1]);
}

}  // namespace
