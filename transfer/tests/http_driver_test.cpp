// The HTTP client's request driver and Open against the HTTP peers of tests/tools/http-peers:
// nginx (whose access log shows what each request carried) and the scripted fault peer; and,
// with the proxies fixture, through every proxy kind.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "transfer/ondrel/channel_registry.h"
#include "transfer/ondrel/file_types.h"
#include "transfer/ondrel/http_client.h"
#include "transfer/ondrel/thread_listener.h"
#include "transfer/ondrel/transfer_session.h"
#include "transfer/tests/loopback_peer.h"
#include "transfer/tests/null_thread_listener.h"

using Ondrel::HttpClient;
using Ondrel::Url;

namespace {

const char kNginx[] = "http://127.0.0.1:27210";
const char kFault[] = "http://127.0.0.1:27211";

std::string FileBytes(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
  return out;
}
const std::string kSmall = FileBytes(5000);
const std::string kBig = FileBytes(300000);

std::string WinePath(const std::string& unixPath) {
  std::string out = "Z:" + unixPath;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The access log lines nginx wrote since the mark.
class AccessLog {
 public:
  AccessLog() : path_(WinePath(std::string(HTTP_PEERS_STATE) + "/access.log")) { mark(); }
  void mark() {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    start_ = in ? static_cast<long long>(in.tellg()) : 0;
  }
  // Each line split at "|": request, status, range, agent, referer, cookie, user, connection, host.
  std::vector<std::vector<std::string>> lines() const {
    std::vector<std::vector<std::string>> out;
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::ifstream in(path_, std::ios::binary);
      in.seekg(start_);
      std::string line;
      out.clear();
      while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t pos = 0;
        for (;;) {
          size_t bar = line.find('|', pos);
          fields.push_back(line.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
          if (bar == std::string::npos) break;
          pos = bar + 1;
        }
        out.push_back(fields);
      }
      if (!out.empty()) break;
      Sleep(20);  // nginx writes its line after the answer
    }
    return out;
  }

 private:
  std::string path_;
  long long start_ = 0;
};

enum Field { kRequest, kStatus, kRange, kAgent, kReferer, kCookie, kUser, kConnection, kHost };

struct Recorder : ondreltest::NullThreadListener {
  std::vector<std::string> texts;
  std::string user, password;
  int asked = 0;
  void onRequest(const Url&, const Ondrel::RequestInfo* info) override {
    EXPECT_EQ(0, info->kind);
    texts.push_back(info->text);
  }
  void onCredentials(const Url&, const std::string&, std::string& u, std::string& p) override {
    ++asked;
    u = user;
    p = password;
  }
};

struct Fetch {
  std::unique_ptr<Ondrel::ProtocolClient> client;
  HttpClient* http = nullptr;
  Ondrel::OpenResult open;
  std::string body;
  int lastRead = 0;
  uint64_t size = 0;
  uint8_t resumable = 0;
  std::string fileName;
  Url responseUrl;
  int fileClass = 0;
  Ondrel::StopFlag running = 1;

  bool opened() const { return open.stream != nullptr; }
  int errorCode() const { return client->errorCode(); }
};

// Opens the URL as a transfer thread would (the factory under the process-wide proxy settings)
// and reads the whole body.
std::unique_ptr<Fetch> Get(const std::string& text, uint64_t position = 0, int timeoutMs = 3000,
                           Recorder* listener = nullptr, bool resolve = true) {
  EnsureWinsock();
  std::unique_ptr<Fetch> f(new Fetch);
  f->client = Ondrel::CreateProtocolClient(Url(text), &f->running);
  if (!f->client) return f;
  f->http = dynamic_cast<HttpClient*>(f->client.get());
  if (resolve) f->client->resolveServerAddress(0);
  f->client->setListener(listener);
  f->client->OpenAt(f->open, static_cast<uint32_t>(position), static_cast<uint32_t>(position >> 32),
                    timeoutMs);
  f->client->GetStatus(f->size, f->resumable, f->fileName, f->responseUrl, f->fileClass);
  if (!f->open.stream) return f;
  DWORD start = GetTickCount();
  char buffer[8192];
  while (GetTickCount() - start < 20000) {
    if (!f->open.stream->waitReadable(2)) {
      if (f->open.stream->hasError()) break;
      continue;
    }
    int n = f->open.stream->read(buffer, sizeof(buffer), &f->running);
    f->lastRead = n;
    if (n <= 0) break;
    f->body.append(buffer, static_cast<size_t>(n));
    if (f->size != Ondrel::kUnknownSize && f->body.size() + position >= f->size) break;
  }
  return f;
}

void DirectProxy() {
  TransferSession session;
  session.SetProxy(Ondrel::kProxyNone, InetAddress(), "", "");
}

class HttpDriver : public ::testing::Test {
 protected:
  void SetUp() override { DirectProxy(); }
  AccessLog log;
};

}  // namespace

