// The USB/driver thread's watch phase with a phone connected and known, for a given number of
// seconds: prints the CPU time its thread used. The phone is there through a scripted devices
// layer (Wine has no USB controllers), so the figure is the phase's own polling.
// Usage: usb_watch_bench.exe [SECONDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "devices/driver_flow_state.h"
#include "logic/usb_driver_thread.h"

namespace {

class PhoneOnUsb : public UsbDeviceServices {
 public:
  int DetectPhoneUsbMode(int) override {
    ClearDetectedUsbDevices();
    AppendDetectedUsbDevice({0x18d1, 0x4ee2});
    return 1;
  }
  bool QueryAdbDevicesAndWait() override { return true; }
  int CheckCurrentDeviceAdbInterface() override { return 1; }
  int CheckDeviceAdbReady() override { return 1; }
  int InstallDriverAndWait() override { return 1; }
  void CloseNewHardwareWizard() override {}
  bool TakeUsbChange() override { return false; }
};

class QuietWindow : public UsbDriverWindow {
 public:
  UsbThreadFlags flags;
  UsbThreadFlags& Flags() override { return flags; }
  void PostMessageToWindow(UINT, WPARAM, LPARAM) override {}
  void PostWindowCommand(uint32_t) override {}
  void RequestDriverInfo(bool) override { flags.answerArrived = 1; }
  void EndDriverInfoTimer() override {}
  void StartGameDownload(const GameDownloadRecord&) override {}
  std::vector<TUrlInfo> DriverLinks() override { return {}; }
  std::string DriverPackageUrl() override { return std::string(); }
  void SetDriverPackageUrl(const std::string&) override {}
  void ReportUsbCheck(const std::vector<UsbDeviceId>&, uint8_t, uint8_t, uint8_t, const std::string&,
                      uint8_t) override {}
  void ArmTimer(UINT_PTR, UINT) override {}
  void ShowInstallingDriver() override {}
  void ResetPhoneLabels() override {}
  bool UsbConnected() override { return true; }
  void StoreUsbIds() override {}
  StartRspInfo GetStartRsp() override { return StartRspInfo(); }
  void RemoveDlFileInfo(const DlFileInfo&) override {}
};

double CpuSeconds(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return -1;
  auto seconds = [](const FILETIME& t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  PhoneOnUsb devices;
  QuietWindow window;
  HANDLE thread = StartUsbDriverThread(window, devices);
  if (!thread) return 1;
  // The first second: the phone is found and the (quick) driver phase runs; then the watch.
  Sleep(2000);
  const double before = CpuSeconds(thread);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  const double used = CpuSeconds(thread) - before;
  window.flags.stopThreads = true;
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
  std::printf("watch phase: seconds=%d cpu_ms=%.1f\n", seconds, used * 1000);
  return 0;
}
