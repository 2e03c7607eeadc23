// The process-wide channel registry and proxy settings, and how a proxy configuration fills them.
#include "transfer/ondrel/channel_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "transfer/ondrel/transfer_session.h"
#include "transfer/tests/loopback_peer.h"

using namespace Ondrel;

namespace {

// Turns proxy configurations into channel registrations through SetProxy, then compares what
// LookupChannel answers per scheme. A scheme with no entry of its own falls back to the channel
// registered under "", which SetUp keeps in defaultChannel_ so that tests can compare by identity,
// while Is asks for the concrete class. Registrations and settings outlive a test, so SetUp first
// switches the proxy off. A test that replaces the channel under "" has to put it back itself.
class ChannelRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWinsock();
    session_.SetProxy(kProxyNone, InetAddress(), "", "");
    defaultChannel_ = LookupChannel("");
  }

  template <class T>
  static bool Is(const ChannelRef& channel) {
    // An empty reference gives false too, since dynamic_cast of a null pointer is null.
    return dynamic_cast<T*>(channel.get()) != nullptr;
  }

  TransferSession session_;
  ChannelRef defaultChannel_;
  const InetAddress proxy_{"127.0.0.1", 1080, true};
};

TEST_F(ChannelRegistryTest, StartsDirectWithEmptySettings) {
  ASSERT_TRUE(Is<DirectChannel>(defaultChannel_));
  EXPECT_EQ(kDefaultBacklog, dynamic_cast<DirectChannel*>(defaultChannel_.get())->backlog());
  for (const char* scheme : {"http", "ftp", "mms", "rtsp", "", "gopher"})
    EXPECT_EQ(defaultChannel_, LookupChannel(scheme)) << scheme;
  EXPECT_EQ(kProxyNone, GetProxyType());
}

TEST_F(ChannelRegistryTest, EachTypeRegistersItsChannels) {
  const struct {
    int32_t type;
    bool (*isExpected)(const ChannelRef&);
    // False for kProxyHttp only: that type registers the other three schemes and does not touch
    // "http".
    bool httpToo;
  } cases[] = {
      {kProxySocks5, &Is<Socks5Channel>, true},
      {kProxySocks4, &Is<Socks4Channel>, true},
      {kProxyHttp, &Is<HttpChannel>, false},
      {kProxyHttpConnect, &Is<HttpChannel>, true},
  };
  for (const auto& c : cases) {
    // Brings "http" back to the default channel, so the kProxyHttp round does not inherit the
    // SOCKS4 channel of the round before it.
    session_.SetProxy(kProxyNone, InetAddress(), "", "");
    session_.SetProxy(c.type, proxy_, "user", "secret");
    for (const char* scheme : {"ftp", "mms", "rtsp"}) EXPECT_TRUE(c.isExpected(LookupChannel(scheme)));
    EXPECT_EQ(c.httpToo, c.isExpected(LookupChannel("http"))) << c.type;
    // One channel serves every scheme of a configuration.
    EXPECT_EQ(LookupChannel("ftp"), LookupChannel("rtsp"));
    EXPECT_EQ(defaultChannel_, LookupChannel("")) << c.type;
    EXPECT_EQ(defaultChannel_, LookupChannel("gopher")) << c.type;

    ProxySettings settings;
    EXPECT_EQ(c.type, GetProxySettings(settings));
    EXPECT_EQ("127.0.0.1", settings.host);
    EXPECT_EQ(1080, settings.port);
    EXPECT_EQ("user", settings.user);
    EXPECT_EQ("secret", settings.password);
  }
}

