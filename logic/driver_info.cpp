/*
 * Asks the server which drivers the detected USB devices need and turns the answer into flags,
 * device lists and a package download. RequestDriverInfo resets the shared state and posts the
 * request; OnDriverInfoList walks the answer and either releases the waiting thread or starts a
 * download. In the second case OnDriverPackageDownloaded or OnDriverPackageDownloadFailed releases
 * it later. The answerArrived flag is that release, so a path that starts no download has to set
 * it. Links and device lists are touched under the device-list lock.
 */
#include "logic/driver_info.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "foundation/code_page.h"
#include "foundation/command_ids.h"
#include "foundation/context/context_stores.h"
#include "foundation/debug_log.h"
#include "foundation/flat_record.h"
#include "foundation/general.h"
#include "foundation/md5.h"
#include "foundation/text_helpers.h"

namespace {

using Hold = std::lock_guard<mimsa::lock::critical_section>;

// The lists only grow while the program runs; a pair the server names again is kept once.
void AddOnce(std::vector<UsbDeviceId>& list, const UsbDeviceId& id) {
  // The callers hold DeviceListLock, which makes the search and the insertion one step for other
  // threads.
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

}  // namespace

std::string DriverLinkMd5(const TUrlInfo& link) {
  return IsMd5Text(link.md5) ? ToLowerAscii(link.md5) : std::string();
}

uint16_t ParseUsbIdText(const std::string& text) {
  // strtoul would also take a sign, blanks and "0x"; only plain hexadecimal digits count here.
  uint32_t value = 0;
  // Reading stops at the first character that is no hexadecimal digit: "18d1" gives 0x18D1, while
  // "0x18" stops at the x and gives 0.
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    // The mask keeps the value from overflowing on long texts. The last four digits win: "12345"
    // ends as 0x12345 and is returned as 0x2345.
    value = ((value << 4) | static_cast<uint32_t>(digit)) & 0xFFFFFFu;
  }
  return static_cast<uint16_t>(value);
}

std::wstring DriverPackagePathFor(const std::string& md5) {
  return AnsiToCString(GetAppDataDriverDir() + "\\" + md5 + ".zip");
}

void SetDriverFlowPackage(const std::wstring& path, const std::string& md5) {
  DriverFlowState& state = GetDriverFlowState();
  // The package is read, changed and stored as a whole, so an unpack folder set earlier survives a
  // path without ".zip".
  DriverPackage package = state.Package();
  package.packagePath = path;
  package.md5 = md5;
  // A path ending in "\ab.zip" gives the folder "\ab". An empty path has no ".zip" and leaves the
  // folder alone.
  if (path.find(L".zip") != std::wstring::npos) package.unpackFolder = path.substr(0, path.rfind(L'.'));
  state.SetPackage(package);
}

GameDownloadRecord DriverPackageRecord(const TUrlInfo& link, const std::string& vendorText,
                                       const std::string& productText) {
  GameDownloadRecord record;
  // An id of 0 or below makes StartGameDownload post the plain download command instead of the
  // game request.
  record.gameId = -1;
  record.url = link.url;
  // Empty when the link carries no valid MD5, which is what StartDriverDownload refuses.
  record.md5 = DriverLinkMd5(link);
  record.text3 = vendorText;
  record.text4 = productText;
  record.kind = kDlKindDriver;
  return record;
}

ServerDriverInfo::ServerDriverInfo(UsbThreadFlags& flags, CommandPoster post, AppContextStores* context)
    : flags_(flags), post_(std::move(post)), context_(context) {}

void ServerDriverInfo::RequestDriverInfo(bool downloadOnAnswer) {
  flags_.downloadOnAnswer = downloadOnAnswer ? 1 : 0;
  const std::vector<UsbDeviceId> detected = DetectedUsbDevices();
  if (detected.empty()) {
    // No request goes out, so no answer would ever release the waiting thread.
    flags_.answerArrived = 1;
    return;
  }
  DeviceIdList request;
  std::vector<Int32Pair> pairs;
  for (const UsbDeviceId& id : detected) {
    request.devices.push_back({Hex4(id.vendorId), Hex4(id.productId)});
    pairs.emplace_back(id.vendorId, id.productId);
  }
  ByteVector body;
  request.Serialize(body);
  if (context_) context_->SetUsbIdPairs(pairs);

  // Everything the answer may change is reset before the request goes out: the answer comes on
  // the UI thread and could otherwise be overwritten by this (USB/driver) thread.
  DriverFlowState& state = GetDriverFlowState();
  // Only the unpack folder is cleared; the path and MD5 of the earlier package stay.
  DriverPackage package = state.Package();
  package.unpackFolder.clear();
  state.SetPackage(package);
  state.currentVendorId = 0;
  state.currentProductId = 0;
  // These three flags start at 1, and the answer takes them back: type 2 clears the first, type 3
  // the second and type 5 the third.
  flags_.debugOkFlag = 1;
  flags_.type3OkFlag = 1;
  flags_.driverInfoFlag = 1;
  if (post_) post_(CMD_REQ_DEVICE_DLINFO, body.data(), static_cast<int>(body.size()));
}

