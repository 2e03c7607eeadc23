// The Wi-Fi channel against the Wi-Fi peer of the simulated phone (tests/tools/phone-sim/
// wifi_peer.py), over the real network of a namespace pair that wifi_netns_run.sh makes: this
// program runs in the PC's namespace, whose only address is 10.200.0.1, the peer in the phone's,
// with its own address 10.200.0.2, a second one for a phone that comes back and a foreign host's.
// Started any other way it skips: its discovery sweeps every host of the PC's private networks.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/socket_helpers.h"
#include "foundation/tests/temp_folder.h"
#include "phone/tests/wifi_test_support.h"

using bustest::WaitUntil;

namespace {

constexpr char kPhoneAddress[] = "10.200.0.2";
constexpr char kNewPhoneAddress[] = "10.200.0.3";
constexpr char kForeignAddress[] = "10.200.0.9";
constexpr int kLongWait = 30000;

// The peer's control connection: one request a line, one answer line.
class PeerControl {
 public:
  PeerControl() {
    const char* where = std::getenv("PM_WIFI_PEER_CONTROL");
    if (!where) return;
    const std::string text(where);
    const size_t colon = text.find(':');
    socket_ = TcpConnect(inet_addr(text.substr(0, colon).c_str()),
                         htons(static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1))), 0, false, false);
  }
  ~PeerControl() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  bool Ready() const { return socket_ != INVALID_SOCKET; }

  std::string Ask(const std::string& request) {
    const std::string line = request + "\n";
    if (SocketSend(socket_, line.data(), static_cast<int>(line.size())) != static_cast<int>(line.size())) {
      return "ERR send";
    }
    std::string answer;
    char c = 0;
    while (recv(socket_, &c, 1, 0) == 1 && c != '\n') answer += c;
    return answer;
  }
  // The stats answer as name=value pairs.
  std::map<std::string, std::string> Stats() {
    std::map<std::string, std::string> out;
    std::istringstream words(Ask("stats"));
    std::string word;
    while (words >> word) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
  }
  int Count(const std::string& name) { return std::atoi(Stats()[name].c_str()); }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

class WifiLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PM_WIFI_PEER_CONTROL")) GTEST_SKIP() << "runs only inside its network namespaces";
    ASSERT_TRUE(peer.Ready());
    ASSERT_EQ(peer.Ask("reset"), "OK");
    ASSERT_EQ(peer.Ask("code k7q2"), "OK");
    ASSERT_EQ(peer.Ask(std::string("from ") + kPhoneAddress), "OK");
    ASSERT_EQ(peer.Ask("keepalive on"), "OK");
    WifiOptions options;
    options.configDir = folder.path();  // no "wifi.txt": no start-up connect
    rig.Start(options);
    ASSERT_NE(rig.channel->UdpConnection(), 0u);
  }

  // Connects with the code and waits for the accepted hall information.
  void Link(const std::string& code, size_t hallInfosBefore = 0) {
    rig.Connect(code);
    ASSERT_TRUE(WaitUntil([&] { return rig.HallInfos().size() > hallInfosBefore; }, kLongWait));
  }

  WinsockInit winsock;
  TempFolder folder;
  PeerControl peer;
  wifitest::WifiRig rig;
};

TEST_F(WifiLink, DiscoveryLinksOnlyWithThePhonesCode) {
  rig.Connect("wrong9");
  // Two passes reach the phone and its answer with its own code is not taken.
  ASSERT_TRUE(WaitUntil([&] { return peer.Count("discoveries") >= 2; }, kLongWait));
  std::map<std::string, std::string> stats = peer.Stats();
  EXPECT_EQ(stats["code"], "wrong9");
  EXPECT_EQ(stats["addresses"], "10.200.0.1:16830");
  EXPECT_EQ(stats["hallinfo"], "0");
  EXPECT_TRUE(rig.HallInfoNotices().empty());

  // The code in other letter case is the phone's.
  Link("K7Q2");
  stats = peer.Stats();
  EXPECT_EQ(stats["hallinfo"], "1");
  EXPECT_EQ(stats["code"], "k7q2");
  ASSERT_TRUE(WaitUntil([&] { return !rig.HallInfoNotices().empty(); }));
  EXPECT_EQ(rig.HallInfoNotices(), std::vector<int32_t>{1});
  EXPECT_EQ(rig.GameListNotices(), std::vector<WPARAM>{0});

  const WifiHallInfoRsp info = rig.HallInfos().front();
  EXPECT_EQ(info.PhoneName(), "SimPhone W");
  EXPECT_EQ(info.PhoneFreeSpace(), 3ll << 30);
  EXPECT_EQ(info.CardFreeSpace(), 5ll << 20);
  ASSERT_EQ(info.games.size(), 2u);
  EXPECT_EQ(info.games[1].pkgName, "com.sim.two");

  ASSERT_TRUE(rig.Model().HasDownloadAppInfo());
  const DownloadAppInfo app = rig.Model().GetDownloadAppInfo();
  EXPECT_EQ(app.gameId, 1002);
  EXPECT_EQ(app.device.brand, "simbrand");
  EXPECT_EQ(app.channel, "wifi-channel");
  EXPECT_EQ(app.vendorId, "");  // the Wi-Fi record's identity is not the download identity
}

