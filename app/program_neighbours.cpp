#include "app/program_neighbours.h"

#include <memory>
#include <string>

#include "app/app_task_manager.h"
#include "app/main_window_faces.h"
#include "app/popup_pages.h"
#include "logic/logic_window.h"
#include "logic/morvane_main_logic.h"

namespace app {

namespace {

// The program's logic window as the main window drives it.
class ProgramLogicWindow : public MainLogicWindow {
 public:
  HWND CreateHidden(HWND parent) override {
    return window_.Create(parent) ? window_.hwnd() : nullptr;
  }
  void Init() override { window_.InitOnce(); }
  void Shutdown() override { window_.Shutdown(); }
  // Scheme links and the hall task's row belong to the logic's own parts; until they are
  // there, nothing.
  void HandleSchemeLink(const std::string&) override {}
  void ShowHallTask(bool) override {}
  int CountListedTasks() override { return 0; }
  CPelmarUIDlg* WindowObject() override { return &window_; }

 private:
  CPelmarUIDlg window_;
};

// The page bridge with the app task manager it drives and the pop-ups' page side.
class ProgramPageLogic : public MainPageLogic {
 public:
  void Initialize(HWND mainWindow, IMorvaneMainLogicEvent* sink,
                  ui::CCustomWebBrowser* browsers[3]) override {
    bridge_.Initialize(mainWindow, sink, browsers[0], browsers[1], browsers[2]);
  }
  void Finalize() override { bridge_.Finalize(); }
  void SetUIDlg(MainLogicWindow* logicWindow) override {
    if (logicWindow) bridge_.SetUIDlg(logicWindow->WindowObject());
  }
  void RestoreDialogs() override { bridge_.RestoreDialogs(); }
  void HideDialogs() override { bridge_.HideDialogs(); }
  void StartDownload(int id, const std::wstring& parameter, bool restart,
                     const std::string& source) override {
    bridge_.StartDownload(id, parameter, restart, source);
  }
  void InitPageDisconnected() override { bridge_.InitPageDisconnected(); }
  void RetryDriverDownload() override { bridge_.RetryDriverDownload(); }
  void RetryDriverInstall() override { bridge_.RetryDriverInstall(); }
  void SelectDevice(int index) override { bridge_.SelectDevice(index); }
  PopupPageHost* PopupPages() override { return &popups_; }

 private:
  CAppTaskManager tasks_;  // before the bridge, which keeps a reference to it
  CMorvaneMainLogic bridge_{tasks_};
  BridgePopupPages popups_{bridge_, nullptr};
};

}  // namespace

void InstallProgramNeighbours() {
  SetLogicWindowMaker([] { return std::make_unique<ProgramLogicWindow>(); });
  SetPageLogicMaker([] { return std::make_unique<ProgramPageLogic>(); });
}

}  // namespace app
