// CMorvaneMainLogic: the one object behind the pages' external objects. It takes the pages' two
// script calls, turns the named page commands into work for the app task manager, the hidden
// logic window and the main window, and calls page functions for the logic. It lives in the main
// window for the life of the process. UI thread only; a page may call back in while a page
// function runs, and no handler keeps state across such a call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/apk_info_helper.h"
#include "logic/app_task_face.h"
#include "logic/js_message_channel.h"
#include "logic/main_logic_event.h"

namespace ui {
class CCustomWebBrowser;
}

// What the bridge does with the hidden logic window while it exists.
class PageBridgeLogicWindow {
 public:
  virtual ~PageBridgeLogicWindow() = default;
  // Posts WM_UIDLG_PAGE_SHOWN with the page (1 the phone page, 2 the task page).
  virtual void PostPageShown(int page) = 0;
  // The task list gives up the Wi-Fi install of the task.
  virtual void CancelWifiInstall(int64_t gameId) = 0;
  virtual void EnterWifiMode() = 0;
};

class CMorvaneMainLogic : public IJSMessageChannelEventHandler, public IAppTaskManagerEvent {
 public:
  // The channels, one per page.
  enum Channel : int { kPhonePage = 1, kStorePage = 2, kTaskPage = 3, kPopupPage = 4 };
  // The selectors of page commands sent for the logic.
  enum Selector : int { kSelectPhonePage = 1, kSelectTaskPage = 2 };
  // The page paths on the platform's page server (webServer).
  static const wchar_t kPhonePagePath[];
  static const wchar_t kStorePagePath[];
  static const wchar_t kTaskPagePath[];

  explicit CMorvaneMainLogic(AppTaskOperations& tasks);
  CMorvaneMainLogic(const CMorvaneMainLogic&) = delete;
  CMorvaneMainLogic& operator=(const CMorvaneMainLogic&) = delete;

  // Starts the task manager and binds the phone, store and task pages' channels to the
  // browsers given (a null browser is skipped), each channel becoming its browser's external
  // object; true.
  bool Initialize(HWND mainWindow, IMorvaneMainLogicEvent* sink, ui::CCustomWebBrowser* phone,
                  ui::CCustomWebBrowser* store, ui::CCustomWebBrowser* task);
  // The same for the recommendation pop-up's browser; true.
  bool AttachPopupBrowser(ui::CCustomWebBrowser* browser);
  // Unbinds the pages and ends the task manager.
  void Finalize();

  // The logic window, for the task manager and for the bridge's own page commands; null is
  // ignored.
  void SetUIDlg(CPelmarUIDlg* logicWindow);
  // What this bridge does with the logic window (tests give their own); null while there is
  // none.
  void SetLogicWindow(PageBridgeLogicWindow* logicWindow) { logicWindow_ = logicWindow; }

  void RetryDriverDownload() { tasks_.RetryDriverDownload(); }
  void RetryDriverInstall() { tasks_.RetryDriverInstall(); }
  void SelectDevice(int index) { tasks_.SelectDevice(index); }
  void StartDownload(int id, const std::wstring& name, bool restart, const std::string& source) {
    tasks_.StartDownload(id, name, restart, source);
  }
  void AbortPendingInstall() { tasks_.AbortPendingInstall(); }
  void HideDialogs() { tasks_.HideDialogs(); }
  void RestoreDialogs() { tasks_.RestoreDialogs(); }

  // "OnAppInit"(list, usb) and "OnNavigationInit"(forward, back) on the store page.
  void SendAppInit();
  // "OnAppInit"(empty, "0") on the store page.
  void InitPageDisconnected();

  // A page's channel (kPhonePage ... kPopupPage), through which the main window calls page
  // functions too; null for another number.
  CJSMessageChannel* channel(int page);

  // IJSMessageChannelEventHandler
  void OnQueryStatus(int flag) override;
  void OnSendCmd(const std::wstring& command, int id, const std::wstring& parameter) override;
  void OnQueryInstalledApp() override;

  // IAppTaskManagerEvent
  void OnDeviceConnected(const std::vector<std::wstring>& names, const std::wstring& text1,
                         const std::wstring& text2) override;
  void OnDeviceDisconnected() override;
  void ReportDownSucc(int appId) override;
  void OnAppStatus(int appId, int status) override;
  void OnAppStatusEx(int appId, int ignored, int status) override;
  void OnAppInitIfPending() override;
  bool SendPageCmd(int selector, const std::wstring& a1, const std::wstring& a2,
                   const std::wstring& a3, const std::wstring& a4) override;

  // The page commands in the order they are compared, for tests.
  static std::vector<std::wstring> PageCommandNames();

 private:
  using CommandHandler = void (CMorvaneMainLogic::*)(const std::wstring& command, int id,
                                                     const std::wstring& parameter);
  struct PageCommand {
    const wchar_t* name;
    CommandHandler handler;
  };
  static const PageCommand kPageCommands[];

  void Bind(CJSMessageChannel& channel, ui::CCustomWebBrowser* browser);
  void ListUpdateNotBusy(int id);

  // The page commands' handlers, in table order.
  void StartFromStore(const std::wstring&, int id, const std::wstring& parameter);
  void StartFromTips(const std::wstring&, int id, const std::wstring& parameter);
  void RestartDownload(const std::wstring&, int id, const std::wstring& parameter);
  void PauseTask(const std::wstring&, int id, const std::wstring&);
  void ResumeTask(const std::wstring&, int id, const std::wstring&);
  void CancelTask(const std::wstring&, int id, const std::wstring&);
  void ReInstall(const std::wstring&, int id, const std::wstring&);
  void GoGameStore(const std::wstring&, int, const std::wstring&);
  void UninstallTask(const std::wstring&, int id, const std::wstring&);
  void AppInit(const std::wstring&, int, const std::wstring&);
  void CancelWifiInstall(const std::wstring&, int id, const std::wstring&);
  void CancelWifiUninstall(const std::wstring&, int id, const std::wstring&);
  void ConnectPhone(const std::wstring&, int, const std::wstring&);
  void IgnoreTask(const std::wstring&, int id, const std::wstring&);
  void GoDebugHelper(const std::wstring&, int, const std::wstring&);
  void GoFeedBack(const std::wstring&, int, const std::wstring&);
  void GoDetail(const std::wstring&, int, const std::wstring& parameter);
  void PageLoaded(const std::wstring&, int, const std::wstring& parameter);
  void UninstallMany(const std::wstring&, int, const std::wstring& parameter);
  void UpdateMany(const std::wstring&, int, const std::wstring& parameter);
  void Nothing(const std::wstring&, int, const std::wstring&) {}
  void ForwardEmpty(const std::wstring& command, int, const std::wstring&);
  void ForwardParameter(const std::wstring& command, int, const std::wstring& parameter);
  void ConnectWifiPassword(const std::wstring& command, int, const std::wstring& parameter);

  AppTaskOperations& tasks_;
  CDownloadCenter downloadCenter_;
  CApkInfoHelper packageInfo_{"", ""};
  IMorvaneMainLogicEvent* sink_ = nullptr;
  CJSMessageChannel phoneChannel_;
  CJSMessageChannel storeChannel_;
  CJSMessageChannel taskChannel_;
  CJSMessageChannel popupChannel_;
  PageBridgeLogicWindow* logicWindow_ = nullptr;
  std::unique_ptr<PageBridgeLogicWindow> ownLogicWindow_;  // over the CPelmarUIDlg given
};

