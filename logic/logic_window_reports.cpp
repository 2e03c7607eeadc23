// The window's usage reports go to its UsageReports, which reads the window's phone values
// through this source.
#include "devices/usb_enum.h"
#include "foundation/window_messages.h"
#include "logic/logic_window.h"
#include "logic/usage_reports.h"

// Passes the window's report calls to one UsageReports object and gives that object a way to read
// values back from the window. MakeReports has to run first, because the reporting methods
// dereference reports_ without a null test. A call enters through the window's method and goes on
// to reports_, which can ask LogicWindowReportSource for values. The source stores only a
// reference to the window, so it passes on what the window returns at that moment.
class LogicWindowReportSource : public UsageReportSource {
 public:
  explicit LogicWindowReportSource(CPelmarUIDlg& window) : window_(window) {}
  int32_t PhoneResultNumber() override { return window_.PhoneResultNumber(); }
  std::string PhoneOutputText() override { return window_.PhoneOutputText(); }
  std::wstring FirstDeviceName() override { return window_.FirstDeviceName(); }
  std::wstring SecondDeviceName() override { return window_.SecondDeviceName(); }
  std::wstring MemoryLabel(int index) override { return window_.MemoryLabel(index); }
  bool MainWindowHidden() override { return window_.IsMainWindowHidden(); }
  bool UsbConnected() override { return GetUIStateFlags().usbConnected != 0; }
  // Null while there is no kernel or the kernel has no context, so the reports have to allow for
  // that.
  AppContext* Context() override {
    return window_.GetKernel() ? window_.GetKernel()->GetContext() : nullptr;
  }
  // The leading :: selects the free function; without it this method would call itself without
  // end.
  bool QueryAdbDevicesAndWait() override { return ::QueryAdbDevicesAndWait(); }
  int64_t ConnectionTime() override { return window_.ConnectionTime(); }
  int64_t DeviceConnectedTime() override { return window_.DeviceConnectedTime(); }
  void ClearTimeStamps() override { window_.ClearTimeStamps(); }

 private:
  CPelmarUIDlg& window_;
};

void CPelmarUIDlg::MakeReports() {
  // The source comes first because the next statement dereferences it to build the reports. Both
  // are tied to this window and have to be made together.
  reportSource_.reset(new LogicWindowReportSource(*this));
  reports_.reset(new UsageReports(*reportSource_, UsageReports::KernelPoster(kernel_),
                                  [this](UINT message, WPARAM wp, LPARAM lp) {
                                    // hwnd() is read at each post rather than here, so MakeReports
                                    // does not need the window handle to exist yet.
                                    PostNotice(hwnd(), message, wp, lp);
                                  }));
}

// The cast keeps the bits of a negative result: -1 reaches the report as 4294967295.
void CPelmarUIDlg::ReportDownloadResult(const DlFileInfo& record, int32_t result, int32_t value) {
  reports_->ReportDownloadResult(record, static_cast<uint32_t>(result), value);
}
void CPelmarUIDlg::ReportInstallResult(const DlFileInfo& record, int32_t step,
                                       const std::wstring& text, int32_t value, uint8_t value2,
                                       int32_t value3) {
  reports_->ReportInstallResult(record, step, text, value, value2, value3);
}
void CPelmarUIDlg::ReportHallStart(int32_t flag) { reports_->ReportHallStart(flag); }
void CPelmarUIDlg::SendAppActionReport(int32_t gameId, int32_t action) {
  reports_->SendAppActionReport(gameId, action);
}
void CPelmarUIDlg::SendUsbConnectReport() { reports_->SendUsbConnectReport(); }
void CPelmarUIDlg::SendTimingReport() { reports_->SendTimingReport(); }
void CPelmarUIDlg::ReportPhoneInfo(const PhoneInfoReport& report) {
  reports_->ReportPhoneInfo(report);
}
void CPelmarUIDlg::ReportUsbCheck(const UsbIdPairList& idPairs, uint8_t first,
                                  uint8_t lParamValue, uint8_t usableValue,
                                  const std::string& text, bool adbFlag) {
  reports_->ReportUsbCheck(idPairs, first, lParamValue, usableValue, text, adbFlag);
}
void CPelmarUIDlg::ReportDeviceIds() { reports_->ReportDeviceIds(); }
void CPelmarUIDlg::ReportPhoneModel() { reports_->ReportPhoneModel(); }
void CPelmarUIDlg::ReportUIAction(int32_t code) { reports_->ReportUIAction(code); }
