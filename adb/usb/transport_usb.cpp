// USB transports over the Android USB interface library.
#include "adb/usb/transport_usb.h"

#include <windows.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"
#include "adb/transport/services.h"
#include "adb/transport/transport.h"

// ---- vendor ids ----

namespace {

const char kAndroidFolder[] = ".android";

// {F72FE0D4-CBCB-407D-8814-9ED673D0DD6B}
const GUID kAndroidUsbClassId = {0xF72FE0D4, 0xCBCB, 0x407D,
                                 {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};

}  // namespace

// The built-in ids are copied first and the count is set to match, because load_vendor_ids_from
// appends at the count. Each early return below therefore leaves a usable table of 24 ids.
void load_vendor_ids(void) {
  memcpy(usb_vendor_ids, kBuiltInVendorIds, sizeof(kBuiltInVendorIds));
  usb_vendor_id_count = USB_BUILT_IN_VENDOR_IDS;

  char home[512];
  DWORD n = GetEnvironmentVariableA("ANDROID_SDK_HOME", home, sizeof(home));
  if (n == 0 || n >= sizeof(home)) n = GetEnvironmentVariableA("USERPROFILE", home, sizeof(home));
  if (n == 0 || n >= sizeof(home)) return;
  char path[512];
  int length = snprintf(path, sizeof(path), "%s\\%s\\%s", home, kAndroidFolder, kVendorIniName);
  if (length < 0 || length >= (int)sizeof(path)) return;
  FILE* file = fopen(path, "r");
  if (!file) return;
  load_vendor_ids_from(file);
  fclose(file);
}

// ---- handles ----

namespace {

// Every handle that became a transport, newest first; under the USB lock.
UsbHandle handle_list = {&handle_list, &handle_list, nullptr, nullptr, nullptr, nullptr, 0};

// Frees the name and closes the endpoints and the interface; the record stays.
void release_handles(UsbHandle* handle) {
  free(handle->interface_name);
  handle->interface_name = nullptr;
  if (handle->adb_write_pipe) AdbCloseHandle(handle->adb_write_pipe);
  if (handle->adb_read_pipe) AdbCloseHandle(handle->adb_read_pipe);
  if (handle->adb_interface) AdbCloseHandle(handle->adb_interface);
  // The null fields make a second call harmless: after kick_usb_handle has run this,
  // release_usb_handle runs it again on the same record, and nothing is closed or freed twice.
  handle->adb_write_pipe = nullptr;
  handle->adb_read_pipe = nullptr;
  handle->adb_interface = nullptr;
}

// The caller holds adb_usb_lock, since the walk follows links that other threads may change. A
// kicked handle stays in the list with a null name, so it no longer matches and a later poll can
// open the same interface afresh while the old transport still exists.
bool known_locked(const char* name) {
  for (UsbHandle* h = handle_list.next; h != &handle_list; h = h->next) {
    if (h->interface_name && _stricmp(h->interface_name, name) == 0) return true;
  }
  return false;
}

}  // namespace

bool known_usb_device(const char* interface_name) {
  EnterCriticalSection(&adb_usb_lock);
  bool known = known_locked(interface_name);
  LeaveCriticalSection(&adb_usb_lock);
  return known;
}

UsbHandle* open_usb_interface(const wchar_t* interface_name) {
  UsbHandle* handle = static_cast<UsbHandle*>(calloc(1, sizeof(UsbHandle)));
  if (!handle) {
    errno = ENOMEM;
    return nullptr;
  }
  // Linked to itself, the record can go to release_usb_handle before it was ever registered:
  // unlinking then only rewrites its own two pointers.
  handle->next = handle;
  handle->prev = handle;
  handle->adb_interface = AdbCreateInterfaceByName(interface_name);
  if (handle->adb_interface) {
    handle->adb_read_pipe = AdbOpenDefaultBulkReadEndpoint(
        handle->adb_interface, AdbOpenAccessTypeReadWrite, AdbOpenSharingModeReadWrite);
  }
  if (handle->adb_read_pipe) {
    handle->adb_write_pipe = AdbOpenDefaultBulkWriteEndpoint(
        handle->adb_interface, AdbOpenAccessTypeReadWrite, AdbOpenSharingModeReadWrite);
  }
  if (handle->adb_write_pipe) {
    unsigned long size = 0;
    AdbGetInterfaceName(handle->adb_interface, nullptr, &size, true);
    if (size > 0) {
      handle->interface_name = static_cast<char*>(malloc(size));
      if (handle->interface_name &&
          AdbGetInterfaceName(handle->adb_interface, handle->interface_name, &size, true)) {
        return handle;
      }
    }
  }
  // The error is saved before the cleanup, whose close calls may replace the thread's last error.
  errno = (int)GetLastError();
  release_handles(handle);
  free(handle);
  return nullptr;
}

// The look-up and the insertion share one hold of the lock, so two callers with the same name
// cannot both add it. On false the handle stays unlinked and still belongs to the caller, who must
// release it.
bool register_new_device(UsbHandle* handle) {
  EnterCriticalSection(&adb_usb_lock);
  bool added = !known_locked(handle->interface_name);
  if (added) {
    handle->next = handle_list.next;
    handle->prev = &handle_list;
    handle_list.next->prev = handle;
    handle_list.next = handle;
  }
  LeaveCriticalSection(&adb_usb_lock);
  return added;
}

// Unlinks under the lock, then closes outside it, as no list walk can reach the record any more.
// The pointer is invalid afterwards.
void release_usb_handle(UsbHandle* handle) {
  EnterCriticalSection(&adb_usb_lock);
  handle->prev->next = handle->next;
  handle->next->prev = handle->prev;
  handle->next = handle;
  handle->prev = handle;
  LeaveCriticalSection(&adb_usb_lock);
  release_handles(handle);
  free(handle);
}

// Closes the endpoints but keeps the record allocated and linked, because the transport still
// points to it; remote_close frees it later.
void kick_usb_handle(UsbHandle* handle) {
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    errno = ERROR_INVALID_HANDLE;
    return;
  }
  EnterCriticalSection(&adb_usb_lock);
  release_handles(handle);
  LeaveCriticalSection(&adb_usb_lock);
}

