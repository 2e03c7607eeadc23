// The data the shared context keeps for the channels and the logic window: the stored start
// response, the download-id table, the USB id pairs of the game request, the report fields and
// the download-task list with its file "dlfileinfo.conf". Every operation holds the context lock
// for its whole run and hands out copies.
//
// Made to be the base of the shared context (AppContext), whose core keeps the bus, the start
// parameters and the window road: the lock here is then the one context lock, and the core hands
// the stores its PostToWindow (with no packet) through SetWindowNotice.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/context/dl_file_info_file.h"
#include "foundation/dl_file_info.h"
#include "foundation/flat_record.h"
#include "foundation/mimsa_lock.h"
#include "protocol/phone_records.h"
#include "protocol/server_records.h"

class CCommMgr;

// The fields of the report request (command 101).
struct ReportInfo {
  struct DownloadEntry {
    uint32_t a = 0;
    std::string text;
    uint32_t b = 0;
    uint32_t c = 0;
  };
  std::string vendorId;   // four lower-case hexadecimal digits
  std::string productId;
  PhoneDeviceInfo device;
  uint8_t flag1 = 0;
  uint8_t flag2 = 0;
  std::vector<DownloadEntry> listA;  // one entry per finished download
  // Lists B and C are never filled; their counts are sent as 0.
};

// What the download-id table keeps for a PC game id.
struct DownloadIdEntry {
  int64_t gameId = 0;   // the 64-bit id the phone and the server know
  uint32_t number = 0;
};

using Int32Pair = std::pair<int32_t, int32_t>;

class AppContextStores {
 public:
  // Most download records kept.
  static constexpr size_t kMaxDlFileInfos = 30;

  // `configDir` is the folder of "dlfileinfo.conf"; empty means GetAppDataConfigDir().
  explicit AppContextStores(std::string configDir = std::string());
  AppContextStores(const AppContextStores&) = delete;
  AppContextStores& operator=(const AppContextStores&) = delete;

  // The folder of the stores' files as given; empty means GetAppDataConfigDir(). The phone's
  // data model keeps its file beside them.
  const std::string& ConfigDir() const { return configDir_; }

  // The context lock: innermost, taken by every operation below.
  mimsa::lock::critical_section& ContextLock() { return lock_; }

  // How the switch-flag notice reaches the logic window (AppContext::PostToWindow with no packet).
  void SetWindowNotice(std::function<void(uint32_t windowCommand)> notice);

  // ---- Start response ----
  // Stores the record; a switch flag once set stays set. A record with the flag set is announced
  // (CMD_WIN_START_SWITCH_ON) on every call.
  void SetStartRsp(const StartRspInfo& record);
  StartRspInfo GetStartRsp();

  // ---- Download-id table: PC game id (sign-extended) -> 64-bit id; the first entry stays ----
  void SetDownloadId(int32_t pcGameId, int64_t gameId, uint32_t number);
  bool FindDownloadId(int32_t pcGameId, DownloadIdEntry& entry);

  // ---- USB (vendor id, product id) pairs the game request sends as its size list ----
  void SetUsbIdPairs(const std::vector<Int32Pair>& pairs);
  std::vector<Int32Pair> GetUsbIdPairs();

  // ---- Report fields ----
  // Runs `change` on the report fields under the context lock.
  void UpdateReportInfo(const std::function<void(ReportInfo&)>& change);
  ReportInfo GetReportInfo();
  // The body of the report request: only the list entries that fit, the count matching them.
  void WriteReportBody(ByteVector& out);

  // ---- Download-task list ----
  // Keeps the bus manager again and loads "dlfileinfo.conf"; records whose file is gone are
  // skipped (the 30-record limit applies to adds, not to loading).
  void LoadDlFileInfo(CCommMgr* commMgr);
  void AddDlFileInfo(const DlFileInfo& record);
  void RemoveDlFileInfo(const DlFileInfo& record);
  void RemoveDlFileInfoAndFile(const DlFileInfo& record);
  void MoveDlFileInfoToEnd(const std::string& gameName);
  DlFileInfo FindGameDlFileInfo(int32_t gameId);
  DlFileInfo FindDlFileInfoByGameName(const std::string& gameName);
  DlFileInfo FindHallDlFileInfo(const std::string& url);
  std::vector<DlFileInfo> GetDlFileInfoList();

  // Path of "dlfileinfo.conf".
  std::string DlFileInfoPath() const;

 protected:
  CCommMgr* loadedCommMgr_ = nullptr;

 private:
  void SaveDlFileInfoLocked();

  mimsa::lock::critical_section lock_;
  std::function<void(uint32_t)> notice_;
  std::string configDir_;
  ReportInfo reportInfo_;
  std::map<int64_t, DownloadIdEntry> downloadIds_;
  std::vector<Int32Pair> usbIdPairs_;
  std::vector<DlFileInfo> dlFileInfos_;
  StartRspInfo startRsp_;
};
