// Connections through proxies: the real ones (dante-server for SOCKS4 and SOCKS5 with UDP
// ASSOCIATE, microsocks for SOCKS5 with credentials, tinyproxy for HTTP CONNECT with and without
// Basic credentials) and the fake proxy of tests/tools/proxies for refusals and split answers.
#include "foundation/proxy_handlers.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/general.h"
#include "foundation/tests/socket_test_support.h"

using Network::CCommunication;
using namespace sockettest;

namespace {

using Comm = CCommunication<DataPacket>;

::testing::Environment* const winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

class Proxy : public ::testing::Test {
 protected:
  uint32_t Open(int kind, uint16_t targetPort, uint16_t proxyPort, const std::string& user = std::string(),
                const std::string& password = std::string()) {
    return pump.comm().CreateHandler(kind, Loopback(targetPort), Loopback(proxyPort), user, password);
  }
  void Send(uint32_t id, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(pump.comm().QueueSend(id, bytes.data(), int(bytes.size())));
  }
  std::vector<Event> Data(uint32_t id) {
    std::vector<Event> out;
    for (const Event& e : pump.Of(id)) {
      if (e.type == Network::kSocketData) out.push_back(e);
    }
    return out;
  }
  Pump pump;
};

struct Route {
  const char* what;
  int kind;
  uint16_t proxyPort;
  const char* user;
  const char* password;
};

const Route kRealProxies[] = {
    {"SOCKS4 through dante", Comm::kSocks4Proxy, kDantePort, "", ""},
    {"SOCKS5 through dante, no authentication", Comm::kSocks5Connect, kDantePort, "", ""},
    {"SOCKS5 through microsocks with user name and password", Comm::kSocks5Connect, kMicrosocksPort, kProxyUser,
     kProxyPassword},
    {"HTTP CONNECT through tinyproxy, no authentication", Comm::kHttpProxy, kTinyproxyPort, "", ""},
    {"HTTP CONNECT through tinyproxy with Basic credentials", Comm::kHttpProxy, kTinyproxyAuthPort, kProxyUser,
     kProxyPassword},
};

TEST_F(Proxy, RealProxiesConnectCarryFramesBothWaysAndReportTheClose) {
  for (const Route& r : kRealProxies) {
    const uint32_t id = Open(r.kind, kFrameTargetPort, r.proxyPort, r.user, r.password);
    ASSERT_NE(id, 0u) << r.what;
    // Sent before the proxy has answered: they go out in order once it has.
    Send(id, Frame(kEcho, "one", 1));
    Send(id, Frame(kEcho, std::string(70000, 'b'), 2));
    Send(id, Frame(kEcho, "three", 3));
    ASSERT_TRUE(pump.WaitFor(id, 3, Network::kSocketData, 5000)) << r.what;
    const std::vector<Event> got = pump.Of(id);
    EXPECT_EQ(got[0].type, Network::kSocketConnected) << r.what;
    EXPECT_EQ(got[0].stream, 1) << r.what;
    for (uint16_t i = 1; i <= 3; ++i) {
      EXPECT_EQ(got[i].Header().sequence, i) << r.what;
      EXPECT_EQ(got[i].Header().commandId, kEcho) << r.what;
    }
    EXPECT_EQ(got[2].Body().size(), 70000u) << r.what;
    EXPECT_EQ(ntohs(got[1].port), r.proxyPort) << r.what << ": the peer is the proxy";
    // The target closes: the tunnel closes and that is reported once.
    Send(id, Frame(kCloseNow));
    ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketClosed, 5000)) << r.what;
    EXPECT_EQ(pump.Of(id).size(), 5u) << r.what;
    pump.comm().QueueClose(id);
  }
}

