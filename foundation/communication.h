// The socket framework of the message bus: one thread runs every socket (UDP endpoints, TCP
// clients and listeners, TCP clients through a proxy), cuts the byte streams into frames and
// hands each frame and each connect, accept and close to the bus through the socket event ring.
// Other threads create connections, queue bytes and queue closes.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/data_packet.h"
#include "foundation/frame_rules.h"
#include "foundation/message_cache.h"
#include "foundation/mimsa_bind.h"
#include "foundation/mimsa_lock.h"
#include "foundation/mimsa_memory.h"
#include "foundation/mimsa_thread.h"
#include "foundation/socket_helpers.h"

namespace Network {

// One event slot as the socket thread fills it: the event, and for data where the frame ends in
// `data` and where its body starts (17 for an 0xFE frame, the header block's length for an HTTP
// answer, whose body is already de-chunked). For an accepted connection `listenerId` names the
// listener that produced it.
struct SocketEventSlot : MsgObjImp<DataPacket> {
  uint32_t length = 0;
  uint32_t bodyOffset = 0;
  uint32_t listenerId = 0;
};

inline const uint8_t* FrameBody(const SocketEventSlot& slot) { return slot.data + slot.bodyOffset; }
inline uint32_t FrameBodyLength(const SocketEventSlot& slot) { return slot.length - slot.bodyOffset; }

// The 5 entries between the socket thread (the one producer) and the bus dispatcher (the one
// consumer). An entry's slot is written before its flag is published, and read after.
class SocketEventRing {
 public:
  static constexpr uint32_t kEntries = kSocketEventRingSize;

  // Producer side.
  bool HasRoom() const { return entries_[write_].free.load(std::memory_order_acquire) != 0; }
  bool Push(SocketEventSlot* slot);
  // Consumer side: the oldest event, or null. The slot stays valid until the next Pop.
  SocketEventSlot* Pop();

 private:
  struct Entry {
    std::atomic<uint8_t> free{1};
    SocketEventSlot* slot = nullptr;
  };
  Entry entries_[kEntries];
  uint32_t write_ = 0;
  uint32_t read_ = 0;
};

template <class P>
class CCommunication;
template <class P>
class CConnHandler;
template <class P>
class CUdp;
template <class P>
class CTcpServer;
template <class P>
class CTcpClient;

// The base of every connection handler. Every call into a handler is made under the framework's
// handler lock.
template <>
class CConnHandler<DataPacket> {
 public:
  explicit CConnHandler(CCommunication<DataPacket>* comm) : comm_(comm) {}
  CConnHandler(const CConnHandler&) = delete;
  CConnHandler& operator=(const CConnHandler&) = delete;
  virtual ~CConnHandler() = default;

  virtual bool OpenViaProxy(const NetAddr& target, const NetAddr& proxy, const std::string& user,
                            const std::string& password);
  virtual bool Open(const NetAddr& address);
  virtual bool Close();
  virtual bool SendTo(const NetAddr& to, const uint8_t* bytes, int length);
  // The frame's header is converted to network order in place first.
  virtual bool SendPacket(const NetAddr& to, uint8_t* frame);
  virtual void OnReadable(SOCKET s);
  virtual void OnWritable(SOCKET s);
  virtual void OnError(SOCKET s);
  virtual SOCKET GetSocket();
  virtual bool HasPendingSend();
  // Hands on the events that found the event ring full; true when nothing is left waiting.
  virtual bool DeliverPending();
  // The handler has its id and is in the handler map (called under the handler lock, on the
  // thread that created it).
  virtual void OnAdopted();

  uint32_t ConnId() const { return connId_; }

 protected:
  // Stops watching the socket and closes it; INVALID_SOCKET afterwards (and left alone).
  void CloseSocket(SOCKET& s);

  CCommunication<DataPacket>* comm_;

 private:
  friend class CCommunication<DataPacket>;
  uint32_t connId_ = 0;
};

using ConnHandlerPtr = mimsa::stshared_ptr<CConnHandler<DataPacket>>;

template <>
class CCommunication<DataPacket> : public mimsa::noncopyable {
 public:
  // Kinds of CreateHandler.
  enum HandlerKind {
    kUdp = 0,
    kTcpClient = 1,
    kTcpServer = 2,
    kHttpProxy = 3,
    kSocks4Proxy = 4,
    kSocks5Udp = 5,
    kSocks5Connect = 6,
  };
  // Sends waiting for the socket thread at most; a close is always taken.
  static constexpr size_t kCommandQueueSends = 10;

  // Builds everything, starts Windows Sockets 1.1 and the socket thread.
  explicit CCommunication(SocketEventRing* ring);
  // Stops and joins the socket thread, closes every connection.
  ~CCommunication() override;

