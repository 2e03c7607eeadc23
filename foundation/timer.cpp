#include "foundation/timer.h"

#include "foundation/unhandled.h"

Timer::~Timer() { Join(); }

void Timer::SetTick(TickFunction tick, int intervalMs, void* user) {
  tick_ = tick;
  interval_ = intervalMs;
  user_ = user;
}

void Timer::Run() {
  // A tick falls due once more than the interval has passed since the last one. Between ticks the
  // thread sleeps until the next due time or its stop, whichever comes first: the timers of the
  // wizards run for the program's whole life, and a program that waits in the tray must not wake
  // a thousand times a second to look at a clock.
  if (tick_ == nullptr) {
    WaitForStop(INFINITE);  // nothing to call: only the stop can end the wait
    return;
  }
  const DWORD interval = interval_ < 0 ? 0 : static_cast<DWORD>(interval_);
  DWORD last = GetTickCount();
  while (!IsStopped()) {
    const DWORD passed = GetTickCount() - last;
    if (passed > interval) {
      mimsa::CallGuarded("Timer tick", [this] { tick_(user_); });
      last = GetTickCount();
      continue;
    }
    if (WaitForStop(interval - passed + 1)) return;
  }
}
