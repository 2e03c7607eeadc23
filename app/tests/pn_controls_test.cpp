/*
 * Checks drawing and input of the progress bar, button, animation and label controls by rendering
 * real windows and reading pixels back. Each test creates controls as children of a host window,
 * gives them images or text, and lets Snapshot capture the host's background behind them. Rendered
 * pixels are then compared with colours from the art helper or the host background, so a pixel
 * tells which image and which cell was drawn there. Input goes in as window messages, and clicks
 * are read back from the host's recorded commands.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pn_ani.h"
#include "app/pn_button.h"
#include "app/pn_label.h"
#include "app/pn_prog_bar.h"
#include "app/program_path.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "pn_art.h"
#include "window_test_support.h"

namespace {

using app_test::HostWindow;
using app_test::kHostBackground;
using app_test::Near;
using ui::testing::PumpPending;
using ui::testing::Render;

// Three side-by-side source slices, each 4 pixels wide. The two caps together take 8 pixels, which
// is the limit the narrow bar cases fall below.
const RECT kLeft = {0, 0, 4, 10};
const RECT kMiddle = {4, 0, 8, 10};
const RECT kRight = {8, 0, 12, 10};

// What a probed pixel should show.
enum Source { kHost, kBg, kFg1, kFg2 };

// The slice picks the cell within a bar image; for kHost it is ignored, since the host background
// is one colour.
COLORREF Expected(Source source, int slice) {
  switch (source) {
    case kBg:
      return pn_art::CellColour("bar\\bg.png", slice);
    case kFg1:
      return pn_art::CellColour("bar\\fg1.png", slice);
    case kFg2:
      return pn_art::CellColour("bar\\fg2.png", slice);
    default:
      return kHostBackground;
  }
}

// Turns a position and size into edges: At(10, 10, 60, 10) gives {10, 10, 70, 20}.
RECT At(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

// The host clips its children: the control steps aside while the host paints the pixels that
// its snapshot copies.
void Snapshot(app::PnControl& control) {
  ShowWindow(control.hwnd(), SW_HIDE);
  // RDW_UPDATENOW makes the host paint before the call returns, so the snapshot that follows
  // copies finished pixels.
  RedrawWindow(GetParent(control.hwnd()), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  control.SnapshotBackground();
  ShowWindow(control.hwnd(), SW_SHOWNA);
}

// googletest builds a new fixture for each test, so no recorded commands carry over between tests.
// Controls local to a test body are destroyed before host_, their parent.
class PnControlsTest : public ::testing::Test {
 protected:
  HostWindow host_{300, 200, 200, 100};

  // Returns void because ASSERT_NE needs that; a failed assertion leaves this helper only, not the
  // calling test.
  void SetUpBar(app::CpnProgBar& bar, int width) {
    ASSERT_NE(bar.Create(host_.hwnd(), At(10, 10, width, 10)), nullptr);
    for (const wchar_t* role : {L"bg", L"fg1", L"fg2"}) {
      std::wstring path = app::MakeProgramPath((std::wstring(L"\\bar\\") + role + L".png").c_str());
      bar.SetSliceImage(role, path.c_str(), kLeft, kMiddle, kRight);
    }
    bar.barWidth = width;
    bar.barHeight = 10;
    bar.maximum = 100.0f;
    Snapshot(bar);
  }
};

TEST_F(PnControlsTest, TheBarEndsInAMiddlePieceUntilFullAndDrawsNothingNarrowerThanItsCaps) {
  struct Probe {
    int x;
    Source source;
    int slice;
  };
  struct Case {
    const char* what;
    int barWidth;
    float value;
    int foreground;
    std::vector<Probe> probes;
  };
  // The last two cases sit below the 8 pixels of the caps. Value 10 of 100 on a 60 pixel bar gives
  // 6 pixels of foreground, so only the background shows; a 6 pixel bar draws not even that, and
  // the host shows through.
  const Case cases[] = {
      {"empty: the background only", 60, 0, 1, {{0, kBg, 0}, {30, kBg, 1}, {56, kBg, 2}, {59, kBg, 2}}},
      // 30 pixels: left cap 0-3, middles to 25 (the last cut to 2 pixels), a middle at 26-29.
      {"half: ends in a middle piece", 60, 50, 1,
       {{0, kFg1, 0}, {4, kFg1, 1}, {25, kFg1, 1}, {29, kFg1, 1}, {30, kBg, 1}, {59, kBg, 2}}},
      {"full: ends in the right cap", 60, 100, 1, {{0, kFg1, 0}, {30, kFg1, 1}, {56, kFg1, 2}}},
      {"above the maximum: full", 60, 250, 1, {{55, kFg1, 1}, {59, kFg1, 2}}},
      {"second foreground", 60, 100, 2, {{0, kFg2, 0}, {59, kFg2, 2}}},
      {"a foreground narrower than its caps", 60, 10, 1, {{0, kBg, 0}, {5, kBg, 1}}},
      {"a bar narrower than its caps", 6, 100, 1, {{0, kHost, 0}, {5, kHost, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::CpnProgBar bar;
    SetUpBar(bar, c.barWidth);
    bar.SetForeground(c.foreground);
    bar.SetPos(c.value);
    // Matters for the 250 case: the stored value itself must be capped at the maximum, not just
    // the drawing.
    EXPECT_LE(bar.value(), 100.0f);
    auto surface = Render(bar.hwnd());
    for (const Probe& p : c.probes) {
      SCOPED_TRACE(p.x);
      EXPECT_EQ(surface->Pixel(p.x, 5), Expected(p.source, p.slice));
    }
  }
}

TEST_F(PnControlsTest, TheButtonsFrameAndTextColourFollowItsState) {
  const COLORREF hover = RGB(20, 200, 20), normal = RGB(200, 20, 20), pressed = RGB(20, 20, 200),
                 disabled = RGB(120, 120, 120);
  struct Case {
    const char* what;
    // Given to the button's normalFrame. The image is set up with 3 frames, so index 3 is the
    // first one out of range.
    int normalFrame;
    void (*enter)(HWND);
    int frameCell;  // -1: no frame, the background shows
    COLORREF text;
  };
  const Case cases[] = {
      {"normal", 0, [](HWND) {}, 0, normal},
      {"hover", 0, [](HWND h) { SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)); }, 1, hover},
      {"pressed", 0, [](HWND h) { SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)); },
       2, pressed},
      {"disabled", 0, [](HWND h) { EnableWindow(h, FALSE); }, 0, disabled},
      {"a frame index beyond the frames: only the text", 3, [](HWND) {}, -1, normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::CpnButton button;
    ASSERT_NE(button.Create(host_.hwnd(), At(20, 20, 10, 10)), nullptr);
    button.SetImage(app::MakeProgramPath(L"\\btn\\frames.png").c_str(), 3, 10, false);
    // The button is created at 10 by 10 and enlarged here, so the probe at (58, 28) also shows
    // that the frame stretches to the new size.
    button.SetSize(60, 30);
    button.SetFont(-20, false, true, false);
    button.SetTextColors(hover, normal, pressed, disabled);
    button.SetText(L"■");
    button.normalFrame = c.normalFrame;
    Snapshot(button);
    c.enter(button.hwnd());
    auto surface = Render(button.hwnd());
    COLORREF corner = c.frameCell < 0 ? kHostBackground
                                      : pn_art::CellColour("btn\\frames.png", c.frameCell);
    EXPECT_EQ(surface->Pixel(1, 1), corner);
    EXPECT_EQ(surface->Pixel(58, 28), corner);
    // Counting pixels near the text colour keeps the check independent of where the font places
    // the glyph.
    int textPixels = 0;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 60; ++x) textPixels += Near(surface->Pixel(x, y), c.text, 8) ? 1 : 0;
    }
    EXPECT_GT(textPixels, 10);
    // The pressed case sends no button-up, so the capture must be given back before the next case.
    ReleaseCapture();
  }
}

TEST_F(PnControlsTest, AClickSendsTheCommandWithTheControlOnlyWhenReleasedInside) {
  app::CpnButton button;
  ASSERT_NE(button.Create(host_.hwnd(), At(10, 10, 40, 20)), nullptr);
  app::CpnAni ani;
  ASSERT_NE(ani.Create(host_.hwnd(), At(10, 50, 40, 20)), nullptr);
  struct Case {
    const char* what;
    POINT releaseAt;  // client point of the control
    size_t commands;
  };
  const Case cases[] = {{"inside", {5, 5}, 1},
                        {"moved outside before the release", {100, 60}, 0},
                        {"out and back in", {8, 8}, 1}};
  for (HWND control : {button.hwnd(), ani.hwnd()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      host_.commands.clear();
      SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
      ASSERT_EQ(GetCapture(), control);
      // Every case passes through (100, 60), outside the 40 by 20 control, so the release point
      // alone decides whether a command is sent.
      SendMessageW(control, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 60));
      SendMessageW(control, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(c.releaseAt.x, c.releaseAt.y));
      SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(c.releaseAt.x, c.releaseAt.y));
      EXPECT_EQ(GetCapture(), nullptr);
      // Must be an ASSERT: the lines below index commands[0], which has to exist.
      ASSERT_EQ(host_.commands.size(), c.commands);
      if (c.commands == 1) {
        EXPECT_EQ(host_.commands[0].first, app::kPnClickCommand);
        EXPECT_EQ(host_.commands[0].second, control);
      }
    }
  }
}

TEST_F(PnControlsTest, TheAnimationStepsOnlyWhileShownAndDrawsAtTheFirstFramesSize) {
  app::CpnAni ani;
  ASSERT_NE(ani.Create(host_.hwnd(), At(10, 10, 30, 12)), nullptr);
  // With no frames added there is nothing to step to, so the call reports false.
  EXPECT_FALSE(ani.NextFrame());
  ani.AddFrame(app::MakeProgramPath(L"\\ani\\a1.png").c_str());
  ani.AddFrame(app::MakeProgramPath(L"\\ani\\missing.png").c_str());
  ani.AddFrame(app::MakeProgramPath(L"\\ani\\a2.png").c_str());
  // The missing file still takes a slot, which keeps a2 at index 2.
  EXPECT_EQ(ani.frameCount(), 3u);
  Snapshot(ani);

  // The first step lands on frame 0, not 1, and the step after the last frame wraps. The loop ends
  // on 0, so the next two steps reach 2, and the two after that reach 1, the missing frame.
  const int want[] = {0, 1, 2, 0};
  for (int frame : want) {
    ASSERT_TRUE(ani.NextFrame());
    EXPECT_EQ(ani.current(), frame);
  }
  ASSERT_TRUE(ani.NextFrame());
  ASSERT_TRUE(ani.NextFrame());  // the third frame: a2
  auto surface = Render(ani.hwnd());
  EXPECT_EQ(surface->Pixel(3, 3), pn_art::CellColour("ani\\a2.png", 0));
  EXPECT_EQ(surface->Pixel(9, 3), kHostBackground);  // beyond the first frame's 8 pixels
  ASSERT_TRUE(ani.NextFrame());
  ASSERT_TRUE(ani.NextFrame());  // the frame that did not load draws nothing
  EXPECT_EQ(Render(ani.hwnd())->Pixel(3, 3), kHostBackground);

  ShowWindow(ani.hwnd(), SW_HIDE);
  EXPECT_FALSE(ani.NextFrame());
  // A refused step must leave the position alone, so it is still on frame 1.
  EXPECT_EQ(ani.current(), 1);
}

TEST_F(PnControlsTest, TheLabelDrawsItsTextOverTheSnapshotAndTakesNoMouseInput) {
  app::CpnLabel label;
  ASSERT_NE(label.Create(host_.hwnd(), At(10, 10, 80, 24)), nullptr);
  label.SetFont(-20, false, true, false);
  label.SetColor(RGB(240, 230, 10));
  label.SetText(L"■");
  Snapshot(label);
  // Windows sends no mouse input to a disabled window, which is how the label stays out of the way
  // of clicks.
  EXPECT_FALSE(IsWindowEnabled(label.hwnd()));
  auto surface = Render(label.hwnd());
  EXPECT_EQ(surface->Pixel(79, 1), kHostBackground);
  int textPixels = 0;
  // Scans one row at half the label's 24 pixel height, where the solid square glyph should cross
  // it.
  for (int x = 0; x < 30; ++x) textPixels += Near(surface->Pixel(x, 12), RGB(240, 230, 10), 8);
  EXPECT_GT(textPixels, 3);
  EXPECT_EQ(SendMessageW(label.hwnd(), WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
}

}  // namespace
