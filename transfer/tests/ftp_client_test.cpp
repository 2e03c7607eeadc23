// The FTP client: its reply parsers, and downloads from vsftpd and pyftpdlib
// (tests/tools/ftp-peers/) in passive and active mode, directly, through dante (SOCKS5) and
// through tinyproxy (CONNECT).
#include "transfer/ondrel/ftp_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "transfer/ondrel/channel_registry.h"
#include "transfer/ondrel/thread_listener.h"
#include "transfer/ondrel/transfer_session.h"
#include "transfer/tests/loopback_peer.h"
#include "transfer/tests/null_thread_listener.h"

namespace {

using namespace Ondrel;

// ---- parsers -----------------------------------------------------------------------------

TEST(FtpParseTest, ReplyLines) {
  struct {
    const char* line;
    bool hasCode;
    uint16_t code;
    bool final;
  } cases[] = {
      {"220 ready", true, 220, true},     {"220-welcome", true, 220, false},
      {"220", true, 220, false},          {"  331 x", true, 331, true},
      {"100 low", true, 100, false},      {"1000 high", true, 1000, true},
      {"65535 x", true, 65535, true},     {"65536 x", false, 0, false},
      {"-rw-r--r-- 1", false, 0, false}, {"", false, 0, false},
      {"213 End of status.", true, 213, true},
  };
  for (const auto& c : cases) {
    uint16_t code = 0;
    EXPECT_EQ(ftp::LeadingCode(c.line, code), c.hasCode) << c.line;
    if (c.hasCode) {
      EXPECT_EQ(code, c.code) << c.line;
    }
    // 1000 reads as a code but is above 999: not a reply end.
    EXPECT_EQ(ftp::IsFinalReplyLine(c.line), c.final && c.code <= 999) << c.line;
  }
}

TEST(FtpParseTest, SizesFromSizeStatAndListing) {
  uint64_t size = 0;
  EXPECT_TRUE(ftp::ParseSizeReply("213 5000", size));
  EXPECT_EQ(size, 5000u);
  EXPECT_TRUE(ftp::ParseSizeReply("213 8589934592", size));
  EXPECT_EQ(size, 8589934592ull);
  EXPECT_FALSE(ftp::ParseSizeReply("213 ", size));
  EXPECT_FALSE(ftp::ParseSizeReply("213 99999999999999999999999", size));
  EXPECT_TRUE(ftp::ParseListingSize("-rw-r--r--   1 root     root         5000 Dec 21 small.bin", size));
  EXPECT_EQ(size, 5000u);
  EXPECT_FALSE(ftp::ParseListingSize("-rw-r--r-- x root root 5000", size));
  EXPECT_FALSE(ftp::ParseListingSize("-rw-r--r-- 1 root root", size));
  // A field far longer than any buffer is just a field.
  EXPECT_TRUE(ftp::ParseListingSize(std::string(100000, 'p') + " 1 o g 42", size));
  EXPECT_EQ(size, 42u);
}

TEST(FtpParseTest, PassivePort) {
  uint16_t port = 0;
  EXPECT_TRUE(ftp::ParsePassivePort("227 Entering Passive Mode (127,0,0,1,106,101).", port));
  EXPECT_EQ(port, 106 * 256 + 101);
  EXPECT_TRUE(ftp::ParsePassivePort("227 x( 10, 9, 8, 7, 0, 21)", port));
  EXPECT_EQ(port, 21);
  for (const char* bad : {"227 Entering Passive Mode 127,0,0,1,106,101", "227(127,0,0,1,1,1)",
                          "227 (127,0,0,1,256,1)", "227 (127,0,0,1,1)", "228 (127,0,0,1,1,1)"})
    EXPECT_FALSE(ftp::ParsePassivePort(bad, port)) << bad;
  EXPECT_FALSE(ftp::ParsePassivePort("227 " + std::string(50000, 'x'), port));
}

TEST(FtpParseTest, CommandPaths) {
  struct {
    const char* path;
    const char* command;
  } cases[] = {
      {"/top.bin", "top.bin"},
      {"/pub/small.bin", "/pub/small.bin"},
      {"/pub/deep/exact.bin", "/pub/deep/exact.bin"},
      {"", ""},
      {"/", ""},
      {"/pub/", "/pub/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ftp::EncodePath(c.path), c.command) << c.path;
  EXPECT_TRUE(ftp::IsSafeCommand("RETR /a b.bin"));
  EXPECT_FALSE(ftp::IsSafeCommand("RETR a\r\nDELE b"));
  EXPECT_FALSE(ftp::IsSafeCommand(std::string("RETR a\0b", 8)));
}

// ---- against the servers -------------------------------------------------------------------

// Records the protocol texts the client reports.
class TextListener : public ondreltest::NullThreadListener {
 public:
  void onRequest(const Url&, const RequestInfo* info) override {
    EXPECT_EQ(info->kind, kInfoProtocolText);
    texts += info->text;
    texts += "|";
  }

  bool saw(const std::string& text) const { return texts.find(text) != std::string::npos; }
  std::string texts;
};

std::string ServedFile(const std::string& path) {
  std::ifstream in("Z:" FTP_PEERS_STATE "/root" + path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ReadAll(InputStream* stream, StopFlag* running) {
  std::string body;
  char buffer[8192];
  for (;;) {
    if (!stream->waitReadable(10000)) break;
    int n = stream->read(buffer, sizeof buffer, running);
    if (n <= 0) break;
    body.append(buffer, n);
  }
  return body;
}

struct Fetch {
  int32_t status = -1;
  bool stream = false;
  std::string body;
  uint64_t size = 0;
  uint8_t resumable = 9;
  std::string name;
  int fileClass = 7;
  int32_t lastStatus = 0;
  std::string texts;
  bool saw(const std::string& text) const { return texts.find(text) != std::string::npos; }
};

Fetch Download(const std::string& url, uint64_t position = 0) {
  StopFlag running = 1;
  FtpClient client((Url(url)), &running);
  TextListener listener;
  client.setListener(&listener);
  client.resolveServerAddress(0);
  OpenResult result;
  client.OpenAt(result, static_cast<uint32_t>(position), static_cast<uint32_t>(position >> 32),
                5000);
  Fetch f;
  f.status = result.status;
  f.stream = result.stream != nullptr;
  f.lastStatus = client.lastStatus();
  if (result.stream) f.body = ReadAll(result.stream, &running);
  Url finalUrl;
  client.GetStatus(f.size, f.resumable, f.name, finalUrl, f.fileClass);
  client.CloseConnection();
  f.texts = listener.texts;
  return f;
}

class FtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWinsock();
    session_.SetProxy(kProxyNone, InetAddress(), "", "");
  }
  void TearDown() override { session_.SetProxy(kProxyNone, InetAddress(), "", ""); }
  void UseProxy(int32_t type, uint16_t port) {
    session_.SetProxy(type, InetAddress("127.0.0.1", port, true), "", "");
  }
  TransferSession session_;
};

TEST_F(FtpServerTest, PassiveDownloadFromVsftpd) {
  Fetch f = Download("ftp://127.0.0.1:27220/pub/small.bin");
  ASSERT_TRUE(f.stream) << f.texts;
  EXPECT_EQ(f.status, kOpenGiveUp);
  EXPECT_EQ(f.body, ServedFile("/pub/small.bin"));
  EXPECT_EQ(f.size, 5000u);
  EXPECT_EQ(f.resumable, 1);
  EXPECT_EQ(f.name, "small.bin");
  EXPECT_EQ(f.fileClass, 1);  // "bin" is an archive or program
  EXPECT_EQ(f.lastStatus, 150);
  // Anonymous, with the default password that the listener never sees.
  EXPECT_TRUE(f.saw("USER ******\r\n")) << f.texts;
  EXPECT_TRUE(f.saw("PASS ******\r\n"));
  EXPECT_FALSE(f.saw("anonymous"));
  EXPECT_FALSE(f.saw(FtpClient::DefaultPassword()));
  EXPECT_TRUE(f.saw("|TYPE I\r\n|200"));
  EXPECT_TRUE(f.saw("|REST 100\r\n|350"));
  EXPECT_TRUE(f.saw("|REST 0\r\n|350"));
  EXPECT_TRUE(f.saw("|SIZE /pub/small.bin\r\n|213 5000"));
  EXPECT_TRUE(f.saw("|PASV\r\n|227"));
  // No REST at position 0: RETR follows PASV.
  EXPECT_TRUE(f.saw("|RETR /pub/small.bin\r\n|150"));
  EXPECT_FALSE(f.saw("Entering Active Mode"));
}

TEST_F(FtpServerTest, ProtocolLogShowsTheDefaultPasswordAndQuit) {
  Fetch f = Download("ftp://127.0.0.1:27220/pub/deep/exact.bin");
  ASSERT_TRUE(f.stream);
  EXPECT_EQ(f.body, ServedFile("/pub/deep/exact.bin"));
  EXPECT_TRUE(f.saw("QUIT\r\n|221"));
  std::string log = ServedFile("/../vsftpd-27220.log");
  EXPECT_NE(log.find("anon password \"Visitr@\""), std::string::npos);
}

TEST_F(FtpServerTest, DownloadFromAPositionSendsRest) {
  Fetch f = Download("ftp://127.0.0.1:27220/pub/small.bin", 1000);
  ASSERT_TRUE(f.stream);
  EXPECT_EQ(f.body, ServedFile("/pub/small.bin").substr(1000));
  EXPECT_TRUE(f.saw("|REST 1000\r\n|350"));
}

TEST_F(FtpServerTest, AFileUnderTheRootIsAskedForWithoutItsSlash) {
  Fetch f = Download("ftp://127.0.0.1:27220/top.bin");
  ASSERT_TRUE(f.stream);
  EXPECT_EQ(f.body, ServedFile("/top.bin"));
  EXPECT_TRUE(f.saw("|SIZE top.bin\r\n"));
  EXPECT_TRUE(f.saw("|RETR top.bin\r\n"));
}

TEST_F(FtpServerTest, ActiveModeWhenPassiveIsRefused) {
  Fetch f = Download("ftp://127.0.0.1:27221/pub/blocks.bin");
  ASSERT_TRUE(f.stream) << f.texts;
  EXPECT_EQ(f.body, ServedFile("/pub/blocks.bin"));
  EXPECT_TRUE(f.saw("Entering Active Mode"));
  // The address of the control connection's road, never a non-loopback interface of the host.
  EXPECT_TRUE(f.saw("|PORT 127,0,0,1,")) << f.texts;
}

TEST_F(FtpServerTest, SizeFromStatWhenSizeIsUnknown) {
  Fetch f = Download("ftp://127.0.0.1:27222/pub/small.bin");
  ASSERT_TRUE(f.stream) << f.texts;
  EXPECT_EQ(f.body, ServedFile("/pub/small.bin"));
  EXPECT_EQ(f.size, 5000u);
  EXPECT_TRUE(f.saw("|STAT /pub/small.bin\r\n|213-"));
}

TEST_F(FtpServerTest, SizeFromListWhenSizeAndStatAreUnknown) {
  Fetch f = Download("ftp://127.0.0.1:27223/pub/blocks.bin");
  ASSERT_TRUE(f.stream) << f.texts;
  EXPECT_EQ(f.body, ServedFile("/pub/blocks.bin"));
  EXPECT_EQ(f.size, 3u * 32768 + 1234);
  EXPECT_TRUE(f.saw("|LIST /pub/blocks.bin\r\n"));
}

TEST_F(FtpServerTest, PassiveAddressOfTheReplyIsNotFollowed) {
  // The server names 127.0.0.2, where nothing listens; the data connection goes to the server's
  // own address with the port, and passive mode works.
  Fetch f = Download("ftp://127.0.0.1:27224/pub/small.bin");
  ASSERT_TRUE(f.stream) << f.texts;
  EXPECT_TRUE(f.saw("(127,0,0,2,")) << f.texts;
  EXPECT_EQ(f.body, ServedFile("/pub/small.bin"));
  EXPECT_FALSE(f.saw("Entering Active Mode"));
}

TEST_F(FtpServerTest, FailuresAreStatusOneWithoutStream) {
  struct {
    const char* url;
    const char* why;
  } cases[] = {
      {"ftp://127.0.0.1:27220/pub/missing.bin", "no such file"},
      {"ftp://bob:secret@127.0.0.1:27220/pub/small.bin", "login refused"},
      {"ftp://127.0.0.1:27239/pub/small.bin", "nothing listens"},
  };
  for (const auto& c : cases) {
    Fetch f = Download(c.url);
    EXPECT_FALSE(f.stream) << c.why;
    EXPECT_EQ(f.status, kOpenRetry) << c.why;
    EXPECT_FALSE(f.saw("secret")) << c.why;
  }
}

TEST_F(FtpServerTest, DefaultPasswordIsASetting) {
  const std::string saved = FtpClient::DefaultPassword();
  EXPECT_EQ(saved, "Visitr@");
  FtpClient::SetDefaultPassword("guest@example");
  Fetch f = Download("ftp://127.0.0.1:27220/top.bin");
  FtpClient::SetDefaultPassword(saved);
  ASSERT_TRUE(f.stream);
  std::string log = ServedFile("/../vsftpd-27220.log");
  EXPECT_NE(log.find("anon password \"guest@example\""), std::string::npos);
}

TEST_F(FtpServerTest, ThroughSocks5PassiveAndActive) {
  UseProxy(kProxySocks5, 27180);
  Fetch passive = Download("ftp://127.0.0.1:27220/pub/blocks.bin");
  ASSERT_TRUE(passive.stream) << passive.texts;
  EXPECT_EQ(passive.body, ServedFile("/pub/blocks.bin"));
  // Active: the PORT command carries the address dante bound for us.
  Fetch active = Download("ftp://127.0.0.1:27221/pub/blocks.bin", 40000);
  ASSERT_TRUE(active.stream) << active.texts;
  EXPECT_EQ(active.body, ServedFile("/pub/blocks.bin").substr(40000));
  EXPECT_TRUE(active.saw("|PORT 127,0,0,1,"));
}

TEST_F(FtpServerTest, ThroughHttpConnectPassiveOnly) {
  UseProxy(kProxyHttpConnect, 27183);
  Fetch passive = Download("ftp://127.0.0.1:27220/pub/small.bin");
  ASSERT_TRUE(passive.stream) << passive.texts;
  EXPECT_EQ(passive.body, ServedFile("/pub/small.bin"));
  // A CONNECT proxy cannot listen for us: without passive mode the open fails.
  Fetch active = Download("ftp://127.0.0.1:27221/pub/small.bin");
  EXPECT_FALSE(active.stream);
  EXPECT_EQ(active.status, kOpenRetry);
  EXPECT_TRUE(active.saw("Entering Active Mode"));
  EXPECT_FALSE(active.saw("|PORT "));
  // The type-3 proxy also tunnels ftp.
  UseProxy(kProxyHttp, 27183);
  Fetch typeThree = Download("ftp://127.0.0.1:27222/pub/small.bin");
  ASSERT_TRUE(typeThree.stream) << typeThree.texts;
  EXPECT_EQ(typeThree.body, ServedFile("/pub/small.bin"));
}

}  // namespace
