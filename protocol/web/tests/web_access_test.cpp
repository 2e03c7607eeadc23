// The form-POST client, the statistics beacon and the host settings they read, against the
// stand-in platform server on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/deployment_settings.h"
#include "protocol/web/stat_reporter.h"
#include "protocol/web/web_access.h"
#include "tests/tools/platform-server/platform_server_support.h"

using platformtest::PlatformServer;

namespace {

// Fixture for the tests that use the network or the statistics settings. The settings are shared
// with the worker thread and with later tests, so TearDown puts the defaults back.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platformtest::ClearProxyEnvironment();
    // Winsock has to be started before a test makes socket calls of its own, as the unreachable
    // host test does.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  void TearDown() override { SetDeploymentSettings(DeploymentSettings()); }
};

TEST(DeploymentSettings, HostAndPortSplitAndHostLine) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
    const char* line;
  } cases[] = {
      {"mhall.pelmar.com", true, "mhall.pelmar.com", 80, "mhall.pelmar.com"},
      {"127.0.0.1:18080", true, "127.0.0.1", 18080, "127.0.0.1:18080"},
      {"127.0.0.1:80", true, "127.0.0.1", 80, "127.0.0.1"},
      {"host:", false, "", 0, ""},
      {"host:0", false, "", 0, ""},
      {"host:65536", false, "", 0, ""},
      {"host:8a", false, "", 0, ""},
      {":8080", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    // Starting values that no row expects: a split that succeeds must have written both, and one
    // that fails must have left the host alone.
    std::string host = "unchanged";
    uint16_t port = 1;
    EXPECT_EQ(SplitHostPort(c.text, host, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
      EXPECT_EQ(HostLineValue(host, port), c.line) << c.text;
    } else {
      EXPECT_EQ(host, "unchanged") << c.text;
    }
  }
  DeploymentSettings settings;
  settings.gameHallServer = "127.0.0.1:8123";
  SetDeploymentSettings(settings);
  EXPECT_EQ(GameHallServerUrl("/trelohall/m"), "http://127.0.0.1:8123/trelohall/m");
  // This test does not use the WebTest fixture, so it restores the defaults itself; the next line
  // then checks the default host.
  SetDeploymentSettings(DeploymentSettings());
  EXPECT_EQ(GameHallServerUrl("/trelohall/m"), "http://mhall.pelmar.com/trelohall/m");
}

// Covers the scheme in upper case, in lower case and absent, a URL with no slash, whose object is
// empty, and a port above 65535, which is refused.
TEST(WebAccessUrl, OnlyALeadingSchemeIsStrippedAndAPortIsHonoured) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    const char* object;
  } cases[] = {
      {"http://mhall.pelmar.com/trelohall/m", true, "mhall.pelmar.com", 80, "trelohall/m"},
      {"HTTP://127.0.0.1:8080/trelohall/m", true, "127.0.0.1", 8080, "trelohall/m"},
      {"mhall.pelmar.com/trelohall/m", true, "mhall.pelmar.com", 80, "trelohall/m"},
      // "http" elsewhere in the text is no scheme.
      {"mhall.pelmar.com/http/m", true, "mhall.pelmar.com", 80, "http/m"},
      {"http://mhall.pelmar.com", true, "mhall.pelmar.com", 80, ""},
      {"http://host:99999/x", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    std::string host, object;
    uint16_t port = 0;
    EXPECT_EQ(SplitPostUrl(c.url, host, port, object), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(object, c.object) << c.url;
  }
}

// Makes two requests to one server, one answered with 200 and one with 404. The bodies in both
// directions contain a zero byte, which handling as a C string would cut short.
TEST_F(WebTest, PostFormResults) {
  PlatformServer server;
  ASSERT_TRUE(server.Start({"--hall-body-hex", "00010203ff"}));
  const std::string base = "http://" + server.HostSetting();
  const std::vector<uint8_t> body = {'a', 0, 'b', 0xFF};

  // 200 with a body: 1 and the whole body; the request as the server saw it.
  std::vector<uint8_t> reply = {9, 9};
  {
    CWebAccess web(L"ignored", 1, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    EXPECT_EQ(web.PostForm(base + "/trelohall/m", body, reply), 1);
  }
  // The two 9s are gone, so the reply was replaced and not appended to.
  EXPECT_EQ(reply, (std::vector<uint8_t>{0, 1, 2, 3, 0xFF}));
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  const platformtest::Recorded got = server.Request(1);
  EXPECT_EQ(got.Value("method"), "POST");
  EXPECT_EQ(got.Value("path"), "/trelohall/m");
  EXPECT_EQ(got.Value("body_hex"), "610062ff");
  bool contentType = false, agent = false;
  for (const std::string& h : got.Values("header")) {
    contentType |= h == "Content-Type: application/x-www-form-urlencoded";
    agent |= h == "User-Agent: adfadf";
  }
  EXPECT_TRUE(contentType);
  EXPECT_TRUE(agent);

  // 404: the status, the reply untouched.
  reply = {7};
  {
    CWebAccess web;
    EXPECT_EQ(web.PostForm(base + "/nothing/here", body, reply), 404);
  }
  // PostForm returns the status before it clears the reply, so the 7 is still there.
  EXPECT_EQ(reply, std::vector<uint8_t>{7});
}

TEST_F(WebTest, EmptyOkAnswerGivesAnEmptyReply) {
  PlatformServer server;
  ASSERT_TRUE(server.Start());
  std::vector<uint8_t> reply = {1, 2, 3};
  CWebAccess web;
  EXPECT_EQ(web.PostForm(server.HostSetting() + "/trelohall/m", {1}, reply), 1);
  EXPECT_TRUE(reply.empty());
}

// PostForm turns the InternetException of the failed connection into its error number and returns
// before it touches the reply, which keeps its 5.
TEST_F(WebTest, UnreachableHostGivesThePlatformErrorNumber) {
  // A loopback port nobody listens on: bound here, never listened to.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The zeroed port asks bind for any free one; getsockname below reads which it was.
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr("127.0.0.1");
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  int length = sizeof local;
  getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + "/trelohall/m";
  std::vector<uint8_t> reply = {5};
  CWebAccess web;
  const int32_t result = web.PostForm(url, {1}, reply);
  // Held open until PostForm is back, so that no other program can take the port and answer on it
  // meanwhile.
  closesocket(s);
  EXPECT_GT(result, 12000);  // an internet error number (12029 cannot connect), not -20
  EXPECT_LT(result, 13000);
  EXPECT_EQ(reply, std::vector<uint8_t>{5});
}

// Runs the whole way from ReportEvent to the server. There is no handle to wait on, so the test
// waits up to 10 seconds for the request; once it has arrived, the worker has read its settings
// and TearDown may reset them.
TEST_F(WebTest, BeaconSendsTheExactPathFromAWorkerThread) {
  PlatformServer server;
  ASSERT_TRUE(server.Start());
  DeploymentSettings settings;
  settings.statisticsHost = server.HostSetting();
  settings.statisticsReferrer = "http://www.pelmar.test/page.html";
  SetDeploymentSettings(settings);

  StatReporter::ReportEvent(StatReporter::kEventFeedbackLink);
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  const platformtest::Recorded got = server.Request(1);
  EXPECT_EQ(got.Value("method"), "GET");
  EXPECT_EQ(got.Value("path"),
            "/cgi-bin/zuk_stat_new_oss_no_skey?billType=10&fieldCount=26&field1=-1&field2=-1"
            "&field3=-1&field4=-1&field5=-1&field6=0&field7=-1&field8=-1&field9=-1&field10=-1"
            "&field11=-1&field12=-1&field13=-1&field14=0&field15=-1&field16=-1&field17=40001"
            "&field18=2013022501&field19=32&field20=900002&field21=3&field22=0&field23=0"
            "&field24=0&field25=0&field26=0");
  // Cuts the first line at its CRLF and keeps what follows the path: GET /x HTTP/1.0 leaves
  // HTTP/1.0 with its leading space.
  EXPECT_EQ(got.raw.substr(0, got.raw.find("\r\n")).substr(got.raw.find(" HTTP/")), " HTTP/1.0");
  bool agent = false, referrer = false;
  for (const std::string& h : got.Values("header")) {
    agent |= h == "User-Agent: Morvane";
    referrer |= h == "Referer: http://www.pelmar.test/page.html";
  }
  EXPECT_TRUE(agent);
  EXPECT_TRUE(referrer);
}

// Calls SendBeacon on the test's own thread, because behind ReportEvent the catch in BeaconThread
// would swallow an escaping exception and the test could not see it. Returning at all is the
// check.
TEST_F(WebTest, BeaconToNoServerReturnsQuietly) {
  DeploymentSettings settings;
  settings.statisticsHost = "127.0.0.1:1";
  SetDeploymentSettings(settings);
  StatReporter::SendBeacon(StatReporter::BeaconPath(StatReporter::kEventDebugHelperPage));
  SUCCEED();
}

}  // namespace
