// The bus over real sockets: the framework's events become packets for the channel that owns the
// connection. The peers are those of tests/tools/proxies (the frame target replays scripted bytes,
// the UDP echo returns datagrams); listeners are reached with plain client sockets.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/socket_helpers.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/socket_test_support.h"

using bustest::RecordingChannel;
using bustest::WaitUntil;
using sockettest::Bytes;
using sockettest::Frame;
using sockettest::Loopback;
using sockettest::Script;

namespace {

// The marker text keeps a missing key apart from an empty buffer, which is what a frame without a
// body gives.
std::string Key1(const KVPacketPtr& packet) {
  ByteVector bytes;
  if (!packet->GetBuffer(1, bytes)) return "<no key 1>";
  return std::string(bytes.begin(), bytes.end());
}

// A connId of 0 counts the command on every connection. Calls() returns a copy made under the
// channel's lock, so this can be polled while the dispatcher thread adds calls.
size_t CountOf(RecordingChannel& channel, uint32_t command, uint32_t connId = 0) {
  size_t n = 0;
  for (const bustest::Call& call : channel.Calls()) {
    if (call.command == command && (connId == 0 || call.info.connId == connId)) ++n;
  }
  return n;
}

// A running bus (real clock) with the channels of the routing rules: a phone-link-like channel,
// the server channel's ranges and the Wi-Fi channel's, whose second range takes command 301.
class BusSockets : public ::testing::Test {
 protected:
  // The order matters: Windows Sockets before the bus, the bus before the context made from it,
  // and the context before the channels. The dispatcher thread comes last, so the loop starts with
  // the routing complete.
  explicit BusSockets(int32_t proxyType = kProxyNone, uint16_t proxyPort = 0) {
    static WinsockInit winsock;
    commMgr.reset(new CCommMgr(proxyType, "127.0.0.1", htons(proxyPort), "", ""));
    context.reset(new bustest::BareBusContext(commMgr.get()));
    commMgr->SetContext(context.get());
    phone.reset(new RecordingChannel(context.get(), 1024, 1040));
    server.reset(new RecordingChannel(context.get(), 0, 201));
    server->AddRange(1000, 1009);
    wifi.reset(new RecordingChannel(context.get(), 2048, 2104));
    wifi->AddRange(300, 302);
    dispatcher = std::thread([this] { commMgr->DispatchLoop(); });
  }
  // The dispatcher is joined before a channel goes, so no handler can run on a channel being
  // destroyed; a thread still joinable at destruction would also end the process. Channels then go
  // before the context and bus they were built on.
  ~BusSockets() override {
    commMgr->RequestStop();
    dispatcher.join();
    phone.reset();
    server.reset();
    wifi.reset();
    context.reset();
    commMgr.reset();
  }

  // Opens a client to the frame target for `channel` and has the target replay the script.
  uint32_t Replay(RecordingChannel& channel, const Script& script) {
    const uint32_t id = commMgr->Open(kOpenTcpClient, Loopback(sockettest::kFrameTargetPort), true, &channel);
    EXPECT_NE(id, 0u);
    const std::vector<uint8_t> frame = script.ToFrame();
    // The script is sent right after Open, with no wait for the connection to be established, and
    // SendData must still accept it.
    EXPECT_TRUE(channel.SendData(id, frame.data(), static_cast<int32_t>(frame.size())));
    return id;
  }

