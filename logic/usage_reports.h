// The usage reports of the hidden logic window: each sender fills one report record, packs it as a
// ReportItem and posts the bytes as CMD_REQ_NEW_REPORT (1007) on the bus; the server channel sends
// them and expects no answer. The window owns one UsageReports and forwards its Report* methods to
// it; the values the reports read of the window come through UsageReportSource.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/dl_file_info.h"
#include "foundation/flat_record.h"
#include "foundation/mimsa_lock.h"
#include "protocol/report_records.h"

class AppContext;
class ChannelKernel;
struct DriverFlowState;

// What the reports read of the logic window. Called on the UI thread, except
// QueryAdbDevicesAndWait, which the USB-check report calls on the USB/driver thread.
class UsageReportSource {
 public:
  virtual ~UsageReportSource() = default;
  // The phone's answer of window command 3878 (key 50, key 51); -1 and empty after the phone left.
  virtual int32_t PhoneResultNumber() = 0;
  virtual std::string PhoneOutputText() = 0;
  virtual std::wstring FirstDeviceName() = 0;
  virtual std::wstring SecondDeviceName() = 0;
  // The first two memory labels (index 0 and 1).
  virtual std::wstring MemoryLabel(int index) = 0;
  virtual bool MainWindowHidden() = 0;
  virtual bool UsbConnected() = 0;  // UIStateFlags.usbConnected
  // The kernel's context (game map, start response, phone data model); null: defaults.
  virtual AppContext* Context() = 0;
  // Asks adb for its devices on the driver route and waits for the answer.
  virtual bool QueryAdbDevicesAndWait() = 0;
  // The time stamps of the timing report (64-bit seconds, 0 while unset): the USB phone's
  // connection and the arrival of its device information; cleared after each timing report.
  virtual int64_t ConnectionTime() = 0;
  virtual int64_t DeviceConnectedTime() = 0;
  virtual void ClearTimeStamps() = 0;
};

class UsageReports {
 public:
  // (command, bytes, length): ChannelKernel::PostCommand.
  using CommandPoster = std::function<void(uint32_t command, const void* data, int length)>;
  // (message, wParam, lParam) posted to the logic window itself.
  using WindowPoster = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;
  using Clock = std::function<int64_t()>;  // 64-bit seconds

  // `flow` defaults to the process-wide driver flow state, `clock` to _time64.
  UsageReports(UsageReportSource& source, CommandPoster postCommand, WindowPoster postToWindow,
               DriverFlowState* flow = nullptr, Clock clock = Clock());
  UsageReports(const UsageReports&) = delete;
  UsageReports& operator=(const UsageReports&) = delete;

  // The program's posters: the kernel's bus door and PostMessageW to `window`.
  static CommandPoster KernelPoster(ChannelKernel* kernel);
  static WindowPoster PostMessagePoster(HWND window);

  // ---- the senders (UI thread unless said) ----
  // Type 62. `result` is the error code (0 when complete), `value` -1 or key 23 of the
  // completion. Kind 1 reports the id of the context's game map; kind 2 is sent only when it
  // names another task or result than the last kind-2 report.
  void ReportDownloadResult(const DlFileInfo& record, uint32_t result, int32_t value);
  // Type 63.
  void ReportInstallResult(const DlFileInfo& record, int32_t step, const std::wstring& text,
                           int32_t value, uint8_t value2, int32_t value3);
  // Type 8 (flag 0) or 9.
  void ReportHallStart(int32_t flag);
  // Type 14: the start response's app-id base plus the game id.
  void SendAppActionReport(int32_t gameId, int32_t action);
  // Type 64.
  void SendUsbConnectReport();
  // Type 12, only while both time stamps are set; clears them.
  void SendTimingReport();
  // Type 60: the task's record completed with the window's values.
  void ReportPhoneInfo(PhoneInfoReport report);
  // Type 61, from the USB/driver thread: posts CMD_DRIVER_REPORT to the window every time, sends
  // the report only when it differs from the last one sent.
  void ReportUsbCheck(const UsbIdPairList& pairs, uint8_t first, uint8_t lParamValue,
                      uint8_t usable, const std::string& text, bool adbFlag);
  // Type 7: the id pairs and the two device names.
  void ReportDeviceIds();
  // Type 5: the id pairs and the phone's description from the phone data model.
  void ReportPhoneModel();
  // Type 10.
  void ReportUIAction(int32_t code);

  // The id pairs of the device reports: the device whose adb interface was found when the flow
  // knows one, else every detected USB device.
  UsbIdPairList DeviceReportPairs() const;

 private:
  void Send(const ReportItem& item);

  UsageReportSource& source_;
  CommandPoster postCommand_;
  WindowPoster postToWindow_;
  DriverFlowState& flow_;
  Clock clock_;

  // UI thread only.
  std::optional<DownloadResultReport> lastDriverDownload_;

  // Written by the USB/driver thread, read by the timing report on the UI thread.
  mutable mimsa::lock::critical_section driverReportLock_;
  uint8_t lastUsable_ = 0;
  uint8_t lastLParamValue_ = 0;
  bool lastAdbFlag_ = false;
  std::optional<UsbCheckReport> lastUsbCheck_;
};
