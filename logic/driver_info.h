// The driver-information exchange of the logic window: the request for the detected USB devices'
// driver information, the walk of the server's answer into the device lists and the window's
// flags, the driver package's download as an ordinary download on the bus, and where the
// downloaded package lies for the driver flow.
//
// The USB/driver thread sends the request and reads the flags; the answer and the downloads'
// ends arrive on the UI thread. The flags are atomic; the driver links and the package link sit
// under the device-list lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/driver_flow_state.h"
#include "foundation/dl_file_info.h"
#include "foundation/kv_packet.h"
#include "logic/usb_driver_thread.h"
#include "protocol/server_records.h"

class AppContextStores;

// Answer types of a driver-information entry.
enum DriverInfoType : uint32_t {
  kDriverInfoNoDebugMode = 2,  // the phone is not to be handled: no debug mode
  kDriverInfoType3 = 3,        // the phone is not to be handled
  kDriverInfoIgnored = 5,      // not a phone: ignored from now on
};
constexpr int32_t kKeyDriverInfoList = 22;
// Size of the buffer a download request is written into.
constexpr uint32_t kDownloadRequestCapacity = 20480;

// The MD5 a driver link carries in its second text: its 32 hexadecimal digits lower-cased, or
// empty when the text is not one.
std::string DriverLinkMd5(const TUrlInfo& link);
// A hexadecimal id text as 16 bits; leading hexadecimal digits count, anything else gives 0.
uint16_t ParseUsbIdText(const std::string& text);
// Where the download of a package with this MD5 puts it: the driver folder, the MD5, ".zip".
std::wstring DriverPackagePathFor(const std::string& md5);
// Makes the path (with the MD5 the flow checks it against) the driver flow's package; a path with
// ".zip" also gives the unpack folder, the text before its last ".". The folder stays otherwise.
void SetDriverFlowPackage(const std::wstring& path, const std::string& md5);
// The download record of a driver package: id -1, kind 2, the link's address and MD5.
GameDownloadRecord DriverPackageRecord(const TUrlInfo& link, const std::string& vendorText = std::string(),
                                       const std::string& productText = std::string());

class ServerDriverInfo {
 public:
  // How a command reaches the bus (the kernel's PostCommand in the program).
  using CommandPoster = std::function<void(uint32_t command, const void* data, int length)>;

  ServerDriverInfo(UsbThreadFlags& flags, CommandPoster post, AppContextStores* context = nullptr);
  void SetContext(AppContextStores* context) { context_ = context; }

  // Asks the server for the detected devices' driver information; `downloadOnAnswer` lets the
  // answer start the package download itself. Nothing detected: the thread is released at once.
  void RequestDriverInfo(bool downloadOnAnswer);
  // The answer (window command 3862, the list under key 22; a missing list is an empty one).
  void OnDriverInfo(KVPacket* packet);
  void OnDriverInfoList(const DriverInfoList& list);
  void StartDriverPackageDownload(const DriverInfo& entry);
  // Posts the download request with the presence byte (`value` when given, else whether a USB
  // phone is present): 769 for an id of 0 or below, 1001 otherwise.
  void StartGameDownload(const GameDownloadRecord& record, bool hasValue = false, uint8_t value = 0);
  // A driver package (kind 2) has been downloaded: it becomes the flow's package.
  void OnDriverPackageDownloaded(const DlFileInfo& record);
  // A driver package download failed: the thread waiting for it goes on, as not installed.
  void OnDriverPackageDownloadFailed();

  std::vector<TUrlInfo> DriverLinks() const;
  std::string DriverPackageUrl() const;
  void SetDriverPackageUrl(const std::string& url);

 private:
  // Starts a driver package download; false (the wait released) when its link has no MD5.
  bool StartDriverDownload(const GameDownloadRecord& record);

  UsbThreadFlags& flags_;
  CommandPoster post_;
  AppContextStores* context_;
  std::vector<TUrlInfo> driverLinks_;  // under DeviceListLock
  std::string driverPackageUrl_;       // under DeviceListLock
};
