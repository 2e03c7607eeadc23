// The server channel's requests through the proxy peers: SOCKS5 with credentials (dante-server
// where it runs, and microsocks) and HTTP CONNECT with Basic authentication (tinyproxy, which
// tunnels to 27192 only).
#include "protocol/server/tests/pc2svr_fixture.h"

using pc2svrtest::ProxyConfig;
using pc2svrtest::ServerChannelTest;
using pc2svrtest::WaitUntil;

namespace {


class ServerChannelProxyTest : public ServerChannelTest {
 protected:
  void Run(const ProxyConfig& proxy) {
    Start({}, Pc2SvrTiming(), proxy, 27192);
    Request(CMD_REQ_START);
    ASSERT_TRUE(server.WaitForRequests(1, 15000));
    EXPECT_EQ(server.Request(1).Value("command"), "1");
    EXPECT_EQ(server.Request(1).Value("header"), "Host: 127.0.0.1:27192");
    ASSERT_TRUE(WaitUntil([&] { return windows.Commands(CMD_RSP_START).size() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return updates->Count() == 1; }));
  }
};

bool Listening(uint16_t port) {
  static WinsockInit winsock;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  closesocket(s);
  return ok;
}

TEST_F(ServerChannelProxyTest, DanteSocks5WithCredentials) {
  // The fixture runs this dante only as root (its users are system accounts).
  if (!Listening(27187)) GTEST_SKIP() << "no dante with authentication on 27187";
  ProxyConfig proxy;
  proxy.type = 1;
  proxy.host = "127.0.0.1";
  proxy.port = 27187;
  proxy.user = "tuser";
  proxy.password = "tpass42";
  Run(proxy);
}

TEST_F(ServerChannelProxyTest, Socks5WithCredentials) {
  ProxyConfig proxy;
  proxy.type = 1;
  proxy.host = "127.0.0.1";
  proxy.port = 27181;
  proxy.user = "tuser";
  proxy.password = "tpass42";
  Run(proxy);
}

TEST_F(ServerChannelProxyTest, HttpConnectWithBasicAuthentication) {
  ProxyConfig proxy;
  proxy.type = 3;
  proxy.host = "127.0.0.1";
  proxy.port = 27182;
  proxy.user = "tuser";
  proxy.password = "tpass42";
  Run(proxy);
}

}  // namespace
