/*
 * Runs a worker thread that alternates between watching USB for an Android phone and getting that
 * phone a driver adb can use. The watch phase searches the bus and hands over once it has
 * announced a new phone; the driver phase asks adb, then the server, installs a driver and may try
 * once more with a downloaded package. The thread and the UI thread share the atomics of
 * UsbThreadFlags, and answerArrived has to be cleared before a request whose answer is awaited.
 * Findings leave as messages, reports and timers through UsbDriverWindow. The window must count
 * the generation up before it starts another thread, because that is how an older one learns to
 * end.
 */
#include "logic/usb_driver_thread.h"

#include <process.h>

#include <algorithm>
#include <memory>

#include "devices/device_description_table.h"
#include "devices/driver_flow.h"
#include "devices/usb_detector.h"
#include "devices/usb_enum.h"
#include "foundation/command_ids.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/unhandled.h"
#include "logic/driver_info.h"

const char kPnpNotifyProcess[] = "dinotify.exe";
const char kDriverInstallProcess[] = "drvinst.exe";

namespace {

// Process-wide and not part of the thread object, so the value outlives a thread that ends and is
// started again.
std::atomic<bool> g_usbPhonePresent{false};

// 100 steps of 10 ms: an idle watch phase searches the bus about once a second, yet notices a stop
// or a recheck after about one step.
constexpr uint32_t kWatchStepMs = 10;
constexpr uint32_t kWatchSteps = 100;
constexpr uint32_t kAnswerStepMs = 10;   // the driver phase's first answer wait
constexpr uint32_t kLaterStepMs = 16;    // later answers and the package download
constexpr uint32_t kRescanMs = 1000;     // a waiting phase looks for the phone this often
// 5 looks of 200 ms fill the 1000 ms round that is added to the waited time. Change the three
// together, or the installer limit is counted wrongly.
constexpr int kInstallerLooks = 5;
constexpr uint32_t kInstallerLookMs = 200;
constexpr uint32_t kInstallerRoundMs = 1000;

// The services of the program: the devices library and the adb command layer.
class SystemUsbDeviceServices : public UsbDeviceServices {
 public:
  int DetectPhoneUsbMode(int mode) override {
    ClearDetectedUsbDevices();
    return ::DetectPhoneUsbMode(mode != 0);
  }
  bool QueryAdbDevicesAndWait() override { return ::QueryAdbDevicesAndWait(); }
  int CheckCurrentDeviceAdbInterface() override { return ::CheckCurrentDeviceAdbInterface(); }
  int CheckDeviceAdbReady() override { return ::CheckDeviceAdbReady(); }
  int InstallDriverAndWait() override { return ::InstallDriverAndWait(); }
  void CloseNewHardwareWizard() override { ::CloseNewHardwareWizard(); }
  // A failed exchange reloads count, so a change counted meanwhile is not lost and the counter is
  // not taken below 0. With count 2 and a rise to 3 just before the exchange, the exchange fails,
  // count becomes 3 and the next pass stores 2.
  bool TakeUsbChange() override {
    int32_t count = UsbChangeCount.load();
    while (count > 0) {
      if (UsbChangeCount.compare_exchange_weak(count, count - 1)) return true;
    }
    return false;
  }
};

// What the thread is started with; it owns the record and frees it when it ends.
struct StartRecord {
  uint8_t firstPhase = 0;  // always the watch phase
  // Window and services are borrowed: both must outlive the thread, which uses them until Run
  // returns.
  UsbDriverWindow* window = nullptr;
  UsbDeviceServices* services = nullptr;
  UsbThreadTiming timing;
  uint32_t generation = 0;
};

// Takes over the record that StartUsbDriverThread released; the unique_ptr frees it after the
// guarded run.
unsigned __stdcall ThreadEntry(void* argument) {
  std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(argument));
  mimsa::CallGuarded("usb/driver thread", [&] {
    UsbDriverThread thread(*record->window, *record->services, record->generation, record->timing);
    thread.Run();
  });
  return 0;
}

}  // namespace

