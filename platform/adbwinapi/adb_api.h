// The Android USB interface library, AdbWinApi.DLL: the calls the debug-bridge host makes to find
// adb interfaces, open them, read their descriptors and move bulk transfers.
//
// Results: functions that return bool set the thread's system error on failure. A transfer that
// times out fails with ERROR_SEM_TIMEOUT (121); a handle that is closed (also while a transfer on
// it is blocked in another thread) or was never valid fails with ERROR_INVALID_HANDLE (6); a
// device that went away fails with ERROR_DEVICE_NOT_CONNECTED (1167) or another system error.
#pragma once

#include <windows.h>
#include <usbspec.h>

// Callers link the import library, or a stand-in of the functions of their own (unit tests).
#ifdef ADBWINAPI_BUILD
#define ADBWIN_API extern "C" __declspec(dllexport)
#else
#define ADBWIN_API extern "C"
#endif

typedef void* ADBAPIHANDLE;

// One entry of an interface enumeration: the device name follows the class and the flags.
struct AdbInterfaceInfo {
  GUID class_id;
  ULONG flags;
  WCHAR device_name[1];  // NUL-terminated, as long as the entry's size allows
};

enum AdbOpenAccessType {
  AdbOpenAccessTypeReadWrite = 0,
  AdbOpenAccessTypeRead = 1,
  AdbOpenAccessTypeWrite = 2,
  AdbOpenAccessTypeQueryInfo = 3,
};

enum AdbOpenSharingMode {
  AdbOpenSharingModeReadWrite = 0,
  AdbOpenSharingModeRead = 1,
  AdbOpenSharingModeWrite = 2,
  AdbOpenSharingModeExclusive = 3,
};

enum AdbEndpointType {
  AdbEndpointTypeInvalid = 0,
  AdbEndpointTypeControl = 1,
  AdbEndpointTypeIsochronous = 2,
  AdbEndpointTypeBulk = 3,
  AdbEndpointTypeInterrupt = 4,
};

struct AdbEndpointInformation {
  ULONG max_packet_size;  // first field: the host reads only this one
  ULONG max_transfer_size;
  int endpoint_type;      // AdbEndpointType
  UCHAR endpoint_address;
  UCHAR polling_interval;
  UCHAR setting_index;
};

// Enumeration entries carry this flag while the interface is present.
enum { kAdbInterfaceFlagPresent = 1 };

ADBWIN_API ADBAPIHANDLE AdbEnumInterfaces(GUID class_id, bool exclude_not_present,
                                          bool exclude_removed, bool active_only);
ADBWIN_API bool AdbNextInterface(ADBAPIHANDLE enumeration, AdbInterfaceInfo* info,
                                 unsigned long* size);
ADBWIN_API bool AdbCloseHandle(ADBAPIHANDLE handle);
ADBWIN_API ADBAPIHANDLE AdbCreateInterfaceByName(const wchar_t* interface_name);
ADBWIN_API ADBAPIHANDLE AdbOpenDefaultBulkReadEndpoint(ADBAPIHANDLE interface_handle,
                                                       AdbOpenAccessType access,
                                                       AdbOpenSharingMode sharing);
ADBWIN_API ADBAPIHANDLE AdbOpenDefaultBulkWriteEndpoint(ADBAPIHANDLE interface_handle,
                                                        AdbOpenAccessType access,
                                                        AdbOpenSharingMode sharing);
// With a null buffer, or one too small, fails with ERROR_INSUFFICIENT_BUFFER and sets *size to
// the characters needed (the NUL included). ansi: narrow text, else UTF-16.
ADBWIN_API bool AdbGetInterfaceName(ADBAPIHANDLE interface_handle, void* buffer,
                                    unsigned long* size, bool ansi);
ADBWIN_API bool AdbGetSerialNumber(ADBAPIHANDLE interface_handle, void* buffer,
                                   unsigned long* size, bool ansi);
ADBWIN_API bool AdbGetUsbDeviceDescriptor(ADBAPIHANDLE interface_handle,
                                          USB_DEVICE_DESCRIPTOR* descriptor);
ADBWIN_API bool AdbGetUsbInterfaceDescriptor(ADBAPIHANDLE interface_handle,
                                             USB_INTERFACE_DESCRIPTOR* descriptor);
ADBWIN_API bool AdbGetEndpointInformation(ADBAPIHANDLE interface_handle, UCHAR endpoint_index,
                                          AdbEndpointInformation* info);
// bytes_read gets what arrived: at most the rest of the device's current transfer.
ADBWIN_API bool AdbReadEndpointSync(ADBAPIHANDLE endpoint, void* buffer, unsigned long length,
                                    unsigned long* bytes_read, unsigned long timeout_ms);
// A length of 0 sends a zero-length packet.
ADBWIN_API bool AdbWriteEndpointSync(ADBAPIHANDLE endpoint, void* buffer, unsigned long length,
                                     unsigned long* bytes_written, unsigned long timeout_ms);
