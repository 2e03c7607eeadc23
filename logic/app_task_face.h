// The page bridge and the app task manager, as each sees the other. The page bridge
// (CMorvaneMainLogic) turns the pages' game commands into AppTaskOperations; the app task
// manager (CAppTaskManager) implements them and tells the bridge of devices, app states and page
// commands through IAppTaskManagerEvent. Both run on the UI thread only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CApkInfoHelper;
class CPelmarUIDlg;

// The download centre the bridge holds and hands to the task manager: inert in this system, its
// events are never raised.
class CDownloadCenter {};

// What the task manager calls on the bridge; the operations keep this order.
class IAppTaskManagerEvent {
 public:
  // A phone is usable: names of the device (the second one is shown when there are two or
  // more), the SD-card and the phone-memory free-space texts. Nothing when names is empty.
  virtual void OnDeviceConnected(const std::vector<std::wstring>& names, const std::wstring& text1,
                                 const std::wstring& text2) = 0;
  virtual void OnDeviceDisconnected() = 0;
  // "ReportDownSucc"(page id) on the phone page; never raised in this system.
  virtual void ReportDownSucc(int appId) = 0;
  // "OnAppStatus"(page id, status) on the store page.
  virtual void OnAppStatus(int appId, int status) = 0;
  virtual void OnAppStatusEx(int appId, int ignored, int status) = 0;
  // Sends the store page its app list when the logic window asked for it (appInitPending).
  virtual void OnAppInitIfPending() = 0;
  // "OnZrMorvaneCmd"(a1, a2, a3, a4) on the page of the selector (1 the phone page, 2 the task
  // page); false for another selector, an unbound page or a failed call.
  virtual bool SendPageCmd(int selector, const std::wstring& a1, const std::wstring& a2,
                           const std::wstring& a3, const std::wstring& a4) = 0;

 protected:
  ~IAppTaskManagerEvent() = default;
};

// What the bridge calls on the task manager. Ids are 32-bit page ids (game id minus the start
// reply's appIdBase).
class AppTaskOperations {
 public:
  // Keeps the main window (receiver of the posted WM_USER messages) and starts the device
  // helper with the package information object; true.
  virtual bool Initialize(HWND mainWindow, CDownloadCenter* downloadCenter,
                          CApkInfoHelper* packageInfo) = 0;
  virtual void SetEventSink(IAppTaskManagerEvent* sink) = 0;
  // The hidden logic window once the main window made it; null is ignored.
  virtual void SetUIDlg(CPelmarUIDlg* logicWindow) = 0;
  virtual void Finalize() = 0;

  // Adds and shows the task of the page id; name is the game's name from the page (may be
  // empty), source the usage-report tag ("appWeb", "appTips", "appRestart", "mutiyUdate").
  virtual void StartDownload(int id, const std::wstring& name, bool restart,
                             const std::string& source) = 0;
  virtual void PauseTask(int id) = 0;
  virtual void ResumeTask(int id) = 0;
  virtual void CancelTask(int id) = 0;
  virtual void ReInstall(int id) = 0;
  // Queues the uninstall of the phone's game; confirm asks the user first.
  virtual void UninstallApp(int id, bool confirm) = 0;
  // Ends the uninstall in progress (a Wi-Fi uninstall the page gave up on) and starts the next.
  virtual void CancelCurrentUninstall() = 0;

  // The task list's three "|"-separated texts: ids, display states, percents.
  virtual void GetTaskStatusTexts(std::wstring& ids, std::wstring& states,
                                  std::wstring& percents) = 0;
  // "pageId,status|" per game of the phone (the second argument of "OnQueryInstalledApp").
  virtual std::wstring BuildInstalledAppStatus() = 0;
  // "pageId,0or1|" per game of the phone (the first argument of "OnAppInit").
  virtual std::wstring BuildAppInitList() = 0;

  virtual void RetryDriverDownload() = 0;
  virtual void RetryDriverInstall() = 0;
  virtual void SelectDevice(int index) = 0;
  virtual void AbortPendingInstall() = 0;
  virtual void HideDialogs() = 0;
  virtual void RestoreDialogs() = 0;

 protected:
  ~AppTaskOperations() = default;
};
