/*
 * Opens TCP connections through a SOCKS 4 or SOCKS 5 proxy, and has the proxy listen for an
 * incoming one. Both connect and bind first reach the proxy through inner_, then send a request
 * and read the reply on that same socket. After a connect this socket carries the target's data;
 * after a bind it waits in a bound socket until accept has read the proxy's second reply. Replies
 * must be consumed to their last byte, as whatever follows belongs to the stream. Errors thrown on
 * the way are rethrown under the code of the operation, keeping their message.
 */
#include <windows.h>

#include "transfer/ondrel/channel.h"
#include "transfer/ondrel/exception.h"
#include "transfer/ondrel/handshake.h"

namespace Ondrel {

namespace {

constexpr char kSocksConnect = 0x01;
constexpr char kSocksBind = 0x02;
// The proxy's own connect and the first reply of a bind wait this long, whatever the caller asked.
constexpr int kBindProxyTimeoutMs = 5000;

// High byte first, as the wire wants it: 8080 becomes 0x1F 0x90.
std::string Port16(uint16_t hostOrderPort) {
  std::string out;
  out += static_cast<char>(hostOrderPort >> 8);
  out += static_cast<char>(hostOrderPort & 0xFF);
  return out;
}

std::string Address32(uint32_t networkOrderAddress) {
  return std::string(reinterpret_cast<const char*>(&networkOrderAddress), 4);
}

// Port and address of a reply (both in network order on the wire).
InetAddress ReplyAddress(const unsigned char* port, const unsigned char* address) {
  // The shifts build host-order numbers, which the InetAddress constructor expects and converts
  // back: 0x1F 0x90 gives port 8080.
  uint16_t p = static_cast<uint16_t>((port[0] << 8) | port[1]);
  uint32_t a = (static_cast<uint32_t>(address[0]) << 24) | (address[1] << 16) | (address[2] << 8) |
               address[3];
  InetAddress bound(a, p);
  bound.addressText = inet_ntoa(bound.sockAddr.sin_addr);
  return bound;
}

// ---- SOCKS 4 ----

std::string Socks4Request(char command, const InetAddress& target) {
  // SOCKS 4 carries a bare IPv4 address and no host name, so the target must be resolved before
  // this is called. The port goes before the address, the reverse of SOCKS 5.
  std::string r;
  r += '\x04';
  r += command;
  r += Port16(target.port());
  r += Address32(target.ipAddress());
  r += '\0';  // empty user id
  return r;
}

// The 8-byte reply; on success the address it names.
InetAddress ReadSocks4Reply(HandshakeWait& wait) {
  unsigned char head[2];
  wait.readExact(reinterpret_cast<char*>(head), 2);
  // The reply's first byte is 0 by the protocol, not the version 4 that the request starts with.
  if (head[0] != 0) throw Exception(codes::kSocks4BadResponse, std::string());
  switch (head[1]) {
    case 90: {
      unsigned char rest[6];
      wait.readExact(reinterpret_cast<char*>(rest), 6);
      // Here the port comes first and the address after it; the SOCKS 5 reply has them the other
      // way round.
      return ReplyAddress(rest, rest + 2);
    }
    case 91:
      throw Exception(codes::kSocks4RequestFailed, std::string());
    case 92:
      throw Exception(codes::kSocks4RequestRejected, details::kIdentdConnectFail);
    case 93:
      throw Exception(codes::kSocks4RequestRejected, details::kIdentdAuthFail);
    default:
      throw Exception(codes::kSocks4BadResponse, std::string());
  }
}

// ---- SOCKS 5 ----

constexpr size_t kSocks5MaxField = 255;

// The 4-byte head and, on success, the bound address; requestFailedCode names refusals 1 to 8.
InetAddress ReadSocks5Reply(HandshakeWait& wait, const char* requestFailedCode) {
  unsigned char head[4];
  wait.readExact(reinterpret_cast<char*>(head), 4);
  if (head[0] != 5) throw Exception(codes::kSocks5BadResponse, std::string());
  int reply = head[1];
  if (reply == 0) {
    // Only address type 1 (IPv4) is taken, because the six bytes read next are four of address and
    // two of port; the other types have other lengths.
    if (head[3] != 1) throw Exception(codes::kSocks5BadResponse, std::string());
    unsigned char rest[6];
    wait.readExact(reinterpret_cast<char*>(rest), 6);
    return ReplyAddress(rest + 4, rest);
  }
  // Replies above 8 have no assigned meaning, so Socks5ReplyText is asked for 1 to 8 only.
  if (reply > 8) throw Exception(codes::kSocks5BadResponse, std::string());
  throw Exception(requestFailedCode, Socks5ReplyText(reply));
}

// A proxy control connection of a bind, handed out by accept once the second reply came.
class SocksBoundSocket : public BoundSocket {
 public:
  SocksBoundSocket(std::unique_ptr<Socket> control, const InetAddress& bound)
      : control_(std::move(control)), bound_(bound) {}

