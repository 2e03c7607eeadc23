/*
 * Keeps one atomic, non-owning pointer through which threads reach the registered task list; null
 * means none is registered.
 */
#include "app/logic_window_tasks.h"

#include <atomic>

namespace app {

namespace {
std::atomic<LogicWindowTasks*> g_logicWindowTasks{nullptr};
}

void SetLogicWindowTasks(LogicWindowTasks* logicWindow) { g_logicWindowTasks.store(logicWindow); }

LogicWindowTasks* GetLogicWindowTasks() { return g_logicWindowTasks.load(); }

}  // namespace app