  // Kinds 0-2 open the address (local for UDP and listeners, the peer for TCP clients); kinds 3-6
  // connect to `proxy` and negotiate `address` through it. The connection id, 0 on failure.
  uint32_t CreateHandler(int kind, const NetAddr& address, const NetAddr& proxy = NetAddr(),
                         const std::string& user = std::string(), const std::string& password = std::string());
  // Queue work for the socket thread; callable from any thread. QueueSend is false for a length
  // below 1 or when kCommandQueueSends sends are already waiting.
  bool QueueSend(uint32_t id, const void* bytes, int length);
  void QueueClose(uint32_t id);
  // At once on the calling thread, under the handler lock; false / INVALID_SOCKET for an id
  // without a connection.
  bool SendTo(uint32_t id, const NetAddr& to, const void* bytes, int length);
  SOCKET GetSocket(uint32_t id);
  size_t ConnectionCount();

  // --- for the handlers (socket thread, under the handler lock) ---
  // The slot to fill for the next event, or null (and ring full noted) when the ring is full.
  SocketEventSlot* BeginEvent();
  // Pushes the slot BeginEvent gave; it cannot fail after BeginEvent succeeded.
  void CommitEvent();
  // An event without data; false when the ring is full.
  bool PushEvent(int32_t type, uint32_t id, uint8_t stream);
  // An accepted connection: takes the next id, enters the handler map and, when the ring has
  // room, is reported as event 0 of `listenerId`. False (the handler dropped) when it has none.
  bool AdoptAccepted(const ConnHandlerPtr& handler, uint32_t listenerId, const sockaddr_in& peer);
  void MarkStalled(uint32_t id);
  // Scratch space of the socket thread for one datagram.
  uint8_t* DatagramScratch() { return scratch_.data(); }
  static constexpr size_t kDatagramScratchSize = 1048587;

  enum WatchSet { kRead = 1, kWrite = 2, kError = 4, kAll = 7 };
  void Watch(SOCKET s, CConnHandler<DataPacket>* handler, int sets);
  void Unwatch(SOCKET s, int sets);

 private:
  enum CommandKind { kCommandSend = 1, kCommandClose = 2 };
  struct Command {
    CommandKind type;
    uint32_t id;
    std::vector<uint8_t> bytes;
  };
  struct Ready {
    uint32_t id;
    SOCKET s;
  };
  using SocketMap = std::map<SOCKET, CConnHandler<DataPacket>*>;

  void Loop(void*);
  void Pass();
  void RunQueuedCommands();
  void RetryStalled();
  void HandleReady(const fd_set& readable, const fd_set& writable, const fd_set& errors);
  uint32_t NextId();
  void Insert(const ConnHandlerPtr& handler);

  // Lock order: the handler lock, then the socket lock (Insert; the handlers' Watch and Unwatch
  // calls, which run under the handler lock). The command lock is held alone: RunQueuedCommands
  // leaves it before it takes the handler lock. The handler lock is re-entered by handlers that
  // call MarkStalled.
  mimsa::lock::critical_section socketLock_;
  SocketMap readMap_, writeMap_, errorMap_;
  fd_set readSet_, writeSet_, errorSet_;
  bool mapsChanged_ = true;

  mimsa::lock::critical_section handlerLock_;
  std::map<uint32_t, ConnHandlerPtr> handlers_;
  // Connections with events waiting for room in the ring, served in turn so that a busy one
  // cannot keep the others out.
  std::deque<uint32_t> stalledQueue_;
  std::set<uint32_t> stalled_;

  SocketEventRing* ring_;
  mimsa::Cache<SocketEventSlot> cache_;
  std::vector<uint8_t> scratch_;
  bool ringFull_ = false;
  uint32_t ringFullPasses_ = 0;  // passes in a row that found the ring full and pushed nothing
  uint64_t committed_ = 0;       // events pushed so far (socket thread only)
  static constexpr uint32_t kRingFullSpins = 64;

  mimsa::lock::critical_section commandLock_;
  std::deque<Command> commands_;
  size_t queuedSends_ = 0;
  // A loopback datagram socket that other threads poke when they queue work, so that the
  // socket thread leaves select at once instead of at the end of its wait.
  SOCKET wake_ = INVALID_SOCKET;
  uint16_t wakePort_ = 0;
  bool wakePending_ = false;  // under the command lock
  void Wake();

