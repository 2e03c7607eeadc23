#include "app/program_neighbours.h"

#include <memory>
#include <string>

#include "app/main_window_faces.h"
#include "logic/logic_window.h"

namespace app {

namespace {

// The program's logic window as the main window drives it.
class ProgramLogicWindow : public MainLogicWindow {
 public:
  HWND CreateHidden(HWND parent) override {
    return window_.Create(parent) ? window_.hwnd() : nullptr;
  }
  void Init() override { window_.Init(); }
  void Shutdown() override { window_.Shutdown(); }
  // Scheme links and the hall task's row belong to the logic's own parts; until they are
  // there, nothing.
  void HandleSchemeLink(const std::string&) override {}
  void ShowHallTask(bool) override {}
  int CountListedTasks() override { return 0; }

 private:
  CPelmarUIDlg window_;
};

}  // namespace

void InstallProgramNeighbours() {
  SetLogicWindowMaker([] { return std::make_unique<ProgramLogicWindow>(); });
}

}  // namespace app
