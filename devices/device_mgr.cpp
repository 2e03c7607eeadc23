/*
 * Claims the command range and gives the state machine two rules: CMD_END ends it, and CMD_TIMEOUT
 * runs an empty handler and stays running.
 */
#include "devices/device_mgr.h"

#include "foundation/command_ids.h"

CDeviceMgr::CDeviceMgr(BusContext* context)
    : CChannel(context, CMD_DEVICEMGR_BEG, CMD_DEVICEMGR_END) {
  fsm_.add_transition(kRunning, CMD_END, kEnded);
  fsm_.add_handler(kRunning, CMD_TIMEOUT, this, &CDeviceMgr::OnTimeout, kRunning);
}

bool CDeviceMgr::OnPacket(const ConnInfo&, uint32_t commandId, KVPacketPtr& packet) {
  return fsm_.post(commandId, packet) != mimsa::flowcontrol::kPostEnded;
}
