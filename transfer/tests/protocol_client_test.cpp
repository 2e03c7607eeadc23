// The protocol client base, the factory's choice of client, and the client helpers.
#include "transfer/ondrel/http_client.h"
#include "transfer/ondrel/protocol_client.h"

#include <gtest/gtest.h>

#include "transfer/ondrel/ftp_client.h"

#include "transfer/ondrel/base64.h"
#include "transfer/ondrel/transfer_session.h"
#include "transfer/tests/loopback_peer.h"

using namespace Ondrel;

namespace {

// A client that records the calls the base makes.
class RecordingClient : public ProtocolClient {
 public:
  using ProtocolClient::ProtocolClient;
  void GetStatus(uint64_t&, uint8_t&, std::string&, Url&, int&) override {}
  // Records the arguments and sets a response URL, so that a test can see CloseConnection clear
  // it. The retry status shows that the result passes through OpenAt unchanged.
  void Open(OpenResult& result, uint32_t low, uint32_t high, int timeoutMs) override {
    ++opens;
    lastOpen = {low, high, static_cast<uint32_t>(timeoutMs)};
    responseUrl_ = Url("http://moved.example/");
    result.status = kOpenRetry;
  }
  // Returns 7 so that a value passed on from here differs from the 0 CloseConnection gives when
  // there is nothing to close.
  int32_t Close() override {
    ++closes;
    return 7;
  }
  // Exposes a member that tests cannot reach from outside the class.
  bool responseUrlEmpty() const { return responseUrl_.text.empty(); }

  int opens = 0;
  int closes = 0;
  struct {
    uint32_t low, high, timeout;
  } lastOpen = {};
};

TEST(ProtocolClientTest, OpenAtAndCloseConnection) {
  StopFlag running = 1;
  RecordingClient client(Url("http://a.example/f.bin"), &running);
  EXPECT_TRUE(client.isClosed());
  EXPECT_EQ(0, client.CloseConnection());  // closed at construction: nothing to do
  EXPECT_EQ(0, client.closes);

  OpenResult result;
  // The offset travels as two halves: low 32768 and high 1 stand for 4294967296 + 32768 =
  // 4295000064.
  client.OpenAt(result, 32768, 1, 5000);
  EXPECT_EQ(1, client.opens);
  EXPECT_EQ(32768u, client.lastOpen.low);
  EXPECT_EQ(1u, client.lastOpen.high);
  EXPECT_EQ(5000u, client.lastOpen.timeout);
  EXPECT_EQ(kOpenRetry, result.status);
  // The open attempt alone marks the client as open, even though its status was retry and no
  // stream came.
  EXPECT_FALSE(client.isClosed());
  EXPECT_FALSE(client.responseUrlEmpty());

  // The first call reaches Close and clears the response URL; the second finds the client closed,
  // answers 0 and leaves the count at 1.
  EXPECT_EQ(7, client.CloseConnection());
  EXPECT_TRUE(client.responseUrlEmpty());
  EXPECT_EQ(0, client.CloseConnection());
  EXPECT_EQ(1, client.closes);
}

TEST(ProtocolClientTest, BaseSlots) {
  StopFlag running = 1;
  RecordingClient client(Url("ftp://a.example/f.bin"), &running);
  EXPECT_EQ(0, client.lastStatus());
  EXPECT_EQ(0u, client.serverAddress());
  EXPECT_EQ(0, client.errorCode());
  EXPECT_TRUE(client.finalUrl().text.empty());
  client.setVariant(3);
  EXPECT_EQ(3u, client.variant());
  // Replaces the URL given at construction, so the host changes from a.example to b.example.
  client.setRequest(Url("ftp://b.example/g.bin"), "body", 1, 2, 0);
  EXPECT_EQ("b.example", client.url().host);

  // The base open gives no stream and says give up.
  ProtocolClient& base = client;
  OpenResult result;
  // A value the base does not use here, so the check below proves that Open wrote the status.
  result.status = 9;
  // The qualified name bypasses the override in RecordingClient and runs the base version.
  base.ProtocolClient::Open(result, 0, 0, 1000);
  EXPECT_EQ(nullptr, result.stream);
  EXPECT_EQ(kOpenGiveUp, result.status);
}

// The scheme is matched without regard to case. Only the plain HTTP proxy type changes the choice,
// and only for http; CONNECT and SOCKS leave the client kind as it is for a direct connection.
// Escapes that decode to CR or LF, and a port above 65535, give no client at all.
TEST(ProtocolClientTest, FactoryChoices) {
  ProxySettings direct;
  ProxySettings httpProxy;
  httpProxy.type = kProxyHttp;
  ProxySettings connect;
  connect.type = kProxyHttpConnect;
  ProxySettings socks;
  socks.type = kProxySocks5;
  using K = ProtocolClientKind;
  const struct {
    const char* url;
    const ProxySettings* settings;
    K kind;
  } cases[] = {
      {"http://a.example/f.apk", &direct, K::kHttpDirect},
      {"HTTP://a.example/f.apk", &direct, K::kHttpDirect},
      {"http://a.example/f.apk", &httpProxy, K::kHttpViaProxy},
      {"http://a.example/f.apk", &connect, K::kHttpDirect},
      {"http://a.example/f.apk", &socks, K::kHttpDirect},
      {"ftp://a.example/f.apk", &direct, K::kFtp},
      {"ftp://a.example/f.apk", &httpProxy, K::kFtp},
      // Channels exist for these schemes, clients do not.
      {"mms://a.example/f.wmv", &socks, K::kNone},
      {"rtsp://a.example/f.rm", &direct, K::kNone},
      {"https://a.example/f.apk", &direct, K::kNone},
      {"a.example/f.apk", &direct, K::kNone},
      // Addresses that would change the request or the command they go into.
      {"http://a.example/f%0D%0AHost:%20b.example", &direct, K::kNone},
      {"ftp://a.example/f%0ADELE%20x", &direct, K::kNone},
      {"http://a.example:70000/f.apk", &direct, K::kNone},
  };
  // The enum class values are cast to int so that a failure prints readable numbers.
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(c.kind),
              static_cast<int>(ChooseProtocolClient(Url(c.url), *c.settings)))
        << c.url;
}

