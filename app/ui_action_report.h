// Usage reports of the shell's windows. They go to the hidden logic window, which sends them to
// the platform's server, and only while that window exists: the logic window registers itself
// here when it is made and leaves when it goes.
#pragma once

#include <cstdint>

namespace app {

// What the windows need of the logic window.
class UIActionSink {
 public:
  virtual void ReportUIAction(int32_t code) = 0;

 protected:
  ~UIActionSink() = default;
};

// Codes of the windows' usage reports.
enum UIActionCode : int32_t {
  kActionDebugHelpLink = 1,
  kActionFeedbackLink = 2,
  kActionPopupButton = 5,
  kActionPopupClose = 6,
  kActionWebDownloadRetry = 8,
};

// The logic-window pointer: set (and cleared with null) by the logic window; any thread.
void SetLogicWindow(UIActionSink* logicWindow);
UIActionSink* GetLogicWindow();

// ReportUIAction on the logic window when the pointer is set; nothing otherwise.
void ReportUIAction(int32_t code);

}  // namespace app
