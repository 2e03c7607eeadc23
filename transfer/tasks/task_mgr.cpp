/*
 * Carries one download from request to final file. AddTask checks the request, claims the local
 * file and starts transfers, either one from the beginning or one per segment of a saved index.
 * The transfers post blocks, sizes and ends back under this manager's connection id; OnData writes
 * each accepted block to the temporary file, advances its segment and saves the index. OnFileSize
 * may split a single transfer into several, and timers restart stalled segments or give up. When
 * all segments are complete, Finish verifies and renames the file, sends the notices and leaves
 * the manager in kEnded.
 */
#include "transfer/tasks/task_mgr.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "foundation/context/app_context.h"
#include "foundation/command_ids.h"
#include "foundation/conf_file.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/md5.h"
#include "foundation/unhandled.h"
#include "transfer/ondrel/url.h"
#include "transfer/tasks/dl_task.h"

namespace {

// For a key K the data grows in K.downloading and the progress is kept in K.idx. K_dltime is no
// file but a key in the configuration.
const char kTempSuffix[] = ".downloading";
const char kIndexSuffix[] = ".idx";
const char kDlTimeSuffix[] = "_dltime";
// An index record: a count, three u32 per segment and the byte count; longer files are not ours.
constexpr int64_t kMaxIndexSize = 255;

// Ids start at 1 and skip 0 when the counter wraps, because the download channel uses 0 for no
// exclusive update. Relaxed order is enough: only the distinctness of the numbers matters.
uint32_t NewConnectionId() {
  static std::atomic<uint32_t> next{1};
  uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
  while (id == 0) id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

// The local files of the running downloads, lower-cased: two downloads of different addresses
// that land on one key file would write into each other's blocks and index.
std::mutex& ClaimLock() {
  static std::mutex lock;
  return lock;
}
// Read or changed only while ClaimLock is held.
std::set<std::string>& Claims() {
  static std::set<std::string> claims;
  return claims;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Kinds whose file is installed or run afterwards: driver packages, the hall app, self-updates.
bool IsProgramKind(int32_t kind) { return kind >= kDlKindDriver && kind <= kDlKindExclusiveUpdate; }

// Both self-update kinds reach the update channel; the exclusive one also the logic window.
bool IsSelfUpdateKind(int32_t kind) {
  return kind == kDlKindUpdate || kind == kDlKindExclusiveUpdate;
}

double Seconds() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return double(now.QuadPart) / double(frequency.QuadPart);
}

void DebugLine(const char* text, const std::string& detail, uint32_t value) {
  DebugLog("task manager", "%s %s (%u)\n", text, detail.c_str(), static_cast<unsigned>(value));
}

}  // namespace

CTaskMgr::CTaskMgr(AppContext* context, ConfFile* config, const TaskFolders& folders,
                   const TaskMgrTiming& timing)
    : CChannel(context, CMD_TASKMGR_BEG, CMD_TASKMGR_END),
      fsm_(kRunning, kEnded),
      connId_(NewConnectionId()),
      config_(config),
      folders_(folders),
      timing_(timing) {
  // All task managers register the same command range; the filter on connId_ keeps one download's
  // blocks from reaching another's manager.
  SetConnectionFilter(connId_, true);
  fsm_.add_transition(kRunning, CMD_END, kEnded);
  fsm_.add_handler(kRunning, CMD_TIMEOUT, this, &CTaskMgr::OnTimeout, kRunning);
  fsm_.add_handler(kRunning, CMD_DL_DATA, this, &CTaskMgr::OnData, kRunning);
  fsm_.add_handler(kRunning, CMD_TASK_DL_COMPLETE, this, &CTaskMgr::OnTransferComplete, kRunning);
  fsm_.add_handler(kRunning, CMD_FILE_NAME, this, &CTaskMgr::OnFileName, kRunning);
  fsm_.add_handler(kRunning, CMD_FILE_SIZE, this, &CTaskMgr::OnFileSize, kRunning);
  fsm_.add_transition(kRunning, CMD_DL_END, kEnded);
  if (folders_.downloadDir.empty()) folders_.downloadDir = GetAppDataDownloadDir();
  if (folders_.driverDir.empty()) folders_.driverDir = GetAppDataDriverDir();
}

CTaskMgr::~CTaskMgr() {
  StopAllTasks();
  indexFile_.Close();
  tempFile_.Close();
  // For a manager destroyed before Finish ran; after Finish claimed_ is already false and this
  // does nothing.
  ReleaseClaim();
}

bool CTaskMgr::OnPacket(const ConnInfo&, uint32_t commandId, KVPacketPtr& packet) {
  try {
    fsm_.post(commandId, packet);
  } catch (...) {
    mimsa::LogUnhandledException("task manager");
  }
  return true;
}

// The key names the local file, the claim and the configuration entry. A usable MD5 from the
// record is preferred, so the same content under two addresses shares one key; otherwise the key
// is the MD5 of the URL text.
std::string CTaskMgr::TaskKey(const DownloadTask& task) {
  if (IsMd5Text(task.record.md5)) return task.record.md5;
  unsigned char digest[16];
  Md5Digest(task.url.data(), task.url.size(), digest);
  return BytesToHex(digest, sizeof digest);
}

bool CTaskMgr::FileMd5Hex(const std::string& path, std::string& hex) { return Md5FileHex(path, hex); }

// Governs the begin and percent notices only; the complete and fail notices test the kind
// themselves.
bool CTaskMgr::ShowsProgress() const {
  return fileInfo_.kind != kDlKindUpdate && fileInfo_.kind != kDlKindSchemeLink;
}

// Returns a bare new packet: each caller either wraps it in a KVPacketPtr or passes it to
// PostToWindow.
KVPacket* CTaskMgr::Notice() const {
  KVPacket* notice = new KVPacket;
  notice->SetRecord(kKeyTaskFileInfo, fileInfo_);
  return notice;
}

// Asks the download channel and reads the answer out of the same packet, so it needs Dispatch to
// run the handler before returning. While the channel is in its exclusive state it has no handler
// for this, and the answer stays 0.
uint8_t CTaskMgr::HallOrDriverDownloading() {
  KVPacketPtr query(new KVPacket);
  uint8_t answer = 0;
  if (Dispatch(CMD_HALLORDRRIVE_DOWNLOADING, query)) {
    const CKeyPair* value = query->Find(kKeyTaskHallOrDriver);
    if (value) value->GetUInt8(answer);
  }
  return answer;
}

// ---- Accepting a request ----------------------------------------------------------------------

bool CTaskMgr::AddTask(const DownloadTask& task) {
  // True tells the download channel to keep this manager: transfers are running, or a check failed
  // and the end notice posted by Finish will remove it. False tells it to drop the manager: the
  // file was already there, the temporary file did not open, or the first transfer could not
  // start. Only that last case posts no end notice and leaves the state at kRunning.
  request_ = task;
  FillDownloadFileInfo(fileInfo_, request_);
  taskKey_ = TaskKey(request_);
  const std::string& folder =
      fileInfo_.kind == kDlKindDriver ? folders_.driverDir : folders_.downloadDir;
  filePath_ = folder + "\\" + taskKey_;
  fileInfo_.localPath = filePath_;
  startTick_ = GetTickCount();
  bytesThisRun_ = 0;

  const Ondrel::Url url(request_.url);
  if (!url.isValid()) {
    Finish(kTaskBadUrl);
    return true;
  }
  // What is installed or run afterwards must be checkable.
  if (IsProgramKind(fileInfo_.kind) && fileInfo_.md5.size() != 32) {
    DebugLine("no MD5 for a program or package:", request_.url, static_cast<uint32_t>(fileInfo_.kind));
    Finish(kTaskMd5Required);
    return true;
  }

  CreateDirectoryTree(folder);
  indexPath_ = filePath_ + kIndexSuffix;
  if (AlreadyDownloaded()) return false;

  {
    std::lock_guard<std::mutex> guard(ClaimLock());
    // The claim is lower-cased because Windows paths ignore case; insert reports false when
    // another manager already holds the path.
    claimed_ = Claims().insert(ToLowerAscii(filePath_)).second;
  }
  if (!claimed_) {
    DebugLine("another download writes", filePath_, connId_);
    // claimed_ is false here, so the ReleaseClaim inside Finish leaves the other download's claim
    // alone.
    Finish(kTaskFileInUse);
    return true;
  }

  const bool resumed = StartFromIndex();
  // Without an index to resume from every block is fetched again; old bytes past the end of the
  // file as it is now would stay behind it.
  if (!tempFile_.Open(filePath_ + kTempSuffix, resumed ? 11 : 10)) {
    Finish(kTaskTempFileFailed);
    return false;
  }
  SetTimer(kCompletionTimer, timing_.completionCheckMs, false);

  if (resumed) {
    // A segment that was already complete has equal start and end blocks, an empty range for which
    // Start starts nothing; the completion check then counts it as done.
    for (uint32_t i = 0; i < segments_.size(); ++i) {
      segments_[i].task = new CDlTask(GetContext(), connId_);
      request_.firstBlock = segments_[i].startBlock;
      request_.endBlock = segments_[i].endBlock;
      // The timer id is the segment's index in segments_, and OnTimeout relies on that, so
      // segments must not be reordered while timers run.
      SetTimer(static_cast<uint16_t>(i), timing_.segmentStallMs, false);
      segments_[i].task->Start(request_);
    }
    if (ShowsProgress()) GetContext()->PostToWindow(CMD_BEG_DL, Notice());
  } else {
    CDlTask* first = new CDlTask(GetContext(), connId_);
    // As the download channel builds it, the request still has blocks 0 and 0, which means the
    // whole file; OnFileSize narrows this later.
    if (!first->Start(request_)) {
      // Only a transfer that cannot be made at all: the download channel discards this manager.
      delete first;
      return false;
    }
    DownloadSegment segment;
    segment.task = first;
    segments_.push_back(segment);
    if (ShowsProgress()) GetContext()->PostToWindow(CMD_BEG_DL, Notice());
    SetTimer(0, timing_.segmentStallMs, false);
  }
  // One timer for the whole download, pushed back by OnData whenever a block arrives from any
  // segment.
  SetTimer(kInactivityTimer, timing_.inactivityMs, true);
  return true;
}

// Looks up the path stored by an earlier CompleteFile and, if the file is still there and matches
// the MD5 when one is given, sends the notices of a finished download without any transfer.
bool CTaskMgr::AlreadyDownloaded() {
  if (!config_) return false;
  const std::string stored = config_->GetString(taskKey_, "");
  if (stored.empty() || !FileExists(stored)) return false;
  if (fileInfo_.md5.size() == 32) {
    // Final names are shared between downloads: the file on this path may be another one now.
    std::string hex;
    // Only the expected text is lower-cased, so this relies on the computed hex being lower case.
    if (!FileMd5Hex(stored, hex) || hex != ToLowerAscii(fileInfo_.md5)) {
      DebugLine("stored file differs from its MD5, downloading again:", stored, connId_);
      return false;
    }
  }
  fileInfo_.localPath = stored;
  GetContext()->AddDlFileInfo(fileInfo_);
  if (IsSelfUpdateKind(fileInfo_.kind)) {
    KVPacketPtr done(Notice());
    Post(CMD_AU_DLCOMPLETE, done);
  }
  if (fileInfo_.kind != kDlKindUpdate) {
    KVPacket* notice = Notice();
    notice->SetUInt8(kKeyTaskHallOrDriver, HallOrDriverDownloading());
    GetContext()->PostToWindow(CMD_DL_COMPLETE, notice);
  }
  // AddTask returns false after this, so the channel holds no entry for the notice; it still
  // matters for an exclusive update, whose end reopens the channel.
  PostEnd(kTaskOk);
  fsm_.set_state(kEnded);
  return true;
}

// Opens the index file; true when it held segments to resume (segments_ and receivedBytes_ set).
bool CTaskMgr::StartFromIndex() {
  // Index and data are useful only together. If either is missing, a new index is opened and the
  // download starts from the first block.
  if (!FileExists(indexPath_) || !FileExists(filePath_ + kTempSuffix)) {
    indexOpen_ = indexFile_.Open(indexPath_, 10);
    return false;
  }
  indexOpen_ = indexFile_.Open(indexPath_, 11);
  const int64_t size = indexOpen_ ? indexFile_.GetSize() : -1;
  // An empty or oversized index is not read, but the file stays open and WriteIndex overwrites it
  // from offset 0 after the next block.
  if (size < 1 || size > kMaxIndexSize) return false;
  ByteVector bytes(static_cast<size_t>(size));
  if (indexFile_.ReadAt(0, bytes.data(), static_cast<uint32_t>(size)) != size) return false;
  PacketReader reader(bytes);
  try {
    uint32_t count = 0;
    reader.ReadUInt32(count);
    // A count larger than the record holds makes a read throw; the handler below then drops the
    // segments read so far, and the download starts over.
    for (uint32_t i = 0; i < count; ++i) {
      DownloadSegment segment;
      uint32_t start = 0;
      reader.ReadUInt32(start).ReadUInt32(segment.endBlock).ReadUInt32(segment.nextBlock);
      segment.startBlock = segment.nextBlock;  // resume where it stopped
      segments_.push_back(segment);
    }
    // Restores the total so that progress continues from where it was; bytesThisRun_ stays 0
    // because it counts only what this run fetches.
    reader.ReadUInt32(receivedBytes_);
  } catch (const char*) {
    segments_.clear();
    receivedBytes_ = 0;
  }
  return !segments_.empty();
}

// Rewrites the whole record from offset 0: 4 bytes of count, 12 per segment and 4 for the received
// bytes, so 20 bytes for one segment and 68 for five.
void CTaskMgr::WriteIndex() {
  ByteVector bytes(4 + 12 * segments_.size() + 4);
  PacketWriter writer(bytes);
  writer.WriteUInt32(static_cast<uint32_t>(segments_.size()));
  for (const DownloadSegment& segment : segments_) {
    writer.WriteUInt32(segment.startBlock).WriteUInt32(segment.endBlock).WriteUInt32(segment.nextBlock);
  }
  writer.WriteUInt32(receivedBytes_);
  indexFile_.WriteAt(0, bytes.data(), writer.used);
}

// ---- Handlers ---------------------------------------------------------------------------------

void CTaskMgr::OnTimeout(KVPacketPtr& packet) {
  // The timer's id arrives in the packet's sequence field.
  const uint16_t id = packet->sequence;
  if (id == kInactivityTimer) {
    // Clearing the segments loses no progress: the index on disk was saved with the last accepted
    // block, and Finish deletes neither file for this code, so a later request can resume.
    StopAllTasks();
    Finish(kTaskNoData);
    return;
  }
  if (id == kCompletionTimer) {
    CheckCompletion();
    return;
  }
  // A timer command may still arrive after its segment has been removed.
  if (id >= segments_.size()) return;
  DownloadSegment& segment = segments_[id];
  if (segment.Complete()) {
    KillTimer(id);
    segment.task->Stop();
    return;
  }
  // No block for a whole interval: start again from the next block expected.
  segment.task->Stop();
  // startBlock must move together with the request's first block, because OnData finds the segment
  // by comparing the two.
  segment.startBlock = segment.nextBlock;
  request_.firstBlock = segment.nextBlock;
  request_.endBlock = segment.task->EndBlock();
  segment.task->Start(request_);
  ++restarts_;
}

void CTaskMgr::OnData(KVPacketPtr& packet) {
  const CKeyPair* data = packet->Find(kKeyDlBytes);
  // An empty or wrongly typed packet does not count as activity, so it leaves the inactivity timer
  // running.
  if (!data || data->Type() != kKeyBuffer || data->Bytes().empty()) return;
  const ByteVector& bytes = data->Bytes();
  // Done before the order check below: blocks that get dropped still show that the server is
  // sending.
  ResetTimer(kInactivityTimer, timing_.inactivityMs);
  uint32_t block = 0, first = 0;
  if (const CKeyPair* value = packet->Find(kKeyDlBlock)) value->GetUInt32(block);
  if (const CKeyPair* value = packet->Find(kKeyDlSegment)) value->GetUInt32(first);

  int segmentIndex = -1;
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i].startBlock == first) {
      segmentIndex = static_cast<int>(i);
      break;
    }
  }
  if (segmentIndex >= 0) {
    const DownloadSegment& segment = segments_[segmentIndex];
    // Out of order, or beyond the segment's end (its transfer does not stop there).
    if (segment.Complete() || segment.nextBlock != block) return;
  }
  // The offset is computed in 64 bits: with 32768-byte blocks, block 3 lands at 98304, and block
  // 131072 is already at 4 GiB, past what 32 bits hold.
  if (!tempFile_.WriteAt(static_cast<int64_t>(block) * kBlockSize, bytes.data(),
                         static_cast<uint32_t>(bytes.size()))) {
    Finish(kTaskWriteFailed);
    return;
  }
  receivedBytes_ += static_cast<uint32_t>(bytes.size());
  bytesThisRun_ += static_cast<uint32_t>(bytes.size());
  if (segmentIndex >= 0) segments_[segmentIndex].nextBlock += 1;
  // Saved after the data is written, so an interruption between the two only causes this block to
  // be fetched again.
  if (indexOpen_) WriteIndex();
  PostProgress();
  if (segmentIndex >= 0) ResetTimer(static_cast<uint16_t>(segmentIndex), timing_.segmentStallMs);
  // Must stay last: it may call Finish, which deletes the segments used above.
  CheckCompletion();
}

