// CDeviceHelper: the app task manager's link to the USB detector. It owns the detector, listens
// to it and turns every USB arrival and removal into one step of UsbChangeCount, which the
// USB/driver thread consumes. Device enumeration and driver installation happen elsewhere.
#pragma once

#include <string>
#include <vector>

#include "devices/device_helper_event.h"
#include "devices/usb_detector.h"

class CDownloadCenter;

// Download-centre outcomes; the download centre never raises them in this system.
class IDownloadCenterEvent {
 public:
  virtual void OnDownloadTaskSuccess(int taskId) = 0;
  virtual void OnDownloadTaskFailed(int taskId) = 0;

 protected:
  ~IDownloadCenterEvent() = default;
};

class CDeviceHelper : public IUSBDetectorEvent, public IDownloadCenterEvent {
 public:
  CDeviceHelper() = default;
  CDeviceHelper(const CDeviceHelper&) = delete;
  CDeviceHelper& operator=(const CDeviceHelper&) = delete;

  // Starts the detector and listens to it; true whatever the detector reports (without the
  // window or its registration no notices arrive). The arguments are accepted for the task
  // manager's call and not used. UI thread.
  bool Init(void* owner, CDownloadCenter* downloadCenter);
  // Stops listening. The window stays until the helper is destroyed; its notices are dropped.
  void Uninit();

  // Kept for the task manager; the helper itself sends it nothing.
  void SetEventSink(IDeviceHelperEvent* sink) { eventSink_ = sink; }
  IDeviceHelperEvent* GetEventSink() const { return eventSink_; }

  // Selects the device at that index of the device list; an index outside the list does
  // nothing. This system never fills the list.
  void SelectDevice(int index);
  int SelectedDevice() const { return selectedDevice_; }  // -1: none

  void OnNotifyUSBDeviceInsertion(const std::wstring& instanceId) override;
  void OnNotifyUSBDeviceDeletion(const std::wstring& instanceId) override;

  void OnDownloadTaskSuccess(int) override {}
  void OnDownloadTaskFailed(int) override {}

  const CUSBDetector& Detector() const { return detector_; }

 private:
  CUSBDetector detector_;
  IDeviceHelperEvent* eventSink_ = nullptr;
  std::vector<std::wstring> devices_;
  int selectedDevice_ = -1;
};