  InetAddress localAddress() override { return bound_; }

 protected:
  std::unique_ptr<Socket> control_;
  InetAddress bound_;
};

}  // namespace

// ---- SOCKS 4 channel ----

class Socks4Channel::Socks4BoundSocket : public SocksBoundSocket {
 public:
  using SocksBoundSocket::SocksBoundSocket;

  std::unique_ptr<Socket> accept(const StopFlag* running) override {
    // A successful accept moves control_ out, so each bind yields one connection and a further
    // call ends here.
    if (!control_) throw Exception(codes::kSocks4AcceptFail, details::kClosed);
    // No step limit here, unlike connect and bind: when the remote side will connect cannot be
    // foreseen.
    HandshakeWait wait(*control_, running, HandshakeWait::kUnlimited, codes::kSocks4AcceptFail,
                       true);
    unsigned char head[2];
    try {
      wait.readExact(reinterpret_cast<char*>(head), 2);
    } catch (const Exception& e) {
      throw Exception(codes::kSocks4AcceptFail, e.message());
    }
    // Only 90 (granted) and 91 (rejected) are told apart at this stage; 92 and 93 count as a bad
    // response here, though ReadSocks4Reply names them.
    if (head[0] != 0 || (head[1] != 90 && head[1] != 91))
      throw Exception(codes::kSocks4AcceptFail, codes::kSocks4BadResponse);
    if (head[1] == 91)
      throw Exception(codes::kSocks4AcceptFail, details::kSocks4ConnectionRejected);
    try {
      // The port and address are not used, but they have to be taken off the socket, or the caller
      // would read them as the first six bytes of the connection's data.
      unsigned char rest[6];
      wait.readExact(reinterpret_cast<char*>(rest), 6);
    } catch (const Exception& e) {
      throw Exception(codes::kSocks4AcceptFail, e.message());
    }
    return std::move(control_);
  }
};

Socks4Channel::Socks4Channel(const InetAddress& proxy, const std::string& userId)
    : proxy_(proxy), userId_(userId), inner_(kDefaultBacklog) {}

std::unique_ptr<Socket> Socks4Channel::connect(const InetAddress& target, const StopFlag* running,
                                               int timeoutMs) {
  try {
    // The same timeoutMs is given to the connect and again to the handshake, so both together can
    // take longer than it.
    std::unique_ptr<Socket> s = inner_.connect(proxy_, running, timeoutMs);
    HandshakeWait wait(*s, running, HandshakeWait::StepsOf(timeoutMs), codes::kSocks4ConnectFail,
                       true);
    wait.sendAll(Socks4Request(kSocksConnect, target));
    wait.untilReadable();
    // The address in the reply is dropped; the call is there to check the result and to leave the
    // socket at the first byte from the target. If it throws, s closes the connection on the way
    // out.
    ReadSocks4Reply(wait);
    return s;
  } catch (const Exception& e) {
    throw Exception(codes::kSocks4ConnectFail, e.message());
  }
}

std::unique_ptr<BoundSocket> Socks4Channel::bind(const InetAddress& target, const StopFlag* running,
                                                 int) {
  try {
    std::unique_ptr<Socket> s = inner_.connect(proxy_, running, kBindProxyTimeoutMs);
    HandshakeWait wait(*s, running, HandshakeWait::StepsOf(kBindProxyTimeoutMs),
                       codes::kSocks4BindFail, true);
    wait.sendAll(Socks4Request(kSocksBind, target));
    // This first reply says where the proxy listens. localAddress hands that out, so that it can
    // be told to the remote side before accept waits for the second reply.
    InetAddress bound = ReadSocks4Reply(wait);
    return std::make_unique<Socks4BoundSocket>(std::move(s), bound);
  } catch (const Exception& e) {
    throw Exception(codes::kSocks4BindFail, e.message());
  }
}

// ---- SOCKS 5 channel ----

class Socks5Channel::Socks5BoundSocket : public SocksBoundSocket {
 public:
  using SocksBoundSocket::SocksBoundSocket;

