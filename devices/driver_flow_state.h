// The state that the driver flow, the USB enumeration and the logic window share: the ids of the
// phone being handled, the driver package, the adb answer the waits look for, and the device
// lists. The USB/driver thread and the UI thread both touch it, so every value is atomic and
// every list and text sits under a lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/mimsa_lock.h"

struct UsbDeviceId {
  int32_t vendorId = 0;
  int32_t productId = 0;
  bool operator==(const UsbDeviceId& o) const { return vendorId == o.vendorId && productId == o.productId; }
  bool operator<(const UsbDeviceId& o) const {
    return vendorId != o.vendorId ? vendorId < o.vendorId : productId < o.productId;
  }
};

// One device node that carries a USB id: its description (lower case) and its hardware id.
struct UsbInterfaceRecord {
  std::string description;
  std::string hardwareId;
};
using UsbInterfaceMap = std::map<UsbDeviceId, std::vector<UsbInterfaceRecord>>;

// The window timer that asks adb again for its devices; the logic window's handler kills it.
constexpr UINT_PTR kDriverTimerId = 10000;

// The driver package the flow works on; written by the logic window when a download ends.
struct DriverPackage {
  std::wstring packagePath;   // the downloaded ".zip"
  std::wstring unpackFolder;  // the package path without its extension
  std::string md5;            // 32 hexadecimal digits of the package file; empty: not run
};

struct DriverFlowState {
  std::atomic<uint8_t> stopFlag{0};  // 1 once the program closes: every wait ends
  std::atomic<uint16_t> currentVendorId{0}, currentProductId{0};
  std::atomic<uint16_t> driverVendorId{0}, driverProductId{0};
  std::atomic<uint16_t> readyVendorId{0}, readyProductId{0};
  std::atomic<HWND> timerWindow{nullptr};
  std::atomic<intptr_t> timerId{0};
  std::atomic<int32_t> deviceSeen{0};  // 1: an adb device list asked on the driver route came back
  std::atomic<int32_t> waiting{0};     // 1 while a wait here looks for that answer

  void SetPackage(const DriverPackage& package);
  DriverPackage Package() const;

 private:
  mutable mimsa::lock::critical_section packageLock_;
  DriverPackage package_;
};

DriverFlowState& GetDriverFlowState();

// Arms timer 10000 on the timer window with the interval and keeps its id in the state.
void ArmDriverTimer(UINT intervalMs);

// ---- device lists ----

// The logic window's device-list lock: IgnoredUsbDevices and DriverInfoUsbDevices are read and
// written under it.
mimsa::lock::critical_section& DeviceListLock();
std::vector<UsbDeviceId>& IgnoredUsbDevices();     // under DeviceListLock
std::vector<UsbDeviceId>& DriverInfoUsbDevices();  // under DeviceListLock

// The devices the USB walk met, in its order (own lock; copies for readers).
void ClearDetectedUsbDevices();
void AppendDetectedUsbDevice(const UsbDeviceId& id);
std::vector<UsbDeviceId> DetectedUsbDevices();

// The device nodes per USB id (own lock; copies for readers).
UsbInterfaceMap GetUsbInterfaceMap();
std::vector<UsbInterfaceRecord> UsbInterfaceRecords(const UsbDeviceId& id);
// Adds the record unless the id already holds one with an equal description.
void AddUsbInterfaceRecord(const UsbDeviceId& id, const UsbInterfaceRecord& record);
void ClearUsbInterfaceMap();  // tests
