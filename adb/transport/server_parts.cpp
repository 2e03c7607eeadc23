// The pieces of this library that the server start calls, and the USB start of a server built
// without the USB layer.
#include "adb/host/adb_host.h"
#include "adb/transport/services.h"
#include "adb/transport/transport.h"

// ---- USB ----

// Without the USB layer no interfaces are found: nothing to poll.
void start_usb(void) {}

// ---- server start ----

void adb_install_server_parts(void (*usb_start)(void)) {
  AdbServerParts parts;
  parts.init_transport_registration = init_transport_registration;
  parts.start_usb = usb_start;
  parts.start_emulator_probe = start_emulator_probe;
  parts.add_forward_listener = add_forward_listener;
  adb_set_server_parts(&parts);
}
