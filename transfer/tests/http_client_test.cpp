// The HTTP client's builders and parsers, byte for byte, and its body streams over an in-process
// loopback connection whose remote end the test writes.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "transfer/ondrel/exception.h"
#include "transfer/ondrel/http_client.h"
#include "transfer/ondrel/thread_listener.h"
#include "transfer/tests/loopback_peer.h"
#include "transfer/tests/null_thread_listener.h"

using Ondrel::HeaderMap;
using Ondrel::HttpClient;
using Ondrel::Url;

namespace {

const Ondrel::StopFlag kRunning = 1;

// A connected pair on 127.0.0.1: the client side as an Ondrel::Socket, the remote end raw.
struct SocketPair {
  SocketPair() {
    EnsureWinsock();
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listener, 1);
    int len = sizeof(addr);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    remote = accept(listener, nullptr, nullptr);
    closesocket(listener);
    local.reset(new Ondrel::Socket(client, false));
  }
  ~SocketPair() {
    if (remote != INVALID_SOCKET) closesocket(remote);
  }
  void Send(const std::string& bytes) { send(remote, bytes.data(), static_cast<int>(bytes.size()), 0); }
  void CloseFar() {
    closesocket(remote);
    remote = INVALID_SOCKET;
  }
  std::string ReceiveAll(size_t expected) {
    std::string out;
    char buffer[4096];
    while (out.size() < expected) {
      int n = recv(remote, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  std::unique_ptr<Ondrel::Socket> local;
  SOCKET remote = INVALID_SOCKET;
};

std::string ReadAll(Ondrel::InputStream& stream, int* last = nullptr) {
  std::string out;
  char buffer[7];
  for (;;) {
    int n = stream.read(buffer, sizeof(buffer), &kRunning);
    if (last) *last = n;
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

TEST(HttpRequest, HeadersInNameOrderWithEveryRuleThroughAProxy) {
  Url url("http://www.example.com:8080/d/f.apk?a=1");
  HttpClient client(url, InetAddress(0x7F000001, 3128), &kRunning);
  client.addHeader("b", "2");
  client.addHeader("Path", "/");  // never a cookie
  client.addHeader("a", "1");
  client.setReferer("http://ref.example.com/page");
  HeaderMap headers;
  std::string name;
  std::string line = client.BuildGetRequest(url, 1000, true, true, headers, name, "Basic xx",
                                            "Basic yy");
  SocketPair pair;
  std::string shown;
  ASSERT_TRUE(HttpClient::SendRequest(Ondrel::HttpConnection(pair.local.get(), &kRunning, 1000),
                                      line, headers, shown));
  std::string expected =
      "GET http://www.example.com:8080/d/f.apk?a=1 HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Authorization: Basic xx\r\n"
      "Cache-Control: no-cache\r\n"
      "Cookie: b=2; a=1\r\n"
      "Host: www.example.com:8080\r\n"
      "Pragma: no-cache\r\n"
      "Proxy-Authorization: Basic yy\r\n"
      "Proxy-Connection: Keep-Alive\r\n"
      "Range: bytes=1000-\r\n"
      "Referer: http://ref.example.com/page\r\n"
      "User-Agent: " + HttpClient::UserAgent(false) + "\r\n\r\n";
  EXPECT_EQ(expected, pair.ReceiveAll(expected.size()));
  EXPECT_EQ("f.apk", name);
  // The listener's copy: no closing blank line, secrets masked.
  EXPECT_NE(std::string::npos, shown.find("Authorization: Basic ******\r\n"));
  EXPECT_NE(std::string::npos, shown.find("Proxy-Authorization: Basic ******\r\n"));
  EXPECT_NE(std::string::npos, shown.find("Cookie: b=******; a=******\r\n"));
  EXPECT_EQ(std::string::npos, shown.find("xx"));
  EXPECT_EQ(std::string::npos, shown.find("yy"));
  EXPECT_EQ("\r\n", shown.substr(shown.size() - 2));
  EXPECT_NE("\r\n\r\n", shown.substr(shown.size() - 4));
}

TEST(HttpRequest, DirectDefaultsAndReferer) {
  // A dotted host gets no Referer; offset 0 no Range; a new client asks to keep the connection.
  Url dotted("http://127.0.0.1/dir/");
  HttpClient a(dotted, &kRunning);
  HeaderMap h1;
  std::string name;
  EXPECT_EQ("GET /dir/ HTTP/1.1", a.BuildGetRequest(dotted, 0, true, false, h1, name, "", ""));
  EXPECT_EQ("index.html", name);
  EXPECT_EQ(0u, h1.count("Range"));
  EXPECT_EQ(0u, h1.count("Referer"));
  EXPECT_EQ(0u, h1.count("Cookie"));
  EXPECT_EQ(0u, h1.count("Proxy-Connection"));
  EXPECT_EQ("Keep-Alive", h1["Connection"]);
  EXPECT_EQ("127.0.0.1", h1["Host"]);
  // A host name sends its base text and keeps it for the following requests.
  Url named("http://files.example.com:81/a/b.bin");
  HttpClient b(named, &kRunning);
  HeaderMap h2, h3;
  b.BuildGetRequest(named, 0, true, false, h2, name, "", "");
  EXPECT_EQ("http://files.example.com:81/", h2["Referer"]);
  EXPECT_EQ("http://files.example.com:81/", b.referer());
  b.BuildGetRequest(Url("http://other.example.com/x"), 0, false, false, h3, name, "", "");
  EXPECT_EQ("http://files.example.com:81/", h3["Referer"]);
}

TEST(HttpRequest, SetRefererRules) {
  struct Case {
    const char* text;
    bool kept;
  } cases[] = {{"", false},
               {"ABOUT:blank", false},
               {"/relative/page", false},
               {"http://10.1.2.3/page", false},
               {"http://LocalHost/page", false},
               {"http://www.example.com/page", true},
               {"http://www.example.com/a\r\nX: y", false}};
  for (const Case& c : cases) {
    HttpClient client(Url("http://h.example.com/f"), &kRunning);
    client.setReferer(c.text);
    EXPECT_EQ(c.kept ? std::string(c.text) : std::string(), client.referer()) << c.text;
  }
}

TEST(HttpRequest, MediaAgentAndExtraHeaders) {
  Url url("http://media.example.com/v/clip.wmv");
  HttpClient client(url, &kRunning);
  client.setVariant(4);
  HeaderMap headers;
  std::string name;
  client.BuildGetRequest(url, 0, true, false, headers, name, "", "");
  EXPECT_EQ("NSPlayer/9.0.0.3265 WMFSDK/9.0", headers["User-Agent"]);
  EXPECT_EQ(0u, headers.count("Referer"));
  // Not a media extension: the browser text even with the media bit.
  HeaderMap other;
  Url page("http://media.example.com/v/clip.WMV");
  client.BuildGetRequest(page, 0, true, false, other, name, "", "");
  EXPECT_EQ(HttpClient::UserAgent(false), other["User-Agent"]);
  // Extra headers come last and replace built-in ones; empty and unsafe ones are left out.
  client.setHeaderMap({{"User-Agent", "Custom/1"},
                       {"X-Empty", ""},
                       {"X-Bad", "a\r\nInjected: 1"},
                       {"X-Good", "yes"}});
  HeaderMap extra;
  client.BuildGetRequest(page, 0, true, false, extra, name, "", "");
  EXPECT_EQ("Custom/1", extra["User-Agent"]);
  EXPECT_EQ("yes", extra["X-Good"]);
  EXPECT_EQ(0u, extra.count("X-Empty"));
  EXPECT_EQ(0u, extra.count("X-Bad"));
}

TEST(HttpRequest, RequestTargetForms) {
  // Path with an escaped blank and a Chinese name in UTF-8 (E4 B8 AD), two query items and a
  // trailing "&".
  Url url("http://u:p@h.example.com:8080/a%20b/%E4%B8%AD.apk?x=1 2&y=3&");
  struct Case {
    uint32_t variant;
    bool viaProxy;
    std::string target;
  } cases[] = {
      {0, false, "/a%20b/%E4%B8%AD.apk?x=1 2&y=3&"},
      {0, true, "http://h.example.com:8080/a%20b/%E4%B8%AD.apk?x=1 2&y=3&"},
      // A byte above 0x9F marks a double-byte lead: the byte after it is escaped too.
      {1, false, "/a%20b/%E4%B8%AD%2Eapk?x=1%202&y=3&"},
      {1, true, "http://h.example.com:8080/a%20b/%E4%B8%AD%2Eapk?x=1%202&y=3&"},
      // Form 2: the path converted to the system code page (GBK: D6 D0), the items as written.
      {2, false, "/a b/\xD6\xD0.apk?x=1 2&y=3&"},
      {2, true, "http://h.example.com:8080/a b/\xD6\xD0.apk?x=1 2&y=3&"},
      // Form 3: the wide path escaped as UTF-8.
      {3, false, "/a b/%E4%B8%AD.apk?x=1%202&y=3&"},
      {3, true, "http://h.example.com:8080/a%20b/%E4%B8%AD%2Eapk?x=1%202&y=3&"},
  };
  if (GetACP() != 936) GTEST_SKIP() << "the forms are pinned for code page 936";
  for (const Case& c : cases) {
    HttpClient client(url, &kRunning);
    client.setVariant(c.variant);
    EXPECT_EQ(c.target, client.RequestTarget(url, c.viaProxy)) << c.variant << c.viaProxy;
  }
}

TEST(HttpRequest, UploadRequest) {
  Url url("http://up.example.com/put/it?k=v w");
  HttpClient client(url, &kRunning);
  client.addHeader("s", "1");
  HeaderMap headers;
  std::string line = client.BuildPostRequest(url, "C:\\data\\game.apk", 100, 600, headers);
  EXPECT_EQ("POST /put/it?k=v%20w HTTP/1.1", line);
  HeaderMap expected = {{"Accept", "*/*"},
                        {"Cache-Control", "no-cache"},
                        {"Connection", "Keep-Alive"},
                        {"Content-Disposition", "filename=\"game.apk\""},
                        {"Content-Length", "500"},
                        {"Cookie", "s=1"},
                        {"Host", "up.example.com"},
                        {"Pragma", "no-cache"},
                        {"User-Agent", HttpClient::UserAgent(false)}};
  EXPECT_EQ(expected, headers);
}

TEST(HttpRequest, UserAgentComposition) {
  using Parts = HttpClient::UserAgentParts;
  auto parts = [](bool ie, const char* version, bool os, unsigned platform, unsigned major,
                  unsigned minor, std::vector<std::string> names) {
    Parts p;
    p.haveIeVersion = ie;
    p.ieVersion = version;
    p.haveOsVersion = os;
    p.platformId = platform;
    p.major = major;
    p.minor = minor;
    p.postPlatform = names;
    return p;
  };
  struct Case {
    Parts parts;
    const char* text;
  } cases[] = {
      {parts(true, "9.11.9600.18376", true, VER_PLATFORM_WIN32_NT, 6, 1, {}),
       "Mozilla/4.0 (compatible; MSIE 9.11; Windows NT 6.1; .NET CLR 3.5.20706)"},
      {parts(false, "", false, 0, 0, 0, {}),
       "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 3.5.20706)"},
      {parts(true, "7", true, VER_PLATFORM_WIN32_WINDOWS, 4, 10, {"", "SV1"}),
       "Mozilla/4.0 (compatible; MSIE 7; Windows 98; SV1)"},
      {parts(true, "5.5", true, VER_PLATFORM_WIN32_WINDOWS, 4, 0, {}),
       "Mozilla/4.0 (compatible; MSIE 5.5; Windows 95; .NET CLR 3.5.20706)"},
      {parts(true, "6.0.2900", true, VER_PLATFORM_WIN32_NT, 4, 0, {"A", "B"}),
       "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT; A; B)"},
      {parts(true, "8.0.6001.1", true, VER_PLATFORM_WIN32_NT, 10, 0, {""}),
       "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 10.0; .NET CLR 3.5.20706)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, HttpClient::ComposeUserAgent(c.parts));
  EXPECT_EQ("NSPlayer/9.0.0.3265 WMFSDK/9.0", HttpClient::UserAgent(true));
}

namespace {

const char kPostPlatform[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\\User Agent\\"
    "Post Platform";

// Sets a registry value for the test's time and puts back what was there.
class RegistryValue {
 public:
  RegistryValue(HKEY root, const char* path, const char* name, const char* value)
      : root_(root), path_(path), name_(name) {
    RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    char old[512];
    DWORD length = sizeof(old) - 1, type = 0;
    had_ = RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(old), &length) ==
           ERROR_SUCCESS;
    if (had_) old_.assign(old, length);
    RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(strlen(value) + 1));
  }
  ~RegistryValue() {
    if (had_)
      RegSetValueExA(key_, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(old_.data()),
                     static_cast<DWORD>(old_.size()));
    else
      RegDeleteValueA(key_, name_.c_str());
    RegCloseKey(key_);
  }

 private:
  HKEY root_;
  std::string path_, name_, old_;
  HKEY key_ = nullptr;
  bool had_ = false;
};

}  // namespace

TEST(HttpRequest, UserAgentFromTheRegistry) {
  RegistryValue ie(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", "Version",
                   "8.0.6001.18702");
  RegistryValue machine(HKEY_LOCAL_MACHINE, kPostPlatform, "Machine.Ext 1", "IEAK");
  RegistryValue user(HKEY_CURRENT_USER, kPostPlatform, "User.Ext 2", "IEAK");
  HttpClient::UserAgentParts parts = HttpClient::ReadUserAgentParts();
  ASSERT_TRUE(parts.haveOsVersion);
  std::string system = "; Windows NT " + std::to_string(parts.major) + "." +
                       std::to_string(parts.minor);
  std::string text = HttpClient::ComposeUserAgent(parts);
  // Other values may exist in the prefix; ours come in order, the machine's before the user's.
  std::string head = "Mozilla/4.0 (compatible; MSIE 8.0" + system + "; ";
  EXPECT_EQ(head, text.substr(0, head.size()));
  size_t m = text.find("; Machine.Ext 1");
  size_t u = text.find("; User.Ext 2");
  ASSERT_NE(std::string::npos, m) << text;
  ASSERT_NE(std::string::npos, u) << text;
  EXPECT_LT(m, u);
  EXPECT_EQ(std::string::npos, text.find(".NET CLR 3.5.20706"));
  EXPECT_EQ(')', text.back());
}

TEST(HttpResponse, StatusLines) {
  struct Case {
    const char* line;
    int status;
    int version;
  } cases[] = {{"HTTP/1.1 206 Partial Content", 206, 0x00010001},
               {"HTTP/1.0 200 OK", 200, 0x00010000},
               {"HTTP/1.1\t 404\tNot Found", 404, 0x00010001},
               {"HTTP/2.0 302", 302, 0x00020000},
               {"garbage", 0, 0}};
  for (const Case& c : cases) {
    int version = -1;
    EXPECT_EQ(c.status, HttpClient::ParseStatusLine(c.line, version)) << c.line;
    EXPECT_EQ(c.version, version) << c.line;
  }
}

TEST(HttpResponse, FileNameFromDisposition) {
  struct Case {
    const char* value;
    const char* name;  // null: none
  } cases[] = {{"attachment; filename=\"My%20File.APK\"", "my file.apk"},
               {"attachment; filename=plain.bin", "plain.bin"},
               {"attachment; filename = 'q.zip' ;", "q.zip"},
               {"attachment; filename=a.txt; size=5", "a.txt"},
               {"attachment; filename; x=1", nullptr},
               {"attachment", nullptr},
               {"attachment; filename=\"\"", nullptr}};
  for (const Case& c : cases) {
    std::string name = "kept";
    bool found = HttpClient::FileNameFromDisposition({{"content-disposition", c.value}}, name);
    EXPECT_EQ(c.name != nullptr, found) << c.value;
    EXPECT_EQ(c.name ? c.name : "kept", name) << c.value;
  }
}

TEST(HttpResponse, ContentTypeAndCharset) {
  struct Case {
    const char* value;
    const char* charset;
    bool text, torrent, binary;
  } cases[] = {{"text/html; charset=GBK", "GBK", true, false, false},
               {"text/plain;charset= utf-8 ;x=1", "utf-8", true, false, false},
               {"application/x-bittorrent", "", false, true, false},
               {"application/octet-stream", "", false, false, true},
               {"application/json; x; charset=utf-8", "utf-8", false, false, false},
               {"text/html; charset", "", true, false, false},
               {"text/html; charset;=x", "", true, false, false}};
  for (const Case& c : cases) {
    HttpClient client(Url("http://h/f"), &kRunning);
    EXPECT_EQ(c.charset, client.ReadContentType({{"content-type", c.value}})) << c.value;
    EXPECT_EQ(c.text, client.isText()) << c.value;
    EXPECT_EQ(c.torrent, client.isTorrent()) << c.value;
    EXPECT_EQ(c.binary, client.isBinary()) << c.value;
  }
}

TEST(HttpResponse, SetCookieBecomesCookiePairs) {
  HttpClient client(Url("http://h/f"), &kRunning);
  client.TakeCookies({{"set-cookie", "sid=abc; Path=/; expires=Thu, 01 Jan 2030 00:00:00 GMT; "
                                     "HttpOnly; empty="}});
  std::vector<std::pair<std::string, std::string>> expected = {
      {"sid", "abc"}, {"expires", "Thu, 01 Jan 2030 00:00:00 GMT"}, {"empty", ""}};
  EXPECT_EQ(expected, client.cookies());
  client.clearHeaders();
  EXPECT_TRUE(client.cookies().empty());
}

TEST(HttpResponse, RefreshTargets) {
  struct Case {
    const char* value;
    const char* target;
  } cases[] = {{"0; url=http://h/x", "http://h/x"},
               {"5;URL=\t/y?a=b", "/y?a=b"},
               {"0; url=", ""},
               {"10", ""},
               {"0; link=/z; url=/w", "/w"}};
  for (const Case& c : cases) EXPECT_EQ(c.target, HttpClient::RefreshTarget(c.value)) << c.value;
}

TEST(HttpResponse, RedirectTargets) {
  Url base("http://h.example.com:8080/dir/sub/file.bin?q=1");
  struct Case {
    const char* location;
    const char* text;
  } cases[] = {{"other.bin", "http://h.example.com:8080/dir/sub/other.bin"},
               {"../up.bin", "http://h.example.com:8080/dir/up.bin"},
               {"../../../../top.bin", "http://h.example.com:8080/top.bin"},
               {"./a/./b/", "http://h.example.com:8080/dir/sub/a/b/"},
               {"/root/x.bin?z=2", "http://h.example.com:8080/root/x.bin?z=2"},
               {"", "http://h.example.com:8080/"},
               {"http://else.example.com/n", "http://else.example.com/n"},
               {"ftp://127.0.0.1:2121/pub/f", "ftp://127.0.0.1:2121/pub/f"}};
  for (const Case& c : cases)
    EXPECT_EQ(c.text, HttpClient::ResolveLocation(base, c.location).fullText(true)) << c.location;
}

TEST(HttpResponse, RangeCheck) {
  HttpClient client(Url("http://h/f"), &kRunning);
  struct Case {
    int status;
    const char* range;
    const char* length;
    uint64_t start;
    bool strict;
    bool fits;
  } cases[] = {{206, "bytes 1000-4999/5000", "4000", 1000, false, true},
               {206, "bytes 1000-4999/5000", "4000", 0, false, false},
               {206, "bytes */5000", "", 1000, false, false},
               {206, "", "", 1000, false, false},
               {206, "", "4000", 1000, false, true},
               {200, "", "5000", 1000, false, false},
               {200, "", "5000", 0, true, true},
               {201, "", "", 7, false, true}};
  for (const Case& c : cases)
    EXPECT_EQ(c.fits, client.CheckRange(c.status, c.range, c.length, c.start, c.strict))
        << c.status << " " << c.range << " " << c.start;
}

TEST(HttpResponse, BasicAuthorizationNeedsBoth) {
  std::string out;
  HttpClient::BasicAuthorization("u1", "p1", out);
  EXPECT_EQ("Basic dTE6cDE=", out);
  std::string none;
  HttpClient::BasicAuthorization("u1", "", none);
  HttpClient::BasicAuthorization("", "p1", none);
  EXPECT_EQ("", none);
}

namespace {

struct CredentialListener : ondreltest::NullThreadListener {
  std::string user, password;
  std::string challenge;
  int asked = 0;
  void onCredentials(const Url&, const std::string& c, std::string& u, std::string& p) override {
    ++asked;
    challenge = c;
    u = user;
    p = password;
  }
};

}  // namespace

TEST(HttpResponse, CredentialsFromTheUrlThenTheListener) {
  HttpClient client(Url("http://h/f"), &kRunning);
  std::string user, password;
  Url withUser("http://DOM%5Cme:secret@h/f");
  client.GetCredentials(withUser, "basic realm=x", user, password);
  EXPECT_EQ("me", user);  // the domain part is dropped
  EXPECT_EQ("secret", password);

  CredentialListener listener;
  listener.user = "lu";
  listener.password = "lp";
  client.setListener(&listener);
  Url bare("http://h/f");
  std::string u2, p2;
  client.GetCredentials(bare, "basic realm=y", u2, p2);
  EXPECT_EQ(1, listener.asked);
  EXPECT_EQ("basic realm=y", listener.challenge);
  EXPECT_EQ("lu", u2);
  EXPECT_EQ("lp", p2);
  EXPECT_EQ("lu", bare.user);  // kept for the next requests
  EXPECT_EQ("lp", bare.password);

  listener.password = "";  // half an answer gives nothing
  Url again("http://h/g");
  std::string u3, p3;
  client.GetCredentials(again, "basic", u3, p3);
  EXPECT_EQ("", u3);
  EXPECT_EQ("", again.user);
}

TEST(HttpResponse, MaskedHeadForTheListener) {
  EXPECT_EQ("HTTP/1.1 302 Found\r\nSet-Cookie: sid=******; path=/\r\nLocation: /x\r\n",
            HttpClient::MaskResponseHead(
                "HTTP/1.1 302 Found\r\nSet-Cookie: sid=abc; path=/\r\nLocation: /x\r\n"));
}

TEST(HttpResponse, HeadLinesAndHeaderRules) {
  SocketPair pair;
  pair.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Empty:\r\nNoColon\r\n"
            "X-Dup: 1\r\nx-dup: \t2\r\nVary:  a b \r\n\r\nhello");
  HeaderMap headers;
  std::string status, raw;
  ASSERT_TRUE(HttpClient::ReadResponseHead(
      Ondrel::HttpConnection(pair.local.get(), &kRunning, 1000), status, headers, raw));
  EXPECT_EQ("HTTP/1.1 200 OK", status);
  HeaderMap expected = {{"content-length", "5"}, {"x-empty", ""}, {"nocolon", ""},
                        {"x-dup", "2"},          {"vary", "a b "}};
  EXPECT_EQ(expected, headers);
  EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Empty:\r\nNoColon\r\nX-Dup: 1\r\n"
            "x-dup: \t2\r\nVary:  a b \r\n",
            raw);
  char body[5];
  EXPECT_EQ(5, pair.local->read(body, 5, &kRunning));
}

TEST(HttpResponse, NoHeadCases) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closeAfter;
  } cases[] = {
      {"first line empty", "\r\nHTTP/1.1 200 OK\r\n\r\n", false},
      {"closed at once", "", true},
      {"line above the cap", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", false},
      {"head above the cap", "HTTP/1.1 200 OK\r\n" + [] {
         std::string h;
         for (int i = 0; i < 700; ++i) h += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'b') + "\r\n";
         return h;
       }() + "\r\n", false},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    std::thread writer([&] {
      pair.Send(c.bytes);
      if (c.closeAfter) pair.CloseFar();
    });
    HeaderMap headers;
    std::string status, raw;
    bool got = HttpClient::ReadResponseHead(
        Ondrel::HttpConnection(pair.local.get(), &kRunning, 200), status, headers, raw);
    writer.join();
    EXPECT_FALSE(got) << c.name << " raw " << raw.size() << " headers " << headers.size();
  }
}

TEST(HttpResponse, HeadWaitEndsOnStop) {
  SocketPair pair;
  Ondrel::StopFlag running = 1;
  std::thread stopper([&] {
    Sleep(100);
    running = 0;
  });
  HeaderMap headers;
  std::string status, raw;
  DWORD start = GetTickCount();
  EXPECT_FALSE(HttpClient::ReadResponseHead(
      Ondrel::HttpConnection(pair.local.get(), &running, 60000), status, headers, raw));
  stopper.join();
  EXPECT_LT(GetTickCount() - start, 5000u);
}

TEST(HttpConnectionRecord, NeedsASocket) {
  try {
    Ondrel::HttpConnection c(nullptr, &kRunning, 10);
    FAIL();
  } catch (const Ondrel::Exception& e) {
    EXPECT_EQ("conn_invalid_socket", e.message());
  }
}

TEST(HttpChunked, Bodies) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string body;
    int last;  // the last read's result
  } cases[] = {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", 0},
      {"extension and split", "3;ext=1\r\nabc\r\n0a\r\n0123456789\r\n0\r\n", "abc0123456789", 0},
      {"size above 32 bits", "100000000\r\n", "", -1},
      {"size without digits", "zz\r\n", "", -1},
      {"ends inside a chunk", "8\r\nabc", "abc", -1},
      {"ends before the last chunk", "3\r\nabc\r\n", "abc", -1},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    pair.Send(c.bytes);
    pair.CloseFar();
    HttpClient::HttpChunkedStream stream(pair.local.get());
    int last = 99;
    EXPECT_EQ(c.body, ReadAll(stream, &last)) << c.name;
    EXPECT_EQ(c.last, last) << c.name;
  }
}

