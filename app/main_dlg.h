// The main window "Morvane": a borderless 732 x 532 dialog (template 129) whose middle is one of
// three platform pages (phone, store, task) under a strip of tab buttons, with a status strip
// below. It owns the page bridge, the hidden logic window and the native dialogs that pop up over
// it, takes the logic's posted messages, keeps the tray icon and the settings menu, watches the
// PC game hall's process and ends the program.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/device_debug_dialog.h"
#include "app/hall_link.h"
#include "app/main_window_faces.h"
#include "app/wnd_shadow.h"
#include "platform/ui/custom_web_browser.h"
#include "platform/ui/dialog.h"

struct PageCmdArgs;
struct WebDownloadNotice;
struct WifiHallInfoRsp;
struct WifiInstallResult;
struct LoginResult;

namespace app {
class CAboutDlg;
class CAddTaskDot;
class CDebugHelperDialog;
class CGdiPngButton;
class CLoginDlg;
class CMessageDialog;
class CMessageDialog2;
class CPopTipsDlg;
class CPopWin;
class CWebDownloadDlg;
class CWifiStepDlg;
}  // namespace app

constexpr UINT IDD_MAIN_DIALOG = 129;

// Control ids of template 129.
enum MainDialogControl : int {
  kMainMinimise = 1000,
  kMainStoreTab = 1001,
  kMainTitle = 1002,
  kMainClose = 1003,
  kMainPhoneTab = 1004,
  kMainPhoneTabAlt = 1005,
  kMainMenuButton = 1006,
  kMainTaskTab = 1007,
  kMainConnectPhone = 1008,
  kMainSignIn = 1009,
  kMainStatusText = 1010,
  kMainPhoneMemText = 1012,
  kMainVersion = 1013,
  kMainSignInAnimation = 1014,
  kMainAccount = 1015,
  kMainCardMemText = 1017,
  kMainConnectedTop = 1018,
  kMainDeviceName = 1019,
  kMainConnectedBottom = 1020,
  kMainStatusIcon = 1021,
  kMainDeviceLabel = 1022,
  kMainCardMemIcon = 1023,
  kMainPhoneMemIcon = 1024,
};

// Menu resources and their commands.
enum MainMenuId : int {
  kSettingsMenu = 266,
  kTrayMenu = 275,
  kCmdFeedback = 32777,
  kCmdAbout = 32778,
  kCmdExit = 32780,
  kCmdTrayExit = 32785,
  kCmdTrayOpen = 32786,
  kCmdTrayAbout = 32789,
  kCmdDesktopIcon = 32790,
  kCmdFrameworkAbout = 57664,
};

// The main window's timers.
enum MainTimer : UINT_PTR {
  kTimerConnect = 1,
  kTimerPageLoaded = 2,
  kTimerRefreshTask = 3,
  kTimerHallWatch = 5,
  kTimerHide = 6,
  kTimerSignInAnimation = 7,
};

constexpr UINT kTrayIconId = 128;
constexpr int kMainWidth = 732;
constexpr int kMainHeight = 532;
constexpr int kDragBandHeight = 64;

// The pages and their browsers: the page state's value, and the browser index of each.
enum MainPage : int { kPageStore = 0, kPagePhone = 1, kPageTask = 2 };

// The account picture's number for a sign-in face index (1 to 255).
int FacePictureNumber(int16_t faceIndex);
// "剩余" and the free space in the largest unit it reaches (G, M, K or B).
std::wstring FreeSpaceText(int64_t bytes);
// A point path from `from` to `to`, one point per pixel along the longer axis, stored so that
// the last element is the start.
std::vector<POINT> FlyingDotPath(POINT from, POINT to);

// The remembered Wi-Fi verification code in the settings file ("WifiCode"), kept protected for
// the signed-in Windows user. A plain value from an older build is taken and rewritten protected;
// a value that does not unprotect counts as no code. At most 15 characters.
constexpr size_t kWifiCodeMaxLength = 15;
std::wstring ReadWifiCode();
void WriteWifiCode(const std::wstring& code);

// The path the flying-dot thread walks. The UI thread hands over a whole new path; the thread
// takes one step at a time under the lock, so a step sees either the old or the new path.
class FlyingDot {
 public:
  struct Step {
    bool show = false;  // place the dot at `point`
    bool hide = false;  // the path ended: hide the dot
    POINT point = {};
  };
  void Replace(std::vector<POINT> path);
  // One step: the dot at the last point; with one point left it hides and the path empties;
  // then up to 15 more points go while more than one remains. False with an empty path.
  bool Next(Step& step);
  size_t size();

