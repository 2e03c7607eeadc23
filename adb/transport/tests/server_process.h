// Start-up shared by the test programs that run the debug-bridge server in a process of their
// own: sockets, the host's locks, the server port and a watchdog that ends the process after its
// lifetime, so that a test that dies never leaves a server behind.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <stdint.h>
#include <stdlib.h>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"
#include "adb/transport/services.h"
#include "adb/transport/transport.h"

namespace server_process {

inline DWORD WINAPI watchdog(void* seconds) {
  Sleep((DWORD)(uintptr_t)seconds * 1000);
  ExitProcess(3);
  return 0;
}

inline void start(const char* port, int lifetime_seconds) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  adb_host_locks_init();
  adb_server_port = atoi(port);
  CreateThread(nullptr, 0, watchdog, (void*)(uintptr_t)lifetime_seconds, 0, nullptr);
}

// The program's pieces without the emulator probe of 5555-5585, which would attach phones that
// other tests on this machine simulate.
inline void leave_out_emulator_probe(void (*start_usb)(void)) {
  AdbServerParts parts;
  parts.init_transport_registration = init_transport_registration;
  parts.start_usb = start_usb;
  parts.start_emulator_probe = nullptr;
  parts.add_forward_listener = add_forward_listener;
  adb_set_server_parts(&parts);
}

}  // namespace server_process
