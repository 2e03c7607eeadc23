// CAdb2Phone: the hall bring-up over adb. From the moment adb sees a phone it lists the devices,
// reads the free internal and card storage, the model and the brand, checks that the hall app is
// on the phone (having it fetched and installed when it is missing or old), forwards the link
// port, starts the hall's service and, when needed, its activity, and asks the phone link for the
// hall's run and download-app information. Every failed step is retried by a channel timer; a
// shared retry counter gives up after ten expiries. Runs on the bus thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/channel.h"
#include "foundation/statemachine.h"

class CAdb2Phone : public CChannel {
 public:
  enum FSM_STATE {
    kIdle = 0,
    kDeviceCheck = 1,
    kDeviceReady = 2,
    kInternalStorage = 3,
    kMemoryCard = 4,
    kModel = 5,
    kBrand = 6,
    kHallCheck = 7,
    kHallInstalling = 8,
    kForward = 9,
    kHallService = 10,
    kPhoneLink = 11,
    kHallRunInfo = 12,
    kDownloadAppInfo = 13,
    kHallActivity = 14,
    kHallInstallFailed = 15,
    kPhoneReady = 16,
    kUnused = 17,  // numbered, never entered
    kEnded = 18,
  };
  using Machine = mimsa::flowcontrol::packet_statemachine<CAdb2Phone>;

  // Channel timers; the id of each is the step its expiry redoes.
  enum TimerId : uint16_t {
    kTimerDevices = 1,
    kTimerInternalStorage = 2,
    kTimerMemoryCard = 3,
    kTimerModel = 4,
    kTimerBrand = 5,
    kTimerHallCheck = 6,
    kTimerForward = 7,
    kTimerHallActivity = 8,
    kTimerHallRunInfo = 9,        // repeating
    kTimerDownloadAppInfo = 10,   // repeating
  };

  // Expiries the retry counter allows before it gives up.
  static constexpr int32_t kRetryLimit = 10;
  // Beyond this many retries in the hall check the hall counts as missing.
  static constexpr int32_t kHallCheckRetriesBeforeMissing = 5;
  // The job type whose presence holds the bring-up at device ready (reading the installed apps).
  static constexpr int32_t kInstalledAppsJobType = 3;

  // The logic window gets the window commands through the context; `mainWindow` gets the
  // offline notice.
  CAdb2Phone(BusContext* context, HWND logicWindow, HWND mainWindow);

  // Every packet counts as handled.
  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override;

  FSM_STATE State() const { return fsm_.current_state(); }
  int32_t RetryCount() const { return retryCount_; }
  const std::string& MemoryText() const { return memoryText_; }
  const std::string& CardText() const { return cardText_; }
  const std::string& Model() const { return model_; }
  const std::string& Brand() const { return brand_; }

 private:
  void InitTransitions();

  // Transition actions.
  void OnNothing(KVPacketPtr&) {}
  void OnRestart(KVPacketPtr& packet);
  void OnReset(KVPacketPtr& packet);
  void OnQueueDevices(KVPacketPtr& packet);
  void OnDeviceList(KVPacketPtr& packet);
  void OnDeviceReady(KVPacketPtr& packet);
  void OnQueueInternalStorage(KVPacketPtr& packet);
  void OnInternalStorage(KVPacketPtr& packet);
  void OnQueueMemoryCard(KVPacketPtr& packet);
  void OnMemoryCard(KVPacketPtr& packet);
  void OnQueueModel(KVPacketPtr& packet);
  void OnModel(KVPacketPtr& packet);
  void OnQueueBrand(KVPacketPtr& packet);
  void OnBrand(KVPacketPtr& packet);
  void OnQueueHallCheck(KVPacketPtr& packet);
  void OnHallCheck(KVPacketPtr& packet);
  void OnHallFirstInstall(KVPacketPtr& packet);
  void OnHallUpdate(KVPacketPtr& packet);
  void OnQueueForward(KVPacketPtr& packet);
  void OnForwardResult(KVPacketPtr& packet);
  void OnStartService(KVPacketPtr& packet);
  void OnBroadcastResult(KVPacketPtr& packet);
  void OnCreateConnection(KVPacketPtr& packet);
  void OnLinkOpened(KVPacketPtr& packet);
  void OnHallVersionCheck(KVPacketPtr& packet);
  void OnStartHallActivity(KVPacketPtr& packet);
  void OnHallActivityStarted(KVPacketPtr& packet);
  void OnAskDownloadAppInfo(KVPacketPtr& packet);
  void OnReadinessCheck(KVPacketPtr& packet);
  void OnReadyTimeout(KVPacketPtr& packet);
  void OnReadyRecheck(KVPacketPtr& packet);
  // A one-shot retry timer for the failed step of the state.
  void OnFailDevices(KVPacketPtr&) { SetTimer(kTimerDevices, 1000, true); }
  void OnFailInternalStorage(KVPacketPtr&) { SetTimer(kTimerInternalStorage, 3000, true); }
  void OnFailMemoryCard(KVPacketPtr&) { SetTimer(kTimerMemoryCard, 3000, true); }
  void OnFailModel(KVPacketPtr&) { SetTimer(kTimerModel, 3000, true); }
  void OnFailBrand(KVPacketPtr&) { SetTimer(kTimerBrand, 3000, true); }
  void OnFailHallCheck(KVPacketPtr&) { SetTimer(kTimerHallCheck, 6000, true); }
  void OnFailForward(KVPacketPtr&) { SetTimer(kTimerForward, 3000, true); }
  void OnFailHallActivity(KVPacketPtr&) { SetTimer(kTimerHallActivity, 1000, true); }

  // The restart driver: counts the expiry, gives up past the limit, else redoes the step.
  void Restart(uint16_t timerId);
  void RunStep(uint16_t step);
  void QueueHallCheck();
  void QueueForward();
  void StartHallActivity();
  void AskDownloadAppInfo();
  bool ReadinessPassed();

  void PostNew(uint32_t commandId);
  void PostWindow(uint32_t windowCommand, KVPacket* packet = nullptr);
  void PostHallDownload(int32_t onPhone, int32_t fetching);

  Machine fsm_{kIdle, kEnded};
  HWND logicWindow_;
  HWND mainWindow_;
  std::string output_;
  std::string memoryText_;
  std::string cardText_;
  std::vector<std::string> tokens_;
  std::string model_;
  std::string brand_;
  bool offlineReported_ = false;
  int32_t retryCount_ = 0;
  // The phone-ready notice went out for the current download-app information.
  bool readySent_ = false;
};
