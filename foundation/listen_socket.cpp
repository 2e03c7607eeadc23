/*
 * Builds a listening TCP socket in steps chained by one success flag: after a failure the
 * remaining steps are skipped and the single exit closes the socket. Winsock must already be
 * started.
 */
#include "foundation/listen_socket.h"

SOCKET CreateListenSocket(uint32_t ip, uint16_t port, bool reuse, bool nonBlocking,
                          int bufferSize) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  bool ok = true;
  // Must precede bind, which is where the option takes effect.
  if (reuse) {
    BOOL on = TRUE;
    ok = setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) == 0;
  }
  if (ok && nonBlocking) {
    u_long mode = 1;
    ok = ioctlsocket(s, FIONBIO, &mode) == 0;
  }
  if (ok) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // Address and port go in unconverted, as both arrive in network order.
    address.sin_addr.s_addr = ip;
    address.sin_port = port;
    ok = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  // Set before listen, so that accepted connections inherit the sizes.
  if (ok && bufferSize != 0) {
    ok = setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferSize),
                    sizeof bufferSize) == 0 &&
         setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bufferSize),
                    sizeof bufferSize) == 0;
  }
  if (ok) ok = listen(s, 1024) == 0;
  if (!ok) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}