TEST_F(Proxy, RefusalsAndFailedAuthenticationAreReportedAsFailedConnects) {
  const Route refusals[] = {
      {"tinyproxy without credentials answers 407", Comm::kHttpProxy, kTinyproxyAuthPort, "", ""},
      {"tinyproxy with a wrong password", Comm::kHttpProxy, kTinyproxyAuthPort, kProxyUser, "wrong"},
      {"microsocks with a wrong password", Comm::kSocks5Connect, kMicrosocksPort, kProxyUser, "wrong"},
      {"microsocks without credentials", Comm::kSocks5Connect, kMicrosocksPort, "", ""},
  };
  for (const Route& r : refusals) {
    const uint32_t id = Open(r.kind, kFrameTargetPort, r.proxyPort, r.user, r.password);
    ASSERT_NE(id, 0u) << r.what;
    Send(id, Frame(kEcho, "never"));
    ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnectFailed, 5000)) << r.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pump.Of(id).size(), 1u) << r.what;
    EXPECT_EQ(pump.comm().GetSocket(id), INVALID_SOCKET) << r.what;
    pump.comm().QueueClose(id);
  }
}

TEST_F(Proxy, FakeProxyRefusalsFailAtOnceWhileTheProxyKeepsTheLineOpen) {
  // The fake proxy holds each refused connection open for 3 s: the failure must not wait for it.
  const Route refusals[] = {
      {"HTTP 407", Comm::kHttpProxy, kFakeProxyPort, "", ""},
      {"SOCKS4 reply 5B", Comm::kSocks4Proxy, kFakeProxyPort, "", ""},
      {"SOCKS5 method FF", Comm::kSocks5Connect, kFakeProxyMethodFfPort, "", ""},
      {"SOCKS5 authentication refused", Comm::kSocks5Connect, kFakeProxyAuthFailPort, "someone", "secret"},
      {"SOCKS5 request refused (reply 05)", Comm::kSocks5Connect, kFakeProxyPort, "", ""},
  };
  for (const Route& r : refusals) {
    // Target port 1 selects the refusal where the proxy decides by the request.
    const uint32_t id = Open(r.kind, 1, r.proxyPort, r.user, r.password);
    ASSERT_NE(id, 0u) << r.what;
    EXPECT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnectFailed, 1500)) << r.what;
    EXPECT_EQ(pump.Of(id).size(), 1u) << r.what;
    pump.comm().QueueClose(id);
  }
  // SOCKS5 reply 05 01 (general failure) comes with target port 3.
  const uint32_t id = Open(Comm::kSocks5Connect, 3, kFakeProxyPort);
  EXPECT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnectFailed, 1500));
}

TEST_F(Proxy, AProxyThatIsNotThereOrHangsUpMidNegotiationFails) {
  const int kinds[] = {Comm::kHttpProxy, Comm::kSocks4Proxy, Comm::kSocks5Connect, Comm::kSocks5Udp};
  for (int kind : kinds) {
    // For UDP ASSOCIATE the address is the local one: an ephemeral port.
    const uint32_t missing = Open(kind, kind == Comm::kSocks5Udp ? 0 : kFrameTargetPort, kClosedPort);
    ASSERT_NE(missing, 0u) << kind;
    EXPECT_TRUE(pump.WaitFor(missing, 1, Network::kSocketConnectFailed, 3000)) << "no proxy, kind " << kind;
    if (kind == Comm::kSocks5Udp) continue;
    // Target port 6: the fake proxy hangs up as soon as it has read the request.
    const uint32_t hangup = Open(kind, 6, kFakeProxyPort);
    ASSERT_NE(hangup, 0u) << kind;
    EXPECT_TRUE(pump.WaitFor(hangup, 1, Network::kSocketConnectFailed, 3000)) << "hang-up, kind " << kind;
  }
}

TEST_F(Proxy, AnswersSplitOverTwoReadsConnectAfterTheSecond) {
  const int kinds[] = {Comm::kHttpProxy, Comm::kSocks4Proxy};
  for (int kind : kinds) {
    const uint32_t id = Open(kind, 2, kFakeProxyPort);  // port 2: answer in two reads
    Send(id, Frame(kEcho, "after split", 9));
    ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketData, 3000)) << kind;
    const std::vector<Event> got = pump.Of(id);
    EXPECT_EQ(got[0].type, Network::kSocketConnected) << kind;
    EXPECT_EQ(got[1].Body(), "after split") << kind;
    pump.comm().QueueClose(id);
  }
}

