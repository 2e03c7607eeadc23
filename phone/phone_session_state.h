// The one process-wide record of the connected phone, shared by the phone channels, the job
// engine and the windows: the two windows the phone side notifies, the counter of job-step ids,
// the progress flags of the bring-up and the adb jobs, what the phone's hall app last reported,
// the game list the game-hall server returned for it, the game-list lock and the sign-in
// manager. It also handles the phone's notices that a game was added or removed.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/mimsa_lock.h"
#include "phone/login_manager.h"
#include "protocol/hall_records.h"
#include "protocol/phone_records.h"

// The page's name of a phone game: from the game-id base of the start reply up, the signed
// difference of the low 32 bits (so only the low halves count); below the base, where that
// difference names no row, the full game id. Decimal.
std::wstring PhonePageIdText(int64_t gameId, uint64_t gameIdBase);

class PhoneSessionState {
 public:
  // Slot of the adb flags that tells that adb sees the phone.
  static constexpr int kAdbReadySlot = 2;
  static constexpr int kAdbFlagCount = 3;

  PhoneSessionState();
  PhoneSessionState(const PhoneSessionState&) = delete;
  PhoneSessionState& operator=(const PhoneSessionState&) = delete;

  // Written once by each window when it is built; read by every thread.
  std::atomic<HWND> logicWindow{nullptr};
  std::atomic<HWND> mainWindow{nullptr};

  // Each flag is set or cleared whole by one thread and read by others; no reader needs two of
  // them to agree.
  std::atomic<bool> adbFlags[kAdbFlagCount];
  std::atomic<bool> forwardFlag{false};             // a job's port forward succeeded
  std::atomic<bool> serviceStartedFlag{false};      // the hall app's service was started
  std::atomic<bool> connectionRequestedFlag{false}; // the link was asked for in this connection
  std::atomic<bool> serviceConnectionFlag{false};   // the link to the hall app is up

  // The game list the game-hall server returned for the phone's apps; the job thread alone
  // reads and writes it.
  HallGameList serverGameList;

  // Held by whoever reads or changes the phone's game list in the PhoneDataModel; only the
  // model's own lock is taken inside it.
  mimsa::lock::critical_section gameListLock;

  LoginManager loginManager;

  // The id of a new job step: 0 for the first of the process, then one more each time; any
  // thread.
  int32_t NextActionId() { return actionIdCounter_.fetch_add(1) + 1; }

  // The hall app's hall information and installed apps are replaced by the phone codec on the
  // bus thread and read on the job thread, so they pass by copy under a lock of their own.
  void SetHallInfo(const TBodyHallInfo2PCRsp& info);
  TBodyHallInfo2PCRsp GetHallInfo();
  void SetInstalledApps(const std::vector<InstalledAppInfo>& apps);
  std::vector<InstalledAppInfo> GetInstalledApps();
  // The phone's model name (narrow), written by the main window from the Wi-Fi hall information.
  void SetPhoneModelName(const std::string& name);
  std::string GetPhoneModelName();

  // A phone connected or went away: adb slots 0 and 1 set, the adb-ready slot and the four
  // progress flags cleared, and CMD_DESTROY_CONNECTION posted on the bus once the channel kernel
  // has published its context. What the phone reported, the window handles and the id counter
  // stay.
  void reset();
  // The phone's notice that a game was added or changed (body type 9): the page row is updated
  // when the phone's game list knows the game by id or package name, otherwise the game goes to
  // the front of the list and a row is appended. Nothing while the logic window does not exist.
  void onPhoneGameAdded(TGameBrief brief);
  // The phone's notice that a game was removed (body type 10): its page row is deleted and the
  // game leaves the list; nothing for a game the list does not hold.
  void onPhoneGameRemoved(uint32_t gameIdLow, uint32_t gameIdHigh);

 private:
  std::atomic<int32_t> actionIdCounter_{-1};
  mimsa::lock::critical_section reportLock_;  // innermost: guards the three copies below
  TBodyHallInfo2PCRsp hallInfo_;
  std::vector<InstalledAppInfo> installedApps_;
  std::string phoneModelName_;
};

// The one PhoneSessionState, constructed during static initialisation.
PhoneSessionState& GetPhoneSessionState();
