// Timer: the tick gets the user value, ticks keep coming until the stop, a stop from inside a
// tick ends the thread, and a stop during a long wait between ticks ends it at once.
#include "foundation/timer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct TickLog {
  std::atomic<int> ticks{0};
  std::atomic<void*> lastUser{nullptr};
  int stopAfter = 0;  // 0: never from inside
  Timer* timer = nullptr;
  std::atomic<int> stopAnswer{0};
  HANDLE reached = nullptr;  // set once `reachAt` ticks were seen
  int reachAt = 0;
};

void RecordTick(void* user) {
  auto* log = static_cast<TickLog*>(user);
  log->lastUser = user;
  int n = ++log->ticks;
  if (log->reached != nullptr && n == log->reachAt) SetEvent(log->reached);
  if (log->stopAfter != 0 && n == log->stopAfter) log->stopAnswer = log->timer->Stop();
}

TEST(Timer, CallsItsTickWithTheUserValueUntilStopped) {
  TickLog log;
  log.reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  log.reachAt = 3;
  Timer timer;
  timer.SetTick(&RecordTick, 5, &log);
  HANDLE h = timer.Start();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(WaitForSingleObject(log.reached, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(log.lastUser.load(), &log);
  EXPECT_EQ(timer.Stop(), 1);
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  const int after = log.ticks;
  Sleep(30);
  EXPECT_EQ(log.ticks, after);
  CloseHandle(log.reached);
}

TEST(Timer, StopFromInsideATickEndsTheThread) {
  TickLog log;
  Timer timer;
  log.timer = &timer;
  log.stopAfter = 2;
  timer.SetTick(&RecordTick, 1, &log);
  HANDLE h = timer.Start();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(log.ticks, 2);
  EXPECT_EQ(log.stopAnswer, 1);
}

// Between ticks the thread waits for its due time or its stop: a stop long before the next tick
// is due ends it without that tick, and so does a timer with nothing to call.
TEST(Timer, StopDuringTheWaitForTheNextTickEndsItWithoutATick) {
  struct Case {
    const char* name;
    bool withTick;
  } cases[] = {{"a tick an hour away", true}, {"no tick function", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickLog log;
    Timer timer;
    if (c.withTick) timer.SetTick(&RecordTick, 3600 * 1000, &log);
    HANDLE h = timer.Start();
    ASSERT_NE(h, nullptr);
    Sleep(20);
    EXPECT_EQ(timer.Stop(), 1);
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(log.ticks, 0);
  }
}

}  // namespace
