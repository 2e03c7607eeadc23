// Timer: a tick thread that calls a plain function with a user value every interval.
#pragma once

#include <windows.h>

#include "foundation/timer_thread.h"

class Timer : public ITimerThread {
 public:
  using TickFunction = void (*)(void* user);

  Timer() = default;
  ~Timer() override;

  // What the thread calls, and how often; read by the thread, so set before Start.
  void SetTick(TickFunction tick, int intervalMs, void* user);

 protected:
  // Calls the tick each time more than the interval has passed since the last one, until told
  // to stop; between ticks it waits for the due time or the stop, whichever comes first.
  void Run() override;

 private:
  TickFunction tick_ = nullptr;
  int interval_ = -1;
  void* user_ = nullptr;
};
