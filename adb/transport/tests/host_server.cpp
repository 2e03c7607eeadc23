// The debug-bridge server in a process of its own, for tests that speak to it from outside.
//   host_server PORT [thread|main] [LIFETIME_SECONDS] [noprobe]
// "thread" starts it the way the program does (a server thread that reports readiness through a
// pipe, with its output going to adb.log); otherwise the server runs on the main thread.
// "noprobe" leaves out the emulator probe of ports 5555-5585, which would also find phones that
// other tests on this machine simulate. The process ends by itself after its lifetime (default
// 120 s).
#include <stdio.h>
#include <string.h>

#include "adb/transport/tests/server_process.h"

// The client's command-line parser: only the server row is needed here.
int run_command_words(int count, char** words) {
  if (count >= 2 && strcmp(words[0], "fork-server") == 0 && strcmp(words[1], "server") == 0)
    return run_server(1, adb_server_port);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  bool as_thread = argc > 2 && strcmp(argv[2], "thread") == 0;
  server_process::start(argv[1], argc > 3 ? atoi(argv[3]) : 120);
  adb_install_server_parts();
  if (argc > 4 && strcmp(argv[4], "noprobe") == 0)
    server_process::leave_out_emulator_probe(start_usb);
  if (!as_thread) {
    printf("serving on %d\n", adb_server_port);
    fflush(stdout);
    return run_server(0, adb_server_port);
  }
  // The server replaces the C standard streams (and closes the handles under them): keep a
  // copy of the real standard output to report on.
  HANDLE out = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &out,
                  0, FALSE, DUPLICATE_SAME_ACCESS);
  int r = start_server_thread();
  char line[64];
  DWORD written;
  int n = snprintf(line, sizeof(line), "server start %d\n", r);
  WriteFile(out, line, (DWORD)n, &written, nullptr);
  if (r != 0) ExitProcess(2);
  Sleep(INFINITE);
  return 0;
}