bool GetUsbPhonePresent() { return g_usbPhonePresent.load(); }
void SetUsbPhonePresent(bool present) { g_usbPhonePresent = present; }

UsbDeviceServices& DefaultUsbDeviceServices() {
  static SystemUsbDeviceServices services;
  return services;
}

// Looks up the first pair alone. Two entries named A and B with the ids 1 and 2 give A{1}!B{2}; an
// empty list gives an empty text.
std::string DeviceText(const std::vector<UsbDeviceId>& ids) {
  std::string text;
  if (ids.empty()) return text;
  for (const DeviceDescription& entry : DeviceDescriptions(ids.front())) {
    if (!text.empty()) text += "!";
    text += entry.name + "{" + entry.id + "}";
  }
  return text;
}

// flags_ refers to the window's own flags, so changes by the UI thread are seen at once, while
// generation_ keeps the value of the start for Stopping to compare.
UsbDriverThread::UsbDriverThread(UsbDriverWindow& window, UsbDeviceServices& services, uint32_t generation,
                                 UsbThreadTiming timing)
    : window_(window), services_(services), flags_(window.Flags()), generation_(generation), timing_(timing) {}

// A thread started with generation 4 ends as soon as the counter reads 5, even if stopThreads has
// been cleared again for its successor.
bool UsbDriverThread::Stopping() const {
  return flags_.stopThreads.load() || flags_.usbThreadGeneration.load() != generation_;
}

// Asks for a stop first, then for done, then for the limit, so done is asked once more when the
// time is up. Step 10 and limit 10000 give up to 1000 sleeps and 1001 checks. Time spent inside
// done is not counted, so a slow check stretches the wait.
template <class Done>
bool UsbDriverThread::WaitFor(Done done, uint32_t stepMs, uint32_t limitMs) {
  for (uint32_t waited = 0;; waited += stepMs) {
    if (Stopping()) return false;
    if (done()) return true;
    if (waited >= limitMs) return false;
    Sleep(stepMs);
  }
}

void UsbDriverThread::Run() {
  flags_.usbThreadStopped = false;
  while (!Stopping()) {
    WatchPhase();
    // The watch phase also returns on a stop, which must not lead into driver work.
    if (Stopping()) break;
    DriverPhase();
  }
  // A newer thread owns the flag once it has started.
  if (flags_.usbThreadGeneration.load() == generation_) flags_.usbThreadStopped = true;
}

// Answers whether the bus holds a phone worth handling. One device with known driver information
// is enough, then the detector's own verdict counts, and for anything else the server's offer
// decides. It also rewrites the detected list and knownDevices_, and the server question can block
// for the whole answer wait.
bool UsbDriverThread::SearchPhone(int mode) {
  const int found = services_.DetectPhoneUsbMode(mode);
  std::vector<UsbDeviceId> list = DetectedUsbDevices();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const UsbDeviceId& id) {
                              // A pair is dropped as empty only when both ids are 0; vendor 5 with
                              // product 0 stays unless it is on the ignore list.
                              return (id.vendorId == 0 && id.productId == 0) ||
                                     IsIgnoredUsbDevice(id.vendorId, id.productId);
                            }),
             list.end());
  // The driver request and the reports read the detected list: what is filtered out here is no
  // phone for them either.
  ClearDetectedUsbDevices();
  for (const UsbDeviceId& id : list) AppendDetectedUsbDevice(id);

  if (list.empty()) {
    // Forgetting the devices on an empty bus makes an unknown device count as new when it is
    // plugged in again.
    knownDevices_.clear();
    return false;
  }
  for (const UsbDeviceId& id : list) {
    if (HasDriverInfoForUsbDevice(id.vendorId, id.productId)) {
      knownDevices_ = list;
      return true;
    }
  }
  if (found != 0) {
    knownDevices_ = list;
    return true;
  }
  // The server has already been asked about this list, so the flags answer and no request goes out
  // with each search. The comparison includes the order: the same devices in another order count
  // as a change.
  if (list == knownDevices_) return flags_.answerArrived.load() && flags_.driverOffered.load();
  // If the server offers a driver for the changed list, the watch phase must announce it as a new
  // phone.
  flags_.usbPhoneKnown = false;
  flags_.answerArrived = 0;
  window_.RequestDriverInfo(false);
  AwaitAnswer(kAnswerStepMs);
  // Remembered even when the wait ran out, so the question is not repeated for the same list; an
  // answer that sets the flags later is picked up by the comparison above.
  knownDevices_ = list;
  return flags_.answerArrived.load() && flags_.driverOffered.load();
}