// ---- transfers ----

int usb_read(UsbHandle* handle, void* data, int length) {
  if (!handle) {
    adb_log_trace("usb_read NULL handle\n");
    SetLastError(ERROR_INVALID_HANDLE);
    adb_log_trace("usb_read failed: %d\n", errno);
    return -1;
  }
  // Milliseconds: 8 for each byte of the whole request plus 500, so 100 bytes give 1300. It is
  // computed once and applies to each chunk.
  unsigned long timeout = (unsigned long)length * 8 + 500;
  char* p = static_cast<char*>(data);
  // One transfer asks for at most MAX_PAYLOAD bytes; a short one advances p and the loop asks for
  // the rest, so 0 is returned only when every byte has arrived. A length of 0 skips the loop and
  // ends as a failure, so callers must test for it first, as remote_read does.
  while (length > 0) {
    unsigned long want = length < (int)MAX_PAYLOAD ? (unsigned long)length : (unsigned long)MAX_PAYLOAD;
    unsigned long got = 0;
    bool ok = AdbReadEndpointSync(handle->adb_read_pipe, p, want, &got, timeout);
    errno = (int)GetLastError();
    if (ok) {
      p += got;
      length -= (int)got;
      if (length == 0) return 0;
      continue;
    }
    if (errno == ERROR_SEM_TIMEOUT) continue;  // the phone is there, it has nothing to say
    adb_log_trace("adb_usb_read ret: %d, got: %ld, expected: %d, errno: %d\n", 0, (long)got,
                  (int)want, errno);
    if (errno == ERROR_INVALID_HANDLE) kick_usb_handle(handle);
    break;
  }
  adb_log_trace("usb_read failed: %d\n", errno);
  return -1;
}

