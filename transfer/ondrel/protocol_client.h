// The protocol clients' common base, and the factory that picks a client for a URL from its
// scheme and the proxy settings. A transfer thread opens a resource at a byte position through its
// client, reads the returned stream and asks the client what the response said.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/mimsa_lock.h"
#include "foundation/mimsa_memory.h"
#include "transfer/ondrel/channel_registry.h"
#include "transfer/ondrel/input_stream.h"
#include "transfer/ondrel/url.h"

namespace Ondrel {

// Receives the clients' request and credential notices; the transfer thread provides it.
class ThreadListener;

// What an open says when it gives no stream.
enum OpenStatus : int32_t {
  kOpenGiveUp = 0,
  kOpenRetry = 1,
  kOpenNextVariant = 2,
  // Moved to an address that needs a new client: the client's final URL.
  kOpenMoved = 3,
  kOpenRedirectLoop = 4,
};

struct OpenResult {
  // Owned by the client, valid until its next open or close. A result with a stream is a
  // successful open whatever its status.
  InputStream* stream = nullptr;
  int32_t status = kOpenGiveUp;
};

class ProtocolClient : public mimsa::noncopyable {
 public:
  ProtocolClient(const Url& url, const StopFlag* stopFlag);
  ~ProtocolClient() override;

  virtual int32_t lastStatus();
  virtual void addHeader(const std::string& name, const std::string& value);
  virtual void clearHeaders();
  virtual void setReferer(const std::string& referer);
  // Where the last request was sent on to (a redirect or refresh target); empty in the base.
  virtual Url finalUrl();
  virtual void setRequest(const Url& url, const std::string& text, uint32_t first,
                          uint32_t second, uint8_t mode);
  virtual void GetStatus(uint64_t& size, uint8_t& resumable, std::string& fileName,
                         Url& finalUrl, int& fileClass) = 0;
  virtual void setListener(ThreadListener* listener);
  // Fills the server address unless it is set: the preferred address (network order) when set,
  // otherwise the host text resolved.
  virtual void resolveServerAddress(uint32_t preferredAddress);
  virtual uint32_t serverAddress();
  virtual int32_t errorCode();
  virtual void setVariant(uint32_t variant);
  virtual void setHeaderMap(const std::map<std::string, std::string>& headers);
  virtual void Open(OpenResult& result, uint32_t positionLow, uint32_t positionHigh,
                    int timeoutMs);
  virtual int32_t Close();

  // The one way a transfer opens: forgets the last response's address, then opens.
  void OpenAt(OpenResult& result, uint32_t positionLow, uint32_t positionHigh, int timeoutMs);
  // Closes once; a second close answers 0 and does nothing.
  int32_t CloseConnection();

  const Url& url() const { return url_; }
  bool isClosed() const { return closed_ != 0; }
  ThreadListener* listener() const { return listener_; }
  uint32_t variant() const { return variant_; }

 protected:
  Url url_;
  // The address of the last response, emptied at every open and close.
  Url responseUrl_;
  mimsa::lock::critical_section lock_;
  const StopFlag* stopFlag_;
  ThreadListener* listener_ = nullptr;
  uint32_t variant_ = 0;
  int32_t errorCode_ = 0;
  uint32_t requestNumbers_[2] = {0, 0};
  uint8_t requestMode_ = 1;
  std::string requestText_;
  uint8_t closed_ = 1;
};

// The client a URL gets.
enum class ProtocolClientKind {
  kNone,
  kHttpDirect,
  // An HTTP client that sends its requests to the HTTP proxy of the settings.
  kHttpViaProxy,
  kFtp,
};

// The choice of the factory for a URL under the given settings. A URL that is not safe to put
// into a request gets no client.
ProtocolClientKind ChooseProtocolClient(const Url& url, const ProxySettings& settings);

// A client for the URL under the process-wide proxy settings, or none (the caller then starts
// nothing).
std::unique_ptr<ProtocolClient> CreateProtocolClient(const Url& url, const StopFlag* stopFlag);

// The extension (after the last ".") is one of the media types with their own User-Agent:
// asf, wm, wma, wmv, wmd, mp3 (case-sensitive).
bool IsMediaExtension(const std::string& text);

}  // namespace Ondrel
