/*
 * Runs TCP and UDP sockets on one thread around select and turns what they receive into events in
 * a ring with a single producer and a single consumer. A pass takes queued sends and closes,
 * retries connections that found the ring full, waits on the sockets and calls the handler behind
 * each ready one. Handlers parse frames out of their bytes, fill a slot from BeginEvent and
 * publish it with CommitEvent, so only the socket thread may push. Calls into adopted handlers run
 * under handlerLock_, and where locks are nested it is taken before socketLock_.
 */
#include "foundation/communication.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "foundation/debug_log.h"
#include "foundation/proxy_handlers.h"
#include "foundation/unhandled.h"

namespace Network {

namespace {

// One process-wide counter; 0 is never an id.
std::atomic<uint32_t> g_lastConnId{0};

constexpr size_t kReadChunk = 1024 * 1024;
// A stream never holds more than this unread: a frame is at most 1 MiB, an HTTP answer too.
constexpr size_t kReceiveLimit = 10 * 1024 * 1024 + 1;
// Ends the turn of a socket that yields small pieces: 32 reads of 100 bytes stop at 3,200 bytes,
// well before the kReadChunk limit would.
constexpr int kReadsPerReadiness = 32;

}  // namespace

// ---------------------------------------------------------------------------------------------
// SocketEventRing

bool SocketEventRing::Push(SocketEventSlot* slot) {
  // write_ is plain because one thread pushes. The acquire pairs with Pop's release: once the
  // entry is seen free, the consumer has finished with it. A false return changes nothing, so the
  // same slot can be pushed later.
  Entry& entry = entries_[write_];
  if (!entry.free.load(std::memory_order_acquire)) return false;
  entry.slot = slot;
  entry.free.store(0, std::memory_order_release);
  write_ = (write_ + 1) % kEntries;
  return true;
}

SocketEventSlot* SocketEventRing::Pop() {
  Entry& entry = entries_[read_];
  if (entry.free.load(std::memory_order_acquire)) return nullptr;
  SocketEventSlot* slot = entry.slot;
  entry.free.store(1, std::memory_order_release);
  read_ = (read_ + 1) % kEntries;
  return slot;
}

// ---------------------------------------------------------------------------------------------
// CConnHandler: what a handler that does not override an operation answers.

bool CConnHandler<DataPacket>::OpenViaProxy(const NetAddr&, const NetAddr&, const std::string&, const std::string&) {
  return false;
}
bool CConnHandler<DataPacket>::Open(const NetAddr&) { return false; }
bool CConnHandler<DataPacket>::Close() { return false; }
bool CConnHandler<DataPacket>::SendTo(const NetAddr&, const uint8_t*, int) { return false; }
bool CConnHandler<DataPacket>::SendPacket(const NetAddr&, uint8_t*) { return false; }
void CConnHandler<DataPacket>::OnReadable(SOCKET) {}
void CConnHandler<DataPacket>::OnWritable(SOCKET) {}
void CConnHandler<DataPacket>::OnError(SOCKET) {}
SOCKET CConnHandler<DataPacket>::GetSocket() { return INVALID_SOCKET; }
bool CConnHandler<DataPacket>::HasPendingSend() { return false; }
bool CConnHandler<DataPacket>::DeliverPending() { return true; }
void CConnHandler<DataPacket>::OnAdopted() {}

void CConnHandler<DataPacket>::CloseSocket(SOCKET& s) {
  if (s == INVALID_SOCKET) return;
  // Leaves the maps before the handle is closed, because the system can hand the same value to the
  // next socket, and a stale entry would send that socket's events to this handler. Resetting the
  // handle makes a second call return at once.
  comm_->Unwatch(s, CCommunication<DataPacket>::kAll);
  closesocket(s);
  s = INVALID_SOCKET;
}

// ---------------------------------------------------------------------------------------------
// CCommunication

CCommunication<DataPacket>::CCommunication(SocketEventRing* ring)
    : ring_(ring),
      cache_(kMessageCacheSlots),
      scratch_(kDatagramScratchSize),
      thread_(mimsa::BindMember0<CCommunication<DataPacket>, void (CCommunication<DataPacket>::*)(void*)>(
          this, &CCommunication<DataPacket>::Loop)) {
  FD_ZERO(&readSet_);
  FD_ZERO(&writeSet_);
  FD_ZERO(&errorSet_);
  // Reference-counted: the owner's WinsockInit has normally started it already.
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  // Port 0 lets the system choose, and getsockname tells which port it was, kept in network order
  // for Wake. Wake does nothing while wakePort_ is 0; queued commands are then picked up by the
  // next pass, after a select of at most 10 ms.
  wake_ = CreateUdpSocket(htonl(INADDR_LOOPBACK), 0, 1, true);
  if (wake_ != INVALID_SOCKET) {
    sockaddr_in bound;
    int length = sizeof bound;
    if (getsockname(wake_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) wakePort_ = bound.sin_port;
  }
  thread_.Start(nullptr);
}

CCommunication<DataPacket>::~CCommunication() {
  stop_.store(true, std::memory_order_release);
  // Joined before the handlers go, so no callback runs and no event is pushed while they are
  // destroyed.
  thread_.Join();
  std::map<uint32_t, ConnHandlerPtr> handlers;
  {
    mimsa::lock::scoped_lock<> guard(handlerLock_);
    // Moved out under the lock, destroyed outside it. The handlers' destructors still call Unwatch
    // on this object, so they must be gone before its maps are.
    handlers.swap(handlers_);
    stalled_.clear();
    stalledQueue_.clear();
  }
  handlers.clear();  // each handler closes its sockets as it goes
  if (wake_ != INVALID_SOCKET) closesocket(wake_);
  WSACleanup();
}

uint32_t CCommunication<DataPacket>::NextId() {
  // Skips 0 on wrap-around: from 4294967295 the next value is 0, which is refused, and the one
  // after is 1. Zero marks a handler that has no id yet and also a failed open.
  uint32_t id;
  do {
    id = g_lastConnId.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (id == 0);
  return id;
}

void CCommunication<DataPacket>::Insert(const ConnHandlerPtr& handler) {
  // Reached from HandleReady for accepted connections while handlerLock_ is already held, so that
  // lock must be re-entrant. The handler enters the table before OnAdopted, which uses its id and
  // may mark it stalled.
  mimsa::lock::scoped_lock<> guard(handlerLock_);
  {
    // The socket thread reads ids through the socket maps under the socket lock.
    mimsa::lock::scoped_lock<> sockets(socketLock_);
    handler->connId_ = NextId();
  }
  handlers_[handler->connId_] = handler;
  handler->OnAdopted();
}

uint32_t CCommunication<DataPacket>::CreateHandler(int kind, const NetAddr& address, const NetAddr& proxy,
                                                   const std::string& user, const std::string& password) {
  ConnHandlerPtr handler;
  // The direct kinds must be numbered up to kTcpServer and the proxy kinds above it: that
  // comparison decides between Open and OpenViaProxy.
  switch (kind) {
    case kUdp:
      handler.reset(new CUdp<DataPacket>(this));
      break;
    case kTcpClient:
      handler.reset(new CTcpClient<DataPacket>(this));
      break;
    case kTcpServer:
      handler.reset(new CTcpServer<DataPacket>(this));
      break;
    case kHttpProxy:
      handler.reset(new CHttpProxy<DataPacket>(this));
      break;
    case kSocks4Proxy:
      handler.reset(new CSock4Proxy<DataPacket>(this));
      break;
    case kSocks5Udp:
      handler.reset(new CSock5Proxy<DataPacket>(this, CSock5Proxy<DataPacket>::kModeUdpAssociate));
      break;
    case kSocks5Connect:
      handler.reset(new CSock5Proxy<DataPacket>(this, CSock5Proxy<DataPacket>::kModeConnect));
      break;
    default:
      return 0;
  }
  // Nobody else knows the handler yet; the socket thread skips its sockets until it has an id.
  const bool opened = kind <= kTcpServer ? handler->Open(address)
                                         : handler->OpenViaProxy(address, proxy, user, password);
  if (!opened) return 0;
  Insert(handler);
  return handler->ConnId();
}

bool CCommunication<DataPacket>::QueueSend(uint32_t id, const void* bytes, int length) {
  if (length < 1 || !bytes) return false;
  mimsa::lock::scoped_lock<> guard(commandLock_);
  // Only sends count towards the limit. A close is accepted even when the queue is full of sends,
  // so a busy connection can still be closed.
  if (queuedSends_ >= kCommandQueueSends) return false;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  commands_.push_back(Command{kCommandSend, id, std::vector<uint8_t>(p, p + length)});
  ++queuedSends_;
  Wake();
  return true;
}

void CCommunication<DataPacket>::QueueClose(uint32_t id) {
  mimsa::lock::scoped_lock<> guard(commandLock_);
  // Shares one queue with the sends, so bytes queued before the close reach the handler first.
  // What the socket does not take at once is discarded when the handler is destroyed.
  commands_.push_back(Command{kCommandClose, id, std::vector<uint8_t>()});
  Wake();
}

void CCommunication<DataPacket>::Wake() {
  // One poke per batch: the socket thread clears the flag when it takes the queue.
  if (wakePending_ || wakePort_ == 0) return;
  wakePending_ = true;
  const char poke = 0;
  SocketSendTo(wake_, htonl(INADDR_LOOPBACK), wakePort_, &poke, 1);
}

bool CCommunication<DataPacket>::SendTo(uint32_t id, const NetAddr& to, const void* bytes, int length) {
  mimsa::lock::scoped_lock<> guard(handlerLock_);
  auto it = handlers_.find(id);
  if (it == handlers_.end()) return false;
  return it->second->SendTo(to, static_cast<const uint8_t*>(bytes), length);
}

SOCKET CCommunication<DataPacket>::GetSocket(uint32_t id) {
  mimsa::lock::scoped_lock<> guard(handlerLock_);
  auto it = handlers_.find(id);
  return it == handlers_.end() ? INVALID_SOCKET : it->second->GetSocket();
}

size_t CCommunication<DataPacket>::ConnectionCount() {
  mimsa::lock::scoped_lock<> guard(handlerLock_);
  return handlers_.size();
}

SocketEventSlot* CCommunication<DataPacket>::BeginEvent() {
  // Reserves a slot without publishing it: a slot that is begun and not committed is simply handed
  // out again by the next call, which lets callers use this as a test for room. Slots are reused,
  // hence the clearing; type, id and stream are left for the caller to set.
  if (!ring_->HasRoom()) {
    ringFull_ = true;
    return nullptr;
  }
  SocketEventSlot& slot = cache_.Current();
  slot.peerAddr = 0;
  slot.peerPort = 0;
  slot.length = 0;
  slot.bodyOffset = 0;
  slot.listenerId = 0;
  return &slot;
}

void CCommunication<DataPacket>::CommitEvent() {
  ++committed_;
  // Push cannot fail here, since BeginEvent found room and no other thread pushes. Advance moves
  // the cache on so that the next event does not write over this one.
  ring_->Push(&cache_.Current());
  cache_.Advance();
}

bool CCommunication<DataPacket>::PushEvent(int32_t type, uint32_t id, uint8_t stream) {
  SocketEventSlot* slot = BeginEvent();
  if (!slot) return false;
  slot->eventType = type;
  slot->connId = id;
  slot->stream = stream;
  CommitEvent();
  return true;
}

bool CCommunication<DataPacket>::AdoptAccepted(const ConnHandlerPtr& handler, uint32_t listenerId,
                                               const sockaddr_in& peer) {
  // Room is checked before Insert, so the BeginEvent below cannot return null and an adopted
  // connection is certain to be announced. The id has to exist first, because the event carries
  // it.
  if (!ring_->HasRoom()) {
    ringFull_ = true;
    return false;
  }
  Insert(handler);
  SocketEventSlot* slot = BeginEvent();
  slot->eventType = kSocketAccepted;
  slot->connId = handler->ConnId();
  slot->stream = 1;
  slot->peerAddr = peer.sin_addr.s_addr;
  slot->peerPort = peer.sin_port;
  slot->listenerId = listenerId;
  CommitEvent();
  return true;
}

void CCommunication<DataPacket>::MarkStalled(uint32_t id) {
  mimsa::lock::scoped_lock<> guard(handlerLock_);
  if (stalled_.insert(id).second) stalledQueue_.push_back(id);
}

void CCommunication<DataPacket>::Watch(SOCKET s, CConnHandler<DataPacket>* handler, int sets) {
  if (s == INVALID_SOCKET) return;
  mimsa::lock::scoped_lock<> guard(socketLock_);
  // Bit i of sets selects maps[i]: 5 touches the read and error maps and leaves the write map
  // alone. An entry that is already right does not set mapsChanged_, so repeated calls cost no
  // rebuild of the sets.
  SocketMap* maps[3] = {&readMap_, &writeMap_, &errorMap_};
  for (int i = 0; i < 3; ++i) {
    if (!(sets & (1 << i))) continue;
    auto it = maps[i]->find(s);
    if (it != maps[i]->end() && it->second == handler) continue;
    (*maps[i])[s] = handler;
    mapsChanged_ = true;
  }
}

void CCommunication<DataPacket>::Unwatch(SOCKET s, int sets) {
  if (s == INVALID_SOCKET) return;
  mimsa::lock::scoped_lock<> guard(socketLock_);
  SocketMap* maps[3] = {&readMap_, &writeMap_, &errorMap_};
  for (int i = 0; i < 3; ++i) {
    if ((sets & (1 << i)) && maps[i]->erase(s)) mapsChanged_ = true;
  }
}

void CCommunication<DataPacket>::Loop(void*) {
  while (!stop_.load(std::memory_order_acquire)) {
    mimsa::CallGuarded("socket thread pass", [this] { Pass(); });
  }
}

void CCommunication<DataPacket>::Pass() {
  const uint64_t committedBefore = committed_;
  // Queued sends and closes run in every pass, so steady inbound traffic cannot hold them up.
  RunQueuedCommands();
  RetryStalled();

  fd_set readable, writable, errors;
  size_t sockets;
  {
    mimsa::lock::scoped_lock<> guard(socketLock_);
    // The arrays are filled directly, without the duplicate search of FD_SET, as map keys are
    // unique. select overwrites its arguments, so it gets copies and the prepared sets stay good
    // until the maps change.
    if (mapsChanged_) {
      const SocketMap* maps[3] = {&readMap_, &writeMap_, &errorMap_};
      fd_set* sets[3] = {&readSet_, &writeSet_, &errorSet_};
      for (int i = 0; i < 3; ++i) {
        FD_ZERO(sets[i]);
        for (const auto& entry : *maps[i]) {
          if (sets[i]->fd_count >= FD_SETSIZE) break;
          sets[i]->fd_array[sets[i]->fd_count++] = entry.first;
        }
      }
      mapsChanged_ = false;
    }
    readable = readSet_;
    writable = writeSet_;
    errors = errorSet_;
    sockets = readMap_.size() + writeMap_.size() + errorMap_.size();
  }
  if (wake_ != INVALID_SOCKET && readable.fd_count < FD_SETSIZE) readable.fd_array[readable.fd_count++] = wake_;

  bool stalled;
  {
    mimsa::lock::scoped_lock<> guard(handlerLock_);
    stalled = !stalled_.empty();
  }
  if (sockets == 0) {
    Sleep(1);
  } else {
    // Connections waiting for the ring are retried after a short pause, not after a full wait.
    timeval timeout = {0, stalled ? 0 : 10 * 1000};
    const int ready = select(0, &readable, &writable, &errors, &timeout);
    if (ready > 0) {
      if (wake_ != INVALID_SOCKET && FD_ISSET(wake_, &readable)) {
        char drain[64];
        sockaddr_in from;
        // Empties the wake socket, otherwise it would stay readable and each select would return
        // at once; the loop relies on the socket not blocking.
        while (SocketRecvFrom(wake_, drain, sizeof drain, &from) > 0) {
        }
        RunQueuedCommands();  // what woke the thread goes out now
      }
      // Commands run just above may have closed sockets named in these sets; HandleReady looks
      // each one up again and skips those, as it skips the wake socket, which is in no map.
      HandleReady(readable, writable, errors);
    }
  }

  // A full ring: give the bus a moment. A bus that keeps taking events gets the next ones at
  // once; one that is held up (a handler blocking for a while) is not spun on for long.
  if (ringFull_) {
    ringFull_ = false;
    // Progress restarts the count. Passes 1 to kRingFullSpins - 1 in a row without a committed
    // event only yield the processor; from then on each one sleeps 1 ms.
    if (committed_ != committedBefore) ringFullPasses_ = 0;
    if (++ringFullPasses_ < kRingFullSpins) {
      SwitchToThread();
    } else {
      Sleep(1);
    }
  } else {
    ringFullPasses_ = 0;
  }
}

void CCommunication<DataPacket>::HandleReady(const fd_set& readable, const fd_set& writable, const fd_set& errors) {
  // Works in two steps so that no handler runs under socketLock_: ready sockets become ids first,
  // then the ids are looked up under handlerLock_. Ids are kept rather than pointers because a
  // handler can be destroyed between the steps.
  std::vector<Ready> ready[3];
  {
    mimsa::lock::scoped_lock<> guard(socketLock_);
    const fd_set* sets[3] = {&readable, &writable, &errors};
    const SocketMap* maps[3] = {&readMap_, &writeMap_, &errorMap_};
    for (int i = 0; i < 3; ++i) {
      for (u_int k = 0; k < sets[i]->fd_count; ++k) {
        auto it = maps[i]->find(sets[i]->fd_array[k]);
        if (it != maps[i]->end() && it->second->connId_ != 0) {
          ready[i].push_back(Ready{it->second->connId_, it->first});
        }
      }
    }
  }
  mimsa::lock::scoped_lock<> guard(handlerLock_);
  for (int i = 0; i < 3; ++i) {
    for (const Ready& r : ready[i]) {
      auto it = handlers_.find(r.id);
      if (it == handlers_.end()) continue;  // closed since the snapshot
      ConnHandlerPtr handler = it->second;
      mimsa::CallGuarded("socket handler", [&] {
        if (i == 0) handler->OnReadable(r.s);
        else if (i == 1) handler->OnWritable(r.s);
        else handler->OnError(r.s);
      });
    }
  }
}

void CCommunication<DataPacket>::RunQueuedCommands() {
  std::deque<Command> batch;
  {
    mimsa::lock::scoped_lock<> guard(commandLock_);
    if (commands_.empty()) return;
    // The whole queue is taken at once, so posters do not wait for the sends. wakePending_ is
    // cleared under the same lock, so a command added later sends a wake-up of its own.
    batch.swap(commands_);
    queuedSends_ = 0;
    wakePending_ = false;
  }
  for (Command& command : batch) {
    ConnHandlerPtr gone;  // destroyed (and so closed) after the lock is left
    mimsa::lock::scoped_lock<> guard(handlerLock_);
    auto it = handlers_.find(command.id);
    // A command for an unknown id is dropped silently; this covers connections closed by an
    // earlier command of the batch.
    if (it == handlers_.end()) continue;
    if (command.type == kCommandSend) {
      ConnHandlerPtr handler = it->second;
      mimsa::CallGuarded("queued send", [&] {
        handler->SendTo(NetAddr(), command.bytes.data(), static_cast<int>(command.bytes.size()));
      });
    } else {
      gone = it->second;
      handlers_.erase(it);
      stalled_.erase(command.id);  // its place in the queue is dropped when it comes up
    }
  }
}

void CCommunication<DataPacket>::RetryStalled() {
  mimsa::lock::scoped_lock<> guard(handlerLock_);
  // The count is taken before the loop, so an id put back at the end is not tried twice in one
  // pass.
  for (size_t n = stalledQueue_.size(); n > 0; --n) {
    const uint32_t id = stalledQueue_.front();
    stalledQueue_.pop_front();
    auto it = handlers_.find(id);
    if (!stalled_.count(id) || it == handlers_.end()) {
      stalled_.erase(id);
      continue;
    }
    ConnHandlerPtr handler = it->second;
    bool done = false;
    mimsa::CallGuarded("socket handler", [&] { done = handler->DeliverPending(); });
    if (done) {
      stalled_.erase(id);
    } else {
      stalledQueue_.push_back(id);  // to the back: the others come first next time
    }
  }
}

// ---------------------------------------------------------------------------------------------
// CUdp

CUdp<DataPacket>::~CUdp() { Close(); }

bool CUdp<DataPacket>::Open(const NetAddr& address) {
  Close();
  socket_ = CreateUdpSocket(address.ip, address.port, 1, true);
  if (socket_ == INVALID_SOCKET) return false;
  // A datagram socket is normally writable as soon as it is bound, so the write watch soon brings
  // an OnWritable call, which reports the connection as up.
  comm_->Watch(socket_, this, CCommunication<DataPacket>::kRead | CCommunication<DataPacket>::kWrite);
  return true;
}

bool CUdp<DataPacket>::Close() {
  CloseSocket(socket_);
  return true;
}

void CUdp<DataPacket>::OnWritable(SOCKET s) {
  if (s != socket_) return;
  // A full ring leaves the socket in the write set: the event goes out in a later pass.
  if (comm_->PushEvent(kSocketConnected, ConnId(), 0)) comm_->Unwatch(socket_, CCommunication<DataPacket>::kWrite);
}

void CUdp<DataPacket>::OnReadable(SOCKET s) {
  if (s != socket_) return;
  uint8_t* scratch = comm_->DatagramScratch();
  // Bounded, so that a flood on one endpoint cannot hold up the other sockets.
  for (int i = 0; i < 256; ++i) {
    // Datagrams stay queued in the socket while the event ring is full.
    SocketEventSlot* slot = comm_->BeginEvent();
    if (!slot) return;
    sockaddr_in from;
    const int n = SocketRecvFrom(socket_, scratch, static_cast<int>(kDataPacketMaxLength), &from);
    if (n <= 0) return;
    FrameInfo info;
    // A datagram must hold a whole frame, as nothing is joined across datagrams. One that does not
    // parse is skipped, and its slot is used again for the next.
    if (ParseFrame(scratch, static_cast<size_t>(n), &info) != FrameStatus::kComplete) continue;
    lastSender_ = from;
    CopyFrame(scratch, info, slot->data);
    slot->eventType = kSocketData;
    slot->connId = ConnId();
    slot->stream = 0;
    slot->peerAddr = from.sin_addr.s_addr;
    slot->peerPort = from.sin_port;
    slot->length = info.headerLength + info.bodyLength;
    slot->bodyOffset = info.headerLength;
    comm_->CommitEvent();
  }
}

bool CUdp<DataPacket>::SendTo(const NetAddr& to, const uint8_t* bytes, int length) {
  if (length < 0 || (length > 0 && !bytes)) return false;
  return SocketSendTo(socket_, to.ip, to.port, bytes, length) == length;
}

namespace {

// The length of a frame a channel hands over, its header still in host order.
uint32_t OutgoingFrameLength(const uint8_t* frame) {
  if (frame[0] == kDataPacketMarker) {
    DataPacket header;
    std::memcpy(&header, frame, sizeof header);
    return header.totalLength;
  }
  FrameInfo info;
  return ParseFrame(frame, kMaxFrameSize, &info) == FrameStatus::kComplete ? info.wireLength : 0;
}

}  // namespace

bool CUdp<DataPacket>::SendPacket(const NetAddr& to, uint8_t* frame) {
  if (!frame) return false;
  // The length is read before HostToNetwork, which converts the header in place. The caller's
  // buffer is changed by this, so the same frame must not be passed in again.
  const uint32_t length = OutgoingFrameLength(frame);
  if (length == 0 || length > kDataPacketMaxLength) return false;
  if (frame[0] == kDataPacketMarker) DataPacket::HostToNetwork(frame);
  return SendTo(to, frame, static_cast<int>(length));
}

// ---------------------------------------------------------------------------------------------
// CTcpServer

CTcpServer<DataPacket>::~CTcpServer() { Close(); }

bool CTcpServer<DataPacket>::Open(const NetAddr& address) {
  Close();
  socket_ = CreateSocket(false, kSocketBufferSize);
  if (socket_ == INVALID_SOCKET) return false;
  sockaddr_in local;
  SetSockAddr(&local, address.ip, address.port);
  // The socket is non-blocking so that accept cannot hold up the socket thread when a client has
  // left again between select and accept.
  if (!SetSocketNonBlocking(socket_, true) || !BindWithRetries(&local, socket_, 1) || listen(socket_, 5) != 0) {
    Close();
    return false;
  }
  comm_->Watch(socket_, this, CCommunication<DataPacket>::kRead);
  return true;
}

bool CTcpServer<DataPacket>::Close() {
  CloseSocket(socket_);
  return true;
}

void CTcpServer<DataPacket>::OnReadable(SOCKET s) {
  if (s != socket_) return;
  // While the event ring is full the connection waits in the backlog.
  if (!comm_->BeginEvent()) return;
  sockaddr_in peer;
  int peerLength = sizeof peer;
  SOCKET accepted = accept(socket_, reinterpret_cast<sockaddr*>(&peer), &peerLength);
  if (accepted == INVALID_SOCKET) return;
  lastPeer_ = peer;
  // The constructor already watches the socket while the id is 0; HandleReady passes over it until
  // AdoptAccepted has given it one. The slot begun above was only a test for room.
  ConnHandlerPtr client(new CTcpClient<DataPacket>(comm_, accepted, peer));
  comm_->AdoptAccepted(client, ConnId(), peer);
}

// ---------------------------------------------------------------------------------------------
// CTcpClient

CTcpClient<DataPacket>::CTcpClient(CCommunication<DataPacket>* comm, SOCKET accepted, const sockaddr_in& peer)
    : CConnHandler(comm), socket_(accepted), state_(kConnected) {
  SetSocketNonBlocking(socket_, true);
  int size = kSocketBufferSize;
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
  setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  peerIp_ = peer.sin_addr.s_addr;
  peerPort_ = peer.sin_port;
  comm_->Watch(socket_, this, CCommunication<DataPacket>::kRead);
}

CTcpClient<DataPacket>::~CTcpClient() { Close(); }

bool CTcpClient<DataPacket>::Open(const NetAddr& address) {
  CTcpClient::Close();  // only the TCP side: a SOCKS5 association has made its UDP socket already
  socket_ = CreateSocket(false, kSocketBufferSize);
  if (socket_ == INVALID_SOCKET) return false;
  if (!SetSocketNonBlocking(socket_, true)) {
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return false;
  }
  sockaddr_in peer;
  SetSockAddr(&peer, address.ip, address.port);
  state_ = kConnecting;
  // A refusal normally shows up as an error (or as writability with SO_ERROR set) in a later
  // select. A connect refused at once (a closed loopback port can be) is reported as soon as the
  // connection has its id.
  if (connect(socket_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) {
      // Open still succeeds so that the caller gets an id, and the failure arrives as an event for
      // that id through OnAdopted and the retry queue. The socket is not watched.
      pendingFinal_ = kSocketConnectFailed;
      return true;
    }
  }
  comm_->Watch(socket_, this, CCommunication<DataPacket>::kWrite | CCommunication<DataPacket>::kError);
  return true;
}

bool CTcpClient<DataPacket>::Close() {
  CloseSocket(socket_);
  sendBuffer_.clear();
  sendOffset_ = 0;
  negotiation_.clear();
  receiveBuffer_.clear();
  // Gives the memory back, as the handler can stay in the table until the bus queues its close.
  receiveBuffer_.shrink_to_fit();
  receiveOffset_ = 0;
  receiveLength_ = 0;
  pendingConnected_ = false;
  pendingFinal_ = -1;
  stalled_ = false;
  state_ = kClosed;
  return true;
}

bool CTcpClient<DataPacket>::SendTo(const NetAddr&, const uint8_t* bytes, int length) {
  if (length < 1 || !bytes) return false;
  if (state_ == kClosed || socket_ == INVALID_SOCKET) return false;
  // Sends directly only when nothing is ahead of these bytes. If 600 of 1,000 bytes are taken, the
  // other 400 go to sendBuffer_ and the call still returns true; the write watch brings FlushSend,
  // which sends the rest.
  if (state_ == kConnected && !HasPendingSend() && negotiation_.empty()) {
    const int sent = send(socket_, reinterpret_cast<const char*>(bytes), length, 0);
    if (sent == length) return true;
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
      sendBuffer_.assign(bytes, bytes + length);
    } else {
      sendBuffer_.assign(bytes + sent, bytes + length);
    }
    sendOffset_ = 0;
    comm_->Watch(socket_, this, CCommunication<DataPacket>::kWrite);
    return true;
  }
  // Connecting, negotiating or with data already waiting: kept in order, sent on writability.
  if (sendOffset_ > 0 && sendOffset_ == sendBuffer_.size()) {
    sendBuffer_.clear();
    sendOffset_ = 0;
  }
  sendBuffer_.insert(sendBuffer_.end(), bytes, bytes + length);
  if (state_ == kConnected) comm_->Watch(socket_, this, CCommunication<DataPacket>::kWrite);
  return true;
}

bool CTcpClient<DataPacket>::SendPacket(const NetAddr& to, uint8_t* frame) {
  if (!frame) return false;
  const uint32_t length = OutgoingFrameLength(frame);
  if (length == 0 || length > kDataPacketMaxLength) return false;
  if (frame[0] == kDataPacketMarker) DataPacket::HostToNetwork(frame);
  return SendTo(to, frame, static_cast<int>(length));
}

void CTcpClient<DataPacket>::RememberPeer() {
  sockaddr_in peer;
  int length = sizeof peer;
  if (getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    peerIp_ = peer.sin_addr.s_addr;
    peerPort_ = peer.sin_port;
  }
}

void CTcpClient<DataPacket>::OnWritable(SOCKET s) {
  if (s != socket_ || socket_ == INVALID_SOCKET) return;
  // Writability means three things in turn: the connect has ended, queued negotiation bytes can
  // go, or user data can go. Negotiation bytes are emptied first so that user data cannot get in
  // between them.
  if (state_ == kConnecting) {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error != 0) {
      FailConnect();
      return;
    }
    RememberPeer();
    OnTcpConnected();
    return;
  }
  if (!negotiation_.empty()) {
    const int sent = send(socket_, reinterpret_cast<const char*>(negotiation_.data()),
                          static_cast<int>(negotiation_.size()), 0);
    if (sent > 0) {
      negotiation_.erase(negotiation_.begin(), negotiation_.begin() + sent);
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
      FailConnect();
      return;
    }
    if (!negotiation_.empty()) return;
  }
  if (state_ == kConnected) {
    FlushSend();
  } else {
    // An idle connected socket is normally writable, so keeping the watch would make select return
    // at once in pass after pass.
    comm_->Unwatch(socket_, CCommunication<DataPacket>::kWrite);  // the proxy's answer is awaited
  }
}

void CTcpClient<DataPacket>::FlushSend() {
  if (!HasPendingSend()) {
    sendBuffer_.clear();
    sendOffset_ = 0;
    comm_->Unwatch(socket_, CCommunication<DataPacket>::kWrite);
    return;
  }
  const int sent = send(socket_, reinterpret_cast<const char*>(sendBuffer_.data() + sendOffset_),
                        static_cast<int>(sendBuffer_.size() - sendOffset_), 0);
  if (sent > 0) {
    // With 100 bytes waiting and 60 taken, sendOffset_ becomes 60 and the next call sends 40 from
    // there; nothing is moved in the buffer.
    sendOffset_ += static_cast<size_t>(sent);
    if (sendOffset_ == sendBuffer_.size()) {
      sendBuffer_.clear();
      sendOffset_ = 0;
      comm_->Unwatch(socket_, CCommunication<DataPacket>::kWrite);
    } else {
      comm_->Watch(socket_, this, CCommunication<DataPacket>::kWrite);
    }
    return;
  }
  if (WSAGetLastError() == WSAEWOULDBLOCK) {
    comm_->Watch(socket_, this, CCommunication<DataPacket>::kWrite);
    return;
  }
  // A broken connection: the read side reports it.
  sendBuffer_.clear();
  sendOffset_ = 0;
  comm_->Unwatch(socket_, CCommunication<DataPacket>::kWrite);
}

void CTcpClient<DataPacket>::OnTcpConnected() { BecomeConnected(); }

void CTcpClient<DataPacket>::OnNegotiationData() {}

void CTcpClient<DataPacket>::BecomeConnected() {
  // The state comes first, since DeliverPending hands out frames only in kConnected. FlushSend
  // sends what was queued while connecting, or drops the write watch when there is nothing, and
  // Deliver posts the connected event.
  state_ = kConnected;
  comm_->Watch(socket_, this, CCommunication<DataPacket>::kRead);
  pendingConnected_ = true;
  FlushSend();
  Deliver();
}

void CTcpClient<DataPacket>::FailConnect() { Finish(kSocketConnectFailed); }

void CTcpClient<DataPacket>::Finish(int32_t eventType) {
  // The first final event wins: a later error does not replace the one already waiting.
  if (pendingFinal_ < 0) pendingFinal_ = eventType;
  // Nothing more is read or written; the socket is closed once the event is out.
  comm_->Unwatch(socket_, CCommunication<DataPacket>::kAll);
  Deliver();
}

void CTcpClient<DataPacket>::SendNegotiation(const void* bytes, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t sent = 0;
  if (negotiation_.empty()) {
    const int n = send(socket_, reinterpret_cast<const char*>(p), static_cast<int>(length), 0);
    if (n > 0) {
      sent = static_cast<size_t>(n);
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
      FailConnect();
      return;
    }
  }
  if (sent == length) return;
  negotiation_.insert(negotiation_.end(), p + sent, p + length);
  comm_->Watch(socket_, this, CCommunication<DataPacket>::kWrite);
}

void CTcpClient<DataPacket>::OnError(SOCKET s) {
  if (s != socket_ || socket_ == INVALID_SOCKET) return;
  comm_->Unwatch(socket_, CCommunication<DataPacket>::kError);
  if (state_ == kConnected) {
    Finish(kSocketClosed);
  } else if (state_ != kClosed) {
    FailConnect();
  }
}

bool CTcpClient<DataPacket>::ReadAvailable() {
  // True means the peer is gone, by an orderly close or a hard error; bytes read before that are
  // still in the buffer. start is set after the unread bytes have moved to the front, so the
  // budget counts only what this call adds.
  int reads = 0;
  size_t start = 0;
  for (;;) {
    if (receiveOffset_ > 0) {
      std::memmove(receiveBuffer_.data(), receiveBuffer_.data() + receiveOffset_, receiveLength_ - receiveOffset_);
      receiveLength_ -= receiveOffset_;
      receiveOffset_ = 0;
    }
    if (reads == 0) start = receiveLength_;
    if (receiveLength_ >= kReceiveLimit) return false;
    if (receiveBuffer_.size() < receiveLength_ + kReadChunk) receiveBuffer_.resize(receiveLength_ + kReadChunk);
    const int n = recv(socket_, reinterpret_cast<char*>(receiveBuffer_.data() + receiveLength_),
                       static_cast<int>(kReadChunk), 0);
    if (n > 0) {
      receiveLength_ += static_cast<size_t>(n);
      // Read on while the socket has more (a sender faster than the 64 KiB socket buffer),
      // up to a frame's worth per readiness so that other sockets get their turn.
      if (++reads >= kReadsPerReadiness || receiveLength_ - start >= kReadChunk) return false;
      continue;
    }
    if (n == 0) return true;
    return WSAGetLastError() != WSAEWOULDBLOCK;
  }
}

void CTcpClient<DataPacket>::OnReadable(SOCKET s) {
  if (s != socket_ || socket_ == INVALID_SOCKET || stalled_ || pendingFinal_ >= 0) return;
  const bool gone = ReadAvailable();
  if (state_ >= kHttpProxyAnswer) {
    // OnNegotiationData may finish the negotiation and move to kConnected; bytes left in the
    // buffer are then delivered as frames below. The comparison needs the negotiating states to be
    // numbered from kHttpProxyAnswer up.
    OnNegotiationData();
    if (state_ >= kHttpProxyAnswer && gone) {
      FailConnect();  // the proxy went away before it answered
      return;
    }
  }
  if (state_ != kConnected || pendingFinal_ >= 0) return;
  if (gone) {
    // Set before Deliver, which posts complete frames already received ahead of the closed event.
    pendingFinal_ = kSocketClosed;
    comm_->Unwatch(socket_, CCommunication<DataPacket>::kAll);
  }
  Deliver();
}

bool CTcpClient<DataPacket>::DeliverFrames() {
  while (ReceivedLength() > 0) {
    FrameInfo info;
    // With one frame of 100 bytes and 50 bytes of the next in the buffer, the first is committed
    // and consumed, the 50 stay for the next read and the result is true. False is returned only
    // for a full ring.
    const FrameStatus status = ParseFrame(Received(), ReceivedLength(), &info);
    if (status == FrameStatus::kIncomplete) break;
    if (status == FrameStatus::kInvalid) {
      // A length field out of range or an answer that cannot be framed: the stream is lost.
      DebugLog("socket", "connection %u sent an invalid frame (first byte %d), closing\n",
               static_cast<unsigned>(ConnId()), static_cast<int>(Received()[0]));
      receiveOffset_ = receiveLength_ = 0;
      if (pendingFinal_ < 0) pendingFinal_ = kSocketClosed;
      comm_->Unwatch(socket_, CCommunication<DataPacket>::kAll);
      break;
    }
    SocketEventSlot* slot = comm_->BeginEvent();
    if (!slot) return false;  // the frame stays until the ring has room
    CopyFrame(Received(), info, slot->data);
    slot->eventType = kSocketData;
    slot->connId = ConnId();
    slot->stream = StreamFlag();
    slot->peerAddr = peerIp_;
    slot->peerPort = peerPort_;
    slot->length = info.headerLength + info.bodyLength;
    slot->bodyOffset = info.headerLength;
    comm_->CommitEvent();
    // Consumed only after the commit, so a full ring leaves the frame whole. wireLength is what
    // the frame took up in the stream, kept apart from the header and body length stored in the
    // slot.
    Consume(info.wireLength);
  }
  if (ReceivedLength() == 0) receiveOffset_ = receiveLength_ = 0;
  return true;
}

bool CTcpClient<DataPacket>::DeliverPending() {
  // The order is fixed: connected, data, final event. A full ring stops it at any stage, and the
  // next call resumes there, because each flag is cleared only after its event is out.
  if (pendingConnected_) {
    if (!comm_->PushEvent(kSocketConnected, ConnId(), StreamFlag())) return false;
    pendingConnected_ = false;
  }
  if (state_ == kConnected && !DeliverFrames()) return false;
  if (pendingFinal_ >= 0) {
    if (!comm_->PushEvent(pendingFinal_, ConnId(), StreamFlag())) return false;
    Close();
    return true;
  }
  if (stalled_) {
    stalled_ = false;
    if (state_ == kConnected) comm_->Watch(socket_, this, CCommunication<DataPacket>::kRead);
  }
  return true;
}

void CTcpClient<DataPacket>::OnAdopted() {
  // Only the socket thread pushes events: one found before the id existed waits for it.
  if (pendingFinal_ >= 0 && !stalled_) {
    stalled_ = true;
    comm_->MarkStalled(ConnId());
  }
}

void CTcpClient<DataPacket>::Deliver() {
  if (DeliverPending() || stalled_) return;
  // Backpressure: stop reading this socket until the bus has taken the waiting events.
  stalled_ = true;
  comm_->Unwatch(socket_, CCommunication<DataPacket>::kRead);
  comm_->MarkStalled(ConnId());
}

}  // namespace Network
