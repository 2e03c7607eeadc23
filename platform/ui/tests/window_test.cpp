/*
 * Exercises the window base on real windows: creation and the chain of message maps, an exception
 * in a handler, stacked subclasses, and the helpers that find children and step timers. Probes go
 * out with SendMessageW, which returns only when the handling is done, so the checks can follow at
 * once. In the subclass tests the procedures append a letter to one string, which then spells the
 * calling order. The plain procedures reach their log and the next procedure through globals,
 * which have to be set before the probe is sent.
 */
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/testing/ui_test_helpers.h"

namespace {

constexpr UINT kProbe = WM_APP + 1;
constexpr UINT kBaseOnly = WM_APP + 2;
constexpr UINT kThrows = WM_APP + 3;
const wchar_t kClass[] = L"PmUiWindowTest";

// Records each message that reaches this level before deciding on it. What a derived map answers
// or throws on does not show up in the list.
class BaseWindow : public ui::Window {
 public:
  std::vector<UINT> seen;
  bool ncCreateSawHandle = false;
  HWND finalHandle = nullptr;

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
    seen.push_back(msg);
    // The handle has to be stored in the object before its first message is routed; this catches a
    // change of that order.
    if (msg == WM_NCCREATE) ncCreateSawHandle = this->hwnd() == hwnd;
    if (msg == kBaseOnly) {
      result = 11;
      return true;
    }
    return ui::Window::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
  void OnFinalMessage(HWND hwnd) override { finalHandle = hwnd; }
};

class DerivedWindow : public BaseWindow {
 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
    if (msg == kProbe) {
      result = 22;
      return true;
    }
    // The thrown value is a string literal, not a std::exception, so a guard that catches only
    // that type would let it through.
    if (msg == kThrows) throw "thrown in a handler";
    return BaseWindow::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
};

HWND CreateTestWindow(ui::Window& window) {
  // Several tests register the same class in one process, so a repeated registration has to count
  // as success.
  EXPECT_TRUE(ui::Window::RegisterWindowClass(kClass));
  RECT rc = {0, 0, 100, 60};
  return window.Create(kClass, nullptr, L"t", WS_POPUP, 0, rc);
}

TEST(WindowBase, StoresItselfAtNcCreateAndChainsTheMaps) {
  DerivedWindow window;
  HWND hwnd = CreateTestWindow(window);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(window.hwnd(), hwnd);
  EXPECT_TRUE(window.ncCreateSawHandle);
  ASSERT_FALSE(window.seen.empty());
  // A message sent before WM_NCCREATE finds no stored object and goes to DefWindowProcW, so it
  // cannot appear in the list.
  EXPECT_EQ(window.seen.front(), static_cast<UINT>(WM_NCCREATE));

  EXPECT_EQ(SendMessageW(hwnd, kProbe, 0, 0), 22);
  // DerivedWindow does not know this message; the 11 comes from its base's map.
  EXPECT_EQ(SendMessageW(hwnd, kBaseOnly, 0, 0), 11);
  // Unhandled messages get the default processing.
  SetWindowTextW(hwnd, L"title");
  wchar_t text[16] = {};
  GetWindowTextW(hwnd, text, 16);
  EXPECT_STREQ(text, L"title");

  // WM_NCDESTROY is handled before DestroyWindow returns, so both effects can be checked right
  // after it.
  DestroyWindow(hwnd);
  EXPECT_EQ(window.finalHandle, hwnd);
  EXPECT_EQ(window.hwnd(), nullptr);
}

TEST(WindowBase, AnExceptionInAHandlerStopsAtTheProcedure) {
  DerivedWindow window;
  HWND hwnd = CreateTestWindow(window);
  ASSERT_NE(hwnd, nullptr);
  // The throw leaves the message unhandled, and default processing answers 0 for it.
  EXPECT_EQ(SendMessageW(hwnd, kThrows, 0, 0), 0);
  // The object must still receive messages after the exception.
  EXPECT_EQ(SendMessageW(hwnd, kProbe, 0, 0), 22);
  DestroyWindow(hwnd);
}

// A subclass of this layer that logs which layer saw a probe.
class Layer : public ui::Window {
 public:
  Layer(std::wstring* log, wchar_t mark) : log_(log), mark_(mark) {}

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
    // Marks the probe but leaves it unhandled, so Route passes it on to the previous procedure.
    if (msg == kProbe) *log_ += mark_;
    return ui::Window::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }

 private:
  std::wstring* log_;
  wchar_t mark_;
};

// A foreign subclass as the shadow makes one: the previous procedure kept in a global.
std::wstring* g_foreignLog = nullptr;
WNDPROC g_foreignPrevious = nullptr;
LRESULT CALLBACK ForeignProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kProbe) *g_foreignLog += L'F';
  return CallWindowProcW(g_foreignPrevious, hwnd, msg, wp, lp);
}

std::wstring* g_originalLog = nullptr;
WNDPROC g_buttonProc = nullptr;
// Plays the control's own procedure at the bottom of the chain. It ends the probe with the answer
// 5, which must come back through every layer, and leaves the other messages to the button.
LRESULT CALLBACK OriginalProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kProbe) {
    *g_originalLog += L'O';
    return 5;
  }
  return CallWindowProcW(g_buttonProc, hwnd, msg, wp, lp);
}

struct ControlUnderTest {
  HWND parent;
  HWND control;
};

