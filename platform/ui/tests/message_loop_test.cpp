/*
 * Checks the order in which a message loop asks its filters, removal of a filter from inside its
 * own call, and how Run moves between queued messages and idle work until WM_QUIT. The filters
 * append a mark to a shared string, so that string shows who saw a message and when. Two tests
 * pass a message straight to PreTranslateMessage, while the idle test goes through the real queue
 * of the thread.
 */
#include "platform/ui/message_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr UINT kWork = WM_APP + 10;

// Logs the work messages it sees; consumes them when told to, removes itself when told to.
class LoggingFilter : public ui::MessageFilter {
 public:
  LoggingFilter(std::string* log, char mark, bool consume, ui::MessageLoop* removeFrom = nullptr)
      : log_(log), mark_(mark), consume_(consume), removeFrom_(removeFrom) {}
  bool PreTranslateMessage(MSG* msg) override {
    if (msg->message != kWork) return false;
    *log_ += mark_;
    if (removeFrom_ != nullptr) removeFrom_->RemoveMessageFilter(this);
    return consume_;
  }

 private:
  std::string* log_;
  char mark_;
  bool consume_;
  ui::MessageLoop* removeFrom_;
};

// Counts its runs; posts the work message on the first and WM_QUIT on the second run.
class ScriptedIdle : public ui::IdleHandler {
 public:
  int runs = 0;
  int exitCode = 3;
  void OnIdle() override {
    ++runs;
    // A thread message belongs to no window, so dispatching it would reach no procedure; the
    // filter is where its arrival shows.
    if (runs == 1) PostThreadMessageW(GetCurrentThreadId(), kWork, 0, 0);
    if (runs == 2) PostQuitMessage(exitCode);
  }
};

TEST(MessageLoop, FiltersRunNewestFirstAndAConsumerEndsTheChain) {
  std::string log;
  ui::MessageLoop loop;
  LoggingFilter older(&log, 'o', false);
  LoggingFilter consumer(&log, 'c', true);
  LoggingFilter newest(&log, 'n', false);
  loop.AddMessageFilter(&older);
  loop.AddMessageFilter(&consumer);
  loop.AddMessageFilter(&newest);
  loop.AddMessageFilter(&newest);  // present already
  MSG msg = {nullptr, kWork, 0, 0, 0, {0, 0}};
  EXPECT_TRUE(loop.PreTranslateMessage(&msg));
  // 'n' lets the message pass, 'c' consumes it and 'o' is not asked. A single 'n' also shows that
  // the repeated add had no effect.
  EXPECT_EQ(log, "nc");
  loop.RemoveMessageFilter(&consumer);
  log.clear();
  EXPECT_FALSE(loop.PreTranslateMessage(&msg));
  EXPECT_EQ(log, "no");
}

TEST(MessageLoop, AFilterMayRemoveItselfWhileTheChainRuns) {
  std::string log;
  ui::MessageLoop loop;
  LoggingFilter older(&log, 'o', false);
  LoggingFilter once(&log, '1', false, &loop);
  loop.AddMessageFilter(&older);
  loop.AddMessageFilter(&once);
  MSG msg = {nullptr, kWork, 0, 0, 0, {0, 0}};
  loop.PreTranslateMessage(&msg);
  loop.PreTranslateMessage(&msg);
  // The first pass logs "1o", so the chain goes on after the removal; the second adds only "o".
  EXPECT_EQ(log, "1oo");
}

TEST(MessageLoop, IdleHandlersRunWhenTheQueueEmptiesAndRunEndsWithTheQuitCode) {
  std::string log;
  ui::MessageLoop loop;
  ScriptedIdle idle;
  LoggingFilter filter(&log, 'w', true);
  loop.AddIdleHandler(&idle);
  loop.AddMessageFilter(&filter);
  // Idle run 1 posts the work message, the filter logs it, and idle run 2 posts the quit code 3.
  EXPECT_EQ(loop.Run(), 3);
  EXPECT_EQ(idle.runs, 2);
  EXPECT_EQ(log, "w");

  // A removed handler no longer runs.
  loop.RemoveIdleHandler(&idle);
  PostQuitMessage(4);
  EXPECT_EQ(loop.Run(), 4);
  EXPECT_EQ(idle.runs, 2);
}

TEST(AppModule, OneLoopPerThread) {
  ui::MessageLoop loop;
  ui::MessageLoop other;
  ui::AppModule& module = ui::AppModule::Instance();
  EXPECT_EQ(module.GetMessageLoop(), nullptr);
  EXPECT_TRUE(module.AddMessageLoop(&loop));
  EXPECT_FALSE(module.AddMessageLoop(&other));
  EXPECT_EQ(module.GetMessageLoop(), &loop);
  EXPECT_TRUE(module.RemoveMessageLoop());
  EXPECT_EQ(module.GetMessageLoop(), nullptr);
}

}  // namespace
