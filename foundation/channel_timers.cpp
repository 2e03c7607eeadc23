#include "foundation/channel_timers.h"

#include <windows.h>

#include "foundation/channel.h"
#include "foundation/command_ids.h"
#include "foundation/debug_log.h"
#include "foundation/unhandled.h"

namespace {

uint32_t SystemTick() { return GetTickCount(); }

using Guard = mimsa::lock::scoped_lock<>;

// A start a little after the walk's tick (a timer restarted or set while the walk ran) is not a
// wrapped tick count: such a timer has not even begun.
bool StartedAfter(uint32_t start, uint32_t now) {
  return start != now && static_cast<uint32_t>(start - now) < 0x80000000u;
}

}  // namespace

ChannelTimerManager::ChannelTimerManager(mimsa::lock::critical_section& lock)
    : lock_(lock), tick_(&SystemTick) {}

ChannelTimerManager::~ChannelTimerManager() {
  for (ChannelTimerHandle* handle : handles_) delete handle;
  for (ChannelTimerHandle* handle : retired_) delete handle;
}

TickSource ChannelTimerManager::SetTickSource(TickSource source) {
  Guard guard(lock_);
  TickSource previous = tick_;
  tick_ = source ? source : &SystemTick;
  return previous;
}

bool ChannelTimerManager::IsExpired(uint32_t start, uint32_t interval, uint32_t now) {
  if (now > start) return now - start >= interval;
  if (now == start) return false;
  return static_cast<uint32_t>(now - start - 1) >= interval;
}

ChannelTimerHandle* ChannelTimerManager::Register(CChannel* channel) {
  ChannelTimerHandle* handle = new ChannelTimerHandle{this, channel};
  Guard guard(lock_);
  handles_.insert(handle);
  return handle;
}

void ChannelTimerManager::Unregister(ChannelTimerHandle* handle) {
  if (!handle) return;
  Guard guard(lock_);
  if (!handles_.erase(handle)) return;
  if (checking_) {
    // The walk may still hold this handle's timers: they are skipped from now on (the handle is
    // no longer registered) and erased with the deferred changes; the handle lives until the
    // check ends so no key can be reused meanwhile.
    for (auto& entry : timers_) {
      if (entry.first.first == handle) deferred_.push_back(Deferred{entry.second, false});
    }
    retired_.push_back(handle);
  } else {
    for (auto it = timers_.begin(); it != timers_.end();) {
      it = (it->first.first == handle) ? timers_.erase(it) : std::next(it);
    }
    delete handle;
  }
  changed_ = true;
}

ChannelTimer* ChannelTimerManager::FindEffective(const Key& key) {
  if (checking_) {
    for (auto it = deferred_.rbegin(); it != deferred_.rend(); ++it) {
      if (it->timer.handle == key.first && it->timer.id == key.second) {
        return it->add ? &it->timer : nullptr;
      }
    }
  }
  auto found = timers_.find(key);
  return found == timers_.end() ? nullptr : &found->second;
}

void ChannelTimerManager::Restart(ChannelTimer& timer, uint32_t interval) {
  timer.start = tick_();
  if (interval != 0) timer.interval = interval;
  ++timer.restarts;
}

bool ChannelTimerManager::Set(ChannelTimerHandle* handle, uint32_t id, uint32_t interval,
                              bool once) {
  Guard guard(lock_);
  if (!handle || !IsRegistered(handle)) return false;
  const Key key(handle, id);
  if (ChannelTimer* existing = FindEffective(key)) {
    Restart(*existing, interval);
    return true;
  }
  ChannelTimer timer;
  timer.handle = handle;
  timer.id = id;
  timer.interval = interval;
  timer.start = tick_();
  timer.once = once;
  if (checking_) {
    deferred_.push_back(Deferred{timer, true});
  } else {
    timers_[key] = timer;
  }
  changed_ = true;
  return true;
}

void ChannelTimerManager::Kill(ChannelTimerHandle* handle, uint32_t id) {
  Guard guard(lock_);
  const Key key(handle, id);
  if (checking_) {
    // Also cancels a timer set earlier in the same check that is not in the map yet.
    if (ChannelTimer* existing = FindEffective(key)) deferred_.push_back(Deferred{*existing, false});
  } else {
    timers_.erase(key);
  }
  changed_ = true;
}

bool ChannelTimerManager::Reset(ChannelTimerHandle* handle, uint32_t id, uint32_t interval) {
  Guard guard(lock_);
  ChannelTimer* existing = FindEffective(Key(handle, id));
  if (!existing) return false;
  Restart(*existing, interval);
  return true;
}

void ChannelTimerManager::ApplyDeferred() {
  for (const Deferred& change : deferred_) {
    const Key key(change.timer.handle, change.timer.id);
    if (change.add) {
      if (IsRegistered(change.timer.handle)) timers_[key] = change.timer;
    } else {
      timers_.erase(key);
    }
  }
  deferred_.clear();
}

size_t ChannelTimerManager::TimerCount() {
  Guard guard(lock_);
  return timers_.size();
}

bool ChannelTimerManager::HasTimer(ChannelTimerHandle* handle, uint32_t id) {
  Guard guard(lock_);
  return FindEffective(Key(handle, id)) != nullptr;
}

void ChannelTimerManager::Check() {
  Guard guard(lock_);
  if (checking_) return;  // a handler running a check of its own: the outer one goes on
  checking_ = true;
  uint32_t now = tick_();
  auto it = timers_.begin();
  while (it != timers_.end()) {
    // While checking_ is set nothing is inserted into or erased from the map except here, so
    // the iterator stays valid across the call.
    ChannelTimer& timer = it->second;
    bool fired = false;
    if (IsRegistered(timer.handle) && !StartedAfter(timer.start, now) &&
        IsExpired(timer.start, timer.interval, now)) {
      fired = true;
      const uint32_t restartsBefore = timer.restarts;
      CChannel* channel = timer.handle->channel;
      KVPacketPtr packet(new KVPacket);
      packet->commandId = CMD_TIMEOUT;
      packet->sequence = static_cast<uint16_t>(timer.id);
      const ConnInfo none;
      lock_.leave();
      try {
        channel->OnPacket(none, CMD_TIMEOUT, packet);
      } catch (const char* what) {
        // A handler's failure ends only its own call.
        DebugLog("bus", "timer %u of a channel ended early: %s\n", static_cast<unsigned>(timer.id),
                 what ? what : "?");
      } catch (...) {
        mimsa::LogUnhandledException("channel timer");
      }
      lock_.enter();
      if (timer.once) {
        // A once timer its handler set again keeps running.
        if (timer.restarts == restartsBefore) {
          it = timers_.erase(it);
          changed_ = true;
        } else {
          ++it;
        }
      } else {
        timer.start = tick_();
        ++it;
      }
    } else {
      ++it;
    }
    if (fired && changed_) {
      const bool restart = !deferred_.empty();
      ApplyDeferred();
      changed_ = false;
      if (restart) {
        it = timers_.begin();
        now = tick_();
      }
    }
  }
  checking_ = false;
  for (ChannelTimerHandle* handle : retired_) delete handle;
  retired_.clear();
}
