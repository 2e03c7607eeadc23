/*
 * Keeps three process-wide callables behind one mutex: two that build the main window's neighbours
 * and one that runs page functions. A setter replaces a callable; the matching Make or Call
 * function copies it under the lock and runs the copy afterwards.
 */
#include "app/main_window_faces.h"

#include <mutex>
#include <utility>

namespace app {

namespace {

struct Makers {
  std::mutex lock;
  LogicWindowMaker logicWindow;
  PageLogicMaker pageLogic;
  PageFunctionCaller pageCaller;
};

// Built on first use, so a setter may already run during another file's static initialisation.
Makers& TheMakers() {
  static Makers makers;
  return makers;
}

}  // namespace

void SetLogicWindowMaker(LogicWindowMaker maker) {
  std::lock_guard<std::mutex> guard(TheMakers().lock);
  TheMakers().logicWindow = std::move(maker);
}

void SetPageLogicMaker(PageLogicMaker maker) {
  std::lock_guard<std::mutex> guard(TheMakers().lock);
  TheMakers().pageLogic = std::move(maker);
}

std::unique_ptr<MainLogicWindow> MakeLogicWindow() {
  // std::mutex is not recursive: running the copy after the lock is released lets a maker call the
  // setters here without deadlock.
  LogicWindowMaker maker;
  {
    std::lock_guard<std::mutex> guard(TheMakers().lock);
    maker = TheMakers().logicWindow;
  }
  return maker ? maker() : nullptr;
}

std::unique_ptr<MainPageLogic> MakePageLogic() {
  PageLogicMaker maker;
  {
    std::lock_guard<std::mutex> guard(TheMakers().lock);
    maker = TheMakers().pageLogic;
  }
  return maker ? maker() : nullptr;
}

void SetPageFunctionCaller(PageFunctionCaller caller) {
  std::lock_guard<std::mutex> guard(TheMakers().lock);
  TheMakers().pageCaller = std::move(caller);
}

bool CallPageFunction(int page, const std::wstring& function, const std::vector<std::wstring>& args) {
  PageFunctionCaller caller;
  {
    std::lock_guard<std::mutex> guard(TheMakers().lock);
    caller = TheMakers().pageCaller;
  }
  if (!caller) return false;
  caller(page, function, args);
  return true;
}

}  // namespace app