void ServerDriverInfo::OnDriverInfo(KVPacket* packet) {
  DriverInfoList list;
  if (packet && !packet->GetRecord(kKeyDriverInfoList, list)) {
    // A list cut short keeps the entries read; a key of another type is no list.
    const CKeyPair* pair = packet->Find(kKeyDriverInfoList);
    if (!pair || pair->Type() != kKeyBuffer) list.drivers.clear();
  }
  // Reached with an empty list too, for a null packet or a missing key, because the walk's end is
  // what releases the waiting thread.
  OnDriverInfoList(list);
}

void ServerDriverInfo::OnDriverInfoList(const DriverInfoList& list) {
  flags_.driverOffered = 0;
  {
    Hold hold(DeviceListLock());
    driverLinks_.clear();
  }
  // Read once, so that a new request from the other thread cannot change the mode halfway through
  // the walk.
  const bool downloadOnAnswer = flags_.downloadOnAnswer.load() != 0;
  bool refused = false;
  DriverFlowState& state = GetDriverFlowState();
  for (const DriverInfo& entry : list.drivers) {
    if (entry.type == kDriverInfoNoDebugMode) {
      // Types 2 and 3 end the whole walk: later entries are not looked at, and the thread is
      // released without a download.
      flags_.debugOkFlag = 0;
      flags_.answerArrived = 1;
      return;
    }
    if (entry.type == kDriverInfoType3) {
      flags_.type3OkFlag = 0;
      flags_.answerArrived = 1;
      return;
    }
    const UsbDeviceId id{ParseUsbIdText(entry.vendorId), ParseUsbIdText(entry.productId)};
    if (entry.type == kDriverInfoIgnored) {
      // Not final: a later entry that is not ignored sets the flag to 1 again, so the last entry
      // walked decides. An ordinary entry followed by an ignored one ends with 0.
      flags_.driverInfoFlag = 0;
      Hold hold(DeviceListLock());
      AddOnce(IgnoredUsbDevices(), id);
      continue;
    }
    flags_.driverInfoFlag = 1;
    if (!entry.moreFiles.empty()) {
      {
        Hold hold(DeviceListLock());
        driverLinks_ = entry.moreFiles;
      }
      // With a download wanted, the package path is set later, by OnDriverPackageDownloaded.
      if (!downloadOnAnswer) {
        // Where the download of the first link put its package; without an MD5 nothing names
        // (or checks) that file, so the flow gets no package.
        const std::string md5 = DriverLinkMd5(entry.moreFiles.front());
        SetDriverFlowPackage(md5.empty() ? std::wstring() : DriverPackagePathFor(md5), md5);
      }
    }
    if (!entry.package.url.empty()) {
      state.driverVendorId = id.vendorId;
      state.driverProductId = id.productId;
      {
        Hold hold(DeviceListLock());
        AddOnce(DriverInfoUsbDevices(), id);
      }
      flags_.driverOffered = 1;
      if (downloadOnAnswer) {
        // Kept because the start below reports nothing back, and the code after the loop writes
        // answerArrived again. Without it, the release done by a refused start would be
        // overwritten with 0 and the thread would go on waiting.
        refused = DriverLinkMd5(entry.package).empty();
        StartDriverPackageDownload(entry);
        flags_.driverInfoFlag = 1;
        // One package is downloaded per answer; the entries after it are not walked.
        break;
      }
    }
  }

  // Either the caller wanted information only, or the walk ended on an ignored device: nothing is
  // downloaded and the thread goes on.
  if (!downloadOnAnswer || flags_.driverInfoFlag.load() == 0) {
    flags_.answerArrived = 1;
  } else if (flags_.driverOffered.load() == 1) {
    // The package download is awaited, unless its link could not be downloaded at all.
    flags_.answerArrived = refused ? 1 : 0;
  } else {
    // The server offered no package for these devices, so the general driver package from the
    // start answer is tried.
    const StartRspInfo start = context_ ? context_->GetStartRsp() : StartRspInfo();
    const std::vector<UsbDeviceId> detected = DetectedUsbDevices();
    if (!start.driverPackage.url.empty() && !detected.empty()) {
      // Ids stored by an earlier offer are kept; the first detected device stands in only when
      // both are 0.
      if (state.driverVendorId.load() == 0 && state.driverProductId.load() == 0) {
        state.driverVendorId = static_cast<uint16_t>(detected.front().vendorId);
        state.driverProductId = static_cast<uint16_t>(detected.front().productId);
      }
      state.currentVendorId = state.driverVendorId.load();
      state.currentProductId = state.driverProductId.load();
      const GameDownloadRecord record = DriverPackageRecord(start.driverPackage);
      SetDriverPackageUrl(record.url);
      if (!StartDriverDownload(record)) flags_.answerArrived = 1;
    } else {
      flags_.answerArrived = 1;
    }
  }
}

