// The socket framework on real loopback sockets: UDP endpoints, listeners and clients in the same
// process, and the Python frame target of tests/tools/proxies for streams shaped on purpose.
#include "foundation/communication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/tests/socket_test_support.h"

using Network::CCommunication;
using namespace sockettest;

namespace {

using Comm = CCommunication<DataPacket>;

::testing::Environment* const winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// The tests bind to port 0 and let the system choose, so the real port has to be asked from the
// socket. It must be bound already. The result is in host order.
uint16_t BoundPort(SOCKET s) {
  sockaddr_in a;
  int n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A plain blocking UDP socket of the test itself.
struct RawUdp {
  SOCKET s = CreateUdpSocket(htonl(INADDR_LOOPBACK), 0, 1, false);
  // The struct owns its socket. Don't copy it, or the same handle would be closed twice.
  ~RawUdp() { closesocket(s); }
  uint16_t Port() const { return BoundPort(s); }
  void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
    SocketSendTo(s, htonl(INADDR_LOOPBACK), htons(port), bytes.data(), int(bytes.size()));
  }
  std::string Receive() {
    // In milliseconds, as Winsock expects for this option. A datagram that never comes gives an
    // empty string after three seconds instead of blocking the test.
    DWORD timeout = 3000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    // Larger than any UDP datagram can be, so nothing is cut off.
    char buffer[70000];
    sockaddr_in from;
    const int n = SocketRecvFrom(s, buffer, sizeof buffer, &from);
    return n > 0 ? std::string(buffer, n) : std::string();
  }
};

TEST(Udp, ConnectedThenOnlyCompleteFramesWithTheirSender) {
  Pump pump;
  const uint32_t id = pump.comm().CreateHandler(Comm::kUdp, Loopback(0));
  ASSERT_NE(id, 0u);
  // The id is returned first and the connected event follows through the ring. Stream is 0 for UDP
  // and 1 for the TCP events below.
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnected));
  EXPECT_EQ(pump.Of(id)[0].stream, 0);
  const uint16_t port = BoundPort(pump.comm().GetSocket(id));

  RawUdp peer;
  std::vector<uint8_t> broken = Frame(9, "abc");
  // One byte short, so the length in the header no longer matches what arrives.
  broken.resize(broken.size() - 1);
  peer.SendTo(port, broken);                        // not a complete frame: ignored
  peer.SendTo(port, Frame(77, "payload", 3));
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketData));
  // Leaves time for an unwanted second event to show up before the data events are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<Event> data;
  for (const Event& e : pump.Of(id)) {
    if (e.type == Network::kSocketData) data.push_back(e);
  }
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Header().commandId, 77u);
  EXPECT_EQ(data[0].Header().sequence, 3u);
  EXPECT_EQ(data[0].Body(), "payload");
  EXPECT_EQ(data[0].stream, 0);
  // Address and port of an event are in network order, hence htonl here and ntohs on the next
  // line.
  EXPECT_EQ(data[0].ip, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ntohs(data[0].port), peer.Port());

  // Sending: raw bytes as they are, a frame with its host-order header turned to network order.
  const std::string raw = "raw datagram";
  EXPECT_TRUE(pump.comm().SendTo(id, Loopback(peer.Port()), raw.data(), int(raw.size())));
  EXPECT_EQ(peer.Receive(), raw);
  // An id that was never handed out is refused by SendTo and has no socket.
  EXPECT_FALSE(pump.comm().SendTo(id + 1000, Loopback(peer.Port()), raw.data(), int(raw.size())));
  EXPECT_EQ(pump.comm().GetSocket(id + 1000), INVALID_SOCKET);
}

