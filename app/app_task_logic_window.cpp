// The app task manager's face over the program's hidden logic window.
#include <memory>

#include "app/app_task_manager.h"
#include "logic/logic_window.h"
#include "logic/ui_state_flags.h"

namespace {

// Adapts the program's logic window to the AppTaskLogicWindow interface, so that the task manager
// can call it without knowing its class. Calls go straight through with their arguments and
// answers unchanged, except the driver-failure flag, which is written to the shared UI state. The
// factory function hands the face to its caller, who owns it, while the window stays with its own
// owner and must outlive the face.
class PelmarUIDlgFace : public AppTaskLogicWindow {
 public:
  explicit PelmarUIDlgFace(CPelmarUIDlg& window) : window_(window) {}

  bool AddListener(CAppTaskManager* manager) override { return window_.AddListener(manager); }
  bool RemoveListener(CAppTaskManager* manager) override { return window_.RemoveListener(manager); }
  void SetEventSink(IDeviceHelperEvent* sink) override { window_.SetEventSink(sink); }
  bool IsWifiMode() override { return window_.IsWifiMode(); }
  void RetryDriverDownload() override { window_.RetryDriverDownload(); }
  void RequestUsbRecheck() override { window_.RequestUsbRecheck(); }
  // Bypasses the window: the flag lives in the shared state and is stored as 1 or 0.
  void SetDriverFailed(bool failed) override { GetUIStateFlags().driverFailed = failed ? 1 : 0; }
  void SendAppActionReport(int gameId, int action) override {
    window_.SendAppActionReport(gameId, action);
  }
  void SendTimingReport() override { window_.SendTimingReport(); }
  int AddHallOrGameTask(int gameId, const std::string& address, const std::string& source) override {
    return window_.AddHallOrGameTask(gameId, address, source);
  }
  void StopTask(int64_t id) override { window_.StopTask(id); }
  void DeleteTask(int64_t id) override { window_.DeleteTask(id); }
  void RestartTask(int64_t id) override { window_.RestartTask(id); }
  int GetDisplayStateById(int64_t id) override { return window_.GetDisplayStateById(id); }
  void GetTaskLists(std::wstring& ids, std::wstring& states, std::wstring& percents) override {
    window_.GetTaskLists(ids, states, percents);
  }
  HWND Window() override { return window_.hwnd(); }

 private:
  // Not owned. Being a reference, it cannot be null or pointed at another window later.
  CPelmarUIDlg& window_;
};

}  // namespace

std::unique_ptr<AppTaskLogicWindow> MakeLogicWindowFace(CPelmarUIDlg& logicWindow) {
  return std::make_unique<PelmarUIDlgFace>(logicWindow);
}
