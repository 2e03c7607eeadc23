/*
 * Gives the protocol clients neutral defaults to override, wraps their Open and Close in shared
 * bookkeeping, and picks the client class for a URL. OpenAt and CloseConnection are the outer
 * calls: they empty responseUrl_ under lock_ and keep closed_ in step, then hand over to the
 * virtual Open and Close. The factory reads the proxy settings once per client, so a later change
 * of settings does not move an existing client to another class.
 */
#include "transfer/ondrel/protocol_client.h"

#include "transfer/ondrel/ftp_client.h"
#include "transfer/ondrel/http_client.h"

namespace Ondrel {

ProtocolClient::ProtocolClient(const Url& url, const StopFlag* stopFlag)
    : url_(url), stopFlag_(stopFlag) {}

ProtocolClient::~ProtocolClient() = default;

int32_t ProtocolClient::lastStatus() { return 0; }
void ProtocolClient::addHeader(const std::string&, const std::string&) {}
void ProtocolClient::clearHeaders() {}
void ProtocolClient::setReferer(const std::string&) {}
Url ProtocolClient::finalUrl() { return Url(); }

void ProtocolClient::setRequest(const Url& url, const std::string& text, uint32_t first,
                                uint32_t second, uint8_t mode) {
  url_ = url;
  requestText_ = text;
  requestNumbers_[0] = first;
  requestNumbers_[1] = second;
  requestMode_ = mode;
}

void ProtocolClient::setListener(ThreadListener* listener) { listener_ = listener; }
void ProtocolClient::resolveServerAddress(uint32_t) {}
uint32_t ProtocolClient::serverAddress() { return 0; }
int32_t ProtocolClient::errorCode() { return errorCode_; }
void ProtocolClient::setVariant(uint32_t variant) { variant_ = variant; }
void ProtocolClient::setHeaderMap(const std::map<std::string, std::string>&) {}

void ProtocolClient::Open(OpenResult& result, uint32_t, uint32_t, int) {
  result.stream = nullptr;
  result.status = kOpenGiveUp;
}

int32_t ProtocolClient::Close() { return 0; }

void ProtocolClient::OpenAt(OpenResult& result, uint32_t positionLow, uint32_t positionHigh,
                            int timeoutMs) {
  {
    // The guard ends with this block, so Open, which may wait for the network, starts without
    // OpenAt holding the lock.
    mimsa::lock::scoped_lock<> guard(lock_);
    responseUrl_ = Url();
  }
  // Cleared before Open and whatever its result, so that CloseConnection still reaches Close after
  // a failed open.
  closed_ = 0;
  Open(result, positionLow, positionHigh, timeoutMs);
}

int32_t ProtocolClient::CloseConnection() {
  // closed_ starts at 1, so a client that was never opened returns here as well.
  if (closed_) return 0;
  int32_t result;
  {
    mimsa::lock::scoped_lock<> guard(lock_);
    responseUrl_ = Url();
    // Unlike Open, Close runs with lock_ held; an override has to allow for that.
    result = Close();
  }
  closed_ = 1;
  return result;
}

ProtocolClientKind ChooseProtocolClient(const Url& url, const ProxySettings& settings) {
  // This test comes before the scheme is looked at, so it holds for HTTP and FTP alike. The scheme
  // is compared case-sensitively, only kProxyHttp leads to the proxy kind, and FTP is chosen
  // whatever the settings say.
  if (!url.isSafe()) return ProtocolClientKind::kNone;
  if (url.scheme == "http")
    return settings.type == kProxyHttp ? ProtocolClientKind::kHttpViaProxy
                                       : ProtocolClientKind::kHttpDirect;
  if (url.scheme == "ftp") return ProtocolClientKind::kFtp;
  return ProtocolClientKind::kNone;
}

std::unique_ptr<ProtocolClient> CreateProtocolClient(const Url& url, const StopFlag* stopFlag) {
  ProxySettings settings;
  GetProxySettings(settings);
  switch (ChooseProtocolClient(url, settings)) {
    case ProtocolClientKind::kHttpViaProxy:
      // The true makes InetAddress resolve the proxy's host here, so creating the client can block
      // on a name lookup.
      return std::unique_ptr<ProtocolClient>(
          new HttpClient(url, InetAddress(settings.host, settings.port, true), stopFlag));
    case ProtocolClientKind::kHttpDirect:
      return std::unique_ptr<ProtocolClient>(new HttpClient(url, stopFlag));
    case ProtocolClientKind::kFtp:
      return std::unique_ptr<ProtocolClient>(new FtpClient(url, stopFlag));
    case ProtocolClientKind::kNone:
      break;
  }
  return nullptr;
}

bool IsMediaExtension(const std::string& text) {
  size_t dot = text.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  // The semicolons on both sides make this a whole-word search: "a.wm" looks for ";wm;" and
  // matches, "a.mp" looks for ";mp;" and does not. A text without a dot looks for ";;", which the
  // list does not contain.
  static const std::string kMedia = ";asf;wm;wma;wmv;wmd;mp3;";
  return kMedia.find(";" + extension + ";") != std::string::npos;
}

}  // namespace Ondrel
