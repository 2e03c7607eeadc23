// The HTTP request driver (redirects, authentication, range checks and retries), Open, the start
// of an upload and Close.
#include <windows.h>

#include "foundation/general.h"
#include "transfer/ondrel/channel_registry.h"
#include "transfer/ondrel/charset.h"
#include "transfer/ondrel/exception.h"
#include "transfer/ondrel/http_client.h"

namespace Ondrel {

namespace {

bool Has(const HeaderMap& headers, const char* name) { return headers.count(name) != 0; }

bool IsBareWww(const Url& url) { return url.scheme == "http" && ToLowerAscii(url.host) == "www."; }

void Drop(std::unique_ptr<Socket>& connection) { connection.reset(); }

// The same request again from byte 0, without the server credentials of this round.
HttpClient::RequestContext FromTheStart(const HttpClient::RequestContext& request) {
  // The copy carries the same pointers for the URL, the response map and the file name, so the
  // repeated round fills the objects its caller reads. The proxy credentials stay in it.
  HttpClient::RequestContext again = request;
  again.start = 0;
  again.authorization.clear();
  return again;
}

// The charset a file name is read in: plain ASCII as Latin-1, valid UTF-8 as UTF-8, else the
// content type's charset, else UTF-16 when it looks like that.
std::string FileNameCharset(const std::string& name, const std::string& contentCharset) {
  // A space (0x20) already counts as not plain, so "a b.txt" goes on to the UTF-8 test, while an
  // empty name passes as Latin-1.
  bool ascii = true;
  for (unsigned char c : name)
    if (c < 0x21 || c > 0x7F) ascii = false;
  if (ascii) return "iso-8859-1";
  if (IsUtf8(name, false)) return "utf-8";
  if (!contentCharset.empty()) return contentCharset;
  if (LooksLikeUtf16(name)) return "utf-16";
  return std::string();
}

}  // namespace

// The common path of redirects and refresh headers. It runs the next round inside this call, so
// the outcome returned is that of the last answer in the chain.
RequestOutcome HttpClient::FollowTarget(const RequestContext& request, const Url& target) {
  RequestOutcome outcome;
  // Set before the checks, so that the target can still be read when the scheme differs and
  // kOpenMoved is returned.
  redirectUrl_ = target;
  if (target.scheme != request.url->scheme) {
    outcome.code = kOpenMoved;
    return outcome;
  }
  if (WasVisited(target)) {
    errorCode_ = kErrorRedirectLoop;
    outcome.code = kOpenRedirectLoop;
    return outcome;
  }
  // nextUrl lives in this frame and next.url points at it. That holds because the nested Request
  // ends before this method returns.
  Url nextUrl = target;
  RequestContext next = request;
  next.url = &nextUrl;
  // Credentials given for one server must not go to the next one. Those for the proxy stay, since
  // the same proxy is used again.
  next.authorization.clear();
  // Through a proxy, the address to connect to remains the proxy's; a direct request needs that of
  // the new host. Port 0 becomes 80 for http and is passed on as 0 for other schemes.
  if (!request.viaProxy) {
    uint16_t port = target.port;
    if (port == 0 && target.scheme == "http") port = 80;
    next.server = InetAddress(target.host, port, true);
  }
  retryAllowed_ = 1;
  return Request(next, nullptr);
}

// One round: connect if no socket was passed in, send the request, read the head and hand the
// socket to the handler for the status. Handlers may call Request again, so rounds nest, and the
// shared response map and file name end up describing the last one.
RequestOutcome HttpClient::Request(const RequestContext& request,
                                   std::unique_ptr<Socket> connection) {
  RequestOutcome outcome;
  // This bounds the nesting for redirects, authentication and retries together. Close sets the
  // count back to 0 but Open does not, so Opens without a Close between them share the limit.
  if (rounds_ >= kMaxRounds) {
    errorCode_ = kErrorNoConnection;
    return outcome;
  }
  ++rounds_;
  Url& url = *request.url;
  {
    // The lock covers just the copy, so it is not held while connecting or waiting for the answer.
    mimsa::lock::scoped_lock<> guard(lock_);
    responseUrl_ = url;
  }
  isText_ = isTorrent_ = isBinary_ = 0;

  if (!connection) {
    try {
      connection = LookupChannel(url.scheme)->connect(request.server, stopFlag_, request.timeoutMs);
    } catch (const Exception&) {
      errorCode_ = kErrorConnect;
      outcome.code = kOpenRetry;
      return outcome;
    }
  }
  if (!connection) {
    errorCode_ = kErrorNoConnection;
    return outcome;
  }
  connection->setBlocking(false);
  // The exchange borrows the raw socket and its constructor throws on null, hence the check above.
  // With keep-alive noted in an earlier round, a timeout of 20000 ms becomes 40000, and
  // ReadResponseHead adds 30000 to that for its budget.
  HttpConnection exchange(connection.get(), stopFlag_,
                          keepAlive_ ? request.timeoutMs * 2 : request.timeoutMs);

  // Cleared once connected, so a target left from an earlier round is not taken for a redirect of
  // this one.
  redirectUrl_ = Url();

  HeaderMap requestHeaders;
  std::string requestLine =
      BuildGetRequest(url, request.start, request.get, request.viaProxy, requestHeaders,
                      *request.fileName, request.authorization, request.proxyAuthorization);
  std::string requestText;
  SendRequest(exchange, requestLine, requestHeaders, requestText);
  notify(requestText);

  HeaderMap& response = *request.response;
  // The map is shared by all rounds; without this, headers of a redirect would mix with those of
  // the final answer.
  response.clear();
  std::string statusLine, rawHead;
  // False means that no status line came, or that the head broke the time or size limits.
  if (!ReadResponseHead(exchange, statusLine, response, rawHead)) {
    statusLine.clear();
    notify("http server not responding");
    Drop(connection);
    errorCode_ = kErrorNoAnswer;
    outcome.code = kOpenNextVariant;
    return outcome;
  }
  notify(MaskResponseHead(rawHead));

  // Done before the status is looked at, so cookies sent along with a redirect or a 401 are taken
  // too.
  TakeCookies(response);
  std::string& fileName = *request.fileName;
  std::string dispositionName;
  // Without a name in this answer, the one from an earlier round stays.
  if (FileNameFromDisposition(response, dispositionName)) fileName = dispositionName;
  std::string charset = FileNameCharset(fileName, ReadContentType(response));
  if (!charset.empty()) fileName = DecodeTextByCharset(fileName, charset);

  statusCode_ = ParseStatusLine(statusLine, httpVersion_);
  const int status = statusCode_;
  // Other 3xx codes, such as 304 or 308, are not followed and end in OnOtherStatus.
  if (status == 301 || status == 302 || status == 303 || status == 307) {
    return OnRedirect(request, std::move(connection));
  }
  if (status == 401) return OnAuthenticate(request, std::move(connection));
  if (status == 407) return OnProxyAuthenticate(request, std::move(connection));
  if (status >= 200 && status <= 206) return OnSuccess(request, std::move(connection));
  return OnOtherStatus(request, std::move(connection));
}

RequestOutcome HttpClient::OnRedirect(const RequestContext& request,
                                      std::unique_ptr<Socket> connection) {
  RequestOutcome outcome;
  const HeaderMap& response = *request.response;
  // Kept in the object, so it lengthens the timeout of the rounds that follow.
  if (HeaderValue(response, "connection") == "Keep-Alive") keepAlive_ = 1;
  if (HeaderValue(response, "cache-control") == "private") cachePrivate_ = 1;
  Drop(connection);
  // A relative location is resolved against the URL of this round, not the one Open started with:
  // after a move from A to B, it is relative to B.
  Url target = ResolveLocation(*request.url, HeaderValue(response, "location"));
  if (IsBareWww(target)) {
    errorCode_ = kErrorBareWww;
    outcome.code = kOpenRetry;
    return outcome;
  }
  // A target that cannot be written into a request safely is not followed.
  if (!target.isSafe()) {
    errorCode_ = kErrorStatus;
    return outcome;
  }
  return FollowTarget(request, target);
}

RequestOutcome HttpClient::OnAuthenticate(const RequestContext& request,
                                          std::unique_ptr<Socket> connection) {
  RequestOutcome outcome;
  const HeaderMap& response = *request.response;
  // Lowercased so that "Basic" and "BASIC" both match. Basic is tested first and wins when a
  // server offers both schemes.
  std::string challenge = ToLowerAscii(HeaderValue(response, "www-authenticate"));
  std::string user, password, newAuthorization;
  GetCredentials(*request.url, challenge, user, password);
  if (challenge.find("basic") != std::string::npos) {
    Drop(connection);
    BasicAuthorization(user, password, newAuthorization);
  } else if (challenge.find("ntlm") != std::string::npos) {
    // Recognised, but no NTLM answer is computed.
    cachePrivate_ = 1;
    keepAlive_ = 1;
    if (challenge.size() >= 6) {
      uint64_t length;
      if (ReadDecimalText(HeaderValue(response, "content-length"), length)) {
        connection->drain(stopFlag_);
      } else {
        Drop(connection);
        errorCode_ = kErrorNtlmNoLength;
        return outcome;
      }
    } else {
      Drop(connection);
    }
  } else {
    Drop(connection);
    errorCode_ = kErrorUnknownChallenge;
    return outcome;
  }
  // The NTLM branch also arrives here with nothing computed, and so ends as missing credentials.
  if (newAuthorization.empty()) {
    Drop(connection);
    errorCode_ = kErrorNoCredentials;
    return outcome;
  }
  retryAllowed_ = 1;
  RequestContext again = request;
  again.authorization = newAuthorization;
  // A server that keeps answering 401 leads back here until the round limit in Request stops it.
  return Request(again, nullptr);
}

RequestOutcome HttpClient::OnProxyAuthenticate(const RequestContext& request,
                                               std::unique_ptr<Socket> connection) {
  RequestOutcome outcome;
  std::string challenge = ToLowerAscii(HeaderValue(*request.response, "proxy-authenticate"));
  ProxySettings settings;
  GetProxySettings(settings);
  Drop(connection);
  if (settings.type == kProxyHttp && challenge.find("basic") != std::string::npos) {
    std::string newProxyAuthorization;
    BasicAuthorization(settings.user, settings.password, newProxyAuthorization);
    if (newProxyAuthorization.empty()) return outcome;
    // The copy keeps the server credentials, so a request that needs both kinds carries both.
    RequestContext again = request;
    again.proxyAuthorization = newProxyAuthorization;
    return Request(again, nullptr);
  }
  return outcome;
}

RequestOutcome HttpClient::OnSuccess(const RequestContext& request,
                                     std::unique_ptr<Socket> connection) {
  RequestOutcome outcome;
  HeaderMap& response = *request.response;
  const int status = statusCode_;
  // A refresh header with a target is followed like a redirect, and the body of this answer is
  // given up.
  if (status != 204 && Has(response, "refresh")) {
    std::string refresh = RefreshTarget(HeaderValue(response, "refresh"));
    if (!refresh.empty()) {
      Drop(connection);
      Url target(refresh);
      // Unlike a redirect, a bare "www." refresh sets no error code: the answer was a success.
      if (IsBareWww(target)) {
        outcome.code = kOpenRetry;
        return outcome;
      }
      if (!target.isSafe()) {
        errorCode_ = kErrorStatus;
        return outcome;
      }
      return FollowTarget(request, target);
    }
  }
  if (status == 206 && HeaderValue(response, "accept-ranges").empty())
    response["accept-ranges"] = "bytes";
  // If the check fails at position 0, the request is repeated once: retryAllowed_ is then 0, so
  // the second answer skips this check and is accepted. rangeAllowed_ stays 0, which makes Open
  // report the file as not resumable.
  if (request.start != 0 || retryAllowed_) {
    if (!CheckRange(status, HeaderValue(response, "content-range"),
                    HeaderValue(response, "content-length"), request.start, false)) {
      rangeAllowed_ = 0;
      if (request.start == 0) {
        retryAllowed_ = 0;
        Drop(connection);
        return Request(FromTheStart(request), nullptr);
      }
      // The socket is kept despite the retry code. Open goes on with any stream it gets and works
      // out itself whether the body can be used from the asked position.
      outcome.connection = std::move(connection);
      outcome.code = kOpenRetry;
      return outcome;
    }
  }
  outcome.connection = std::move(connection);
  outcome.code = kOpenGiveUp;
  return outcome;
}

// Any other status, 305 Use Proxy included: a proxy named by the server is not trusted with the
// request or the proxy credentials.
RequestOutcome HttpClient::OnOtherStatus(const RequestContext& request,
                                         std::unique_ptr<Socket> connection) {
  RequestOutcome outcome;
  Drop(connection);
  // One more try before failing: a first 503 at position 0 clears the flag and asks again, and a
  // second 503 falls through to the error below.
  if (request.start == 0 && retryAllowed_) {
    retryAllowed_ = 0;
    return Request(FromTheStart(request), nullptr);
  }
  // Armed again so that the next request has its own extra try.
  retryAllowed_ = 1;
  errorCode_ = kErrorStatus;
  switch (statusCode_) {
    case 400: case 403: case 404: case 405: case 406:
      outcome.code = kOpenNextVariant;
      break;
    default:
      outcome.code = kOpenRetry;
      break;
  }
  return outcome;
}

void HttpClient::Open(OpenResult& result, uint32_t positionLow, uint32_t positionHigh,
                      int timeoutMs) {
  // The high half is widened before the shift, which would otherwise overflow 32 bits: high 1 and
  // low 0 give 4294967296.
  const uint64_t position = (static_cast<uint64_t>(positionHigh) << 32) | positionLow;
  result.stream = nullptr;
  result.status = kOpenGiveUp;
  // These wrappers point into the socket stream, and the skipping one may point into the chunked
  // one, so they go first. A stream handed out by an earlier Open is invalid from here on if it
  // was one of them.
  skipping_.reset();
  chunked_.reset();
  skipped_ = 0;

  // In this mode the two numbers are the low and high halves of the upload's end. No answer is
  // read, and the caller gets the socket itself.
  if (requestMode_ == 0) {
    uint64_t end = (static_cast<uint64_t>(requestNumbers_[1]) << 32) | requestNumbers_[0];
    RequestOutcome upload = StartUpload(server_, url_, position, end, timeoutMs, std::move(stream_));
    stream_ = std::move(upload.connection);
    result.stream = stream_.get();
    result.status = upload.code;
    return;
  }

  {
    mimsa::lock::scoped_lock<> guard(lock_);
    totalSize_ = kUnknownSize;
    resumable_ = 1;
  }
  errorCode_ = 0;
  visited_.clear();
  visited_.push_back(url_);

  HeaderMap response;
  std::string fileName;
  const RequestContext request{server_, &url_,     position, &response, true, viaProxy_ != 0,
                               &fileName, timeoutMs, "",       ""};
  // A socket left in stream_ is used for the first round; later rounds connect anew.
  RequestOutcome outcome = Request(request, std::move(stream_));
  {
    mimsa::lock::scoped_lock<> guard(lock_);
    fileName_ = fileName;
    stream_ = std::move(outcome.connection);
  }
  // The outcome's code counts only without a stream; otherwise the status is set again below.
  if (!stream_) {
    result.status = outcome.code;
    return;
  }

  const int status = statusCode_;
  const std::string contentRange = HeaderValue(response, "content-range");
  const std::string contentLength = HeaderValue(response, "content-length");
  {
    mimsa::lock::scoped_lock<> guard(lock_);
    uint64_t length = 0;
    bool lengthRead = ReadDecimalText(contentLength, length);
    if (lengthRead) totalSize_ = length;
    if (lengthRead || status == 206) {
      // The length of a 206 covers only the part sent: position 1000 and length 500 give a total
      // of 1500. A total after the slash, as in "bytes 1000-1499/1500", takes precedence.
      if (contentRange.empty()) {
        if (status == 206 && lengthRead) totalSize_ = position + length;
      } else {
        resumable_ = 1;
        size_t slash = contentRange.find('/');
        uint64_t total;
        if (slash != std::string::npos && ReadDecimalText(contentRange.substr(slash + 1), total))
          totalSize_ = total;
      }
      if (HeaderValue(response, "accept-ranges").find("bytes") != std::string::npos) resumable_ = 1;
    }
    if (status == 206)
      resumable_ = 1;
    else if (totalSize_ == kUnknownSize)
      resumable_ = 0;
    // These last two tests can only take resumability away, so they must follow the lines that
    // grant it.
    if ((position != 0 || retryAllowed_) &&
        !CheckRange(status, contentRange, contentLength, position, true))
      resumable_ = 0;
    if (!rangeAllowed_) resumable_ = 0;
  }

  // Where the body starts: a server that ignored the range sends the file from its start (or a
  // range from earlier on); the bytes before the position are dropped so that the first byte
  // handed out is the one asked for. A range from later on cannot be used.
  uint64_t bodyStart = position;
  if (status != 204) {
    if (!contentRange.empty()) {
      // Collects the digits before the first dash: "bytes 1000-1499/1500" gives 1000. With no
      // digits there, the body is taken to start at the asked position, as it is for a 206 without
      // this header.
      size_t dash = contentRange.find('-');
      std::string digits;
      for (size_t i = 0; dash != std::string::npos && i < dash; ++i)
        if (contentRange[i] >= '0' && contentRange[i] <= '9') digits += contentRange[i];
      uint64_t first;
      if (!digits.empty() && ReadDecimalText(digits, first)) bodyStart = first;
    } else if (status != 206) {
      bodyStart = 0;
    }
  }
  if (bodyStart > position) {
    mimsa::lock::scoped_lock<> guard(lock_);
    stream_.reset();
    result.status = kOpenRetry;
    return;
  }

  InputStream* body = stream_.get();
  // Status 1 tells the caller that the body is chunked, 0 that it is not.
  if (ToLowerAscii(HeaderValue(response, "transfer-encoding")).find("chunked") != std::string::npos) {
    chunked_.reset(new HttpChunkedStream(stream_.get()));
    body = chunked_.get();
    result.status = 1;
  } else {
    result.status = 0;
  }
  // The skipping goes on top of the chunk decoder, so that it counts bytes of the file and not
  // chunk size lines. Asked for 1000 with a body from 0, it drops 1000 bytes.
  if (bodyStart < position) {
    skipped_ = position - bodyStart;
    skipping_.reset(new SkipStream(body, skipped_));
    body = skipping_.get();
  }
  // The client keeps ownership; the pointer is good until the next Open or Close.
  result.stream = body;
}

// Connects if needed and sends only the request head; the caller writes the body to the returned
// socket. Failures show in the outcome alone, as errorCode_ is not touched.
RequestOutcome HttpClient::StartUpload(const InetAddress& server, const Url& url, uint64_t start,
                                       uint64_t end, int timeoutMs,
                                       std::unique_ptr<Socket> connection) {
  RequestOutcome outcome;
  if (!connection) {
    try {
      connection = LookupChannel(url.scheme)->connect(server, stopFlag_, timeoutMs);
    } catch (const Exception&) {
      outcome.code = kOpenRetry;
      return outcome;
    }
  }
  if (!connection) return outcome;
  connection->setBlocking(false);
  HeaderMap headers;
  std::string line = BuildPostRequest(url, requestText_, start, end, headers);
  std::string text;
  SendRequest(HttpConnection(connection.get(), stopFlag_, timeoutMs), line, headers, text);
  outcome.connection = std::move(connection);
  outcome.code = kOpenGiveUp;
  return outcome;
}

// Releases from the outside in, since each wrapper holds a plain pointer to the stream beneath it.
// Resetting the rounds gives the next Open the full limit.
int32_t HttpClient::Close() {
  rounds_ = 0;
  visited_.clear();
  skipping_.reset();
  chunked_.reset();
  stream_.reset();
  return 0;
}

}  // namespace Ondrel
