/*
 * Keeps the default channel, the scheme table and the proxy settings in one object built on first
 * use. The functions that read or change them hold the registry lock for their whole body, so a
 * reader never meets a half-written entry.
 */
#include "transfer/ondrel/channel_registry.h"

#include <map>

namespace Ondrel {

namespace {

// The registry's objects, each made on first use so that no other static object can reach them
// before they exist.
struct Registry {
  ChannelRef defaultChannel{new DirectChannel(kDefaultBacklog)};
  std::map<std::string, ChannelRef> channels;
  ProxySettings settings;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

mimsa::lock::critical_section& ChannelRegistryLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}

ChannelRef LookupChannel(const std::string& scheme) {
  mimsa::lock::scoped_lock<> guard(ChannelRegistryLock());
  Registry& r = TheRegistry();
  if (!scheme.empty()) {
    auto found = r.channels.find(scheme);
    // The shared reference is copied before the guard lets go, so another thread cannot drop the
    // channel in between.
    if (found != r.channels.end()) return found->second;
  }
  return r.defaultChannel;
}

void RegisterChannel(const ChannelRef& channel, const std::string& scheme) {
  mimsa::lock::scoped_lock<> guard(ChannelRegistryLock());
  Registry& r = TheRegistry();
  if (scheme.empty()) {
    r.defaultChannel = channel;
  } else {
    r.channels[scheme] = channel;
  }
}

void ClearChannels() {
  mimsa::lock::scoped_lock<> guard(ChannelRegistryLock());
  TheRegistry().channels.clear();
}

void SetProxySettings(const ProxySettings& settings) {
  mimsa::lock::scoped_lock<> guard(ChannelRegistryLock());
  TheRegistry().settings = settings;
}

int32_t GetProxySettings(ProxySettings& settings) {
  mimsa::lock::scoped_lock<> guard(ChannelRegistryLock());
  // Copy and returned type come from one hold of the lock, so they belong to the same settings.
  settings = TheRegistry().settings;
  return settings.type;
}

int32_t GetProxyType() {
  mimsa::lock::scoped_lock<> guard(ChannelRegistryLock());
  return TheRegistry().settings.type;
}

}  // namespace Ondrel