void ServerDriverInfo::StartDriverPackageDownload(const DriverInfo& entry) {
  const GameDownloadRecord record = DriverPackageRecord(entry.package, entry.vendorId, entry.productId);
  SetDriverPackageUrl(record.url);
  StartDriverDownload(record);
}

bool ServerDriverInfo::StartDriverDownload(const GameDownloadRecord& record) {
  // The package is run elevated: a link that does not say what the file must be is not fetched.
  if (record.md5.empty()) {
    DebugLog("driverinfo", "driver package link without MD5: not downloaded\n");
    // Releases the waiting thread, since no download will end and do it.
    OnDriverPackageDownloadFailed();
    return false;
  }
  StartGameDownload(record);
  return true;
}

void ServerDriverInfo::StartGameDownload(const GameDownloadRecord& record, bool hasValue, uint8_t value) {
  ByteVector flat;
  record.Serialize(flat);
  // The buffer is made at full capacity for the writer and cut to the bytes written before it is
  // posted.
  ByteVector request(kDownloadRequestCapacity);
  PacketWriter writer(request);
  writer.WriteBuffer(flat);
  writer.WriteUInt8(hasValue ? value : static_cast<uint8_t>(GetUsbPhonePresent() ? 1 : 0));
  request.resize(writer.used);
  // A driver record has id -1 and goes out as CMD_STARTDL; a record with id 27 goes out as
  // CMD_REQ_GAME_DLINFO.
  const uint32_t command = record.gameId <= 0 ? CMD_STARTDL : CMD_REQ_GAME_DLINFO;
  if (post_) post_(command, request.data(), static_cast<int>(request.size()));
}

void ServerDriverInfo::OnDriverPackageDownloaded(const DlFileInfo& record) {
  DriverFlowState& state = GetDriverFlowState();
  const uint16_t vendor = ParseUsbIdText(record.text7);
  const uint16_t product = ParseUsbIdText(record.text8);
  // Both ids must be readable and non-zero; otherwise the current ids stay as they were.
  if (vendor != 0 && product != 0) {
    state.currentVendorId = vendor;
    state.currentProductId = product;
  }
  SetDriverFlowPackage(AnsiToCString(record.localPath), IsMd5Text(record.md5) ? ToLowerAscii(record.md5) : "");
  // Set after the package is stored, so a thread that sees the flag finds the new path and MD5.
  flags_.answerArrived = 1;
  if (context_) context_->RemoveDlFileInfo(record);
}

void ServerDriverInfo::OnDriverPackageDownloadFailed() { flags_.answerArrived = 1; }

std::vector<TUrlInfo> ServerDriverInfo::DriverLinks() const {
  Hold hold(DeviceListLock());
  // Returns a copy made under the lock, so the caller can walk it while a new answer replaces the
  // list.
  return driverLinks_;
}

std::string ServerDriverInfo::DriverPackageUrl() const {
  Hold hold(DeviceListLock());
  return driverPackageUrl_;
}

void ServerDriverInfo::SetDriverPackageUrl(const std::string& url) {
  Hold hold(DeviceListLock());
  driverPackageUrl_ = url;
}
