// The HTTP client through every proxy kind (the proxies fixture: dante, microsocks, tinyproxy)
// to the nginx of the http_peers fixture, whose access log shows what arrived.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "transfer/ondrel/channel_registry.h"
#include "transfer/ondrel/http_client.h"
#include "transfer/ondrel/transfer_session.h"
#include "transfer/tests/loopback_peer.h"

using Ondrel::HttpClient;
using Ondrel::Url;

namespace {

// Builds a fixed byte pattern that the served file must share. Byte i is (i * 31 + i / 7) mod 256,
// so byte 1000 is 31142 mod 256 = 166. The i / 7 term keeps the pattern from repeating every 256
// bytes, so a body read from a wrong offset does not match.
std::string FileBytes(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
  return out;
}

// The log path is a Unix path, reached through Wine's Z: drive: a state directory of "/tmp/s"
// gives "Z:\tmp\s\access.log".
std::string AccessLogPath() {
  std::string out = "Z:" + std::string(HTTP_PEERS_STATE) + "/access.log";
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// Opening at the end makes tellg the file size. A log that cannot be opened counts as 0, so a
// later LogSince reads it from its start.
long long LogSize() {
  std::ifstream in(AccessLogPath(), std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : 0;
}

// Polls about a second for text past the mark, since the log entry may land after the client
// already has its body. It returns at the first text found, or an empty string when none came.
std::string LogSince(long long mark) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::ifstream in(AccessLogPath(), std::ios::binary);
    in.seekg(mark);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty()) return text;
    Sleep(20);
  }
  return std::string();
}

// One proxy configuration; empty user and password mean the proxy is used without a login.
struct Road {
  const char* name;
  int32_t type;
  uint16_t port;
  const char* user;
  const char* password;
};

// Opens the URL as a transfer thread would under the road's settings and reads the body.
std::string Fetch(const Road& road, const std::string& url, uint64_t position, int& errorCode,
                  bool& viaProxy) {
  EnsureWinsock();
  TransferSession session;
  // CreateProtocolClient takes no proxy argument and reads the process-wide settings, so these
  // must be in place before the client is made.
  session.SetProxy(road.type, InetAddress("127.0.0.1", road.port, true), road.user,
                   road.password);
  Ondrel::StopFlag running = 1;
  std::unique_ptr<Ondrel::ProtocolClient> client =
      Ondrel::CreateProtocolClient(Url(url), &running);
  // Failures come back as short marker texts in place of the body, which then fail the caller's
  // comparison.
  if (!client) return "no client";
  viaProxy = dynamic_cast<HttpClient&>(*client).viaProxy();
  // SOCKS5 and CONNECT proxies are given the host name; the others need the address.
  if (road.type != Ondrel::kProxySocks5 && road.type != Ondrel::kProxyHttpConnect)
    client->resolveServerAddress(0);
  Ondrel::OpenResult open;
  client->OpenAt(open, static_cast<uint32_t>(position), 0, 5000);
  // Taken before the stream check so that the caller gets the code of a failed open too.
  errorCode = client->errorCode();
  std::string body;
  if (!open.stream) return "no stream";
  // The unsigned difference stays right when the tick count wraps, and it bounds the whole read to
  // 20 seconds.
  DWORD start = GetTickCount();
  char buffer[8192];
  while (GetTickCount() - start < 20000) {
    if (!open.stream->waitReadable(2)) {
      if (open.stream->hasError()) break;
      continue;
    }
    int n = open.stream->read(buffer, sizeof(buffer), &running);
    if (n <= 0) break;
    body.append(buffer, static_cast<size_t>(n));
    // Both test URLs end at 5000 bytes, so a read from 1000 stops after 4000. Otherwise a
    // connection kept open would hold the loop until its deadline.
    if (body.size() + position >= 5000) break;
  }
  client->CloseConnection();
  // Puts the process-wide settings back to a direct connection for whatever runs next.
  session.SetProxy(Ondrel::kProxyNone, InetAddress(), "", "");
  return body;
}

const Road kRoads[] = {
    {"SOCKS5 (dante)", Ondrel::kProxySocks5, 27180, "", ""},
    {"SOCKS5 with a password (microsocks)", Ondrel::kProxySocks5, 27181, "tuser", "tpass42"},
    {"SOCKS4 (dante)", Ondrel::kProxySocks4, 27180, "", ""},
    {"HTTP proxy (tinyproxy)", Ondrel::kProxyHttp, 27183, "", ""},
    {"HTTP proxy asking for Basic (tinyproxy)", Ondrel::kProxyHttp, 27182, "tuser", "tpass42"},
    {"CONNECT tunnel (tinyproxy)", Ondrel::kProxyHttpConnect, 27183, "", ""},
    {"CONNECT tunnel with a password (tinyproxy)", Ondrel::kProxyHttpConnect, 27182, "tuser",
     "tpass42"},
};

}  // namespace

TEST(HttpThroughProxies, ResumeAndRedirectOnEveryRoad) {
  const std::string small = FileBytes(5000);
  for (const Road& road : kRoads) {
    // Marked before the fetch, so an entry left by an earlier road cannot satisfy the check below.
    long long mark = LogSize();
    int error = -1;
    bool viaProxy = false;
    std::string part = Fetch(road, "http://127.0.0.1:27210/files/small.bin", 1000, error, viaProxy);
    // Compared as a bool so that a failure prints 60 characters instead of thousands of binary
    // bytes.
    EXPECT_TRUE(small.substr(1000) == part) << road.name << ": " << part.substr(0, 60);
    EXPECT_EQ(0, error) << road.name;
    EXPECT_EQ(road.type == Ondrel::kProxyHttp, viaProxy) << road.name;
    std::string log = LogSince(mark);
    // The 206 and the range prove that the resume reached the server; a client that fetched the
    // whole file and dropped 1000 bytes would pass the body check alone.
    EXPECT_NE(std::string::npos, log.find("GET /files/small.bin HTTP/1.1|206|bytes=1000-|"))
        << road.name << "\n" << log;

    std::string redirected = Fetch(road, "http://127.0.0.1:27210/redir/root", 0, error, viaProxy);
    EXPECT_TRUE(small == redirected) << road.name << ": " << redirected.substr(0, 60);
  }
}

TEST(HttpThroughProxies, ProxyThatRefusesTheCredentials) {
  // The same port as the password roads of kRoads, with only the password changed.
  const Road wrong = {"tinyproxy, wrong password", Ondrel::kProxyHttp, 27182, "tuser", "bad"};
  int error = -1;
  bool viaProxy = false;
  // tinyproxy answers wrong proxy credentials with a 401 of its own, for which the client has no
  // credentials: the open ends there.
  EXPECT_EQ("no stream", Fetch(wrong, "http://127.0.0.1:27210/files/small.bin", 0, error, viaProxy));
  EXPECT_EQ(Ondrel::kErrorNoCredentials, error);
}