TEST(Udp, SendPacketTurnsTheHeaderToNetworkOrder) {
  // Built by hand without a Pump: CUdp sends directly on its own socket, so the test needs nobody
  // to take events from the ring.
  Network::SocketEventRing ring;
  Comm comm(&ring);
  Network::CUdp<DataPacket> udp(&comm);
  ASSERT_TRUE(udp.Open(Loopback(0)));
  RawUdp peer;
  std::vector<uint8_t> frame = Frame(5, "xy", 1);
  // Turns the header to host order in place. If SendPacket did not turn it back, the bytes
  // received would differ from a freshly built frame.
  DataPacket::NetworkToHost(frame.data());  // as a channel holds it
  ASSERT_TRUE(udp.SendPacket(Loopback(peer.Port()), frame.data()));
  EXPECT_EQ(peer.Receive(), Bytes(Frame(5, "xy", 1)));
  udp.Close();
}

TEST(Udp, EverySocketIsServedBeyondSixtyFour) {
  Pump pump;
  std::vector<uint32_t> ids;
  // 80 is chosen to exceed 64, the default size of a Windows fd_set and the limit of one wait on
  // event objects. Sockets past that number must be served too.
  for (int i = 0; i < 80; ++i) {
    ids.push_back(pump.comm().CreateHandler(Comm::kUdp, Loopback(0)));
    ASSERT_NE(ids.back(), 0u) << i;
  }
  RawUdp peer;
  for (uint32_t id : ids) {
    ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnected)) << id;
    peer.SendTo(BoundPort(pump.comm().GetSocket(id)), Frame(1, "n"));
  }
  // Checked in a second loop after all the sends, while the 80 sockets are open together.
  for (uint32_t id : ids) EXPECT_TRUE(pump.WaitFor(id, 1, Network::kSocketData)) << id;
}

TEST(Tcp, ListenerAcceptsClientConnectsFramesFlowAndCloseIsReported) {
  Pump pump;
  const uint32_t server = pump.comm().CreateHandler(Comm::kTcpServer, Loopback(0));
  ASSERT_NE(server, 0u);
  // The listener was opened on port 0, so the client can be created only after the port is read
  // back.
  const uint16_t port = BoundPort(pump.comm().GetSocket(server));
  const uint32_t client = pump.comm().CreateHandler(Comm::kTcpClient, Loopback(port));
  ASSERT_NE(client, 0u);
  EXPECT_NE(client, server);

  ASSERT_TRUE(pump.WaitFor(client, 1, Network::kSocketConnected));
  EXPECT_EQ(pump.Of(client)[0].stream, 1);
  Event acceptEvent;
  // The accepted connection gets an id of its own that the test cannot know beforehand. It is
  // therefore found by event type, and its listener field ties it to the server.
  ASSERT_TRUE(pump.WaitForMatch([](const Event& e) { return e.type == Network::kSocketAccepted; }, &acceptEvent));
  const uint32_t accepted = acceptEvent.id;
  EXPECT_NE(accepted, client);
  EXPECT_NE(accepted, server);
  EXPECT_EQ(acceptEvent.listener, server);
  EXPECT_EQ(acceptEvent.ip, htonl(INADDR_LOOPBACK));

  // Two frames in one send arrive as two events, in order, on the accepted side.
  std::vector<uint8_t> two = Frame(11, "first");
  const std::vector<uint8_t> second = Frame(12, "second");
  two.insert(two.end(), second.begin(), second.end());
  // TCP keeps no message boundaries, so the receiver has to split these bytes by the length in
  // each header.
  ASSERT_TRUE(pump.comm().QueueSend(client, two.data(), int(two.size())));
  ASSERT_TRUE(pump.WaitFor(accepted, 2, Network::kSocketData));
  std::vector<Event> got = pump.Of(accepted);
  // Index 0 is the accepted event, so the two frames are at 1 and 2.
  EXPECT_EQ(got[1].Header().commandId, 11u);
  EXPECT_EQ(got[1].Body(), "first");
  EXPECT_EQ(got[2].Header().commandId, 12u);
  EXPECT_EQ(got[2].Body(), "second");

  // Closing the client on the bus closes the connection: the accepted side reports it once.
  pump.comm().QueueClose(client);
  ASSERT_TRUE(pump.WaitFor(accepted, 1, Network::kSocketClosed));
  // Gives a second close event time to appear, since the count below must be exactly one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int closes = 0;
  for (const Event& e : pump.Of(accepted)) closes += e.type == Network::kSocketClosed;
  EXPECT_EQ(closes, 1);
  // The one event is the earlier connected event: a close asked for on this side is not reported
  // back.
  EXPECT_TRUE(pump.Of(client).size() == 1);  // the closed id reports nothing more
  EXPECT_EQ(pump.comm().GetSocket(client), INVALID_SOCKET);
}

