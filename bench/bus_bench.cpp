// Message bus figures: post-to-handler latency on an idle bus (median and 99th percentile),
// commands per second with several posting threads, and the same round trip through a Win32
// thread message queue (PostThreadMessage / GetMessage) in this process as the platform's floor.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "foundation/channel.h"
#include "foundation/comm_mgr.h"
#include "foundation/context/app_context.h"

namespace {

using benchtime::Now;
using benchtime::Percentiles;
using benchtime::Summarise;

// OnPacket stores the time before it raises the count, so a thread that sees the count move can
// read the time that belongs to it. Only the latest arrival is kept, which is enough while one
// post at a time is under way.
class TimingChannel : public CChannel {
 public:
  TimingChannel(AppContext* context) : CChannel(context, 1024, 1040) {}
  bool OnPacket(const ConnInfo&, uint32_t, KVPacketPtr&) override {
    arrived.store(Now(), std::memory_order_release);
    count.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  std::atomic<double> arrived{0};
  std::atomic<uint32_t> count{0};
};

// The end time is taken inside the handler, so a delay before this spinning thread notices the new
// count does not enter the figure.
Percentiles BusLatency(CCommMgr& bus, TimingChannel& channel, int samples) {
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    // Let the loop go idle between posts, as it is between user actions.
    Sleep(2);
    // Must be read before the post: read afterwards, it could already include this packet and the
    // spin below would never end.
    const uint32_t before = channel.count.load();
    const double sent = Now();
    bus.Post(ConnInfo(), 1026, KVPacketPtr(new KVPacket));
    while (channel.count.load(std::memory_order_acquire) == before) {
    }
    latencies.push_back(channel.arrived.load() - sent);
  }
  return Summarise(latencies);
}

// Times from before the threads start until the handler has seen each post that was not dropped.
double BusThroughput(CCommMgr& bus, TimingChannel& channel, int posters, int each) {
  const uint32_t start = channel.count.load();
  // The drop counter runs on across calls, so this run's drops are the difference from here.
  const uint32_t dropsBefore = bus.GetDrops().ringFull.load();
  const double begin = Now();
  std::vector<std::thread> threads;
  for (int p = 0; p < posters; ++p) {
    threads.emplace_back([&] {
      // Each thread takes i * posters as the total posted so far. With 4 posters at i = 300 that
      // is 1200, so it yields until 300 are handled. After a drop the pacing ends, as lost posts
      // would never be counted.
      for (int i = 0; i < each; ++i) {
        // Keep below the ring's capacity so that no post is lost.
        while (bus.GetDrops().ringFull.load() == dropsBefore &&
               static_cast<int>(channel.count.load() - start) + 900 < i * posters) {
          std::this_thread::yield();
        }
        bus.Post(ConnInfo(), 1026, KVPacketPtr(new KVPacket));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Read after the joins, when no thread can post any more. Dropped posts never reach the handler,
  // so waiting for them would hang.
  const uint32_t expected = static_cast<uint32_t>(posters * each) -
                            (bus.GetDrops().ringFull.load() - dropsBefore);
  while (channel.count.load() - start < expected) Sleep(0);
  const double seconds = (Now() - begin) / 1e6;
  return expected / seconds;
}

Percentiles ThreadMessageLatency(int samples) {
  std::atomic<DWORD> receiverId{0};
  std::atomic<double> arrived{0};
  std::atomic<int> count{0};
  std::thread receiver([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates the queue
    // Published only once the queue exists, because a post to a thread without one fails and the
    // sender would then spin forever.
    receiverId = GetCurrentThreadId();
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_USER) {
        arrived.store(Now());
        count.fetch_add(1);
      }
    }
  });
  while (receiverId.load() == 0) Sleep(1);
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    Sleep(2);
    const int before = count.load();
    const double sent = Now();
    PostThreadMessageW(receiverId, WM_USER, 0, 0);
    while (count.load() == before) {
    }
    latencies.push_back(arrived.load() - sent);
  }
  // WM_QUIT makes GetMessageW return 0, which ends the receiver's loop and lets the join return.
  PostThreadMessageW(receiverId, WM_QUIT, 0, 0);
  receiver.join();
  return Summarise(latencies);
}

}  // namespace

int main() {
  CCommMgr bus(0, "", 0, "", "");
  AppContext context(&bus);
  bus.SetContext(&context);
  TimingChannel channel(&context);
  // Has to run before the measurements, which wait for OnPacket to be called.
  std::thread dispatcher([&] { bus.DispatchLoop(); });

  const int kSamples = 2000;
  const Percentiles busLatency = BusLatency(bus, channel, kSamples);
  const Percentiles floor = ThreadMessageLatency(kSamples);
  std::printf("post-to-handler latency, idle bus (%d samples): median %.1f us, p99 %.1f us\n",
              kSamples, busLatency.median, busLatency.p99);
  std::printf("PostThreadMessage/GetMessage round trip (%d samples): median %.1f us, p99 %.1f us\n",
              kSamples, floor.median, floor.p99);
  for (int posters : {1, 4, 8}) {
    const double rate = BusThroughput(bus, channel, posters, 50000);
    std::printf("throughput, %d posting thread(s): %.0f commands/s\n", posters, rate);
  }
  std::printf("posts dropped by a full ring: %u\n", bus.GetDrops().ringFull.load());
  // The stop request comes before the join, and the join before the bus, context and channel go
  // out of scope.
  bus.RequestStop();
  dispatcher.join();
  return 0;
}