 private:
  std::mutex lock_;
  std::vector<POINT> path_;
};

class CMainDlg : public ui::Dialog,
                 public HallWindowSink,
                 public ui::IdleHandler,
                 public IMorvaneMainLogicEvent,
                 public app::IDeviceDebugDialogEvent {
 public:
  // What the window does to the process, replaceable by tests.
  struct Seams {
    std::function<void(UINT)> exitProcess;           // the exit's end (code 1)
    std::function<int(const char*)> killProcesses;   // ending processes by name
    std::function<int(const char*)> countProcesses;  // processes running by name
  };
  static void SetSeams(const Seams& seams);

  CMainDlg();
  ~CMainDlg() override;

  // Operations of the other windows and the hall link.
  void SetPageState(int state, bool reset) override;
  void BringToFront() override;
  void ShowWithOwnedDialogs() override;
  void HideWithOwnedDialogs() override;
  void StartTask(int32_t gameId, const std::wstring& parameter, const std::wstring& source) override;
  void RefreshStatusArea();
  void SendPhoneStatus(const std::wstring& word);
  void HideToTray();

  // IMorvaneMainLogicEvent
  void OnDeviceInfo(const DeviceConnectInfo& info) override;
  void ShowGameStore() override;
  void ShowConnectPage() override;
  void OpenDebugHelper() override;
  void OpenFeedback() override;
  void ShowStorePage(const std::wstring& text) override;
  void OnPageLoaded(const std::wstring& pageName) override;
  void OnPageCommand(const std::wstring& command, const std::wstring& parameter) override;
  void OnTaskStarted(int show) override;
  void GetNavigationState(int* canGoForward, int* canGoBack) override;

  // IDeviceDebugDialogEvent
  void OnRetryDriverDownload() override;
  void OnRetryDriverInstall() override;
  void OnDeviceChosen(int index) override;
  void OnDialogClosed(int state) override;

  bool PreTranslateMessage(MSG* msg) override;
  void OnIdle() override {}

  // The owner-drawn menus' items, as WM_INITMENUPOPUP remembered them.
  struct MenuItem {
    UINT id = 0;
    std::wstring text;
  };
  static constexpr size_t kMaxMenuItems = 20;

  // State, for the window's tests.
  int pageState() const { return pageState_; }
  const std::wstring& statusWord() const { return statusWord_; }
  bool connectedMark() const { return connected_; }
  bool trayIconAdded() const { return trayIconAdded_; }
  const std::wstring& wifiCode() const { return wifiCode_; }
  bool rememberWifiCode() const { return rememberWifiCode_; }
  const std::vector<MenuItem>& menuItems() const { return menuItems_; }
  const std::wstring& accountPicture() const { return accountPicture_; }
  ui::CCustomWebBrowser& browser(int index) { return browsers_[index]; }
  const std::list<std::unique_ptr<app::CWebDownloadDlg>>& webDownloads() const { return webDownloads_; }
  app::CPopTipsDlg* tipWindow() const { return tips_.get(); }
  app::CLoginDlg* loginDialog() const { return login_.get(); }
  app::CAboutDlg* aboutDialog() const { return about_.get(); }
  app::CMessageDialog* storageFullDialog() const { return storageFull_.get(); }
  app::CMessageDialog2* installedDialog() const { return installed_.get(); }
  app::CGdiPngButton* button(int id) const;
  app::MainLogicWindow* logicWindow() const { return logicWindow_.get(); }
  FlyingDot& flyingDot() { return dot_; }
  // The point the tray menu and the settings menu open at: x kept on a monitor, else clamped to
  // the nearest monitor's work area.
  static POINT MenuPoint(POINT pt);

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void OnFinalMessage(HWND) override {}

 private:
  // Initialisation and frame (main_dlg.cpp).
  void OnInitDialog();
  void SetUpControls();
  void OnShowWindow(bool shown);
  void Paint(HDC dc);
  void OnFirstVisiblePaint();
  void OnTimer(UINT_PTR id);
  void WatchHall();
  void OnDestroy();
  void ShowAccountPicture(int16_t faceIndex);
  void SetStatusText(const std::wstring& text);
  void PlaceDeviceName(const std::wstring& text);
  void ShowMemoryTexts();
  void HideDialogsForStatus(bool all, bool offlineToo, bool installedToo);
  void HideDeviceDialogs();
  void RunDot();
  void Exit();

  // Messages of the logic (main_dlg_messages.cpp).
  bool OnLogicMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  void WizardStep(int step);
  void OnInstallDone(std::wstring* name);
  void OnStorageFull();
  void OnTaskCount(int count);
  void OnUsbState(bool connected);
  void OnGameListReady();
  void OnDeviceOffline();
  void ShowOfflineHelp();
  void OnPageCmd(UINT msg, PageCmdArgs* args);
  void OnWifiHallInfo(WPARAM wp, WifiHallInfoRsp* record);
  void OnWifiGameChanged(WifiInstallResult* record);
  void OnPopupAction(int kind);
  void OnOpenUrl(std::string* text);
  void OnLoginResult(LoginResult* record);
  void OnWebDownload(WebDownloadNotice* notice);
  void ShowRecommendationPopup();
  void HidePopups();
  void ShowTip(int kind, const wchar_t* text, HWND keepOnTop = nullptr);
  void CallPage(int page, const std::wstring& function, const std::vector<std::wstring>& args);
  void PhoneCmd(const std::wstring& sub, const std::wstring& a1, const std::wstring& a2,
                const std::wstring& a3);
  void OpenLogin(bool verify);
  void CreateHelpDialog0();
  RECT WindowRect() const;

  // Frame, tray and menus (main_dlg_frame.cpp).
  bool OnFrameMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  void OnCommand(int id);
  void OnTrayNotify(WPARAM wp, LPARAM lp);
  void AddTrayIcon();
  void RemoveTrayIcon();
  void OpenSettingsMenu();
  void OpenTrayMenu();
  void TrackMenu(int menuId, POINT pt);
  void OnInitMenuPopup(HMENU menu);
  void OnMeasureItem(MEASUREITEMSTRUCT* item);
  void OnDrawItem(DRAWITEMSTRUCT* item);
  void OpenAbout();

  std::unique_ptr<app::MainPageLogic> mainLogic_;
  std::unique_ptr<app::MainLogicWindow> logicWindow_;
  ui::CCustomWebBrowser browsers_[3];  // phone, store, task
  app::CWndShadow shadow_;
  HFONT normalFont_ = nullptr;
  HFONT underlinedFont_ = nullptr;
  HFONT boldFont_ = nullptr;
  HFONT labelFont_ = nullptr;
  HFONT givenFont_ = nullptr;
  HIMAGELIST imageList_ = nullptr;
  HICON windowIcon_ = nullptr;
  HICON trayIcon_ = nullptr;
  DeviceConnectInfo deviceInfo_;
  std::wstring statusWord_;
  int pageState_ = kPageStore;
  bool connected_ = false;
  std::wstring wifiCode_;
  bool rememberWifiCode_ = false;
  std::map<int, std::unique_ptr<app::CDeviceDebugDialog>> deviceDialogs_;
  std::unique_ptr<app::CDebugHelperDialog> startHelp_;
  std::unique_ptr<app::CDebugHelperDialog> help0_;
  std::unique_ptr<app::CMessageDialog> disconnected_;
  std::unique_ptr<app::CMessageDialog> storageFull_;
  std::unique_ptr<app::CMessageDialog2> installed_;
  std::unique_ptr<app::CMessageDialog2> offline_;
  std::unique_ptr<app::CPopTipsDlg> tips_;
  std::unique_ptr<app::CPopWin> popups_[2];
  std::unique_ptr<app::CWifiStepDlg> wifiStep_;
  std::unique_ptr<app::CLoginDlg> login_;
  std::unique_ptr<app::CAboutDlg> about_;
  std::list<std::unique_ptr<app::CWebDownloadDlg>> webDownloads_;
  std::map<int, app::CGdiPngButton*> buttons_;
  std::vector<MenuItem> menuItems_;
  std::wstring accountPicture_;
  bool trayIconAdded_ = false;
  bool firstShow_ = true;
  bool firstVisiblePaint_ = true;
  bool destroyed_ = false;

  FlyingDot dot_;
  std::atomic<bool> stopDot_{false};
  std::thread dotThread_;
};
