// CAdbMgr: the debug bridge's channel on the message bus. It owns [CMD_ADBMGR_BEG,
// CMD_ADBMGR_END) and takes what the adb worker and the adb output sink post there: a job's adb
// result becomes an event of the job engine (and marks the session's adb flag of its slot), a
// file-sync progress line goes to the notify window as text. Runs on the bus thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/channel.h"
#include "foundation/statemachine.h"

// Where job results leave the channel: the phone session's adb flags and the job engine live
// above the debug bridge, so the layer that owns them registers this once. Called on the bus
// thread.
class AdbManagerSink {
 public:
  virtual ~AdbManagerSink() = default;
  // Slot 0-2 of the session's adb flags is set.
  virtual void SetAdbFlag(int slot) = 0;
  // An adb result event for the job step `jobId`: the status and the trimmed output.
  virtual void PostAdbJobResult(int32_t jobId, uint32_t status, const std::string& output) = 0;
};

// Null (the start) writes and posts nothing. The sink must outlive the channel's packets.
void SetAdbManagerSink(AdbManagerSink* sink);
AdbManagerSink* GetAdbManagerSink();

class CAdbMgr : public CChannel {
 public:
  enum FSM_STATE { kRunning = 0, kEnded = 1 };
  using Machine = mimsa::flowcontrol::packet_statemachine<CAdbMgr>;

  // Number of adb flag slots a job result may name.
  static constexpr uint32_t kAdbFlagSlots = 3;

  // `notifyWindow` gets the file-sync progress lines (the hidden logic window).
  CAdbMgr(BusContext* context, HWND notifyWindow);

  // Hands the command to the state machine; false only for the packet that ends it.
  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override;

  FSM_STATE State() const { return fsm_.current_state(); }

 private:
  void InitTransitions();
  void OnTimeout(KVPacketPtr&) {}
  void OnJobAdbResult(KVPacketPtr& packet);
  void OnRuuProgress(KVPacketPtr&) {}
  void OnFileSyncProgress(KVPacketPtr& packet);

  Machine fsm_{kRunning, kEnded};
  HWND notifyWindow_;
};