void UsbDriverThread::AwaitAnswer(uint32_t stepMs) {
  // An expiry counts as no answer: the phase goes on with the flags as they are.
  WaitFor([&] { return flags_.answerArrived.load() != 0; }, stepMs, timing_.answerWaitMs);
  // Ended after an expiry or a stop too, so that the window's timer does not fire for a wait that
  // is already over.
  window_.EndDriverInfoTimer();
}

// Each round searches once, tells the window the result and then idles for about a second.
// usbPhoneKnown tells a new phone, which ends the phase, from one already announced.
void UsbDriverThread::WatchPhase() {
  // EndPhase leaves this flag raised; without clearing it the loop below would not run at all.
  flags_.recheckUsb = false;
  while (!flags_.recheckUsb.load()) {
    if (Stopping()) return;
    if (SearchPhone(0)) {
      if (!flags_.usbPhoneKnown) {
        window_.PostMessageToWindow(CMD_ON_USB_CONNECT, 0, 0);
        flags_.usbPhoneKnown = true;
        window_.ResetPhoneLabels();
        // The search above ran in mode 0. This one fills the detected list again with the
        // interfaces collected, for the driver phase; its answer is not needed.
        SearchPhone(1);
        window_.PostWindowCommand(CMD_CHECK_USB_CON_NOT_HANDLE);
        return;  // the driver phase follows
      }
      if (!GoAheadFlagsSet(flags_)) {
        // The arguments 1 and 1 mark a phone that is there but lacks a go-ahead; an empty bus
        // posts 0 and 0.
        window_.PostMessageToWindow(CMD_ON_USB_NOT_CONNECT, 1, 1);
        window_.PostWindowCommand(CMD_USB_NOT_CONNECT);
      }
      SetUsbPhonePresent(true);
    } else {
      window_.PostMessageToWindow(CMD_ON_USB_NOT_CONNECT, 0, 0);
      window_.PostWindowCommand(CMD_USB_NOT_CONNECT);
      flags_.usbPhoneKnown = false;
      SetUsbPhonePresent(false);
    }
    for (uint32_t step = 0; step < kWatchSteps; ++step) {
      if (flags_.recheckUsb.load() || Stopping()) break;
      Sleep(kWatchStepMs);
      if (!services_.TakeUsbChange()) continue;
      // A phone already connected (over USB or Wi-Fi), or a change adb does not see as a
      // device, ends the wait: the next search looks at the bus again.
      if (window_.UsbConnected() || !services_.QueryAdbDevicesAndWait()) break;
      window_.PostMessageToWindow(CMD_ON_USB_CONNECT, 0, 0);
      window_.PostWindowCommand(CMD_CHECK_USB_CON_NOT_HANDLE);
      ReportAdbSeesPhone();
    }
  }
  flags_.recheckUsb = true;
}

// Posts the install success although nothing was installed here: a phone that adb lists counts as
// having a working driver.
void UsbDriverThread::ReportAdbSeesPhone() {
  window_.PostWindowCommand(CMD_DRIVER_INSTALL_SUC);
  SendDriverReport(1, 0);
}

std::vector<UsbDeviceId> UsbDriverThread::ReportIds() const {
  const DriverFlowState& state = GetDriverFlowState();
  const UsbDeviceId current{state.currentVendorId.load(), state.currentProductId.load()};
  // Both ids must be set; half a pair falls back to the detected list.
  if (current.vendorId != 0 && current.productId != 0) return {current};
  return DetectedUsbDevices();
}

