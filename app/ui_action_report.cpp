/*
 * Keeps one process-wide sink pointer in an atomic and forwards action codes to it.
 */
#include "app/ui_action_report.h"

#include <atomic>

namespace app {

namespace {
std::atomic<UIActionSink*> g_logicWindow{nullptr};
}

void SetLogicWindow(UIActionSink* logicWindow) { g_logicWindow.store(logicWindow); }

UIActionSink* GetLogicWindow() { return g_logicWindow.load(); }

void ReportUIAction(int32_t code) {
  // Loaded once, so the test and the call use the same pointer.
  if (UIActionSink* sink = g_logicWindow.load()) sink->ReportUIAction(code);
}

}  // namespace app