TEST(Tcp, ConnectToAClosedPortFails) {
  Pump pump;
  const uint32_t id = pump.comm().CreateHandler(Comm::kTcpClient, Loopback(kClosedPort));
  // An id comes back even though the connect will fail. The outcome is known only from the event.
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnectFailed));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The failure comes in place of a connected event, not after one.
  ASSERT_EQ(pump.Of(id).size(), 1u);
  EXPECT_EQ(pump.Of(id)[0].stream, 1);
}

TEST(Tcp, AFailedConnectFindingTheRingFullIsReportedLater) {
  Pump pump;
  // While paused, the pump takes nothing from the ring, so events pile up there.
  pump.Pause(true);
  // Five endpoints fill the ring with their connected events.
  for (int i = 0; i < 5; ++i) ASSERT_NE(pump.comm().CreateHandler(Comm::kUdp, Loopback(0)), 0u);
  const uint32_t id = pump.comm().CreateHandler(Comm::kTcpClient, Loopback(kClosedPort));
  ASSERT_NE(id, 0u);
  // Long enough for the connect to fail while the ring has no room for the news. The failure has
  // to be kept and delivered once the pump runs again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(pump.All().empty());
  pump.Pause(false);
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnectFailed));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pump.Of(id).size(), 1u);
  // Five connected events and one failure: nothing was lost or reported twice.
  EXPECT_EQ(pump.All().size(), 6u);
}

TEST(Tcp, UnknownKindAndEmptySendAreRefused) {
  Pump pump;
  const uint32_t first = pump.comm().CreateHandler(Comm::kTcpServer, Loopback(0));
  ASSERT_NE(first, 0u);
  // 0 is never a valid id, it marks a handler that could not be created.
  EXPECT_EQ(pump.comm().CreateHandler(99, Loopback(0)), 0u);
  EXPECT_FALSE(pump.comm().QueueSend(first, "x", 0));
}

// --- Against the Python frame target ---

