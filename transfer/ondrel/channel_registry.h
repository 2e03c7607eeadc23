// The process-wide table from URL scheme to connection channel, with its default direct channel,
// and the process-wide proxy settings. Every transfer thread reads them and every transfer start
// may rewrite them: all access goes through one process-wide lock, and a lookup hands out a shared
// reference that keeps its channel alive after the registry has dropped it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/mimsa_lock.h"
#include "transfer/ondrel/channel.h"

namespace Ondrel {

enum ProxyType : int32_t {
  kProxyNone = 0,
  kProxySocks5 = 1,
  kProxySocks4 = 2,
  // Plain HTTP requests go to the proxy itself; every other scheme is tunnelled with CONNECT.
  kProxyHttp = 3,
  // Every scheme, "http" included, goes through a CONNECT tunnel.
  kProxyHttpConnect = 4,
};

struct ProxySettings {
  int32_t type = kProxyNone;
  std::string host;   // dotted address
  uint16_t port = 0;  // host byte order
  std::string user;
  std::string password;
};

// The channel of a non-empty scheme when one is registered; otherwise the default channel.
ChannelRef LookupChannel(const std::string& scheme);
// A non-empty scheme sets or replaces its entry; an empty one replaces the default channel.
void RegisterChannel(const ChannelRef& channel, const std::string& scheme);
// Removes every entry; the default channel stays.
void ClearChannels();

void SetProxySettings(const ProxySettings& settings);
// Copies the settings out and answers their type.
int32_t GetProxySettings(ProxySettings& settings);
int32_t GetProxyType();

// The one lock of the registry and the settings, for callers that change both at once.
mimsa::lock::critical_section& ChannelRegistryLock();

}  // namespace Ondrel
