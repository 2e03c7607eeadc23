// Which USB device is the phone, whether its adb interface has a working driver, and whether adb
// sees it: the USB host controllers and hubs are walked for the connected devices, SetupAPI's
// device data classifies them, and the adb worker is asked for its device list on the driver
// route. Everything runs on the calling thread (the USB/driver thread).
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adb/command/adb_command_queue.h"  // IsAdbServerRunning
#include "devices/driver_flow_state.h"

// ---- the host controllers and hubs (a seam: Wine has neither) ----

constexpr DWORD kIoctlRootHubName = 0x220408;       // on a controller; the hub's node information too
constexpr DWORD kIoctlNodeInformation = 0x220408;   // on a hub
constexpr DWORD kIoctlConnectionInformation = 0x22040C;
constexpr DWORD kIoctlConnectionName = 0x220414;
constexpr int kUsbHostControllers = 10;  // "\\.\HCD0" to "\\.\HCD9"

class UsbHostIo {
 public:
  virtual ~UsbHostIo() = default;
  // Opens a controller or hub path ("\\.\HCD0", "\\.\" + hub name); INVALID_HANDLE_VALUE on failure.
  virtual HANDLE Open(const std::wstring& path) = 0;
  // DeviceIoControl with the same in-out buffer, as the hub requests use it.
  virtual bool Control(HANDLE device, DWORD code, void* buffer, DWORD inSize, DWORD outSize) = 0;
  virtual void Close(HANDLE device) = 0;
};
// Null: the system's CreateFileW and DeviceIoControl.
void SetUsbHostIo(UsbHostIo* io);

// ---- the device node status (a seam: Wine's answers success without writing one) ----

class DevNodeStatusSource {
 public:
  enum Availability { kModuleMissing, kFunctionMissing, kAvailable };
  virtual ~DevNodeStatusSource() = default;
  virtual Availability Available() = 0;
  // The node's status bits; false when the read failed.
  virtual bool Read(DEVINST node, const std::wstring& instanceId, ULONG* status) = 0;
};
// Null: CM_Get_DevNode_Status of the loaded "SetupApi.dll".
void SetDevNodeStatusSource(DevNodeStatusSource* source);
constexpr ULONG kDevNodeDriverLoaded = 0x2;
constexpr ULONG kDevNodeStarted = 0x8;
// Reads after the first failure, 1000 ms apart.
constexpr int kDevNodeStatusRetries = 3;

// ---- texts and lists ----

// "%04x".
std::string UsbIdText(int32_t id);
// "vid_" + vendor + "&pid_" + product.
std::string UsbIdPattern(int32_t vendorId, int32_t productId);

bool IsIgnoredUsbDevice(int32_t vendorId, int32_t productId);
bool IsUsbDeviceNotIgnored(int32_t vendorId, int32_t productId);
bool HasDriverInfoForUsbDevice(int32_t vendorId, int32_t productId);

// True when the text contains none of "modem", "wlan", "video", "webcam".
bool IsAcceptableInterfaceDescription(const std::string& description);

// ---- SetupAPI ----

// A device's registry property, zero-terminated (two zeros after a list); null when it cannot be read.
std::unique_ptr<wchar_t[]> ReadDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property);
// A list property (hardware ids, compatible ids) string by string, lower-cased.
std::vector<std::wstring> ReadDeviceIdList(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property);

bool IsAdbCandidate(int32_t vendorId, int32_t productId);
void CollectDeviceInterfaces(int32_t vendorId, int32_t productId);
// The present devices' instance ids (lower case) that hold the vendor text and, when wanted,
// the product text; empty when a needed id is 0.
std::vector<std::wstring> FindDeviceInstanceIds(int32_t vendorId, int32_t productId, bool productWanted);

// ---- the walk and the checks ----

void WalkUsbControllers(bool collect);
// 1 when a likely phone is connected, else 0.
int DetectPhoneUsbMode(bool collect);
inline int FindPhoneOnUsb(bool collect) { return DetectPhoneUsbMode(collect); }

// The adb interface's driver: 1 started, -2 loaded but not started, 0 not loaded (or unknown),
// -1 no adb interface seen.
int CheckAdbInterface(int32_t vendorId, int32_t productId);
int CheckCurrentDeviceAdbInterface();
int CheckDeviceAdbReady();

// ---- adb ----

// Ends "adb.exe" processes, then asks adb for its devices on the driver route, or starts the server.
void RestartAdbServer();
bool QueryAdbDevicesAndWait();
bool WaitForAdbDevice();

// Ends the process that owns the wizard for newly found hardware when its image is rundll32.exe.
void CloseNewHardwareWizard();
extern const wchar_t kNewHardwareWizardTitle[];