  std::unique_ptr<CCommMgr> commMgr;
  std::unique_ptr<bustest::BareBusContext> context;
  std::unique_ptr<RecordingChannel> phone, server, wifi;
  std::thread dispatcher;
};

// One connection owned by the phone channel carries commands of three channels. Ownership comes
// before ranges: frames outside the owner's range are dropped and not passed to the channel that
// would take them, and the frames behind them still arrive.
TEST_F(BusSockets, FramesBecomePacketsOfTheOwningChannelOnly) {
  // Two frames in one send must come out as two packets.
  const std::string twoFrames = Bytes(Frame(1026, "hello", 7)) + Bytes(Frame(1026));
  // The first part is 9 bytes, which ends inside the 17-byte header, so the bus has to keep an
  // incomplete header until the rest comes.
  const std::string split = Bytes(Frame(1030, "in two parts"));
  Script script;
  script.Send(twoFrames)
      .Send(Bytes(Frame(CMD_IE_SHOW_MYSELF, "PROCPARA=evil")))  // the server channel's command
      .Send(Bytes(Frame(2049, "wifi")))                        // the Wi-Fi channel's
      .Send(split.substr(0, 9), 30)
      .Send(split.substr(9), 30)
      .CloseAfter(50);
  const uint32_t id = Replay(*phone, script);

  // The closed command goes by range and not by owner, so the Wi-Fi channel gets it for the phone
  // channel's connection. It follows the connection's frames, which makes it a good point to wait
  // for.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*wifi, CMD_SOCKET_CLOSED, id) >= 1; }));
  Sleep(200);  // anything late would show now

  const std::vector<bustest::Call> calls = phone->Calls();
  const std::vector<KVPacketPtr> packets = phone->Packets();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].command, 1026u);
  EXPECT_EQ(calls[0].sequence, 7);
  EXPECT_EQ(Key1(packets[0]), "hello");
  EXPECT_EQ(calls[1].command, 1026u);
  EXPECT_EQ(Key1(packets[1]), "");  // a 17-byte frame: an empty buffer under key 1
  EXPECT_EQ(calls[2].command, 1030u);
  EXPECT_EQ(Key1(packets[2]), "in two parts");
  for (const bustest::Call& call : calls) {
    EXPECT_EQ(call.info.connId, id);
    EXPECT_EQ(call.info.connId2, id);
    // A TCP connection reports stream 1; datagrams report 0.
    EXPECT_EQ(call.info.stream, 1u);
  }
  EXPECT_EQ(server->Count(), 0u);
  EXPECT_EQ(CountOf(*wifi, 2049), 0u);
  EXPECT_EQ(CountOf(*wifi, CMD_SOCKET_CLOSED, id), 1u);
  // The two frames meant for the server and Wi-Fi channels are counted here.
  EXPECT_GE(commMgr->GetDrops().notOwned.load(), 2u);
}

