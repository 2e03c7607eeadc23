// The debug-bridge server in a process of its own, for tests that speak to it from outside.
//   host_server PORT [thread|main] [LIFETIME_SECONDS] [noprobe]
// "thread" starts it the way the program does (a server thread that reports readiness through a
// pipe, with its output going to adb.log); otherwise the server runs on the main thread.
// "noprobe" leaves out the emulator probe of ports 5555-5585, which would also find phones that
// other tests on this machine simulate. The process ends by itself after its lifetime (default
// 120 s).
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"
#include "adb/transport/services.h"
#include "adb/transport/transport.h"

// The client's command-line parser: only the server row is needed here.
int run_command_words(int count, char** words) {
  if (count >= 2 && strcmp(words[0], "fork-server") == 0 && strcmp(words[1], "server") == 0)
    return run_server(1, adb_server_port);
  return 1;
}

namespace {

DWORD WINAPI watchdog(void* seconds) {
  Sleep((DWORD)(uintptr_t)seconds * 1000);
  ExitProcess(3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  adb_host_locks_init();
  adb_server_port = atoi(argv[1]);
  bool as_thread = argc > 2 && strcmp(argv[2], "thread") == 0;
  int lifetime = argc > 3 ? atoi(argv[3]) : 120;
  CreateThread(nullptr, 0, watchdog, (void*)(uintptr_t)lifetime, 0, nullptr);
  adb_install_server_parts();
  if (argc > 4 && strcmp(argv[4], "noprobe") == 0) {
    AdbServerParts parts;
    parts.init_transport_registration = init_transport_registration;
    parts.start_usb = start_usb;
    parts.start_emulator_probe = nullptr;
    parts.add_forward_listener = add_forward_listener;
    adb_set_server_parts(&parts);
  }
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
