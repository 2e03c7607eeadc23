/*
 * Makes TCP connections without a proxy, outgoing through connect and incoming through bind. The
 * sockets are non-blocking, so both waits go in short steps that read the stop flag, and a stop or
 * a failure ends in an exception. A connected handle passes to a Socket; a listening one passes to
 * a DirectBoundSocket, which tells the address for the peer and then waits in accept.
 */
#include <windows.h>

#include "transfer/ondrel/channel.h"
#include "transfer/ondrel/exception.h"

namespace Ondrel {

namespace {

// The polling step of accept and connect, so that the stop flag is read every 50 ms.
constexpr int kWaitStepMs = 50;

void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

// The local address this machine uses to reach the address (network order), as a connection to
// it would have; 0 when the system cannot tell. A datagram socket's connect sends nothing.
uint32_t LocalAddressTowards(uint32_t networkOrderAddress, uint16_t port) {
  if (!InetAddress::IsSetAddress(networkOrderAddress)) return 0;
  SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
  if (probe == INVALID_SOCKET) return 0;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = networkOrderAddress;
  // Winsock refuses a connect to port 0, so another port takes its place; as nothing is sent, its
  // number does not matter.
  to.sin_port = htons(port != 0 ? port : 9);
  uint32_t local = 0;
  sockaddr_in self = {};
  int length = sizeof self;
  if (::connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&self), &length) == 0)
    local = self.sin_addr.s_addr;
  closesocket(probe);
  return InetAddress::IsSetAddress(local) ? local : 0;
}

}  // namespace

// Owns the listening handle and keeps the peer's address only to work out which local address to
// tell. Any failure or stop in accept closes the handle, after which a further accept throws at
// once.
class DirectChannel::DirectBoundSocket : public BoundSocket {
 public:
  DirectBoundSocket(SOCKET listening, const InetAddress& peer)
      : listening_(listening), peer_(peer) {}
  ~DirectBoundSocket() override { closeListening(); }

  // The machine's own name resolves, under Wine, to some interface the peer may not reach; the
  // address of the road to the peer (the one its control connection uses) is what it can reach.
  InetAddress localAddress() override {
    sockaddr_in bound = {};
    int length = sizeof bound;
    // bind asked for port 0, so the port the system picked has to be read back here.
    getsockname(listening_, reinterpret_cast<sockaddr*>(&bound), &length);
    uint16_t port = ntohs(bound.sin_port);
    uint32_t towardsPeer = LocalAddressTowards(peer_.ipAddress(), peer_.port());
    if (towardsPeer == 0) return InetAddress::localHost(port);
    InetAddress a(ntohl(towardsPeer), port);
    a.addressText = inet_ntoa(a.sockAddr.sin_addr);
    return a;
  }

  std::unique_ptr<Socket> accept(const StopFlag* running) override {
    for (;;) {
      if (!Running(running) || listening_ == INVALID_SOCKET) {
        closeListening();
        throw Exception(codes::kSocketAcceptFail, std::string());
      }
      const SocketWait ready = WaitForSocket(listening_, false, kWaitStepMs);
      if (ready == SocketWait::kReady) {
        SOCKET s = ::accept(listening_, nullptr, nullptr);
        if (s != INVALID_SOCKET) return std::make_unique<Socket>(s, false);
        // A waiting connection can be gone again before it is taken; that shows as WSAEWOULDBLOCK
        // and the wait simply goes on.
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
          closeListening();
          throw Exception(codes::kSocketAcceptFail, std::string());
        }
      } else if (ready == SocketWait::kFailed) {
        closeListening();
        throw Exception(codes::kSocketAcceptFail, std::string());
      }
      Sleep(1);
    }
  }

 private:
  void closeListening() {
    if (listening_ != INVALID_SOCKET) closesocket(listening_);
    // Marking the handle as gone keeps the destructor from closing it a second time after accept
    // has failed.
    listening_ = INVALID_SOCKET;
  }

  SOCKET listening_;
  InetAddress peer_;
};

std::unique_ptr<Socket> DirectChannel::connect(const InetAddress& target, const StopFlag* running,
                                               int timeoutMs) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) throw Exception(codes::kSocketCreateFail, WinsockErrorText());
  SetNonBlocking(s);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&target.sockAddr), sizeof target.sockAddr) ==
      0)
    return std::make_unique<Socket>(s, false);
  // A non-blocking connect normally answers WSAEWOULDBLOCK, meaning it is still under way; any
  // other error is final.
  if (WSAGetLastError() != WSAEWOULDBLOCK) {
    // The error text is taken before closesocket, which may replace the thread's last error.
    std::string detail = WinsockErrorText();
    closesocket(s);
    throw Exception(codes::kSocketConnectFail, detail);
  }
  // The time-out is counted in polls: 1000 ms gives a limit of 20, and since the counter is raised
  // before the test, 19 polls are made. A cleared stop flag leaves the loop as well and ends in
  // the same time-out exception.
  const int limit = timeoutMs / kWaitStepMs;
  for (int counter = 0; Running(running);) {
    if (++counter >= limit) break;
    const SocketWait ready = WaitForSocket(s, true, kWaitStepMs);
    if (ready == SocketWait::kReady) return std::make_unique<Socket>(s, false);
    if (ready == SocketWait::kFailed) {
      std::string detail = WinsockErrorText();
      closesocket(s);
      throw Exception(codes::kSocketConnectException, detail);
    }
    Sleep(1);
  }
  std::string detail = WinsockErrorText();
  closesocket(s);
  throw Exception(codes::kSocketConnectTimeout, detail);
}

// Contacts nobody: the target is only stored for localAddress, and the stop flag and time-out are
// not used.
std::unique_ptr<BoundSocket> DirectChannel::bind(const InetAddress& target, const StopFlag*, int) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) throw Exception(codes::kSocketCreateFail, WinsockErrorText());
  BOOL reuse = TRUE;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  SetNonBlocking(s);
  // The zeroed address means all interfaces and a port chosen by the system.
  sockaddr_in any = {};
  any.sin_family = AF_INET;
  if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    std::string detail = WinsockErrorText();
    closesocket(s);
    throw Exception(codes::kSocketBindFail, detail);
  }
  if (listen(s, backlog_) != 0) {
    std::string detail = WinsockErrorText();
    closesocket(s);
    throw Exception(codes::kSocketListenFail, detail);
  }
  return std::make_unique<DirectBoundSocket>(s, target);
}

std::string TargetHostText(const InetAddress& target) {
  if (!target.host.empty()) return target.host;
  in_addr a;
  a.s_addr = target.ipAddress();
  // inet_ntoa answers with a buffer that its next call on the thread overwrites; returning a
  // string copies it in time.
  return inet_ntoa(a);
}

}  // namespace Ondrel
