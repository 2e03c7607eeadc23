/*
 * Checks which channel a dispatched command reaches and when channel timers fire. Tests build a
 * bus, attach channels to its context, then either dispatch a packet or move the fake clock and
 * run one timer check. Handlers run inside that call, on the test's own thread, so results can be
 * asserted on the next line without waiting. The fake tick is shared by the whole process, so the
 * timer fixture sets it again before each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/channel.h"
#include "foundation/channel_timers.h"
#include "foundation/command_ids.h"
#include "foundation/tests/bus_test_support.h"

using bustest::Bus;
using bustest::FakeTick;
using bustest::RecordingChannel;

namespace {

// The id goes into the packet header, which is where a channel's connection filter looks for it.
KVPacketPtr NewPacket(uint32_t connId = 0) {
  KVPacketPtr packet(new KVPacket);
  packet->connId = connId;
  return packet;
}

// ---- Ranges and filters ----

TEST(ChannelRouting, HalfOpenRangesTakeTheirCommandsOnly) {
  Bus bus;
  RecordingChannel download(bus.context.get(), 768, 777);
  RecordingChannel wifi(bus.context.get(), 2048, 2104);
  wifi.AddRange(300, 302);
  // First and end are equal, so this range is empty and must not take even command 0.
  RecordingChannel none(bus.context.get(), 0, 0);

  // The rows sit on the edges of the ranges: 768 and 776 are the first and last commands of [768,
  // 777), while 767 and 777 lie just outside. 300 to 302 do the same for the added range.
  struct Case {
    uint32_t command;
    RecordingChannel* taker;
  } cases[] = {
      {768, &download}, {776, &download}, {777, nullptr}, {767, nullptr},
      {2048, &wifi},    {2103, &wifi},    {2104, nullptr}, {301, &wifi},
      {300, &wifi},     {302, nullptr},   {0, nullptr},
  };
  for (const Case& c : cases) {
    // The counts keep growing over the rows, so each row compares the increase and not the total.
    const size_t before[] = {download.Count(), wifi.Count(), none.Count()};
    KVPacketPtr packet = NewPacket();
    EXPECT_EQ(bus.commMgr->Dispatch(ConnInfo(), c.command, packet), c.taker != nullptr) << c.command;
    EXPECT_EQ(download.Count() - before[0], c.taker == &download ? 1u : 0u) << c.command;
    EXPECT_EQ(wifi.Count() - before[1], c.taker == &wifi ? 1u : 0u) << c.command;
    EXPECT_EQ(none.Count(), 0u) << c.command;
  }
}

// Both channels take the same range and the ConnInfo is left at its default, so the id in the
// packet header alone decides who gets the packet.
TEST(ChannelRouting, ConnectionFilterSeparatesChannelsOfOneRange) {
  Bus bus;
  RecordingChannel first(bus.context.get(), 1536, 1542);
  RecordingChannel second(bus.context.get(), 1536, 1542);
  first.SetConnectionFilter(0x1111, true);
  second.SetConnectionFilter(0x2222, true);

  KVPacketPtr toSecond = NewPacket(0x2222);
  EXPECT_TRUE(bus.commMgr->Dispatch(ConnInfo(), CMD_DL_DATA, toSecond));
  KVPacketPtr toNobody = NewPacket(0x3333);
  // The command is in range for both channels, but neither filter matches 0x3333, so Dispatch
  // reports that nobody took it.
  EXPECT_FALSE(bus.commMgr->Dispatch(ConnInfo(), CMD_DL_DATA, toNobody));
  KVPacketPtr toFirst = NewPacket(0x1111);
  EXPECT_TRUE(bus.commMgr->Dispatch(ConnInfo(), CMD_FILE_SIZE, toFirst));

  ASSERT_EQ(first.Count(), 1u);
  EXPECT_EQ(first.Calls()[0].command, static_cast<uint32_t>(CMD_FILE_SIZE));
  ASSERT_EQ(second.Count(), 1u);
  EXPECT_EQ(second.Calls()[0].command, static_cast<uint32_t>(CMD_DL_DATA));
}

TEST(ChannelRouting, DestroyedChannelGetsNothingAndItsAddressCanBeReused) {
  Bus bus;
  auto* channel = new RecordingChannel(bus.context.get(), 1024, 1040);
  KVPacketPtr packet = NewPacket();
  EXPECT_TRUE(channel->Dispatch(CMD_NETWORK_DATA, packet));
  // The channel's own Dispatch has written the command into the packet it was given.
  EXPECT_EQ(packet->commandId, static_cast<uint32_t>(CMD_NETWORK_DATA));
  delete channel;
  KVPacketPtr later = NewPacket();
  EXPECT_FALSE(bus.commMgr->Dispatch(ConnInfo(), CMD_NETWORK_DATA, later));

  RecordingChannel fresh(bus.context.get(), 1024, 1040);
  KVPacketPtr again = NewPacket();
  EXPECT_TRUE(bus.commMgr->Dispatch(ConnInfo(), CMD_NETWORK_DATA, again));
  EXPECT_EQ(fresh.Count(), 1u);
}

// ---- Timers ----

class ChannelTimers : public ::testing::Test {
 protected:
  // The timer tests count from tick 5000: a 1000 ms timer set at once is due at 6000.
  void SetUp() override { FakeTick() = 5000; }
  // Runs one check on the calling thread. A timer fires at most once in it, however many intervals
  // have passed: a 100 ms timer checked at 5100 and then at 5300 gives two timeouts, not three.
  void CheckAt(uint32_t tick) {
    FakeTick() = tick;
    bus.commMgr->GetTimerManager().Check();
  }
  // A timeout carries its timer's id in the packet's sequence, so timers of one channel can be
  // told apart.
  size_t Timeouts(RecordingChannel& channel, uint16_t id) {
    size_t n = 0;
    for (const auto& call : channel.Calls()) {
      if (call.command == CMD_TIMEOUT && call.sequence == id) ++n;
    }
    return n;
  }

  // The tests keep their channels in locals or delete them, so these are gone before the bus.
  Bus bus;
};

TEST(ChannelTimerExpiry, WrapAwareTest) {
  // Past the wrap the expected count is one lower than the unsigned difference: from 0xFFFFFF00 to
  // 44 the difference is 300, yet the timer is due at 45. A plain now - start >= interval would
  // fail those rows, and the row where now equals start.
  struct Case {
    uint32_t start, interval, now;
    bool expired;
  } cases[] = {
      {1000, 300, 1299, false},
      {1000, 300, 1300, true},
      {1000, 0, 1000, false},  // now = start is never expired
      {1000, 0, 1001, true},
      // 256 ms before the wrap, 300 ms: 299 counted at tick 44, 300 at 45.
      {0xFFFFFF00u, 300, 44, false},
      {0xFFFFFF00u, 300, 45, true},
      {0xFFFFFFFFu, 1, 0, false},
      {0xFFFFFFFFu, 1, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChannelTimerManager::IsExpired(c.start, c.interval, c.now), c.expired)
        << c.start << " " << c.interval << " " << c.now;
  }
}

TEST_F(ChannelTimers, OnceTimerFiresOnceWithItsIdAndIsGone) {
  RecordingChannel channel(bus.context.get(), 512, 513);
  ASSERT_TRUE(channel.SetTimer(7, 1000, true));
  CheckAt(5999);
  EXPECT_EQ(channel.Count(), 0u);
  CheckAt(6000);
  ASSERT_EQ(channel.Count(), 1u);
  const bustest::Call call = channel.Calls()[0];
  EXPECT_EQ(call.command, static_cast<uint32_t>(CMD_TIMEOUT));
  EXPECT_EQ(call.sequence, 7);
  EXPECT_EQ(call.info.connId, 0u);
  EXPECT_EQ(channel.Packets()[0]->commandId, static_cast<uint32_t>(CMD_TIMEOUT));
  CheckAt(9000);
  EXPECT_EQ(channel.Count(), 1u);
  // The false shows that the timer was removed, not just left idle.
  EXPECT_FALSE(channel.ResetTimer(7, 1000));
  EXPECT_EQ(bus.commMgr->GetTimerManager().TimerCount(), 0u);
}

TEST_F(ChannelTimers, RepeatingTimerRestartsFromTheEndOfItsHandler) {
  RecordingChannel channel(bus.context.get(), 512, 513);
  // The handler takes 30 ms of fake time.
  channel.onPacket = [](uint32_t, KVPacketPtr&) { FakeTick() += 30; };
  ASSERT_TRUE(channel.SetTimer(1, 1000, false));
  CheckAt(6000);
  EXPECT_EQ(Timeouts(channel, 1), 1u);
  // If the restart counted from the check's tick 6000 and not from the handler's end, the timer
  // would be due at 7000 and this check would already fire it.
  CheckAt(7029);  // restarted at 6030
  EXPECT_EQ(Timeouts(channel, 1), 1u);
  CheckAt(7030);
  EXPECT_EQ(Timeouts(channel, 1), 2u);
  channel.KillTimer(1);
  CheckAt(20000);
  EXPECT_EQ(Timeouts(channel, 1), 2u);
}

TEST_F(ChannelTimers, SettingARunningTimerRestartsItAndKeepsWhetherItRepeats) {
  RecordingChannel channel(bus.context.get(), 512, 513);
  ASSERT_TRUE(channel.SetTimer(2, 1000, false));
  FakeTick() = 5500;
  // The once flag is ignored for a running timer. Had it been taken, the timeout at 7500 would
  // remove the timer, and the set at 8000 would create a new one with interval 0, which would fire
  // by 9999.
  ASSERT_TRUE(channel.SetTimer(2, 2000, true));  // restarted at 5500, 2000 ms, still repeating
  CheckAt(7499);
  EXPECT_EQ(Timeouts(channel, 2), 0u);
  CheckAt(7500);
  EXPECT_EQ(Timeouts(channel, 2), 1u);
  FakeTick() = 8000;
  ASSERT_TRUE(channel.SetTimer(2, 0, true));  // interval 0 keeps 2000
  CheckAt(9999);
  EXPECT_EQ(Timeouts(channel, 2), 1u);
  CheckAt(10000);
  EXPECT_EQ(Timeouts(channel, 2), 2u);
  EXPECT_TRUE(channel.ResetTimer(2, 100));
  CheckAt(10100);
  EXPECT_EQ(Timeouts(channel, 2), 3u);
  EXPECT_FALSE(channel.ResetTimer(9, 100));  // a reset creates nothing
  EXPECT_EQ(bus.commMgr->GetTimerManager().TimerCount(), 1u);
}

TEST_F(ChannelTimers, TimerSetInsideAHandlerFiresInALaterCheck) {
  RecordingChannel channel(bus.context.get(), 512, 513);
  channel.onPacket = [&](uint32_t, KVPacketPtr& packet) {
    // Timer 3 starts at 5100 with interval 0. A timer is not expired at its own start tick, so it
    // becomes due at 5101.
    if (packet->sequence == 1) channel.SetTimer(3, 0, true);
  };
  ASSERT_TRUE(channel.SetTimer(1, 100, true));
  CheckAt(5100);
  EXPECT_EQ(Timeouts(channel, 1), 1u);
  EXPECT_EQ(Timeouts(channel, 3), 0u);
  CheckAt(5101);
  EXPECT_EQ(Timeouts(channel, 3), 1u);
}

// Both timers are due in the check at 5100. Timer 1 has its turn first, and its handler removes
// timer 2 before that one is reached.
TEST_F(ChannelTimers, TimerKilledInsideAHandlerDoesNotFireLater) {
  RecordingChannel channel(bus.context.get(), 512, 513);
  channel.onPacket = [&](uint32_t, KVPacketPtr& packet) {
    if (packet->sequence == 1) channel.KillTimer(2);
  };
  ASSERT_TRUE(channel.SetTimer(1, 100, false));
  ASSERT_TRUE(channel.SetTimer(2, 100, false));
  CheckAt(5100);
  CheckAt(5300);
  EXPECT_EQ(Timeouts(channel, 1), 2u);
  EXPECT_EQ(Timeouts(channel, 2), 0u);
}

TEST_F(ChannelTimers, OnceTimerReArmedByItsOwnHandlerKeepsRunning) {
  RecordingChannel channel(bus.context.get(), 512, 513);
  int rearm = 2;
  channel.onPacket = [&](uint32_t, KVPacketPtr& packet) {
    // The timeouts at 5500 and 6000 arm the timer again, while the one at 6500 finds rearm at 0
    // and lets it go. Removing a once timer after its handler must not discard the new setting.
    if (packet->sequence == 4 && rearm-- > 0) channel.SetTimer(4, 500, true);
  };
  ASSERT_TRUE(channel.SetTimer(4, 500, true));
  CheckAt(5500);
  CheckAt(6000);
  CheckAt(6500);
  CheckAt(9000);
  EXPECT_EQ(Timeouts(channel, 4), 3u);
  EXPECT_EQ(bus.commMgr->GetTimerManager().TimerCount(), 0u);
}

TEST_F(ChannelTimers, OnceTimerKilledAndSetAgainByItsOwnHandlerRuns) {
  RecordingChannel channel(bus.context.get(), 512, 513);
  bool again = true;
  channel.onPacket = [&](uint32_t, KVPacketPtr&) {
    if (!again) return;
    again = false;
    // Unlike a plain set, this removes the running timer first, so the following set makes a new
    // one, due at 6000.
    channel.KillTimer(4);
    channel.SetTimer(4, 500, true);
  };
  ASSERT_TRUE(channel.SetTimer(4, 500, true));
  CheckAt(5500);
  CheckAt(6000);
  EXPECT_EQ(Timeouts(channel, 4), 2u);
}

TEST_F(ChannelTimers, TimerSetAndKilledInOneHandlerNeverFires) {
  RecordingChannel channel(bus.context.get(), 512, 513);
  channel.onPacket = [&](uint32_t, KVPacketPtr& packet) {
    if (packet->sequence != 1) return;
    channel.SetTimer(5, 10, true);
    // The reset acts on a timer that was set within the same handler. The kill must still win,
    // whichever interval was in force.
    channel.ResetTimer(5, 20);
    channel.KillTimer(5);
  };
  ASSERT_TRUE(channel.SetTimer(1, 100, true));
  CheckAt(5100);
  CheckAt(6000);
  CheckAt(9000);
  EXPECT_EQ(Timeouts(channel, 5), 0u);
  EXPECT_EQ(bus.commMgr->GetTimerManager().TimerCount(), 0u);
}

TEST_F(ChannelTimers, ChannelDestroyedInItsOwnHandlerGetsNoFurtherCalls) {
  // Calls are counted outside the channel: after its destruction nothing may reach it.
  static int calls = 0;
  // A static keeps its value when the test is repeated in one process.
  calls = 0;
  class SelfDestroying : public CChannel {
   public:
    explicit SelfDestroying(BusContext* context) : CChannel(context, 2304, 2305) {}
    bool OnPacket(const ConnInfo&, uint32_t, KVPacketPtr&) override {
      ++calls;
      // The object is gone after this, so the return must not touch a member. Its timer 2 is due
      // in the same check and must be skipped, while the other channel's timer still fires.
      delete this;
      return true;
    }
  };
  SelfDestroying* channel = new SelfDestroying(bus.context.get());
  RecordingChannel other(bus.context.get(), 512, 513);
  ASSERT_TRUE(channel->SetTimer(1, 100, false));
  ASSERT_TRUE(channel->SetTimer(2, 100, false));
  ASSERT_TRUE(other.SetTimer(1, 100, false));
  CheckAt(5100);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Timeouts(other, 1), 1u);
  CheckAt(5300);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Timeouts(other, 1), 2u);
  EXPECT_EQ(bus.commMgr->GetTimerManager().TimerCount(), 1u);
}

TEST_F(ChannelTimers, DestroyingAChannelRemovesItsTimers) {
  auto* channel = new RecordingChannel(bus.context.get(), 512, 513);
  ASSERT_TRUE(channel->SetTimer(1, 100, false));
  ASSERT_TRUE(channel->SetTimer(2, 100, true));
  EXPECT_EQ(bus.commMgr->GetTimerManager().TimerCount(), 2u);
  delete channel;
  EXPECT_EQ(bus.commMgr->GetTimerManager().TimerCount(), 0u);
  CheckAt(9000);  // nothing to call
}

TEST_F(ChannelTimers, FailingHandlerDoesNotStopTheOtherTimers) {
  RecordingChannel channel(bus.context.get(), 512, 513);
  channel.onPacket = [](uint32_t, KVPacketPtr& packet) {
    // The thrown value is a C string, not a std::exception, and must not leave the check. The
    // recorder notes the call before it runs this reaction, so the failed timeout is counted, and
    // timer 1 still repeats at 5200.
    if (packet->sequence == 1) throw "handler failed";
  };
  ASSERT_TRUE(channel.SetTimer(1, 100, false));
  ASSERT_TRUE(channel.SetTimer(2, 100, false));
  CheckAt(5100);
  EXPECT_EQ(Timeouts(channel, 1), 1u);
  EXPECT_EQ(Timeouts(channel, 2), 1u);
  CheckAt(5200);
  EXPECT_EQ(Timeouts(channel, 1), 2u);
}

}  // namespace