TEST_F(BusSockets, AcceptedConnectionsBelongToTheListenersOwner) {
  const uint32_t wifiListener = commMgr->Open(kOpenTcpServer, Loopback(0), false, wifi.get());
  const uint32_t serverListener = commMgr->Open(kOpenTcpServer, Loopback(0), false, server.get());
  ASSERT_NE(wifiListener, 0u);
  ASSERT_NE(serverListener, 0u);
  // The listeners are opened on port 0, so the system picks the port. It is read back in network
  // order, which is the form TcpConnect takes.
  auto portOf = [&](uint32_t id) {
    sockaddr_in bound = {};
    int size = sizeof bound;
    getsockname(commMgr->GetSocket(id), reinterpret_cast<sockaddr*>(&bound), &size);
    return bound.sin_port;
  };
  // Both listeners get the same two frames, so a difference in what arrives comes from the
  // listener's owner alone.
  const std::string bytes = Bytes(Frame(2049, "hi")) + Bytes(Frame(CMD_IE_SHOW_MYSELF, "x"));
  for (uint32_t listener : {wifiListener, serverListener}) {
    SOCKET client = TcpConnect(htonl(INADDR_LOOPBACK), portOf(listener), 0, false, false);
    ASSERT_NE(client, INVALID_SOCKET);
    EXPECT_EQ(SocketSend(client, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    Sleep(100);
    closesocket(client);
  }
  // No id is given, so this counts the closes of both accepted connections, whoever owns them.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*wifi, CMD_SOCKET_CLOSED) >= 2; }));
  Sleep(100);

  // Each listener's owner got the frame of its own range, and only that one.
  ASSERT_EQ(CountOf(*wifi, 2049), 1u);
  ASSERT_EQ(CountOf(*server, CMD_IE_SHOW_MYSELF), 1u);
  // The total of one also shows that the close of its own accepted connection did not go to the
  // server channel.
  EXPECT_EQ(server->Count(), 1u);
  // The Wi-Fi listener is served first, and its frame comes before the closes, so the first call
  // is the 2049 frame.
  const bustest::Call accepted = wifi->Calls()[0];
  EXPECT_NE(accepted.info.connId, wifiListener);  // the accepted connection's own id
  EXPECT_EQ(accepted.info.peerAddr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(CountOf(*wifi, CMD_SOCKET_CLOSED, accepted.info.connId), 1u);
  EXPECT_EQ(phone->Count(), 0u);
}

// A connection carries only the commands it was opened for; an accepted one takes its
// listener's. What else its peer frames is dropped and counted, and the stream goes on.
TEST_F(BusSockets, FramesOfCommandsTheirConnectionDoesNotCarryAreDropped) {
  // This is narrower than the phone channel's range of 1024 to 1039, so 1025 and 1039 would arrive
  // if only ownership and range were checked.
  const InboundCommands phoneData(1026, 1027);
  const InboundCommands wifiCommands(2049, 2057);
  Script script;
  script.Send(Bytes(Frame(1025, "reopen")))
      .Send(Bytes(Frame(1026, "first")))
      .Send(Bytes(Frame(1039, "close the links")))
      .Send(Bytes(Frame(1026, "second")))
      .CloseAfter(50);
  const uint32_t link =
      commMgr->Open(kOpenTcpClient, Loopback(sockettest::kFrameTargetPort), false, phone.get(), phoneData);
  ASSERT_NE(link, 0u);
  const std::vector<uint8_t> request = script.ToFrame();
  ASSERT_TRUE(phone->SendData(link, request.data(), static_cast<int32_t>(request.size())));

  const uint32_t listener = commMgr->Open(kOpenTcpServer, Loopback(0), false, wifi.get(), wifiCommands);
  ASSERT_NE(listener, 0u);
  sockaddr_in bound = {};
  int size = sizeof bound;
  getsockname(commMgr->GetSocket(listener), reinterpret_cast<sockaddr*>(&bound), &size);
  // The closed command and 2099 both lie in the Wi-Fi channel's ranges, so only the connection's
  // command set can stop them. A framed closed command that got through would look like an event
  // of the bus and raise the count of closes to three.
  const std::string probes = Bytes(Frame(CMD_SOCKET_CLOSED, "")) + Bytes(Frame(2099, "connect")) +
                             Bytes(Frame(2049, "reply")) + Bytes(Frame(1026, "fake data"));
  SOCKET client = TcpConnect(htonl(INADDR_LOOPBACK), bound.sin_port, 0, false, false);
  ASSERT_NE(client, INVALID_SOCKET);
  EXPECT_EQ(SocketSend(client, probes.data(), static_cast<int>(probes.size())),
            static_cast<int>(probes.size()));
  Sleep(100);
  closesocket(client);

  ASSERT_TRUE(WaitUntil([&] {
    return CountOf(*wifi, CMD_SOCKET_CLOSED, link) >= 1 && CountOf(*wifi, CMD_SOCKET_CLOSED) >= 2;
  }));
  Sleep(200);  // anything late would show now

  const std::vector<KVPacketPtr> packets = phone->Packets();
  ASSERT_EQ(phone->Count(), 2u);
  EXPECT_EQ(CountOf(*phone, 1026, link), 2u);
  EXPECT_EQ(Key1(packets[0]), "first");
  EXPECT_EQ(Key1(packets[1]), "second");
  EXPECT_EQ(CountOf(*wifi, 2049), 1u);
  EXPECT_EQ(CountOf(*wifi, 2099), 0u);
  EXPECT_EQ(CountOf(*wifi, CMD_SOCKET_CLOSED), 2u);  // the bus's own events, one per connection
  // Two come from the phone link (1025 and 1039) and three from the accepted connection (the
  // closed command, 2099 and 1026).
  EXPECT_EQ(commMgr->GetDrops().foreignCommands.load(), 5u);
  commMgr->Close(listener);
}

TEST_F(BusSockets, FailedConnectGivesExactlyOneClosedCommand) {
  // Open still gives an id when nobody listens on the port. The failure comes later, as a closed
  // command for that id on the Wi-Fi channel, and the owner sees nothing.
  const uint32_t id = commMgr->Open(kOpenTcpClient, Loopback(sockettest::kClosedPort), false, phone.get());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*wifi, CMD_SOCKET_CLOSED, id) >= 1; }));
  // Leaves time for a second closed command to show up.
  Sleep(300);
  EXPECT_EQ(CountOf(*wifi, CMD_SOCKET_CLOSED, id), 1u);
  EXPECT_EQ(phone->Count(), 0u);
}

