// The bus's socket side: opening, feeding and closing connections through the socket framework,
// and turning its events into packets for the channel that owns each connection.
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "foundation/bus_context.h"
#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/communication.h"
#include "foundation/debug_log.h"
#include "foundation/svr_rsp_packet.h"

using Network::CCommunication;
using Network::SocketEventSlot;

namespace {

using Guard = mimsa::lock::scoped_lock<>;
// The answer decoder of the server-encoding library (HTTP body, its length, output, capacity).
typedef int(__cdecl* WriteRspPacketFn)(const unsigned char*, int, unsigned char*, int);
using Framework = CCommunication<DataPacket>;

// The server's answer numbers: a connection's data is decoded as a server answer only for an
// owner that takes them.
bool TakesServerAnswers(const CIsMyPacket& filter) {
  // All four numbers have to be held: a filter that covers only three of them does not make its
  // connection a server connection. The filter is read under channelLock_, which the caller holds,
  // because it belongs to a channel that may unregister on another thread.
  return filter.HoldsCommand(kServerStart) && filter.HoldsCommand(kServerHallDlInfo) &&
         filter.HoldsCommand(kServerGameDlInfo) && filter.HoldsCommand(kServerDriverInfo);
}

}  // namespace

void CCommMgr::CreateSockets() {
  // The ring comes first because the framework's constructor starts the socket thread, which
  // pushes into it. A failure in that constructor, whatever its type, reaches the caller as one
  // thrown string.
  eventRing_ = new Network::SocketEventRing;
  try {
    sockets_ = new Framework(eventRing_);
  } catch (...) {
    sockets_ = nullptr;
  }
  if (!sockets_) throw "create Communication fail!!!";
}

void CCommMgr::DestroySockets() {
  delete sockets_;  // stops and joins the socket thread before its ring goes
  sockets_ = nullptr;
  delete eventRing_;
  eventRing_ = nullptr;
}

void CCommMgr::ResolveProxy(const std::string& host) {
  const NetAddr resolved(host.c_str(), proxyPort_);
  proxyIp_ = resolved.ip;
}

// Picks the framework handler for a kind and returns its id, 0 for a refused or failed open. With
// a SOCKS5 proxy a datagram open becomes an association through the proxy and a listener is
// refused; with SOCKS4 or HTTP, kind 0 leaves the inner switch and is opened directly as kUdp.
uint32_t CCommMgr::OpenHandler(uint8_t kind, const NetAddr& address, bool useProxy) {
  const NetAddr proxy(proxyIp_, proxyPort_);
  if (proxyType_ != kProxyNone && useProxy) {
    switch (proxyType_) {
      case kProxySocks5:
        if (kind == kOpenTcpClient) {
          return sockets_->CreateHandler(Framework::kSocks5Connect, address, proxy, proxyUser_,
                                         proxyPassword_);
        }
        if (kind == kOpenUdp) {
          return sockets_->CreateHandler(Framework::kSocks5Udp, address, proxy, proxyUser_,
                                         proxyPassword_);
        }
        return 0;
      case kProxySocks4:
      case kProxyHttp:
        // These proxies only tunnel a connection this side makes; datagram endpoints and
        // listeners are opened directly.
        if (kind == kOpenTcpClient) {
          return sockets_->CreateHandler(
              proxyType_ == kProxySocks4 ? Framework::kSocks4Proxy : Framework::kHttpProxy, address,
              proxy, proxyType_ == kProxyHttp ? proxyUser_ : std::string(),
              proxyType_ == kProxyHttp ? proxyPassword_ : std::string());
        }
        break;
      default:
        return 0;
    }
  }
  switch (kind) {
    case kOpenUdp:
      return sockets_->CreateHandler(Framework::kUdp, address);
    case kOpenTcpClient:
      return sockets_->CreateHandler(Framework::kTcpClient, address);
    case kOpenTcpServer:
      return sockets_->CreateHandler(Framework::kTcpServer, address);
    default:
      return 0;
  }
}

