// The vendor ids that count as Android devices: the built-in table and the user's
// "adb_usb.ini". Kept free of <windows.h>.
#pragma once

#include <stdint.h>
#include <stdio.h>

enum { USB_VENDOR_IDS_MAX = 128, USB_BUILT_IN_VENDOR_IDS = 24 };

extern uint16_t usb_vendor_ids[USB_VENDOR_IDS_MAX];
extern unsigned usb_vendor_id_count;
extern const uint16_t kBuiltInVendorIds[USB_BUILT_IN_VENDOR_IDS];
extern const char kVendorIniName[];  // "adb_usb.ini"

// Resets the table to the built-in ids and appends those of "adb_usb.ini" in the folder named by
// ANDROID_SDK_HOME, or else the user's profile folder, under ".android". A line that is no
// vendor id is logged and skipped.
void load_vendor_ids(void);
// Appends the ids of an opened "adb_usb.ini" to the table.
void load_vendor_ids_from(FILE* file);

bool is_adb_usb_interface(uint16_t vendor_id, uint16_t product_id, int interface_class,
                          int interface_subclass, int interface_protocol);
