/*
 * Routes bus packets through a two-state machine to handlers that pass job results to a
 * process-wide sink and file-sync lines to a window. The constructor fills in the machine's table,
 * and OnPacket then posts each command to it; CMD_END moves it to its end state. The sink is
 * registered separately from the channel, and job results that arrive while none is set are
 * dropped.
 */
#include "adb/manager/adb_mgr.h"

#include <atomic>

#include "foundation/command_ids.h"
#include "foundation/general.h"
#include "foundation/window_messages.h"

namespace {

std::atomic<AdbManagerSink*> g_sink{nullptr};

// Keys of the result packets the adb worker and the output sink post.
enum AdbResultKey : int32_t {
  kKeyStatus = 0,
  kKeyOutput = 1,
  kKeyJobId = 39,
  kKeySubId = 40,
};

// Blanks, tabs and line ends off both ends, trimmed as characters of the system code page.
std::string TrimmedOutput(const std::string& output) {
  // Trimming wide characters keeps half of a double-byte character from being taken for a blank.
  // Text after an embedded zero is lost, as c_str() is passed.
  std::wstring wide;
  MultiByteToWideString(output.c_str(), wide, CP_ACP);
  Trim(wide, L" \t\r\n");
  std::string narrow;
  WideToMultiByteString(wide.c_str(), narrow, CP_ACP);
  return narrow;
}

}  // namespace

void SetAdbManagerSink(AdbManagerSink* sink) { g_sink.store(sink); }
AdbManagerSink* GetAdbManagerSink() { return g_sink.load(); }

CAdbMgr::CAdbMgr(BusContext* context, HWND notifyWindow)
    : CChannel(context, CMD_ADBMGR_BEG, CMD_ADBMGR_END), notifyWindow_(notifyWindow) {
  InitTransitions();
}

void CAdbMgr::InitTransitions() {
  fsm_.add_transition(kRunning, CMD_END, kEnded);
  fsm_.add_handler(kRunning, CMD_TIMEOUT, this, &CAdbMgr::OnTimeout, kRunning);
  fsm_.add_handler(kRunning, CMD_JOB_ADB_RESULT, this, &CAdbMgr::OnJobAdbResult, kRunning);
  fsm_.add_handler(kRunning, NOTIFY_RUU_PROGRESS, this, &CAdbMgr::OnRuuProgress, kRunning);
  fsm_.add_handler(kRunning, FILE_SYNC_PROGRESS, this, &CAdbMgr::OnFileSyncProgress, kRunning);
}

bool CAdbMgr::OnPacket(const ConnInfo&, uint32_t commandId, KVPacketPtr& packet) {
  return fsm_.post(commandId, packet) != mimsa::flowcontrol::kPostEnded;
}

void CAdbMgr::OnJobAdbResult(KVPacketPtr& packet) {
  int32_t status = 0, jobId = 0, subId = -1;
  std::string output;
  packet->GetInt32(kKeyStatus, status);
  packet->GetString(kKeyOutput, output);
  packet->GetInt32(kKeyJobId, jobId);
  packet->GetInt32(kKeySubId, subId);
  // Loaded once, so the null test and both calls use the same pointer.
  AdbManagerSink* sink = g_sink.load();
  if (!sink) return;
  // The cast lets one comparison reject negative slots too: -1 becomes 4294967295, which is not
  // below 3.
  if (static_cast<uint32_t>(subId) < kAdbFlagSlots) sink->SetAdbFlag(subId);
  sink->PostAdbJobResult(jobId, static_cast<uint32_t>(status), TrimmedOutput(output));
}

void CAdbMgr::OnFileSyncProgress(KVPacketPtr& packet) {
  int32_t status = 0;
  packet->GetInt32(kKeyStatus, status);
  std::string* line = new std::string;
  packet->GetString(kKeyOutput, *line);
  // The window frees the text; a failed post frees it here.
  PostRecordAsLParam(notifyWindow_, WM_UIDLG_ADB_OUTPUT, static_cast<WPARAM>(status), line);
}
