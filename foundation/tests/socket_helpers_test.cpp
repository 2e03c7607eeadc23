// The plain socket helpers the one-shot loopback senders use, and the bus's IPv4 address.
#include "foundation/socket_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/data_packet.h"

namespace {

class SocketHelpers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { static WinsockInit init; }
};

uint16_t BoundPort(SOCKET s) {
  sockaddr_in a;
  int n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return a.sin_port;
}

TEST_F(SocketHelpers, NetAddrFromText) {
  const NetAddr dotted("127.0.0.1", htons(80));
  EXPECT_EQ(dotted.ip, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(dotted.port, htons(80));
  EXPECT_EQ(NetAddr("localhost", 0).ip, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(NetAddr("no-such-host.invalid", htons(1)).ip, 0u);
  EXPECT_EQ(NetAddr("", 0).ip, 0u);
  EXPECT_EQ(NetAddr(nullptr, 0).ip, 0u);
}

TEST_F(SocketHelpers, OneShotSendOfAStopPacketToALoopbackListener) {
  // What the driver flow does: connect, one send of the 17-byte stop packet, close.
  SOCKET listener = CreateSocket(false, 0);
  sockaddr_in local;
  SetSockAddr(&local, htonl(INADDR_LOOPBACK), 0);
  ASSERT_TRUE(BindWithRetries(&local, listener, 1));
  ASSERT_EQ(listen(listener, 1), 0);

  SOCKET sender = TcpConnect(htonl(INADDR_LOOPBACK), BoundPort(listener), 1024, false, false);
  ASSERT_NE(sender, INVALID_SOCKET);
  SOCKET accepted = accept(listener, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  uint8_t stop[kDataPacketHeaderSize];
  StopPacket().ToNetwork(stop);
  EXPECT_EQ(SocketSend(sender, stop, sizeof stop), int(sizeof stop));
  closesocket(sender);

  char got[32];
  int have = 0;
  for (int n; (n = recv(accepted, got + have, sizeof got - have, 0)) > 0;) have += n;
  EXPECT_EQ(std::string(got, have), std::string("\xFE\0\0\0\0\0\0\xFF\xFE\0\0\0\0\0\0\0\0", 17));
  closesocket(accepted);
  closesocket(listener);
}

TEST_F(SocketHelpers, FailuresAndInvalidSockets) {
  // A blocking connect to a closed port gives no socket; a non-blocking one is still connecting.
  EXPECT_EQ(TcpConnect(htonl(INADDR_LOOPBACK), htons(27193), 0, false, false), INVALID_SOCKET);
  SOCKET pending = TcpConnect(htonl(INADDR_LOOPBACK), htons(27193), 0, true, true);
  EXPECT_NE(pending, INVALID_SOCKET);
  closesocket(pending);
  EXPECT_EQ(SocketSend(INVALID_SOCKET, "x", 1), -1);
  EXPECT_EQ(SocketSendTo(INVALID_SOCKET, htonl(INADDR_LOOPBACK), htons(9), "x", 1), -1);
}

TEST_F(SocketHelpers, UdpSocketsWithBuffersAndNonBlockingMode) {
  SOCKET udp = CreateUdpSocket(htonl(INADDR_LOOPBACK), 0, 1, true);
  ASSERT_NE(udp, INVALID_SOCKET);
  int size = 0;
  int length = sizeof size;
  getsockopt(udp, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &length);
  EXPECT_GE(size, kSocketBufferSize);
  // Non-blocking: nothing there yet means would-block, not a wait.
  char buffer[16];
  sockaddr_in from;
  EXPECT_EQ(SocketRecvFrom(udp, buffer, sizeof buffer, &from), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // A datagram to itself arrives with its sender.
  EXPECT_EQ(SocketSendTo(udp, htonl(INADDR_LOOPBACK), BoundPort(udp), "ping", 4), 4);
  int n = SOCKET_ERROR;
  for (int i = 0; i < 100 && n == SOCKET_ERROR; ++i) {
    n = SocketRecvFrom(udp, buffer, sizeof buffer, &from);
    if (n == SOCKET_ERROR) Sleep(10);
  }
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(from.sin_port, BoundPort(udp));
  closesocket(udp);
}

}  // namespace
