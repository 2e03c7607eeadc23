// CAppTaskManager: between the page bridge, the hidden logic window and the main window. It
// carries out the page's game commands through the logic window's task list, runs the queue of
// uninstalls of games on the phone one at a time (over adb jobs, or over the Wi-Fi link), and
// turns the logic's device and install notices into messages to the main window, calls to the
// page bridge and the connection wizard. It owns the device helper. UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_helper.h"
#include "devices/device_helper_event.h"
#include "foundation/kv_packet.h"
#include "logic/app_task_face.h"
#include "protocol/phone_records.h"

class CApkInfoHelper;
class CAppTaskManager;
class CPelmarUIDlg;
class PhoneDataModel;

namespace app {
class AppTaskDialogs;
class ShellTaskDialogs;
}  // namespace app

// What the task manager asks of the hidden logic window (CPelmarUIDlg answers it). Ids passed to
// the task list are 64-bit: page ids sign-extended, or full app ids.
class AppTaskLogicWindow {
 public:
  virtual ~AppTaskLogicWindow() = default;
  virtual bool AddListener(CAppTaskManager* manager) = 0;
  virtual bool RemoveListener(CAppTaskManager* manager) = 0;
  virtual void SetEventSink(IDeviceHelperEvent* sink) = 0;
  virtual bool IsWifiMode() = 0;
  virtual void RetryDriverDownload() = 0;
  // Asks the USB/driver thread to look at the phone again.
  virtual void RequestUsbRecheck() = 0;
  // The shared UI flag of a failed driver installation.
  virtual void SetDriverFailed(bool failed) = 0;
  virtual void SendAppActionReport(int gameId, int action) = 0;
  virtual void SendTimingReport() = 0;
  virtual int AddHallOrGameTask(int gameId, const std::string& address, const std::string& source) = 0;
  virtual void StopTask(int64_t id) = 0;
  virtual void DeleteTask(int64_t id) = 0;
  virtual void RestartTask(int64_t id) = 0;
  virtual int GetDisplayStateById(int64_t id) = 0;
  virtual void GetTaskLists(std::wstring& ids, std::wstring& states, std::wstring& percents) = 0;
  virtual HWND Window() = 0;
};

// What the uninstalls need of the phone side: the phone's game list, the app-id base of the
// server's start answer, the two uninstall jobs and the bus. PhoneUninstallSide is the program's.
class AppTaskPhoneSide {
 public:
  // The phone's game list; null while there is none. Read and changed under the phone session
  // state's game-list lock.
  virtual PhoneDataModel* GameList() = 0;
  virtual uint64_t AppIdBase() = 0;
  virtual void StartUninstallPackage(uint64_t fullId, const std::string& packageName) = 0;
  virtual void StartUninstallCompressed(int32_t number, uint64_t fullId) = 0;
  virtual void PostToBus(uint32_t commandId, KVPacketPtr packet) = 0;

 protected:
  ~AppTaskPhoneSide() = default;
};

// The face over the program's logic window.
std::unique_ptr<AppTaskLogicWindow> MakeLogicWindowFace(CPelmarUIDlg& logicWindow);

class PhoneUninstallSide : public AppTaskPhoneSide {
 public:
  PhoneDataModel* GameList() override;
  uint64_t AppIdBase() override;
  void StartUninstallPackage(uint64_t fullId, const std::string& packageName) override;
  void StartUninstallCompressed(int32_t number, uint64_t fullId) override;
  void PostToBus(uint32_t commandId, KVPacketPtr packet) override;
};

// Usage report actions of the page's game commands.
enum AppAction : int {
  kAppActionStart = 0,
  kAppActionRestart = 1,
  kAppActionResumeAfterCancel = 2,
  kAppActionReinstall = 4,
  kAppActionPause = 5,
  kAppActionStopForCancel = 6,
};

// Display states of a task as the task list answers them.
enum TaskDisplayState : int {
  kDisplayNone = 0,
  kDisplayDownloading = 1,
  kDisplayStopped = 2,
  kDisplayWaiting = 6,
  kDisplayInstalled = 8,
};

// Page states of a phone game row during its uninstall.
constexpr int kPageStateUninstalling = -1;
constexpr int kPageStateUninstallQueued = -2;
constexpr int kPageStateWifiUninstalling = -5;

