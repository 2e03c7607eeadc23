// The USB/driver thread of the logic window: it watches for an Android phone on USB, finds out
// whether the debug bridge reaches it, and when it does not, gets the phone a driver (the
// server's driver information, Windows' own installers, the driver installation flow, one
// package download and a second attempt). It tells the logic window what it finds only through
// posted messages and a few calls that themselves only post; every wait is bounded and ends on
// the stop flag or when a newer thread has been started.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/driver_flow_state.h"
#include "foundation/dl_file_info.h"
#include "protocol/server_records.h"

// The logic window's flags that this thread and the UI thread share.
struct UsbThreadFlags {
  std::atomic<bool> stopThreads{false};    // shutdown or Wi-Fi: the thread ends
  std::atomic<bool> recheckUsb{false};     // ends the watch phase
  std::atomic<bool> driverFlowDone{false};
  std::atomic<bool> driverPhaseRequested{false};
  std::atomic<bool> usbThreadStopped{true};
  std::atomic<int32_t> debugOkFlag{1}, type3OkFlag{1}, driverInfoFlag{1};
  std::atomic<int32_t> answerArrived{0};
  std::atomic<int32_t> driverOffered{0};
  std::atomic<uint8_t> downloadOnAnswer{0};
  // Raised by every start of a thread; an older thread that still runs sees it and ends.
  std::atomic<uint32_t> usbThreadGeneration{0};
  std::atomic<bool> usbPhoneKnown{false};       // the watch phase reported this phone
  std::atomic<bool> driverPackageTried{false};  // in this driver phase
  std::atomic<int32_t> driverInstalled{0};      // outcome of the last driver phase (1 installed)
};

// The three go-ahead flags all set: the thread may handle the phone.
inline bool GoAheadFlagsSet(const UsbThreadFlags& flags) {
  return flags.debugOkFlag.load() && flags.type3OkFlag.load() && flags.driverInfoFlag.load();
}

// 1 while a USB phone is present (written by this thread; the download requests carry it).
bool GetUsbPhonePresent();
void SetUsbPhonePresent(bool present);

// What the thread asks of the devices-and-drivers and debug-bridge services. The program's
// implementation calls them (DefaultUsbDeviceServices); tests script them.
class UsbDeviceServices {
 public:
  virtual ~UsbDeviceServices() = default;
  // Empties DetectedUsbDevices, walks the USB controllers (mode 1 also collects the devices'
  // interfaces) and answers 1 when a likely phone is connected, else 0.
  virtual int DetectPhoneUsbMode(int mode) = 0;
  virtual bool QueryAdbDevicesAndWait() = 0;
  // 1 present and started, 0 no driver, -2 loaded but not started, -1 device not found.
  virtual int CheckCurrentDeviceAdbInterface() = 0;
  virtual int CheckDeviceAdbReady() = 0;
  virtual int InstallDriverAndWait() = 0;
  virtual void CloseNewHardwareWizard() = 0;
  // Takes one step off the USB change counter when it is above 0; false when it was not.
  virtual bool TakeUsbChange() = 0;
};
UsbDeviceServices& DefaultUsbDeviceServices();