TEST(HttpChunked, WithoutInnerStream) {
  HttpClient::HttpChunkedStream stream(nullptr);
  char b[4];
  EXPECT_EQ(0, stream.read(b, 4, &kRunning));
  EXPECT_FALSE(stream.waitReadable(1));
  EXPECT_FALSE(stream.hasData());
  EXPECT_FALSE(stream.waitWritable(1));
  EXPECT_TRUE(stream.hasError());
  EXPECT_EQ(0, stream.write("x", 1));
}

TEST(HttpSkip, DropsTheBytesBeforeThePosition) {
  SocketPair pair;
  std::string file;
  for (int i = 0; i < 100000; ++i) file += static_cast<char>('a' + i % 26);
  std::thread writer([&] {
    pair.Send(file);
    pair.CloseFar();
  });
  HttpClient::SkipStream stream(pair.local.get(), 70000);
  std::string got;
  char buffer[4096];
  while (true) {
    if (!stream.waitReadable(2)) {
      if (stream.hasError()) break;
      continue;
    }
    int n = stream.read(buffer, sizeof(buffer), &kRunning);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_EQ(file.substr(70000), got);

  SocketPair shortBody;
  shortBody.Send("abc");
  shortBody.CloseFar();
  HttpClient::SkipStream tooShort(shortBody.local.get(), 10);
  EXPECT_EQ(-1, tooShort.read(buffer, sizeof(buffer), &kRunning));
}

TEST(HttpRequest, LongRequestWaitsForAFullSendBuffer) {
  SocketPair pair;
  int small = 4096;
  setsockopt(pair.local->handle(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small),
             sizeof(small));
  setsockopt(pair.remote, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small),
             sizeof(small));
  HeaderMap headers = {{"X-Long", std::string(60000, 'v')}};
  std::string line = "GET / HTTP/1.1";
  std::string expected = line + "\r\nX-Long: " + headers["X-Long"] + "\r\n\r\n";
  std::string received;
  std::thread reader([&] {
    Sleep(300);  // the sender meets a full buffer first
    received = pair.ReceiveAll(expected.size());
  });
  std::string shown;
  DWORD start = GetTickCount();
  bool sent = HttpClient::SendRequest(Ondrel::HttpConnection(pair.local.get(), &kRunning, 10000),
                                      line, headers, shown);
  DWORD took = GetTickCount() - start;
  pair.local->close();  // so that a reader still waiting sees the end
  reader.join();
  EXPECT_LT(took, 9000u);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(expected == received) << received.size();
}
