/*
 * Checks which commands reach CDeviceMgr and what each does to its state. The first test posts
 * through a bus, with WatchedDeviceMgr counting deliveries and a recording neighbour taking the
 * next command; the second calls OnPacket directly.
 */
#include <gtest/gtest.h>

#include "devices/device_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/tests/bus_test_support.h"

using bustest::Bus;
using bustest::RecordingChannel;

namespace {

// Counts what the bus hands to the device manager and what it answered.
class WatchedDeviceMgr : public CDeviceMgr {
 public:
  using CDeviceMgr::CDeviceMgr;
  // Passes the call on and returns the base's answer unchanged, so the bus is answered just as by
  // a plain CDeviceMgr.
  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override {
    ++received;
    lastAnswer = CDeviceMgr::OnPacket(info, commandId, packet);
    return lastAnswer;
  }
  int received = 0;
  bool lastAnswer = false;
};

KVPacketPtr NewPacket() { return KVPacketPtr(new KVPacket); }

TEST(DeviceMgr, HoldsItsOneCommandAndLeavesTheNextToItsNeighbour) {
  Bus bus;
  WatchedDeviceMgr deviceMgr(bus.context.get());
  // Takes the command right after the manager's block, so a manager that claimed one too many
  // would show in both counts.
  RecordingChannel neighbour(bus.context.get(), CMD_DEVICEMGR_END, CMD_DEVICEMGR_END + 1);

  bus.commMgr->Post(ConnInfo(), CMD_DEVICEMGR_BEG, NewPacket());
  bus.commMgr->DispatchPass();
  EXPECT_EQ(deviceMgr.received, 1);
  EXPECT_TRUE(deviceMgr.lastAnswer);
  EXPECT_EQ(deviceMgr.State(), CDeviceMgr::kRunning);
  EXPECT_EQ(neighbour.Count(), 0u);

  bus.commMgr->Post(ConnInfo(), CMD_DEVICEMGR_END, NewPacket());
  bus.commMgr->DispatchPass();
  // The count runs on from the first pass, so 1 means that the second command did not arrive here.
  EXPECT_EQ(deviceMgr.received, 1);
  ASSERT_EQ(neighbour.Count(), 1u);
  EXPECT_EQ(neighbour.Calls()[0].command, static_cast<uint32_t>(CMD_DEVICEMGR_END));
}

// Neither row can be reached through the bus (both commands lie outside the block); handed in
// directly they keep the machine running or end it.
TEST(DeviceMgr, TheCommonCommandsKeepItRunningOrEndIt) {
  struct Case {
    const char* label;
    uint32_t command;
    bool answer;
    CDeviceMgr::FSM_STATE state;
  } cases[] = {
      {"timeout", CMD_TIMEOUT, true, CDeviceMgr::kRunning},
      {"its own command", CMD_DEVICEMGR_BEG, true, CDeviceMgr::kRunning},
      {"end", CMD_END, false, CDeviceMgr::kEnded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets a new bus and manager, so the ended state of one row cannot colour another.
    Bus bus;
    CDeviceMgr deviceMgr(bus.context.get());
    // OnPacket takes the packet by non-const reference, so it needs a named variable.
    KVPacketPtr packet = NewPacket();
    EXPECT_EQ(deviceMgr.OnPacket(ConnInfo(), c.command, packet), c.answer);
    EXPECT_EQ(deviceMgr.State(), c.state);
  }
}

}  // namespace
