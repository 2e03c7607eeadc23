// The connection channels against real proxies (dante-server, tinyproxy) and a scripted proxy for
// what they will not do, all on 127.0.0.1 (the proxies fixture starts them).
#include "transfer/ondrel/channel.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "transfer/ondrel/channel_registry.h"
#include "transfer/ondrel/exception.h"
#include "transfer/ondrel/transfer_session.h"
#include "transfer/tests/loopback_peer.h"

using namespace Ondrel;

namespace {

// The peers of tests/tools/proxies (start.sh, transfer_peers.py) and their test credentials.
enum Peer : uint16_t {
  kDante = 27180,
  kTinyproxyAuth = 27182,
  kTinyproxy = 27183,
  kDanteAuth = 27187,
  kNothing = 27193,  // nothing listens there
  // Takes the target port of a request as the number of the scenario to play; see Scenario.
  kScripted = 27194,
  // Answers the SOCKS5 method offer with FF, which means that no offered method is acceptable.
  kMethodFF = 27195,
  // Chooses method 02, user and password, even when it was not offered.
  kMethod02 = 27196,
  // Accepts connections but never answers, so a handshake with it ends only by the stop flag or
  // the timeout.
  kSilent = 27197,
  // A connect to this port stays pending, which lets tests exercise the waiting itself.
  kBlackHole = 27198,
  // Greets with "220 target ready"; reading that line through a channel proves that the whole path
  // works.
  kTarget = 27199,
};
const char kProxyUser[] = "tuser";
const char kProxyPassword[] = "tpass42";
// What the scripted proxy accepts.
const char kScriptedUser[] = "pu";
const char kScriptedPassword[] = "pp";

// The last argument asks for the host to be resolved; tests that want a name passed on to the
// proxy give false.
InetAddress At(Peer peer) { return InetAddress("127.0.0.1", peer, true); }
// A target of the scripted proxy: the port picks its scenario.
InetAddress Scenario(int port) { return InetAddress("127.0.0.1", static_cast<uint16_t>(port), true); }

// The first line the stream gives.
std::string FirstLine(Socket& s) {
  // Nonzero means "go on". The helper has a flag of its own, so reading works even after a test
  // has cleared running_.
  StopFlag running = 1;
  std::string line;
  if (!s.waitReadable(5000)) return "<nothing>";
  s.readLine(line, &running);
  return line;
}

// Exactly n bytes (or what came within five seconds).
std::string ReadBytes(Socket& s, size_t n) {
  StopFlag running = 1;
  std::string out;
  // A turn either waits at most 50 ms or reads once, so 100 turns bound the waiting to about five
  // seconds and the number of reads to 100.
  for (int i = 0; i < 100 && out.size() < n; ++i) {
    if (!s.waitReadable(50)) continue;
    char buffer[512];
    // Never asks for more than is still missing, so later bytes stay in the stream for the next
    // call.
    int got = s.read(buffer, static_cast<int>(std::min(n - out.size(), sizeof buffer)), &running);
    // On a closed or failed stream the short text goes back to the caller, whose comparison then
    // fails.
    if (got <= 0) break;
    out.append(buffer, got);
  }
  return out;
}

// Runs the operation and answers the message it failed with ("" when it did not fail).
template <class F>
std::string FailureOf(F operation) {
  try {
    operation();
  } catch (const Exception& e) {
    // The message is a chain with the outermost operation first, as in "socks4_connect_fail <<<
    // socks4_bad_response". Exceptions of other types pass through and fail the test.
    return e.message();
  }
  return "";
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix is simply unequal: compare cuts the range at the end of the
  // text.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Clears a stop flag from another thread after a delay, as a caller ending a transfer does.
class DelayedStop {
 public:
  // The flag must outlive this object, because the thread writes through the pointer.
  DelayedStop(StopFlag* flag, int ms)
      : thread_([flag, ms] {
          Sleep(ms);
          *flag = 0;
        }) {}
  // Waits until the flag has been written, even if the operation ended earlier. A late write could
  // otherwise hit a finished test, or clear the flag after the next round had set it back to 1.
  ~DelayedStop() { thread_.join(); }

 private:
  std::thread thread_;
};

// A plain connection to an address, as the far peer of a bind makes it.
SOCKET ConnectTo(const InetAddress& address) {
  // On success the caller owns the socket and has to close it.
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = address.sockAddr;
  to.sin_family = AF_INET;
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureWinsock(); }
  // Each test gets a new fixture and so starts with 1. A test that clears the flag and then goes
  // on must set it again.
  StopFlag running_ = 1;
};

// ---- direct ----

TEST_F(ChannelTest, DirectConnectReachesTarget) {
  DirectChannel direct;
  auto s = direct.connect(At(kTarget), &running_, 5000);
  ASSERT_TRUE(s);
  // The socket comes back in non-blocking mode, so a reader has to wait for data first, as
  // FirstLine and ReadBytes do.
  EXPECT_FALSE(s->isBlocking());
  EXPECT_EQ("220 target ready", FirstLine(*s));
}

TEST_F(ChannelTest, DirectConnectFailures) {
  DirectChannel direct;
  // A refusal may surface by either of two routes, each with its own message. Only the fixed part
  // is compared, not the error code after it.
  std::string refused = FailureOf([&] { direct.connect(At(kNothing), &running_, 5000); });
  EXPECT_TRUE(StartsWith(refused, "socket_connect_exception <<< Winsock error code: ") ||
              StartsWith(refused, "socket_connect_fail <<< Winsock error code: "))
      << refused;
  // Below 100 ms there is not a single wait; a connect that cannot complete at once times out.
  EXPECT_TRUE(StartsWith(FailureOf([&] { direct.connect(At(kBlackHole), &running_, 99); }),
                         "socket_connect_timeout <<< Winsock error code: "));
}

TEST_F(ChannelTest, StopFlagEndsDirectConnectWithinItsStep) {
  DirectChannel direct;
  DWORD start = GetTickCount();
  DelayedStop stop(&running_, 200);
  std::string failure = FailureOf([&] { direct.connect(At(kBlackHole), &running_, 30000); });
  EXPECT_TRUE(StartsWith(failure, "socket_connect_timeout")) << failure;
  // A stopped connect reports the same socket_connect_timeout as an expired one, so the elapsed
  // time is the proof: far below the 30 seconds allowed. The unsigned difference stays right when
  // the tick count wraps.
  EXPECT_LT(GetTickCount() - start, 3000u);
}

TEST_F(ChannelTest, DirectBindReportsAnAddressThePeerReaches) {
  DirectChannel direct;
  auto bound = direct.bind(At(kTarget), &running_, 5000);
  InetAddress local = bound->localAddress();
  // The road to a loopback peer is loopback, whatever interface the machine's name resolves to.
  EXPECT_EQ(inet_addr("127.0.0.1"), local.ipAddress());
  // The system picks the port, and the peer has to be told it, so zero would be useless.
  EXPECT_NE(0, local.port());
  // TCP completes the connection from the listen queue before accept is called, and the sent bytes
  // wait in the buffer. That is why one thread can play both sides.
  SOCKET peer = ConnectTo(local);
  ASSERT_NE(INVALID_SOCKET, peer);
  send(peer, "data", 4, 0);
  auto s = bound->accept(&running_);
  EXPECT_EQ("data", ReadBytes(*s, 4));
  closesocket(peer);
}

TEST_F(ChannelTest, DirectAcceptEndsWhenStopped) {
  DirectChannel direct;
  auto bound = direct.bind(At(kTarget), &running_, 5000);
  DelayedStop stop(&running_, 100);
  // The accept is given no timeout, only the flag, and its message carries no inner cause.
  EXPECT_EQ("socket_accept_fail", FailureOf([&] { bound->accept(&running_); }));
}

// ---- SOCKS 4 ----

TEST_F(ChannelTest, Socks4ThroughDante) {
  // SOCKS4 sends a user id without a password. This proxy accepts any text here;
  // ProxySettingsSwitchTypes passes an empty one.
  Socks4Channel socks(At(kDante), "ignored");
  auto s = socks.connect(At(kTarget), &running_, 5000);
  EXPECT_EQ("220 target ready", FirstLine(*s));

  // Port 0 because the peer will connect from a port the system gives it, which is not known yet.
  auto bound = socks.bind(InetAddress("127.0.0.1", 0, true), &running_, 5000);
  // This address is where the proxy listens, taken from its first reply. The second reply comes
  // once the peer has connected, and accept waits for it.
  InetAddress local = bound->localAddress();
  EXPECT_EQ(inet_addr("127.0.0.1"), local.ipAddress());
  SOCKET peer = ConnectTo(local);
  ASSERT_NE(INVALID_SOCKET, peer);
  send(peer, "via bind", 8, 0);
  auto data = bound->accept(&running_);
  EXPECT_EQ("via bind", ReadBytes(*data, 8));
  closesocket(peer);
}

TEST_F(ChannelTest, Socks4Replies) {
  // One channel serves all the cases: each connect opens a new connection to the proxy, and the
  // target port selects the reply.
  Socks4Channel socks(At(kScripted), "");
  const struct {
    int scenario;
    const char* failure;
  } cases[] = {
      {1, "socks4_connect_fail <<< socks4_request_failed"},
      {2, "socks4_connect_fail <<< socks4_request_rejected <<< identd_connect_fail"},
      {3, "socks4_connect_fail <<< socks4_request_rejected <<< identd_auth_fail"},
      {4, "socks4_connect_fail <<< socks4_bad_response"},
      {7, "socks4_connect_fail <<< socks4_bad_response"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.failure, FailureOf([&] { socks.connect(Scenario(c.scenario), &running_, 5000); }))
        << c.scenario;

  // A reply split over reads is completed; bytes right after it belong to the stream.
  auto split = socks.connect(Scenario(5), &running_, 5000);
  EXPECT_EQ("hello", ReadBytes(*split, 5));
  // The extra bytes follow the reply directly, so the handshake must neither drop them nor treat
  // them as part of the reply.
  auto surplus = socks.connect(Scenario(6), &running_, 5000);
  EXPECT_EQ("surplus", ReadBytes(*surplus, 7));

  // The name stands twice: once for the operation and once for the inner step that ran out of its
  // 300 ms.
  EXPECT_EQ("socks4_connect_fail <<< socks4_connect_fail <<< timeout",
            FailureOf([&] { socks.connect(Scenario(8), &running_, 300); }));
}

TEST_F(ChannelTest, Socks4BindSecondReply) {
  Socks4Channel socks(At(kScripted), "");
  // Scenario numbers are separate for bind: 3 succeeds here, while a connect with 3 fails with
  // identd_auth_fail.
  auto bound = socks.bind(Scenario(3), &running_, 5000);
  InetAddress local = bound->localAddress();
  EXPECT_EQ(inet_addr("127.0.0.1"), local.ipAddress());
  // The port is what the scripted proxy claims in its first reply; the test never connects to it.
  EXPECT_EQ(4444, local.port());
  auto data = bound->accept(&running_);
  EXPECT_EQ("bound data", ReadBytes(*data, 10));

  auto rejected = socks.bind(Scenario(1), &running_, 5000);
  // The first reply was good, so bind returned normally and the refusal shows only in accept.
  EXPECT_EQ("socks4_accept_fail <<< socks4_connection_rejected",
            FailureOf([&] { rejected->accept(&running_); }));
  auto bad = socks.bind(Scenario(2), &running_, 5000);
  EXPECT_EQ("socks4_accept_fail <<< socks4_bad_response", FailureOf([&] { bad->accept(&running_); }));
}

// ---- SOCKS 5 ----

TEST_F(ChannelTest, Socks5ThroughDante) {
  // With no user and password the channel offers just the method "no authentication", which this
  // proxy takes.
  Socks5Channel open(At(kDante), "", "");
  auto s = open.connect(At(kTarget), &running_, 5000);
  EXPECT_EQ("220 target ready", FirstLine(*s));

  auto bound = open.bind(InetAddress("127.0.0.1", 0, true), &running_, 5000);
  InetAddress local = bound->localAddress();
  EXPECT_EQ(inet_addr("127.0.0.1"), local.ipAddress());
  SOCKET peer = ConnectTo(local);
  ASSERT_NE(INVALID_SOCKET, peer);
  send(peer, "via bind", 8, 0);
  auto data = bound->accept(&running_);
  EXPECT_EQ("via bind", ReadBytes(*data, 8));
  closesocket(peer);

  // Below 50 ms the proxy is still reached (its connect has its own time), the negotiation not.
  EXPECT_EQ("socks5_bind_fail <<< socks5_auth_fail <<< timeout",
            FailureOf([&] { open.bind(InetAddress("127.0.0.1", 0, true), &running_, 49); }));
}

TEST_F(ChannelTest, Socks5CredentialsWithDante) {
  Socks5Channel good(At(kDanteAuth), kProxyUser, kProxyPassword);
  auto s = good.connect(At(kTarget), &running_, 5000);
  EXPECT_EQ("220 target ready", FirstLine(*s));

  // The proxy agrees to the user/password method and then refuses the pair, so the failure comes
  // from the respauth step.
  Socks5Channel wrong(At(kDanteAuth), kProxyUser, "not-the-password");
  EXPECT_EQ("socks5_connect_fail <<< socks5_respauth_fail <<< Invalid Username/Password",
            FailureOf([&] { wrong.connect(At(kTarget), &running_, 5000); }));
  // Nothing but "no authentication" is offered here, so it fails one step earlier, when the method
  // is chosen.
  Socks5Channel none(At(kDanteAuth), "", "");
  EXPECT_EQ("socks5_connect_fail <<< socks5_auth_fail <<< Authentication method not supported",
            FailureOf([&] { none.connect(At(kTarget), &running_, 5000); }));
}

TEST_F(ChannelTest, Socks5Replies) {
  Socks5Channel socks(At(kScripted), "", "");
  // The texts follow the SOCKS5 reply codes from 2 on: code 2 takes texts[0] and code 8 takes
  // texts[6].
  const char* const texts[] = {"Connection not allowed by ruleset", "Network unreachable",
                               "Host unreachable", "Connection refused", "TTL expired",
                               "Command not supported", "Address type not supported"};
  // Code 1 is the general failure; it has no text of its own, so the chain ends here.
  EXPECT_EQ("socks5_connect_fail <<< socks5_request_failed",
            FailureOf([&] { socks.connect(Scenario(1), &running_, 5000); }));
  for (int code = 2; code <= 8; ++code)
    EXPECT_EQ(std::string("socks5_connect_fail <<< socks5_request_failed <<< ") + texts[code - 2],
              FailureOf([&] { socks.connect(Scenario(code), &running_, 5000); }));
  // A code above 8, and a bound address by name or IPv6.
  for (int scenario : {9, 10, 11})
    EXPECT_EQ("socks5_connect_fail <<< socks5_bad_response",
              FailureOf([&] { socks.connect(Scenario(scenario), &running_, 5000); }))
        << scenario;

  // As with SOCKS4, a reply in pieces must be put together and bytes behind it kept for the
  // stream.
  auto split = socks.connect(Scenario(12), &running_, 5000);
  EXPECT_EQ("hello", ReadBytes(*split, 5));
  auto surplus = socks.connect(Scenario(13), &running_, 5000);
  EXPECT_EQ("surplus", ReadBytes(*surplus, 7));
  EXPECT_EQ("socks5_connect_fail <<< socks5_connect_fail <<< timeout",
            FailureOf([&] { socks.connect(Scenario(14), &running_, 300); }));
}

TEST_F(ChannelTest, Socks5RequestBytes) {
  // The host name goes to the proxy unresolved; credentials only when both are set.
  Socks5Channel plain(At(kScripted), "", "password without user");
  // Port 15 makes the scripted proxy send back the bytes it received, so the stream shows the
  // channel's own requests.
  auto s = plain.connect(InetAddress("files.example", 15, false), &running_, 5000);
  // First the offer of one method (3 bytes), then the request: 5 bytes up to the name length 0x0d
  // = 13, the 13-byte name and port 15 in network order, 23 in all. The literal is split after
  // \x0d because the "f" of "files" would be read as another hex digit. The explicit length is
  // needed because the text contains zero bytes.
  EXPECT_EQ(std::string("\x05\x01\x00"
                        "\x05\x01\x00\x03\x0d"
                        "files.example\x00\x0f",
                        3 + 5 + 13 + 2),
            ReadBytes(*s, 23));

  Socks5Channel withUser(At(kScripted), kScriptedUser, kScriptedPassword);
  auto t = withUser.connect(InetAddress("h", 15, false), &running_, 5000);
  // With a user and a password two methods are offered, 00 and 02 (4 bytes). Then come version 1
  // and both texts, each behind its length (7 bytes), and the request (8 bytes), 19 in all.
  EXPECT_EQ(std::string("\x05\x02\x00\x02"
                        "\x01\x02pu\x02pp"
                        "\x05\x01\x00\x03\x01h\x00\x0f",
                        4 + 7 + 8),
            ReadBytes(*t, 19));
}

TEST_F(ChannelTest, Socks5MethodAnswers) {
  Socks5Channel refusing(At(kMethodFF), "", "");
  EXPECT_EQ("socks5_connect_fail <<< socks5_auth_fail <<< Authentication method not supported",
            FailureOf([&] { refusing.connect(At(kTarget), &running_, 5000); }));
  // Offered only "none", asked for user/password: the step runs with empty strings.
  Socks5Channel none(At(kMethod02), "", "");
  auto s = none.connect(At(kTarget), &running_, 5000);
  // Version 1 followed by two zero lengths: an empty user and an empty password.
  EXPECT_EQ(std::string("\x01\x00\x00", 3), ReadBytes(*s, 3));
}

TEST_F(ChannelTest, Socks5RefusesFieldsLongerThanTheirLengthByte) {
  // One more than a length byte can hold: 256 would be sent as 0 and the proxy would misread
  // everything after it.
  std::string longText(256, 'h');
  Socks5Channel socks(At(kScripted), "", "");
  EXPECT_EQ("socks5_connect_fail <<< socks5_connect_fail <<< host name longer than 255 bytes",
            FailureOf([&] { socks.connect(InetAddress(longText, 80, false), &running_, 5000); }));
  // 255 bytes still fit.
  auto fits = socks.connect(InetAddress(std::string(255, 'h'), 15, false), &running_, 5000);
  // 3 for the offer, 5 up to the name length, 255 for the name and 2 for the port: 265 bytes. Only
  // the size is compared.
  EXPECT_EQ(3u + 5 + 255 + 2, ReadBytes(*fits, 3 + 5 + 255 + 2).size());

  Socks5Channel longUser(At(kScripted), longText, kScriptedPassword);
  // The credentials belong to the authentication step, so the chain names socks5_auth_fail, where
  // the long host name above gave socks5_connect_fail.
  EXPECT_EQ("socks5_connect_fail <<< socks5_auth_fail <<< user name or password longer than 255 "
            "bytes",
            FailureOf([&] { longUser.connect(At(kTarget), &running_, 5000); }));
  Socks5Channel longPassword(At(kScripted), kScriptedUser, longText);
  EXPECT_TRUE(StartsWith(FailureOf([&] { longPassword.connect(At(kTarget), &running_, 5000); }),
                         "socks5_connect_fail <<< socks5_auth_fail <<< user name or password"));
}

TEST_F(ChannelTest, Socks5BindSecondReply) {
  Socks5Channel socks(At(kScripted), "", "");
  auto bound = socks.bind(Scenario(3), &running_, 5000);
  InetAddress local = bound->localAddress();
  EXPECT_EQ(inet_addr("127.0.0.1"), local.ipAddress());
  // Again only the proxy's claim from the first reply; it differs from the 4444 of the SOCKS4
  // test.
  EXPECT_EQ(4445, local.port());
  auto data = bound->accept(&running_);
  EXPECT_EQ("bound data", ReadBytes(*data, 10));

  auto refused = socks.bind(Scenario(2), &running_, 5000);
  // A refusal in the second reply has its own middle part, mpSockets5_request_failed, where a
  // connect reports socks5_request_failed. The reply code is turned into the same text.
  EXPECT_EQ("socks5_accept_fail <<< mpSockets5_request_failed <<< Connection not allowed by ruleset",
            FailureOf([&] { refused->accept(&running_); }));
}

// ---- HTTP CONNECT ----

TEST_F(ChannelTest, HttpConnectThroughTinyproxy) {
  HttpChannel open(At(kTinyproxy), "", "");
  auto s = open.connect(At(kTarget), &running_, 5000);
  EXPECT_EQ("220 target ready", FirstLine(*s));

  // Missing and wrong credentials give the same message: the chain says that the proxy refused,
  // not why.
  HttpChannel anonymous(At(kTinyproxyAuth), "", "");
  EXPECT_EQ("http_connect_fail <<< http_connect_fail <<< server refuse",
            FailureOf([&] { anonymous.connect(At(kTarget), &running_, 5000); }));
  HttpChannel wrong(At(kTinyproxyAuth), kProxyUser, "wrong");
  EXPECT_EQ("http_connect_fail <<< http_connect_fail <<< server refuse",
            FailureOf([&] { wrong.connect(At(kTarget), &running_, 5000); }));
  HttpChannel good(At(kTinyproxyAuth), kProxyUser, kProxyPassword);
  auto t = good.connect(At(kTarget), &running_, 5000);
  EXPECT_EQ("220 target ready", FirstLine(*t));
}

TEST_F(ChannelTest, HttpConnectAnswers) {
  HttpChannel http(At(kScripted), "", "");
  EXPECT_EQ("http_connect_fail <<< http_connect_fail <<< server refuse",
            FailureOf([&] { http.connect(Scenario(1), &running_, 5000); }));
  // A proxy that hangs up before its answer is complete is told apart from one that refuses and
  // one that stays silent.
  EXPECT_EQ("http_connect_fail <<< http_connect_fail <<< closed",
            FailureOf([&] { http.connect(Scenario(6), &running_, 5000); }));
  EXPECT_EQ("http_connect_fail <<< http_connect_fail <<< timeout",
            FailureOf([&] { http.connect(Scenario(5), &running_, 300); }));

  auto split = http.connect(Scenario(2), &running_, 5000);
  EXPECT_EQ("hello", ReadBytes(*split, 5));

  // A greeting that came in the same read as the proxy's answer is the stream's first line.
  auto greeting = http.connect(Scenario(3), &running_, 5000);
  // The greeting was read from the network together with the proxy's answer and now sits in the
  // socket object's buffer.
  EXPECT_TRUE(greeting->hasData());
  // The system's socket may have nothing left to report, so the wait has to count buffered bytes;
  // otherwise a caller would wait for a line it already has.
  EXPECT_TRUE(greeting->waitReadable(0));
  EXPECT_EQ("220 greeting", FirstLine(*greeting));
}

TEST_F(ChannelTest, HttpConnectRequestText) {
  // No credentials without a user, even with a password.
  HttpChannel noUser(At(kScripted), "", "secret");
  // Port 4 is the scenario in which the proxy sends the request text back.
  auto s = noUser.connect(InetAddress("files.example", 4, false), &running_, 5000);
  const std::string expected =
      "CONNECT files.example:4 HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Content-Type: text/html\r\n"
      "Proxy-Connection: Keep-Alive\r\n"
      "Content-length: 0\r\n\r\n";
  EXPECT_EQ(expected, ReadBytes(*s, expected.size()));

  // Credentials of any length: no fixed buffer limits them.
  std::string user(600, 'u');
  std::string password(600, 'p');
  HttpChannel withUser(At(kScripted), user, password);
  // Builds the text without sending it, so it can be taken apart here and compared below with what
  // reached the proxy.
  std::string request = withUser.connectRequest(InetAddress("h", 4, false));
  // Skips the CONNECT line; the cut after it leaves the first header line alone, without its line
  // end.
  std::string line = request.substr(request.find("\r\n") + 2);
  line = line.substr(0, line.find("\r\n"));
  // User, colon and password make 600 + 1 + 600 = 1201 bytes. Base64 turns every started group of
  // three into four characters: 401 groups, 1604 characters, with no line breaks in between.
  EXPECT_EQ(std::string("Proxy-Authorization: Basic ").size() + (1201 + 2) / 3 * 4, line.size());
  // "dXV1" is the Base64 form of "uuu", the first three bytes of the user name.
  EXPECT_EQ(0u, line.find("Proxy-Authorization: Basic dXV1"));
  auto t = withUser.connect(InetAddress("h", 4, false), &running_, 5000);
  // The request is longer than the 512-byte buffer of ReadBytes, so it is gathered over several
  // reads.
  EXPECT_EQ(request, ReadBytes(*t, request.size()));

  // A host text that would add header lines is refused before anything is sent.
  EXPECT_EQ("http_connect_fail <<< http_connect_fail <<< host text not fit for a request",
            FailureOf([&] {
              noUser.connect(InetAddress("a\r\nX-Injected: 1", 4, false), &running_, 5000);
            }));
  // CONNECT can only open outgoing connections, so this channel cannot offer a bind.
  EXPECT_EQ("http_bind_fail <<< not support",
            FailureOf([&] { noUser.bind(At(kTarget), &running_, 5000); }));
}

// ---- the stop flag in handshakes ----

TEST_F(ChannelTest, StopFlagEndsHandshakesWithinTheirStep) {
  Socks4Channel socks4(At(kSilent), "");
  Socks5Channel socks5(At(kSilent), "", "");
  HttpChannel http(At(kSilent), "", "");
  const struct {
    Channel* channel;
    const char* failure;
  } cases[] = {
      {&socks4, "socks4_connect_fail <<< socks4_connect_fail <<< terminate"},
      {&socks5, "socks5_connect_fail <<< socks5_auth_fail <<< terminate"},
      {&http, "http_connect_fail <<< http_connect_fail <<< terminate"},
  };
  for (const auto& c : cases) {
    // The round before left the flag at 0, and its DelayedStop was joined at the end of that
    // round, so nothing can clear this new value early.
    running_ = 1;
    DWORD start = GetTickCount();
    DelayedStop stop(&running_, 200);
    EXPECT_EQ(c.failure, FailureOf([&] { c.channel->connect(At(kTarget), &running_, 30000); }));
    EXPECT_LT(GetTickCount() - start, 3000u) << c.failure;
  }

  // The inner connect of a proxy channel stops too.
  running_ = 1;
  // The proxy itself cannot be reached, so the inner cause is the message of a plain connect, with
  // no handshake step named.
  Socks5Channel unreachable(At(kBlackHole), "", "");
  DelayedStop stop(&running_, 200);
  EXPECT_TRUE(StartsWith(FailureOf([&] { unreachable.connect(At(kTarget), &running_, 30000); }),
                         "socks5_connect_fail <<< socket_connect_timeout"));
}

// ---- proxy settings in use ----

TEST_F(ChannelTest, ProxySettingsSwitchTypes) {
  TransferSession session;
  const struct {
    int32_t type;
    Peer peer;
    const char* user;
    const char* password;
  } configurations[] = {
      {kProxySocks5, kDanteAuth, kProxyUser, kProxyPassword},
      {kProxySocks4, kDante, "", ""},
      {kProxyHttp, kTinyproxyAuth, kProxyUser, kProxyPassword},
      {kProxyHttpConnect, kTinyproxy, "", ""},
      {kProxyNone, kDante, "", ""},
  };
  for (const auto& c : configurations) {
    session.SetProxy(c.type, c.type == kProxyNone ? InetAddress() : At(c.peer), c.user, c.password);
    ProxySettings settings;
    EXPECT_EQ(c.type, GetProxySettings(settings));
    // "ftp" because kProxyHttp leaves "http" unregistered. The target's greeting is the same by
    // every road, so it shows that the connection works, not which channel made it.
    auto s = LookupChannel("ftp")->connect(At(kTarget), &running_, 5000);
    EXPECT_EQ("220 target ready", FirstLine(*s)) << c.type;
  }
}

}  // namespace