TEST_F(WifiLink, KeepAlivesHoldTheLinkAndSilenceEndsIt) {
  Link("k7q2");
  // Longer than the silence limit, with keep-alives: still linked.
  Sleep(14000);
  EXPECT_EQ(rig.HallInfoNotices(), std::vector<int32_t>{1});
  EXPECT_TRUE(rig.Model().HasDownloadAppInfo());

  ASSERT_EQ(peer.Ask("keepalive off"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return rig.HallInfoNotices().size() >= 2; }, kLongWait));
  EXPECT_EQ(rig.HallInfoNotices(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(rig.GameListNotices(), (std::vector<WPARAM>{0, 1}));
  EXPECT_FALSE(rig.Model().HasDownloadAppInfo());
}

TEST_F(WifiLink, AForeignHostChangesNothing) {
  Link("k7q2");
  const uint32_t refusedBefore = rig.Bus().GetDrops().foreignCommands.load();
  // Commands the link never carries, and the phone's own commands from another host.
  for (const char* request : {"301", "2099", "1026", "2054 hallinfo", "2055 disconnect", "2049"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(peer.Ask(std::string("send ") + kForeignAddress + " " + request), "OK");
  }
  ASSERT_TRUE(WaitUntil([&] { return rig.Bus().GetDrops().foreignCommands.load() >= refusedBefore + 3; }));
  // The shared datagram connection still works and the link is the phone's: a hall-information
  // request reaches it.
  rig.Post(REQ_CMD_WIFI_HALLINFO, new KVPacket);
  ASSERT_TRUE(WaitUntil([&] { return peer.Count("hallinfo") >= 2; }));
  ASSERT_TRUE(WaitUntil([&] { return rig.HallInfos().size() >= 2; }));
  EXPECT_EQ(rig.HallInfoNotices(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(rig.GameListNotices(), (std::vector<WPARAM>{0, 0}));
  EXPECT_EQ(rig.Bus().GetDrops().foreignCommands.load(), refusedBefore + 3);
}

TEST_F(WifiLink, APhoneThatComesBackFromANewAddressLinksAgain) {
  Link("k7q2");
  ASSERT_EQ(peer.Ask("keepalive off"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return rig.HallInfoNotices().size() >= 2; }, kLongWait));

  ASSERT_EQ(peer.Ask(std::string("from ") + kNewPhoneAddress), "OK");
  ASSERT_EQ(peer.Ask("keepalive on"), "OK");
  Link("k7q2", 1);
  // The peer counts only the requests that reach its current address.
  EXPECT_EQ(peer.Count("hallinfo"), 2);
  EXPECT_EQ(rig.HallInfoNotices(), (std::vector<int32_t>{1, 0, 1}));

  // The old address is not the phone any more: its disconnect does nothing, and the link still
  // answers at the new one.
  ASSERT_EQ(peer.Ask(std::string("send ") + kPhoneAddress + " 2055 disconnect"), "OK");
  rig.Post(REQ_CMD_WIFI_HALLINFO, new KVPacket);
  ASSERT_TRUE(WaitUntil([&] { return rig.HallInfos().size() >= 3; }));
  EXPECT_EQ(rig.HallInfoNotices(), (std::vector<int32_t>{1, 0, 1, 1}));

  // A disconnect counts only with the code as the PC keeps it, in lower case; then the phone's
  // own disconnect ends the link.
  ASSERT_EQ(peer.Ask("code K7Q2"), "OK");
  ASSERT_EQ(peer.Ask(std::string("send ") + kNewPhoneAddress + " 2055 disconnect"), "OK");
  ASSERT_EQ(peer.Ask("code k7q2"), "OK");
  rig.Post(REQ_CMD_WIFI_HALLINFO, new KVPacket);
  ASSERT_TRUE(WaitUntil([&] { return rig.HallInfos().size() >= 4; }));
  EXPECT_EQ(rig.HallInfoNotices(), (std::vector<int32_t>{1, 0, 1, 1, 1}));
  ASSERT_EQ(peer.Ask(std::string("send ") + kNewPhoneAddress + " 2055 disconnect"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return rig.HallInfoNotices().size() >= 6; }));
  EXPECT_EQ(rig.HallInfoNotices(), (std::vector<int32_t>{1, 0, 1, 1, 1, 0}));
}

}  // namespace