TEST_F(ChannelRegistryTest, SwitchingTypes) {
  // SOCKS5, then none: every scheme is direct again.
  session_.SetProxy(kProxySocks5, proxy_, "", "");
  session_.SetProxy(kProxyNone, InetAddress(), "", "");
  EXPECT_EQ(defaultChannel_, LookupChannel("http"));
  EXPECT_EQ(defaultChannel_, LookupChannel("ftp"));
  ProxySettings settings;
  EXPECT_EQ(kProxyNone, GetProxySettings(settings));

  // The HTTP proxy type leaves "http" as it was before.
  session_.SetProxy(kProxySocks4, proxy_, "", "");
  // This is the SOCKS4 channel, so the kProxyHttp call below leaves a mixed registry: "ftp" on
  // HTTP, "http" still on SOCKS4.
  ChannelRef before = LookupChannel("http");
  session_.SetProxy(kProxyHttp, proxy_, "", "");
  EXPECT_TRUE(Is<HttpChannel>(LookupChannel("ftp")));
  EXPECT_EQ(before, LookupChannel("http"));

  // An unknown type is stored, the registry left alone.
  session_.SetProxy(7, proxy_, "", "");
  EXPECT_EQ(7, GetProxyType());
  EXPECT_TRUE(Is<HttpChannel>(LookupChannel("ftp")));
}

TEST_F(ChannelRegistryTest, UnresolvableProxyChangesNothing) {
  session_.SetProxy(kProxySocks5, proxy_, "", "");
  ChannelRef before = LookupChannel("ftp");
  // Names under .invalid never resolve. The empty address in the next call counts as unusable as
  // well, so both the stored type and the SOCKS5 channel stay.
  session_.SetProxy(kProxySocks4, InetAddress("no-such-host.invalid", 1080, true), "", "");
  session_.SetProxy(kProxyHttp, InetAddress(), "", "");
  EXPECT_EQ(kProxySocks5, GetProxyType());
  EXPECT_EQ(before, LookupChannel("ftp"));
}

TEST_F(ChannelRegistryTest, RegisterAndClear) {
  ChannelRef mine(new DirectChannel(3));
  RegisterChannel(mine, "ftp");
  EXPECT_EQ(mine, LookupChannel("ftp"));
  EXPECT_EQ(defaultChannel_, LookupChannel("FTP"));  // schemes are case-sensitive
  ClearChannels();
  EXPECT_EQ(defaultChannel_, LookupChannel("ftp"));

  ChannelRef newDefault(new DirectChannel(5));
  RegisterChannel(newDefault, "");
  EXPECT_EQ(newDefault, LookupChannel("http"));
  ClearChannels();
  // ClearChannels drops the scheme entries but keeps the one under "".
  EXPECT_EQ(newDefault, LookupChannel(""));
  // Without this, later tests would take newDefault as their default channel.
  RegisterChannel(defaultChannel_, "");
}

TEST_F(ChannelRegistryTest, ALookedUpChannelOutlivesItsReplacement) {
  session_.SetProxy(kProxySocks5, proxy_, "", "");
  ChannelRef inUse = LookupChannel("http");
  EXPECT_EQ(5, inUse.use_count());  // four schemes in the registry, and ours
  session_.SetProxy(kProxyNone, InetAddress(), "", "");
  // The switch released the registry's four references; ours alone keeps the channel alive for a
  // transfer still using it.
  EXPECT_EQ(1, inUse.use_count());
  EXPECT_TRUE(Is<Socks5Channel>(inUse));
}

TEST_F(ChannelRegistryTest, LookupsWhileAnotherThreadReconfigures) {
  std::atomic<bool> done{false};
  std::atomic<int> empty{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!done) {
        ChannelRef c = LookupChannel("http");
        ProxySettings settings;
        GetProxySettings(settings);
        // The type found depends on timing, so the only demand is that a lookup in the middle of a
        // switch gets some channel.
        if (!c) ++empty;
      }
    });
  const int32_t types[] = {kProxySocks5, kProxySocks4, kProxyHttp, kProxyHttpConnect, kProxyNone};
  // 2000 calls give each type 400 turns; the last, i = 1999, has index 4, kProxyNone, so the
  // registry ends up direct.
  for (int i = 0; i < 2000; ++i) session_.SetProxy(types[i % 5], proxy_, "u", "p");
  done = true;
  // The readers use done and empty by reference, so they must have ended before the count is read
  // and the locals go away.
  for (auto& r : readers) r.join();
  EXPECT_EQ(0, empty.load());
}

}  // namespace