TEST_F(HttpDriver, WholeFileAndResumeAtAnOffset) {
  auto whole = Get(std::string(kNginx) + "/files/small.bin");
  ASSERT_TRUE(whole->opened());
  EXPECT_EQ(0, whole->open.status);
  EXPECT_EQ(kSmall, whole->body);
  EXPECT_EQ(5000u, whole->size);
  EXPECT_EQ(1, whole->resumable);
  EXPECT_EQ("small.bin", whole->fileName);
  EXPECT_EQ(Ondrel::kFileClassArchive, whole->fileClass);  // ".bin"
  EXPECT_EQ(std::string(kNginx) + "/files/small.bin", whole->responseUrl.fullText(true));
  EXPECT_EQ(200, whole->client->lastStatus());
  EXPECT_EQ(0x00010001, whole->http->httpVersion());

  auto part = Get(std::string(kNginx) + "/files/small.bin", 1000);
  ASSERT_TRUE(part->opened());
  EXPECT_EQ(kSmall.substr(1000), part->body);
  EXPECT_EQ(5000u, part->size);
  EXPECT_EQ(1, part->resumable);
  EXPECT_EQ(206, part->client->lastStatus());

  auto lines = log.lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("-", lines[0][kRange]);
  EXPECT_EQ("bytes=1000-", lines[1][kRange]);
  for (auto& line : lines) {
    EXPECT_EQ(HttpClient::UserAgent(false), line[kAgent]);
    EXPECT_EQ("-", line[kReferer]);  // a dotted host gets none
    EXPECT_EQ("Keep-Alive", line[kConnection]);
    EXPECT_EQ("127.0.0.1:27210", line[kHost]);
  }
}

TEST_F(HttpDriver, HostNameSendsItsBaseTextAsReferer) {
  auto f = Get("http://localhost:27210/files/small.bin");
  ASSERT_TRUE(f->opened());
  auto lines = log.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("http://localhost:27210/", lines[0][kReferer]);
  EXPECT_EQ("localhost:27210", lines[0][kHost]);
}

TEST_F(HttpDriver, RedirectsOfEveryForm) {
  struct Case {
    const char* path;
    size_t requests;
  } cases[] = {{"/redir/abs", 2}, {"/redir/root", 2}, {"/redir/dot", 2}, {"/short/1", 3}};
  for (const Case& c : cases) {
    log.mark();
    auto f = Get(std::string(kNginx) + c.path);
    ASSERT_TRUE(f->opened()) << c.path;
    EXPECT_EQ(kSmall, f->body) << c.path;
    // After a chain that ended in success the redirect target is empty, the answering URL kept.
    EXPECT_TRUE(f->client->finalUrl().text.empty()) << c.path;
    EXPECT_EQ(std::string(kNginx) + "/files/small.bin", f->responseUrl.fullText(true)) << c.path;
    auto lines = log.lines();
    EXPECT_EQ(c.requests, lines.size()) << c.path;
    if (!lines.empty()) {
      EXPECT_EQ("GET /files/small.bin HTTP/1.1", lines.back()[kRequest]) << c.path;
    }
  }
}

TEST_F(HttpDriver, RedirectsThatEndTheOpen) {
  struct Case {
    const char* url;
    int status;
    int error;
    const char* target;
  } cases[] = {
      {"/loop1", Ondrel::kOpenRedirectLoop, Ondrel::kErrorRedirectLoop, "http://127.0.0.1:27210/loop1"},
      {"/redir/ftp", Ondrel::kOpenMoved, 0, "ftp://127.0.0.1:2121/pub/small.bin"},
      {"/redir/www", Ondrel::kOpenRetry, Ondrel::kErrorBareWww, ""},
      // Seven requests would be needed: the seventh is not made.
      {"/chain/1", Ondrel::kOpenGiveUp, Ondrel::kErrorNoConnection, ""},
  };
  for (const Case& c : cases) {
    log.mark();
    auto f = Get(std::string(kNginx) + c.url);
    EXPECT_FALSE(f->opened()) << c.url;
    EXPECT_EQ(c.status, f->open.status) << c.url;
    EXPECT_EQ(c.error, f->errorCode()) << c.url;
    EXPECT_EQ(c.target, f->client->finalUrl().fullText(true).substr(0, strlen(c.target))) << c.url;
    if (std::string(c.url) == "/chain/1") {
      EXPECT_EQ(6u, log.lines().size());
      // A later Open without a Close fails at once the same way.
      Ondrel::OpenResult again;
      f->client->Open(again, 0, 0, 3000);
      EXPECT_EQ(nullptr, again.stream);
      EXPECT_EQ(Ondrel::kErrorNoConnection, f->errorCode());
      EXPECT_EQ(6u, log.lines().size());
    }
  }
}

