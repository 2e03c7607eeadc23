// Fakes shared by the bus tests: a controllable tick clock and channels that record what reaches
// them.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/bus_context.h"
#include "foundation/channel.h"
#include "foundation/comm_mgr.h"

namespace bustest {

// The clock the timers and the loop read; tests move it by hand.
inline std::atomic<uint32_t>& FakeTick() {
  static std::atomic<uint32_t> tick{100000};
  return tick;
}
inline uint32_t ReadFakeTick() { return FakeTick().load(); }

// Polls until done holds or the time is up; true when it held.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (done()) return true;
    Sleep(5);
  }
  return done();
}

struct Call {
  uint32_t command;
  uint16_t sequence;
  uint32_t connId;  // of the packet header
  ConnInfo info;
};

// A channel that records every packet and runs an optional reaction inside its handler.
class RecordingChannel : public CChannel {
 public:
  RecordingChannel(BusContext* context, uint32_t first, uint32_t end) : CChannel(context, first, end) {}

  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      calls_.push_back(Call{commandId, packet->sequence, packet->connId, info});
      packets_.push_back(packet);
    }
    if (onPacket) onPacket(commandId, packet);
    return true;
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  std::vector<KVPacketPtr> Packets() {
    std::lock_guard<std::mutex> guard(mutex_);
    return packets_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_.size();
  }

  std::function<void(uint32_t, KVPacketPtr&)> onPacket;

  using CChannel::AddRange;
  using CChannel::SetConnectionFilter;

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<KVPacketPtr> packets_;
};

// The context of a bare bus: no server-encoding library, no shared context.
class BareBusContext : public BusContext {
 public:
  explicit BareBusContext(CCommMgr* commMgr) : commMgr_(commMgr) {}
  CCommMgr* GetCommMgr() const override { return commMgr_; }
  HMODULE GetYvoModule() const override { return nullptr; }
  AppContext* GetSharedContext() override { return nullptr; }

 private:
  CCommMgr* commMgr_;
};

// A bus and its context (made from the bus), with the fake clock.
template <class Context>
struct BusWith {
  std::unique_ptr<CCommMgr> commMgr;
  std::unique_ptr<Context> context;

  explicit BusWith(bool fakeClock = true) {
    commMgr.reset(new CCommMgr(0, "", 0, "", ""));
    if (fakeClock) commMgr->SetTickSource(&ReadFakeTick);
    context.reset(new Context(commMgr.get()));
    commMgr->SetContext(context.get());
  }
};
using Bus = BusWith<BareBusContext>;

}  // namespace bustest
