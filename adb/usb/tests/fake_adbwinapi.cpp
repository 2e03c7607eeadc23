/*
 * Simulates a USB bus in memory: tests plug in devices and queue read results, and the Adb
 * functions answer from them. All of it lives in one State object, whose lock each public function
 * holds for the whole call. A caller enumerates names, opens an interface by name and then opens
 * its pipes; each step yields a numbered handle that later calls look up by value and kind. Reads
 * draw on a single queue shared by all devices. Writes are logged by length and timeout only;
 * their bytes are dropped.
 */
#include "adb/usb/tests/fake_adbwinapi.h"

#include <string.h>

#include <deque>
#include <map>

#include "platform/adbwinapi/adb_api.h"

namespace fake_usb {
namespace {

// Read and write pipes are separate kinds, so a read on a write pipe fails with
// ERROR_INVALID_HANDLE.
enum Kind { kEnumeration, kInterface, kReadPipe, kWritePipe };

// device is an index into State::devices, which stays right as Plug appends. next_entry matters to
// enumerations only.
struct Handle {
  Kind kind;
  size_t device;
  size_t next_entry;
};

struct State {
  CRITICAL_SECTION lock;
  std::vector<Device> devices;
  std::deque<ReadStep> reads;
  std::vector<Transfer> transfers;
  std::map<std::wstring, int> opens;
  std::map<uintptr_t, Handle> handles;
  uintptr_t next_handle = 0x100;
  State() { InitializeCriticalSection(&lock); }
};

// Built on first use, so the lock is initialised before anyone can enter it.
State& state() {
  static State s;
  return s;
}

// add_handle and find do not lock for themselves; their callers must have a Locked in scope.
struct Locked {
  Locked() { EnterCriticalSection(&state().lock); }
  ~Locked() { LeaveCriticalSection(&state().lock); }
};

// Values only grow (0x104, 0x108 and so on) and are never null. Reset does not restart the count,
// so a handle left from an earlier test is not mistaken for a new one.
ADBAPIHANDLE add_handle(Kind kind, size_t device) {
  uintptr_t value = state().next_handle += 4;
  state().handles[value] = Handle{kind, device, 0};
  return reinterpret_cast<ADBAPIHANDLE>(value);
}

// Null and ERROR_INVALID_HANDLE when the handle is not one of the kind.
Handle* find(ADBAPIHANDLE h, Kind kind) {
  auto it = state().handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == state().handles.end() || it->second.kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

}  // namespace

void Reset() {
  Locked l;
  state().devices.clear();
  state().reads.clear();
  state().transfers.clear();
  state().opens.clear();
  state().handles.clear();
}

void Plug(const Device& device) {
  Locked l;
  state().devices.push_back(device);
}

void QueueRead(const std::string& data) {
  Locked l;
  state().reads.push_back(ReadStep{data, 0});
}

// The error must not be 0, since AdbReadEndpointSync takes a step with error 0 as data.
void QueueReadError(DWORD error) {
  Locked l;
  state().reads.push_back(ReadStep{std::string(), error});
}

std::vector<Transfer> Transfers() {
  Locked l;
  return state().transfers;
}

std::vector<unsigned long> WriteLengths() {
  Locked l;
  std::vector<unsigned long> out;
  for (const Transfer& t : state().transfers) {
    if (!t.read) out.push_back(t.length);
  }
  return out;
}

int Opens(const std::wstring& name) {
  Locked l;
  // A name that was never opened gets a new entry of 0, so the result is 0 and not a failure.
  return state().opens[name];
}

// Counts handles of every kind: an interface with both its pipes open makes 3.
int LiveHandles() {
  Locked l;
  return static_cast<int>(state().handles.size());
}

}  // namespace fake_usb

using namespace fake_usb;

// The class id and the flags are ignored; every plugged device is listed, in the order of the Plug
// calls.
ADBWIN_API ADBAPIHANDLE AdbEnumInterfaces(GUID, bool, bool, bool) {
  Locked l;
  return add_handle(kEnumeration, 0);
}

ADBWIN_API bool AdbNextInterface(ADBAPIHANDLE h, AdbInterfaceInfo* info, unsigned long* size) {
  Locked l;
  Handle* e = find(h, kEnumeration);
  if (!e) return false;
  if (e->next_entry >= state().devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  const std::wstring& name = state().devices[e->next_entry].name;
  // The size is in bytes: the fixed part of the struct plus the name with its terminator. An
  // 11-character name takes 24 bytes after the offset, as WCHAR is 2 bytes.
  unsigned long needed = (unsigned long)(offsetof(AdbInterfaceInfo, device_name) +
                                         (name.size() + 1) * sizeof(WCHAR));
  if (*size < needed) {
    *size = needed;
    // next_entry has not moved, so a retry with the reported size gets the same device.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  memset(info, 0, needed);
  memcpy(info->device_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  e->next_entry++;
  return true;
}

ADBWIN_API bool AdbCloseHandle(ADBAPIHANDLE h) {
  Locked l;
  // Accepts any kind of handle. Closing an interface leaves its pipes in the table; each must be
  // closed by itself, or LiveHandles still counts it.
  if (state().handles.erase(reinterpret_cast<uintptr_t>(h)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

ADBWIN_API ADBAPIHANDLE AdbCreateInterfaceByName(const wchar_t* name) {
  Locked l;
  // The match is exact, case included. Of two devices with the same name, the first one plugged is
  // opened.
  for (size_t i = 0; i < state().devices.size(); i++) {
    if (state().devices[i].name == name) {
      state().opens[name]++;
      return add_handle(kInterface, i);
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

ADBWIN_API ADBAPIHANDLE AdbOpenDefaultBulkReadEndpoint(ADBAPIHANDLE h, AdbOpenAccessType,
                                                       AdbOpenSharingMode) {
  Locked l;
  Handle* i = find(h, kInterface);
  return i ? add_handle(kReadPipe, i->device) : nullptr;
}

ADBWIN_API ADBAPIHANDLE AdbOpenDefaultBulkWriteEndpoint(ADBAPIHANDLE h, AdbOpenAccessType,
                                                        AdbOpenSharingMode) {
  Locked l;
  Handle* i = find(h, kInterface);
  return i ? add_handle(kWritePipe, i->device) : nullptr;
}

ADBWIN_API bool AdbGetInterfaceName(ADBAPIHANDLE h, void* buffer, unsigned long* size, bool) {
  Locked l;
  Handle* i = find(h, kInterface);
  if (!i) return false;
  const std::wstring& name = state().devices[i->device].name;
  // Sizes here count characters with the terminator, not bytes. A null buffer is a way to ask for
  // the size.
  if (buffer == nullptr || *size < name.size() + 1) {
    *size = (unsigned long)name.size() + 1;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  char* out = static_cast<char*>(buffer);
  // The <= copies the terminator too. Each character is cut to one byte, so names should be plain
  // ASCII.
  for (size_t k = 0; k <= name.size(); k++) out[k] = (char)name.c_str()[k];
  return true;
}

ADBWIN_API bool AdbGetSerialNumber(ADBAPIHANDLE h, void* buffer, unsigned long* size, bool) {
  Locked l;
  Handle* i = find(h, kInterface);
  if (!i) return false;
  const char* serial = state().devices[i->device].serial;
  if (!serial) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  if (*size < strlen(serial) + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  strcpy(static_cast<char*>(buffer), serial);
  return true;
}

ADBWIN_API bool AdbGetUsbDeviceDescriptor(ADBAPIHANDLE h, USB_DEVICE_DESCRIPTOR* d) {
  Locked l;
  Handle* i = find(h, kInterface);
  if (!i) return false;
  memset(d, 0, sizeof(*d));
  d->idVendor = state().devices[i->device].vendor_id;
  d->idProduct = state().devices[i->device].product_id;
  return true;
}

ADBWIN_API bool AdbGetUsbInterfaceDescriptor(ADBAPIHANDLE h, USB_INTERFACE_DESCRIPTOR* d) {
  Locked l;
  Handle* i = find(h, kInterface);
  if (!i) return false;
  const Device& dev = state().devices[i->device];
  memset(d, 0, sizeof(*d));
  d->bNumEndpoints = dev.endpoint_count;
  d->bInterfaceClass = dev.interface_class;
  d->bInterfaceSubClass = dev.interface_subclass;
  d->bInterfaceProtocol = dev.interface_protocol;
  return true;
}

ADBWIN_API bool AdbGetEndpointInformation(ADBAPIHANDLE h, UCHAR, AdbEndpointInformation* info) {
  Locked l;
  Handle* i = find(h, kInterface);
  if (!i) return false;
  // The endpoint index is ignored: every endpoint of a device reports the same packet size.
  memset(info, 0, sizeof(*info));
  info->max_packet_size = state().devices[i->device].max_packet_size;
  return true;
}

ADBWIN_API bool AdbReadEndpointSync(ADBAPIHANDLE h, void* buffer, unsigned long length,
                                    unsigned long* got, unsigned long timeout) {
  Locked l;
  *got = 0;
  if (!find(h, kReadPipe)) return false;
  // Logged before the outcome is known, so failed reads appear in Transfers too; calls with a bad
  // handle do not.
  state().transfers.push_back(Transfer{true, length, timeout});
  if (state().reads.empty()) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  ReadStep& step = state().reads.front();
  if (step.error) {
    SetLastError(step.error);
    state().reads.pop_front();
    return false;
  }
  // A step larger than the request is served in parts: 5000 queued bytes asked for 4096 at a time
  // give 4096, then 904.
  size_t n = step.data.size() < length ? step.data.size() : length;
  memcpy(buffer, step.data.data(), n);
  step.data.erase(0, n);
  // Also removes a step that was queued empty, which would otherwise return 0 bytes forever.
  if (step.data.empty()) state().reads.pop_front();
  *got = (unsigned long)n;
  return true;
}

ADBWIN_API bool AdbWriteEndpointSync(ADBAPIHANDLE h, void*, unsigned long length,
                                     unsigned long* written, unsigned long timeout) {
  Locked l;
  *written = 0;
  if (!find(h, kWritePipe)) return false;
  // A zero-length write is logged like any other, which is how tests can see one.
  state().transfers.push_back(Transfer{false, length, timeout});
  *written = length;
  return true;
}
