// The message bus: the one road between the managers. Any thread posts a command (a command id
// with a KVPacket) into a ring of 1024 slots; one dispatcher loop pops them one at a time and
// hands each to the channel whose ranges hold its command id. The same loop turns the socket
// framework's events into packets for the channel that owns the connection, decodes the platform
// server's HTTP answers through the server-encoding library, and runs the channel timers.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/channel.h"
#include "foundation/channel_timers.h"
#include "foundation/kv_packet.h"
#include "foundation/mimsa_lock.h"
#include "foundation/socket_helpers.h"

class BusContext;
namespace Network {
struct SocketEventSlot;
class SocketEventRing;
template <class P>
class CCommunication;
}  // namespace Network

// Proxy types of the bus.
enum CommProxyType : int32_t {
  kProxyNone = 0,
  kProxySocks5 = 1,
  kProxySocks4 = 2,
  kProxyHttp = 3,
};

// Kinds of CCommMgr::Open.
enum CommOpenKind : uint8_t {
  kOpenUdp = 0,        // the address is the local one to bind
  kOpenTcpClient = 1,  // the address is the peer
  kOpenTcpServer = 2,  // the local address to listen on
};

// The commands a connection's frames may carry, [first, end). A peer may send any bytes it likes;
// its frames name their own command, so without this a phone or a host on the network could
// drive any command of its connection's owner (a 1039 that closes the links, a 301 that looks
// like the bus's own closed event). The default lets through whatever the owner's ranges take.
struct InboundCommands {
  uint32_t first = 0;
  uint32_t end = UINT32_MAX;

  constexpr InboundCommands() = default;
  constexpr InboundCommands(uint32_t firstCommand, uint32_t endCommand)
      : first(firstCommand), end(endCommand) {}
  constexpr bool Holds(uint32_t commandId) const { return commandId >= first && commandId < end; }
};

// The ring between the posting threads and the dispatcher. Pushes are serialised by the caller's
// lock; the one consumer pops without it. An entry is complete before its flag is published.
class PacketRing {
 public:
  static constexpr uint32_t kSize = 1024;

  struct Entry {
    std::atomic<uint8_t> free{1};
    ConnInfo info;
    KVPacketPtr packet;
    // Set for packets made from socket data: only this channel (registered under this
    // generation) may take them.
    CChannel* target = nullptr;
    uint32_t targetGeneration = 0;
  };

  PacketRing() : entries_(new Entry[kSize]) {}
  bool Push(const ConnInfo& info, KVPacketPtr&& packet, CChannel* target, uint32_t generation);
  // Moves the oldest entry out; false when the ring is empty.
  bool Pop(ConnInfo& info, KVPacketPtr& packet, CChannel*& target, uint32_t& generation);
  // Entries waiting for the dispatcher; any thread (a snapshot).
  uint32_t Fill() const { return fill_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<Entry[]> entries_;
  std::atomic<uint32_t> fill_{0};
  uint32_t write_ = 0;
  uint32_t read_ = 0;
};

class CCommMgr {
 public:
  // Counters of what the bus had to drop; each drop also writes a debug line.
  struct Drops {
    std::atomic<uint32_t> ringFull{0};         // posts into a full ring
    std::atomic<uint32_t> oversizedBodies{0};  // frame bodies over the key-1 limit
    std::atomic<uint32_t> notOwned{0};         // socket packets their connection's owner refused
    std::atomic<uint32_t> undecodedReplies{0}; // server answers the library could not decode
    std::atomic<uint32_t> foreignCommands{0};  // frames whose command their connection may not carry
  };

  // The proxy port is in network order. Resolves the proxy host (blocking), starts the socket
  // framework; throws "create Communication fail!!!" when it cannot be created.
  CCommMgr(int32_t proxyType, const std::string& proxyHost, uint16_t proxyPort,
           const std::string& proxyUser, const std::string& proxyPassword);
  virtual ~CCommMgr();
  CCommMgr(const CCommMgr&) = delete;
  CCommMgr& operator=(const CCommMgr&) = delete;

  // Writes the command id into the packet and queues it; any thread. A full ring drops it.
  void Post(const ConnInfo& info, uint32_t commandId, KVPacketPtr packet);
  // Offers the packet at once, on this thread, to the first channel that takes it; false when
  // none does.
  bool Dispatch(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet);
  // The dispatcher: runs passes until the stop flag is found set (and then clears it).
  void DispatchLoop();
  // One pass of the dispatcher loop; false when it found the stop flag (and cleared it).
  bool DispatchPass();
  void RequestStop() { stop_.store(true, std::memory_order_release); }

