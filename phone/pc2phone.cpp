/*
 * Carries out the phone link's commands. OnPacket runs each command through the state machine
 * under the lock, and the handler opens or closes a TCP link or has the protocol object send a
 * request on the main link. Two atomics hold the link ids, 0 meaning no link, and a request that
 * finds no main link is dropped silently. So a link has to be created first, unless a job command
 * brings a connection id of its own. Received frames go to the protocol object, and some replies
 * are posted on as notices.
 */
#include "phone/pc2phone.h"

#include <winsock2.h>

#include <vector>

#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/debug_log.h"
#include "phone/job_records.h"
#include "phone/phone_session_state.h"
#include "protocol/phone_codec.h"
#include "protocol/server_records.h"

namespace {

using Guard = mimsa::lock::scoped_lock<>;

// Every request's text: the hall app reads none.
const std::string kNoText;

}  // namespace

CPC2Phone::CPC2Phone(AppContext* context, HWND logicWindow)
    : CChannel(context, CMD_PC2PHONE_BEG, CMD_PC2PHONE_END), logicWindow_(logicWindow) {
  InitTransitions();
  protocol_.reset(new PhoneProtocol(this));
}

CPC2Phone::~CPC2Phone() {
  // Taking the lock lets a handler still running on another thread finish before the protocol
  // object it uses is destroyed.
  Guard guard(lock_);
  if (protocol_) protocol_->ReleaseModel();
  protocol_.reset();
}

// Every handler names kRunning as its next state, so no request or failure ends the channel;
// CMD_END is the only way to kEnded. A new command needs an entry here as well as a handler.
void CPC2Phone::InitTransitions() {
  fsm_.add_transition(kRunning, CMD_END, kEnded);
  fsm_.add_handler(kRunning, CMD_TIMEOUT, this, &CPC2Phone::OnTimeout, kRunning);
  fsm_.add_handler(kRunning, CMD_CREATE_CONNECTION, this, &CPC2Phone::OnCreateConnection, kRunning);
  fsm_.add_handler(kRunning, CMD_NETWORK_DATA, this, &CPC2Phone::OnNetworkData, kRunning);
  fsm_.add_handler(kRunning, CMD_REQUEST_HALLRUNINFO, this, &CPC2Phone::OnRequestHallRunInfo, kRunning);
  fsm_.add_handler(kRunning, CMD_REQUEST_HALLRUNINFO_JOB, this, &CPC2Phone::OnRequestHallRunInfoJob,
                   kRunning);
  fsm_.add_handler(kRunning, CMD_NOTIFY_GAMEINSTALL, this, &CPC2Phone::OnNotifyGameInstall, kRunning);
  fsm_.add_handler(kRunning, CMD_REQUEST_DOWNLOADAPPINFO, this, &CPC2Phone::OnRequestDownloadAppInfo,
                   kRunning);
  fsm_.add_handler(kRunning, CMD_REQUEST_START, this, &CPC2Phone::OnRequestStart, kRunning);
  fsm_.add_handler(kRunning, CMD_REQUEST_GAMELIST, this, &CPC2Phone::OnRequestGameList, kRunning);
  fsm_.add_handler(kRunning, CMD_REQUEST_GAMELIST_JOB, this, &CPC2Phone::OnRequestGameListJob, kRunning);
  fsm_.add_handler(kRunning, CMD_REQUEST_HALLINFO_2, this, &CPC2Phone::OnRequestHallInfo2, kRunning);
  fsm_.add_handler(kRunning, CMD_REQUEST_CHECK_INSTALL_APP, this, &CPC2Phone::OnRequestCheckInstallApp,
                   kRunning);
  fsm_.add_handler(kRunning, CMD_REQUEST_REPORT_UNINSTALL_APP, this,
                   &CPC2Phone::OnRequestReportUninstallApp, kRunning);
  fsm_.add_handler(kRunning, CMD_CREATE_CONNECTION_JOB, this, &CPC2Phone::OnCreateConnectionJob, kRunning);
  fsm_.add_handler(kRunning, CMD_DESTROY_CONNECTION, this, &CPC2Phone::OnDestroyConnection, kRunning);
}

