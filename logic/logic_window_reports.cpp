// The window's usage reports. They go to the usage-report sender once it is wired in; until
// then nothing is sent.
#include "logic/logic_window.h"

#include "foundation/command_ids.h"
#include "foundation/window_messages.h"

void CPelmarUIDlg::ReportDownloadResult(const DlFileInfo&, int32_t, int32_t) {}
void CPelmarUIDlg::ReportInstallResult(const DlFileInfo&, int32_t, const std::wstring&, int32_t,
                                       uint8_t, int32_t) {}
void CPelmarUIDlg::ReportHallStart(int32_t) {}
void CPelmarUIDlg::SendAppActionReport(int32_t, int32_t) {}
void CPelmarUIDlg::SendUsbConnectReport() {}
void CPelmarUIDlg::SendTimingReport() {}
void CPelmarUIDlg::ReportPhoneInfo(const PhoneInfoReport&) {}
void CPelmarUIDlg::ReportUsbCheck(const UsbIdPairList&, uint8_t, uint8_t lParamValue,
                                  uint8_t usableValue, const std::string&, bool) {
  // The task list hears every driver report, sent or not.
  PostNotice(hwnd(), CMD_DRIVER_REPORT, usableValue, lParamValue);
}
void CPelmarUIDlg::ReportDeviceIds() {}
void CPelmarUIDlg::ReportPhoneModel() {}
void CPelmarUIDlg::ReportUIAction(int32_t) {}
