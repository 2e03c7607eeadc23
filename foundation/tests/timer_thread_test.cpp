// ITimerThread: cooperative stop from outside, from inside a tick, from a window thread that the
// tick is repainting, a restart while the old tick still runs, and destruction inside a tick.
#include "foundation/timer_thread.h"

#include "foundation/unhandled.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace {

// A periodic thread like the program's tick timers: tests the stop flag before every tick.
class Ticker : public ITimerThread {
 public:
  explicit Ticker(std::function<void(Ticker*)> tick) : tick_(std::move(tick)) {}
  ~Ticker() override { Join(); }
  std::atomic<int> ticks{0};

 protected:
  void Run() override {
    while (!IsStopped()) {
      ++ticks;
      tick_(this);
      Sleep(1);
    }
  }

 private:
  std::function<void(Ticker*)> tick_;
};

TEST(ITimerThread, StopWithoutAThreadAnswersMinusOne) {
  Ticker t([](Ticker*) {});
  EXPECT_FALSE(t.IsStopped());
  EXPECT_EQ(t.Stop(), -1);
}

TEST(ITimerThread, StartTicksUntilStopped) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Ticker t([done](Ticker* self) {
    if (self->ticks == 5) SetEvent(done);
  });
  HANDLE h = t.Start();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(t.Start(), h);  // already running: nothing new is started
  ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(t.Stop(), 1);
  EXPECT_TRUE(t.IsStopped());
  EXPECT_EQ(t.Stop(), -1);
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);  // it leaves by itself
  int after = t.ticks;
  Sleep(20);
  EXPECT_EQ(t.ticks, after);
  CloseHandle(done);
}

TEST(ITimerThread, StopFromInsideATick) {
  std::atomic<int> answer{0};
  Ticker t([&answer](Ticker* self) {
    if (self->ticks == 3) answer = self->Stop();
  });
  HANDLE h = t.Start();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(t.ticks, 3);
  EXPECT_EQ(t.Stop(), -1);
  // And it can be started again.
  answer = 0;
  HANDLE h2 = t.Start();
  ASSERT_NE(h2, nullptr);
  Sleep(20);
  EXPECT_EQ(t.Stop(), 1);
}

std::string g_unhandled;
void RecordUnhandled(const char* line) { g_unhandled += line; }

TEST(ITimerThread, AnExceptionInATickEndsTheThreadAndIsReported) {
  g_unhandled.clear();
  mimsa::UnhandledSink previous = mimsa::SetUnhandledSink(RecordUnhandled);
  Ticker t([](Ticker*) { throw "tick failed"; });
  HANDLE h = t.Start();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  mimsa::SetUnhandledSink(previous);
  EXPECT_NE(g_unhandled.find("tick failed"), std::string::npos) << g_unhandled;
  EXPECT_EQ(t.Stop(), -1);  // the thread is gone
}

LRESULT CALLBACK CountingWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP) {
    auto* count = reinterpret_cast<std::atomic<int>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    ++*count;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// A message-only window of the calling thread that counts the WM_APP "repaints" it serves.
HWND CreateCountingWindow(std::atomic<int>* repaints) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = CountingWndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"pm_timer_test_window";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
  if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(repaints));
  return hwnd;
}

