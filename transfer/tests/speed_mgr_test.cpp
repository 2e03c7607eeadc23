// The speed managers: one per kind, the window arithmetic on an injected clock, tick wrap.
#include "transfer/ondrel/speed_mgr.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Ondrel::CSpeedMgr;

// This clock is shared by the tests that inject FakeTicks. Each of them sets it before building
// its manager, so no value left by an earlier test leaks in.
uint32_t g_now = 0;
uint32_t FakeTicks() { return g_now; }

TEST(SpeedMgrTest, OneManagerPerKindAndUnknownKindsShareTheFirst) {
  CSpeedMgr& all = CSpeedMgr::Instance(CSpeedMgr::TYPE_ALL_DOWNLOAD);
  EXPECT_EQ(&CSpeedMgr::Instance(7), &all);
  EXPECT_EQ(&CSpeedMgr::Instance(-1), &all);
  EXPECT_NE(&CSpeedMgr::Instance(CSpeedMgr::TYPE_HTTP_DOWNLOAD), &all);
  EXPECT_EQ(&CSpeedMgr::Instance(CSpeedMgr::TYPE_HTTP_DOWNLOAD),
            &CSpeedMgr::Instance(CSpeedMgr::TYPE_HTTP_DOWNLOAD));
}

TEST(SpeedMgrTest, ThreadsAskingAtOnceGetTheSameManager) {
  // The flag holds the threads back until all eight exist, so their first calls to Instance
  // overlap as far as possible.
  std::atomic<bool> go{false};
  std::vector<CSpeedMgr*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) Sleep(0);
      // Each thread writes only its own slot, and the slots are read after the joins, so the
      // vector needs no lock.
      seen[i] = &CSpeedMgr::Instance(CSpeedMgr::TYPE_P2P_CTRLUPLOAD);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (CSpeedMgr* m : seen) EXPECT_EQ(m, seen[0]);
}

TEST(SpeedMgrTest, TheProcessManagersHaveNoLimitAndCountNothing) {
  CSpeedMgr& m = CSpeedMgr::Instance(CSpeedMgr::TYPE_HTTP_DOWNLOAD);
  EXPECT_EQ(m.GetRemaining(), 0x0FFFFFFFu);
  EXPECT_EQ(m.GetLimitKB(), 0u);
  // The preset 77 proves that Charge writes the wait even when it returns false.
  uint32_t wait = 77;
  EXPECT_FALSE(m.Charge(5000, wait));
  EXPECT_EQ(wait, 0u);
  m.Account(5000);
  EXPECT_EQ(m.totalBytes(), 0u);
  EXPECT_EQ(m.windowBytes(), 0u);
}

TEST(SpeedMgrTest, WindowOfOneSecondAgainstALimit) {
  g_now = 5000;
  CSpeedMgr m(&FakeTicks);
  m.SetLimit(1000);
  uint32_t wait = 1;
  EXPECT_FALSE(m.Charge(600, wait));
  EXPECT_EQ(wait, 0u);
  g_now += 500;
  EXPECT_EQ(m.GetRemaining(), 400u);
  EXPECT_FALSE(m.Charge(400, wait));  // exactly at the limit is within it
  EXPECT_EQ(m.GetRemaining(), 0u);
  // 600 + 400 + 1 = 1001 exceeds 1000. The wait is the full 1000, although the window has only 500
  // ms left, and the byte over the limit is still counted.
  EXPECT_TRUE(m.Charge(1, wait));
  EXPECT_EQ(wait, 1000u);
  EXPECT_EQ(m.windowBytes(), 1001u);

  g_now = 6000;  // 1000 ms after the window began: still the same window
  // A charge of zero bytes still reports the limit as exceeded, because the 1001 bytes stay in
  // this window.
  EXPECT_TRUE(m.Charge(0, wait));
  // At 1001 ms a new window opens, holding only the 10 new bytes, while the total keeps growing:
  // 1001 + 10 = 1011.
  g_now = 6001;
  EXPECT_FALSE(m.Charge(10, wait));
  EXPECT_EQ(wait, 0u);
  EXPECT_EQ(m.windowBytes(), 10u);
  EXPECT_EQ(m.totalBytes(), 1011u);
}

TEST(SpeedMgrTest, RemainingOpensANewWindowWhenTheOldOneExpired) {
  g_now = 100;
  CSpeedMgr m(&FakeTicks);
  m.SetLimit(4096);
  uint32_t wait;
  EXPECT_TRUE(m.Charge(5000, wait));
  EXPECT_EQ(m.GetRemaining(), 0u);
  g_now = 1200;
  // Asking for the remainder is enough to roll the window over: 1200 - 100 = 1100 ms have passed,
  // so the 5000 bytes are dropped without any new charge.
  EXPECT_EQ(m.GetRemaining(), 4096u);
  EXPECT_EQ(m.windowBytes(), 0u);
  EXPECT_EQ(m.GetLimitKB(), 4u);
  // The KB figure rounds down, so 1023 reads as 0, the same value a manager without a limit gives.
  m.SetLimit(1023);
  EXPECT_EQ(m.GetLimitKB(), 0u);
}

TEST(SpeedMgrTest, TickWrapMeasuresTheTimePassed) {
  g_now = 0xFFFFFF00u;
  CSpeedMgr m(&FakeTicks);
  m.SetLimit(1000);
  uint32_t wait;
  EXPECT_FALSE(m.Charge(900, wait));
  // Unsigned subtraction gives 0x100 - 0xFFFFFF00 = 0x200, so the wrap does not look like a huge
  // gap. The window still holds 900 bytes, and 200 more pass the limit.
  g_now = 0x100;  // 512 ms later, across the wrap: same window
  EXPECT_TRUE(m.Charge(200, wait));
  g_now = 0x2F0;  // 1008 ms after the window began
  EXPECT_FALSE(m.Charge(200, wait));
  EXPECT_EQ(m.windowBytes(), 200u);
}

TEST(SpeedMgrTest, AccountCountsOnlyWhileCounting) {
  g_now = 0;
  CSpeedMgr m(&FakeTicks);
  m.SetLimit(1000);
  // Setting a limit does not switch Account on; it ignores bytes until SetCounting(true).
  m.Account(300);
  EXPECT_EQ(m.windowBytes(), 0u);
  EXPECT_EQ(m.totalBytes(), 0u);
  m.SetCounting(true);
  m.Account(300);
  EXPECT_EQ(m.windowBytes(), 300u);
  EXPECT_EQ(m.GetRemaining(), 700u);
  // Accounting never tests the limit, but a charge then sees the bytes.
  m.Account(800);
  uint32_t wait;
  // 300 + 800 = 1100 is over 1000, so even an empty charge reports it.
  EXPECT_TRUE(m.Charge(0, wait));
  EXPECT_EQ(m.totalBytes(), 1100u);
}

}  // namespace
