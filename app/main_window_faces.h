// What the main window needs of the hidden logic window and of the page bridge, and what the page
// bridge calls back on the main window. The main window holds each neighbour behind its face, so
// it runs (and its tests run) with none of them: the operations that need one then do nothing.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logic/main_logic_event.h"

class CPelmarUIDlg;

namespace ui {
class CCustomWebBrowser;
}

namespace app {

class PopupPageHost;

// The hidden logic window as the main window makes and drives it.
class MainLogicWindow {
 public:
  virtual ~MainLogicWindow() = default;
  // Creates the window as a hidden child of the parent (text "test", control id 0).
  virtual HWND CreateHidden(HWND parent) = 0;
  // The window's one-time start.
  virtual void Init() = 0;
  // Saves the task list and ends the adb executable.
  virtual void Shutdown() = 0;
  // A command line that is a link of the program's URL scheme.
  virtual void HandleSchemeLink(const std::string& commandLine) = 0;
  // The hall app's task row of the task list.
  virtual void ShowHallTask(bool show) = 0;
  // The tasks the task list shows (those the phone has not yet installed).
  virtual int CountListedTasks() = 0;
  // The window object the page bridge joins; null when there is none.
  virtual CPelmarUIDlg* WindowObject() = 0;
};

// The page bridge, which owns the pages' script side.
class MainPageLogic {
 public:
  virtual ~MainPageLogic() = default;
  // browsers: the phone, store and task pages' browsers.
  virtual void Initialize(HWND mainWindow, IMorvaneMainLogicEvent* sink,
                          ui::CCustomWebBrowser* browsers[3]) = 0;
  virtual void Finalize() = 0;
  virtual void SetUIDlg(MainLogicWindow* logicWindow) = 0;
  virtual void RestoreDialogs() = 0;
  virtual void HideDialogs() = 0;
  virtual void StartDownload(int id, const std::wstring& parameter, bool restart,
                             const std::string& source) = 0;
  virtual void InitPageDisconnected() = 0;
  virtual void RetryDriverDownload() = 0;
  virtual void RetryDriverInstall() = 0;
  virtual void SelectDevice(int index) = 0;
  // The recommendation pop-ups' page side; null when there is none.
  virtual PopupPageHost* PopupPages() = 0;
};

// How the main window gets its neighbours: the program's start-up installs makers for the real
// ones; a maker left empty (or answering null) leaves the window without that neighbour.
using LogicWindowMaker = std::function<std::unique_ptr<MainLogicWindow>()>;
using PageLogicMaker = std::function<std::unique_ptr<MainPageLogic>()>;
void SetLogicWindowMaker(LogicWindowMaker maker);
void SetPageLogicMaker(PageLogicMaker maker);
std::unique_ptr<MainLogicWindow> MakeLogicWindow();
std::unique_ptr<MainPageLogic> MakePageLogic();

// A named page function called with wide-text arguments on one of the three pages (0 phone,
// 1 store, 2 task). Without a caller the main window calls it in the page's browser; tests
// install one that records.
using PageFunctionCaller =
    std::function<void(int page, const std::wstring& function, const std::vector<std::wstring>& args)>;
void SetPageFunctionCaller(PageFunctionCaller caller);
// False when no caller is installed (nothing was called).
bool CallPageFunction(int page, const std::wstring& function, const std::vector<std::wstring>& args);

}  // namespace app
