// The exported functions: a table of handles over the backend's objects.
//
// Handle values are never reused, so a stale handle is reliably unknown (ERROR_INVALID_HANDLE)
// rather than someone else's object. A call holds its own reference to the object while it
// runs, so closing a handle in one thread while a transfer on it blocks in another is safe: the
// close wakes the transfer, and the object goes when the last user lets go.
#include "platform/adbwinapi/adb_api.h"

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/adbwinapi/backend.h"

namespace adbwinapi {
namespace {

// The table's common base. The virtual destructor lets Get tell kinds apart with
// dynamic_pointer_cast, and the empty Close suits objects with nothing to wake.
struct Object {
  virtual ~Object() = default;
  virtual void Close() {}
};

// A snapshot of device names with a cursor; next is the index of the entry to hand out, and next
// == names.size() means the end.
struct EnumObject : Object {
  std::vector<std::wstring> names;
  size_t next = 0;
};

// The name is kept as the caller gave it, since Interface has no call that returns it.
struct InterfaceObject : Object {
  std::shared_ptr<Interface> iface;
  std::wstring name;
  void Close() override { iface->Close(); }
};

// An endpoint has a handle of its own and no link back to its interface's entry, so closing the
// interface handle leaves the endpoint handles in the table.
struct EndpointObject : Object {
  std::shared_ptr<Endpoint> endpoint;
  void Close() override { endpoint->Close(); }
};

// Maps handle values to shared objects. The lock covers only the map, never a backend call, so a
// transfer that blocks for long does not hold up other handles.
class HandleTable {
 public:
  HandleTable() { InitializeCriticalSection(&lock_); }

  ADBAPIHANDLE Add(std::shared_ptr<Object> object) {
    EnterCriticalSection(&lock_);
    // Steps before use: the first handle is 0x10004, the next 0x10008, so null stays free to mean
    // failure.
    next_ += 4;
    uintptr_t value = next_;
    objects_[value] = std::move(object);
    LeaveCriticalSection(&lock_);
    return reinterpret_cast<ADBAPIHANDLE>(value);
  }