void CTaskMgr::PostProgress() {
  // The size is 0 until OnFileSize has accepted one, so a download of unknown size sends no
  // percent notices.
  if (fileSize_ == 0 || receivedBytes_ > fileSize_ || !ShowsProgress()) return;
  // For 1,500,000 of 4,000,000 bytes this gives 375. The product is taken in 64 bits because it
  // would overflow 32 bits from about 4.3 million bytes on.
  const uint32_t permille = static_cast<uint32_t>(uint64_t(receivedBytes_) * 1000 / fileSize_);
  // One notice per step of the per-mille value, and always the last one.
  if (permille == lastPermille_ && receivedBytes_ != fileSize_) return;
  lastPermille_ = permille;
  KVPacket* notice = Notice();
  notice->SetUInt32(kKeyTaskPermille, permille);
  notice->SetUInt8(kKeyTaskHallOrDriver, HallOrDriverDownloading());
  GetContext()->PostToWindow(CMD_DL_PERCENT, notice);
}

// A transfer that ended with another status changes nothing here; the segment's stall timer starts
// it again from nextBlock.
void CTaskMgr::OnTransferComplete(KVPacketPtr& packet) {
  uint32_t first = 0;
  if (const CKeyPair* value = packet->Find(kKeyDlSegment)) value->GetUInt32(first);
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i].startBlock != first) continue;
    // A transfer to the end of a file of unknown size: its end is where it ended.
    if (packet->status == kTaskOk && i + 1 == segments_.size()) {
      // With nextBlock at 7 both values become 8. The end is then never 0, which would still mean
      // up to the end of the file. CheckCompletion is not called here; the completion timer picks
      // the change up.
      segments_[i].nextBlock += 1;
      segments_[i].endBlock = segments_[i].nextBlock;
      // Kept on disk too: a request after an interruption from here on finds it complete.
      if (indexOpen_) WriteIndex();
    }
    return;
  }
}

