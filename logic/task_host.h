// What the task list and its tasks need of the hidden logic window: the bus, the shared stores,
// the page sink, the reports, the notices to the main window and a clock. The logic window
// implements it over its kernel, its context and its window handles; tests record the calls.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/kv_packet.h"
#include "foundation/window_messages.h"
#include "protocol/report_records.h"
#include "protocol/server_records.h"

class AppContextStores;
class CTaskObj;
class IDeviceHelperEvent;
class PhoneDataModel;

class TaskHost {
 public:
  // The page and notice sink; null until the app task manager has set it.
  virtual IDeviceHelperEvent* EventSink() = 0;
  // The stored start response, the download-id table and the download records.
  virtual AppContextStores* Stores() = 0;
  // What the phone's hall app reported (its download-app information); may be null.
  virtual PhoneDataModel* PhoneData() = 0;
  // UIStateFlags.usbConnected: a phone is connected over USB or Wi-Fi.
  virtual bool UsbConnected() = 0;
  // Milliseconds of a steady clock (the page-update throttle).
  virtual uint64_t NowMs() = 0;

  // ChannelKernel::PostCommand: 769 takes a length-prefixed record, 775 the URL bytes.
  virtual void PostCommand(uint32_t commandId, const void* data, int length) = 0;
  // CCommMgr::Post through the shared context with an empty connection record.
  virtual void PostPacket(uint32_t commandId, KVPacketPtr packet) = 0;
  // A window command to the logic window itself (message 0x0FF0); the packet passes to it.
  virtual void PostToLogicWindow(uint32_t windowCommand, KVPacket* packet) = 0;

  // CPelmarUIDlg::StartGameDownload with the task's Wi-Fi and Wi-Fi-ready flags.
  virtual void StartGameDownload(const GameDownloadRecord& record, bool wifi, bool wifiReady) = 0;
  // Report 63.
  virtual void ReportInstallResult(const CTaskObj& task, int32_t code, const std::string& text,
                                   bool listed, bool overWifi, int32_t wifiReady) = 0;
  // Report 60; the sender completes the fields that are not the task's.
  virtual void ReportPhoneInfo(const PhoneInfoReport& report) = 0;
  // The update of the phone's game list after a game was installed.
  virtual void OnGameInstalled(const CTaskObj& task) = 0;
  // Asks the USB/driver thread to check the phone again (recheckUsb).
  virtual void RequestUsbRecheck() = 0;

  // To the main window: WM_MAIN_TASK_COUNT, WM_MAIN_WEBDL_NOTIFY (a copy goes out on the heap),
  // WM_MAIN_HALL_REQUIRED.
  virtual void NotifyTaskCount(int32_t openTasks) = 0;
  virtual void NotifyWebDownload(const WebDownloadNotice& notice) = 0;
  virtual void NotifyHallRequired() = 0;

 protected:
  ~TaskHost() = default;
};
