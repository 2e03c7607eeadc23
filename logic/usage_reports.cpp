/*
 * Turns download, install, USB and phone events into report records, serializes them and hands
 * them to a command callback under one command id. Values come from the arguments, the source
 * object and the driver flow state at the moment of the call. ReportUsbCheck leaves its last
 * results behind under a lock, and SendTimingReport later turns them into flags, so a timing
 * report reflects the checks made before it. Driver downloads and USB checks are compared with the
 * previous one, and a repeat is dropped.
 */
#include "logic/usage_reports.h"

#include <ctime>
#include <utility>

#include "devices/driver_flow_state.h"
#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/dl_file_info.h"
#include "foundation/general.h"
#include "foundation/process_values.h"
#include "logic/channel_kernel.h"

namespace {

// Report texts are in the system code page, as the server reads them.
std::string Narrow(const std::wstring& text) {
  std::string out;
  // A failed conversion yields an empty text, so no partial output reaches a report.
  if (!WideToMultiByteString(text.c_str(), out, 0)) out.clear();
  return out;
}

int64_t TimeSeconds() { return static_cast<int64_t>(_time64(nullptr)); }

// The phone's description, only while the phone has reported it since it was connected (the
// model keeps the last phone's record across restarts).
bool CurrentPhoneDescription(AppContext* context, PhoneDeviceInfo& device) {
  PhoneDataModel* model = context ? context->GetPhoneDataModel() : nullptr;
  if (!model || !model->HasDownloadAppInfo()) return false;
  device = model->GetDownloadAppInfo().device;
  return true;
}

}  // namespace

// A null flow selects the process-wide driver state, and an empty clock selects whole seconds.
// SendTimingReport subtracts the source's connection time from the clock, so a custom clock must
// use the same unit and epoch.
UsageReports::UsageReports(UsageReportSource& source, CommandPoster postCommand,
                           WindowPoster postToWindow, DriverFlowState* flow, Clock clock)
    : source_(source),
      postCommand_(std::move(postCommand)),
      postToWindow_(std::move(postToWindow)),
      flow_(flow ? *flow : GetDriverFlowState()),
      clock_(clock ? std::move(clock) : Clock(TimeSeconds)) {}

UsageReports::CommandPoster UsageReports::KernelPoster(ChannelKernel* kernel) {
  // The lambda keeps the raw pointer, so a non-null kernel must outlive every copy of the poster.
  return [kernel](uint32_t command, const void* data, int length) {
    if (kernel) kernel->PostCommand(command, data, length);
  };
}

UsageReports::WindowPoster UsageReports::PostMessagePoster(HWND window) {
  return [window](UINT message, WPARAM wParam, LPARAM lParam) {
    if (window) PostMessageW(window, message, wParam, lParam);
  };
}

void UsageReports::Send(const ReportItem& item) {
  ByteVector bytes;
  item.Serialize(bytes);
  // The buffer dies when this method returns, so the callback must use or copy the bytes before it
  // returns.
  if (postCommand_) postCommand_(CMD_REQ_NEW_REPORT, bytes.data(), static_cast<int>(bytes.size()));
}

void UsageReports::ReportDownloadResult(const DlFileInfo& record, uint32_t result, int32_t value) {
  DownloadResultReport report;
  report.result = result;
  report.taskKey = record.url;
  report.value = static_cast<uint32_t>(value);
  report.kind = record.kind;
  report.id = record.gameId;
  if (record.kind == kDlKindGame) {
    // A game is reported under the id the context has stored for it; if the lookup fails, the
    // record's own gameId stays.
    DownloadIdEntry entry;
    AppContext* context = source_.Context();
    if (context && context->FindDownloadId(record.gameId, entry))
      report.id = static_cast<int32_t>(static_cast<uint32_t>(entry.gameId));
  } else if (record.kind == kDlKindDriver) {
    // A driver package is fetched again on every failed check; one report per outcome.
    if (lastDriverDownload_ && lastDriverDownload_->IsSameTask(report)) return;
    // Only the latest driver report is kept: outcomes A, A send one report, but A, B, A send
    // three.
    lastDriverDownload_ = report;
  }
  Send(report.ToReportItem());
}

void UsageReports::ReportInstallResult(const DlFileInfo& record, int32_t step,
                                       const std::wstring& text, int32_t value, uint8_t value2,
                                       int32_t value3) {
  InstallResultReport report;
  report.kind = record.kind;
  report.id = record.gameId;
  report.name = record.gameName;
  report.step = step;
  report.installType = record.installType;
  report.value = value;
  report.phoneResult = source_.PhoneResultNumber();
  report.value2 = value2;
  report.value3 = value3;
  report.mainWindowHidden = source_.MainWindowHidden();
  report.hallFound = GetHallAppPresent();
  report.text = Narrow(text);
  Send(report.ToReportItem());
}

void UsageReports::ReportHallStart(int32_t flag) {
  HallStartReport report;
  report.flag = flag;
  Send(report.ToReportItem());
}

void UsageReports::SendAppActionReport(int32_t gameId, int32_t action) {
  AppContext* context = source_.Context();
  const uint64_t base = context ? context->GetStartRsp().gameIdBase : StartRspInfo().gameIdBase;
  AppActionReport report;
  // The id is sign-extended before the unsigned addition, so a negative gameId counts down from
  // the base: base 1000 and gameId -1 give 999.
  report.appId = static_cast<int64_t>(base + static_cast<uint64_t>(static_cast<int64_t>(gameId)));
  report.action = action;
  Send(report.ToReportItem());
}

