/*
 * Keeps USB device entries in one process-wide map; lookups, additions and clearing take the same
 * lock, and a caller's list does not change under it.
 */
#include "devices/device_description_table.h"

#include <map>
#include <mutex>

namespace {

// Created on first use, so it is ready even for callers that run during static initialization.
mimsa::lock::critical_section& TableLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}

std::map<UsbDeviceId, std::vector<DeviceDescription>>& Table() {
  static std::map<UsbDeviceId, std::vector<DeviceDescription>> table;
  return table;
}

}  // namespace

std::vector<DeviceDescription> DeviceDescriptions(const UsbDeviceId& device) {
  std::lock_guard<mimsa::lock::critical_section> hold(TableLock());
  // Uses find because operator[] would add an empty list for an unknown pair.
  auto found = Table().find(device);
  return found == Table().end() ? std::vector<DeviceDescription>() : found->second;
}

void AddDeviceDescription(const UsbDeviceId& device, const DeviceDescription& entry) {
  std::lock_guard<mimsa::lock::critical_section> hold(TableLock());
  Table()[device].push_back(entry);
}

void ClearDeviceDescriptions() {
  std::lock_guard<mimsa::lock::critical_section> hold(TableLock());
  Table().clear();
}