void CTaskMgr::OnFileName(KVPacketPtr& packet) {
  packet->GetString(kKeyDlFileName, fileInfo_.fileName);
}

void CTaskMgr::OnFileSize(KVPacketPtr& packet) {
  uint32_t size = 0;
  if (const CKeyPair* value = packet->Find(kKeyDlFileSize)) value->GetUInt32(size);
  // Zero, or all bits set for an unknown size, leaves the download as a single transfer.
  if (size == 0 || size == 0xFFFFFFFFu) return;
  fileSize_ = size;
  // Once split, or resumed with several segments, a further size notice only updates fileSize_.
  if (segments_.size() != 1 || fileSize_ <= kSplitAbove) return;
  // Both divisions round up. If kMaxSegments is 5, a file of 10,000,000 bytes has 306 blocks, 62
  // per segment: 0-62, 62-124, 124-186, 186-248 and, cut by the min below, 248-306, each end
  // exclusive.
  const uint32_t blocks = static_cast<uint32_t>((fileSize_ + kBlockSize - 1) / kBlockSize);
  const uint32_t per = (blocks + kMaxSegments - 1) / kMaxSegments;
  // The first transfer runs on; blocks beyond its new end are dropped.
  segments_[0].endBlock = per;
  for (uint32_t i = 1; i < kMaxSegments; ++i) {
    DownloadSegment segment;
    segment.startBlock = i * per;
    segment.endBlock = std::min(segment.startBlock + per, blocks);
    segment.nextBlock = segment.startBlock;
    segment.task = new CDlTask(GetContext(), connId_);
    request_.firstBlock = segment.startBlock;
    request_.endBlock = segment.endBlock;
    segment.task->Start(request_);
    SetTimer(static_cast<uint16_t>(i), timing_.segmentStallMs, false);
    segments_.push_back(segment);
  }
}