class CAppTaskManager : public IDownloadCenterEvent,
                        public IDeviceHelperEvent,
                        public AppTaskOperations {
 public:
  CAppTaskManager();
  ~CAppTaskManager();
  CAppTaskManager(const CAppTaskManager&) = delete;
  CAppTaskManager& operator=(const CAppTaskManager&) = delete;

  // ---- Life cycle and links ----
  bool Initialize(HWND mainWindow, CDownloadCenter* downloadCenter,
                  CApkInfoHelper* packageInfo) override;
  void SetEventSink(IAppTaskManagerEvent* sink) override { sink_ = sink; }
  // Joins the logic window: listener, device-event sink, kept. Null does nothing.
  void SetUIDlg(CPelmarUIDlg* logicWindow) override;
  // The same through the face (what SetUIDlg uses; tests give a stand-in).
  void SetLogicWindow(AppTaskLogicWindow* logicWindow);
  void Finalize() override;

  // The confirmations and the wizard are the shell's windows unless a test gives its own.
  void SetDialogs(app::AppTaskDialogs* dialogs);
  // The program's phone side unless a test gives its own.
  void SetPhoneSide(AppTaskPhoneSide* phone);

  // ---- Page operations (ids are page ids) ----
  void StartDownload(int id, const std::wstring& name, bool restart,
                     const std::string& source) override;
  void PauseTask(int id) override;
  void ResumeTask(int id) override;
  void CancelTask(int id) override;
  void ReInstall(int id) override;
  void UninstallApp(int id, bool confirm) override;
  void CancelCurrentUninstall() override;
  void GetTaskStatusTexts(std::wstring& ids, std::wstring& states,
                          std::wstring& percents) override;
  std::wstring BuildInstalledAppStatus() override;
  std::wstring BuildAppInitList() override;
  void RetryDriverDownload() override;
  void RetryDriverInstall() override;
  void SelectDevice(int index) override;
  void AbortPendingInstall() override {}
  void HideDialogs() override;
  void RestoreDialogs() override;

  // The uninstall in progress (-1: none) and the waiting ones, in request order.
  int64_t CurrentUninstall() const { return currentUninstall_; }
  const std::vector<int64_t>& UninstallQueue() const { return uninstallQueue_; }

  // ---- IDownloadCenterEvent: never raised in this system ----
  void OnDownloadTaskSuccess(int) override {}
  void OnDownloadTaskFailed(int) override {}

  // ---- IDeviceHelperEvent ----
  void OnNotifyDeviceNotConnected() override;
  void OnNotifyDriverInstalling() override;
  void OnNotifyDriverDownloading() override;
  void OnNotifyDriverDownloadFailed() override {}
  void OnNotifyChooseDevice(const std::vector<std::wstring>&) override {}
  void OnNotifyDeviceConnected(const std::vector<std::wstring>& names, const std::wstring& text1,
                               const std::wstring& text2) override;
  void OnNotifyDeviceDisconnected() override;
  void OnNotifyDriverLoading() override;
  void OnNotifyDriverLoaded() override;
  void OnNotifyDriverInstallFailed() override;
  void OnNotifySelectedDeviceRemoved() override {}
  void OnNotifyStorageFull() override;
  void OnNotifyInstallAborted() override {}
  void OnNotifyGameInstalled(const std::string& name) override;
  void OnNotifyAppStatus(int appId, int status) override;
  void OnNotifyNextTask() override {}
  void OnNotifyUninstallSucceeded() override;
  void OnNotifyUninstallFailed() override;
  void OnNotifyUninstallResult(int failed, const std::string& package) override;
  void OnNotifyGameListReady() override;
  void OnNotifyUsbNotConnected() override {}
  bool OnNotifyPageCommand(int selector, const std::wstring& a1, const std::wstring& a2,
                           const std::wstring& a3, const std::wstring& a4) override;
  void OnNotifyWifiConnect(int) override {}

  CDeviceHelper& DeviceHelper() { return deviceHelper_; }

 private:
  bool IsQueuedOrCurrent(int64_t id) const;
  bool IsQueued(int64_t id) const;
  // Runs a confirmation unless one of its kind is open; true when the user declined it.
  bool Declined(int kind, const std::wstring& gameName);
  void UninstallNext();
  // The phone's game list copied under the game-list lock.
  std::vector<TGameInfo> CopyGames();
  // After an uninstall: the installed task of the game goes too.
  void DeleteInstalledTask(int64_t fullId);
  void PostPageCommand(HWND window, UINT message, const std::wstring& id, const std::wstring& state);
  void PostUninstallReports(int64_t pageId, int64_t fullId);

  HWND mainWindow_ = nullptr;
  IAppTaskManagerEvent* sink_ = nullptr;
  AppTaskLogicWindow* logicWindow_ = nullptr;
  std::unique_ptr<AppTaskLogicWindow> logicWindowFace_;  // over the CPelmarUIDlg given
  CDeviceHelper deviceHelper_;
  std::unique_ptr<app::ShellTaskDialogs> shellDialogs_;
  app::AppTaskDialogs* dialogs_;
  PhoneUninstallSide programPhone_;
  AppTaskPhoneSide* phone_;
  bool cancelDialogOpen_ = false;
  bool uninstallDialogOpen_ = false;
  std::vector<int64_t> uninstallQueue_;
  int64_t currentUninstall_ = -1;
};
