#include "transfer/ondrel/transfer_session.h"

#include "transfer/ondrel/channel_registry.h"

using namespace Ondrel;

namespace {

const char* const kProxiedSchemes[] = {"http", "ftp", "mms", "rtsp"};

void RegisterForSchemes(const ChannelRef& channel, bool withHttp) {
  for (const char* scheme : kProxiedSchemes) {
    if (!withHttp && std::string(scheme) == "http") continue;
    RegisterChannel(channel, scheme);
  }
}

}  // namespace

void TransferSession::SetProxy(int32_t type, const InetAddress& proxy, const std::string& user,
                               const std::string& password) {
  mimsa::lock::scoped_lock<> sessionGuard(lock_);
  mimsa::lock::scoped_lock<> registryGuard(ChannelRegistryLock());
  if (type != kProxyNone && !proxy.isSet()) return;

  ProxySettings settings;
  settings.type = type;
  in_addr address;
  address.s_addr = proxy.ipAddress();
  settings.host = inet_ntoa(address);
  settings.port = proxy.port();
  settings.user = user;
  settings.password = password;
  SetProxySettings(settings);

  switch (type) {
    case kProxyNone:
      ClearChannels();
      break;
    case kProxySocks5:
      RegisterForSchemes(ChannelRef(new Socks5Channel(proxy, user, password)), true);
      break;
    case kProxySocks4:
      RegisterForSchemes(ChannelRef(new Socks4Channel(proxy, user)), true);
      break;
    case kProxyHttp:
      RegisterForSchemes(ChannelRef(new HttpChannel(proxy, user, password)), false);
      break;
    case kProxyHttpConnect:
      RegisterForSchemes(ChannelRef(new HttpChannel(proxy, user, password)), true);
      break;
    default:
      break;
  }
}