// What the thread asks of the logic window; every call may come from the thread.
class UsbDriverWindow {
 public:
  virtual ~UsbDriverWindow() = default;
  virtual UsbThreadFlags& Flags() = 0;
  virtual void PostMessageToWindow(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual void PostWindowCommand(uint32_t command) = 0;
  // Asks the server for the detected devices' driver information and arms the 15 s answer timer.
  virtual void RequestDriverInfo(bool downloadOnAnswer) = 0;
  virtual void EndDriverInfoTimer() = 0;
  virtual void StartGameDownload(const GameDownloadRecord& record) = 0;
  // The window's driver links of the last answer (a copy, taken under the device-list lock).
  virtual std::vector<TUrlInfo> DriverLinks() = 0;
  virtual std::string DriverPackageUrl() = 0;
  virtual void SetDriverPackageUrl(const std::string& url) = 0;
  virtual void ReportUsbCheck(const std::vector<UsbDeviceId>& ids, uint8_t first, uint8_t lParamValue,
                              uint8_t usable, const std::string& deviceText, uint8_t adbFlag) = 0;
  // Through the window's cross-thread arm message: window timers belong to the UI thread.
  virtual void ArmTimer(UINT_PTR id, UINT milliseconds) = 0;
  // Posts CMD_SHOW_INTALLDRIVER to the window.
  virtual void ShowInstallingDriver() = 0;
  // The three memory labels back to their start texts and the (hidden) status panel's steps.
  virtual void ResetPhoneLabels() = 0;
  virtual bool UsbConnected() = 0;
  // The phone's USB ids and the driver values (driverOffered, driverInstalled) into the context.
  virtual void StoreUsbIds() = 0;
  virtual StartRspInfo GetStartRsp() = 0;
  virtual void RemoveDlFileInfo(const DlFileInfo& record) = 0;
};

// The waits' limits; tests shorten them.
struct UsbThreadTiming {
  uint32_t answerWaitMs = 10000;     // a driver-information answer
  uint32_t packageWaitMs = 600000;   // a driver package download
  uint32_t installerLimitMs = 15000; // Windows' device installers before they are ended
};

// Window timers the thread arms.
constexpr UINT_PTR kUsbThreadRestartTimer = 3;  // restarts the thread when it is not running
constexpr UINT kUsbThreadRestartMs = 1100;
constexpr UINT_PTR kAdbRecheckTimer = 16;       // asks adb again for a driver loaded but not started
constexpr UINT kAdbRecheckMs = 1000;

// Windows' device installers the driver phase waits for (and ends after the limit).
extern const char kPnpNotifyProcess[];   // "dinotify.exe"
extern const char kDriverInstallProcess[];  // "drvinst.exe"

// "name{id}" for each entry the description table holds for the first pair, joined by "!".
std::string DeviceText(const std::vector<UsbDeviceId>& ids);

class UsbDriverThread {
 public:
  UsbDriverThread(UsbDriverWindow& window, UsbDeviceServices& services, uint32_t generation,
                  UsbThreadTiming timing = UsbThreadTiming());

  // The thread loop: watch phase, driver phase, watch phase, ... until stopped.
  void Run();

  // The pieces, in the order the loop runs them (public for the tests).
  bool SearchPhone(int mode);
  void WatchPhase();
  void DriverPhase();
  void ReportAdbSeesPhone();
  // The id pairs of the driver report: the current phone's, else every detected one.
  std::vector<UsbDeviceId> ReportIds() const;


 private:
  enum LoopExit { kLoopInstalled, kLoopResult, kLoopEndPhase };
  bool Stopping() const;
  // Sleeps in steps until `done` or the limit; false when the limit passed or the thread stops.
  template <class Done>
  bool WaitFor(Done done, uint32_t stepMs, uint32_t limitMs);
  // Waits for a driver-information answer in `stepMs` steps, then ends the answer timer.
  void AwaitAnswer(uint32_t stepMs);
  // Waits for answerArrived, looking for the phone every second; true when the phone has gone.
  bool AwaitArrivalWhilePhoneStays(uint32_t stepMs, uint32_t limitMs);
  // The package wait; false when the phone has gone or the thread stops.
  bool AwaitPackage();
  void SendDriverReport(uint8_t usable, uint8_t lParamValue);
  // False when the phase is to end: the thread stops or the phone has gone.
  bool WaitForWindowsInstallers();
  LoopExit DriverLoop(int* installed);
  enum PackageNext { kPackageRepeat, kPackageResult, kPackageEndPhase };
  // The package of the failed first attempt: download it, then try again or not.
  PackageNext TryDriverPackage();
  void EndPhase();

  UsbDriverWindow& window_;
  UsbDeviceServices& services_;
  UsbThreadFlags& flags_;
  const uint32_t generation_;
  const UsbThreadTiming timing_;
  std::vector<UsbDeviceId> knownDevices_;
};

// Starts the thread (normal priority) for the window with the window's current generation (the
// window counts it up before each start); it ends when the flags say so and then deletes what it
// was given. The handle is the caller's to close; null when it could not start.
HANDLE StartUsbDriverThread(UsbDriverWindow& window, UsbDeviceServices& services,
                            UsbThreadTiming timing = UsbThreadTiming());
