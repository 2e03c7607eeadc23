/*
 * Turns download commands into task managers, one per URL text, and keeps the hall app's address
 * and MD5. A start command builds a CTaskMgr and stores it in tasks_; the manager then runs on its
 * own bus commands and posts an end notice, on which its entry is erased. An exclusive self-update
 * stops the other downloads and moves the state machine to kExclusive, where only end notices and
 * timeouts are registered, until the end carrying exclusiveConnId_ arrives. The hall's address and
 * the request for it may come in either order: hallWanted_ remembers a request that came first.
 */
#include "transfer/tasks/download_mgr.h"

#include <windows.h>


#include "foundation/command_ids.h"
#include "foundation/debug_log.h"
#include "foundation/conf_file.h"
#include "foundation/context/app_context.h"
#include "foundation/dl_file_info.h"
#include "foundation/flat_record.h"
#include "foundation/general.h"
#include "foundation/unhandled.h"

namespace {

const char kDlConfigName[] = "//dlconfig.conf";

void DebugLine(const char* text, const std::string& detail) {
  DebugLog("download channel", "%s %s\n", text, detail.c_str());
}

}  // namespace

CDownloadMgr::CDownloadMgr(AppContext* context, const std::string& configDir,
                           const TaskFolders& folders, const TaskMgrTiming& timing)
    : CChannel(context, CMD_DOWNLOADMGR_BEG, CMD_DOWNLOADMGR_END),
      fsm_(kRunning, kEnded),
      config_(new ConfFile((configDir.empty() ? GetAppDataConfigDir() : configDir) +
                           kDlConfigName)),
      folders_(folders),
      timing_(timing) {
  fsm_.add_transition(kRunning, CMD_END, kEnded);
  fsm_.add_transition(kRunning, CMD_TIMEOUT, kRunning);
  fsm_.add_handler(kRunning, CMD_WRITE_FILE_FAIL, this, &CDownloadMgr::OnDownloadEnd, kRunning);
  fsm_.add_handler(kRunning, CMD_DOWNLOAD_COMPLETE, this, &CDownloadMgr::OnDownloadEnd, kRunning);
  fsm_.add_handler(kRunning, CMD_HALL_URL, this, &CDownloadMgr::OnHallUrl, kRunning);
  fsm_.add_handler(kRunning, CMD_DL_HALL, this, &CDownloadMgr::OnDownloadHall, kRunning);
  fsm_.add_handler(kRunning, CMD_STARTDL, this, &CDownloadMgr::OnStartDownload, kRunning);
  fsm_.add_handler(kRunning, CMD_STOPDL, this, &CDownloadMgr::OnStopDownload, kRunning);
  fsm_.add_handler(kRunning, CMD_HALLORDRRIVE_DOWNLOADING, this,
                   &CDownloadMgr::OnQueryHallOrDriver, kRunning);
  fsm_.add_handler(kExclusive, CMD_DOWNLOAD_COMPLETE, this, &CDownloadMgr::OnDownloadEnd,
                   kExclusive);
  fsm_.add_handler(kExclusive, CMD_WRITE_FILE_FAIL, this, &CDownloadMgr::OnDownloadEnd,
                   kExclusive);
  fsm_.add_transition(kExclusive, CMD_TIMEOUT, kExclusive);
}

CDownloadMgr::~CDownloadMgr() {
  // Unsaved: the task managers save each entry they add.
  config_.reset();
  // The managers hold a bare pointer to the ConfFile released above, so the CTaskMgr destructor
  // must not use it.
  tasks_.clear();
}

bool CDownloadMgr::OnPacket(const ConnInfo&, uint32_t commandId, KVPacketPtr& packet) {
  try {
    fsm_.post(commandId, packet);
  } catch (...) {
    mimsa::LogUnhandledException("download channel");
  }
  return true;
}

void CDownloadMgr::StopAllTasks() {
  // Entries stay in the map, so a later start of the same URL takes the replacing branch in
  // OnStartDownload.
  for (auto& entry : tasks_) entry.second->StopAllTasks();
}

void CDownloadMgr::OnStartDownload(KVPacketPtr& packet) {
  GameDownloadRecord record;
  if (!packet->GetRecord(kKeyDlRecord, record)) return;
  const std::string key = record.url;

  auto running = tasks_.find(key);
  if (running != tasks_.end()) {
    // A second request for a URL that is still being fetched is dropped.
    if (running->second->IsFetching()) return;
    // Its end was lost, or an exclusive update stopped it: it would hold the URL for good.
    DebugLine("replacing a task manager that fetches nothing:", key);
    running->second->StopAllTasks();
    tasks_.erase(running);
  }

  mimsa::stshared_ptr<CTaskMgr> manager(new CTaskMgr(GetContext(), config_.get(), folders_, timing_));
  DownloadTask task(record.url, "");
  task.record = record;

  const bool exclusive = record.kind == kDlKindExclusiveUpdate;
  if (exclusive) {
    StopAllTasks();
    fsm_.set_state(kExclusive);
    // Set before AddTask, which may already post the end notice that OnDownloadEnd compares with
    // this id.
    exclusiveConnId_ = manager->ConnectionId();
  }
  // True also covers a request that AddTask refused with an end notice: it is stored here and
  // erased when that notice arrives. On false the manager is not kept.
  if (manager->AddTask(task)) {
    tasks_[key] = manager;
  } else if (exclusive && manager->State() != CTaskMgr::kEnded) {
    // Refused without an end notice: nothing would ever reopen the channel.
    fsm_.set_state(kRunning);
    exclusiveConnId_ = 0;
  }
}