// The window thread stops the timer while a tick waits for that window to repaint; Stop must
// not wait for the tick, and the destructor must let the tick's repaint through.
TEST(ITimerThread, StopFromTheWindowThreadThatTheTickRepaints) {
  std::atomic<int> repaints{0};
  HWND hwnd = CreateCountingWindow(&repaints);
  ASSERT_NE(hwnd, nullptr);

  HANDLE inTick = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> stopReturned{false};
  std::atomic<int> ticksAfterStop{0};
  auto* t = new Ticker([&](Ticker*) {
    if (stopReturned) ++ticksAfterStop;
    SetEvent(inTick);
    SendMessageW(hwnd, WM_APP, 0, 0);  // blocks until the window thread serves it
  });
  ASSERT_NE(t->Start(), nullptr);
  ASSERT_EQ(WaitForSingleObject(inTick, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(t->Stop(), 1);  // returns while the tick is still waiting for this thread
  stopReturned = true;
  EXPECT_EQ(repaints, 0);
  delete t;  // serves the repaint, then the thread leaves
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(ticksAfterStop, 0);
  DestroyWindow(hwnd);
  CloseHandle(inTick);
}

struct Nudge {
  HWND hwnd;
  HANDLE done;
  std::atomic<bool> sent{false};
};

// Gives the window thread a newer message when it has not got on within 30 s.
DWORD WINAPI NudgeUnlessDone(void* arg) {
  auto* nudge = static_cast<Nudge*>(arg);
  if (WaitForSingleObject(nudge->done, 30000) == WAIT_TIMEOUT) {
    nudge->sent = true;
    SendNotifyMessageW(nudge->hwnd, WM_NULL, 0, 0);
  }
  return 0;
}

// The tick's repaint already waits in the window thread's queue, and that thread has looked at
// its queue since (GetQueueStatus marks what it reports as seen): destroying the timer must still
// serve the repaint rather than wait for some newer message.
TEST(ITimerThread, DestroyServesARepaintTheWindowThreadHasAlreadySeen) {
  std::atomic<int> repaints{0};
  HWND hwnd = CreateCountingWindow(&repaints);
  ASSERT_NE(hwnd, nullptr);

  std::atomic<bool> sending{false};
  auto* t = new Ticker([&](Ticker*) {
    sending = true;
    SendMessageW(hwnd, WM_APP, 0, 0);
  });
  ASSERT_NE(t->Start(), nullptr);
  bool queued = false;
  for (int i = 0; i < 2000 && !queued; ++i) {
    queued = sending && (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0;
    if (!queued) Sleep(5);
  }
  ASSERT_TRUE(queued) << "the tick's repaint never reached the window thread's queue";
  EXPECT_EQ(t->Stop(), 1);

  Nudge nudge;
  nudge.hwnd = hwnd;
  nudge.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE watcher = CreateThread(nullptr, 0, NudgeUnlessDone, &nudge, 0, nullptr);
  ASSERT_NE(watcher, nullptr);
  delete t;
  SetEvent(nudge.done);
  WaitForSingleObject(watcher, INFINITE);
  CloseHandle(watcher);
  CloseHandle(nudge.done);
  EXPECT_FALSE(nudge.sent) << "the destructor waited until a newer message came";
  EXPECT_EQ(repaints, 1);
  DestroyWindow(hwnd);
}

// Started again while the stopped thread is still inside its tick: the old thread stays stopped.
TEST(ITimerThread, RestartWhileTheOldTickStillRuns) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE inTick = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD firstThread = 0;
  std::atomic<int> firstThreadTicks{0};
  std::atomic<int> otherTicks{0};
  Ticker t([&](Ticker*) {
    DWORD me = GetCurrentThreadId();
    if (firstThread == 0) firstThread = me;
    if (me == firstThread) {
      ++firstThreadTicks;
      SetEvent(inTick);
      WaitForSingleObject(release, 10000);
    } else {
      ++otherTicks;
    }
  });
  HANDLE first = t.Start();
  ASSERT_NE(first, nullptr);
  HANDLE firstCopy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first, GetCurrentProcess(), &firstCopy, 0,
                              FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_EQ(WaitForSingleObject(inTick, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(t.Stop(), 1);
  HANDLE second = t.Start();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_FALSE(t.IsStopped());
  SetEvent(release);
  ASSERT_EQ(WaitForSingleObject(firstCopy, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(firstThreadTicks, 1);
  for (int i = 0; i < 1000 && otherTicks < 3; ++i) Sleep(5);
  EXPECT_GE(otherTicks, 3);
  EXPECT_EQ(t.Stop(), 1);
  CloseHandle(firstCopy);
  CloseHandle(release);
  CloseHandle(inTick);
}

// A timer destroyed from inside its own tick: the thread cannot wait for itself; it leaves
// without touching the freed object.
class SelfDeleting : public ITimerThread {
 public:
  SelfDeleting(HANDLE go, HANDLE deleted) : go_(go), deleted_(deleted) {}

 protected:
  void Run() override {
    HANDLE deleted = deleted_;  // members are gone after the tick
    WaitForSingleObject(go_, 10000);
    while (!IsStopped()) {
      delete this;
      SetEvent(deleted);
    }
  }

 private:
  HANDLE go_;
  HANDLE deleted_;
};

TEST(ITimerThread, DestroyedInsideItsOwnTick) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE deleted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto* t = new SelfDeleting(go, deleted);
  HANDLE h = t->Start();
  ASSERT_NE(h, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(deleted, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(copy, 10000), WAIT_OBJECT_0);
  CloseHandle(copy);
  CloseHandle(go);
  CloseHandle(deleted);
}

}  // namespace
