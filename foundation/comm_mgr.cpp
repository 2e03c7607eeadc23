// The message bus core: the packet ring, channel registration, dispatching and the loop.
#include "foundation/comm_mgr.h"

#include <windows.h>


#include "foundation/debug_log.h"
#include "foundation/unhandled.h"

namespace {

uint32_t SystemTick() { return GetTickCount(); }

using Guard = mimsa::lock::scoped_lock<>;

}  // namespace

// ---- PacketRing ----

bool PacketRing::Push(const ConnInfo& info, KVPacketPtr&& packet, CChannel* target,
                      uint32_t generation) {
  Entry& entry = entries_[write_];
  // A slot still unread at the write position means the ring is full; the packet has not been
  // moved yet.
  if (!entry.free.load(std::memory_order_acquire)) return false;
  entry.info = info;
  entry.packet = std::move(packet);
  entry.target = target;
  entry.targetGeneration = generation;
  // Counted before it is published, so the consumer never counts below zero.
  fill_.fetch_add(1, std::memory_order_relaxed);
  // Must stay the last write to the slot: the release store makes the fields above visible to the
  // consumer that sees 0 here.
  entry.free.store(0, std::memory_order_release);
  write_ = (write_ + 1 == kSize) ? 0 : write_ + 1;
  return true;
}