bool CPC2Phone::OnPacket(const ConnInfo&, uint32_t commandId, KVPacketPtr& packet) {
  // The job thread hands some commands over directly while the bus thread runs the others.
  Guard guard(lock_);
  fsm_.post(commandId, packet);
  // Read under the same lock as the post, so the answer reflects this command and not one that
  // another thread ran in between.
  return fsm_.current_state() != kEnded;
}

CPC2Phone::FSM_STATE CPC2Phone::State() {
  Guard guard(lock_);
  return fsm_.current_state();
}

// The old link is closed and its id zeroed before the new one is opened, so a missing bus or a
// failed open leaves the link at 0 and not at a stale id.
uint32_t CPC2Phone::Reopen(std::atomic<uint32_t>& link) {
  Close(link);
  CCommMgr* bus = GetCommMgr();
  if (!bus) return 0;
  // Loopback to the forward: never through a proxy.
  const uint32_t id = bus->Open(kOpenTcpClient, NetAddr(kPhoneLinkHost, htons(kPhoneLinkPort)), false,
                                this, kPhoneLinkInbound);
  link.store(id);
  return id;
}

void CPC2Phone::Close(std::atomic<uint32_t>& link) {
  // The exchange takes the id and clears it in one step, so a second Close of the same link finds
  // 0 and does nothing.
  const uint32_t id = link.exchange(0);
  if (id != 0 && GetCommMgr()) GetCommMgr()->Close(id);
}

bool CPC2Phone::TakeMainLinkFrom(const KVPacket& packet) {
  int32_t connection = 0;
  if (!packet.GetInt32(kKeyLinkConnection, connection) || connection == 0) return false;
  mainLink_.store(static_cast<uint32_t>(connection));
  return true;
}

void CPC2Phone::OnCreateConnection(KVPacketPtr& packet) {
  // A failed open clears the service flag and is reported even when the quiet key is present; a
  // successful one leaves the flag as it was.
  if (Reopen(mainLink_) == 0) {
    GetPhoneSessionState().serviceConnectionFlag.store(false);
    Post(CMD_ADB2PHONE_LINKFAIL, packet);
    return;
  }
  // Only the presence of the key counts: a stored value of 0 silences the notice too.
  int32_t quiet = 0;
  if (!packet->GetInt32(kKeyLinkQuiet, quiet)) Post(CMD_ADB2PHONE_LINKOPENED, packet);
}