int adb_usb_write(UsbHandle* handle, const void* data, int length) {
  if (!handle) {
    adb_log_trace("adb_usb_write NULL handle\n");
    SetLastError(ERROR_INVALID_HANDLE);
    adb_log_trace("adb_usb_write failed: %d\n", errno);
    return -1;
  }
  unsigned long timeout = (unsigned long)length * 8 + 500;
  unsigned long written = 0;
  // Unlike usb_read, this makes a single attempt: a timeout or a partial write fails the whole
  // call, and nothing is resent.
  bool ok = AdbWriteEndpointSync(handle->adb_write_pipe, const_cast<void*>(data),
                                 (unsigned long)length, &written, timeout);
  errno = (int)GetLastError();
  if (ok && written == (unsigned long)length) {
    // A transfer that ends on a full packet is only complete after a zero-length packet.
    if (handle->zero_mask != 0 && (length & handle->zero_mask) == 0) {
      // With 512-byte packets the mask is 511: 1024 & 511 is 0, so an empty packet follows, while
      // 100 & 511 is 100 and the short packet itself marks the end. The result of this write does
      // not change the return value.
      AdbWriteEndpointSync(handle->adb_write_pipe, const_cast<void*>(data), 0, &written, timeout);
    }
    return 0;
  }
  if (!ok && errno == ERROR_INVALID_HANDLE) kick_usb_handle(handle);
  adb_log_trace("adb_usb_write failed: %d\n", errno);
  return -1;
}

// ---- transports ----

namespace {

int remote_read(apacket* p, DeviceTransport* t) {
  if (usb_read(t->usb, &p->msg, sizeof(amessage)) != 0) {
    adb_log_trace("remote usb: read terminated (message)\n");
    return -1;
  }
  // The order is fixed: check_header runs before data_length is used as the size of the second
  // read, and check_data needs the payload in place. An empty payload skips the second read.
  if (check_header(p) != 0) {
    adb_log_trace("remote usb: check_header failed\n");
    return -1;
  }
  if (p->msg.data_length && usb_read(t->usb, p->data, (int)p->msg.data_length) != 0) {
    adb_log_trace("remote usb: terminated (data)\n");
    return -1;
  }
  if (check_data(p) != 0) {
    adb_log_trace("remote usb: check_data failed\n");
    return -1;
  }
  return 0;
}

int remote_write(apacket* p, DeviceTransport* t) {
  if (adb_usb_write(t->usb, &p->msg, sizeof(amessage)) != 0) {
    adb_log_trace("remote usb: 1 - write terminated\n");
    return -1;
  }
  if (p->msg.data_length && adb_usb_write(t->usb, p->data, (int)p->msg.data_length) != 0) {
    adb_log_trace("remote usb: 2 - write terminated\n");
    return -1;
  }
  return 0;
}

void remote_close(DeviceTransport* t) {
  if (t->usb) release_usb_handle(t->usb);
  // The null keeps a second close or a later kick from touching the freed record; kick_usb_handle
  // returns early on null.
  t->usb = nullptr;
}

void remote_kick(DeviceTransport* t) { kick_usb_handle(t->usb); }

void* usb_poll_thread(void*) {
  for (;;) {
    try {
      // An exception costs one pass, and the loop goes on a second later.
      poll_usb_devices();
    } catch (...) {
      adb_log_error("usb poll: unexpected exception\n");
    }
    Sleep(1000);
  }
  return nullptr;
}

}  // namespace

