/*
 * Keeps the shared records in memory under one lock; lookups hand out copies. The download list
 * runs from oldest to newest: adds and moves put a record at the end, trimming takes from the
 * front, and the game search runs backwards. Adds and removals rewrite the list's file while the
 * lock is held, whereas loading only reads it. The report fields are turned into a request body of
 * bounded size on demand.
 */
#include "foundation/context/context_stores.h"

#include <windows.h>

#include "foundation/debug_log.h"
#include "foundation/flat_size.h"
#include "foundation/general.h"
#include "foundation/replace_file.h"

namespace {

constexpr uint32_t kReportBodyMax = 65536;

bool FileExists(const std::string& path) {
  return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

AppContextStores::AppContextStores(std::string configDir) : configDir_(std::move(configDir)) {}

void AppContextStores::SetWindowNotice(std::function<void(uint32_t)> notice) {
  mimsa::lock::scoped_lock guard(lock_);
  notice_ = std::move(notice);
}

// ---- Start response --------------------------------------------------------------------------

void AppContextStores::SetStartRsp(const StartRspInfo& record) {
  mimsa::lock::scoped_lock guard(lock_);
  const uint8_t wasSet = startRsp_.switchFlag;
  startRsp_ = record;
  // Only the flag outlives the replacement: after a record with 1, a record with 0 replaces the
  // other fields but leaves 1 stored. The announcement below looks at the new record, so that
  // second call posts nothing.
  if (wasSet) startRsp_.switchFlag = wasSet;
  if (record.switchFlag) {
    DebugText("kaiguan: SetStartRsp Set True.");
    // Runs with the lock held, so the notice function must not wait for a thread that needs this
    // lock.
    if (notice_) notice_(CMD_WIN_START_SWITCH_ON);
  }
}

StartRspInfo AppContextStores::GetStartRsp() {
  mimsa::lock::scoped_lock guard(lock_);
  return startRsp_;
}

// ---- Download-id table -----------------------------------------------------------------------

void AppContextStores::SetDownloadId(int32_t pcGameId, int64_t gameId, uint32_t number) {
  mimsa::lock::scoped_lock guard(lock_);
  DownloadIdEntry entry;
  entry.gameId = gameId;
  entry.number = number;
  downloadIds_.emplace(static_cast<int64_t>(pcGameId), entry);  // an existing entry stays
}

bool AppContextStores::FindDownloadId(int32_t pcGameId, DownloadIdEntry& entry) {
  mimsa::lock::scoped_lock guard(lock_);
  auto it = downloadIds_.find(static_cast<int64_t>(pcGameId));
  if (it == downloadIds_.end()) return false;
  entry = it->second;
  return true;
}

// ---- USB id pairs ----------------------------------------------------------------------------

void AppContextStores::SetUsbIdPairs(const std::vector<Int32Pair>& pairs) {
  mimsa::lock::scoped_lock guard(lock_);
  usbIdPairs_ = pairs;
}

std::vector<Int32Pair> AppContextStores::GetUsbIdPairs() {
  mimsa::lock::scoped_lock guard(lock_);
  return usbIdPairs_;
}

// ---- Report fields ---------------------------------------------------------------------------

void AppContextStores::UpdateReportInfo(const std::function<void(ReportInfo&)>& change) {
  mimsa::lock::scoped_lock guard(lock_);
  change(reportInfo_);
}

ReportInfo AppContextStores::GetReportInfo() {
  mimsa::lock::scoped_lock guard(lock_);
  return reportInfo_;
}

void AppContextStores::WriteReportBody(ByteVector& out) {
  mimsa::lock::scoped_lock guard(lock_);
  const ReportInfo& r = reportInfo_;
  const std::string* texts[] = {&r.vendorId, &r.productId, &r.device.screenRes, &r.device.brand,
                                &r.device.model, &r.device.osVersion};
  uint64_t fixed = 2 + 1 + 1 + 12;  // platform, two flags, three counts
  for (const std::string* t : texts) {
    // A text above the field limit pushes the sum past the maximum at once, and since later
    // additions only raise it, the whole body is refused below.
    if (t->size() > kFlatFieldMax) fixed = kReportBodyMax + 1;
    // Each text takes two length bytes ahead of its characters: six texts of 4 bytes make 16 + 6 *
    // 6 = 52.
    fixed += 2 + t->size();
  }
  if (fixed > kReportBodyMax) {
    // Only texts of tens of kilobytes get here: send an empty body rather than a misaligned one.
    ReportRefusedRecord("report body", fixed);
    out.clear();
    return;
  }
  out.assign(kReportBodyMax, 0);
  PacketWriter w(out);
  w.WriteString(r.vendorId).WriteString(r.productId).WriteString(r.device.screenRes);
  w.WriteString(r.device.brand).WriteString(r.device.model).WriteUInt16(r.device.platform);
  w.WriteString(r.device.osVersion).WriteUInt8(r.flag1).WriteUInt8(r.flag2);
  const uint32_t countAt = w.used;
  // Count first, patched once we know how many entries fit with the two trailing counts.
  w.WriteUInt32(0);
  uint32_t written = 0;
  for (const auto& e : r.listA) {
    const uint64_t need = 4 + 4 + 2 + static_cast<uint64_t>(e.text.size());
    // The 8 bytes keep room for the two counts after the list. With 65500 bytes used, a 3-byte
    // text needs 13 and fits (65521 with the reserve); a 30-byte text needs 40 and ends the list
    // (65548). Later entries are not tried, even if shorter.
    if (e.text.size() > kFlatFieldMax || w.used + need + 8 > kReportBodyMax) break;
    w.WriteUInt32(e.a).WriteUInt32(e.b).WriteString(e.text);
    ++written;
  }
  w.WriteUInt32(0).WriteUInt32(0);  // lists B and C
  StoreBigEndian32(out.data() + countAt, written);
  out.resize(w.used);
}

// ---- Download-task list ----------------------------------------------------------------------

std::string AppContextStores::DlFileInfoPath() const {
  const std::string dir = configDir_.empty() ? GetAppDataConfigDir() : configDir_;
  return dir + "\\dlfileinfo.conf";
}

// The caller must hold the lock, so that the list cannot change while the file is built.
void AppContextStores::SaveDlFileInfoLocked() {
  // A file that cannot be written leaves the old one in place; nothing is reported.
  WriteFileReplacing(DlFileInfoPath(), BuildDlFileInfoFile(dlFileInfos_));
}

void AppContextStores::LoadDlFileInfo(CCommMgr* commMgr) {
  mimsa::lock::scoped_lock guard(lock_);
  loadedCommMgr_ = commMgr;
  ByteVector bytes;
  if (!ReadWholeFile(DlFileInfoPath(), bytes)) return;
  for (auto& record : ParseDlFileInfoFile(bytes)) {
    if (!record.localPath.empty() && FileExists(record.localPath)) {
      // Appends without clearing, so loading belongs before the first add. Skipped records stay in
      // the file until the next save rewrites it.
      dlFileInfos_.push_back(std::move(record));
    }
  }
}

void AppContextStores::AddDlFileInfo(const DlFileInfo& record) {
  mimsa::lock::scoped_lock guard(lock_);
  auto it = dlFileInfos_.begin();
  for (; it != dlFileInfos_.end(); ++it) {
    // A positive id identifies a game on its own; a record with an id of 0 or below matches only
    // through IsSame. Adding id 7 to a list with ids 5, 7, 9 gives 5, 9, 7, the last with the new
    // record's data.
    if (it->IsSame(record) || (record.gameId > 0 && it->gameId == record.gameId)) break;
  }
  if (it != dlFileInfos_.end()) {
    dlFileInfos_.erase(it);
    dlFileInfos_.push_back(record);
  } else {
    // Loading may leave more than the limit: 35 loaded records and one add make 36, and the loop
    // removes the six oldest.
    dlFileInfos_.push_back(record);
    while (dlFileInfos_.size() > kMaxDlFileInfos) dlFileInfos_.erase(dlFileInfos_.begin());
  }
  SaveDlFileInfoLocked();
}

void AppContextStores::RemoveDlFileInfo(const DlFileInfo& record) {
  mimsa::lock::scoped_lock guard(lock_);
  for (auto it = dlFileInfos_.begin(); it != dlFileInfos_.end(); ++it) {
    if (it->IsSame(record)) {
      dlFileInfos_.erase(it);
      SaveDlFileInfoLocked();
      return;
    }
  }
}

void AppContextStores::RemoveDlFileInfoAndFile(const DlFileInfo& record) {
  if (record.localPath.empty()) return;
  RemoveDlFileInfo(record);
  // Outside the lock: deleting a large file may take a while.
  if (FileExists(record.localPath)) DeleteFileA(record.localPath.c_str());
}

void AppContextStores::MoveDlFileInfoToEnd(const std::string& gameName) {
  mimsa::lock::scoped_lock guard(lock_);
  for (auto it = dlFileInfos_.begin(); it != dlFileInfos_.end(); ++it) {
    if (it->gameName == gameName) {
      DlFileInfo moved = std::move(*it);
      dlFileInfos_.erase(it);
      // The order changes only in memory here; the file follows at the next add or successful
      // removal.
      dlFileInfos_.push_back(std::move(moved));
      return;
    }
  }
}

DlFileInfo AppContextStores::FindGameDlFileInfo(int32_t gameId) {
  mimsa::lock::scoped_lock guard(lock_);
  for (auto it = dlFileInfos_.rbegin(); it != dlFileInfos_.rend(); ++it) {
    if (it->kind != kDlKindGame || it->localPath.empty()) continue;
    // -1 asks for the newest game with a non-zero id, otherwise the id must match exactly. Records
    // whose file is gone are passed over, so an older one may answer.
    const bool idMatches = gameId == -1 ? it->gameId != 0 : it->gameId == gameId;
    if (idMatches && FileExists(it->localPath)) return *it;
  }
  return DlFileInfo();
}

DlFileInfo AppContextStores::FindDlFileInfoByGameName(const std::string& gameName) {
  mimsa::lock::scoped_lock guard(lock_);
  // Searches oldest first and does not check the disk, unlike the game search.
  for (const auto& r : dlFileInfos_) {
    if (r.gameName == gameName) return r;
  }
  return DlFileInfo();
}

DlFileInfo AppContextStores::FindHallDlFileInfo(const std::string& url) {
  mimsa::lock::scoped_lock guard(lock_);
  for (const auto& r : dlFileInfos_) {
    if (r.kind == kDlKindHall && r.url == url) return r;
  }
  return DlFileInfo();
}

std::vector<DlFileInfo> AppContextStores::GetDlFileInfoList() {
  mimsa::lock::scoped_lock guard(lock_);
  return dlFileInfos_;
}