TEST_F(HttpDriver, CookiesFromARedirectAreSentOn) {
  Recorder recorder;
  auto f = Get(std::string(kNginx) + "/cookie", 0, 3000, &recorder);
  ASSERT_TRUE(f->opened());
  auto lines = log.lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("-", lines[0][kCookie]);
  EXPECT_EQ("sid=abc123; expires=Thu, 01 Jan 2037 00:00:00 GMT", lines[1][kCookie]);
  // The listener saw both requests and both heads, with the cookie value masked everywhere.
  ASSERT_EQ(4u, recorder.texts.size());
  EXPECT_EQ(0u, recorder.texts[0].find("GET /cookie HTTP/1.1\r\n"));
  EXPECT_EQ(0u, recorder.texts[1].find("HTTP/1.1 302"));
  EXPECT_NE(std::string::npos, recorder.texts[2].find("Cookie: sid=******; expires=******\r\n"));
  for (const std::string& t : recorder.texts) EXPECT_EQ(std::string::npos, t.find("abc123")) << t;
}

TEST_F(HttpDriver, RefreshIsFollowedLikeARedirect) {
  auto f = Get(std::string(kNginx) + "/refresh");
  ASSERT_TRUE(f->opened());
  EXPECT_EQ(kSmall, f->body);
  auto www = Get(std::string(kFault) + "/refresh-www");
  EXPECT_FALSE(www->opened());
  EXPECT_EQ(Ondrel::kOpenRetry, www->open.status);
}

TEST_F(HttpDriver, ErrorStatuses) {
  struct Case {
    const char* path;
    uint64_t position;
    int status;
    size_t requests;
  } cases[] = {{"/missing.bin", 0, Ondrel::kOpenNextVariant, 2},
               {"/missing.bin", 1000, Ondrel::kOpenNextVariant, 1},
               {"/e403", 0, Ondrel::kOpenNextVariant, 2},
               {"/e500", 0, Ondrel::kOpenRetry, 2}};
  for (const Case& c : cases) {
    log.mark();
    auto f = Get(std::string(kNginx) + c.path, c.position);
    EXPECT_FALSE(f->opened()) << c.path;
    EXPECT_EQ(c.status, f->open.status) << c.path;
    EXPECT_EQ(Ondrel::kErrorStatus, f->errorCode()) << c.path;
    EXPECT_EQ(c.requests, log.lines().size()) << c.path;
  }
}

TEST_F(HttpDriver, UseProxyIsAnOrdinaryError) {
  auto f = Get(std::string(kFault) + "/use-proxy");
  EXPECT_FALSE(f->opened());
  EXPECT_EQ(Ondrel::kOpenRetry, f->open.status);
  EXPECT_EQ(Ondrel::kErrorStatus, f->errorCode());
  EXPECT_EQ(305, f->client->lastStatus());
  EXPECT_TRUE(f->client->finalUrl().text.empty());
}

TEST_F(HttpDriver, UnsafeRedirectTargetIsNotFollowed) {
  Recorder recorder;
  auto f = Get(std::string(kFault) + "/unsafe-location", 0, 3000, &recorder);
  EXPECT_FALSE(f->opened());
  EXPECT_EQ(Ondrel::kOpenGiveUp, f->open.status);
  EXPECT_EQ(Ondrel::kErrorStatus, f->errorCode());
  EXPECT_EQ(2u, recorder.texts.size());  // one request, one answer
}

