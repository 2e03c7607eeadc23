// The timers of the channels, run by the message bus: each check (about every 100 ms, on the
// dispatcher thread) calls every expired timer's channel with a CMD_TIMEOUT packet. Changes made
// while a check runs, also by the handlers it calls, are deferred and applied between calls.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "foundation/mimsa_lock.h"

class CChannel;
class ChannelTimerManager;

// One per registered channel.
struct ChannelTimerHandle {
  ChannelTimerManager* manager;
  CChannel* channel;
};

struct ChannelTimer {
  ChannelTimerHandle* handle = nullptr;
  uint32_t id = 0;        // u16 chosen by the channel
  uint32_t interval = 0;  // milliseconds
  uint32_t start = 0;     // tick count of the start or the last restart
  bool once = false;
  uint32_t restarts = 0;  // raised by every restart: tells a re-armed timer from a spent one
};

// Milliseconds since boot, 32 bits (GetTickCount); tests put a clock of their own here.
using TickSource = uint32_t (*)();

class ChannelTimerManager {
 public:
  // `lock` is the bus's channel lock, shared with the channel map.
  explicit ChannelTimerManager(mimsa::lock::critical_section& lock);
  ~ChannelTimerManager();
  ChannelTimerManager(const ChannelTimerManager&) = delete;
  ChannelTimerManager& operator=(const ChannelTimerManager&) = delete;

  ChannelTimerHandle* Register(CChannel* channel);
  // Removes the handle and every timer of it; during a check its timers fire no more.
  void Unregister(ChannelTimerHandle* handle);

  bool Set(ChannelTimerHandle* handle, uint32_t id, uint32_t interval, bool once);
  void Kill(ChannelTimerHandle* handle, uint32_t id);
  bool Reset(ChannelTimerHandle* handle, uint32_t id, uint32_t interval);

  // Calls every expired timer's channel, on this thread, without the lock held.
  void Check();

  // The expiry test against a tick value; after the 32-bit tick count wrapped it counts one
  // millisecond more.
  static bool IsExpired(uint32_t start, uint32_t interval, uint32_t now);

  TickSource SetTickSource(TickSource source);
  uint32_t Now() const { return tick_(); }
  size_t TimerCount();
  bool HasTimer(ChannelTimerHandle* handle, uint32_t id);

 private:
  using Key = std::pair<ChannelTimerHandle*, uint32_t>;
  struct Deferred {
    ChannelTimer timer;
    bool add;
  };

  // The timer as it will be once the deferred changes are applied, or null.
  ChannelTimer* FindEffective(const Key& key);
  void Restart(ChannelTimer& timer, uint32_t interval);
  void ApplyDeferred();
  bool IsRegistered(ChannelTimerHandle* handle) const { return handles_.count(handle) != 0; }

  mimsa::lock::critical_section& lock_;
  std::set<ChannelTimerHandle*> handles_;
  std::map<Key, ChannelTimer> timers_;
  bool changed_ = false;
  bool checking_ = false;
  std::vector<Deferred> deferred_;
  // Handles unregistered during a check, freed when it ends.
  std::vector<ChannelTimerHandle*> retired_;
  TickSource tick_;
};