  std::unique_ptr<Socket> accept(const StopFlag* running) override {
    try {
      if (!control_) throw Exception(codes::kSocks5AcceptFail, details::kClosed);
      HandshakeWait wait(*control_, running, HandshakeWait::kUnlimited, codes::kSocks5AcceptFail,
                         true);
      // The second reply has the format of the first, so the same reader checks it and consumes
      // its address. The code passed in gives way to kSocks5AcceptFail in the handler below.
      ReadSocks5Reply(wait, codes::kSocks5BindRequestFailed);
      return std::move(control_);
    } catch (const Exception& e) {
      throw Exception(codes::kSocks5AcceptFail, e.message());
    }
  }
};

Socks5Channel::Socks5Channel(const InetAddress& proxy, const std::string& user,
                             const std::string& password)
    : proxy_(proxy), user_(user), password_(password), inner_(kDefaultBacklog) {}

void Socks5Channel::negotiate(Socket& socket, const StopFlag* running, int timeoutMs) {
  HandshakeWait wait(socket, running, HandshakeWait::StepsOf(timeoutMs), codes::kSocks5AuthFail,
                     false);
  // The password method is offered only when both fields are filled. The greeting is version 5,
  // the number of methods, then the methods: 0 for none, 2 for user name and password. The lengths
  // 4 and 3 are needed because the literals contain a zero byte, at which a plain C string would
  // end.
  bool offerPassword = !user_.empty() && !password_.empty();
  wait.sendAll(offerPassword ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3));
  char answer[2];
  wait.readExact(answer, 2);
  // With method 0 the proxy expects the request next; with 2 it expects the credentials first. Any
  // other answer, such as 0xFF for no acceptable method, ends the attempt.
  if (answer[1] == 0x00) return;
  if (answer[1] != 0x02) throw Exception(codes::kSocks5AuthFail, details::kAuthMethodNotSupported);
  authenticate(socket, running, timeoutMs);
}

void Socks5Channel::authenticate(Socket& socket, const StopFlag* running, int timeoutMs) {
  // One length byte each: a longer field would be cut and misread by the proxy.
  if (user_.size() > kSocks5MaxField || password_.size() > kSocks5MaxField)
    throw Exception(codes::kSocks5AuthFail, "user name or password longer than 255 bytes");
  HandshakeWait wait(socket, running, HandshakeWait::StepsOf(timeoutMs),
                     codes::kSocks5RespAuthFail, false, codes::kSocks5AuthFail);
  std::string request;
  // This is the version of the password exchange, which is 1 and not 5. User "bob" with password
  // "xy" makes eight bytes: 1, 3, "bob", 2, "xy".
  request += '\x01';
  request += static_cast<char>(user_.size());
  request += user_;
  request += static_cast<char>(password_.size());
  request += password_;
  wait.sendAll(request);
  char answer[2];
  wait.readExact(answer, 2);
  if (answer[1] != 0) throw Exception(codes::kSocks5RespAuthFail, details::kInvalidUserPassword);
}

std::unique_ptr<Socket> Socks5Channel::connect(const InetAddress& target, const StopFlag* running,
                                               int timeoutMs) {
  try {
    std::string host = TargetHostText(target);
    // The length travels in a single byte. Checking it before the connect spares a trip to the
    // proxy for a request that could not be sent.
    if (host.size() > kSocks5MaxField)
      throw Exception(codes::kSocks5ConnectFail, "host name longer than 255 bytes");
    std::unique_ptr<Socket> s = inner_.connect(proxy_, running, timeoutMs);
    negotiate(*s, running, timeoutMs);
    // Address type 3 sends the host as text, so a name can be left to the proxy to look up. Host
    // "ftp" and port 80 make ten bytes: these four, the length 3, "ftp", then 0x00 0x50.
    std::string request("\x05\x01\x00\x03", 4);
    request[1] = kSocksConnect;
    request += static_cast<char>(host.size());
    request += host;
    request += Port16(target.port());
    HandshakeWait wait(*s, running, HandshakeWait::StepsOf(timeoutMs), codes::kSocks5ConnectFail,
                       true);
    wait.sendAll(request);
    wait.untilReadable();
    ReadSocks5Reply(wait, codes::kSocks5RequestFailed);
    return s;
  } catch (const Exception& e) {
    throw Exception(codes::kSocks5ConnectFail, e.message());
  }
}

std::unique_ptr<BoundSocket> Socks5Channel::bind(const InetAddress& target, const StopFlag* running,
                                                 int timeoutMs) {
  try {
    std::unique_ptr<Socket> s = inner_.connect(proxy_, running, kBindProxyTimeoutMs);
    // Has to be finished before the request goes out, as the proxy reads the greeting first. It
    // goes by the caller's timeoutMs, while the connect and the reply go by kBindProxyTimeoutMs.
    negotiate(*s, running, timeoutMs);
    std::string request("\x05\x02\x00\x01", 4);
    // Type 1 takes four raw address bytes, so unlike connect, a bind needs a target whose address
    // is already resolved.
    request += Address32(target.ipAddress());
    request += Port16(target.port());
    HandshakeWait wait(*s, running, HandshakeWait::StepsOf(kBindProxyTimeoutMs),
                       codes::kSocks5BindFail, true);
    wait.sendAll(request);
    InetAddress bound = ReadSocks5Reply(wait, codes::kSocks5RequestFailed);
    return std::make_unique<Socks5BoundSocket>(std::move(s), bound);
  } catch (const Exception& e) {
    throw Exception(codes::kSocks5BindFail, e.message());
  }
}

}  // namespace Ondrel