TEST_F(HttpDriver, BasicAuthentication) {
  auto withUrl = Get("http://u1:p1@127.0.0.1:27210/auth/small.bin");
  ASSERT_TRUE(withUrl->opened());
  EXPECT_EQ(kSmall, withUrl->body);
  auto lines = log.lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("401", lines[0][kStatus]);
  EXPECT_EQ("u1", lines[1][kUser]);

  auto none = Get(std::string(kNginx) + "/auth/small.bin");
  EXPECT_FALSE(none->opened());
  EXPECT_EQ(Ondrel::kErrorNoCredentials, none->errorCode());

  Recorder recorder;
  recorder.user = "u1";
  recorder.password = "p1";
  auto asked = Get(std::string(kNginx) + "/auth/small.bin", 1000, 3000, &recorder);
  ASSERT_TRUE(asked->opened());
  EXPECT_EQ(kSmall.substr(1000), asked->body);
  EXPECT_EQ(1, recorder.asked);
  EXPECT_EQ("u1", asked->client->url().user);  // kept for later requests
  for (const std::string& t : recorder.texts) EXPECT_EQ(std::string::npos, t.find("dTE6cDE")) << t;

  Recorder wrong;
  wrong.user = "u1";
  wrong.password = "nope";
  log.mark();
  auto refused = Get(std::string(kNginx) + "/auth/small.bin", 0, 3000, &wrong);
  EXPECT_FALSE(refused->opened());
  EXPECT_EQ(Ondrel::kErrorNoConnection, refused->errorCode());  // asked again until the request limit
  EXPECT_EQ(6u, log.lines().size());
}

TEST_F(HttpDriver, NtlmIsRecognisedButNotAnswered) {
  auto drained = Get(std::string(kFault) + "/ntlm-len");
  EXPECT_FALSE(drained->opened());
  EXPECT_EQ(Ondrel::kErrorNoCredentials, drained->errorCode());
  EXPECT_TRUE(drained->http->keepAlive());
  EXPECT_TRUE(drained->http->cachePrivate());
  auto noLength = Get(std::string(kFault) + "/ntlm-nolen");
  EXPECT_FALSE(noLength->opened());
  EXPECT_EQ(Ondrel::kErrorNtlmNoLength, noLength->errorCode());
}

TEST_F(HttpDriver, ServerThatIgnoresTheRangeStillGivesTheRightBytes) {
  struct Case {
    std::string url;
    uint64_t position;
    int status;
    uint64_t size;
  } cases[] = {
      {std::string(kNginx) + "/noranges/small.bin", 1000, 0, 5000},
      {std::string(kNginx) + "/noranges/big.bin", 163840, 0, 300000},
      {std::string(kFault) + "/range-early", 1000, 0, 5000},
      {std::string(kNginx) + "/chunked/big.bin", 70000, 1, Ondrel::kUnknownSize},
  };
  for (const Case& c : cases) {
    auto f = Get(c.url, c.position);
    ASSERT_TRUE(f->opened()) << c.url;
    EXPECT_EQ(c.status, f->open.status) << c.url;
    const std::string& file = c.size == 5000 || c.url.find("range-early") != std::string::npos ? kSmall : kBig;
    EXPECT_TRUE(file.substr(c.position) == f->body) << c.url << " got " << f->body.size();
    EXPECT_EQ(c.size, f->size) << c.url;
    EXPECT_EQ(0, f->resumable) << c.url;
    EXPECT_FALSE(f->http->rangeAllowed()) << c.url;
    EXPECT_EQ(c.position, f->http->skippedBytes()) << c.url;
  }
  // A range that starts later than asked cannot be used.
  auto late = Get(std::string(kFault) + "/range-late", 1000);
  EXPECT_FALSE(late->opened());
  EXPECT_EQ(Ondrel::kOpenRetry, late->open.status);
}

TEST_F(HttpDriver, ChunkedBodies) {
  auto f = Get(std::string(kNginx) + "/chunked/small.bin");
  ASSERT_TRUE(f->opened());
  EXPECT_EQ(1, f->open.status);
  EXPECT_EQ(kSmall, f->body);
  EXPECT_EQ(0, f->lastRead);
  EXPECT_EQ(Ondrel::kUnknownSize, f->size);
  EXPECT_EQ(0, f->resumable);
  struct Case {
    const char* path;
    const char* body;
  } broken[] = {{"/badchunk", "hello"}, {"/bigchunk", ""}, {"/cutchunk", "hello"}};
  for (const Case& c : broken) {
    auto b = Get(std::string(kFault) + c.path);
    ASSERT_TRUE(b->opened()) << c.path;
    EXPECT_EQ(c.body, b->body) << c.path;
    EXPECT_EQ(-1, b->lastRead) << c.path;
  }
}