bool check_usb_interface(UsbHandle* handle) {
  USB_DEVICE_DESCRIPTOR device;
  USB_INTERFACE_DESCRIPTOR iface;
  if (!AdbGetUsbDeviceDescriptor(handle->adb_interface, &device)) return false;
  if (!AdbGetUsbInterfaceDescriptor(handle->adb_interface, &iface)) return false;
  if (iface.bNumEndpoints != 2) return false;
  if (!is_adb_usb_interface(device.idVendor, device.idProduct, iface.bInterfaceClass,
                            iface.bInterfaceSubClass, iface.bInterfaceProtocol)) {
    return false;
  }
  if (iface.bInterfaceProtocol == 1) {
    AdbEndpointInformation info;
    if (AdbGetEndpointInformation(handle->adb_interface, 0, &info) && info.max_packet_size > 0) {
      // The mask test in adb_usb_write works because a bulk packet size is a power of two: 64
      // gives 63. If the endpoint query fails, the mask stays 0 from calloc and no empty packets
      // are sent.
      handle->zero_mask = info.max_packet_size - 1;
    }
  }
  return true;
}

void add_usb_transport(UsbHandle* handle, const char* serial, int writable) {
  DeviceTransport* t = static_cast<DeviceTransport*>(calloc(1, sizeof(DeviceTransport)));
  if (!t) adb_fatal("cannot allocate USB transport");
  t->read_from_remote = remote_read;
  t->write_to_remote = remote_write;
  t->close = remote_close;
  t->kick = remote_kick;
  // -1 marks the descriptors as absent, since the zero left by calloc would be a valid one.
  t->fd = -1;
  t->transport_socket = -1;
  t->sfd = -1;
  t->sync_token = 1;
  t->connection_state = writable ? CS_OFFLINE : CS_NOPERM;
  t->type = kTransportUsb;
  t->usb = handle;
  adb_host_role = 1;
  if (serial) t->serial = strdup(serial);
  // Announced last, with every field above already set. From here the transport owns the handle,
  // and remote_close releases it.
  announce_transport(t);
}

void poll_usb_devices(void) {
  ADBAPIHANDLE enumeration = AdbEnumInterfaces(kAndroidUsbClassId, true, true, true);
  if (!enumeration) return;
  union {
    AdbInterfaceInfo info;
    char bytes[2048];
  } entry;
  unsigned long entry_size = sizeof(entry);
  while (AdbNextInterface(enumeration, &entry.info, &entry_size)) {
    entry_size = sizeof(entry);
    // The device name as narrow text: the low byte of each code unit.
    const size_t name_room = (sizeof(entry) - offsetof(AdbInterfaceInfo, device_name)) / 2;
    char name[name_room + 1];
    size_t i = 0;
    for (; i < name_room && entry.info.device_name[i]; i++) {
      name[i] = (char)(entry.info.device_name[i] & 0xFF);
    }
    name[i] = 0;
    // Tested before opening, so an interface already in use is not opened again on each pass.
    // register_new_device repeats the test in the same hold of the lock as its insertion.
    if (known_usb_device(name)) continue;

    UsbHandle* handle = open_usb_interface(entry.info.device_name);
    if (!handle) continue;
    if (!check_usb_interface(handle)) {
      release_usb_handle(handle);
      continue;
    }
    char serial[512];
    unsigned long serial_size = sizeof(serial);
    if (!AdbGetSerialNumber(handle->adb_interface, serial, &serial_size, true)) {
      adb_log_trace("cannot get serial number\n");
      release_usb_handle(handle);
      continue;
    }
    serial[sizeof(serial) - 1] = 0;
    if (register_new_device(handle)) {
      add_usb_transport(handle, serial, 1);
    } else {
      // Logged before the release, which frees the name.
      adb_log_trace("register_new_device failed for %s\n", handle->interface_name);
      release_usb_handle(handle);
    }
  }
  AdbCloseHandle(enumeration);
}

void start_usb_transport(void) {
  // The ids are loaded before the poll thread exists, so its look-ups find a finished table
  // without a lock.
  load_vendor_ids();
  if (start_thread(usb_poll_thread, nullptr) != 0) adb_fatal("cannot create input thread");
}

void adb_install_server_parts_with_usb(void) { adb_install_server_parts(start_usb_transport); }
