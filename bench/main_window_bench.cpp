// Start-up and idle cost of the main program's window, beside a bare platform/ui dialog program
// started the same way: the time from CreateProcess until the process's first visible top-level
// window has been shown and its thread has gone idle (WaitForInputIdle: the first paint has been
// handled). It then keeps each process idle for the given time after printing "idle-start
// <file name>", while bench/main_window_bench.sh reads the process's CPU time on the host (Wine
// does not report another process's times).
// Needs a display (run under Xvfb, bench/main_window_bench.sh).
// Usage: main_window_bench MAIN_PROGRAM BARE_PROGRAM [idle seconds]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double Now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindVisible(HWND hwnd, LPARAM lp) {
  auto* search = reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == search->pid && IsWindowVisible(hwnd) && GetWindow(hwnd, GW_OWNER) == nullptr) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

const char* FileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}

// Seconds from start to first paint, -1 when no window came.
double Measure(const char* program, int idleSeconds) {
  double firstPaint = -1;
  std::string line = std::string("\"") + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const double start = Now();
  if (!CreateProcessA(program, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    fprintf(stderr, "cannot start %s\n", program);
    return firstPaint;
  }
  CloseHandle(process.hThread);
  Search search{process.dwProcessId, nullptr};
  while (Now() - start < 60) {
    EnumWindows(&FindVisible, reinterpret_cast<LPARAM>(&search));
    if (search.found) break;
    Sleep(1);
  }
  if (search.found) {
    WaitForInputIdle(process.hProcess, 10000);
    firstPaint = Now() - start;
    Sleep(2000);  // let the start settle before the idle time is counted
    printf("idle-start %s\n", FileName(program));
    fflush(stdout);
    Sleep(static_cast<DWORD>(idleSeconds + 1) * 1000);
  }
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hProcess);
  return firstPaint;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: main_window_bench MAIN_PROGRAM BARE_PROGRAM [idle seconds]\n");
    return 2;
  }
  const int idle = argc > 3 ? atoi(argv[3]) : 30;
  const double bare = Measure(argv[2], idle);
  const double main = Measure(argv[1], idle);
  printf("start to first paint: main window %8.1f ms   bare dialog %8.1f ms   ratio %.2f\n",
         main * 1000, bare * 1000, bare > 0 ? main / bare : 0.0);
  fflush(stdout);
  return main > 0 && bare > 0 ? 0 : 1;
}