  std::atomic<bool> stop_{false};
  mimsa::Thread<mimsa::BindMember0<CCommunication<DataPacket>, void (CCommunication<DataPacket>::*)(void*)>> thread_;
};

using CommunicationFramework = CCommunication<DataPacket>;

// A UDP endpoint bound to a local address.
template <>
class CUdp<DataPacket> : public CConnHandler<DataPacket> {
 public:
  explicit CUdp(CCommunication<DataPacket>* comm) : CConnHandler(comm) {}
  ~CUdp() override;

  bool Open(const NetAddr& address) override;
  bool Close() override;
  bool SendTo(const NetAddr& to, const uint8_t* bytes, int length) override;
  bool SendPacket(const NetAddr& to, uint8_t* frame) override;
  void OnReadable(SOCKET s) override;
  void OnWritable(SOCKET s) override;
  SOCKET GetSocket() override { return socket_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  sockaddr_in lastSender_{};
};

// A TCP listener; each accepted connection becomes a connected CTcpClient of its own.
template <>
class CTcpServer<DataPacket> : public CConnHandler<DataPacket> {
 public:
  explicit CTcpServer(CCommunication<DataPacket>* comm) : CConnHandler(comm) {}
  ~CTcpServer() override;

  bool Open(const NetAddr& address) override;
  bool Close() override;
  void OnReadable(SOCKET s) override;
  SOCKET GetSocket() override { return socket_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  sockaddr_in lastPeer_{};
};

// A TCP connection that carries frames. The proxy handlers derive from it and negotiate in the
// states above kConnected before they report the connection.
template <>
class CTcpClient<DataPacket> : public CConnHandler<DataPacket> {
 public:
  enum State {
    kClosed = 0,
    kConnecting = 1,
    kConnected = 2,
    kHttpProxyAnswer = 3,
    kSocks4Reply = 4,
    kSocks5Method = 5,
    kSocks5Auth = 6,
    kSocks5Request = 7,
  };

  explicit CTcpClient(CCommunication<DataPacket>* comm) : CConnHandler(comm) {}
  // An accepted connection, already connected.
  CTcpClient(CCommunication<DataPacket>* comm, SOCKET accepted, const sockaddr_in& peer);
  ~CTcpClient() override;

  bool Open(const NetAddr& address) override;
  bool Close() override;
  bool SendTo(const NetAddr& to, const uint8_t* bytes, int length) override;
  bool SendPacket(const NetAddr& to, uint8_t* frame) override;
  void OnReadable(SOCKET s) override;
  void OnWritable(SOCKET s) override;
  void OnError(SOCKET s) override;
  SOCKET GetSocket() override { return socket_; }
  bool HasPendingSend() override { return sendBuffer_.size() > sendOffset_; }
  bool DeliverPending() override;
  void OnAdopted() override;

  int GetState() const { return state_; }

 protected:
  // The TCP connection to the peer (or the proxy) stands. A plain client is connected now; a
  // proxy starts its negotiation.
  virtual void OnTcpConnected();
  // In a negotiation state: look at the bytes received so far, consume the proxy's answer and
  // move on. The default does nothing.
  virtual void OnNegotiationData();
  // The stream flag of this connection's events.
  virtual uint8_t StreamFlag() const { return 1; }

  // Connected: state 2, event 1, then what was queued is sent and what followed the proxy's
  // answer is framed.
  void BecomeConnected();
  // The connection could not be made: event 4, then closed.
  void FailConnect();
  // Sends negotiation bytes now; what the socket does not take goes out on writability, ahead
  // of anything queued by the channel.
  void SendNegotiation(const void* bytes, size_t length);
  // Bytes received but not yet consumed.
  const uint8_t* Received() const { return receiveBuffer_.data() + receiveOffset_; }
  size_t ReceivedLength() const { return receiveLength_ - receiveOffset_; }
  void Consume(size_t n) { receiveOffset_ += n; }

  SOCKET socket_ = INVALID_SOCKET;
  int state_ = kClosed;

 private:
  // Reads what the socket holds; true when the peer closed or the connection broke.
  bool ReadAvailable();
  // Frames and hands on what the receive buffer holds; false when the ring filled up.
  bool DeliverFrames();
  void FlushSend();
  // Runs DeliverPending and stops reading until the ring has room again when it could not.
  void Deliver();
  void Finish(int32_t eventType);
  void RememberPeer();

  std::vector<uint8_t> sendBuffer_;
  size_t sendOffset_ = 0;
  std::vector<uint8_t> negotiation_;
  std::vector<uint8_t> receiveBuffer_;
  size_t receiveOffset_ = 0;
  size_t receiveLength_ = 0;
  uint32_t peerIp_ = 0;
  uint16_t peerPort_ = 0;
  bool pendingConnected_ = false;
  int32_t pendingFinal_ = -1;  // event 2 or 4 still to report, then the handler closes
  bool stalled_ = false;
};

}  // namespace Network