void CDownloadMgr::OnStopDownload(KVPacketPtr& packet) {
  std::string url;
  packet->GetString(kKeyDlUrl, url);
  const int32_t gameId = ParseDownloadUrl(url).gameId;

  auto found = tasks_.find(url);
  // The URL text is tried first, then the game id from its query; -1 means the address names no
  // game. If no entry has the id, the loop leaves found at end().
  if (found == tasks_.end() && gameId != -1) {
    for (found = tasks_.begin(); found != tasks_.end(); ++found) {
      if (found->second->GetDlFileInfo().gameId == gameId) break;
    }
  }
  if (found != tasks_.end()) {
    found->second->StopAllTasks();
    tasks_.erase(found);
  }
  // Sent even when no task manager matched.
  if (gameId != -1) {
    KVPacketPtr request(new KVPacket);
    request->SetInt32(kKeyDlGameId, gameId);
    Post(CMD_REQ_STOPDL, request);
  }
}

void CDownloadMgr::OnDownloadEnd(KVPacketPtr& packet) {
  std::string url;
  packet->GetString(kKeyDlUrl, url);
  // Checked before the lookup: an exclusive update whose file was already on disk was never stored
  // in tasks_, yet its end must reopen the channel.
  if (State() == kExclusive && packet->connId == exclusiveConnId_) {
    // Completed or failed, the exclusive update is over.
    fsm_.set_state(kRunning);
    exclusiveConnId_ = 0;
  }
  auto found = tasks_.find(url);
  if (found == tasks_.end() || found->second->ConnectionId() != packet->connId) return;
  tasks_.erase(found);
}

void CDownloadMgr::OnHallUrl(KVPacketPtr& packet) {
  uint8_t takeNew = 0;
  if (const CKeyPair* pair = packet->Find(kKeyDlHallTakeNew)) pair->GetUInt8(takeNew);
  // Without the take-new flag an address only fills an empty slot; it never replaces one already
  // held.
  if (takeNew == 1 || hallUrl_.empty()) {
    ByteVector address;
    // Read into a local first, so a malformed buffer leaves the old address and MD5 as they were.
    std::string url;
    bool read = packet->GetBuffer(kKeyDlHallAddress, address);
    if (read) {
      PacketReader reader(address);
      try {
        reader.ReadString(url);
      } catch (const char*) {
        read = false;
      }
    }
    if (read) {
      hallUrl_ = url;
      // Cleared so that the old address's MD5 cannot stay with the new address when the packet
      // brings none.
      hallMd5_.clear();
      packet->GetString(kKeyDlHallMd5, hallMd5_);
    }
  }
  if (takeNew == 1 && hallWanted_) {
    GetContext()->PostToWindow(CMD_WIN_KILLDLHALL_TIMER, nullptr);
    Post(CMD_DL_HALL, KVPacketPtr(new KVPacket));
  }
}

void CDownloadMgr::OnDownloadHall(KVPacketPtr& packet) {
  // No address yet: the wish is remembered, and OnHallUrl posts this command again once a packet
  // with the take-new flag comes.
  if (hallUrl_.empty()) {
    hallWanted_ = true;
    return;
  }
  hallWanted_ = false;
  GameDownloadRecord record(hallUrl_);
  record.gameId = 0;
  record.kind = kDlKindHall;
  record.md5 = hallMd5_;
  // The request packet is reused as the start command, so the hall takes the same path as any
  // other download, including AddTask's demand for a 32-character MD5.
  packet->SetRecord(kKeyDlRecord, record);
  Post(CMD_STARTDL, packet);
}

void CDownloadMgr::OnQueryHallOrDriver(KVPacketPtr& packet) {
  uint8_t answer = 0;
  for (const auto& entry : tasks_) {
    // Ended ones whose end was lost, and those an exclusive update stopped, download nothing.
    if (!entry.second->IsFetching()) continue;
    const int32_t kind = entry.second->GetDlFileInfo().kind;
    if (kind == kDlKindHall || kind == kDlKindDriver) answer = 1;
  }
  // The answer goes into the asking packet, where CTaskMgr::HallOrDriverDownloading reads it after
  // its Dispatch returns.
  packet->SetUInt8(kKeyTaskHallOrDriver, answer);
}
