/*
 * Takes a TCP client through a proxy's handshake and then turns it into an ordinary connection.
 * OpenViaProxy stores the target and connects to the proxy, OnTcpConnected switches from write to
 * read watching and sends the first message, and OnNegotiationData parses the answers until it
 * calls BecomeConnected or FailConnect. state_ names the answer being awaited; an incomplete
 * answer is left unconsumed and parsed again from its start on the next call. SOCKS5 in UDP mode
 * also owns a second socket, whose datagrams are wrapped and unwrapped here.
 */
#include "foundation/proxy_handlers.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "foundation/debug_log.h"
#include "foundation/general.h"

namespace Network {

namespace {

// A proxy's answer that has not ended after this many bytes is not an answer.
constexpr size_t kMaxHttpAnswer = 16 * 1024;

// Never given a credential: only ids and numbers reach the debug output.
void ProxyDebugLine(const char* what, uint32_t id, int value) {
  DebugLog("proxy", "connection %u %s (%d)\n", static_cast<unsigned>(id), what, value);
}

std::string DottedAddress(uint32_t ipNetworkOrder) {
  // Network order puts the first part of the address at the lowest memory address, so the bytes
  // print in order without conversion.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&ipNetworkOrder);
  // Four parts of three digits and three dots make 15 characters, plus the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HTTP CONNECT

CHttpProxy<DataPacket>::~CHttpProxy() { Close(); }

bool CHttpProxy<DataPacket>::OpenViaProxy(const NetAddr& target, const NetAddr& proxy, const std::string& user,
                                          const std::string& password) {
  // Stored before the connect starts, because OnTcpConnected builds the request from these
  // members.
  target_ = target;
  user_ = user;
  password_ = password;
  return CTcpClient::Open(proxy);
}

std::string CHttpProxy<DataPacket>::BuildRequest(const NetAddr& target, const std::string& user,
                                                 const std::string& password) {
  // The port is held in network order and needs ntohs before it becomes text: bytes 01 BB give
  // "443".
  std::string request = "CONNECT " + DottedAddress(target.ip) + ":" + std::to_string(ntohs(target.port)) +
                        " HTTP/1.1\r\n";
  if (!user.empty()) {
    // Name and password are encoded as one token. A line break inside the encoding would end the
    // header line early, hence the flag.
    const std::string credentials = user + ":" + password;
    request += "Proxy-Authorization: Basic " +
               Base64Encode(credentials.data(), credentials.size(), kBase64NoLineBreaks) + "\r\n";
  }
  request += "Accept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n";
  return request;
}

void CHttpProxy<DataPacket>::OnTcpConnected() {
  // Set before the request goes out, because OnNegotiationData ignores input in any other state.
  state_ = kHttpProxyAnswer;
  comm_->Unwatch(socket_, CCommunication<DataPacket>::kWrite);
  comm_->Watch(socket_, this, CCommunication<DataPacket>::kRead);
  const std::string request = BuildRequest(target_, user_, password_);
  SendNegotiation(request.data(), request.size());
}

void CHttpProxy<DataPacket>::OnNegotiationData() {
  if (state_ != kHttpProxyAnswer) return;
  const uint8_t* data = Received();
  const size_t length = ReceivedLength();
  size_t end = 0;
  // Written as i + 3 < length because length is unsigned: length - 3 would wrap for an answer of
  // fewer than 3 bytes. A match sets end to at least 4, so 0 can stand for "not found".
  for (size_t i = 0; i + 3 < length; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
      end = i + 4;
      break;
    }
  }
  if (end == 0) {
    // The limit counts only while the blank line is missing; up to it, the answer is left in place
    // to grow.
    if (length > kMaxHttpAnswer) {
      ProxyDebugLine("HTTP proxy answer without end", ConnId(), static_cast<int>(length));
      FailConnect();
    }
    return;
  }
  // The status is the number after the first blank of the status line.
  int status = 0;
  // For "HTTP/1.1 200 OK" the first loop stops at index 8, the second at 9, and the third builds
  // 2, 20, 200. The test against 1000 keeps the number at 9999 or less, so a long run of digits
  // cannot overflow it.
  size_t i = 0;
  while (i < end && data[i] != ' ' && data[i] != '\r') ++i;
  while (i < end && data[i] == ' ') ++i;
  while (i < end && data[i] >= '0' && data[i] <= '9' && status < 1000) status = status * 10 + (data[i++] - '0');
  // Comes after the last read through data, which points into the received bytes.
  Consume(end);
  // Only 200 opens the tunnel. Other 2xx codes count as a refusal, and so does the 0 left by a
  // status line without a number.
  if (status == 200) {
    BecomeConnected();
  } else {
    ProxyDebugLine("HTTP proxy refused CONNECT with status", ConnId(), status);
    FailConnect();
  }
}

// ---------------------------------------------------------------------------------------------
// SOCKS4

CSock4Proxy<DataPacket>::~CSock4Proxy() { Close(); }

bool CSock4Proxy<DataPacket>::OpenViaProxy(const NetAddr& target, const NetAddr& proxy, const std::string&,
                                           const std::string&) {
  target_ = target;
  return CTcpClient::Open(proxy);
}

void CSock4Proxy<DataPacket>::OnTcpConnected() {
  state_ = kSocks4Reply;
  comm_->Unwatch(socket_, CCommunication<DataPacket>::kWrite);
  comm_->Watch(socket_, this, CCommunication<DataPacket>::kRead);
  // Version 4, command 1 (CONNECT), port at offset 2, address at offset 4. Both are already in
  // network order and are copied as they are.
  uint8_t request[9] = {4, 1};
  std::memcpy(request + 2, &target_.port, 2);
  std::memcpy(request + 4, &target_.ip, 4);
  request[8] = 0;  // empty user id
  SendNegotiation(request, sizeof request);
}

void CSock4Proxy<DataPacket>::OnNegotiationData() {
  if (state_ != kSocks4Reply || ReceivedLength() < 2) return;
  const uint8_t* reply = Received();
  // A SOCKS4 reply starts with 0, not 4, and 0x5A means granted. Two bytes are enough to recognise
  // a refusal, so it is reported without waiting for the other six.
  if (reply[0] != 0 || reply[1] != 0x5A) {
    ProxyDebugLine("SOCKS4 proxy refused the request with reply", ConnId(), reply[1]);
    FailConnect();
    return;
  }
  if (ReceivedLength() < 8) return;  // the rest of the 8-byte reply is on its way
  Consume(8);
  BecomeConnected();
}

// ---------------------------------------------------------------------------------------------
// SOCKS5

CSock5Proxy<DataPacket>::~CSock5Proxy() { Close(); }

bool CSock5Proxy<DataPacket>::OpenViaProxy(const NetAddr& address, const NetAddr& proxy, const std::string& user,
                                           const std::string& password) {
  // Each length travels in a single byte, so 256 would be sent as 0. Checked before any member is
  // changed or socket opened.
  if (user.size() > kMaxCredential || password.size() > kMaxCredential) {
    ProxyDebugLine("SOCKS5 credentials longer than 255 bytes, not opened", 0, 0);
    return false;
  }
  address_ = address;
  proxy_ = proxy;
  // Starts as the proxy's own address and is replaced only when the reply carries an IPv4 address.
  relay_ = proxy;
  user_ = user;
  password_ = password;
  if (mode_ == kModeUdpAssociate) {
    // One try only: a port already in use fails the open and does not move on to the next port.
    udp_ = CreateUdpSocket(address.ip, address.port, 1, true);
    if (udp_ == INVALID_SOCKET) return false;
    // The request names the address really bound (the port may have been left to the system).
    sockaddr_in bound;
    int length = sizeof bound;
    // If port 0 was asked for, bound holds the one the system chose, and SendRequest later sends
    // it to the proxy. If the query fails, the address stays as given.
    if (getsockname(udp_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
      address_.port = bound.sin_port;
      if (address_.ip == 0) address_.ip = bound.sin_addr.s_addr;
    }
  }
  if (!CTcpClient::Open(proxy)) {
    // In UDP mode udp_ is already open here, so a failed connect has to release it as well.
    Close();
    return false;
  }
  return true;
}

bool CSock5Proxy<DataPacket>::Close() {
  // udp_ is private to this class, so the base class cannot close it.
  CloseSocket(udp_);
  return CTcpClient::Close();
}

void CSock5Proxy<DataPacket>::OnTcpConnected() {
  state_ = kSocks5Method;
  comm_->Unwatch(socket_, CCommunication<DataPacket>::kWrite);
  comm_->Watch(socket_, this, CCommunication<DataPacket>::kRead);
  // Version 5, two methods: none and user name/password.
  static const uint8_t greeting[4] = {5, 2, 0, 2};
  SendNegotiation(greeting, sizeof greeting);
}

void CSock5Proxy<DataPacket>::SendRequest() {
  state_ = kSocks5Request;
  // Version 5, the mode's value as the command (1 CONNECT, 3 UDP ASSOCIATE), a reserved 0 and
  // address type 1 for IPv4. With 4 address and 2 port bytes that makes 10.
  uint8_t request[10] = {5, static_cast<uint8_t>(mode_), 0, 1};
  std::memcpy(request + 4, &address_.ip, 4);
  std::memcpy(request + 8, &address_.port, 2);
  SendNegotiation(request, sizeof request);
}

void CSock5Proxy<DataPacket>::OnNegotiationData() {
  // Loops because one read may bring more than one answer. The pointer and length are fetched anew
  // on each pass, since Consume changes what is left.
  while (state_ >= kSocks5Method && state_ <= kSocks5Request) {
    const uint8_t* reply = Received();
    const size_t length = ReceivedLength();
    if (state_ == kSocks5Method) {
      if (length < 2) return;
      if (reply[0] == 5 && reply[1] == 0) {
        Consume(2);
        SendRequest();
      } else if (reply[0] == 5 && reply[1] == 2) {
        Consume(2);
        state_ = kSocks5Auth;
        // Layout is version 1, name length, name, password length, password. Name "bob" with
        // password "xy" gives 1, 3, "bob", 2, "xy", which is 8 bytes.
        std::string auth;
        auth += char(1);
        auth += char(user_.size());
        auth += user_;
        auth += char(password_.size());
        auth += password_;
        SendNegotiation(auth.data(), auth.size());
      } else {
        ProxyDebugLine("SOCKS5 proxy accepted no offered method, answer", ConnId(), reply[1]);
        FailConnect();
        return;
      }
    } else if (state_ == kSocks5Auth) {
      if (length < 2) return;
      if (reply[1] != 0) {
        ProxyDebugLine("SOCKS5 proxy refused the credentials, status", ConnId(), reply[1]);
        FailConnect();
        return;
      }
      Consume(2);
      SendRequest();
    } else {
      if (length < 2) return;
      if (reply[0] != 5 || reply[1] != 0) {
        ProxyDebugLine("SOCKS5 proxy refused the request with reply", ConnId(), reply[1]);
        FailConnect();
        return;
      }
      // Five bytes are needed before reply[4] can be read, the length byte when the address is a
      // name.
      if (length < 5) return;
      // The bound address comes in the form the proxy chose; only IPv4 can name a relay.
      size_t replyLength = 0;
      // Four leading bytes, the address and a 2-byte port: IPv4 takes 4 + 4 + 2 = 10, IPv6 4 + 16
      // + 2 = 22. A name adds its own length byte, so an 11-character name gives 4 + 1 + 11 + 2 =
      // 18.
      if (reply[3] == 1) replyLength = 10;
      else if (reply[3] == 3) replyLength = 7 + size_t(reply[4]);
      else if (reply[3] == 4) replyLength = 22;
      // CONNECT sends nothing to the relay address, so a name or an IPv6 address is acceptable
      // there and is simply skipped.
      if (replyLength == 0 || (reply[3] != 1 && mode_ == kModeUdpAssociate)) {
        ProxyDebugLine("SOCKS5 proxy answered with address type", ConnId(), reply[3]);
        FailConnect();
        return;
      }
      if (length < replyLength) return;
      if (reply[3] == 1) {
        std::memcpy(&relay_.ip, reply + 4, 4);
        std::memcpy(&relay_.port, reply + 8, 2);
        if (relay_.ip == 0) relay_.ip = proxy_.ip;  // "the address you reached me at"
      }
      Consume(replyLength);
      // Watched only now, because ReadDatagram needs the relay address to check senders.
      if (mode_ == kModeUdpAssociate) comm_->Watch(udp_, this, CCommunication<DataPacket>::kRead);
      BecomeConnected();
      return;
    }
  }
}

bool CSock5Proxy<DataPacket>::SendTo(const NetAddr& to, const uint8_t* bytes, int length) {
  if (mode_ == kModeConnect) return CTcpClient::SendTo(to, bytes, length);
  // Datagrams have no way through before the association stands.
  if (state_ != kConnected || udp_ == INVALID_SOCKET || length < 0 || (length > 0 && !bytes)) return false;
  // The 10 bytes in front hold reserved, fragment, type, address and port. They name the final
  // peer, while the datagram itself goes to the relay; 100 payload bytes are sent as 110.
  std::vector<uint8_t> datagram(10 + static_cast<size_t>(length));
  datagram[3] = 1;  // reserved 00 00, fragment 0, IPv4
  std::memcpy(&datagram[4], &to.ip, 4);
  std::memcpy(&datagram[8], &to.port, 2);
  if (length > 0) std::memcpy(&datagram[10], bytes, static_cast<size_t>(length));
  return SocketSendTo(udp_, relay_.ip, relay_.port, datagram.data(), static_cast<int>(datagram.size())) ==
         static_cast<int>(datagram.size());
}

void CSock5Proxy<DataPacket>::OnReadable(SOCKET s) {
  // The second test keeps an invalid s from matching a udp_ that is not open.
  if (s == udp_ && udp_ != INVALID_SOCKET) {
    ReadDatagram();
  } else {
    CTcpClient::OnReadable(s);
  }
}

void CSock5Proxy<DataPacket>::ReadDatagram() {
  if (state_ != kConnected) return;
  // While the event ring is full the datagram waits in the socket.
  SocketEventSlot* slot = comm_->BeginEvent();
  if (!slot) return;
  uint8_t* scratch = comm_->DatagramScratch();
  sockaddr_in from;
  const int n = SocketRecvFrom(udp_, scratch, static_cast<int>(CCommunication<DataPacket>::kDatagramScratchSize), &from);
  // Covers a receive error (-1) as well as a datagram with no payload after the header. This and
  // the returns below leave the slot uncommitted, and the datagram is dropped.
  if (n <= 10) return;
  // Only the relay speaks for the peers behind the proxy.
  if (from.sin_addr.s_addr != relay_.ip || from.sin_port != relay_.port) return;
  if (scratch[0] != 0 || scratch[1] != 0 || scratch[2] != 0 || scratch[3] != 1) return;  // fragments, other forms
  FrameInfo info;
  // The frame must be complete within its datagram; no partial data is kept for the next one.
  if (ParseFrame(scratch + 10, static_cast<size_t>(n) - 10, &info) != FrameStatus::kComplete) return;
  CopyFrame(scratch + 10, info, slot->data);
  slot->eventType = kSocketData;
  slot->connId = ConnId();
  slot->stream = 0;
  // The peer is taken from the SOCKS header, since from holds only the relay's address.
  std::memcpy(&slot->peerAddr, scratch + 4, 4);
  std::memcpy(&slot->peerPort, scratch + 8, 2);
  slot->length = info.headerLength + info.bodyLength;
  slot->bodyOffset = info.headerLength;
  comm_->CommitEvent();
}

}  // namespace Network
