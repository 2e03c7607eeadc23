// What the socket framework tests share: a pump that stands in for the bus (it pops the socket
// events and keeps copies), frame and script builders for the Python peers, and their ports.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/communication.h"
#include "foundation/socket_helpers.h"

namespace sockettest {

// The peers of tests/tools/proxies (started by the "proxies" fixture).
constexpr uint16_t kDantePort = 27180;
constexpr uint16_t kMicrosocksPort = 27181;
constexpr uint16_t kTinyproxyAuthPort = 27182;
constexpr uint16_t kTinyproxyPort = 27183;
constexpr uint16_t kFakeProxyPort = 27184;
constexpr uint16_t kFakeProxyMethodFfPort = 27185;
constexpr uint16_t kFakeProxyAuthFailPort = 27186;
constexpr uint16_t kFrameTargetPort = 27190;
constexpr uint16_t kUdpEchoPort = 27191;
constexpr uint16_t kClosedPort = 27193;  // nothing listens there
const char kProxyUser[] = "tuser";
const char kProxyPassword[] = "tpass42";

// Commands of the frame target.
constexpr uint32_t kEcho = 1;
constexpr uint32_t kScript = 2;
constexpr uint32_t kFlood = 3;
constexpr uint32_t kCloseNow = 5;
constexpr uint32_t kFloodCommand = 100;

inline NetAddr Loopback(uint16_t port) { return NetAddr(htonl(INADDR_LOOPBACK), htons(port)); }

inline void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// An 0xFE frame in network order.
inline std::vector<uint8_t> Frame(uint32_t command, const std::string& body = std::string(), uint16_t sequence = 0) {
  std::vector<uint8_t> out;
  out.push_back(0xFE);
  PutBigEndian32(out, uint32_t(17 + body.size()));
  PutBigEndian32(out, command);
  out.push_back(uint8_t(sequence >> 8));
  out.push_back(uint8_t(sequence));
  out.push_back(0);
  out.push_back(0);
  PutBigEndian32(out, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// What the frame target sends back for a SCRIPT frame: each step's bytes after its delay.
class Script {
 public:
  Script& Send(const std::string& bytes, uint32_t delayMs = 0) {
    PutBigEndian32(steps_, delayMs);
    PutBigEndian32(steps_, uint32_t(bytes.size()));
    steps_.insert(steps_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Script& CloseAfter(uint32_t delayMs = 0) {
    PutBigEndian32(steps_, delayMs);
    PutBigEndian32(steps_, 0xFFFFFFFFu);
    return *this;
  }
  std::vector<uint8_t> ToFrame() const { return Frame(kScript, Bytes(steps_)); }

 private:
  std::vector<uint8_t> steps_;
};

struct Event {
  int type = -1;
  uint32_t id = 0;
  uint8_t stream = 0;
  uint32_t ip = 0;
  uint16_t port = 0;
  uint32_t listener = 0;
  std::vector<uint8_t> data;  // the frame as handed on
  uint32_t bodyOffset = 0;

  DataPacket Header() const {
    DataPacket h;
    std::memcpy(&h, data.data(), sizeof h);
    return h;
  }
  std::string Body() const { return std::string(data.begin() + bodyOffset, data.end()); }
};

// Stands in for the bus: pops every socket event on a thread of its own and keeps a copy.
class Pump {
 public:
  Pump() : comm_(&ring_), thread_([this] { Run(); }) {}
  ~Pump() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    thread_.join();
  }

  Network::CCommunication<DataPacket>& comm() { return comm_; }

  // While paused nothing is popped, so the ring fills up.
  void Pause(bool paused) {
    std::lock_guard<std::mutex> guard(mutex_);
    paused_ = paused;
  }

  std::vector<Event> Of(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.id == id) out.push_back(e);
    }
    return out;
  }
  std::vector<Event> All() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

  // Waits until the connection has at least n events (of the type, when one is given).
  bool WaitFor(uint32_t id, size_t n, int type = -1, int timeoutMs = 5000) {
    return WaitUntil([&] {
      size_t count = 0;
      for (const Event& e : events_) {
        if (e.id == id && (type < 0 || e.type == type)) ++count;
      }
      return count >= n;
    }, timeoutMs);
  }
  // Waits for an event that matches; its copy goes to *found.
  bool WaitForMatch(const std::function<bool(const Event&)>& match, Event* found = nullptr, int timeoutMs = 5000) {
    return WaitUntil([&] {
      for (const Event& e : events_) {
        if (match(e)) {
          if (found) *found = e;
          return true;
        }
      }
      return false;
    }, timeoutMs);
  }
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
  }

 private:
  void Run() {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stop_) return;
        if (!paused_) {
          // The slot stays valid until the next pop.
          while (Network::SocketEventSlot* slot = ring_.Pop()) {
            Event e;
            e.type = slot->eventType;
            e.id = slot->connId;
            e.stream = slot->stream;
            e.ip = slot->peerAddr;
            e.port = slot->peerPort;
            e.listener = slot->listenerId;
            e.data.assign(slot->data, slot->data + slot->length);
            e.bodyOffset = slot->bodyOffset;
            events_.push_back(std::move(e));
            changed_.notify_all();
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Network::SocketEventRing ring_;  // outlives the framework, which pushes into it
  Network::CCommunication<DataPacket> comm_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool paused_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// Windows Sockets for the whole test program.
class WinsockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { static WinsockInit init; }
};

}  // namespace sockettest
