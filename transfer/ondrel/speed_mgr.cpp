/*
 * Counts bytes per window of time against an optional limit and tells callers how many more may
 * pass. Instance makes one manager per kind on first use, and each guards its counters with its
 * own lock_. GetRemaining goes through Charge with zero bytes, so an expired window is renewed
 * before the rest is worked out; lock_ must therefore be re-entrant. A limit of 0 means none.
 */
#include "transfer/ondrel/speed_mgr.h"

#include <windows.h>

namespace Ondrel {

namespace {

uint32_t SystemTicks() { return GetTickCount(); }

constexpr int kTypeCount = 5;

// The managers live until the process ends; the ones that were made are deleted at exit.
struct Managers {
  CSpeedMgr* byType[kTypeCount] = {};
  ~Managers() {
    for (CSpeedMgr*& manager : byType) {
      delete manager;
      manager = nullptr;
    }
  }
};

mimsa::lock::critical_section& CreationLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}

Managers& TheManagers() {
  static Managers managers;
  return managers;
}

}  // namespace

CSpeedMgr& CSpeedMgr::Instance(int type) {
  if (type < 0 || type >= kTypeCount) type = TYPE_ALL_DOWNLOAD;
  // Held across the test and the creation, so two first callers cannot both make a manager for the
  // same slot.
  mimsa::lock::scoped_lock<> guard(CreationLock());
  CSpeedMgr*& slot = TheManagers().byType[type];
  if (!slot) slot = new CSpeedMgr();
  return *slot;
}

CSpeedMgr::CSpeedMgr(TickSource ticks) : ticks_(ticks ? ticks : &SystemTicks) {
  windowStart_ = ticks_();
}

bool CSpeedMgr::Charge(uint32_t bytes, uint32_t& waitMs) {
  mimsa::lock::scoped_lock<> guard(lock_);
  waitMs = 0;
  if (limit_ == 0) return false;
  const uint32_t now = ticks_();
  // Unsigned difference, so a wrap of the tick count still measures the time passed.
  if (now - windowStart_ > kWindowMs) {
    windowBytes_ = 0;
    windowStart_ = now;
  }
  windowBytes_ += bytes;
  totalBytes_ += bytes;
  // Strictly over: with a limit of 1000, a total of 1000 still passes and 1001 asks for a wait.
  if (windowBytes_ > limit_) {
    waitMs = kWindowMs;
    return true;
  }
  return false;
}

void CSpeedMgr::Account(uint32_t bytes) {
  mimsa::lock::scoped_lock<> guard(lock_);
  if (!counting_) return;
  windowBytes_ += bytes;
  totalBytes_ += bytes;
}

uint32_t CSpeedMgr::GetRemaining() {
  mimsa::lock::scoped_lock<> guard(lock_);
  if (limit_ == 0) return kNoLimitRemaining;
  uint32_t waitMs;
  // A window filled exactly to the limit is not over it for Charge, so the second test is what
  // answers 0 then.
  if (Charge(0, waitMs) || windowBytes_ >= limit_) return 0;
  return limit_ - windowBytes_;
}

uint32_t CSpeedMgr::GetLimitKB() {
  mimsa::lock::scoped_lock<> guard(lock_);
  return limit_ / 1024;
}

void CSpeedMgr::SetLimit(uint32_t bytesPerSecond) {
  mimsa::lock::scoped_lock<> guard(lock_);
  limit_ = bytesPerSecond;
}

void CSpeedMgr::SetCounting(bool counting) {
  mimsa::lock::scoped_lock<> guard(lock_);
  counting_ = counting;
}

uint64_t CSpeedMgr::totalBytes() {
  mimsa::lock::scoped_lock<> guard(lock_);
  return totalBytes_;
}

uint32_t CSpeedMgr::windowBytes() {
  mimsa::lock::scoped_lock<> guard(lock_);
  return windowBytes_;
}

}  // namespace Ondrel
