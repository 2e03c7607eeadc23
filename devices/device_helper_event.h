// The device and install notices the logic window, its task list and its tasks raise; the app
// task manager implements them and turns them into messages to the main window and calls to the
// pages. The operations keep this order.
#pragma once

#include <string>
#include <vector>

class IDeviceHelperEvent {
 public:
  virtual void OnNotifyDeviceNotConnected() = 0;
  virtual void OnNotifyDriverInstalling() = 0;
  virtual void OnNotifyDriverDownloading() = 0;
  virtual void OnNotifyDriverDownloadFailed() = 0;
  virtual void OnNotifyChooseDevice(const std::vector<std::wstring>& names) = 0;
  virtual void OnNotifyDeviceConnected(const std::vector<std::wstring>& names,
                                       const std::wstring& text1, const std::wstring& text2) = 0;
  virtual void OnNotifyDeviceDisconnected() = 0;
  virtual void OnNotifyDriverLoading() = 0;
  virtual void OnNotifyDriverLoaded() = 0;
  virtual void OnNotifyDriverInstallFailed() = 0;
  virtual void OnNotifySelectedDeviceRemoved() = 0;
  virtual void OnNotifyStorageFull() = 0;
  virtual void OnNotifyInstallAborted() = 0;
  // The game's name in the system code page.
  virtual void OnNotifyGameInstalled(const std::string& name) = 0;
  virtual void OnNotifyAppStatus(int appId, int status) = 0;
  virtual void OnNotifyNextTask() = 0;
  virtual void OnNotifyUninstallSucceeded() = 0;
  virtual void OnNotifyUninstallFailed() = 0;
  // The phone's answer to an uninstall request over Wi-Fi.
  virtual void OnNotifyUninstallResult(int failed, const std::string& package) = 0;
  virtual void OnNotifyGameListReady() = 0;
  virtual void OnNotifyUsbNotConnected() = 0;
  // Calls a page's command function (selector 1 the phone page, 2 the task page); false when it
  // could not be called.
  virtual bool OnNotifyPageCommand(int selector, const std::wstring& a1, const std::wstring& a2,
                                   const std::wstring& a3, const std::wstring& a4) = 0;
  // 1 on entering Wi-Fi mode, 0 on leaving it.
  virtual void OnNotifyWifiConnect(int value) = 0;

 protected:
  ~IDeviceHelperEvent() = default;
};
