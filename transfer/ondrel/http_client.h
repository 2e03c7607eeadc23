// The transfer library's HTTP/1.1 client: what it puts on the wire (the GET and POST requests and
// their header rules), how it reads the answer (head, status line, file name, content type,
// cookies, refresh, redirect targets, credentials, the range check, chunked bodies), and the
// request driver that follows redirects, answers authentication and checks ranges (Open).
// Texts are bytes in the system code page. Response header names are lower-cased; request
// headers are written in the byte order of their names.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transfer/ondrel/http_text.h"
#include "transfer/ondrel/inet_address.h"
#include "transfer/ondrel/protocol_client.h"
#include "transfer/ondrel/socket.h"
#include "transfer/ondrel/url.h"

namespace Ondrel {

// The socket, stop flag and head time-out of one exchange.
struct HttpConnection {
  // Raises "conn_invalid_socket" without a socket.
  HttpConnection(Socket* socket, const StopFlag* running, int headTimeoutMs);
  Socket* socket;
  const StopFlag* running;
  int headTimeoutMs;
};

// What one request of the driver hands back: a connection or none, and what to do next (the
// statuses of OpenResult).
struct RequestOutcome {
  std::unique_ptr<Socket> connection;
  int32_t code = kOpenGiveUp;
};

// What errorCode() answers after an HTTP open failed (0 when none did).
enum HttpErrorCode : int32_t {
  kErrorConnect = 1,
  kErrorNoConnection = 2,  // also: the request limit was reached
  kErrorNoAnswer = 3,
  kErrorBareWww = 4,
  kErrorRedirectLoop = 5,
  kErrorNtlmNoLength = 6,
  kErrorUnknownChallenge = 7,
  kErrorNoCredentials = 8,
  kErrorStatus = 9,
};

class HttpClient : public ProtocolClient {
 public:
  // The longest response head taken; a longer one counts as no head.
  static constexpr size_t kMaxHeadBytes = 64 * 1024;
  // Requests allowed between two closes (redirects, retries and authentication included).
  static constexpr int kMaxRounds = 6;

  // Direct: the server is the URL's host and port (80 for http without one), not resolved yet.
  HttpClient(const Url& url, const StopFlag* stopFlag);
  // Proxy mode: every request goes to the HTTP proxy at the given address.
  HttpClient(const Url& url, const InetAddress& proxy, const StopFlag* stopFlag);
  ~HttpClient() override;

  int32_t lastStatus() override;
  // A cookie pair for the Cookie header; "path" (any case) is ignored.
  void addHeader(const std::string& name, const std::string& value) override;
  void clearHeaders() override;
  void setReferer(const std::string& referer) override;
  // The redirect or refresh target that ended the last request; empty after a success.
  Url finalUrl() override;
  void GetStatus(uint64_t& size, uint8_t& resumable, std::string& fileName, Url& finalUrl,
                 int& fileClass) override;
  void resolveServerAddress(uint32_t preferredAddress) override;
  uint32_t serverAddress() override;
  void setHeaderMap(const HeaderMap& headers) override;
  void Open(OpenResult& result, uint32_t positionLow, uint32_t positionHigh,
            int timeoutMs) override;
  int32_t Close() override;

  // What one request of the driver works on; the rounds a request leads to take copies with
  // their own target, start and credentials.
  struct RequestContext {
    InetAddress server;
    Url* url;              // gets the credentials the listener supplied
    uint64_t start;
    HeaderMap* response;   // the last answer's headers
    bool get;
    bool viaProxy;
    std::string* fileName;
    int timeoutMs;
    std::string authorization;
    std::string proxyAuthorization;
  };

  // The request driver: one request, then by the answer's status class a redirect, an
  // authentication round or a retry, each a further request.
  RequestOutcome Request(const RequestContext& request, std::unique_ptr<Socket> connection);
  // Connects when no connection is given and writes the upload request; the caller writes the
  // body.
  RequestOutcome StartUpload(const InetAddress& server, const Url& url, uint64_t start,
                             uint64_t end, int timeoutMs, std::unique_ptr<Socket> connection);