// ---- The end ----------------------------------------------------------------------------------

void CTaskMgr::CheckCompletion() {
  // An empty list would pass the loop as complete, for instance after StopAllTasks, and finish a
  // download that has no data. The state test keeps Finish from running twice.
  if (segments_.empty() || fsm_.current_state() != kRunning) return;
  bool all = true;
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i].Complete()) {
      KillTimer(static_cast<uint16_t>(i));
      // Stopped at once, even while other segments run: the first transfer of a split file would
      // otherwise go on past its segment's end.
      segments_[i].task->Stop();
    } else {
      all = false;
    }
  }
  if (all) Finish(kTaskOk);
}

// Deletes the transfers and their timers but posts nothing and keeps the files. The inactivity
// timer is left running, so a manager stopped from outside that is not destroyed first still ends
// with kTaskNoData.
void CTaskMgr::StopAllTasks() {
  for (size_t i = 0; i < segments_.size(); ++i) {
    KillTimer(static_cast<uint16_t>(i));
    if (segments_[i].task) segments_[i].task->Stop();
    delete segments_[i].task;
  }
  segments_.clear();
  KillTimer(kCompletionTimer);
}

uint32_t CTaskMgr::CompleteFile() {
  const std::string tempPath = filePath_ + kTempSuffix;
  if (fileInfo_.md5.size() == 32) {
    const double start = Seconds();
    std::string hex;
    const bool read = FileMd5Hex(tempPath, hex);
    md5Seconds_ = Seconds() - start;
    if (!read || hex != ToLowerAscii(fileInfo_.md5)) {
      // Both files go: resuming from this index would only lead back to the same wrong data, so
      // the next request starts from nothing.
      DeleteFileA(tempPath.c_str());
      DeleteFileA(indexPath_.c_str());
      return kTaskMd5Mismatch;
    }
  }
  const std::string& name = fileInfo_.fileName;
  const size_t dot = name.rfind('.');
  // The last dot decides: "setup.v2.exe" gives ".exe", and a name without a dot gives no
  // extension.
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  // Drivers and files without a server name keep the key as their name; others go to the download
  // folder under the server's name.
  const std::string finalPath = (name.empty() || fileInfo_.kind == kDlKindDriver)
                                    ? filePath_ + extension
                                    : folders_.downloadDir + "\\" + name;
  bool renamed = false;
  for (uint32_t attempt = 0; attempt < kRenameAttempts && !renamed; ++attempt) {
    // MoveFileA fails when the target exists, so an older file of that name is deleted and the
    // move tried again.
    renamed = MoveFileA(tempPath.c_str(), finalPath.c_str()) != 0;
    if (!renamed) DeleteFileA(finalPath.c_str());
  }
  if (!renamed) {
    // The data and the index stay, so the next request for it tries the rename again.
    DebugLine("cannot rename the finished file to", finalPath, GetLastError());
    return kTaskRenameFailed;
  }
  DeleteFileA(indexPath_.c_str());
  fileInfo_.localPath = finalPath;
  if (config_) {
    // AlreadyDownloaded finds the file through this entry on the next request with the same key.
    config_->SetString(taskKey_, finalPath);
    // The time is left alone when nothing was fetched in this run, as when only the rename was
    // outstanding.
    if (bytesThisRun_ > 0) {
      config_->SetString(taskKey_ + kDlTimeSuffix,
                         std::to_string(static_cast<long long>(std::time(nullptr))));
    }
    config_->Save();
  }
  return kTaskOk;
}