void UsbDriverThread::SendDriverReport(uint8_t usable, uint8_t lParamValue) {
  const std::vector<UsbDeviceId> ids = ReportIds();
  window_.ReportUsbCheck(ids, 0, lParamValue, usable, DeviceText(ids), 1);
}

// Tries the quick answers first: adb, then the interface checks, then the server, and only then an
// installation. Every exit except the first goes through EndPhase, which arms the restart timer.
void UsbDriverThread::DriverPhase() {
  if (services_.QueryAdbDevicesAndWait()) {
    ReportAdbSeesPhone();
    return;
  }
  flags_.recheckUsb = true;
  flags_.driverFlowDone = false;
  // Cleared once per phase, which allows each phase one package attempt.
  flags_.driverPackageTried = false;
  services_.CloseNewHardwareWizard();
  flags_.answerArrived = 0;

  int r = services_.CheckCurrentDeviceAdbInterface();
  // Only -1, device not found, leads to the second check; 0 and -2 stand. Any result but 1 then
  // asks the server before the go-ahead flags are read.
  if (r == -1) r = services_.CheckDeviceAdbReady();
  if (r != 1) {
    window_.RequestDriverInfo(true);
    const bool phoneGone = AwaitArrivalWhilePhoneStays(kAnswerStepMs, timing_.answerWaitMs);
    window_.EndDriverInfoTimer();
    if (phoneGone || Stopping()) return EndPhase();
  }
  // The flags start at 1, so a server that stays silent does not by itself end the phase.
  if (!GoAheadFlagsSet(flags_)) return EndPhase();

  int installed = 0;
  const LoopExit exit = DriverLoop(&installed);
  if (exit == kLoopEndPhase) return EndPhase();

  // kLoopInstalled has already sent its report. kLoopResult means that an attempt was made and its
  // outcome, good or bad, still has to be reported.
  bool result = exit == kLoopInstalled;
  if (!result) {
    // The result: the server is asked once more, and only a phone it lets us handle gets one.
    flags_.answerArrived = 0;
    window_.RequestDriverInfo(false);
    AwaitAnswer(kLaterStepMs);
    if (Stopping()) return EndPhase();
    if (GoAheadFlagsSet(flags_)) {
      const std::vector<UsbDeviceId> ids = ReportIds();
      // The ids are copied before this call because it builds the detected list anew.
      const uint8_t adbFlag = services_.DetectPhoneUsbMode(1) != 0 ? 1 : 0;
      window_.ReportUsbCheck(ids, flags_.driverOffered.load() ? 0 : 1, static_cast<uint8_t>(installed), 0,
                             DeviceText(ids), adbFlag);
      result = true;
    }
  }
  if (result) {
    // Not reached when the go-ahead is refused, so the outcome of an earlier phase then stays.
    flags_.driverInstalled = installed;
    if (installed) {
      window_.PostWindowCommand(CMD_DRIVER_INSTALL_SUC);
      window_.RemoveDlFileInfo(ParseDownloadUrl(window_.DriverPackageUrl()));
      // Searches during the package attempt may have cleared this; unset, the next watch phase
      // would announce the phone again.
      flags_.usbPhoneKnown = true;
      KillProcessesByName(kPnpNotifyProcess);
    } else {
      window_.PostWindowCommand(CMD_DRIVER_INSTALL_FAIL);
      flags_.answerArrived = 0;
    }
    // Has to follow the store to driverInstalled, which it copies into the context.
    window_.StoreUsbIds();
  }
  EndPhase();
}

