// The vendor ids that count as Android devices and the reading of "adb_usb.ini". Kept free of
// <windows.h> so that the reading also builds natively (fuzz/).
#include "adb/usb/vendor_ids.h"

#include <errno.h>
#include <stdlib.h>

#include "adb/host/adb_log.h"

const uint16_t kBuiltInVendorIds[USB_BUILT_IN_VENDOR_IDS] = {
    0x18D1, 0x0BB4, 0x04E8, 0x22B8, 0x1004, 0x12D1, 0x0502, 0x0FCE, 0x0489, 0x413C, 0x0955, 0x091E,
    0x04DD, 0x19D2, 0x0482, 0x10A9, 0x05C6, 0x0409, 0x04DA, 0x0930, 0x1F53, 0x2116, 0x0B05, 0x0471,
};

const char kVendorIniName[] = "adb_usb.ini";

uint16_t usb_vendor_ids[USB_VENDOR_IDS_MAX];
unsigned usb_vendor_id_count;

void load_vendor_ids_from(FILE* file) {
  char line[512];
  while (usb_vendor_id_count < USB_VENDOR_IDS_MAX && fgets(line, sizeof(line), file)) {
    if (line[0] == '#') continue;
    errno = 0;
    long id = strtol(line, nullptr, 0);
    if (errno != 0 || id < 0) {
      // A bad line in the user's file must not end the program that hosts the server.
      adb_log_error("Invalid content in %s.\n", kVendorIniName);
      continue;
    }
    usb_vendor_ids[usb_vendor_id_count++] = static_cast<uint16_t>(id);
  }
}

bool is_adb_usb_interface(uint16_t vendor_id, uint16_t /*product_id*/, int interface_class,
                          int interface_subclass, int interface_protocol) {
  bool known = false;
  for (unsigned i = 0; i < usb_vendor_id_count && !known; i++) known = usb_vendor_ids[i] == vendor_id;
  return known && interface_class == 255 && interface_subclass == 66 && interface_protocol == 1;
}
