/*
 * Thin helpers over Winsock for creating, connecting, binding and using IPv4 sockets. Addresses
 * and ports are passed in network order throughout, so they go into sockaddr_in unconverted.
 * Functions that create a socket return INVALID_SOCKET on failure and close what they had opened;
 * otherwise the caller owns the result. Winsock has to be started, as WinsockInit does, before the
 * others can work.
 */
#include "foundation/socket_helpers.h"

#include <cstring>

NetAddr::NetAddr(const char* host, uint16_t portNetworkOrder) : port(portNetworkOrder) {
  if (!host || !*host) return;
  const unsigned long dotted = inet_addr(host);
  // Dotted text is tried first, so gethostbyname, which may block on a lookup, runs only for other
  // text.
  if (dotted != INADDR_NONE) {
    ip = static_cast<uint32_t>(dotted);
    return;
  }
  const hostent* entry = gethostbyname(host);
  if (entry && entry->h_addrtype == AF_INET && entry->h_addr_list && entry->h_addr_list[0]) {
    std::memcpy(&ip, entry->h_addr_list[0], sizeof ip);
  }
}

WinsockInit::WinsockInit() {
  WSADATA data;
  // Throws a string literal, so a handler has to catch const char*.
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) throw "WSAStartup fail.";
}

SOCKET CreateSocket(bool udp, int bufferSize) {
  SOCKET s = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  // 0 keeps the system's buffer sizes. The results are not checked, so a refused size still yields
  // a usable socket.
  if (bufferSize != 0) {
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferSize), sizeof bufferSize);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bufferSize), sizeof bufferSize);
  }
  return s;
}

bool SetSocketReuseAddr(SOCKET s, bool on) {
  BOOL value = on ? TRUE : FALSE;
  return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool SetSocketNonBlocking(SOCKET s, bool on) {
  u_long value = on ? 1 : 0;
  return ioctlsocket(s, FIONBIO, &value) == 0;
}

void SetSockAddr(sockaddr_in* address, uint32_t ip, uint16_t port) {
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = ip;
  address->sin_port = port;
}

SOCKET TcpConnect(uint32_t ip, uint16_t port, int bufferSize, bool reuse, bool nonBlocking) {
  SOCKET s = CreateSocket(false, bufferSize);
  if (s == INVALID_SOCKET) return s;
  if (reuse) SetSocketReuseAddr(s, true);
  if (nonBlocking) SetSocketNonBlocking(s, true);
  sockaddr_in address;
  SetSockAddr(&address, ip, port);
  // A non-blocking connect normally returns an error while it is still in progress, so the socket
  // is handed back and the outcome shows on it later.
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && !nonBlocking) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

int SocketSend(SOCKET s, const void* bytes, int length) {
  if (s == INVALID_SOCKET) return -1;
  return send(s, static_cast<const char*>(bytes), length, 0);
}

int SocketSendTo(SOCKET s, uint32_t ip, uint16_t port, const void* bytes, int length) {
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in address;
  SetSockAddr(&address, ip, port);
  return sendto(s, static_cast<const char*>(bytes), length, 0, reinterpret_cast<sockaddr*>(&address),
                sizeof address);
}

int SocketRecvFrom(SOCKET s, void* buffer, int size, sockaddr_in* from) {
  int fromLength = sizeof *from;
  return recvfrom(s, static_cast<char*>(buffer), size, 0, reinterpret_cast<sockaddr*>(from), &fromLength);
}

bool BindWithRetries(sockaddr_in* address, SOCKET s, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (bind(s, reinterpret_cast<sockaddr*>(address), sizeof *address) == 0) return true;
    // Steps to the next port in host order: starting at 5000 with 3 tries, it attempts 5000, 5001
    // and 5002. On success the caller's address holds the port passed to bind.
    address->sin_port = htons(static_cast<u_short>(ntohs(address->sin_port) + 1));
  }
  return false;
}

SOCKET CreateUdpSocket(uint32_t ip, uint16_t port, int tries, bool nonBlocking) {
  SOCKET s = CreateSocket(true, kSocketBufferSize);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address;
  SetSockAddr(&address, ip, port);
  // Both failures share one exit, which closes the new socket.
  if ((nonBlocking && !SetSocketNonBlocking(s, true)) || !BindWithRetries(&address, s, tries)) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}
