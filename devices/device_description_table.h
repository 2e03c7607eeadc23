// Descriptions of known USB devices: per (vendor id, product id) the entries the driver report's
// device text names. The program ships no entries, so every lookup answers an empty list; the
// table exists so that the text has one place to come from.
#pragma once

#include <string>
#include <vector>

#include "devices/driver_flow_state.h"

struct DeviceDescription {
  std::string name;
  std::string id;
};

// A copy of the entries for the pair (own lock); empty when there are none.
std::vector<DeviceDescription> DeviceDescriptions(const UsbDeviceId& device);
// Tests fill and empty the table.
void AddDeviceDescription(const UsbDeviceId& device, const DeviceDescription& entry);
void ClearDeviceDescriptions();
