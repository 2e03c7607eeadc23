#include "devices/device_helper.h"

#include "foundation/debug_log.h"

bool CDeviceHelper::Init(void*, CDownloadCenter*) {
  detector_.Start();
  detector_.AddListener(this);
  return true;
}

void CDeviceHelper::Uninit() { detector_.RemoveListener(this); }

void CDeviceHelper::SelectDevice(int index) {
  if (index < 0 || static_cast<size_t>(index) >= devices_.size()) return;
  selectedDevice_ = index;
}

// Every notice counts, whatever the device: a composite phone sends one per USB interface, and
// the USB/driver thread rescans once for each.
void CDeviceHelper::OnNotifyUSBDeviceInsertion(const std::wstring&) {
  DebugText("Morvane OnNotifyUSBDeviceInsertion\n");
  UsbChangeCount.fetch_add(1);
}

void CDeviceHelper::OnNotifyUSBDeviceDeletion(const std::wstring&) {
  DebugText("Morvane OnNotifyUSBDeviceDeletion\n");
  UsbChangeCount.fetch_add(1);
}