// Takes no lock and read_ is a plain member, so one thread at a time may pop. False means the ring
// is empty.
bool PacketRing::Pop(ConnInfo& info, KVPacketPtr& packet, CChannel*& target,
                     uint32_t& generation) {
  Entry& entry = entries_[read_];
  if (entry.free.load(std::memory_order_acquire)) return false;
  info = entry.info;
  packet = std::move(entry.packet);
  entry.packet.reset();
  target = entry.target;
  generation = entry.targetGeneration;
  // Hands the slot back only after its fields are taken; earlier, a producer could overwrite them.
  entry.free.store(1, std::memory_order_release);
  read_ = (read_ + 1 == kSize) ? 0 : read_ + 1;
  fill_.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

// ---- CCommMgr ----

CCommMgr::CCommMgr(int32_t proxyType, const std::string& proxyHost, uint16_t proxyPort,
                   const std::string& proxyUser, const std::string& proxyPassword)
    : timers_(channelLock_),
      ring_(new PacketRing),
      proxyType_(proxyType),
      proxyPort_(proxyPort),
      proxyUser_(proxyUser),
      proxyPassword_(proxyPassword),
      replyScratch_(kServerReplyCapacity),
      tick_(&SystemTick) {
  CreateSockets();
  if (proxyType_ != kProxyNone) ResolveProxy(proxyHost);
}

CCommMgr::~CCommMgr() { DestroySockets(); }

TickSource CCommMgr::SetTickSource(TickSource source) {
  TickSource previous = tick_;
  tick_ = source ? source : &SystemTick;
  timers_.SetTickSource(source);
  return previous;
}

void CCommMgr::RegisterChannel(CChannel* channel, CIsMyPacket* filter) {
  Guard guard(channelLock_);
  // Reuses an entry left by an earlier channel at the same address. The fresh generation tells the
  // two apart, so packets queued for the old one are refused.
  Registration& entry = channels_[channel];
  entry.filter = filter;
  entry.generation = nextGeneration_++;
  // 0 is what GenerationOf returns for an unregistered channel, so the counter skips it when it
  // wraps.
  if (nextGeneration_ == 0) nextGeneration_ = 1;
}

void CCommMgr::UnregisterChannel(CChannel* channel) {
  Guard guard(channelLock_);
  auto it = channels_.find(channel);
  // The entry stays in the map; lookups treat a null filter as not registered.
  if (it != channels_.end()) it->second.filter = nullptr;
}

uint32_t CCommMgr::GenerationOf(CChannel* channel) {
  Guard guard(channelLock_);
  auto it = channels_.find(channel);
  return (it == channels_.end() || !it->second.filter) ? 0 : it->second.generation;
}

void CCommMgr::Post(const ConnInfo& info, uint32_t commandId, KVPacketPtr packet) {
  if (!packet) packet.reset(new KVPacket);
  packet->commandId = commandId;
  PostTo(info, std::move(packet), nullptr, 0);
}

bool CCommMgr::PostTo(const ConnInfo& info, KVPacketPtr packet, CChannel* target,
                      uint32_t generation) {
  // Read now because the packet is moved away below, and the drop message still needs it.
  const uint32_t commandId = packet->commandId;
  bool pushed;
  {
    // Makes the posting threads take turns, since the ring's write position has no protection of
    // its own.
    Guard guard(postLock_);
    pushed = ring_->Push(info, std::move(packet), target, generation);
  }
  if (!pushed) {
    // Posting never waits for the dispatcher, so a full ring loses the packet; say so.
    const uint32_t lost = drops_.ringFull.fetch_add(1, std::memory_order_relaxed) + 1;
    DebugLog("bus", "ring full: command %u dropped (%u so far)\n", static_cast<unsigned>(commandId),
             static_cast<unsigned>(lost));
  }
  return pushed;
}

CChannel* CCommMgr::FindReceiver(const KVPacket& packet) {
  Guard guard(channelLock_);
  // Where ranges of several channels overlap, the first match in the map's order takes the packet.
  for (const auto& entry : channels_) {
    if (entry.second.filter && entry.second.filter->IsMine(packet)) return entry.first;
  }
  return nullptr;
}

// Confirms that the target is still the registration the packet was queued for. If generation 5
// was unregistered and a new channel at that address got 6, a packet stamped 5 finds no receiver.
// The filter must accept the packet as well.
CChannel* CCommMgr::FindTarget(CChannel* target, uint32_t generation, const KVPacket& packet) {
  Guard guard(channelLock_);
  auto it = channels_.find(target);
  if (it == channels_.end() || !it->second.filter || it->second.generation != generation) {
    return nullptr;
  }
  return it->second.filter->IsMine(packet) ? target : nullptr;
}

bool CCommMgr::Dispatch(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) {
  if (!packet) packet.reset(new KVPacket);
  packet->commandId = commandId;
  CChannel* receiver = FindReceiver(*packet);
  if (!receiver) return false;
  // Called after FindReceiver has released the channel lock, so the handler may register channels
  // or change filters.
  receiver->OnPacket(info, commandId, packet);
  return true;
}

void CCommMgr::Deliver(const ConnInfo& info, KVPacketPtr& packet, CChannel* target,
                       uint32_t generation) {
  // A targeted packet never falls back to another channel that holds its command.
  CChannel* receiver = target ? FindTarget(target, generation, *packet) : FindReceiver(*packet);
  if (!receiver) {
    if (target) {
      const uint32_t refused = drops_.notOwned.fetch_add(1, std::memory_order_relaxed) + 1;
      DebugLog("bus", "command %u from connection %u refused by its owner (%u so far)\n",
               static_cast<unsigned>(packet->commandId), static_cast<unsigned>(info.connId),
               static_cast<unsigned>(refused));
    }
    // A packet without a target that no channel takes is dropped here without being counted.
    return;
  }
  receiver->OnPacket(info, packet->commandId, packet);
}

// One round of the loop: the sleep chosen by the previous pass, the stop check, at most one
// packet, one socket poll and, when due, the timers. False only when a stop was requested.
bool CCommMgr::DispatchPass() {
  if (!loopStarted_) {
    loopStarted_ = true;
    pendingSleep_ = 0;
    busyCount_ = 0;
    lastTimerCheck_ = tick_();
  }
  if (pendingSleep_ != 0) Sleep(pendingSleep_);
  // The exchange also clears the request, and loopStarted_ goes back to false, so a later pass
  // starts afresh. Checking after the sleep notices a stop requested during it.
  if (stop_.exchange(false, std::memory_order_acq_rel)) {
    loopStarted_ = false;
    return false;
  }
  // Assumes an idle pass; each kind of work done below sets it back to 0.
  pendingSleep_ = kIdleSleep;
  try {
    ConnInfo info;
    KVPacketPtr packet;
    CChannel* target = nullptr;
    uint32_t generation = 0;
    if (ring_->Pop(info, packet, target, generation)) {
      pendingSleep_ = 0;
      Deliver(info, packet, target, generation);
    }
    if (HandleOneSocketEvent()) pendingSleep_ = 0;
    const uint32_t now = tick_();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    if (static_cast<uint32_t>(now - lastTimerCheck_) > kTimerCheckPeriod) {
      timers_.Check();
      lastTimerCheck_ = now;
      pendingSleep_ = 0;
    }
  } catch (const char* what) {
    // A handler's or a reader's failure ends only this pass.
    DebugLog("bus", "a dispatcher pass ended early: %s\n", what ? what : "?");
  } catch (...) {
    mimsa::LogUnhandledException("bus dispatcher");
  }
  // Even under steady load the thread sleeps once after more than kBusyLimit busy passes. Idle
  // passes in between do not reset the count.
  if (pendingSleep_ == 0 && ++busyCount_ > kBusyLimit) {
    busyCount_ = 0;
    pendingSleep_ = kIdleSleep;
  }
  return true;
}

void CCommMgr::DispatchLoop() {
  while (DispatchPass()) {
  }
}
