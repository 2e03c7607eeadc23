// The fixed pool of large socket-event slots, used in turn by the socket thread.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/data_packet.h"
#include "foundation/mimsa_memory.h"

namespace Network {

// The socket event ring holds 5 events; the pool needs one more slot for the event being
// processed and one for the event being filled, so the two sizes change together.
constexpr uint32_t kSocketEventRingSize = 5;
constexpr uint32_t kMessageCacheSlots = kSocketEventRingSize + 2;

// Socket event kinds.
enum SocketEventType : int32_t {
  kSocketAccepted = 0,
  kSocketConnected = 1,
  kSocketClosed = 2,
  kSocketData = 3,
  kSocketConnectFailed = 4,
};

// One socket event with its data: a frame (header already in host order) or an HTTP response.
template <class P>
struct MsgObjImp {
  int32_t eventType = 0;
  uint32_t connId = 0;
  uint8_t stream = 0;     // 1 for TCP, 0 for a datagram
  uint32_t peerAddr = 0;  // IPv4, network order
  uint16_t peerPort = 0;  // network order
  uint8_t data[kDataPacketMaxLength];

  MsgObjImp() {
    data[0] = kDataPacketMarker;
    for (uint32_t i = 1; i < kDataPacketHeaderSize; ++i) data[i] = 0;
  }
};

}  // namespace Network

namespace mimsa {

// n slots allocated once in one block. `current` moves on only when the receiver accepted the
// event in the current slot; a refused event leaves it in place to be overwritten.
template <class T>
class Cache : public noncopyable {
 public:
  explicit Cache(uint32_t n) : n_(n ? n : 1), slots_(new T[n_]) {}

  uint32_t Size() const { return n_; }
  uint32_t CurrentIndex() const { return current_; }
  T& Current() { return slots_[current_]; }
  T& operator[](uint32_t i) { return slots_[i]; }

  void Advance() { current_ = (current_ + 1 == n_) ? 0 : current_ + 1; }

  // Hands the current slot to accept(T&) and advances when it answers true.
  template <class Accept>
  bool Offer(Accept&& accept) {
    if (!accept(slots_[current_])) return false;
    Advance();
    return true;
  }

 private:
  uint32_t n_;
  std::unique_ptr<T[]> slots_;
  uint32_t current_ = 0;
};

}  // namespace mimsa
