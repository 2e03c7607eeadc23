/*
 * Keeps the driver flow's shared values in function-local statics, each built on first use, so no
 * code can meet one before it exists. The detected devices and the interface map sit behind
 * private locks and leave as copies, whereas the ignored and driver-info lists go out by reference
 * and depend on the caller holding DeviceListLock. No function here holds two of these locks at
 * once.
 */
#include "devices/driver_flow_state.h"

#include "foundation/window_messages.h"

#include <mutex>

namespace {

mimsa::lock::critical_section& DetectedLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}
std::vector<UsbDeviceId>& Detected() {
  static std::vector<UsbDeviceId> list;
  return list;
}
mimsa::lock::critical_section& InterfaceLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}
UsbInterfaceMap& Interfaces() {
  static UsbInterfaceMap map;
  return map;
}

}  // namespace

void DriverFlowState::SetPackage(const DriverPackage& package) {
  std::lock_guard<mimsa::lock::critical_section> hold(packageLock_);
  package_ = package;
}

// The copy is made under the lock, so path, folder and md5 come from the same SetPackage call.
DriverPackage DriverFlowState::Package() const {
  std::lock_guard<mimsa::lock::critical_section> hold(packageLock_);
  return package_;
}

DriverFlowState& GetDriverFlowState() {
  static DriverFlowState state;
  return state;
}

void ArmDriverTimer(UINT intervalMs) {
  DriverFlowState& state = GetDriverFlowState();
  HWND window = state.timerWindow.load();
  if (window == nullptr) return;
  // SetTimer belongs to the window's thread, and the flow runs on the USB/driver thread.
  if (PostMessageW(window, WM_UIDLG_ARM_TIMER, kDriverTimerId, static_cast<LPARAM>(intervalMs))) {
    // Written only once the message is queued: with no window or a failed post the earlier id
    // stays. A set id means arming was requested, not that the timer already runs.
    state.timerId = static_cast<intptr_t>(kDriverTimerId);
  }
}

mimsa::lock::critical_section& DeviceListLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}

std::vector<UsbDeviceId>& IgnoredUsbDevices() {
  static std::vector<UsbDeviceId> list;
  return list;
}

std::vector<UsbDeviceId>& DriverInfoUsbDevices() {
  static std::vector<UsbDeviceId> list;
  return list;
}

void ClearDetectedUsbDevices() {
  std::lock_guard<mimsa::lock::critical_section> hold(DetectedLock());
  Detected().clear();
}

void AppendDetectedUsbDevice(const UsbDeviceId& id) {
  std::lock_guard<mimsa::lock::critical_section> hold(DetectedLock());
  Detected().push_back(id);
}

std::vector<UsbDeviceId> DetectedUsbDevices() {
  std::lock_guard<mimsa::lock::critical_section> hold(DetectedLock());
  return Detected();
}

UsbInterfaceMap GetUsbInterfaceMap() {
  std::lock_guard<mimsa::lock::critical_section> hold(InterfaceLock());
  return Interfaces();
}

std::vector<UsbInterfaceRecord> UsbInterfaceRecords(const UsbDeviceId& id) {
  std::lock_guard<mimsa::lock::critical_section> hold(InterfaceLock());
  // Looks up with find, because operator[] would add an empty entry for an id that was merely
  // asked about.
  auto found = Interfaces().find(id);
  return found == Interfaces().end() ? std::vector<UsbInterfaceRecord>() : found->second;
}

void AddUsbInterfaceRecord(const UsbDeviceId& id, const UsbInterfaceRecord& record) {
  std::lock_guard<mimsa::lock::critical_section> hold(InterfaceLock());
  std::vector<UsbInterfaceRecord>& records = Interfaces()[id];
  // Only the description is compared: a second record with an equal description but another
  // hardwareId is dropped, and the first one stays.
  for (const UsbInterfaceRecord& r : records)
    if (r.description == record.description) return;
  records.push_back(record);
}

void ClearUsbInterfaceMap() {
  std::lock_guard<mimsa::lock::critical_section> hold(InterfaceLock());
  Interfaces().clear();
}