  // Opens a connection owned by `owner`: packets made from its data reach only that channel, and
  // only within its ranges (an accepted connection belongs to its listener's owner; the shared
  // datagram connection to its first opener). Frames whose command `inbound` does not hold are
  // dropped and counted (accepted connections take their listener's). The connection id, 0 on
  // failure. Any thread.
  uint32_t Open(uint8_t kind, const NetAddr& address, bool useProxy, CChannel* owner,
                InboundCommands inbound = InboundCommands());
  // Queues bytes for the socket thread; false for a length below 1 or a full command queue.
  bool Send(uint32_t connId, const void* bytes, int32_t length);
  // Sends a datagram at once on this thread; false for an unknown id or a failed send.
  bool SendTo(uint32_t connId, const NetAddr* to, const void* bytes, int32_t length);
  // Closes the connection (the shared datagram connection only when its last holder closes).
  bool Close(uint32_t connId);
  // The connection's socket, INVALID_SOCKET (-1) for an unknown id.
  SOCKET GetSocket(uint32_t connId);

  // A server answer (the HTTP body of the event) into the packet's command, status word,
  // sequence and key 8; false when the library is missing or the answer does not decode.
  bool DecodeServerReply(const Network::SocketEventSlot& frame, KVPacket& packet);

  void SetContext(BusContext* context) { context_ = context; }
  BusContext* GetContext() const { return context_; }

  // Channel registration (CChannel's constructor and destructor).
  void RegisterChannel(CChannel* channel, CIsMyPacket* filter);
  void UnregisterChannel(CChannel* channel);
  ChannelTimerManager& GetTimerManager() { return timers_; }
  mimsa::lock::critical_section& GetChannelLock() { return channelLock_; }

  const Drops& GetDrops() const { return drops_; }
  // Posts waiting in the ring for the dispatcher (a snapshot; any thread). Busy posters wait while
  // it is high, so that the other channels' posts still find room.
  uint32_t GetRingFill() const { return ring_->Fill(); }
  // The tick source of the timer checks and of the 100 ms pacing; tests put their own clock.
  TickSource SetTickSource(TickSource source);

  static constexpr uint32_t kTimerCheckPeriod = 100;  // ms, exceeded strictly
  static constexpr uint32_t kBusyLimit = 256;
  static constexpr uint32_t kIdleSleep = 1;  // ms
  static constexpr int kServerReplyCapacity = 102400;

 private:
  struct Registration {
    CIsMyPacket* filter = nullptr;  // null once the channel is gone
    uint32_t generation = 0;
  };
  // What the bus remembers of each connection it opened or accepted.
  struct Connection {
    CChannel* owner = nullptr;
    uint32_t ownerGeneration = 0;
    uint8_t kind = kOpenUdp;  // kOpenTcpClient for connections this side connected
    bool accepted = false;
    InboundCommands inbound;
  };

  // Finds the receiver under the channel lock; null when none takes the packet.
  CChannel* FindReceiver(const KVPacket& packet);
  CChannel* FindTarget(CChannel* target, uint32_t generation, const KVPacket& packet);
  void Deliver(const ConnInfo& info, KVPacketPtr& packet, CChannel* target, uint32_t generation);
  bool PostTo(const ConnInfo& info, KVPacketPtr packet, CChannel* target, uint32_t generation);
  uint32_t GenerationOf(CChannel* channel);

  // Socket side (comm_mgr_net.cpp).
  void CreateSockets();
  void DestroySockets();
  bool HandleOneSocketEvent();
  uint32_t OpenHandler(uint8_t kind, const NetAddr& address, bool useProxy);
  void ResolveProxy(const std::string& host);

  // First, so that they exist before the members that keep references to them. Lock order: the
  // connection lock before the socket framework's locks (Open makes the handler while holding
  // it); the post lock and the channel lock are held alone.
  mimsa::lock::critical_section postLock_;
  mimsa::lock::critical_section channelLock_;  // never held while a channel's OnPacket runs
  // Guards the shared datagram count and the connection table (Open, Close from any thread).
  mimsa::lock::critical_section connLock_;

  // Shared datagram connection.
  uint32_t sharedUdpId_ = 0;
  int32_t sharedUdpCount_ = 0;
  std::atomic<bool> stop_{false};

  std::map<CChannel*, Registration> channels_;
  uint32_t nextGeneration_ = 1;
  ChannelTimerManager timers_;
  std::unique_ptr<PacketRing> ring_;

  int32_t proxyType_;
  uint32_t proxyIp_ = 0;     // network order
  uint16_t proxyPort_ = 0;   // network order
  std::string proxyUser_;
  std::string proxyPassword_;

  Network::SocketEventRing* eventRing_ = nullptr;  // owned
  Network::CCommunication<DataPacket>* sockets_ = nullptr;  // owned
  uint32_t sharedUdpIp_ = 0;
  uint16_t sharedUdpPort_ = 0;
  ByteVector bodyScratch_;
  std::vector<unsigned char> replyScratch_;
  BusContext* context_ = nullptr;

  std::map<uint32_t, Connection> connections_;

  // Dispatcher loop state.
  uint32_t pendingSleep_ = 0;
  uint32_t busyCount_ = 0;
  uint32_t lastTimerCheck_ = 0;
  bool loopStarted_ = false;
  TickSource tick_;

  Drops drops_;
};
