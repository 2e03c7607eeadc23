/*
 * Exercises the command bus end to end: Post queues a packet in a bounded ring, and a dispatch
 * pass takes it out and calls the channel whose range covers the command. A RecordingChannel
 * stands at the far end and keeps its calls for the assertions. Some tests run the passes by hand,
 * so the order of events is fixed. Others run DispatchLoop on a thread of their own, and these
 * must call RequestStop before joining it. Dispatch skips the ring and runs the handler directly
 * in the caller.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/tests/bus_test_support.h"

using bustest::Bus;
using bustest::FakeTick;
using bustest::RecordingChannel;

namespace {

// Tags a packet with its poster under key 1 and its index under key 2, so a handler can check the
// order of arrival later.
KVPacketPtr Numbered(int32_t poster, int32_t index) {
  KVPacketPtr packet(new KVPacket);
  packet->SetInt32(1, poster);
  packet->SetInt32(2, index);
  return packet;
}

TEST(PacketRing, FullRingDropsTheNewPacketUntilOneIsPopped) {
  Bus bus;
  RecordingChannel channel(bus.context.get(), 1024, 1040);
  EXPECT_EQ(bus.commMgr->GetRingFill(), 0u);
  // Exactly as many packets as the ring holds: all 1024 go in and none is counted as dropped.
  for (int i = 0; i < 1024; ++i) bus.commMgr->Post(ConnInfo(), 1026, Numbered(0, i));
  EXPECT_EQ(bus.commMgr->GetDrops().ringFull.load(), 0u);
  EXPECT_EQ(bus.commMgr->GetRingFill(), 1024u);
  bus.commMgr->Post(ConnInfo(), 1026, Numbered(0, 1024));
  EXPECT_EQ(bus.commMgr->GetDrops().ringFull.load(), 1u);
  EXPECT_EQ(bus.commMgr->GetRingFill(), 1024u);  // the dropped one is not counted

  // One pass takes one packet, index 0. That frees a single slot, which the post of index 1025
  // below then fills.
  ASSERT_TRUE(bus.commMgr->DispatchPass());
  ASSERT_EQ(channel.Count(), 1u);
  EXPECT_EQ(bus.commMgr->GetRingFill(), 1023u);
  bus.commMgr->Post(ConnInfo(), 1026, Numbered(0, 1025));
  EXPECT_EQ(bus.commMgr->GetDrops().ringFull.load(), 1u);

  // A pass delivers at most one packet, so the 1024 queued ones need 1024 passes. The other 76 run
  // on an empty ring and must do no harm.
  for (int i = 0; i < 1100; ++i) bus.commMgr->DispatchPass();
  EXPECT_EQ(bus.commMgr->GetRingFill(), 0u);
  std::vector<int32_t> order;
  for (const KVPacketPtr& packet : channel.Packets()) {
    // Starts at -1, which is no valid index, so a packet without the value fails the comparison
    // below.
    int32_t index = -1;
    packet->GetInt32(2, index);
    order.push_back(index);
  }
  ASSERT_EQ(order.size(), 1025u);
  for (int i = 0; i < 1024; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(order[1024], 1025);  // 1024 was the one dropped
}

TEST(PacketRing, PostStampsTheCommandAndKeepsTheConnectionInfo) {
  Bus bus;
  RecordingChannel channel(bus.context.get(), 768, 777);
  ConnInfo info;
  info.connId = 5;
  info.peerAddr = 0x0100007F;
  info.peerPort = 0x3412;
  info.connId2 = 5;
  info.stream = 1;
  KVPacketPtr packet(new KVPacket);
  // A different number is set first, to show that Post overwrites it with the command it is given.
  packet->commandId = 1;
  bus.commMgr->Post(info, CMD_STOPDL, packet);
  EXPECT_EQ(packet->commandId, static_cast<uint32_t>(CMD_STOPDL));
  bus.commMgr->DispatchPass();
  ASSERT_EQ(channel.Count(), 1u);
  const bustest::Call call = channel.Calls()[0];
  EXPECT_EQ(call.command, static_cast<uint32_t>(CMD_STOPDL));
  EXPECT_EQ(call.info.connId, 5u);
  EXPECT_EQ(call.info.peerAddr, 0x0100007Fu);
  EXPECT_EQ(call.info.peerPort, 0x3412);
  EXPECT_EQ(call.info.stream, 1u);
  // Nobody's command is dropped without a call.
  bus.commMgr->Post(ConnInfo(), 9999, KVPacketPtr(new KVPacket));
  // 9999 is outside the channel's range, so this pass takes the packet without calling it and the
  // count stays at 1.
  bus.commMgr->DispatchPass();
  EXPECT_EQ(channel.Count(), 1u);
}

TEST(MessageBus, PostsFromSeveralThreadsAllArriveInPosterOrder) {
  Bus bus(false);
  RecordingChannel channel(bus.context.get(), 2560, 2595);
  std::atomic<int> delivered{0};
  const int kPosters = 4;
  const int kEach = 5000;
  std::vector<std::vector<int32_t>> seen(kPosters);
  channel.onPacket = [&](uint32_t, KVPacketPtr& packet) {
    int32_t poster = -1, index = -1;
    packet->GetInt32(1, poster);
    packet->GetInt32(2, index);
    seen[poster].push_back(index);  // dispatcher thread only
    delivered.fetch_add(1);
  };
  std::thread dispatcher([&] { bus.commMgr->DispatchLoop(); });
  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        // Stay below the ring's capacity: every post must then arrive.
        while (posted.load() - delivered.load() > 900) Sleep(1);
        // Counted before the post, so a packet on its way is already included. The check above and
        // this step are not atomic together: all four posters may pass the check at a difference
        // of 900, which gives 904 at most, still under 1024.
        posted.fetch_add(1);
        bus.commMgr->Post(ConnInfo(), 2561 + p, Numbered(p, i));
      }
    });
  }
  for (std::thread& t : posters) t.join();
  // Gives up after about 30 seconds, so a lost packet fails the assertion below instead of hanging
  // the test.
  for (int waited = 0; delivered.load() < kPosters * kEach && waited < 30000; waited += 10) Sleep(10);
  // The loop must be told to stop before the join, which would otherwise wait forever. After the
  // join the main thread may read seen without a lock.
  bus.commMgr->RequestStop();
  dispatcher.join();

  EXPECT_EQ(bus.commMgr->GetDrops().ringFull.load(), 0u);
  ASSERT_EQ(delivered.load(), kPosters * kEach);
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
  }
}

TEST(MessageBus, TimersAreCheckedOnlyAfterMoreThan100Milliseconds) {
  Bus bus;
  RecordingChannel channel(bus.context.get(), 512, 513);
  FakeTick() = 20000;
  ASSERT_TRUE(channel.SetTimer(1, 10, false));
  bus.commMgr->DispatchPass();  // the loop starts at 20000
  // 50 and then 100 milliseconds after the start are both not more than 100, so neither pass calls
  // the channel.
  FakeTick() = 20050;
  bus.commMgr->DispatchPass();
  FakeTick() = 20100;
  bus.commMgr->DispatchPass();
  EXPECT_EQ(channel.Count(), 0u);
  // 101 milliseconds after 20000 the timers are checked, and the next interval counts from 20101.
  FakeTick() = 20101;
  bus.commMgr->DispatchPass();
  EXPECT_EQ(channel.Count(), 1u);
  // Only 49 milliseconds after the last check. Measured from 20000 it would be 150, and the timer
  // would fire.
  FakeTick() = 20150;
  bus.commMgr->DispatchPass();
  EXPECT_EQ(channel.Count(), 1u);
  // 20202 - 20101 = 101, so a second check is due. The timer fires again without having been set
  // again.
  FakeTick() = 20202;
  bus.commMgr->DispatchPass();
  EXPECT_EQ(channel.Count(), 2u);
}

TEST(MessageBus, AFailingHandlerEndsOnlyItsPass) {
  Bus bus;
  RecordingChannel channel(bus.context.get(), 1024, 1040);
  // Two unrelated types are thrown, a C string and a standard exception. A pass that caught just
  // one of them would let the other out of DispatchPass.
  channel.onPacket = [](uint32_t command, KVPacketPtr&) {
    if (command == 1025) throw "invalid packet.";
    if (command == 1027) throw std::runtime_error("not a C string");
  };
  bus.commMgr->Post(ConnInfo(), 1025, KVPacketPtr(new KVPacket));
  bus.commMgr->Post(ConnInfo(), 1027, KVPacketPtr(new KVPacket));
  bus.commMgr->Post(ConnInfo(), 1026, KVPacketPtr(new KVPacket));
  // A pass whose handler threw still returns true, and the packet behind it is delivered by the
  // next pass.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bus.commMgr->DispatchPass());
  ASSERT_EQ(channel.Count(), 3u);
  EXPECT_EQ(channel.Calls()[2].command, 1026u);
}

TEST(MessageBus, DispatchRunsTheHandlerOnTheCallingThread) {
  Bus bus;
  RecordingChannel jobs(bus.context.get(), 2560, 2595);
  RecordingChannel caller(bus.context.get(), 2304, 2305);
  DWORD handlerThread = 0;
  jobs.onPacket = [&](uint32_t, KVPacketPtr& packet) {
    handlerThread = GetCurrentThreadId();
    packet->SetInt32(9, 42);  // the caller reads the answer from the packet
  };
  KVPacketPtr packet(new KVPacket);
  DWORD callerThread = 0;
  bool taken = false;
  std::thread job([&] {
    callerThread = GetCurrentThreadId();
    // Dispatch returns after the handler has run, so the answer is in the packet by then. The
    // command belongs to the range of jobs, though the call is made through caller.
    taken = caller.Dispatch(2562, packet);
  });
  job.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(handlerThread, callerThread);
  int32_t answer = 0;
  EXPECT_TRUE(packet->GetInt32(9, answer));
  EXPECT_EQ(answer, 42);
  KVPacketPtr unclaimed(new KVPacket);
  // No channel covers 4000, which the caller learns from the false result.
  EXPECT_FALSE(caller.Dispatch(4000, unclaimed));
}

TEST(MessageBus, StopEndsTheLoopAtItsNextPass) {
  Bus bus(false);
  RecordingChannel channel(bus.context.get(), 1024, 1040);
  std::thread dispatcher([&] { bus.commMgr->DispatchLoop(); });
  channel.Post(1031, KVPacketPtr(new KVPacket));
  // Waits up to about a second for the first packet, so that the stop request cannot overtake it.
  for (int i = 0; i < 500 && channel.Count() == 0; ++i) Sleep(2);
  bus.commMgr->RequestStop();
  dispatcher.join();
  EXPECT_EQ(channel.Count(), 1u);
  // The loop can be run again (the flag was cleared).
  channel.Post(1031, KVPacketPtr(new KVPacket));
  // A single pass by hand returning true shows that the earlier stop request no longer holds.
  EXPECT_TRUE(bus.commMgr->DispatchPass());
  EXPECT_EQ(channel.Count(), 2u);
}

}  // namespace