uint32_t CCommMgr::Open(uint8_t kind, const NetAddr& address, bool useProxy, CChannel* owner,
                        InboundCommands inbound) {
  if (kind > kOpenTcpServer) return 0;
  // Stored beside the owner pointer so that a channel registered later at the same address is not
  // taken for this owner: both must match before a server answer is decoded for it.
  const uint32_t generation = GenerationOf(owner);
  // Held across the creation of the handler: the socket thread can push the first event before
  // OpenHandler returns, and the dispatcher then waits on this lock until the owner is in
  // connections_. Without it that data would count as not owned and be dropped.
  Guard guard(connLock_);
  if (kind == kOpenUdp) {
    // One datagram connection serves every opener; it exists only while its id is not 0.
    if (sharedUdpId_ != 0) {
      if (address.ip != sharedUdpIp_ || address.port != sharedUdpPort_) {
        DebugLog("bus", "datagram open for port %u shares the one on port %u\n",
                  ntohs(address.port), ntohs(sharedUdpPort_));
      }
      // A later opener only raises the count; its owner and inbound range are not recorded, and
      // the first opener goes on receiving the data.
      ++sharedUdpCount_;
      return sharedUdpId_;
    }
    const uint32_t id = OpenHandler(kind, address, useProxy);
    if (id == 0) return 0;
    sharedUdpId_ = id;
    sharedUdpCount_ = 1;
    sharedUdpIp_ = address.ip;
    sharedUdpPort_ = address.port;
    connections_[id] = Connection{owner, generation, kind, false, inbound};
    return id;
  }
  const uint32_t id = OpenHandler(kind, address, useProxy);
  if (id != 0) connections_[id] = Connection{owner, generation, kind, false, inbound};
  return id;
}

bool CCommMgr::Send(uint32_t connId, const void* bytes, int32_t length) {
  if (length < 1 || !bytes) return false;
  // True means queued, not sent: an id that no longer exists is only noticed by the socket thread,
  // which skips the command.
  return sockets_->QueueSend(connId, bytes, length);
}

bool CCommMgr::SendTo(uint32_t connId, const NetAddr* to, const void* bytes, int32_t length) {
  if (!to || !bytes || length < 1) return false;
  return sockets_->SendTo(connId, *to, bytes, length);
}

bool CCommMgr::Close(uint32_t connId) {
  {
    Guard guard(connLock_);
    if (connId != 0 && connId == sharedUdpId_) {
      // Each Close undoes one Open. After three opens the count is 3; two closes leave 2 and 1 and
      // return here, and the third reaches 0 and closes the socket.
      if (--sharedUdpCount_ > 0) return true;
      sharedUdpId_ = 0;
      sharedUdpCount_ = 0;
    }
    // Erased before the close is queued, so data events of this connection still in the ring find
    // no owner and are dropped.
    connections_.erase(connId);
  }
  sockets_->QueueClose(connId);
  return true;
}

SOCKET CCommMgr::GetSocket(uint32_t connId) { return sockets_->GetSocket(connId); }

bool CCommMgr::DecodeServerReply(const SocketEventSlot& frame, KVPacket& packet) {
  HMODULE library = context_ ? context_->GetYvoModule() : nullptr;
  if (!library) return false;
  WriteRspPacketFn write =
      reinterpret_cast<WriteRspPacketFn>(reinterpret_cast<void*>(GetProcAddress(library, "WriteRspPacket")));
  if (!write) return false;
  const uint32_t bodyLength = Network::FrameBodyLength(frame);
  const int written = write(Network::FrameBody(frame), static_cast<int>(bodyLength),
                            replyScratch_.data(), kServerReplyCapacity);
  // The library is outside code: its count is checked before anything is read.
  if (written <= 0 || written > kServerReplyCapacity) return false;
  SvrRspPacket record;
  try {
    PacketReader reader(replyScratch_.data(), static_cast<uint32_t>(written));
    record.Deserialize(reader);
  } catch (const char*) {
    return false;
  }
  // Keeps the low 16 bits and extends their sign: 0x0402 stays 0x00000402, while 0xFFFF becomes
  // 0xFFFFFFFF.
  packet.commandId = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(record.command)));
  packet.status = static_cast<uint16_t>(record.status);
  packet.sequence = static_cast<uint16_t>(record.sequence);
  packet.SetRecord(8, record);
  return true;
}