// Builds a hidden parent with a button and puts OriginalProc under anything a test adds later. The
// log is kept by address, so the string must live as long as probes are sent.
ControlUnderTest MakeControl(std::wstring* log) {
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  HWND control = CreateWindowExW(0, L"Button", L"b", WS_CHILD | BS_PUSHBUTTON, 0, 0, 50, 20,
                                 parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
  g_originalLog = log;
  g_buttonProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OriginalProc)));
  return {parent, control};
}

TEST(WindowSubclass, LayersStackAndAForeignOneChainsAfterThem) {
  std::wstring log;
  ControlUnderTest c = MakeControl(&log);
  Layer first(&log, L'A');
  Layer second(&log, L'B');
  ASSERT_TRUE(first.SubclassWindow(c.control));
  ASSERT_TRUE(second.SubclassWindow(c.control));
  EXPECT_FALSE(second.SubclassWindow(c.control));  // one window per object

  g_foreignLog = &log;
  g_foreignPrevious = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(c.control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ForeignProc)));

  EXPECT_EQ(SendMessageW(c.control, kProbe, 0, 0), 5);
  // The newest procedure runs first: F calls the slot procedure of B, which leads to A and then to
  // O.
  EXPECT_EQ(log, L"FBAO");

  // With the foreign subclass above it, the second layer cannot take itself out of the chain.
  EXPECT_EQ(second.UnsubclassWindow(), nullptr);
  log.clear();
  EXPECT_EQ(SendMessageW(c.control, kProbe, 0, 0), 5);
  EXPECT_EQ(log, L"FBAO");

  // The child goes down with its parent. WM_NCDESTROY runs through the same chain, and each layer
  // clears its handle after the one below has finished.
  DestroyWindow(c.parent);
  EXPECT_EQ(first.hwnd(), nullptr);
  EXPECT_EQ(second.hwnd(), nullptr);
}

TEST(WindowSubclass, AnObjectGoneUnderALaterSubclassLeavesThePassageOpen) {
  std::wstring log;
  ControlUnderTest c = MakeControl(&log);
  // Held by pointer so that the lower layer can be destroyed while the upper one is still in use.
  auto inner = std::make_unique<Layer>(&log, L'A');
  Layer outer(&log, L'B');
  ASSERT_TRUE(inner->SubclassWindow(c.control));
  ASSERT_TRUE(outer.SubclassWindow(c.control));
  // The destructor cannot unhook, because the slot procedure of `outer` is on top. It leaves the
  // previous procedure in the orphan property, so the probe still gets from B to O.
  inner.reset();
  EXPECT_EQ(SendMessageW(c.control, kProbe, 0, 0), 5);
  EXPECT_EQ(log, L"BO");
  // The outer layer is on top and may leave. The window then points to the orphaned slot procedure
  // again, which adds no letter.
  EXPECT_EQ(outer.UnsubclassWindow(), c.control);
  log.clear();
  EXPECT_EQ(SendMessageW(c.control, kProbe, 0, 0), 5);
  EXPECT_EQ(log, L"O");
  DestroyWindow(c.parent);
}

TEST(WindowSubclass, UnsubclassRestoresThePreviousProcedure) {
  std::wstring log;
  ControlUnderTest c = MakeControl(&log);
  Layer layer(&log, L'A');
  ASSERT_TRUE(layer.SubclassWindow(c.control));
  EXPECT_EQ(layer.UnsubclassWindow(), c.control);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(c.control, GWLP_WNDPROC)), &OriginalProc);
  EXPECT_EQ(layer.hwnd(), nullptr);
  // The slot is free again.
  ASSERT_TRUE(layer.SubclassWindow(c.control));
  EXPECT_EQ(SendMessageW(c.control, kProbe, 0, 0), 5);
  EXPECT_EQ(log, L"AO");
  DestroyWindow(c.parent);
}

TEST(TestHelpers, FindChildByIdLooksAtEveryDepth) {
  HWND top = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
  HWND mid = CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 50, 50, top,
                             reinterpret_cast<HMENU>(1), nullptr, nullptr);
  HWND deep = CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 10, 10, mid,
                              reinterpret_cast<HMENU>(2), nullptr, nullptr);
  EXPECT_EQ(ui::testing::FindChildById(top, 1), mid);
  // The window with id 2 is a grandchild of `top`; a lookup among direct children, as GetDlgItem
  // does, would miss it.
  EXPECT_EQ(ui::testing::FindChildById(top, 2), deep);
  EXPECT_EQ(ui::testing::FindChildById(top, 3), nullptr);
  DestroyWindow(top);
}

// Counts the ticks of timer 9 only; other messages, timers with another id included, get the
// default processing.
class TimerCounter : public ui::Window {
 public:
  int ticks = 0;

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
    if (msg == WM_TIMER && wp == 9) {
      ++ticks;
      result = 0;
      return true;
    }
    return ui::Window::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
};

TEST(TestHelpers, StepTimerStopsTheRealTimerSoOnlyStepsCount) {
  TimerCounter window;
  HWND hwnd = CreateTestWindow(window);
  ASSERT_NE(hwnd, nullptr);
  SetTimer(hwnd, 9, 1, nullptr);
  ui::testing::StepTimer(hwnd, 9);
  ui::testing::StepTimer(hwnd, 9);
  // Far longer than the timer's period, so a timer that was still running would be due by now, and
  // pumping its WM_TIMER would push the count above 2.
  Sleep(30);
  ui::testing::PumpPending();
  EXPECT_EQ(window.ticks, 2);
  DestroyWindow(hwnd);
}

}  // namespace