// The single way out for checks, failures and success alike. It deletes the segments, so a caller
// must not touch them afterwards.
void CTaskMgr::Finish(uint32_t code) {
  // Both files are closed first because CompleteFile reads, renames and deletes them by path.
  indexFile_.Close();
  indexOpen_ = false;
  tempFile_.Close();
  if (code == kTaskOk) code = CompleteFile();

  if (code == kTaskOk) {
    // The unsigned difference stays right when the tick counter wraps once during the download.
    const uint32_t elapsed = GetTickCount() - startTick_;
    uint32_t speed = kSpeedUnknown;
    if (elapsed > 10 && bytesThisRun_ > 0) {
      // 5,000,000 bytes in 2000 ms give 2,500,000 per second. Only this run's bytes count, so a
      // resumed part does not inflate the speed, and the cap keeps a real speed from equalling
      // kSpeedUnknown.
      const uint64_t perSecond = uint64_t(bytesThisRun_) * 1000 / elapsed;
      speed = perSecond >= kSpeedUnknown ? kSpeedUnknown - 1 : static_cast<uint32_t>(perSecond);
    }
    if (IsSelfUpdateKind(fileInfo_.kind)) {
      KVPacketPtr done(Notice());
      Post(CMD_AU_DLCOMPLETE, done);
    }
    // A plain self-update is reported to the update channel alone, an exclusive one to both, and
    // other kinds to the window alone.
    if (fileInfo_.kind != kDlKindUpdate) {
      GetContext()->AddDlFileInfo(fileInfo_);
      KVPacket* notice = Notice();
      notice->SetUInt32(kKeyTaskSpeed, speed);
      notice->SetUInt8(kKeyTaskHallOrDriver, HallOrDriverDownloading());
      GetContext()->PostToWindow(CMD_DL_COMPLETE, notice);
    }
  } else if (fileInfo_.kind != kDlKindUpdate) {
    KVPacket* notice = Notice();
    notice->SetUInt32(kKeyTaskSpeed, kSpeedUnknown);
    notice->SetUInt32(kKeyTaskResult, code);
    GetContext()->PostToWindow(CMD_DL_FAIL, notice);
  }

  // Sent for every kind and result, including a failed plain self-update, which gets no window
  // notice.
  PostEnd(code);

  StopAllTasks();
  fsm_.set_state(kEnded);
  // Released only after the rename, so another download of the same key cannot open the temporary
  // file while this one still needs it.
  ReleaseClaim();
}

// Carries this task manager's connection id: the download channel forgets an entry only on the
// end of the task manager it holds, not on a late one of a task manager it has replaced.
void CTaskMgr::PostEnd(uint32_t code) {
  KVPacketPtr end(new KVPacket);
  end->status = static_cast<uint16_t>(code);
  end->connId = connId_;
  // The same text the download channel uses as its map key.
  end->SetString(kKeyTaskUrl, request_.url);
  Post(CMD_DOWNLOAD_COMPLETE, end);
}

void CTaskMgr::ReleaseClaim() {
  if (!claimed_) return;
  std::lock_guard<std::mutex> guard(ClaimLock());
  // Must use the same lower-cased path as the insert in AddTask, or the claim would stay and block
  // later downloads of this key.
  Claims().erase(ToLowerAscii(filePath_));
  claimed_ = false;
}
