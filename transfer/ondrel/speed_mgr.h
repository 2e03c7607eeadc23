// The per-kind rate limiter and byte counter shared by every transfer of the process. A limit is
// a number of bytes per window of 1000 ms; windows are opened by the next charge that finds the
// current one older than that, not by a timer.
#pragma once

#include <cstdint>

#include "foundation/mimsa_lock.h"
#include "foundation/mimsa_memory.h"

namespace Ondrel {

class CSpeedMgr : public mimsa::noncopyable {
 public:
  enum Type {
    TYPE_ALL_DOWNLOAD = 0,
    TYPE_HTTP_DOWNLOAD = 1,
    TYPE_P2P_DOWNLOAD = 2,
    TYPE_P2P_UPLOAD = 3,
    TYPE_P2P_CTRLUPLOAD = 4,
  };

  // What GetRemaining answers without a limit.
  static constexpr uint32_t kNoLimitRemaining = 0x0FFFFFFF;
  static constexpr uint32_t kWindowMs = 1000;

  // Milliseconds since some start, wrapping at 32 bits like GetTickCount.
  using TickSource = uint32_t (*)();

  // The process-wide manager of a kind, made on first use; an unknown kind selects
  // TYPE_ALL_DOWNLOAD.
  static CSpeedMgr& Instance(int type);

  // A manager of its own, for a caller that keeps it (the process-wide ones use GetTickCount).
  explicit CSpeedMgr(TickSource ticks = nullptr);

  // Counts bytes against the limit; true, with the wait to suggest, when the window is over it.
  bool Charge(uint32_t bytes, uint32_t& waitMs);
  // Counts bytes without testing the limit, only while counting is on.
  void Account(uint32_t bytes);
  // Bytes still allowed in the current window.
  uint32_t GetRemaining();
  uint32_t GetLimitKB();

  // Nothing in the program sets these; they are how a limit or the counting would be put in place.
  void SetLimit(uint32_t bytesPerSecond);
  void SetCounting(bool counting);

  uint64_t totalBytes();
  uint32_t windowBytes();

 private:
  mimsa::lock::critical_section lock_;
  uint64_t totalBytes_ = 0;
  uint32_t windowBytes_ = 0;
  uint32_t windowStart_;
  uint32_t limit_ = 0;
  bool counting_ = false;
  TickSource ticks_;
};

}  // namespace Ondrel
