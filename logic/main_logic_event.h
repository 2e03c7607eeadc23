// What the page bridge (CMorvaneMainLogic) tells the main window: the device shown in the status
// area and the page commands that are the main window's to carry out. UI thread only.
#pragma once

#include <cstdint>
#include <string>

// The phone in the main window's status area.
struct DeviceConnectInfo {
  enum Kind : int32_t { kDisconnected = 256, kConnected = 257 };
  int32_t kind = kDisconnected;
  std::wstring text1;  // device name
  std::wstring text2;  // SD-card free space
  std::wstring text3;  // phone-memory free space
  std::wstring text4;  // phone-memory free space
  std::wstring text5;  // SD-card free space
};

// Implemented by the main window; the operations keep this order.
class IMorvaneMainLogicEvent {
 public:
  virtual void OnDeviceInfo(const DeviceConnectInfo& info) = 0;
  virtual void ShowGameStore() = 0;
  virtual void ShowConnectPage() = 0;
  virtual void OpenDebugHelper() = 0;
  virtual void OpenFeedback() = 0;
  virtual void ShowStorePage(const std::wstring& parameter) = 0;
  virtual void OnPageLoaded(const std::wstring& page) = 0;
  // A page command whose effect is the main window's, with its parameter (often empty).
  virtual void OnPageCommand(const std::wstring& command, const std::wstring& parameter) = 0;
  // A download was started from a page: show 0 from the store, 1 from the recommendations.
  virtual void OnTaskStarted(int show) = 0;
  virtual void GetNavigationState(int* canGoForward, int* canGoBack) = 0;

 protected:
  ~IMorvaneMainLogicEvent() = default;
};