  // Request builders: the request line; the headers go into the map.
  std::string BuildGetRequest(const Url& url, uint64_t start, bool get, bool viaProxy,
                              HeaderMap& headers, std::string& fileName,
                              const std::string& authorization,
                              const std::string& proxyAuthorization);
  std::string BuildPostRequest(const Url& url, const std::string& uploadPath, uint64_t start,
                               uint64_t end, HeaderMap& headers);
  // The request target of the variant's form (bits 0-1), direct or through a proxy.
  std::string RequestTarget(const Url& url, bool viaProxy) const;

  // Writes the request line, the headers and the blank line, waiting while the send buffer is
  // full; false when not every byte went out. requestText gets the request for the listener:
  // without the closing blank line and with credentials and cookie values masked.
  static bool SendRequest(const HttpConnection& connection, const std::string& requestLine,
                          const HeaderMap& headers, std::string& requestText);
  // true when a status line was read. The head ends at the first empty line, a broken stream,
  // the stop flag or the time-out; a head above kMaxHeadBytes is no head.
  static bool ReadResponseHead(const HttpConnection& connection, std::string& statusLine,
                               HeaderMap& headers, std::string& rawText);
  // The status code; version = major << 16 | minor.
  static int ParseStatusLine(const std::string& line, int& version) {
    return http::ParseStatusLine(line, version);
  }
  static bool FileNameFromDisposition(const HeaderMap& headers, std::string& name) {
    return http::FileNameFromDisposition(headers, name);
  }
  // Sets the content flags and answers the charset (empty when none).
  std::string ReadContentType(const HeaderMap& headers);
  void TakeCookies(const HeaderMap& headers);
  static std::string RefreshTarget(const std::string& value) { return http::RefreshTarget(value); }
  static Url ResolveLocation(const Url& base, const std::string& location);
  void GetCredentials(Url& url, const std::string& challenge, std::string& user,
                      std::string& password);
  static void BasicAuthorization(const std::string& user, const std::string& password,
                                 std::string& out);
  bool CheckRange(int status, const std::string& contentRange, const std::string& contentLength,
                  uint64_t start, bool strict) const;
  bool WasVisited(const Url& url);

  // The browser-style text, or with media the media player's.
  static std::string UserAgent(bool media);
  // The parts the browser-style text is made of, for the registry readers and the tests.
  struct UserAgentParts {
    bool haveIeVersion = false;
    std::string ieVersion;  // the "Version" value as stored
    bool haveOsVersion = false;
    unsigned platformId = 0, major = 0, minor = 0;
    std::vector<std::string> postPlatform;  // value names, HKLM first, then HKCU
  };
  static std::string ComposeUserAgent(const UserAgentParts& parts);
  static UserAgentParts ReadUserAgentParts();

  // Texts handed to the listener: secrets masked.
  static std::string MaskRequestText(const std::string& requestLine, const HeaderMap& headers);
  static std::string MaskResponseHead(const std::string& rawHead);

  // State the tests and the transfer thread look at.
  const std::vector<std::pair<std::string, std::string>>& cookies() const { return cookies_; }
  const std::string& referer() const { return referer_; }
  uint64_t totalSize() const { return totalSize_; }
  bool resumable() const { return resumable_ != 0; }
  bool keepAlive() const { return keepAlive_ != 0; }
  bool cachePrivate() const { return cachePrivate_ != 0; }
  bool rangeAllowed() const { return rangeAllowed_ != 0; }
  bool retryAllowed() const { return retryAllowed_ != 0; }
  int httpVersion() const { return httpVersion_; }
  int rounds() const { return rounds_; }
  bool viaProxy() const { return viaProxy_ != 0; }
  const InetAddress& server() const { return server_; }
  bool isText() const { return isText_ != 0; }
  bool isTorrent() const { return isTorrent_ != 0; }
  bool isBinary() const { return isBinary_ != 0; }
  // Where the body handed out by the last Open starts before the asked position: bytes that
  // were skipped because the server ignored the range.
  uint64_t skippedBytes() const { return skipped_; }