TEST(ProtocolClientTest, FactoryReadsTheProcessSettings) {
  // Needed first, because the proxy address below is resolved as it is built.
  EnsureWinsock();
  StopFlag running = 1;
  TransferSession session;
  session.SetProxy(kProxyHttp, InetAddress("127.0.0.1", 8080, true), "", "");
  ProxySettings settings;
  // No session is passed: the settings that SetProxy stored are shared by the whole process, and
  // CreateProtocolClient reads the same ones.
  GetProxySettings(settings);
  EXPECT_EQ(ProtocolClientKind::kHttpViaProxy,
            ChooseProtocolClient(Url("http://a.example/"), settings));
  // An HTTP client in proxy mode aimed at the proxy; mms gets none.
  std::unique_ptr<ProtocolClient> viaProxy = CreateProtocolClient(Url("http://a.example/"), &running);
  ASSERT_NE(nullptr, viaProxy);
  HttpClient& proxied = dynamic_cast<HttpClient&>(*viaProxy);
  EXPECT_TRUE(proxied.viaProxy());
  // The server of a proxied client is the proxy itself, not a.example, which is left for the proxy
  // to look up.
  EXPECT_EQ(inet_addr("127.0.0.1"), proxied.serverAddress());
  EXPECT_EQ(8080, proxied.server().port());
  for (const char* url : {"mms://a.example/x"})
    EXPECT_EQ(nullptr, CreateProtocolClient(Url(url), &running)) << url;
  // An ftp URL still gets the FTP client: its connections go through the CONNECT channel.
  std::unique_ptr<ProtocolClient> ftp = CreateProtocolClient(Url("ftp://a.example/f"), &running);
  // The pointer form of the cast gives null for any other kind of client, so this checks the type
  // as well as the existence.
  EXPECT_NE(nullptr, dynamic_cast<FtpClient*>(ftp.get()));
  // Back to no proxy, so the next client made for the same URL aims at the host itself on the
  // default port 80.
  session.SetProxy(kProxyNone, InetAddress(), "", "");
  std::unique_ptr<ProtocolClient> direct = CreateProtocolClient(Url("http://a.example/"), &running);
  ASSERT_NE(nullptr, direct);
  HttpClient& plain = dynamic_cast<HttpClient&>(*direct);
  EXPECT_FALSE(plain.viaProxy());
  EXPECT_EQ("a.example", plain.server().host);
  EXPECT_EQ(80, plain.server().port());
  EXPECT_FALSE(plain.server().isSet());  // resolved only when asked to
}

// Only the text after the last dot counts, and case matters: "a.b.wm" passes, while "x.mp3.zip"
// and "song.MP3" do not. A bare beginning such as "mp", an empty extension and a name without a
// dot are refused.
TEST(ProtocolClientTest, IsMediaExtension) {
  const struct {
    const char* name;
    bool media;
  } cases[] = {
      {"song.mp3", true}, {"song.MP3", false}, {"song", false},     {"clip.wmv", true},
      {"a.b.wm", true},   {"x.mp", false},     {"x.mp3.zip", false}, {"x.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.media, IsMediaExtension(c.name)) << c.name;
}

TEST(ProtocolClientTest, Base64) {
  // The inputs cover each remainder of the length modulo 3: one byte left over gives two padding
  // signs, two give one, none gives none.
  const struct {
    const char* in;
    const char* out;
  } vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
      {"ab", "YWI="},
  };
  for (const auto& v : vectors) EXPECT_EQ(v.out, Base64Encode(v.in)) << v.in;
  // Reaches the last two characters of the alphabet: the bits 11111011 11111111 split into 62, 63
  // and, filled with two zero bits, 60, which are "+", "/" and "8".
  EXPECT_EQ("+/8=", Base64Encode(std::string("\xfb\xff", 2)));

  // No line breaks, however long.
  std::string bytes(57 * 2, 'x');
  // 114 bytes make 38 groups of three, so 38 * 4 = 152 characters. MIME encoders break after 76,
  // and any break would make the text longer.
  EXPECT_EQ(76u * 2, Base64Encode(bytes).size());
}

}  // namespace