bool CCommMgr::HandleOneSocketEvent() {
  // False means the ring was empty; a dropped event still returns true, so the caller can go on
  // draining. The slot belongs to the framework's cache and is not freed here.
  SocketEventSlot* slot = eventRing_->Pop();
  if (!slot) return false;
  ConnInfo info;
  info.connId = slot->connId;
  info.peerAddr = slot->peerAddr;
  info.peerPort = slot->peerPort;
  info.connId2 = slot->connId;
  info.stream = slot->stream;

  switch (slot->eventType) {
    case Network::kSocketAccepted: {
      // An accepted connection belongs to its listener's owner.
      Guard guard(connLock_);
      // The accept event is pushed before any data of the new connection, so the owner is known
      // when the first frame comes. If the listener was closed meanwhile, nothing is recorded and
      // the frames are dropped later as not owned.
      auto listener = connections_.find(slot->listenerId);
      if (listener != connections_.end()) {
        connections_[slot->connId] = Connection{listener->second.owner, listener->second.ownerGeneration,
                                                kOpenTcpServer, true, listener->second.inbound};
      }
      return true;
    }
    case Network::kSocketConnected:
      return true;
    case Network::kSocketClosed:
    case Network::kSocketConnectFailed: {
      KVPacketPtr packet(new KVPacket);
      packet->commandId = CMD_SOCKET_CLOSED;
      // Posted with no target, so this packet is not tied to the connection's owner. Close then
      // drops the table entry and queues the removal of the handler, which is still in the
      // framework's table.
      PostTo(info, std::move(packet), nullptr, 0);
      Close(slot->connId);
      return true;
    }
    case Network::kSocketData:
      break;
    default:
      return true;
  }

  Connection connection;
  {
    Guard guard(connLock_);
    auto found = connections_.find(slot->connId);
    if (found == connections_.end()) {
      drops_.notOwned.fetch_add(1, std::memory_order_relaxed);
      DebugLog("bus", "data on connection %u that has no owner dropped\n", slot->connId);
      return true;
    }
    connection = found->second;
  }

  KVPacketPtr packet(new KVPacket);
  if (slot->data[0] == kDataPacketMarker) {
    std::memcpy(static_cast<DataPacket*>(packet.get()), slot->data, kDataPacketHeaderSize);
    const uint32_t bodyLength = Network::FrameBodyLength(*slot);
    if (bodyLength > kKeyPairMaxBuffer) {
      const uint32_t lost = drops_.oversizedBodies.fetch_add(1, std::memory_order_relaxed) + 1;
      DebugLog("bus", "frame of command %u with a body of %u bytes dropped (%u so far)\n",
                packet->commandId, bodyLength, lost);
      return true;
    }
    // Holds is half open: with a range of 1000 to 1100, command 1099 passes and 1100 is dropped.
    // It is asked before the body is copied.
    if (!connection.inbound.Holds(packet->commandId)) {
      const uint32_t refused = drops_.foreignCommands.fetch_add(1, std::memory_order_relaxed) + 1;
      DebugLog("bus", "frame of command %u on connection %u, which does not carry it, dropped (%u so far)\n",
               packet->commandId, slot->connId, refused);
      return true;
    }
    const uint8_t* body = Network::FrameBody(*slot);
    bodyScratch_.assign(body, body + bodyLength);
    packet->SetBuffer(1, bodyScratch_);
    PostTo(info, std::move(packet), connection.owner, connection.ownerGeneration);
    return true;
  }

  // An HTTP answer: only the platform server's, on a connection the server channel made.
  bool serverConnection = false;
  // Accepted and datagram connections fail this test without touching channelLock_. connLock_ has
  // been left by now, so the two locks are not nested here. A generation that differs means that
  // the owner has gone, and the answer is dropped.
  if (connection.kind == kOpenTcpClient && !connection.accepted) {
    Guard guard(channelLock_);
    auto owner = channels_.find(connection.owner);
    serverConnection = owner != channels_.end() && owner->second.filter &&
                       owner->second.generation == connection.ownerGeneration &&
                       TakesServerAnswers(*owner->second.filter);
  }
  if (!serverConnection) {
    drops_.notOwned.fetch_add(1, std::memory_order_relaxed);
    DebugLog("bus", "unframed data on connection %u dropped\n", slot->connId);
    return true;
  }
  if (!DecodeServerReply(*slot, *packet)) {
    const uint32_t lost = drops_.undecodedReplies.fetch_add(1, std::memory_order_relaxed) + 1;
    DebugLog("bus", "server answer on connection %u not decoded (%u so far)\n",
              slot->connId, lost);
    return true;
  }
  PostTo(info, std::move(packet), connection.owner, connection.ownerGeneration);
  return true;
}