TEST_F(BusSockets, OversizedFrameBodyIsCountedAndTheStreamGoesOn) {
  Script script;
  // The body of 70000 bytes is over the limit and is skipped as a whole. If the reader lost its
  // place in the stream or closed the connection, the frame with 1027 would not arrive and the
  // wait below would run out.
  script.Send(Bytes(Frame(1026, std::string(70000, 'x')))).Send(Bytes(Frame(1027, "after")));
  const uint32_t id = Replay(*phone, script);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*phone, 1027, id) >= 1; }));
  EXPECT_EQ(CountOf(*phone, 1026, id), 0u);
  EXPECT_EQ(commMgr->GetDrops().oversizedBodies.load(), 1u);
  commMgr->Close(id);
}

TEST_F(BusSockets, SharedDatagramConnectionClosesWithItsLastHolder) {
  // A failed open (the port is taken) neither creates the shared connection nor counts as a
  // holder.
  SOCKET taken = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in bound = {};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
  int size = sizeof bound;
  // The bind asked for port 0, so the real port is read back to make the open below ask for
  // exactly the one in use.
  getsockname(taken, reinterpret_cast<sockaddr*>(&bound), &size);
  // If this failed open counted as a holder, the two closes further down would leave the
  // connection open.
  EXPECT_EQ(commMgr->Open(kOpenUdp, NetAddr(bound.sin_addr.s_addr, bound.sin_port), false, wifi.get()), 0u);
  closesocket(taken);
  const uint32_t id = commMgr->Open(kOpenUdp, Loopback(0), false, wifi.get());
  ASSERT_NE(id, 0u);
  // The second open gives the same id, and the connection now has two holders, each of which owes
  // one Close.
  EXPECT_EQ(commMgr->Open(kOpenUdp, Loopback(0), false, wifi.get()), id);

  const NetAddr echo = Loopback(sockettest::kUdpEchoPort);
  const std::vector<uint8_t> first = Frame(2050, "one");
  ASSERT_TRUE(commMgr->SendTo(id, &echo, first.data(), static_cast<int32_t>(first.size())));
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*wifi, 2050, id) == 1; }));
  const bustest::Call call = wifi->Calls()[0];
  // For a datagram the peer is the sender of that datagram, here the echo server.
  EXPECT_EQ(call.info.peerPort, htons(sockettest::kUdpEchoPort));
  EXPECT_EQ(call.info.peerAddr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(call.info.stream, 0u);

  commMgr->Close(id);  // one holder left: still open
  const std::vector<uint8_t> second = Frame(2051, "two");
  ASSERT_TRUE(commMgr->SendTo(id, &echo, second.data(), static_cast<int32_t>(second.size())));
  // The echo can come back only while the socket is open, so the first Close has merely dropped a
  // holder.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*wifi, 2051, id) == 1; }));

  commMgr->Close(id);
  // The socket may go some time after Close returns, so its end is polled for.
  ASSERT_TRUE(WaitUntil([&] { return commMgr->GetSocket(id) == INVALID_SOCKET; }));
  // The next open makes a new connection.
  const uint32_t fresh = commMgr->Open(kOpenUdp, Loopback(0), false, wifi.get());
  EXPECT_NE(fresh, 0u);
  EXPECT_NE(fresh, id);
  commMgr->Close(fresh);
}

TEST_F(BusSockets, OpenSendAndCloseWorkFromAnyThread) {
  uint32_t id = 0;
  // The thread writes id through a reference. The join makes that write visible here and keeps the
  // captured locals alive for as long as the thread uses them.
  std::thread job([&] {
    id = commMgr->Open(kOpenTcpClient, Loopback(sockettest::kFrameTargetPort), false, phone.get());
    Script script;
    script.Send(Bytes(Frame(1028, "from the job thread")));
    const std::vector<uint8_t> frame = script.ToFrame();
    phone->SendData(id, frame.data(), static_cast<int32_t>(frame.size()));
  });
  job.join();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*phone, 1028, id) == 1; }));
  std::thread closer([&] { commMgr->Close(id); });
  closer.join();
  ASSERT_TRUE(WaitUntil([&] { return commMgr->GetSocket(id) == INVALID_SOCKET; }));
}