TEST_F(Proxy, BytesRightAfterTheProxysAnswerBelongToThePeer) {
  // Port 3 (HTTP, SOCKS4) and port 4 (SOCKS5): the answer and a frame in one send.
  const struct {
    int kind;
    uint16_t port;
  } cases[] = {{Comm::kHttpProxy, 3}, {Comm::kSocks4Proxy, 3}, {Comm::kSocks5Connect, 4}};
  for (const auto& c : cases) {
    const uint32_t id = Open(c.kind, c.port, kFakeProxyPort);
    ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketData, 3000)) << c.kind;
    const std::vector<Event> got = pump.Of(id);
    EXPECT_EQ(got[0].type, Network::kSocketConnected) << c.kind;
    EXPECT_EQ(got[1].Header().commandId, 7u) << c.kind;
    EXPECT_EQ(got[1].Body(), "after") << c.kind;
    pump.comm().QueueClose(id);
  }
}

TEST_F(Proxy, WhatEachHandshakeSends) {
  // Port 4: after its answer the fake proxy sends back (command 8) the bytes it was sent.
  struct Case {
    const char* what;
    int kind;
    std::string user, password;
    std::string expected;
  } cases[] = {
      {"SOCKS4: 04 01 port address and an empty user id", Comm::kSocks4Proxy, "", "",
       std::string("\x04\x01\x00\x04\x7F\x00\x00\x01\x00", 9)},
      {"SOCKS5: greeting offering none and user/password, method 00 skips the credentials",
       Comm::kSocks5Connect, "nobody", "unused", std::string("\x05\x02\x00\x02\x05\x01\x00\x01\x7F\x00\x00\x01\x00\x04", 14)},
  };
  for (const Case& c : cases) {
    const uint32_t id = Open(c.kind, 4, kFakeProxyPort, c.user, c.password);
    Event sent;
    ASSERT_TRUE(pump.WaitForMatch(
        [&](const Event& e) { return e.id == id && e.type == Network::kSocketData && e.Header().commandId == 8; },
        &sent, 3000))
        << c.what;
    EXPECT_EQ(sent.Body(), c.expected) << c.what;
    pump.comm().QueueClose(id);
  }
}

TEST_F(Proxy, HttpConnectRequestWithAndWithoutCredentials) {
  const std::string longUser(1500, 'u');  // far beyond a fixed 1024-character buffer
  struct Case {
    const char* what;
    std::string user, password;
    std::string authorization;  // the expected line, empty for none
  } cases[] = {
      {"no user name: no authorization line", "", "ignored", ""},
      {"user name and empty password", "u", "", "Proxy-Authorization: Basic dTo=\r\n"},
      {"password with a colon", "u", "p:w", "Proxy-Authorization: Basic dTpwOnc=\r\n"},
      {"long credentials", longUser, "pw",
       "Proxy-Authorization: Basic " + Base64Encode((longUser + ":pw").data(), longUser.size() + 3, kBase64NoLineBreaks) +
           "\r\n"},
  };
  for (const Case& c : cases) {
    const uint32_t id = Open(Comm::kHttpProxy, 4, kFakeProxyPort, c.user, c.password);
    Event sent;
    ASSERT_TRUE(pump.WaitForMatch(
        [&](const Event& e) { return e.id == id && e.type == Network::kSocketData && e.Header().commandId == 8; },
        &sent, 3000))
        << c.what;
    const std::string expected = "CONNECT 127.0.0.1:4 HTTP/1.1\r\n" + c.authorization +
                                 "Accept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\n"
                                 "Content-length: 0\r\n\r\n";
    EXPECT_EQ(sent.Body(), expected) << c.what;
    pump.comm().QueueClose(id);
  }
}

