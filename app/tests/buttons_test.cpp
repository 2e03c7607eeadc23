/*
 * Tests the image buttons from plain arithmetic up to live windows. Tables of cases first check
 * the functions that choose an image, lay out three pieces and compute repeat delays. The window
 * tests then attach a button object to a real control, drive it with mouse input, messages or
 * timer steps, and compare single rendered pixels with the known colours of the art. Real mouse
 * input and calls from another thread take effect only when this thread dispatches messages, so
 * those tests pump before they check. Clicks are counted in the host window under the control's
 * id.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/bitmap_button_ex.h"
#include "app/button_factories.h"
#include "app/gdi_png_button.h"
#include "app/program_path.h"
#include "app/three_piece.h"
#include "app_test_ids.h"
#include "button_art.h"
#include "platform/ui/dialog.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "program_art.h"
#include "window_test_support.h"

namespace {

using app::ButtonLook;
using app::ChooseImageIndex;
using app_test::Decoded;
using app_test::HostWindow;
using app_test::kHostBackground;
using ui::testing::PumpUntil;
using ui::testing::Render;

// Keys for program_art::Find. They have no leading backslash, unlike the paths given to the button
// factories.
const char kClose[] = "image\\Com_Close.png";
const char kTextButton[] = "bitmap\\219.bmp";

TEST(ButtonImageIndex, FollowsStateModeAndFlags) {
  struct Case {
    const char* what;
    bool disabled;
    int state;
    bool hoverMode, selected, stayPressed, alwaysNormal;
    int indices[5];
    int want;
  };
  // The five slots are normal, selected, pressed, hover or focus, and disabled, and their distinct
  // values 10 to 14 show which slot was taken. The rows also fix the precedence: disabled beats
  // pressed, selected beats stay-pressed, and always-normal overrides a press. A slot of -1 falls
  // back to the normal one, so the result is -1 only when that is -1 too.
  const Case cases[] = {
      {"plain", false, 0, true, false, false, false, {10, 11, 12, 13, 14}, 10},
      {"disabled wins over pressed", true, app::kButtonPressed, true, false, false, false, {10, 11, 12, 13, 14}, 14},
      {"pressed", false, app::kButtonPressed | app::kButtonMouseOver, true, false, false, false, {10, 11, 12, 13, 14}, 12},
      {"hover mode, mouse over", false, app::kButtonMouseOver, true, false, false, false, {10, 11, 12, 13, 14}, 13},
      {"hover mode ignores focus", false, app::kButtonFocus, true, false, false, false, {10, 11, 12, 13, 14}, 10},
      {"plain mode, focus", false, app::kButtonFocus, false, false, false, false, {10, 11, 12, 13, 14}, 13},
      {"plain mode ignores mouse over", false, app::kButtonMouseOver, false, false, false, false, {10, 11, 12, 13, 14}, 10},
      {"selected", false, 0, true, true, false, false, {10, 11, 12, 13, 14}, 11},
      {"selected beats stay-pressed", false, 0, true, true, true, false, {10, 11, 12, 13, 14}, 11},
      {"stay-pressed", false, 0, true, false, true, false, {10, 11, 12, 13, 14}, 12},
      {"always normal", false, app::kButtonPressed, true, false, false, true, {10, 11, 12, 13, 14}, 10},
      {"-1 takes the normal index", false, app::kButtonMouseOver, true, false, false, false, {10, 11, 12, -1, 14}, 10},
      {"all -1", false, app::kButtonPressed, true, false, false, false, {-1, -1, -1, -1, -1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ButtonLook look;
    look.disabled = c.disabled;
    look.state = c.state;
    look.hoverMode = c.hoverMode;
    look.selected = c.selected;
    look.stayPressed = c.stayPressed;
    look.alwaysNormal = c.alwaysNormal;
    for (int i = 0; i < 5; ++i) look.indices[i] = c.indices[i];
    EXPECT_EQ(ChooseImageIndex(look), c.want);
  }
}

TEST(ThreePieces, TwentyPixelsOfEightPixelPiecesDrawAt0And8And12) {
  struct Case {
    int piece, width;
    std::vector<std::pair<int, int>> want;  // piece, x
  };
  // The left piece goes at 0 and the right one at width minus piece. Middles start at one piece
  // width and repeat while x + piece < width. For piece 3 and width 10, 3 + 3 and 6 + 3 are below
  // 10 but 9 + 3 is not, so middles land at 3 and 6 and the right end at 7.
  const Case cases[] = {
      {8, 20, {{app::kPieceLeft, 0}, {app::kPieceMiddle, 8}, {app::kPieceRight, 12}}},
      {8, 16, {{app::kPieceLeft, 0}, {app::kPieceRight, 8}}},  // 8 + 8 < 16 fails
      {3, 10, {{app::kPieceLeft, 0}, {app::kPieceMiddle, 3}, {app::kPieceMiddle, 6}, {app::kPieceRight, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<std::pair<int, int>> got;
    app::StretchThreePieces(c.piece, c.width, [&](int p, int x) { got.emplace_back(p, x); });
    // The comparison includes the drawing order, which matters because the right end may cover
    // part of the last middle piece.
    EXPECT_EQ(got, c.want);
  }
}

TEST(AutoRepeat, IntervalsFromTheKeyboardSettings) {
  struct Case {
    bool readable;
    int setting;
    int first, next;
  };
  // The first delay is (setting + 1) * 250 ms. The next delay fits 1000 / (2.5 + setting), rounded
  // down: setting 3 gives 1000 / 5.5, so 181. When the setting cannot be read, both are 250
  // whatever number is passed.
  const Case cases[] = {
      {true, 0, 250, 400}, {true, 1, 500, 285}, {true, 3, 1000, 181},
      {true, 31, 8000, 29}, {false, 3, 250, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(app::AutoRepeatFirstDelay(c.readable, c.setting), c.first);
    EXPECT_EQ(app::AutoRepeatNextDelay(c.readable, c.setting), c.next);
  }
}

class ButtonTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so no control or click count carries over from one
  // test to the next.
  HostWindow host_{300, 200, 300, 160};
};

TEST_F(ButtonTest, ATextButtonStretchesItsThreePiecesAndAllMinusOneDrawsNothing) {
  const program_art::Entry& e = program_art::Find(kTextButton);
  HWND control = host_.AddButton(5, 10, 10, 20, 26, L"");
  auto* button = new app::CBitmapButtonEx();
  ASSERT_TRUE(button->SubclassWindow(control));
  button->AttachImageList(app::LoadTextButtonImages(), true);
  // The first two numbers are the normal and the selected image. An image is three consecutive
  // pieces, so image 0 uses colours 0 to 2 and image 1 starts at colour 3.
  button->SetImages(0, 1, 3, 2, 4);
  auto surface = Render(control);
  // State 0 is pieces 0, 1, 2; the middle at 8 and the right end at 12 overlap.
  EXPECT_EQ(surface->Pixel(2, 13), e.colours[0]);
  EXPECT_EQ(surface->Pixel(10, 13), e.colours[1]);
  // x = 14 lies in both the middle piece (8 to 15) and the right one (12 to 19), so this pixel
  // shows that the right end is drawn on top.
  EXPECT_EQ(surface->Pixel(14, 13), e.colours[2]);
  EXPECT_EQ(surface->Pixel(19, 13), e.colours[2]);

  button->SetImages(-1, -1, -1, -1, -1);
  auto empty = Render(control, false, RGB(1, 2, 3));
  // The pixel still has the colour passed to Render, so with no image the button paints nothing
  // here, not even a background.
  EXPECT_EQ(empty->Pixel(10, 13), RGB(1, 2, 3));
}

TEST_F(ButtonTest, TheTextIsTakenAtSubclassingAndKeptBySetAndGetText) {
  HWND control = host_.AddButton(6, 10, 40, 60, 26, L"下载游戏");
  auto* button = new app::CBitmapButtonEx();
  ASSERT_TRUE(button->SubclassWindow(control));
  EXPECT_STREQ(button->text(), L"下载游戏");
  std::wstring longer(200, L'x');
  SetWindowTextW(control, longer.c_str());
  // The stored text is cut to 127 characters, without an error for the 200 that were set.
  EXPECT_EQ(lstrlenW(button->text()), 127);
  wchar_t small[4] = {};
  // The count leaves out the terminator: a buffer of 4 takes three characters and the null.
  EXPECT_EQ(GetWindowTextW(control, small, 4), 3);
  EXPECT_STREQ(small, L"xxx");
}

TEST(ButtonOnADialog, TheDefaultButtonIsNotShownSelected) {
  ui::Dialog dialog(IDD_DEFAULT_BUTTON);
  ASSERT_NE(dialog.Create(nullptr), nullptr);
  // The dialog manager does answer WM_USER (DM_GETDEFID) with its default button.
  EXPECT_EQ(HIWORD(SendMessageW(dialog.hwnd(), WM_USER, 0, 0)), DC_HASDEFID);
  HWND control = GetDlgItem(dialog.hwnd(), IDOK);
  auto* button = new app::CBitmapButtonEx();
  // Hover mode ignores focus. In plain mode a focused button would take the focus slot, and the
  // index checked below would depend on where the dialog put the focus.
  button->AddExtendedStyle(app::kButtonHoverMode);
  ASSERT_TRUE(button->SubclassWindow(control));
  button->AttachImageList(app::LoadTextButtonImages(), true);
  button->SetImages(0, 1, 3, 2, 4);
  // The nonzero answer to WM_USER checked above must not be taken as "selected", which would give
  // index 1 here.
  EXPECT_EQ(button->CurrentImageIndex(), 0);
  const program_art::Entry& e = program_art::Find(kTextButton);
  auto surface = Render(control);
  EXPECT_EQ(surface->Pixel(2, 5), e.colours[0]);  // not the selected left piece, colour 3
  dialog.EndDialog(0);
}

TEST_F(ButtonTest, HoverShowsTheHoverCellUntilThePointerLeaves) {
  const program_art::Entry& e = program_art::Find(kClose);
  HWND control = host_.AddButton(7, 20, 20, 10, 10);
  app::CPngButton* button = app::CreatePngButton(control, L"\\image\\Com_Close.png", 3, 43, true);
  RECT rc;
  GetClientRect(control, &rc);
  // The control was created 10 by 10 and the factory resized it to one cell. The point (20, 13)
  // used below is inside the button only after that.
  EXPECT_EQ(rc.right, 43);
  EXPECT_EQ(rc.bottom, 26);
  EXPECT_EQ(Render(control)->Pixel(20, 13), Decoded(e.colours[0]));

  app_test::MouseTo(control, 20, 13);
  // The move arrives as a queued message, so the test waits for the state flag. Rendering at once
  // could still show the normal cell.
  ASSERT_TRUE(PumpUntil([&] { return (button->state() & app::kButtonMouseOver) != 0; }));
  EXPECT_EQ(Render(control)->Pixel(20, 13), Decoded(e.colours[1]));

  app_test::MouseTo(host_.hwnd(), 250, 140);
  ASSERT_TRUE(PumpUntil([&] { return (button->state() & app::kButtonMouseOver) == 0; }));
  EXPECT_EQ(Render(control)->Pixel(20, 13), Decoded(e.colours[0]));
}

TEST_F(ButtonTest, APressClicksOnlyWhenReleasedInside) {
  const program_art::Entry& e = program_art::Find(kClose);
  HWND control = host_.AddButton(8, 20, 20, 10, 10);
  app::CPngButton* button = app::CreatePngButton(control, L"\\image\\Com_Close.png", 3, 43, true);
  struct Case {
    const char* what;
    POINT releaseAt;  // client point of the host
    int clicks;
  };
  // The button covers x 20 to 62 and y 20 to 45 of the host, so (40, 30) is on it and (200, 120)
  // is not.
  const Case cases[] = {{"inside", {40, 30}, 1}, {"outside", {200, 120}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases use the same button and host, so the count of the first must not leak into the
    // second.
    host_.clicks.clear();
    app_test::MouseTo(control, 20, 13);
    app_test::MouseButton(true);
    ASSERT_TRUE(PumpUntil([&] { return (button->state() & app::kButtonPressed) != 0; }));
    EXPECT_EQ(Render(control)->Pixel(20, 13), Decoded(e.colours[2]));
    app_test::MouseTo(host_.hwnd(), c.releaseAt.x, c.releaseAt.y);
    app_test::MouseButton(false);
    ASSERT_TRUE(PumpUntil([&] { return GetCapture() == nullptr; }));
    // The end of the capture shows that the release was handled. Messages still queued are
    // dispatched before counting, so that an unwanted click in the outside case would be seen.
    ui::testing::PumpPending();
    EXPECT_EQ(host_.clicks[8], c.clicks);
  }
}

TEST_F(ButtonTest, ADisabledFactoryButtonShowsCellZeroAndNeverClicks) {
  const program_art::Entry& e = program_art::Find(kClose);
  HWND control = host_.AddButton(9, 20, 20, 10, 10);
  app::CPngButton* button = app::CreatePngButton(control, L"\\image\\Com_Close.png", 3, 43, false);
  EXPECT_FALSE(IsWindowEnabled(control));
  // With all five slots at 0, the disabled slot also shows the normal cell.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(button->indices()[i], 0);
  app_test::MouseTo(control, 20, 13);
  app_test::MouseButton(true);
  // No state change is expected, so there is no condition to wait for; the queue is emptied
  // instead before the pixel is read.
  ui::testing::PumpPending();
  EXPECT_EQ(Render(control)->Pixel(20, 13), Decoded(e.colours[0]));
  app_test::MouseButton(false);
  ui::testing::PumpPending();
  EXPECT_EQ(Render(control)->Pixel(20, 13), Decoded(e.colours[0]));
  EXPECT_EQ(host_.clicks[9], 0);
}

TEST_F(ButtonTest, AutoRepeatClicksOnEachTickWhilePressed) {
  HWND control = host_.AddButton(10, 20, 20, 43, 26);
  auto* button = new app::CPngButton(app::kButtonAutoSize | app::kButtonHoverMode | app::kButtonAutoRepeat);
  ASSERT_TRUE(button->SubclassWindow(control));
  // The press is sent straight to the control, so the test does not depend on the real pointer or
  // on elapsed time.
  SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  ASSERT_EQ(GetCapture(), control);
  using ui::testing::StepTimer;
  StepTimer(control, app::kAutoRepeatFirstTimer);
  StepTimer(control, app::kAutoRepeatNextTimer);
  StepTimer(control, app::kAutoRepeatNextTimer);
  // One step of the first timer and two of the next timer give three clicks; the press itself adds
  // none.
  EXPECT_EQ(host_.clicks[10], 3);
  // Dragged off: no more clicks, and the repeat timer stays while the capture does.
  SendMessageW(control, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(500, 500));
  StepTimer(control, app::kAutoRepeatNextTimer);
  SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(500, 500));
  // This step comes after the release and the one above it while dragged off; neither may raise
  // the count from 3.
  StepTimer(control, app::kAutoRepeatNextTimer);
  EXPECT_EQ(host_.clicks[10], 3);
}

class GdiPngButtonTest : public ButtonTest {
 protected:
  void SetUp() override {
    control_ = host_.AddButton(11, 30, 30, 12, 10);
    button_ = app::CreateGdiPngButton(control_, L"\\anim\\f0.png", 1, 12, true);
    button_->SnapshotBackground();
  }
  // Renders afresh on each call and reads the middle of the 12 by 10 control.
  COLORREF Shown() { return Render(control_)->Pixel(6, 5); }
  HWND control_ = nullptr;
  app::CGdiPngButton* button_ = nullptr;
};

TEST_F(GdiPngButtonTest, NineFramesWrapAfterTheLast) {
  for (int i = 0; i < 9; ++i) {
    std::wstring path = app::MakeProgramPath((L"\\anim\\f" + std::to_wstring(i) + L".png").c_str());
    button_->AddFrame(path.c_str());
  }
  ASSERT_EQ(button_->frameCount(), 9u);
  // The frame index is -1 before the first step, so the first call shows frame 0, the ninth frame
  // 8, and the tenth wraps to 0.
  const int want[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1};
  for (int w : want) {
    SCOPED_TRACE(w);
    button_->NextFrame();
    // On the button's own thread the step takes effect within the call, so nothing is pumped here.
    EXPECT_EQ(button_->currentFrame(), w);
    std::string name = "anim\\f" + std::to_string(w) + ".png";
    EXPECT_EQ(Shown(), button_art::CellColour(name.c_str(), 0));
  }
}

TEST_F(GdiPngButtonTest, FromAnotherThreadEachCallIsOneFrameOnTheButtonsThread) {
  for (int i = 0; i < 3; ++i) {
    std::wstring path = app::MakeProgramPath((L"\\anim\\f" + std::to_wstring(i) + L".png").c_str());
    button_->AddFrame(path.c_str());
  }
  std::thread timer([&] {
    button_->NextFrame();
    button_->NextFrame();
  });
  // This thread dispatches no messages while it waits in join, so NextFrame must not block on the
  // window's thread; if it did, both would hang.
  timer.join();
  // Nothing moved on the timer's thread; the window's thread takes both steps.
  EXPECT_EQ(button_->currentFrame(), -1);
  // Two steps from -1 end at 1. If the two calls were merged into one, the index would stop at 0
  // and the wait would fail.
  ASSERT_TRUE(PumpUntil([&] { return button_->currentFrame() == 1; }));
  EXPECT_EQ(Shown(), button_art::CellColour("anim\\f1.png", 0));
}

TEST_F(GdiPngButtonTest, TheBadgeShowsItsNumber) {
  RECT rc = {0, 0, 60, 40};
  // The 12 by 10 control has no room for a badge at (30, 10), so it is enlarged first. SWP_NOMOVE
  // makes the zero position ignored.
  SetWindowPos(control_, nullptr, 0, 0, rc.right, rc.bottom, SWP_NOMOVE | SWP_NOZORDER);
  const program_art::Entry& dot = program_art::Find("image\\MainDlg_NumDot.png");
  button_->SetBadgeImage(app::MakeProgramPath(L"\\image\\MainDlg_NumDot.png").c_str(), 30, 10);
  button_->SetBadgeNumber(7);
  EXPECT_STREQ(button_->badgeText(), L"7");
  button_->ShowBadge(true);
  auto surface = Render(control_);
  // One pixel in from the dot's top left corner, where the number is not expected to cover the
  // art.
  EXPECT_EQ(surface->Pixel(31, 11), dot.colours[0]);
  // The number is drawn in white somewhere inside the dot.
  int white = 0;
  for (int y = 10; y < 10 + dot.cellHeight; ++y) {
    for (int x = 30; x < 30 + dot.cellWidth; ++x) {
      // The tolerance lets near-white pixels on smoothed glyph edges count. How many there are
      // depends on the font, so the test asks only for more than none.
      if (app_test::Near(surface->Pixel(x, y), RGB(255, 255, 255), 40)) ++white;
    }
  }
  EXPECT_GT(white, 0);
  button_->ShowBadge(false);
  EXPECT_NE(Render(control_)->Pixel(31, 11), dot.colours[0]);
}

}  // namespace
