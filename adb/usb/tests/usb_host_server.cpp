// The debug-bridge server with its USB transport, in a process of its own, for tests that plug
// phones into a simulated USB bus and speak to the server from outside. It probes for no
// emulators.
//   usb_host_server PORT [LIFETIME_SECONDS]
// The process ends by itself after its lifetime (default 120 s).
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"
#include "adb/transport/services.h"
#include "adb/transport/transport.h"
#include "adb/usb/transport_usb.h"

// The client's command-line parser is not part of this program.
int run_command_words(int, char**) { return 1; }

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
  int lifetime = argc > 2 ? atoi(argv[2]) : 120;
  CreateThread(nullptr, 0, watchdog, (void*)(uintptr_t)lifetime, 0, nullptr);
  // The program's pieces without the emulator probe: it would attach other tests' phones on
  // 5555-5585 and disturb their counts.
  AdbServerParts parts;
  parts.init_transport_registration = init_transport_registration;
  parts.start_usb = start_usb_transport;
  parts.start_emulator_probe = nullptr;
  parts.add_forward_listener = add_forward_listener;
  adb_set_server_parts(&parts);
  printf("serving on %d\n", adb_server_port);
  fflush(stdout);
  return run_server(0, adb_server_port);
}