class FrameTarget : public ::testing::Test {
 protected:
  // Returns without waiting for the connection, so a test may queue sends before it is up. A test
  // that needs the line open waits for the connected event itself.
  uint32_t Connect() {
    const uint32_t id = pump.comm().CreateHandler(Comm::kTcpClient, Loopback(kFrameTargetPort));
    EXPECT_NE(id, 0u);
    return id;
  }
  bool Send(uint32_t id, const std::vector<uint8_t>& bytes) {
    // The command queue holds 10 sends; a test that sends more waits for room.
    for (int i = 0; i < 2000; ++i) {
      // True means queued, not yet sent. After 2000 tries about a millisecond apart it gives up
      // and returns false.
      if (pump.comm().QueueSend(id, bytes.data(), int(bytes.size()))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Leaves out connected and closed events, so index 0 is the first frame. With pump.Of the first
  // frame comes at index 1.
  std::vector<Event> Data(uint32_t id) {
    std::vector<Event> out;
    for (const Event& e : pump.Of(id)) {
      if (e.type == Network::kSocketData) out.push_back(e);
    }
    return out;
  }
  int Count(uint32_t id, int type) {
    int n = 0;
    for (const Event& e : pump.Of(id)) n += e.type == type;
    return n;
  }
  Pump pump;
};

TEST_F(FrameTarget, SendsQueuedWhileConnectingGoOutInOrderAfterTheConnect) {
  const uint32_t id = Connect();
  for (uint16_t seq = 1; seq <= 5; ++seq) ASSERT_TRUE(Send(id, Frame(kEcho, "e" + std::to_string(seq), seq)));
  ASSERT_TRUE(pump.WaitFor(id, 5, Network::kSocketData));
  const std::vector<Event> all = pump.Of(id);
  EXPECT_EQ(all[0].type, Network::kSocketConnected);
  // The connected event is at index 0, so the echo with sequence 1 is at index 1, and so on.
  for (uint16_t seq = 1; seq <= 5; ++seq) {
    EXPECT_EQ(all[seq].Header().sequence, seq);
    EXPECT_EQ(all[seq].Body(), "e" + std::to_string(seq));
    EXPECT_EQ(all[seq].ip, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(all[seq].port), kFrameTargetPort);
  }
}

TEST_F(FrameTarget, SplitAndCoalescedFrames) {
  // A header takes 17 bytes, so c is 17 + 11 = 28 bytes long. The pieces of 3, 15 and 10 bytes cut
  // it once inside the header and once a single byte into the body.
  const std::string a = Bytes(Frame(21, "alpha")), b = Bytes(Frame(22, "")), c = Bytes(Frame(23, "gamma-gamma"));
  const uint32_t id = Connect();
  // a and b in one send, then c in three pieces over three reads.
  Send(id, Script()
               .Send(a + b)
               .Send(c.substr(0, 3), 100)
               .Send(c.substr(3, 15), 100)
               .Send(c.substr(18), 100)
               .ToFrame());
  ASSERT_TRUE(pump.WaitFor(id, 2, Network::kSocketData));
  // The three pieces are spaced 100 milliseconds apart, so at 150 the last one is still to come.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(Data(id).size(), 2u) << "c is not complete yet";
  ASSERT_TRUE(pump.WaitFor(id, 3, Network::kSocketData));
  const std::vector<Event> got = Data(id);
  EXPECT_EQ(got[0].Header().commandId, 21u);
  EXPECT_EQ(got[0].Body(), "alpha");
  EXPECT_EQ(got[1].Header().commandId, 22u);
  // A frame with an empty body is just its 17-byte header and still makes an event.
  EXPECT_EQ(got[1].data.size(), 17u);
  EXPECT_EQ(got[2].Header().commandId, 23u);
  EXPECT_EQ(got[2].Body(), "gamma-gamma");
  EXPECT_EQ(got[2].Header().totalLength, 28u);
}

TEST_F(FrameTarget, ALengthFieldOutOfRangeClosesTheConnectionAtOnce) {
  struct Case {
    const char* what;
    // 16 is one less than the header itself, and 0x100001 is one more than 1 MiB.
    uint32_t length;
  } cases[] = {{"16", 16}, {"1 MiB + 1", 0x100001}, {"0", 0}};
  for (const Case& c : cases) {
    const uint32_t id = Connect();
    std::string bad = Bytes(Frame(31, "x"));
    // The length is stored in bytes 1 to 4, highest byte first: 0x100001 becomes 00 10 00 01.
    bad[1] = char(c.length >> 24);
    bad[2] = char(c.length >> 16);
    bad[3] = char(c.length >> 8);
    bad[4] = char(c.length);
    // A good frame, then the bad one with more bytes behind it; the peer keeps the line open.
    Send(id, Script().Send(Bytes(Frame(30, "ok")) + bad + std::string(64, 'z')).Send("", 3000).ToFrame());
    // The peer holds the line open for 3000 milliseconds and the wait ends after 2000, so the
    // close must come from this side.
    ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketClosed, 2000)) << c.what;
    const std::vector<Event> got = pump.Of(id);
    // Connected, the good frame, closed. Neither the bad frame nor the bytes behind it make an
    // event.
    ASSERT_EQ(got.size(), 3u) << c.what;
    EXPECT_EQ(got[1].Header().commandId, 30u) << c.what;
    EXPECT_EQ(got[2].type, Network::kSocketClosed) << c.what;
    EXPECT_EQ(got[2].stream, 1) << c.what;
    pump.comm().QueueClose(id);
  }
}

TEST_F(FrameTarget, HttpAnswersAreCutFromTheStreamAndHandedOnDechunked) {
  // 17 + 19 + 2 = 38 bytes of head, followed by a body of 5.
  const std::string head38 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Sixteen bytes are 10 in hexadecimal, so a chunk size read as decimal would cut the body short.
  const std::string sixteen = "0123456789abcdef";
  // A row pairs what the peer sends with the bodies expected. In the chunked row the second chunk
  // is 0x13 = 19 bytes, "content-length: 9" plus its line end. This text is body and must not be
  // taken for a header.
  struct Case {
    const char* what;
    Script script;
    std::vector<std::string> bodies;  // of the answers expected, in order
  } cases[] = {
      {"content-length, the last byte late", Script().Send(head38 + "hell").Send("o", 150), {"hello"}},
      {"two answers in one send", Script().Send(head38 + "hello" + head38 + "world"), {"hello", "world"}},
      {"chunked with a chunk of 0x10 and a body that says content-length",
       Script().Send(chunked + "10\r\n" + sixteen + "\r\n").Send("13\r\ncontent-length: 9\r\n\r\n0\r\n\r\n", 100),
       {sixteen + "content-length: 9\r\n"}},
      {"chunk extension and trailer", Script().Send(chunked + "3;x=1\r\nabc\r\n0\r\nT: v\r\n\r\n"), {"abc"}},
      {"no length at all", Script().Send("HTTP/1.1 204 No Content\r\n\r\n"), {""}},
      {"an answer then a frame", Script().Send(head38 + "hello" + Bytes(Frame(40, "fe"))), {"hello", "fe"}},
  };
  for (Case& c : cases) {
    const uint32_t id = Connect();
    Send(id, c.script.ToFrame());
    ASSERT_TRUE(pump.WaitFor(id, c.bodies.size(), Network::kSocketData)) << c.what;
    // Extra time for surplus events: leftover chunk ends or trailers must not turn up as another
    // answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<Event> got = Data(id);
    ASSERT_EQ(got.size(), c.bodies.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Body(), c.bodies[i]) << c.what << " #" << i;
    // The connection must stay open, since these answers were all cut out cleanly.
    EXPECT_EQ(Count(id, Network::kSocketClosed), 0) << c.what;
    pump.comm().QueueClose(id);
  }
}

TEST_F(FrameTarget, AnAnswerThatCannotBeFramedClosesTheConnection) {
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n",              // larger than the slot
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nnothex\r\n",  // broken chunk size
  };
  for (const std::string& answer : cases) {
    const uint32_t id = Connect();
    Send(id, Script().Send(answer).Send("", 3000).ToFrame());
    // For the oversized answer no body is ever sent, so the announced length alone has to cause
    // the close. As above, the wait is shorter than the peer's 3000 milliseconds.
    ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketClosed, 2000)) << answer;
    EXPECT_EQ(Data(id).size(), 0u) << answer;
    pump.comm().QueueClose(id);
  }
}

