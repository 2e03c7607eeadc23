// Plain Windows Sockets helpers, the IPv4 address of the bus, and the object that starts Windows
// Sockets. The socket framework uses them, and so do the one-shot loopback senders (the driver
// installer's stop packet, the second-instance hand-off).
#pragma once

#include <winsock2.h>

#include <cstdint>

// An IPv4 address and port, both in network order.
struct NetAddr {
  uint32_t ip = 0;
  uint16_t port = 0;

  NetAddr() = default;
  NetAddr(uint32_t ipNetworkOrder, uint16_t portNetworkOrder) : ip(ipNetworkOrder), port(portNetworkOrder) {}
  // The first address the system's name lookup gives for the host (dotted text is taken as it
  // is); ip 0 when the name does not resolve. The lookup blocks.
  NetAddr(const char* host, uint16_t portNetworkOrder);

  friend bool operator==(const NetAddr& a, const NetAddr& b) { return a.ip == b.ip && a.port == b.port; }
  friend bool operator!=(const NetAddr& a, const NetAddr& b) { return !(a == b); }
};

// Starts Windows Sockets 1.1; throws the C string "WSAStartup fail." when it cannot. Nothing stops
// Windows Sockets when the object goes (other users may still need it).
class WinsockInit {
 public:
  WinsockInit();
};

// An IPv4 UDP or TCP socket; when bufferSize is not 0, SO_RCVBUF and SO_SNDBUF are set to it.
SOCKET CreateSocket(bool udp, int bufferSize);
bool SetSocketReuseAddr(SOCKET s, bool on);
bool SetSocketNonBlocking(SOCKET s, bool on);
// Both values already in network order.
void SetSockAddr(sockaddr_in* address, uint32_t ip, uint16_t port);
// Creates, sets the options, connects. A failed connect closes the socket and gives
// INVALID_SOCKET, except on a non-blocking socket, which is returned still connecting.
SOCKET TcpConnect(uint32_t ip, uint16_t port, int bufferSize, bool reuse, bool nonBlocking);
// One send / sendto; -1 for INVALID_SOCKET.
int SocketSend(SOCKET s, const void* bytes, int length);
int SocketSendTo(SOCKET s, uint32_t ip, uint16_t port, const void* bytes, int length);
int SocketRecvFrom(SOCKET s, void* buffer, int size, sockaddr_in* from);
// Binds; after each failure the port is raised by one and bind tried again, up to `tries`
// attempts in all. The address keeps the port that was bound.
bool BindWithRetries(sockaddr_in* address, SOCKET s, int tries);
// UDP socket with 64 KiB buffers, optionally non-blocking, bound by BindWithRetries;
// INVALID_SOCKET (nothing left open) on failure.
SOCKET CreateUdpSocket(uint32_t ip, uint16_t port, int tries, bool nonBlocking);

// The 64 KiB buffers the framework gives its sockets.
constexpr int kSocketBufferSize = 64 * 1024;
