// Channels: the managers that live on the message bus. A channel owns half-open ranges of command
// ids (optionally only for one connection id), receives the packets in them on the dispatcher
// thread, posts commands of its own, sends bytes on bus connections and runs timers whose
// expiries arrive as CMD_TIMEOUT packets.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/kv_packet.h"
#include "foundation/mimsa_memory.h"

class AppContext;
class BusContext;
class CCommMgr;
struct ChannelTimerHandle;

// Where a packet came from; all zero for packets made inside the program.
struct ConnInfo {
  uint32_t connId = 0;    // the bus connection
  uint32_t peerAddr = 0;  // IPv4, network order
  uint16_t peerPort = 0;  // network order
  uint32_t connId2 = 0;   // equal to connId in every packet made from a socket event
  uint32_t stream = 0;    // 1 for a TCP stream
};

// Decides whether a packet belongs to a channel: its command lies in one of the half-open ranges
// [first, end) and, when the connection filter is on, its connection id is the filter's.
class CIsMyPacket {
 public:
  CIsMyPacket() = default;
  CIsMyPacket(uint32_t first, uint32_t end) { AddRange(first, end); }
  virtual ~CIsMyPacket() = default;

  virtual bool IsMine(const KVPacket& packet) const;
  bool IsMine(uint32_t commandId, uint32_t connId) const;
  // The ranges alone, without the connection filter.
  bool HoldsCommand(uint32_t commandId) const;

  // A range with the same first command replaces the earlier one.
  void AddRange(uint32_t first, uint32_t end) { ranges_[first] = end; }
  void SetConnectionFilter(uint32_t connId, bool on) {
    connId_ = connId;
    filterOn_ = on;
  }
  uint32_t ConnectionId() const { return connId_; }
  bool FilterOn() const { return filterOn_; }

 private:
  std::map<uint32_t, uint32_t> ranges_;
  uint32_t connId_ = 0;
  bool filterOn_ = false;
};

class CChannel {
 public:
  // Registers [first, end) with the bus of the context and a timer handle with its timer
  // manager. The empty range [0, 0) makes a channel that receives no command.
  CChannel(BusContext* context, uint32_t first, uint32_t end);
  // Unregisters from the bus (nothing is delivered to it afterwards) and removes its timers.
  virtual ~CChannel();
  CChannel(const CChannel&) = delete;
  CChannel& operator=(const CChannel&) = delete;

  // A packet of the channel's ranges, or a timer expiry (CMD_TIMEOUT, the timer id in the
  // packet's sequence). Runs on the dispatcher thread, or on the thread that called Dispatch.
  virtual bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) = 0;
  virtual void Stop() {}

  // Stamps the command id and queues the packet on the bus; delivered later on the dispatcher
  // thread (dropped, and counted by the bus, when its ring is full). Any thread.
  void Post(uint32_t commandId, KVPacketPtr packet);
  // Stamps the command id and hands the packet at once, on this thread, to the channel that
  // takes it; false when none does.
  bool Dispatch(uint32_t commandId, KVPacketPtr& packet);
  // Queues bytes on a bus connection.
  bool SendData(uint32_t connId, const void* bytes, int32_t length);

  // Setting a running timer restarts it; a non-zero interval replaces its interval, and whether
  // it repeats stays as it was. False when the channel has no timer registration.
  bool SetTimer(uint16_t id, uint32_t milliseconds, bool once);
  void KillTimer(uint16_t id);
  // Restarts a running timer (a non-zero interval replaces its interval); false, creating
  // nothing, when no such timer runs.
  bool ResetTimer(uint16_t id, uint32_t milliseconds);

  // A further range, and the connection filter; both under the bus's channel lock, so they may
  // change while the bus runs.
  void AddRange(uint32_t first, uint32_t end);
  void SetConnectionFilter(uint32_t connId, bool on);

  // The shared context the channel was made in; null when it was made on a bare bus.
  AppContext* GetContext() const { return m_context; }
  CCommMgr* GetCommMgr() const { return m_commMgr; }
  const CIsMyPacket& GetFilter() const { return m_filter; }

 protected:
  AppContext* m_context;
  ChannelTimerHandle* m_timerHandle = nullptr;
  CIsMyPacket m_filter;

 private:
  CCommMgr* m_commMgr;
};

// Owns one bus connection and closes it when its last holder lets go (held by
// mimsa::stshared_ptr<CSafeCommID>).
class CSafeCommID {
 public:
  CSafeCommID(CCommMgr* commMgr, const ConnInfo& info, bool owns)
      : info_(info), owns_(owns), commMgr_(commMgr) {}
  virtual ~CSafeCommID() { Close(); }
  CSafeCommID(const CSafeCommID&) = delete;
  CSafeCommID& operator=(const CSafeCommID&) = delete;

  // Closes the connection on the bus when this object owns it and its id is not 0; once.
  void Close();
  const ConnInfo& Info() const { return info_; }
  uint32_t ConnId() const { return info_.connId; }
  bool Owns() const { return owns_; }

 private:
  ConnInfo info_;
  bool owns_;
  CCommMgr* commMgr_;
};

using SafeCommIdPtr = mimsa::stshared_ptr<CSafeCommID>;