// Makes at most two passes: TryDriverPackage sets driverPackageTried, so a second failed
// installation leaves with kLoopResult.
UsbDriverThread::LoopExit UsbDriverThread::DriverLoop(int* installed) {
  DriverFlowState& state = GetDriverFlowState();
  for (;;) {
    if (Stopping()) return kLoopEndPhase;
    SetUsbPhonePresent(true);
    window_.PostWindowCommand(CMD_USB_CHECKDRIVER);
    state.readyVendorId = 0;
    state.readyProductId = 0;

    const int ready = services_.CheckDeviceAdbReady();
    if (ready == 1) {
      *installed = 1;
      SendDriverReport(1, 0);
      return kLoopInstalled;
    }
    if (ready == -2) {
      // Loaded but not started: adb is asked again shortly; the answer's handler goes on.
      window_.ArmTimer(kAdbRecheckTimer, kAdbRecheckMs);
      SendDriverReport(1, 0);
      return kLoopEndPhase;
    }
    if (!WaitForWindowsInstallers()) return kLoopEndPhase;

    const bool currentKnown = state.currentVendorId.load() != 0 && state.currentProductId.load() != 0;
    if (currentKnown || !DetectedUsbDevices().empty()) window_.ShowInstallingDriver();
    *installed = services_.InstallDriverAndWait() == 1 ? 1 : 0;
    if (*installed || flags_.driverPackageTried) return kLoopResult;

    switch (TryDriverPackage()) {
      case kPackageRepeat:
        continue;
      case kPackageResult:
        return kLoopResult;
      case kPackageEndPhase:
        return kLoopEndPhase;
    }
  }
}

// Uses the first link of the server's answer, else the package of the start response. After an
// answer's link the server is asked again; the start response's package is instead handed to the
// driver flow by path and MD5.
UsbDriverThread::PackageNext UsbDriverThread::TryDriverPackage() {
  flags_.driverPackageTried = true;
  const std::vector<TUrlInfo> links = window_.DriverLinks();
  TUrlInfo link;
  bool fromStartRsp = false;
  if (!links.empty()) {
    link = links.front();
  } else if (window_.DriverPackageUrl().find("d_base_") == std::string::npos) {
    link = window_.GetStartRsp().driverPackage;
    fromStartRsp = true;
  }
  if (link.url.empty()) return kPackageResult;

  window_.SetDriverPackageUrl(link.url);
  flags_.answerArrived = 0;
  const GameDownloadRecord record = DriverPackageRecord(link);
  if (record.md5.empty()) {
    // Downloaded code that runs elevated must say what it is: no MD5, no download.
    DebugLog("usbthread", "driver link without MD5: not downloaded\n");
    // Lets AwaitPackage return at once; otherwise it would wait out its limit, ten minutes by
    // default, for a download that was not started.
    flags_.answerArrived = 1;
  } else {
    window_.StartGameDownload(record);
  }
  if (!AwaitPackage()) return kPackageEndPhase;  // the phone has gone, or the thread stops
  // The download may have taken minutes, so the bus is read again before the devices are used.
  SearchPhone(1);
  if (Stopping()) return kPackageEndPhase;

  if (!fromStartRsp) {
    flags_.answerArrived = 0;
    window_.RequestDriverInfo(false);
    AwaitAnswer(kLaterStepMs);
    if (Stopping()) return kPackageEndPhase;
    return GoAheadFlagsSet(flags_) ? kPackageRepeat : kPackageEndPhase;
  }
  if (record.md5.empty()) return kPackageResult;  // no path can name (and check) the package
  const std::wstring path = DriverPackagePathFor(record.md5);
  SetDriverFlowPackage(path, record.md5);
  DriverFlowState& state = GetDriverFlowState();
  const uint16_t current = state.currentVendorId.load();
  // A phone can come back with the same vendor id but another product id. Current 5/1 with 5/2 on
  // the bus becomes 5/2; the first match wins.
  for (const UsbDeviceId& id : DetectedUsbDevices()) {
    if (id.vendorId == current) {
      state.currentVendorId = static_cast<uint16_t>(id.vendorId);
      state.currentProductId = static_cast<uint16_t>(id.productId);
      break;
    }
  }
  // Another pass needs a complete id pair and a package path containing .zip; otherwise the failed
  // attempt stands as the result.
  if (state.currentVendorId.load() == 0 || state.currentProductId.load() == 0 ||
      path.find(L".zip") == std::wstring::npos)
    return kPackageResult;
  return kPackageRepeat;
}

