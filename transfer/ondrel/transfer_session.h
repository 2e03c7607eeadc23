// The engine of one download: the transfer threads of a started request, the per-URL options
// (referrer and extra headers) given to them, and the proxy configuration of the process-wide
// channel registry and proxy settings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/mimsa_lock.h"
#include "transfer/ondrel/inet_address.h"
#include "transfer/ondrel/transfer_thread.h"

struct UrlOptions {
  Ondrel::Url url;
  std::string option;
  std::vector<std::pair<std::string, std::string>> headers;
};

class TransferSession {
 public:
  TransferSession() = default;
  ~TransferSession();
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

  void SetListener(Ondrel::ThreadListener* listener);
  void SetUrl(const Ondrel::Url& url);
  void AddHeader(const Ondrel::Url& url, const std::string& name, const std::string& value);
  void SetOption(const Ondrel::Url& url, const std::string& text);

  // Stores the settings and registers the channels that realise them for "http", "ftp", "mms"
  // and "rtsp" (type 3 leaves "http" to the HTTP client's proxy mode). A proxy type other than 0
  // with an address that is not set (an unresolvable host) changes nothing.
  void SetProxy(int32_t type, const InetAddress& proxy, const std::string& user,
                const std::string& password);

  void Start(const TransferRequest& request);
  // Stops, waits for and deletes every thread.
  void Stop();
  // Tells every thread to stop, without waiting.
  void SignalStopAll(bool stopAll);

  size_t threadCount();

 private:
  UrlOptions& EntryFor(const Ondrel::Url& url);

  mimsa::lock::critical_section lock_;
  std::vector<Ondrel::Thread*> threads_;
  Ondrel::Url url_;
  Ondrel::ThreadListener* listener_ = nullptr;
  uint32_t threadsToStart_ = 1;
  uint32_t threadLimit_ = 32;
  std::vector<UrlOptions> options_;
};