TEST_F(Proxy, Socks5CredentialsOver255BytesRefuseTheOpen) {
  const std::string tooLong(256, 'x'), longest(255, 'x');
  EXPECT_EQ(Open(Comm::kSocks5Connect, kFrameTargetPort, kFakeProxyPort, tooLong, "p"), 0u);
  EXPECT_EQ(Open(Comm::kSocks5Connect, kFrameTargetPort, kFakeProxyPort, "u", tooLong), 0u);
  EXPECT_EQ(Open(Comm::kSocks5Udp, 0, kFakeProxyPort, tooLong, ""), 0u);
  const uint32_t id = Open(Comm::kSocks5Connect, kFrameTargetPort, kFakeProxyPort, longest, longest);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnected, 3000));
}

class Socks5Udp : public Proxy {
 protected:
  // Binds an ephemeral local UDP port and associates it through the proxy.
  uint32_t Associate(uint16_t proxyPort) {
    return pump.comm().CreateHandler(Comm::kSocks5Udp, Loopback(0), Loopback(proxyPort));
  }
};

TEST_F(Socks5Udp, DatagramsGoThroughDantesRelayBothWays) {
  const uint32_t id = Associate(kDantePort);
  ASSERT_NE(id, 0u);
  // Nothing can go before the association stands.
  const std::vector<uint8_t> early = Frame(kEcho, "too early");
  EXPECT_FALSE(pump.comm().SendTo(id, Loopback(kUdpEchoPort), early.data(), int(early.size())));
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnected, 3000));
  EXPECT_EQ(pump.Of(id)[0].stream, 0);
  for (uint16_t seq = 1; seq <= 3; ++seq) {
    const std::vector<uint8_t> frame = Frame(61, "via relay " + std::to_string(seq), seq);
    EXPECT_TRUE(pump.comm().SendTo(id, Loopback(kUdpEchoPort), frame.data(), int(frame.size())));
    ASSERT_TRUE(pump.WaitFor(id, seq, Network::kSocketData, 3000)) << seq;
  }
  const std::vector<Event> got = Data(id);
  for (uint16_t seq = 1; seq <= 3; ++seq) {
    EXPECT_EQ(got[seq - 1].Body(), "via relay " + std::to_string(seq));
    EXPECT_EQ(got[seq - 1].stream, 0);
    // The peer is the one named in the relay's header: the echo peer, not the relay.
    EXPECT_EQ(got[seq - 1].ip, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(got[seq - 1].port), kUdpEchoPort);
  }
  pump.comm().QueueClose(id);
}

TEST_F(Socks5Udp, RelayAddressZeroMeansTheProxyAndOnlyWholeDatagramsFromTheRelayCount) {
  // The fake proxy names relay 0.0.0.0 and answers each datagram with a fragment, a datagram
  // from a foreign port and the datagram itself.
  const uint32_t id = Associate(kFakeProxyPort);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnected, 3000));
  const std::vector<uint8_t> frame = Frame(62, "through a zero relay", 4);
  EXPECT_TRUE(pump.comm().SendTo(id, Loopback(kUdpEchoPort), frame.data(), int(frame.size())));
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketData, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<Event> got = Data(id);
  ASSERT_EQ(got.size(), 1u) << "the fragment and the foreign datagram are ignored";
  EXPECT_EQ(got[0].Body(), "through a zero relay");
  EXPECT_EQ(got[0].Header().sequence, 4u);
  EXPECT_EQ(ntohs(got[0].port), kUdpEchoPort);
  // The proxy ends the association: reported as a close of a datagram connection.
  const std::vector<uint8_t> close = Frame(kCloseNow);
  EXPECT_TRUE(pump.comm().SendTo(id, Loopback(kUdpEchoPort), close.data(), int(close.size())));
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketClosed, 3000));
  EXPECT_EQ(pump.Of(id).back().stream, 0);
  EXPECT_FALSE(pump.comm().SendTo(id, Loopback(kUdpEchoPort), frame.data(), int(frame.size())));
  pump.comm().QueueClose(id);
}

}  // namespace