TEST_F(FrameTarget, APeerThatClosesIsReportedOnceAfterItsLastFrame) {
  const uint32_t id = Connect();
  Send(id, Script().Send(Bytes(Frame(50, "last words"))).CloseAfter(50).ToFrame());
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketClosed));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<Event> got = pump.Of(id);
  // Connected, the last frame, closed, in that order. The close must not overtake data received
  // before it.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].Body(), "last words");
  EXPECT_EQ(got[2].type, Network::kSocketClosed);
  // Sends to a closed connection fail; the id stays until the bus closes it.
  const std::vector<uint8_t> late = Frame(kEcho);
  EXPECT_FALSE(pump.comm().SendTo(id, NetAddr(), late.data(), int(late.size())));
  EXPECT_EQ(pump.comm().GetSocket(id), INVALID_SOCKET);
  // The dead connection is still counted here. QueueClose takes effect later, so the loop below
  // polls for up to about half a second.
  const size_t before = pump.comm().ConnectionCount();
  pump.comm().QueueClose(id);
  for (int i = 0; i < 100 && pump.comm().ConnectionCount() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pump.comm().ConnectionCount(), before - 1);
}

TEST_F(FrameTarget, AFullEventRingHoldsFramesBackInsteadOfLosingThem) {
  const uint32_t id = Connect();
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnected));
  // Paused only after the connected event has been taken, so at most that one event is visible
  // until the pump resumes.
  pump.Pause(true);
  const uint32_t count = 3000;
  // Two big-endian numbers: 0x0BB8 = 3000 frames with bodies of 0x40 = 64 bytes. The first must
  // agree with count. The length 8 is given because the text contains zero bytes.
  std::vector<uint8_t> flood = Frame(kFlood, std::string("\x00\x00\x0B\xB8\x00\x00\x00\x40", 8));
  Send(id, flood);
  // Then the peer closes: the close must come after every frame, also with the ring full.
  Send(id, Script().CloseAfter(300).ToFrame());
  // Time for the flood and the peer's close to arrive while the ring is blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_LE(pump.Of(id).size(), 1u);
  pump.Pause(false);
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketClosed, 10000));
  const std::vector<Event> got = Data(id);
  ASSERT_EQ(got.size(), count);
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(got[i].Header().commandId, kFloodCommand);
    // Sequences run from 0 without a gap, so a lost, doubled or reordered frame fails at its
    // position.
    ASSERT_EQ(got[i].Header().sequence, i);
    ASSERT_EQ(got[i].data.size(), 17u + 64u);
  }
  EXPECT_EQ(pump.Of(id).back().type, Network::kSocketClosed);
}

