// CPC2Phone: the phone link channel. It talks to the hall app on a USB phone over the debug
// bridge's port forward: TCP connections to 127.0.0.1:13628, which the forward carries to the
// hall app's service on the phone. It owns [CMD_PC2PHONE_BEG, CMD_PC2PHONE_END): other channels
// and the windows ask it to open the links and to send requests; the hall app's answers come
// back as CMD_NETWORK_DATA frames on the links, which its PhoneProtocol applies to the phone's
// data model, and the bring-up channel hears of the links and of two of the replies.
//
// Most commands arrive on the bus thread; the adb jobs hand two of them (CMD_CREATE_CONNECTION
// with key 41, CMD_REQUEST_HALLINFO_2) straight over from the job thread. The handlers are
// serialised by the channel's own lock, which is never held while waiting for a job-engine lock
// other than its short event-queue lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/channel.h"
#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/mimsa_lock.h"
#include "foundation/statemachine.h"
#include "phone/phone_protocol.h"

class AppContext;

// The link's end on the PC: the adb forward's local port.
constexpr char kPhoneLinkHost[] = "127.0.0.1";
constexpr uint16_t kPhoneLinkPort = 13628;
// The hall app sends nothing but data frames on a link.
constexpr InboundCommands kPhoneLinkInbound(CMD_NETWORK_DATA, CMD_NETWORK_DATA + 1);

// Packet keys the channel reads (and kKeyJobData, 36: the uninstall report's JobData).
enum PhoneLinkKey : int32_t {
  kKeyLinkData = 1,          // CMD_NETWORK_DATA: the frame body; CMD_NOTIFY_GAMEINSTALL: local game id
  kKeyLinkConnection = 3,    // the job variants: the connection to make the main link
  kKeyLinkRequestId = 35,    // CMD_REQUEST_CHECK_INSTALL_APP
  kKeyLinkQuiet = 41,        // CMD_CREATE_CONNECTION: present = no link notice
};

class CPC2Phone : public CChannel {
 public:
  enum FSM_STATE { kRunning = 0, kEnded = 1 };
  using Machine = mimsa::flowcontrol::packet_statemachine<CPC2Phone>;

  // `logicWindow` is kept, not used. Creates the protocol object, and with it the phone's data
  // model, registered with the context.
  CPC2Phone(AppContext* context, HWND logicWindow);
  ~CPC2Phone() override;

  // Hands the command to the state machine under the channel's lock; false only once the
  // machine has ended.
  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override;

  uint32_t MainLink() const { return mainLink_.load(); }
  uint32_t JobLink() const { return jobLink_.load(); }
  FSM_STATE State();
  PhoneProtocol& Protocol() { return *protocol_; }

 private:
  void InitTransitions();

  void OnTimeout(KVPacketPtr&) {}
  void OnCreateConnection(KVPacketPtr& packet);
  void OnNetworkData(KVPacketPtr& packet);
  void OnRequestHallRunInfo(KVPacketPtr& packet);
  void OnRequestHallRunInfoJob(KVPacketPtr& packet);
  void OnNotifyGameInstall(KVPacketPtr& packet);
  void OnRequestDownloadAppInfo(KVPacketPtr& packet);
  void OnRequestStart(KVPacketPtr& packet);
  void OnRequestGameList(KVPacketPtr& packet);
  void OnRequestGameListJob(KVPacketPtr& packet);
  void OnRequestHallInfo2(KVPacketPtr& packet);
  void OnRequestCheckInstallApp(KVPacketPtr& packet);
  void OnRequestReportUninstallApp(KVPacketPtr& packet);
  void OnCreateConnectionJob(KVPacketPtr& packet);
  void OnDestroyConnection(KVPacketPtr& packet);

  // Closes the link when open and opens it anew; its new id (0 when no socket could be made).
  uint32_t Reopen(std::atomic<uint32_t>& link);
  void Close(std::atomic<uint32_t>& link);
  // Key 3 as the main link; false, leaving the link, when it holds no non-zero id.
  bool TakeMainLinkFrom(const KVPacket& packet);

  mimsa::lock::critical_section lock_;  // first member: every handler runs inside it
  Machine fsm_{kRunning, kEnded};
  // Read without the lock by tests and by nothing else; written only inside it.
  std::atomic<uint32_t> mainLink_{0};
  std::atomic<uint32_t> jobLink_{0};
  HWND logicWindow_;
  std::unique_ptr<PhoneProtocol> protocol_;
};
