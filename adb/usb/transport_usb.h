// The USB kind of device transport: phones found through the Android USB interface library
// (AdbWinApi.DLL), the vendor ids that count as Android devices, the poll that looks for new adb
// interfaces every second, and bulk reads and writes with their timeouts and zero-length packets.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "adb/usb/vendor_ids.h"
#include "platform/adbwinapi/adb_api.h"

struct DeviceTransport;

// ---- handles ----

struct UsbHandle {
  UsbHandle* next;  // known-handle list
  UsbHandle* prev;
  ADBAPIHANDLE adb_interface;
  ADBAPIHANDLE adb_read_pipe;
  ADBAPIHANDLE adb_write_pipe;
  char* interface_name;  // ANSI
  uint32_t zero_mask;    // endpoint 0's maximum packet size minus 1, or 0: no zero-length packets
};
typedef UsbHandle UsbHandleRec;

UsbHandle* open_usb_interface(const wchar_t* interface_name);
// The recognition test: readable descriptors, exactly two endpoints and an adb interface of a
// known vendor. Sets the handle's zero-length-packet mask.
bool check_usb_interface(UsbHandle* handle);
bool register_new_device(UsbHandle* handle);
void release_usb_handle(UsbHandle* handle);
void kick_usb_handle(UsbHandle* handle);
// Whether a known handle has this interface name (compared without case).
bool known_usb_device(const char* interface_name);

int usb_read(UsbHandle* handle, void* data, int length);
int adb_usb_write(UsbHandle* handle, const void* data, int length);

// ---- transports ----

void add_usb_transport(UsbHandle* handle, const char* serial, int writable);
// One enumeration pass: every new adb interface becomes a transport.
void poll_usb_devices(void);
// Loads the vendor ids and starts the poll thread (server start).
void start_usb_transport(void);

// Installs the server pieces of the transport library with this USB layer in place of the one
// that finds no interfaces.
void adb_install_server_parts_with_usb(void);
