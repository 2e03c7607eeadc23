// An idle tick timer as the wizards run one all day: the processor time its thread spends while
// its next tick is a second away, beside a thread that looks at the clock every millisecond
// (what the timer did before it waited for its due time or its stop).
// Usage: timer_idle_bench [seconds]
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <process.h>

#include "foundation/timer.h"

namespace {

std::atomic<int> g_ticks{0};
void CountTick(void*) { ++g_ticks; }

std::atomic<bool> g_stopPolling{false};
std::atomic<long> g_polls{0};

unsigned __stdcall PollEveryMillisecond(void*) {
  DWORD last = GetTickCount();
  while (!g_stopPolling) {
    if (GetTickCount() - last > 1000) last = GetTickCount();
    ++g_polls;
    Sleep(1);
  }
  return 0;
}

double CpuMs(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return -1;
  ULARGE_INTEGER k, u;
  k.LowPart = kernel.dwLowDateTime;
  k.HighPart = kernel.dwHighDateTime;
  u.LowPart = user.dwLowDateTime;
  u.HighPart = user.dwHighDateTime;
  return static_cast<double>(k.QuadPart + u.QuadPart) / 1e4;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 5;
  if (seconds <= 0) seconds = 5;

  Timer timer;
  timer.SetTick(&CountTick, 1000, nullptr);
  HANDLE timerThread = timer.Start();
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), timerThread, GetCurrentProcess(), &copy, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  HANDLE poller = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &PollEveryMillisecond, nullptr, 0, nullptr));
  Sleep(static_cast<DWORD>(seconds) * 1000);
  const double timerMs = CpuMs(copy);
  const double pollMs = CpuMs(poller);
  timer.Stop();
  g_stopPolling = true;
  WaitForSingleObject(poller, INFINITE);
  WaitForSingleObject(copy, INFINITE);

  printf("idle Timer, 1 s interval, %d s: %.1f ms processor time, %d ticks\n", seconds, timerMs,
         g_ticks.load());
  printf("anchor: 1 ms clock poll, %d s:   %.1f ms processor time, %ld wake-ups\n", seconds, pollMs,
         g_polls.load());
  if (timerMs > 0) printf("ratio anchor/timer: %.1f\n", pollMs / timerMs);
  else printf("ratio anchor/timer: timer time below the clock's resolution\n");
  CloseHandle(copy);
  CloseHandle(poller);
  return 0;
}
