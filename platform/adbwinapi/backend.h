// What the library's exported functions need of whatever moves the USB transfers. One backend is
// linked into each build of the DLL: WinUSB for the shipped library, the bus simulator's client
// for the tests' build. Every failing call sets the thread's system error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/adbwinapi/adb_api.h"

namespace adbwinapi {

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual bool Read(void* buffer, ULONG length, ULONG* done, ULONG timeout_ms) = 0;
  virtual bool Write(const void* data, ULONG length, ULONG* done, ULONG timeout_ms) = 0;
  // Makes a transfer blocked in another thread end with ERROR_INVALID_HANDLE, and every later
  // one too. Called once, when the endpoint's handle is closed.
  virtual void Close() = 0;
};

class Interface {
 public:
  virtual ~Interface() = default;
  virtual bool GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR* descriptor) = 0;
  virtual bool GetInterfaceDescriptor(USB_INTERFACE_DESCRIPTOR* descriptor) = 0;
  virtual bool GetEndpointInformation(UCHAR index, AdbEndpointInformation* info) = 0;
  virtual bool GetSerialNumber(std::wstring* serial) = 0;
  virtual std::shared_ptr<Endpoint> OpenBulkRead() = 0;
  virtual std::shared_ptr<Endpoint> OpenBulkWrite() = 0;
  virtual void Close() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Device names of the interfaces of the class; false when nothing can be enumerated.
  virtual bool Enumerate(const GUID& class_id, bool present_only,
                         std::vector<std::wstring>* names) = 0;
  virtual std::shared_ptr<Interface> OpenInterface(const std::wstring& name) = 0;
};

// Defined once per build of the DLL by the backend linked into it.
Backend& TheBackend();

}  // namespace adbwinapi
