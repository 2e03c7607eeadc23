// CAutoUpdate: the self-update channel. When the platform's start answer names a build above the
// program's own, it asks the download channel for the update program; when that is downloaded
// and still matches its MD5 it either starts it at once, hidden, and asks the main window to
// exit, or notes it in "autoupdate.conf" for the next start of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/channel.h"
#include "foundation/statemachine.h"

// The program's own build; a start answer naming a higher one offers an update.
constexpr uint32_t kOwnBuildNumber = 20026;
// The main window's exit command (menu id 32780, notification 275), sent as WM_COMMAND.
constexpr uintptr_t kMainWindowExitCommand = 0x0113800C;

// "autoupdate.conf" keys.
extern const char kUpdateFileKey[];  // "update_file": the downloaded update program
extern const char kUpdateVerKey[];   // "update_ver": the start answer's build, decimal
extern const char kUpdateMd5Key[];   // "update_md5": the program's MD5, checked again at start

class CAutoUpdate : public CChannel {
 public:
  enum FSM_STATE { kRunning = 0, kEnded = 1 };
  using Machine = mimsa::flowcontrol::packet_statemachine<CAutoUpdate>;
  // Answers whether a recent PC game hall is installed; tests give their own.
  using HallProbe = std::function<bool()>;

  static constexpr int32_t kKeyStartRsp = 21;

  // `configDir` holds "autoupdate.conf"; empty means the user's AppData configuration folder.
  // Without a probe the registry's hall directory decides (IsNewHallInstalled).
  explicit CAutoUpdate(AppContext* context, const std::string& configDir = std::string(),
                       HallProbe newHallInstalled = HallProbe());

  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override;

  // The path of "autoupdate.conf".
  std::string ConfPath() const;

 private:
  void OnStartResponse(KVPacketPtr& packet);
  void OnDownloadComplete(KVPacketPtr& packet);

  Machine fsm_;
  std::string configDir_;
  HallProbe newHallInstalled_;
};
