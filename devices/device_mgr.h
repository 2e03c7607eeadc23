// CDeviceMgr: the bus channel that holds the device-manager block of command ids so that no other
// channel takes it. It has no work of its own: nothing posts into its block, and its state machine
// knows only the two common commands, which lie outside that block.
#pragma once

#include "foundation/channel.h"
#include "foundation/statemachine.h"

class CDeviceMgr : public CChannel {
 public:
  enum FSM_STATE { kRunning = 0, kEnded = 1 };
  using Machine = mimsa::flowcontrol::packet_statemachine<CDeviceMgr>;

  // Takes [CMD_DEVICEMGR_BEG, CMD_DEVICEMGR_END).
  explicit CDeviceMgr(BusContext* context);

  // Hands the command to the state machine; false once it has reached its end state.
  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override;
  void Stop() override {}

  FSM_STATE State() const { return fsm_.current_state(); }

 private:
  void OnTimeout(KVPacketPtr&) {}

  Machine fsm_{kRunning, kEnded};
};
