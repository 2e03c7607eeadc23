#include "logic/logic_window.h"

// Placeholder bodies: the window's behaviour follows.

CPelmarUIDlg::CPelmarUIDlg() : CPelmarUIDlg(LogicWindowSeams()) {}
CPelmarUIDlg::CPelmarUIDlg(LogicWindowSeams seams)
    : seams_(std::move(seams)), fsm_(kStateIdle, kStateEnd) {}
CPelmarUIDlg::~CPelmarUIDlg() = default;
bool CPelmarUIDlg::Create(HWND) { return false; }
void CPelmarUIDlg::InitOnce() {}
int CPelmarUIDlg::Init() { return 1; }
bool CPelmarUIDlg::AddListener(CAppTaskManager*) { return false; }
bool CPelmarUIDlg::RemoveListener(CAppTaskManager*) { return false; }
void CPelmarUIDlg::SetEventSink(IDeviceHelperEvent* sink) { sink_ = sink; }
bool CPelmarUIDlg::IsWifiMode() const { return flags_.stopThreads; }
void CPelmarUIDlg::EnterWifiMode() {}
void CPelmarUIDlg::RetryDriverDownload() {}
void CPelmarUIDlg::Shutdown() {}
void CPelmarUIDlg::StopTask(int64_t) {}
void CPelmarUIDlg::DeleteTask(int64_t) {}
void CPelmarUIDlg::RestartTask(int64_t) {}
int32_t CPelmarUIDlg::GetDisplayStateById(int64_t) { return 0; }
void CPelmarUIDlg::GetTaskLists(std::wstring&, std::wstring&, std::wstring&) {}
void CPelmarUIDlg::CancelWifiInstall(int64_t) {}
void CPelmarUIDlg::RetryTask(const std::string&) {}
bool CPelmarUIDlg::PostWindowCommand(uint32_t, KVPacket* packet) { delete packet; return false; }
void CPelmarUIDlg::NotifyDriverInstalling() {}
bool CPelmarUIDlg::RequestTimer(UINT_PTR, UINT) { return false; }
bool CPelmarUIDlg::RequestKillTimer(UINT_PTR) { return false; }
bool CPelmarUIDlg::IsTimerArmed(UINT_PTR) const { return false; }
void CPelmarUIDlg::RequestDriverInfo(uint8_t) {}
void CPelmarUIDlg::OnDriverInfo(KVPacketPtr&) {}
void CPelmarUIDlg::StartDriverPackageDownload(const DriverInfo&) {}
void CPelmarUIDlg::StartGameDownload(const GameDownloadRecord&, bool, uint8_t) {}
void CPelmarUIDlg::OnDriverPackageDownloaded(const DlFileInfo&) {}
void CPelmarUIDlg::ReportDownloadResult(const DlFileInfo&, int32_t, int32_t) {}
void CPelmarUIDlg::ReportInstallResult(const DlFileInfo&, int32_t, const std::wstring&, int32_t,
                                       uint8_t, int32_t) {}
void CPelmarUIDlg::ReportHallStart(int32_t) {}
void CPelmarUIDlg::SendAppActionReport(int32_t, int32_t) {}
void CPelmarUIDlg::SendUsbConnectReport() {}
void CPelmarUIDlg::SendTimingReport() {}
void CPelmarUIDlg::ReportPhoneInfo(const PhoneInfoReport&) {}
void CPelmarUIDlg::ReportUsbCheck(const UsbIdPairList&, uint8_t, uint8_t, uint8_t,
                                  const std::string&, bool) {}
void CPelmarUIDlg::ReportDeviceIds() {}
void CPelmarUIDlg::ReportPhoneModel() {}
void CPelmarUIDlg::ReportUIAction(int32_t) {}
void CPelmarUIDlg::OnGameInstalled(uint64_t, int64_t, const std::string&, const std::string&) {}
void CPelmarUIDlg::StoreUsbIds() {}
bool CPelmarUIDlg::IsMainWindowHidden() const { return true; }
std::string CPelmarUIDlg::GetDriverPackageUrl() const { return std::string(); }
void CPelmarUIDlg::SetDriverPackageUrl(const std::string&) {}
int CPelmarUIDlg::ReadSystemProxy(std::string&) { return 0; }
void CPelmarUIDlg::StartPhoneLink(ChannelKernel*) {}
std::string CPelmarUIDlg::IntToString(int n) { return std::to_string(n); }
bool CPelmarUIDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                        LRESULT& result) {
  return ui::Window::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}
CPelmarUIDlg* GetLogicWindowObject() { return nullptr; }