void CPC2Phone::OnNetworkData(KVPacketPtr& packet) {
  ByteVector bytes;
  packet->GetBuffer(kKeyLinkData, bytes);
  // One frame can complete several replies or none, so the notices are collected first and posted
  // once their number is known. Other kinds of reply raise no notice here.
  const std::vector<PhoneReplyKind> replies =
      protocol_->OnReceive(bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::vector<uint32_t> notices;
  for (const PhoneReplyKind& reply : replies) {
    if (reply.bodyType == kPhoneBodyHallRunInfo) notices.push_back(CMD_ADB2PHONE_HALLRUNINFO);
    if (reply.bodyType == kPhoneBodyDownloadAppInfo) notices.push_back(CMD_ADB2PHONE_DOWNLOADAPPINFO);
  }
  // Each notice carries the packet that came in; a post stamps its command into the packet, so
  // every notice but the last goes out with a copy.
  for (size_t i = 0; i < notices.size(); ++i) {
    // With two notices the first gets a copy and the second the original packet; a single notice
    // needs no copy.
    Post(notices[i], i + 1 < notices.size() ? CopyKVPacket(*packet) : packet);
  }
}

void CPC2Phone::OnRequestHallRunInfo(KVPacketPtr&) {
  // The id is read once, so the check and the send use the same link.
  if (const uint32_t link = mainLink_.load()) protocol_->SendHallRunInfoReq(link, kNoText);
}

void CPC2Phone::OnRequestHallRunInfoJob(KVPacketPtr& packet) {
  // Without a non-zero id in the packet nothing is sent, even when a main link is already open.
  if (TakeMainLinkFrom(*packet)) protocol_->SendHallRunInfoReq(mainLink_.load(), kNoText);
}

void CPC2Phone::OnNotifyGameInstall(KVPacketPtr& packet) {
  int32_t localId = -1;
  packet->GetInt32(kKeyLinkData, localId);
  const uint32_t link = mainLink_.load();
  // A missing key leaves the local id at -1, so it is dropped here together with negative ids.
  if (link == 0 || localId < 0) return;
  int64_t gameId = 0;
  AppContext* context = GetContext();
  DownloadIdEntry recorded;
  // A recorded download supplies the exact game id. Otherwise the id is the base plus the local
  // id, for example 5000 + 7 = 5007, with the base from the start reply or, without a context, the
  // default of StartRspInfo.
  if (context && context->FindDownloadId(localId, recorded)) {
    gameId = recorded.gameId;
  } else {
    const uint64_t base = context ? context->GetStartRsp().gameIdBase : StartRspInfo().gameIdBase;
    gameId = static_cast<int64_t>(base + static_cast<uint64_t>(static_cast<int64_t>(localId)));
  }
  protocol_->SendInstallFinReq(link, kNoText, localId, gameId);
}

void CPC2Phone::OnRequestDownloadAppInfo(KVPacketPtr&) {
  if (const uint32_t link = mainLink_.load()) protocol_->SendDownloadAppInfoReq(link, kNoText);
}

void CPC2Phone::OnRequestStart(KVPacketPtr&) {
  if (const uint32_t link = mainLink_.load()) protocol_->SendStartReq(link, kNoText);
}

void CPC2Phone::OnRequestGameList(KVPacketPtr&) {
  if (const uint32_t link = mainLink_.load()) protocol_->SendGameListReq(link, kNoText);
}

void CPC2Phone::OnRequestGameListJob(KVPacketPtr& packet) {
  if (TakeMainLinkFrom(*packet)) protocol_->SendGameListReq(mainLink_.load(), kNoText);
}

void CPC2Phone::OnRequestHallInfo2(KVPacketPtr&) {
  if (const uint32_t link = mainLink_.load()) {
    protocol_->SendHallInfo2Req(link, kPhoneDefaultRequestId, kNoText);
  }
}

void CPC2Phone::OnRequestCheckInstallApp(KVPacketPtr& packet) {
  int32_t requestId = 0;
  const uint32_t link = mainLink_.load();
  // The caller's request id is required and passed on unchanged; no default replaces it, unlike in
  // the hall info request.
  if (link == 0 || !packet->GetInt32(kKeyLinkRequestId, requestId)) return;
  protocol_->SendInstalledAppReq(link, requestId, kNoText);
}

void CPC2Phone::OnRequestReportUninstallApp(KVPacketPtr& packet) {
  const uint32_t link = mainLink_.load();
  if (link == 0) return;
  JobData job;
  // The report still goes out when the record is missing or unreadable, with game id 0; the reset
  // discards anything a partial read may have left.
  if (!packet->GetRecord(kKeyJobData, job)) job.id = 0;
  protocol_->SendReportUninstallReq(link, kPhoneDefaultRequestId, kNoText,
                                    static_cast<int64_t>(job.id));
}

void CPC2Phone::OnCreateConnectionJob(KVPacketPtr&) {
  // The flag follows the result both ways. The main link is untouched; the job link becomes the
  // main one only when a later job command passes its id.
  GetPhoneSessionState().serviceConnectionFlag.store(Reopen(jobLink_) != 0);
}

void CPC2Phone::OnDestroyConnection(KVPacketPtr&) {
  // The id is kept before Close zeroes it, because the comparison below needs it. If both links
  // hold 12, the first Close ends connection 12 and the job link is set to 0, so the second Close
  // does nothing.
  const uint32_t main = mainLink_.load();
  Close(mainLink_);
  // The job link may have been made the main link; it is closed once.
  if (jobLink_.load() == main) jobLink_.store(0);
  Close(jobLink_);
}