TEST_F(HttpDriver, NoLengthAndDispositionName) {
  auto f = Get(std::string(kFault) + "/nolength");
  ASSERT_TRUE(f->opened());
  EXPECT_EQ(kSmall, f->body);
  EXPECT_EQ(Ondrel::kUnknownSize, f->size);
  EXPECT_EQ(0, f->resumable);
  auto named = Get(std::string(kNginx) + "/disp/small.bin");
  ASSERT_TRUE(named->opened());
  EXPECT_EQ("my file.apk", named->fileName);
}

TEST_F(HttpDriver, HeadsThatNeverComeOrNeverEnd) {
  Recorder recorder;
  auto longLine = Get(std::string(kFault) + "/longline", 0, 3000, &recorder);
  EXPECT_FALSE(longLine->opened());
  EXPECT_EQ(Ondrel::kOpenNextVariant, longLine->open.status);
  EXPECT_EQ(Ondrel::kErrorNoAnswer, longLine->errorCode());
  ASSERT_FALSE(recorder.texts.empty());
  EXPECT_EQ("http server not responding", recorder.texts.back());

  // A new client keeps connections alive, so it waits twice the time-out plus 30 s for a head;
  // a trickling head gets no more than that either.
  for (const char* path : {"/nohead", "/trickle"}) {
    DWORD start = GetTickCount();
    auto f = Get(std::string(kFault) + path, 0, 500);
    DWORD took = GetTickCount() - start;
    EXPECT_FALSE(f->opened()) << path;
    EXPECT_EQ(Ondrel::kErrorNoAnswer, f->errorCode()) << path;
    EXPECT_GE(took, 30900u) << path;
    EXPECT_LT(took, 40000u) << path;
  }
}

TEST_F(HttpDriver, AbsoluteRequestToAnHttpProxy) {
  // The fault peer stands in for the proxy and echoes the request as it arrived.
  TransferSession session;
  session.SetProxy(Ondrel::kProxyHttp, InetAddress("127.0.0.1", 27211, true), "", "");
  auto f = Get("http://name:secret@127.0.0.1:27210/echo/a%20b.bin?x=1&y=2");
  DirectProxy();
  ASSERT_TRUE(f->opened());
  EXPECT_TRUE(f->http->viaProxy());
  std::string expected =
      "GET http://127.0.0.1:27210/echo/a%20b.bin?x=1&y=2 HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Cache-Control: no-cache\r\n"
      "Host: 127.0.0.1:27210\r\n"
      "Pragma: no-cache\r\n"
      "Proxy-Connection: Keep-Alive\r\n"
      "User-Agent: " + HttpClient::UserAgent(false) + "\r\n\r\n";
  // The user information never goes into the request line.
  EXPECT_EQ(expected, f->body);
}

TEST_F(HttpDriver, SlowServerResume) {
  auto f = Get(std::string(kNginx) + "/slow/small.bin", 1000);
  ASSERT_TRUE(f->opened());
  EXPECT_EQ(kSmall.substr(1000), f->body);
}

TEST_F(HttpDriver, UploadRequest) {
  // With the mode byte cleared Open starts an upload: the request goes out and the caller
  // writes the body; the echo peer answers with the request head it read.
  EnsureWinsock();
  Ondrel::StopFlag running = 1;
  Url url(std::string(kFault) + "/echo/up");
  HttpClient client(url, &running);
  client.resolveServerAddress(0);
  client.setRequest(url, "C:\\data\\save.bin", 10, 0, 0);
  Ondrel::OpenResult open;
  client.OpenAt(open, 0, 0, 3000);
  ASSERT_NE(nullptr, open.stream);
  EXPECT_EQ(10, open.stream->write("0123456789", 10));
  std::string answer;
  char buffer[4096];
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 5000) {
    if (!open.stream->waitReadable(2)) {
      if (open.stream->hasError()) break;
      continue;
    }
    int n = open.stream->read(buffer, sizeof(buffer), &running);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  std::string head =
      "POST /echo/up HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Cache-Control: no-cache\r\n"
      "Connection: Keep-Alive\r\n"
      "Content-Disposition: filename=\"save.bin\"\r\n"
      "Content-Length: 10\r\n"
      "Host: 127.0.0.1:27211\r\n"
      "Pragma: no-cache\r\n"
      "User-Agent: " + HttpClient::UserAgent(false) + "\r\n\r\n";
  EXPECT_NE(std::string::npos, answer.find("\r\n\r\n" + head)) << answer;
}
