// CDlTask: one transfer (a range of blocks of one download) run for the task manager that owns
// it. It starts the transfer through a DownloadInterface and turns the transfer's events into bus
// commands for that task manager alone; it receives nothing from the bus and never touches the
// downloaded file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/channel.h"
#include "transfer/ondrel/download_interface.h"
#include "transfer/tasks/download_task.h"

// Keys of the commands a download task posts to its task manager.
enum DlTaskKey : int32_t {
  kKeyDlBytes = 1,        // buffer: the bytes of one block
  kKeyDlFileName = 4,     // string: the name the server gave the file
  kKeyDlBlock = 18,       // u32: the block's index in the file
  kKeyDlSegment = 19,     // u32: the first block of the posting task's range
  kKeyDlFileSize = 20,    // u32: the file size, low half; all bits set when not known
};

class CDlTask : public CChannel, public CCallBackBase {
 public:
  static constexpr uint32_t kBlockSize = 32768;
  static constexpr uint32_t kOpenTimeoutMs = 10000;
  static constexpr uint32_t kMaxAttempts = 5;
  static constexpr uint32_t kRetryWait = 2000;  // steps of 100 ms
  // Five transfer threads can fill the bus's ring faster than one dispatcher empties it, and a
  // full ring drops every channel's commands. A block waits (on its transfer thread) while the
  // ring holds this many posts, at most kRingWaitLimitMs, and not at all once the task stops.
  static constexpr uint32_t kRingHighWater = 768;
  static constexpr uint32_t kRingWaitLimitMs = 5000;

  // Posts go to the task manager whose connection-id filter is `ownerConnId` (its
  // CTaskMgr::ConnectionId).
  CDlTask(AppContext* context, uint32_t ownerConnId);
  ~CDlTask() override;

  bool OnPacket(const ConnInfo&, uint32_t, KVPacketPtr&) override { return true; }
  // Stops and deletes the transfer; a second stop does nothing. Dispatcher thread.
  void Stop() override;

  // Starts (or restarts) the transfer of the request's URL and block range; true when it was
  // started. A range that is empty (end block not 0 and not above the first) starts nothing.
  bool Start(const DownloadTask& request);

  // The transfer's listener, on the transfer's thread.
  int32_t OnEvent(int32_t code, intptr_t a, int32_t b, intptr_t data, void* extra) override;

  uint32_t FirstBlock() const { return firstBlock_.load(std::memory_order_relaxed); }
  uint32_t EndBlock() const { return endBlock_; }
  bool IsStopped() const { return stopped_; }
  uint32_t OwnerConnId() const { return ownerConnId_; }

 private:
  void PostToOwner(uint32_t command, KVPacketPtr packet);
  // Holds a block back while the bus's ring is nearly full (bounded; ends when the task stops).
  void WaitForRingRoom();

  const uint32_t ownerConnId_;
  std::string url_;
  std::atomic<uint32_t> firstBlock_{0};
  uint32_t endBlock_ = 0;
  std::unique_ptr<DownloadInterface> transfer_;
  bool stopped_ = false;
  // Set by Stop before the transfer is told to end; read by the transfer thread's ring wait.
  std::atomic<bool> stopping_{false};
};