TEST_F(FrameTarget, QueuedSendsAreNotStarvedBySteadyInboundTraffic) {
  const uint32_t flooded = Connect();
  const uint32_t quiet = Connect();
  ASSERT_TRUE(pump.WaitFor(flooded, 1, Network::kSocketConnected));
  ASSERT_TRUE(pump.WaitFor(quiet, 1, Network::kSocketConnected));
  // A long flood of small frames keeps one socket readable in every pass.
  Send(flooded, Frame(kFlood, std::string("\x00\x1E\x84\x80\x00\x00\x00\x10", 8)));  // 2 million
  // Makes sure the flood is well under way before the first echo is asked for.
  ASSERT_TRUE(pump.WaitFor(flooded, 1000, Network::kSocketData, 10000));
  // The flood lasts far longer than these round trips may take, even on a loaded machine.
  for (uint16_t round = 1; round <= 3; ++round) {
    Send(quiet, Frame(kEcho, "ping", round));
    // The number waited for covers all echoes so far: round 3 waits for three data events in
    // total.
    EXPECT_TRUE(pump.WaitFor(quiet, round, Network::kSocketData, 5000)) << "echo " << round << " held up by the flood";
  }
  // The flood was still running meanwhile.
  const size_t atEcho = Data(flooded).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(Data(flooded).size(), atEcho);
  pump.comm().QueueClose(flooded);
  pump.comm().QueueClose(quiet);
}

TEST_F(FrameTarget, SeveralThreadsSendOnOneConnectionWithoutLosingOrReordering) {
  const uint32_t id = Connect();
  ASSERT_TRUE(pump.WaitFor(id, 1, Network::kSocketConnected));
  const int threads = 4, each = 50;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        // The letter names the thread and the sequence its place in that thread. Failures are only
        // counted here and checked on the main thread after the joins.
        if (!Send(id, Frame(kEcho, std::string(1, char('a' + t)), uint16_t(i)))) ++failures;
      }
    });
  }
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(pump.WaitFor(id, threads * each, Network::kSocketData, 10000));
  // The next sequence expected from each thread. Frames of different threads may mix freely, but
  // those of one thread must stay in order.
  int next[threads] = {0, 0, 0, 0};
  for (const Event& e : Data(id)) {
    // 'a' gives 0 and 'd' gives 3. The range is checked before the value is used as an index.
    const int t = e.Body()[0] - 'a';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, threads);
    EXPECT_EQ(e.Header().sequence, next[t]) << "thread " << t;
    // Continues from the sequence received, so one missing frame is reported once and not again
    // for all that follow.
    next[t] = e.Header().sequence + 1;
  }
  pump.comm().QueueClose(id);
}

}  // namespace