void UsageReports::SendUsbConnectReport() {
  UsbConnectReport report;
  report.value = 1;
  Send(report.ToReportItem());
}

void UsageReports::SendTimingReport() {
  const int64_t connected = source_.ConnectionTime();
  const int64_t deviceConnected = source_.DeviceConnectedTime();
  // Both stamps are needed for the durations, and 0 stands for a missing one.
  if (connected == 0 || deviceConnected == 0) return;
  TimingReport report;
  {
    mimsa::lock::scoped_lock<> guard(driverReportLock_);
    report.flags[0] = lastUsable_ == 1;
    report.flags[1] = lastLParamValue_ == 1;
  }
  // With connected at 100, the device at 103 and the clock at 110, the durations are 3 and 10.
  report.duration1 = static_cast<int32_t>(deviceConnected - connected);
  report.duration2 = static_cast<int32_t>(clock_() - connected);
  source_.ClearTimeStamps();
  Send(report.ToReportItem());
}

// The report is taken by value and completed here. Without a current phone description, the first
// four texts stay as the caller set them, while the memory labels and the later fields are
// overwritten regardless.
void UsageReports::ReportPhoneInfo(PhoneInfoReport report) {
  report.usbConnected = source_.UsbConnected();
  PhoneDeviceInfo device;
  if (CurrentPhoneDescription(source_.Context(), device)) {
    report.descriptionTexts[0] = device.brand;
    report.descriptionTexts[1] = device.model;
    report.descriptionTexts[2] = device.screenRes;
    report.descriptionTexts[3] = device.osVersion;
  }
  report.descriptionTexts[4] = Narrow(source_.MemoryLabel(0));
  report.descriptionTexts[5] = Narrow(source_.MemoryLabel(1));
  report.serverVendorId = flow_.driverVendorId.load();
  report.serverProductId = flow_.driverProductId.load();
  report.phoneResult = source_.PhoneResultNumber();
  report.phoneOutput = source_.PhoneOutputText();
  report.mainWindowHidden = source_.MainWindowHidden();
  Send(report.ToReportItem());
}

void UsageReports::ReportUsbCheck(const UsbIdPairList& pairs, uint8_t first, uint8_t lParamValue,
                                  uint8_t usable, const std::string& text, bool adbFlag) {
  // Posted before the adb wait and the repeat check, so the window is told of every check at once,
  // even when no report follows.
  if (postToWindow_) postToWindow_(CMD_DRIVER_REPORT, usable, lParamValue);

  // Whether adb sees the phone; asked (and waited for) only when the flow has not seen it yet,
  // and outside the lock, since the wait lasts up to a second.
  bool adbSees = false;
  if (adbFlag) adbSees = flow_.deviceSeen.load() != 0 || source_.QueryAdbDevicesAndWait();

  UsbCheckReport report;
  report.idPairs = pairs;
  report.a = first != 0;
  report.b = lParamValue != 0;
  report.c = usable != 0;
  report.text = text;
  report.d = adbFlag;
  report.e = adbSees;
  {
    mimsa::lock::scoped_lock<> guard(driverReportLock_);
    lastUsable_ = usable;
    lastAdbFlag_ = adbFlag;
    // Only an unusable check updates this value. After usable 0 with lParam 1, then usable 1 with
    // lParam 0, it is still 1, and SendTimingReport sets both flags.
    if (usable == 0) lastLParamValue_ = lParamValue;
    // The values above are already stored when a repeat returns here, so the timing flags stay
    // current.
    if (lastUsbCheck_ && *lastUsbCheck_ == report) return;
    lastUsbCheck_ = report;
  }
  Send(report.ToReportItem());
}

// A ready device with both ids non-zero is reported alone; otherwise every detected device is
// listed, which gives an empty list when there are none.
UsbIdPairList UsageReports::DeviceReportPairs() const {
  UsbIdPairList pairs;
  const uint16_t vendor = flow_.readyVendorId.load();
  const uint16_t product = flow_.readyProductId.load();
  if (vendor != 0 && product != 0) {
    pairs.emplace_back(vendor, product);
    return pairs;
  }
  for (const UsbDeviceId& id : DetectedUsbDevices())
    pairs.emplace_back(static_cast<uint16_t>(id.vendorId), static_cast<uint16_t>(id.productId));
  return pairs;
}

void UsageReports::ReportDeviceIds() {
  DeviceInfoReport report;
  report.idPairs = DeviceReportPairs();
  report.text1 = Narrow(source_.FirstDeviceName());
  report.text2 = Narrow(source_.SecondDeviceName());
  Send(report.ToDeviceTextsItem());
}

void UsageReports::ReportPhoneModel() {
  DeviceInfoReport report;
  report.idPairs = DeviceReportPairs();
  PhoneDeviceInfo device;
  // Without a current description the report still goes out, carrying the id pairs and default
  // texts.
  if (CurrentPhoneDescription(source_.Context(), device)) {
    report.text1 = device.brand;
    report.text2 = device.model;
    report.text3 = device.screenRes;
    report.number = static_cast<uint32_t>(static_cast<int32_t>(device.platform));
    report.text4 = device.osVersion;
  }
  Send(report.ToPhoneDescriptionItem());
}

void UsageReports::ReportUIAction(int32_t code) {
  UIActionReport report;
  report.value = code;
  Send(report.ToReportItem());
}