// With true, the connection closes when the last copy of the pointer goes; with false, the object
// merely carries the id, and the connection outlives it.
TEST_F(BusSockets, SafeCommIdClosesAnOwnedConnectionWithItsLastHolder) {
  const uint32_t owned = commMgr->Open(kOpenTcpServer, Loopback(0), false, wifi.get());
  const uint32_t borrowed = commMgr->Open(kOpenTcpServer, Loopback(0), false, wifi.get());
  ASSERT_NE(owned, 0u);
  ASSERT_NE(borrowed, 0u);
  ConnInfo ownedInfo, borrowedInfo;
  ownedInfo.connId = owned;
  borrowedInfo.connId = borrowed;
  SafeCommIdPtr first(new CSafeCommID(commMgr.get(), ownedInfo, true));
  SafeCommIdPtr second = first;
  SafeCommIdPtr lender(new CSafeCommID(commMgr.get(), borrowedInfo, false));
  first.reset();
  // A close takes effect with a delay, so checking at once could miss one made too early.
  Sleep(100);
  EXPECT_NE(commMgr->GetSocket(owned), INVALID_SOCKET);  // one holder is left
  second.reset();
  lender.reset();
  EXPECT_TRUE(WaitUntil([&] { return commMgr->GetSocket(owned) == INVALID_SOCKET; }));
  EXPECT_NE(commMgr->GetSocket(borrowed), INVALID_SOCKET);
  // The lender did not close this one, so the test has to.
  commMgr->Close(borrowed);
}

// Under SOCKS4 and HTTP proxies only connections this side makes go through the proxy.
class BusSocks4 : public BusSockets {
 protected:
  BusSocks4() : BusSockets(kProxySocks4, sockettest::kDantePort) {}
};
class BusHttpProxy : public BusSockets {
 protected:
  BusHttpProxy() : BusSockets(kProxyHttp, sockettest::kTinyproxyPort) {}
};

// Opens both with the same true that Replay passes for its client, on a bus set up with a proxy.
// The echoed datagram and the listener's valid socket show that neither kind is held up by the
// proxy setting.
void ExpectDirectDatagramsAndListeners(CCommMgr& commMgr, RecordingChannel& wifi) {
  const uint32_t udp = commMgr.Open(kOpenUdp, Loopback(0), true, &wifi);
  ASSERT_NE(udp, 0u);
  const NetAddr echo = Loopback(sockettest::kUdpEchoPort);
  const std::vector<uint8_t> frame = Frame(2052, "direct");
  ASSERT_TRUE(commMgr.SendTo(udp, &echo, frame.data(), static_cast<int32_t>(frame.size())));
  EXPECT_TRUE(WaitUntil([&] { return CountOf(wifi, 2052, udp) == 1; }));
  const uint32_t listener = commMgr.Open(kOpenTcpServer, Loopback(0), true, &wifi);
  ASSERT_NE(listener, 0u);
  EXPECT_NE(commMgr.GetSocket(listener), INVALID_SOCKET);
  commMgr.Close(udp);
  commMgr.Close(listener);
}

TEST_F(BusSocks4, ClientsGoThroughTheProxyDatagramsAndListenersDirectly) {
  Script script;
  script.Send(Bytes(Frame(1029, "via socks4")));
  const uint32_t id = Replay(*phone, script);
  // The reply needs both directions through the proxy: the script has to reach the frame target,
  // and the frame it replays has to come back and be parsed as usual.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*phone, 1029, id) == 1; }));
  ExpectDirectDatagramsAndListeners(*commMgr, *wifi);
}

TEST_F(BusHttpProxy, ClientsGoThroughTheProxyDatagramsAndListenersDirectly) {
  Script script;
  script.Send(Bytes(Frame(1029, "via http")));
  const uint32_t id = Replay(*phone, script);
  // As with SOCKS4, the first bytes the channel sees must be those of the target's frame, with
  // nothing of the proxy's own answer in front.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*phone, 1029, id) == 1; }));
  ExpectDirectDatagramsAndListeners(*commMgr, *wifi);
}

}  // namespace
