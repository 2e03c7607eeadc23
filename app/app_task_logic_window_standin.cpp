// Until the program's logic window exists, joining it leaves the task manager without one.
#include "app/app_task_manager.h"
#include "foundation/debug_log.h"

std::unique_ptr<AppTaskLogicWindow> MakeLogicWindowFace(CPelmarUIDlg&) {
  DebugLog("AppTask", "the logic window is not joined in this build\n");
  return nullptr;
}
