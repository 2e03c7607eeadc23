// CTaskMgr: carries one download from its request to its end. It decides where the file goes,
// recognises a file downloaded before, resumes from the index file, splits a large file into up
// to five segments fetched at once by CDlTask transfers, writes the blocks where they belong in
// the temporary file, keeps the index file current, restarts stalled segments, reports progress,
// checks the MD5, gives the file its final name, records it in "dlconfig.conf" and reports the
// end to the logic window, the download channel and, for a self-update, the update channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/channel.h"
#include "foundation/dl_file_info.h"
#include "foundation/raw_file.h"
#include "foundation/statemachine.h"
#include "transfer/tasks/download_task.h"

class CDlTask;
class ConfFile;

// Result codes of a download (header of CMD_DOWNLOAD_COMPLETE, key 6 of CMD_DL_FAIL).
enum TaskResult : uint32_t {
  kTaskOk = 0,
  kTaskNoData = 1,           // no block arrived for the inactivity interval
  kTaskTempFileFailed = 12,  // the temporary file cannot be opened
  kTaskWriteFailed = 13,     // writing a block failed
  kTaskBadUrl = 14,          // the URL is not usable (only http and ftp are)
  kTaskMd5Mismatch = 16,     // the file is not the one the record names
  kTaskMd5Required = 17,     // a program or package to install or run came without an MD5
  kTaskFileInUse = 18,       // another running download writes the same local file
  kTaskRenameFailed = 19,    // the finished file could not be given its final name
};

// Keys of the task manager's notices.
enum TaskMgrKey : int32_t {
  kKeyTaskUrl = 2,         // string: the download's URL (CMD_DOWNLOAD_COMPLETE)
  kKeyTaskFileInfo = 5,    // DlFileInfo
  kKeyTaskResult = 6,      // u32: result code (CMD_DL_FAIL)
  kKeyTaskPermille = 7,    // u32: received bytes * 1000 / file size
  kKeyTaskSpeed = 23,      // u32: bytes per second, all bits set when not known
  kKeyTaskHallOrDriver = 27,  // u8: a hall app or driver package is being downloaded
};

// Intervals of a task manager; tests shorten them.
struct TaskMgrTiming {
  uint32_t segmentStallMs = 10000;   // a segment without a block for this long is restarted
  uint32_t completionCheckMs = 10000;
  uint32_t inactivityMs = 120000;    // no block at all for this long ends the download
};

// Where the files go; an empty folder means the user's AppData one.
struct TaskFolders {
  std::string downloadDir;
  std::string driverDir;
};

class CTaskMgr : public CChannel {
 public:
  enum FSM_STATE { kRunning = 0, kEnded = 1 };
  using Machine = mimsa::flowcontrol::packet_statemachine<CTaskMgr>;

  static constexpr uint32_t kBlockSize = 32768;
  static constexpr uint32_t kMaxSegments = 5;
  static constexpr uint64_t kSplitAbove = 655360;  // bytes
  static constexpr uint16_t kCompletionTimer = 65530;
  static constexpr uint16_t kInactivityTimer = 65534;
  static constexpr uint32_t kRenameAttempts = 5;
  static constexpr uint32_t kSpeedUnknown = 0xFFFFFFFFu;

  // `config` is the download channel's "dlconfig.conf" (not owned).
  CTaskMgr(AppContext* context, ConfFile* config, const TaskFolders& folders = TaskFolders(),
           const TaskMgrTiming& timing = TaskMgrTiming());
  ~CTaskMgr() override;

  // Accepts the request and starts it. True: keep this task manager (it runs, or it has already
  // posted its end); false: discard it.
  bool AddTask(const DownloadTask& task);
  // Stops and deletes every segment's transfer and their timers.
  void StopAllTasks();
  void Stop() override { StopAllTasks(); }
  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override;

  DlFileInfo GetDlFileInfo() const { return fileInfo_; }
  // The id every post of this task manager's transfers carries; never given to another one in
  // this process, so blocks still queued for a task manager that is gone reach nobody.
  uint32_t ConnectionId() const { return connId_; }
  // Dispatcher thread only.
  FSM_STATE State() const { return fsm_.current_state(); }
  // Still fetching: not ended and holding at least one segment's transfer (StopAllTasks leaves
  // none). Dispatcher thread only.
  bool IsFetching() const { return State() == kRunning && !segments_.empty(); }

  // The task key: the record's MD5 text when it is 32 hexadecimal digits, otherwise the MD5 of
  // the URL text in lower-case hexadecimal. It names the files of the download.
  static std::string TaskKey(const DownloadTask& task);
  // Streams the file through MD5; false when it cannot be opened or read.
  static bool FileMd5Hex(const std::string& path, std::string& hex);

  // Figures for benchmarks.
  uint32_t SegmentRestarts() const { return restarts_; }
  double Md5Seconds() const { return md5Seconds_; }

 private:
  struct DownloadSegment {
    CDlTask* task = nullptr;  // owned
    uint32_t startBlock = 0;  // also the identity in the transfer's posts
    uint32_t endBlock = 0;    // exclusive; 0 up to the end of the file
    uint32_t nextBlock = 0;
    bool Complete() const { return endBlock != 0 && nextBlock != 0 && nextBlock >= endBlock; }
  };

  // Handlers, in the order of the table.
  void OnTimeout(KVPacketPtr& packet);
  void OnData(KVPacketPtr& packet);
  void OnTransferComplete(KVPacketPtr& packet);
  void OnFileName(KVPacketPtr& packet);
  void OnFileSize(KVPacketPtr& packet);

  bool StartFromIndex();
  void StartSegment(uint32_t index);
  void WriteIndex();
  void PostProgress();
  void CheckCompletion();
  void Finish(uint32_t code);
  // Verifies, renames and records the finished file; the code the download ends with.
  uint32_t CompleteFile();
  bool AlreadyDownloaded();
  uint8_t HallOrDriverDownloading();
  KVPacket* Notice() const;
  void ReleaseClaim();
  void PostEnd(uint32_t code);
  bool ShowsProgress() const;

  Machine fsm_;
  const uint32_t connId_;
  ConfFile* config_;
  TaskFolders folders_;
  TaskMgrTiming timing_;
  std::vector<DownloadSegment> segments_;
  DlFileInfo fileInfo_;
  DownloadTask request_;
  std::string taskKey_;
  std::string filePath_;  // the key file; the temporary and index files add their suffixes
  RawFile tempFile_;
  RawFile indexFile_;
  bool indexOpen_ = false;
  std::string indexPath_;
  uint64_t fileSize_ = 0;
  uint32_t receivedBytes_ = 0;
  uint32_t bytesThisRun_ = 0;
  uint32_t startTick_ = 0;
  uint32_t lastPermille_ = 0xFFFFFFFFu;
  bool claimed_ = false;
  uint32_t restarts_ = 0;
  double md5Seconds_ = 0;
};
