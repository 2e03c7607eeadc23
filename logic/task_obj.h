// One download-and-install task: a game (or the phone's hall app, or a package from a download
// link) carried from its download to its installation on the phone over adb or Wi-Fi. The task
// list creates the tasks and feeds them every event; each step here checks the task's own state
// and answers whether it reacted. UI thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "foundation/dl_file_info.h"
#include "foundation/flat_record.h"
#include "protocol/report_records.h"

class TaskHost;

// Raw task states; the page shows their display states (DisplayStateOf).
enum TaskState : int32_t {
  kTaskCreated = 0,
  kTaskDownloading = 1,
  kTaskStopped = 2,
  kTaskQueued = 3,           // waiting for a download slot
  kTaskDownloadFailed = 4,
  kTaskWaiting = 5,          // display state of 20-26
  kTaskInstalling = 6,
  kTaskFailed = 7,           // display state of 60-73
  kTaskInstalled = 8,
  kTaskNoPhone = 10,
  kTaskTransferError = 11,   // download failed with transfer error 14
  kTaskWifiSent = 12,        // the phone installs what was sent over Wi-Fi
  kTaskWaitUsb = 21,
  kTaskWaitHall = 22,
  kTaskWaitPhoneInfo = 23,
  kTaskReady = 24,
  kTaskWaitWifiHall = 25,
  kTaskStopRequested = 41,
  kTaskStoppedWaiting = 42,
  kTaskDriverFailed = 61,
  kTaskHallDownloadFailed = 63,
  kTaskHallInstallFailed = 64,
  kTaskInstallFailed = 66,
  kTaskFolderFailed = 67,
  kTaskLinkRestarted = 70,
  kTaskWifiFailed = 72,
};

int32_t DisplayStateOf(int32_t rawState);

// Install result codes (report field 19 and the install-result report).
enum InstallResultCode : int32_t {
  kInstallWifiLeft = -1,
  kInstallOk = 1,
  kInstallPushNoSpace = 4,
  kInstallNoStorage = 5,
  kInstallMediaUnavailable = 6,
  kInstallProtocolFailure = 7,
  kInstallEmptyOutput = 8,
  kInstallCannotOpen = 9,
  kInstallBadPackage = 10,
  kInstallOtherFailure = 11,
  kInstallPushOtherFailure = 12,
  kInstallParseException = 13,
  kInstallInconsistentCertificates = 14,
  kInstallNoCertificates = 15,
  kInstallNoSuccess = 16,
  kInstallWifiFailed = 20,
  kInstallWifiCancelled = 21,
};

// Transfer error that sends a failed download to kTaskTransferError.
constexpr int32_t kTransferErrorFourteen = 14;
// Report field 14 when the phone link was restarted while the task waited.
constexpr int32_t kLinkRestartedMark = 4098;
// Report field 13 when the driver package's download failed.
constexpr int32_t kDriverDownloadFailedMark = 19;
// Downloads that may run at once; a listed task beyond them waits in kTaskQueued.
constexpr int32_t kMaxDownloads = 5;
// A downloading task's page updates come at most this often (below 100 percent).
constexpr uint64_t kPageUpdateIntervalMs = 1000;
// Web-task notice states.
constexpr int32_t kWebNoticeNoPhone = 91;
constexpr int32_t kWebNoticeStorageFull = 96;

// The phone folder of data packages.
extern const char kDataPackageFolder[];  // "/sdcard/.Pelmar"

// What is known about the phone and its hall app, passed to every step that prepares an install.
struct PhoneConditions {
  int32_t phoneReady = 0;
  int32_t hallReady = -1;
  int32_t phoneInfoReady = 0;
  int32_t hallUpdating = -1;
  int32_t driverDownloadResult = -1;
  int32_t driverResult = -1;
  int32_t hallDownloadResult = -1;
  int32_t spare = -1;
};

class CTaskObj {
 public:
  // A task of the loader: empty record, listed.
  explicit CTaskObj(TaskHost* host);
  CTaskObj(TaskHost* host, const DlFileInfo& info, bool listed);
  CTaskObj(const CTaskObj&) = delete;
  CTaskObj& operator=(const CTaskObj&) = delete;

