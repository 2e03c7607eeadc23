// The engine of one download's transfers. What is here: applying a proxy configuration to the
// process-wide channel registry and proxy settings.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/mimsa_lock.h"
#include "transfer/ondrel/inet_address.h"

class TransferSession {
 public:
  TransferSession() = default;
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

  // Stores the settings and registers the channels that realise them for "http", "ftp", "mms"
  // and "rtsp" (type 3 leaves "http" to the HTTP client's proxy mode). A proxy type other than 0
  // with an address that is not set (an unresolvable host) changes nothing.
  void SetProxy(int32_t type, const InetAddress& proxy, const std::string& user,
                const std::string& password);

 private:
  mimsa::lock::critical_section lock_;
};
