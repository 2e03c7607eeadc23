// The pieces of this library that the server start calls, and the USB layer until the USB
// interface layer exists.
#include "adb/host/adb_host.h"
#include "adb/transport/services.h"
#include "adb/transport/transport.h"

// ---- USB ----

// No interfaces are found until the USB interface layer is built: nothing to poll.
void start_usb(void) {}

// ---- server start ----

void adb_install_server_parts(void) {
  AdbServerParts parts;
  parts.init_transport_registration = init_transport_registration;
  parts.start_usb = start_usb;
  parts.start_emulator_probe = start_emulator_probe;
  parts.add_forward_listener = add_forward_listener;
  adb_set_server_parts(&parts);
}
