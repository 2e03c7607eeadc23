// USB arrival and removal detection. Windows tells a hidden window of every device-interface
// arrival and removal; the detector keeps the USB devices, turns the interface path into the
// device instance id and hands it to its listeners. It lives on the UI thread, whose message loop
// delivers the notices.
#pragma once

#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Arrival and removal notices not yet taken by the USB/driver thread: every notice raises it by
// one, and that thread lowers it by one for each rescan while it is above 0. Only ever changed by
// interlocked (atomic read-modify-write) operations.
extern std::atomic<int32_t> UsbChangeCount;

class IUSBDetectorEvent {
 public:
  virtual void OnNotifyUSBDeviceInsertion(const std::wstring& instanceId) = 0;
  virtual void OnNotifyUSBDeviceDeletion(const std::wstring& instanceId) = 0;

 protected:
  ~IUSBDetectorEvent() = default;
};

// The device instance id of a USB device's interface path ("\\?\USB#VID_18D1&PID_4EE2#serial#
// {class}" gives "USB\VID_18D1&PID_4EE2\serial"); false for any other interface.
bool InterfacePathToInstanceId(const std::wstring& path, std::wstring& instanceId);

// The interface path of a device-interface notice, read only within the record's own size and up
// to its terminator; false when the record is too small to hold a name.
bool ReadInterfaceName(const DEV_BROADCAST_DEVICEINTERFACE_W* notice, std::wstring& name);

class CUSBDetector {
 public:
  // Class name and title of the receiving window.
  static constexpr const wchar_t* kWindowName = L"USBDETECTOR_RECV_WINDOW";

  CUSBDetector() = default;
  // Unhooks and destroys the window, so that no notice reaches a detector that is gone.
  ~CUSBDetector();
  CUSBDetector(const CUSBDetector&) = delete;
  CUSBDetector& operator=(const CUSBDetector&) = delete;

  // The window, then the notification registration; true when both succeed.
  bool Start();
  // Registers the window class afresh and creates the hidden window. Reports success even when
  // the window could not be created: the registration then fails instead.
  bool CreateRecvWindow();
  // Notices of every interface class for the window; true when Windows accepted it.
  bool RegisterNotification();

  // A missing listener or one already listed is not added.
  void AddListener(IUSBDetectorEvent* listener);
  // Removes the first equal entry, if any.
  void RemoveListener(IUSBDetectorEvent* listener);

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // An interface notice; event is DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE.
  void OnDeviceChange(const DEV_BROADCAST_DEVICEINTERFACE_W* notice, WPARAM event);

  HWND RecvWindow() const { return recvWindow_; }

 private:
  static void HandleDeviceChange(HWND window, WPARAM event, LPARAM record);
  void ReleaseWindow();

  std::vector<IUSBDetectorEvent*> listeners_;
  HWND recvWindow_ = nullptr;
  HDEVNOTIFY notification_ = nullptr;
};
