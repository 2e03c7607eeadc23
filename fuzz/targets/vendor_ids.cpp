// The reading of the user's "adb_usb.ini": any content appends at most as many vendor ids as
// the table holds.
#include <stdio.h>

#include "adb/usb/vendor_ids.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  usb_vendor_id_count = USB_BUILT_IN_VENDOR_IDS;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (size == 0 || file == nullptr) return 0;
  load_vendor_ids_from(file);
  fclose(file);
  FUZZ_CHECK(usb_vendor_id_count <= USB_VENDOR_IDS_MAX);
  return 0;
}
