// The debug-bridge server with its USB transport, in a process of its own, for tests that plug
// phones into a simulated USB bus and speak to the server from outside. It probes for no
// emulators.
//   usb_host_server PORT [LIFETIME_SECONDS]
// The process ends by itself after its lifetime (default 120 s).
#include <stdio.h>

#include "adb/transport/tests/server_process.h"
#include "adb/usb/transport_usb.h"

// The client's command-line parser is not part of this program.
int run_command_words(int, char**) { return 1; }

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  server_process::start(argv[1], argc > 2 ? atoi(argv[2]) : 120);
  // No emulator probe: it would attach other tests' phones on 5555-5585 and disturb their counts.
  server_process::leave_out_emulator_probe(start_usb_transport);
  printf("serving on %d\n", adb_server_port);
  fflush(stdout);
  return run_server(0, adb_server_port);
}