  // Finds the object and copies its shared_ptr under the lock, so a Remove right after cannot
  // destroy it while the caller works with it.
  template <class T>
  std::shared_ptr<T> Get(ADBAPIHANDLE handle) {
    std::shared_ptr<T> found;
    EnterCriticalSection(&lock_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    // A live handle of another kind, such as an interface handle passed to a read, casts to null
    // and fails just like an unknown one.
    if (it != objects_.end()) found = std::dynamic_pointer_cast<T>(it->second);
    LeaveCriticalSection(&lock_);
    if (!found) SetLastError(ERROR_INVALID_HANDLE);
    return found;
  }

  // Takes the entry out and hands its reference to the caller, so Close and any destructor run
  // outside the lock. Unlike Get it sets no error; AdbCloseHandle does.
  std::shared_ptr<Object> Remove(ADBAPIHANDLE handle) {
    std::shared_ptr<Object> found;
    EnterCriticalSection(&lock_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    if (it != objects_.end()) {
      found = std::move(it->second);
      objects_.erase(it);
    }
    LeaveCriticalSection(&lock_);
    return found;
  }

 private:
  CRITICAL_SECTION lock_;
  uintptr_t next_ = 0x10000;
  std::map<uintptr_t, std::shared_ptr<Object>> objects_;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// Copies text into the caller's buffer in the asked width; *size counts characters with the NUL.
bool CopyText(const std::wstring& text, void* buffer, unsigned long* size, bool ansi) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (ansi) {
    // The length of -1 makes the count include the NUL. It can exceed the number of UTF-16 units,
    // as a character may take several bytes in the ANSI code page.
    int needed = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return false;
    if (buffer == nullptr || *size < static_cast<unsigned long>(needed)) {
      *size = needed;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, static_cast<char*>(buffer), needed, nullptr,
                        nullptr);
    *size = needed;
    return true;
  }
  // Wide text counts UTF-16 units: "adb" needs 4, and the copy below then moves 8 bytes.
  unsigned long needed = static_cast<unsigned long>(text.size()) + 1;
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  memcpy(buffer, text.c_str(), needed * sizeof(wchar_t));
  *size = needed;
  return true;
}

// Fills the caller's structure from the interface: an unknown handle or a null structure fails.
template <class Out, class Ask>
bool AskInterface(ADBAPIHANDLE interface_handle, Out* out, Ask ask) {
  // The handle is checked before the pointer, so a bad handle with a null structure reports
  // ERROR_INVALID_HANDLE.
  auto object = Handles().Get<InterfaceObject>(interface_handle);
  if (!object) return false;
  if (out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ask(*object->iface, out);
}

// One synchronous transfer; *done gets what moved, also when it failed part way.
template <class Transfer>
bool EndpointTransfer(ADBAPIHANDLE endpoint, void* buffer, unsigned long length,
                      unsigned long* done_out, Transfer transfer) {
  auto object = Handles().Get<EndpointObject>(endpoint);
  if (!object) return false;
  // A local count lets the backend write its result even when the caller passed no place for it.
  ULONG done = 0;
  // A null buffer is accepted only with length 0, which is how a zero-length packet is sent;
  // otherwise the transfer is not started.
  bool ok = (buffer != nullptr || length == 0) && transfer(*object->endpoint, &done);
  if (buffer == nullptr && length != 0) SetLastError(ERROR_INVALID_PARAMETER);
  // Written on failure too, and 0 if the arguments were refused. Only a bad handle, which returned
  // earlier, leaves the caller's variable untouched.
  if (done_out) *done_out = done;
  return ok;
}

// Shared by both bulk open calls. A null result carries the error set by Get or by the backend.
ADBAPIHANDLE OpenEndpoint(ADBAPIHANDLE interface_handle, bool read) {
  auto iface = Handles().Get<InterfaceObject>(interface_handle);
  if (!iface) return nullptr;
  std::shared_ptr<Endpoint> endpoint =
      read ? iface->iface->OpenBulkRead() : iface->iface->OpenBulkWrite();
  if (!endpoint) return nullptr;
  auto object = std::make_shared<EndpointObject>();
  object->endpoint = std::move(endpoint);
  return Handles().Add(object);
}

}  // namespace
}  // namespace adbwinapi

using namespace adbwinapi;

// No C++ exception may leave the library: the caller is C-style code on its own threads.
#define ADB_GUARD_BEGIN try {
// Closes the try block that ADB_GUARD_BEGIN opens, so the two must be used as a pair in one
// function. The failure value must match the return type: nullptr for handles, false for bool.
#define ADB_GUARD_END(failure)               \
  }                                          \
  catch (...) {                              \
    SetLastError(ERROR_INTERNAL_ERROR);      \
    return failure;                          \
  }

ADBWIN_API ADBAPIHANDLE AdbEnumInterfaces(GUID class_id, bool exclude_not_present,
                                          bool /*exclude_removed*/, bool /*active_only*/) {
  ADB_GUARD_BEGIN
  auto object = std::make_shared<EnumObject>();
  // All names are collected here, so later device changes do not alter this enumeration. An empty
  // list still gets a handle, and the first AdbNextInterface then ends it.
  if (!TheBackend().Enumerate(class_id, exclude_not_present, &object->names)) return nullptr;
  return Handles().Add(object);
  ADB_GUARD_END(nullptr)
}

// Hands out one entry per call; the handle stays open after the last one until AdbCloseHandle.
ADBWIN_API bool AdbNextInterface(ADBAPIHANDLE enumeration, AdbInterfaceInfo* info,
                                 unsigned long* size) {
  ADB_GUARD_BEGIN
  auto object = Handles().Get<EnumObject>(enumeration);
  if (!object) return false;
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (object->next >= object->names.size()) {
    // The normal end of the loop, which callers tell from a real failure by this code.
    SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  const std::wstring& name = object->names[object->next];
  // Here the size is in bytes, not characters: the name starts at offset 20, so "abc" needs 20 + 4
  // * 2 = 28.
  unsigned long needed = static_cast<unsigned long>(offsetof(AdbInterfaceInfo, device_name) +
                                                    (name.size() + 1) * sizeof(WCHAR));
  // The cursor has not moved yet, so a caller can ask for the size with a null info and get the
  // same entry on the next call.
  if (info == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  // Clears just the fixed head; an empty name needs 22 bytes, fewer than the padded sizeof of the
  // structure.
  memset(info, 0, offsetof(AdbInterfaceInfo, device_name));
  static const GUID kAndroidClass = {0xF72FE0D4, 0xCBCB, 0x407D,
                                     {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};
  info->class_id = kAndroidClass;
  info->flags = kAdbInterfaceFlagPresent;
  memcpy(info->device_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *size = needed;
  object->next++;
  return true;
  ADB_GUARD_END(false)
}

// Removal comes first, so later calls cannot find the handle, and of two closes only one gets the
// object and calls Close; the other fails.
ADBWIN_API bool AdbCloseHandle(ADBAPIHANDLE handle) {
  ADB_GUARD_BEGIN
  std::shared_ptr<Object> object = Handles().Remove(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Calls already running hold their own reference, so the object outlives this function until
  // they return.
  object->Close();
  return true;
  ADB_GUARD_END(false)
}

ADBWIN_API ADBAPIHANDLE AdbCreateInterfaceByName(const wchar_t* interface_name) {
  ADB_GUARD_BEGIN
  if (interface_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<Interface> iface = TheBackend().OpenInterface(interface_name);
  if (!iface) return nullptr;
  auto object = std::make_shared<InterfaceObject>();
  object->iface = std::move(iface);
  object->name = interface_name;
  return Handles().Add(object);
  ADB_GUARD_END(nullptr)
}

// The access and sharing arguments are ignored; the direction comes from which function is called.
ADBWIN_API ADBAPIHANDLE AdbOpenDefaultBulkReadEndpoint(ADBAPIHANDLE interface_handle,
                                                       AdbOpenAccessType, AdbOpenSharingMode) {
  ADB_GUARD_BEGIN
  return OpenEndpoint(interface_handle, true);
  ADB_GUARD_END(nullptr)
}

ADBWIN_API ADBAPIHANDLE AdbOpenDefaultBulkWriteEndpoint(ADBAPIHANDLE interface_handle,
                                                        AdbOpenAccessType, AdbOpenSharingMode) {
  ADB_GUARD_BEGIN
  return OpenEndpoint(interface_handle, false);
  ADB_GUARD_END(nullptr)
}

ADBWIN_API bool AdbGetInterfaceName(ADBAPIHANDLE interface_handle, void* buffer,
                                    unsigned long* size, bool ansi) {
  ADB_GUARD_BEGIN
  auto object = Handles().Get<InterfaceObject>(interface_handle);
  if (!object) return false;
  return CopyText(object->name, buffer, size, ansi);
  ADB_GUARD_END(false)
}

ADBWIN_API bool AdbGetSerialNumber(ADBAPIHANDLE interface_handle, void* buffer,
                                   unsigned long* size, bool ansi) {
  ADB_GUARD_BEGIN
  auto object = Handles().Get<InterfaceObject>(interface_handle);
  if (!object) return false;
  std::wstring serial;
  // Asked of the backend on each call, so a sizing call and the copying call that follows both
  // query it.
  if (!object->iface->GetSerialNumber(&serial)) return false;
  return CopyText(serial, buffer, size, ansi);
  ADB_GUARD_END(false)
}

ADBWIN_API bool AdbGetUsbDeviceDescriptor(ADBAPIHANDLE interface_handle,
                                          USB_DEVICE_DESCRIPTOR* descriptor) {
  ADB_GUARD_BEGIN
  return AskInterface(interface_handle, descriptor,
                      [](Interface& iface, auto* out) { return iface.GetDeviceDescriptor(out); });
  ADB_GUARD_END(false)
}

ADBWIN_API bool AdbGetUsbInterfaceDescriptor(ADBAPIHANDLE interface_handle,
                                             USB_INTERFACE_DESCRIPTOR* descriptor) {
  ADB_GUARD_BEGIN
  return AskInterface(interface_handle, descriptor,
                      [](Interface& iface, auto* out) {
                        return iface.GetInterfaceDescriptor(out);
                      });
  ADB_GUARD_END(false)
}

// The index is passed on unchecked by this layer; its range is for the backend to judge.
ADBWIN_API bool AdbGetEndpointInformation(ADBAPIHANDLE interface_handle, UCHAR endpoint_index,
                                          AdbEndpointInformation* info) {
  ADB_GUARD_BEGIN
  return AskInterface(interface_handle, info, [endpoint_index](Interface& iface, auto* out) {
    return iface.GetEndpointInformation(endpoint_index, out);
  });
  ADB_GUARD_END(false)
}

ADBWIN_API bool AdbReadEndpointSync(ADBAPIHANDLE endpoint, void* buffer, unsigned long length,
                                    unsigned long* bytes_read, unsigned long timeout_ms) {
  ADB_GUARD_BEGIN
  return EndpointTransfer(endpoint, buffer, length, bytes_read, [&](Endpoint& e, ULONG* done) {
    return e.Read(buffer, length, done, timeout_ms);
  });
  ADB_GUARD_END(false)
}

ADBWIN_API bool AdbWriteEndpointSync(ADBAPIHANDLE endpoint, void* buffer, unsigned long length,
                                     unsigned long* bytes_written, unsigned long timeout_ms) {
  ADB_GUARD_BEGIN
  return EndpointTransfer(endpoint, buffer, length, bytes_written, [&](Endpoint& e, ULONG* done) {
    return e.Write(buffer, length, done, timeout_ms);
  });
  ADB_GUARD_END(false)
}