  class HttpChunkedStream;
  class SkipStream;

 private:
  void notify(const std::string& text);
  // The driver's handlers, one per status class of the answer.
  RequestOutcome OnRedirect(const RequestContext& request, std::unique_ptr<Socket> connection);
  RequestOutcome OnAuthenticate(const RequestContext& request, std::unique_ptr<Socket> connection);
  RequestOutcome OnProxyAuthenticate(const RequestContext& request,
                                     std::unique_ptr<Socket> connection);
  RequestOutcome OnSuccess(const RequestContext& request, std::unique_ptr<Socket> connection);
  RequestOutcome OnOtherStatus(const RequestContext& request, std::unique_ptr<Socket> connection);
  // A redirect or refresh target: kept as the final URL, then asked for unless it needs another
  // client or was seen before.
  RequestOutcome FollowTarget(const RequestContext& request, const Url& target);

  InetAddress server_;
  std::vector<std::pair<std::string, std::string>> cookies_;
  std::string referer_;
  std::unique_ptr<Socket> stream_;
  std::unique_ptr<HttpChunkedStream> chunked_;
  std::unique_ptr<SkipStream> skipping_;
  uint8_t viaProxy_ = 0;
  int statusCode_ = 0;
  uint64_t totalSize_ = kUnknownSize;
  uint8_t resumable_ = 0;
  std::string fileName_;
  Url redirectUrl_;
  int httpVersion_ = 0;
  int rounds_ = 0;
  uint8_t cachePrivate_ = 0;
  uint8_t keepAlive_ = 1;
  uint8_t retryAllowed_ = 1;
  uint8_t rangeAllowed_ = 1;
  uint8_t isText_ = 0;
  uint8_t isTorrent_ = 0;
  uint8_t isBinary_ = 0;
  std::vector<Url> visited_;
  HeaderMap extraHeaders_;
  uint64_t skipped_ = 0;
};

// A chunked body decoded: read gives the chunk data, 0 at the end of the body, -1 when the body
// is broken (the stream ended inside it, or a chunk size is malformed or above 32 bits).
class HttpClient::HttpChunkedStream : public InputStream {
 public:
  explicit HttpChunkedStream(Socket* inner) : inner_(inner) {}

  int control(int what, int value) override;
  int read(char* buffer, int length, const StopFlag* running) override;
  int write(const char* data, int length) override;
  bool waitReadable(int ms) override;
  bool hasData() override;
  bool waitWritable(int ms) override;
  bool hasError() override;

  bool ended() const { return inner_ == nullptr; }

 private:
  Socket* inner_;
  uint32_t chunkSize_ = 0;
  uint32_t chunkRead_ = 0;
  bool first_ = true;
  bool broken_ = false;
};

// A body that starts before the position asked for: the bytes up to it are read and dropped
// before anything is handed out, so the first byte read is the one at the position.
class HttpClient::SkipStream : public InputStream {
 public:
  SkipStream(InputStream* inner, uint64_t skip) : inner_(inner), left_(skip) {}

  int control(int what, int value) override;
  int read(char* buffer, int length, const StopFlag* running) override;
  int write(const char* data, int length) override;
  bool waitReadable(int ms) override;
  bool hasData() override;
  bool waitWritable(int ms) override;
  bool hasError() override;

  uint64_t left() const { return left_; }

 private:
  // Drops what is waiting now, at most a bounded amount; false when the body ended first.
  bool dropWaiting(const StopFlag* running);

  InputStream* inner_;
  uint64_t left_;
  bool ended_ = false;
};

}  // namespace Ondrel
