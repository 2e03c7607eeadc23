/*
 * Each packet given to the channel goes into a small state machine, which picks the handler by
 * command. The start answer leads to a posted download request, and a later completion packet
 * leads to the check and use of the file. The two halves share no field: the second takes the path
 * and MD5 from its own packet and the build number from the context.
 */
#include "transfer/tasks/auto_update.h"

#include <windows.h>
#include <shellapi.h>


#include "foundation/command_ids.h"
#include "foundation/debug_log.h"
#include "foundation/conf_file.h"
#include "foundation/context/app_context.h"
#include "foundation/dl_file_info.h"
#include "foundation/general.h"
#include "foundation/hall_install.h"
#include "foundation/unhandled.h"
#include "protocol/server_records.h"
#include "transfer/tasks/download_mgr.h"
#include "transfer/tasks/task_mgr.h"

const char kUpdateFileKey[] = "update_file";
const char kUpdateVerKey[] = "update_ver";
const char kUpdateMd5Key[] = "update_md5";

namespace {

const char kAutoUpdateName[] = "\\autoupdate.conf";
// ShellExecuteA answers a value above this when the program was started.
constexpr uintptr_t kShellExecuteFailedAtMost = 32;

void DebugLine(const char* text, const std::string& detail) {
  DebugLog("self-update", "%s %s\n", text, detail.c_str());
}

// The update is code that will run: it must still be the file the start answer named.
bool MatchesItsMd5(const DlFileInfo& info) {
  // A missing or cut digest counts as a mismatch, so a file without one is not used.
  if (info.md5.size() != 32) return false;
  std::string hex;
  return CTaskMgr::FileMd5Hex(info.localPath, hex) && hex == ToLowerAscii(info.md5);
}

}  // namespace

CAutoUpdate::CAutoUpdate(AppContext* context, const std::string& configDir,
                         HallProbe newHallInstalled)
    : CChannel(context, CMD_AUTOUPDATE_BEG, CMD_AUTOUPDATE_END),
      fsm_(kRunning, kEnded),
      configDir_(configDir.empty() ? GetAppDataConfigDir() : configDir),
      newHallInstalled_(newHallInstalled ? newHallInstalled : HallProbe(&IsNewHallInstalled)) {
  // Both handlers stay in kRunning; no handler is registered for kEnded, so a completion arriving
  // after CMD_END starts nothing.
  fsm_.add_transition(kRunning, CMD_END, kEnded);
  fsm_.add_handler(kRunning, CMD_AU_DLCOMPLETE, this, &CAutoUpdate::OnDownloadComplete, kRunning);
  fsm_.add_handler(kRunning, CMD_AU_START_RSP, this, &CAutoUpdate::OnStartResponse, kRunning);
}

// An exception from a handler is logged and goes no further, and the packet is reported as handled
// either way.
bool CAutoUpdate::OnPacket(const ConnInfo&, uint32_t commandId, KVPacketPtr& packet) {
  try {
    fsm_.post(commandId, packet);
  } catch (...) {
    mimsa::LogUnhandledException("self-update");
  }
  return true;
}

std::string CAutoUpdate::ConfPath() const { return configDir_ + kAutoUpdateName; }

void CAutoUpdate::OnStartResponse(KVPacketPtr& packet) {
  StartRspInfo info;
  packet->GetRecord(kKeyStartRsp, info);
  // An equal build is no update: 20026 stops here, 20027 goes on.
  if (info.newestVersion <= kOwnBuildNumber) return;

  GameDownloadRecord record;
  record.kind = info.updateType == 2 ? kDlKindExclusiveUpdate : kDlKindUpdate;
  // The installed hall decides which of the two packages in the answer is fetched; the reference
  // points into info, which lives until the end of the method.
  const TUrlInfo& entry = newHallInstalled_() ? info.updatePackage : info.secondUpdate;
  record.url = entry.url;
  record.md5 = entry.md5;
  record.size = static_cast<uint32_t>(entry.size);

  KVPacketPtr start(new KVPacket);
  start->SetRecord(kKeyDlRecord, record);
  Post(CMD_STARTDL, start);
}

void CAutoUpdate::OnDownloadComplete(KVPacketPtr& packet) {
  DlFileInfo info;
  if (!packet->GetRecord(kKeyTaskFileInfo, info)) return;
  // This comes before both uses of the file, so a mismatch is neither started nor noted.
  if (!MatchesItsMd5(info)) {
    DebugLine("the update does not match its MD5, not used:", info.localPath);
    return;
  }

  const HWND mainWindow = GetContext()->GetStartParams()->mainWindow;
  // A visible window means the update waits for the next start. IsWindowVisible is false for a
  // null handle, so the branch also runs without a main window, hence the test before posting.
  if (newHallInstalled_() && !IsWindowVisible(mainWindow)) {
    const uintptr_t started = reinterpret_cast<uintptr_t>(
        ShellExecuteA(nullptr, "open", info.localPath.c_str(), nullptr, nullptr, SW_HIDE));
    // A failure such as 2, file not found, falls through to the note below, and the main window is
    // not asked to exit.
    if (started > kShellExecuteFailedAtMost) {
      if (mainWindow) PostMessageA(mainWindow, WM_COMMAND, kMainWindowExitCommand, 0);
      return;
    }
    // Not started: the next start of the program tries again.
    DebugLine("the update could not be started:", info.localPath);
  }

  // The three values describe one file and belong together; they are all set before the single
  // Save.
  ConfFile conf(ConfPath());
  conf.SetString(kUpdateFileKey, info.localPath);
  conf.SetString(kUpdateVerKey, std::to_string(GetContext()->GetStartRsp().newestVersion));
  conf.SetString(kUpdateMd5Key, ToLowerAscii(info.md5));
  conf.Save();
}