  // ---- derived values ----
  int64_t EffectiveId() const;
  bool IsHallTask() const { return EffectiveId() == 0; }
  bool IsWebTask() const;
  int32_t DisplayState() const { return DisplayStateOf(state_); }
  bool FileComplete() const;
  bool ScreenCheckPossible() const;
  bool SuitsPhone() const;
  bool PhoneReachable() const;

  // ---- steps ----
  void Begin(const PhoneConditions& conditions, bool connected, int32_t downloading);
  void RequestDownload();
  void SetProgress(const DlFileInfo& info, int32_t percent);
  void TakeInfo(const DlFileInfo& info) { info_ = info; }
  void MarkDownloadFailed(const DlFileInfo& info, int32_t error);
  bool PrepareInstall(const DlFileInfo& info, const PhoneConditions& conditions, bool connected);
  bool RetryPrepare(const PhoneConditions& conditions, bool connected);
  bool OnHallCheckStep(const PhoneConditions& conditions);
  bool OnDriverDownloadStep(int32_t error);
  bool OnDriverResultStep(int32_t result, const PhoneConditions& conditions);
  bool OnHallDownloadStep(int32_t error);
  bool OnHallInstallStep(int32_t result);
  bool OnPhoneInfoStep();
  bool OnLinkRetryStep();
  bool StartInstall();
  void OnStepResult(const std::string& output, bool ok, int32_t resultId);
  bool OnWifiResult(bool ok);
  bool MarkWifiFileSent();
  bool CancelWifi();
  void SetWifi() { wifi_ = true; }
  void SetWifiReady();
  void LeaveWifi();
  bool OnPhoneGoneStep();
  bool Stop();
  bool AllowPageUpdate();

  // ---- the saved record ----
  bool Serialize(ByteVector& out) const;
  // Keeps the fields read when the record runs short.
  void Deserialize(const ByteVector& bytes);
  // The record of the older task file: the download record is the one the context keeps for
  // the game name, corrected by the legacy id.
  void FromLegacy(const std::string& url, const std::string& gameName, int32_t percent,
                  int32_t rawState, int32_t gameId);

  // ---- fields ----
  const DlFileInfo& Info() const { return info_; }
  int32_t Percent() const { return percent_; }
  int32_t State() const { return state_; }
  void SetState(int32_t state) { state_ = state; }
  bool Listed() const { return listed_; }
  void SetListed(bool listed) { listed_ = listed; }
  bool Wifi() const { return wifi_; }
  bool WifiReady() const { return wifiReady_; }
  bool ReportSent() const { return reportSent_; }
  bool InstallRetried() const { return installRetried_; }
  const PhoneInfoReport& Report() const { return report_; }

  // Files the download channel has reported complete have passed its MD5 check.
  static void MarkFileChecked(const DlFileInfo& info);

 private:
  void CheckPhone(const PhoneConditions& conditions);
  bool RequestScreenDownload();
  void StartWifiInstall();
  void QueueStep(int32_t resultId, bool preferredLocation);
  void OnStepFailed(const std::string& output, int32_t resultId);
  void ParseInstallOutput(const std::string& output);
  void FailStep(int32_t code, const std::string& output, int32_t resultId);
  void OnInstalled();
  void ReportHallInstall(int32_t result);
  void NotifyPhoneInstalled();
  void NotifyNotConnected();
  void SendWebNotice(int32_t state);
  void SendReport();
  std::string GameFolder() const;
  bool IsStateOneOf(std::initializer_list<int32_t> states) const;

  TaskHost* host_;
  DlFileInfo info_;
  int32_t percent_ = 0;
  int32_t state_ = kTaskCreated;
  bool reportSent_ = false;
  PhoneInfoReport report_;
  bool installRetried_ = false;
  // A package for the phone's screen was asked for again in this cycle: the next one that does
  // not suit is installed as it is, so a server that sends the same file cannot loop the task.
  bool screenRefetched_ = false;
  bool listed_ = false;
  bool wifi_ = false;
  bool wifiReady_ = false;
  uint64_t lastUpdateTick_ = 0;
};
