/*
 * Runs the worker threads of one download and sets up the proxy. Listener, options and session URL
 * must be in place before Start, which hands them to the threads it makes; later changes do not
 * reach those threads. Stop joins and deletes the threads, and the destructor relies on it. The
 * state is guarded by lock_, which must be re-entrant because Start calls Stop while holding it.
 */
#include "transfer/ondrel/transfer_session.h"

#include "transfer/ondrel/channel_registry.h"
#include "transfer/ondrel/exception.h"

using namespace Ondrel;

namespace {

const char* const kProxiedSchemes[] = {"http", "ftp", "mms", "rtsp"};

// Puts the same channel object under each scheme, so its lifetime is shared through ChannelRef.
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
  // Taken after lock_ and held to the end, so that settings and channels change together for
  // whoever takes the registry lock.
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

TransferSession::~TransferSession() { Stop(); }

void TransferSession::SetListener(ThreadListener* listener) {
  mimsa::lock::scoped_lock<> guard(lock_);
  listener_ = listener;
}

void TransferSession::SetUrl(const Url& url) {
  mimsa::lock::scoped_lock<> guard(lock_);
  url_ = url;
}

// Finds the entry by the URL's full text or appends an empty one, so a URL has at most one entry.
// The reference points into options_ and holds only until the next append; callers must keep lock_
// while using it.
UrlOptions& TransferSession::EntryFor(const Url& url) {
  const std::string text = url.fullText(true);
  for (UrlOptions& entry : options_)
    if (entry.url.fullText(true) == text) return entry;
  options_.push_back(UrlOptions());
  options_.back().url = url;
  return options_.back();
}

void TransferSession::AddHeader(const Url& url, const std::string& name,
                                const std::string& value) {
  mimsa::lock::scoped_lock<> guard(lock_);
  EntryFor(url).headers.emplace_back(name, value);
}

void TransferSession::SetOption(const Url& url, const std::string& text) {
  mimsa::lock::scoped_lock<> guard(lock_);
  EntryFor(url).option = text;
}

void TransferSession::Start(const TransferRequest& request) {
  mimsa::lock::scoped_lock<> guard(lock_);
  try {
    // Options are matched against the URL from SetUrl, not against the one in the request.
    const std::string sessionText = url_.fullText(true);
    for (uint32_t i = 0; i < threadsToStart_ && i < threadLimit_; ++i) {
      Ondrel::Thread* thread = new Ondrel::Thread();
      // Listed before it is set up, so that Stop in the handler also finds a thread whose start
      // threw.
      threads_.push_back(thread);
      thread->SetListener(listener_);
      for (const UrlOptions& entry : options_) {
        if (entry.url.fullText(true) != sessionText) continue;
        thread->SetReferer(entry.option);
        for (const auto& h : entry.headers) thread->AddHeader(h.first, h.second);
        break;
      }
      thread->Start(request);
    }
  } catch (const Exception&) {
    Stop();
  }
}

void TransferSession::Stop() {
  mimsa::lock::scoped_lock<> guard(lock_);
  for (Ondrel::Thread* thread : threads_) {
    thread->Stop();
    delete thread;
  }
  threads_.clear();
}

void TransferSession::SignalStopAll(bool stopAll) {
  mimsa::lock::scoped_lock<> guard(lock_);
  // This only sets flags; the threads stay listed until Stop joins them.
  for (Ondrel::Thread* thread : threads_) thread->SignalStop(stopAll);
}

size_t TransferSession::threadCount() {
  mimsa::lock::scoped_lock<> guard(lock_);
  return threads_.size();
}