// WaitFor is true for an answer and for a lost phone alike, so phoneGone is returned instead.
// False covers an answer, an expiry and a stop, and callers must ask Stopping themselves. The scan
// interval is counted in steps: 16 ms steps scan at the 63rd check, after 1008 ms.
bool UsbDriverThread::AwaitArrivalWhilePhoneStays(uint32_t stepMs, uint32_t limitMs) {
  bool phoneGone = false;
  uint32_t sinceScan = 0;
  WaitFor(
      [&] {
        if (flags_.answerArrived.load() != 0) return true;
        if ((sinceScan += stepMs) >= kRescanMs) {
          sinceScan = 0;
          phoneGone = services_.DetectPhoneUsbMode(1) == 0;
        }
        return phoneGone;
      },
      stepMs, limitMs);
  return phoneGone;
}

bool UsbDriverThread::AwaitPackage() {
  // An expiry counts as no package: the attempt goes on and fails.
  const bool phoneGone = AwaitArrivalWhilePhoneStays(kLaterStepMs, timing_.packageWaitMs);
  return !phoneGone && !Stopping();
}

// Gives Windows' own installers time to finish before the driver flow starts, and ends them at the
// limit. With the default 15000 ms that comes after 15 rounds.
bool UsbDriverThread::WaitForWindowsInstallers() {
  if (FindProcessesByName(kPnpNotifyProcess) > 0) window_.PostMessageToWindow(CMD_PNP_OCCUPIED, 0, 0);
  uint32_t waited = 0;
  bool phoneGone = false;
  while (!flags_.driverFlowDone.load() && !Stopping()) {
    if (FindProcessesByName(kPnpNotifyProcess) == 0) break;
    if (waited >= timing_.installerLimitMs) {
      KillProcessesByName(kPnpNotifyProcess);
      const int running = FindProcessesByName(kDriverInstallProcess);
      if (running > 0) {
        // One pass more than the processes counted: 2 running give the rounds 0, 1 and 2.
        for (int round = 0; round <= running; ++round) KillProcessesByName(kDriverInstallProcess);
      }
      break;
    }
    for (int look = 0; look < kInstallerLooks && !phoneGone && !Stopping(); ++look) {
      phoneGone = services_.DetectPhoneUsbMode(1) == 0;
      if (!phoneGone) Sleep(kInstallerLookMs);
    }
    if (phoneGone) break;
    waited += kInstallerRoundMs;
  }
  // Posted however the wait ended, so a window told of CMD_PNP_OCCUPIED is released even if the
  // phone has gone.
  window_.PostMessageToWindow(CMD_PNP_READY, 0, 0);
  if (Stopping()) return false;
  return services_.DetectPhoneUsbMode(1) != 0;
}

void UsbDriverThread::EndPhase() {
  flags_.recheckUsb = true;
  window_.ArmTimer(kUsbThreadRestartTimer, kUsbThreadRestartMs);
  flags_.driverFlowDone = true;
}

HANDLE StartUsbDriverThread(UsbDriverWindow& window, UsbDeviceServices& services, UsbThreadTiming timing) {
  UsbThreadFlags& flags = window.Flags();
  std::unique_ptr<StartRecord> record(new StartRecord);
  record->window = &window;
  record->services = &services;
  record->timing = timing;
  record->generation = flags.usbThreadGeneration.load();
  // Cleared before the thread exists, so that nobody reads it as stopped between this start and
  // Run.
  flags.usbThreadStopped = false;
  const uintptr_t handle = _beginthreadex(nullptr, 0, &ThreadEntry, record.get(), 0, nullptr);
  if (handle == 0) {
    DebugLog("usbthread", "the USB/driver thread could not be started\n");
    flags.usbThreadStopped = true;
    return nullptr;
  }
  // Given up only after a successful start, since the thread now frees the record and may have
  // done so already. On the failure path above, the unique_ptr still frees it.
  record.release();
  return reinterpret_cast<HANDLE>(handle);
}
