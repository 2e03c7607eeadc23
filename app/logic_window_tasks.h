// What the download windows ask of the hidden logic window's task list. The logic window
// registers itself here when it is made and leaves when it goes, as it does for the usage
// reports (ui_action_report.h).
#pragma once

#include <string>

namespace app {

class LogicWindowTasks {
 public:
  // Starts the task of the package again (a web task first gets a create notice).
  virtual void RetryTask(const std::string& packageName) = 0;

 protected:
  ~LogicWindowTasks() = default;
};

// Set (and cleared with null) by the logic window; any thread.
void SetLogicWindowTasks(LogicWindowTasks* logicWindow);
LogicWindowTasks* GetLogicWindowTasks();

}  // namespace app
