#include "foundation/timer.h"

#include "foundation/unhandled.h"

Timer::~Timer() { Join(); }

void Timer::SetTick(TickFunction tick, int intervalMs, void* user) {
  tick_ = tick;
  interval_ = intervalMs;
  user_ = user;
}

void Timer::Run() {
  DWORD last = GetTickCount();
  while (!IsStopped()) {
    if (static_cast<int>(GetTickCount() - last) > interval_) {
      if (tick_ != nullptr) mimsa::CallGuarded("Timer tick", [this] { tick_(user_); });
      last = GetTickCount();
    }
    Sleep(1);
  }
}
