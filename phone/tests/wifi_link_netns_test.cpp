// The Wi-Fi channel against the Wi-Fi peer of the simulated phone (tests/tools/phone-sim/
// wifi_peer.py), over the real network of a namespace pair that wifi_netns_run.sh makes: this
// program runs in the PC's namespace, whose only address is 10.200.0.1, the peer in the phone's,
// with its own address 10.200.0.2, a second one for a phone that comes back and a foreign host's.
// Started any other way it skips: its discovery sweeps every host of the PC's private networks.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/md5.h"
#include "foundation/socket_helpers.h"
#include "phone/phone_session_state.h"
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
  std::map<std::string, std::string> Stats() { return Pairs("stats"); }
  int Count(const std::string& name) { return std::atoi(Stats()[name].c_str()); }
  // The answer of a counting request ("stats", "installs", "acks", "uninstalls") as name=value
  // pairs.
  std::map<std::string, std::string> Pairs(const std::string& request) {
    std::map<std::string, std::string> out;
    std::istringstream words(Ask(request));
    std::string word;
    while (words >> word) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
  }

  struct Fetch {
    bool ended = false;
    long bytes = 0;
    std::string md5;
    std::string end;  // done, closed, idle or reset
  };
  // Starts a fetch ("fetch NAME LENGTH [options]"); its id, 0 when refused.
  int StartFetch(const std::string& request) {
    const std::string answer = Ask("fetch " + request);
    return answer.compare(0, 3, "OK ") == 0 ? std::atoi(answer.c_str() + 3) : 0;
  }
  Fetch FetchResult(int id) {
    Fetch out;
    std::istringstream entries(Ask("fetches").substr(3));
    std::string entry;
    while (std::getline(entries, entry, ';')) {
      std::istringstream fields(entry);
      std::string idText, bytes, md5, end;
      std::getline(fields, idText, ':');
      std::getline(fields, bytes, ':');
      std::getline(fields, md5, ':');
      std::getline(fields, end, ':');
      if (std::atoi(idText.c_str()) != id) continue;
      out.ended = true;
      out.bytes = std::atol(bytes.c_str());
      out.md5 = md5;
      out.end = end;
    }
    return out;
  }
  Fetch WaitFetch(int id) {
    Fetch result;
    WaitUntil([&] { return (result = FetchResult(id)).ended; }, 60000);
    return result;
  }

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

// ---- Installs, file sends and uninstalls over the link ----

constexpr uint64_t kGameIdBase = (2ull << 32) + 5;  // a base whose low half is not 0

std::string Md5Hex(const ByteVector& bytes) {
  unsigned char digest[16];
  Md5Digest(bytes.data(), bytes.size(), digest);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

ByteVector Pattern(size_t size, uint32_t seed) {
  ByteVector out(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

int32_t Int(const KVPacketPtr& packet, int32_t key) {
  int32_t value = -12345;
  if (packet) packet->GetInt32(key, value);
  return value;
}

std::string Text(const KVPacketPtr& packet, int32_t key) {
  std::string value = "<none>";
  if (packet) packet->GetString(key, value);
  return value;
}

class WifiInstall : public WifiLink {
 protected:
  void SetUp() override {
    if (!std::getenv("PM_WIFI_PEER_CONTROL")) GTEST_SKIP() << "runs only inside its network namespaces";
    StartRspInfo start;
    start.gameIdBase = kGameIdBase;
    rig.Context().SetStartRsp(start);
    GetPhoneSessionState().mainWindow = rig.Windows().Window(1);
    ASSERT_TRUE(peer.Ready());
    ASSERT_EQ(peer.Ask("reset"), "OK");
    ASSERT_EQ(peer.Ask("code k7q2"), "OK");
    ASSERT_EQ(peer.Ask("keepalive on"), "OK");
    WifiOptions options;
    options.configDir = folder.path();
    options.downloadDir = downloads.path();
    rig.Start(options);
    ASSERT_NE(rig.channel->TcpServer(), 0u);
    Link("k7q2");
  }
  void TearDown() override { GetPhoneSessionState().mainWindow = nullptr; }

  // The install request of the task objects for a file of the download folder.
  void RequestInstall(const std::string& name, int32_t gameId, uint32_t length, const std::string& pkg) {
    KVPacket* request = new KVPacket;
    request->SetString(CWifi2Phone::kKeyFileName, name);
    request->SetInt32(CWifi2Phone::kKeyGameId, gameId);
    request->SetUInt32(CWifi2Phone::kKeyFileLength, length);
    request->SetString(CWifi2Phone::kKeyText, pkg);
    request->SetInt8(CWifi2Phone::kKeyInstallType, 1);
    request->SetInt32(CWifi2Phone::kKeyServerId, 30);
    request->SetInt32(CWifi2Phone::kKeyVersion, 31);
    request->SetString(CWifi2Phone::kKeyText7, "seven");
    rig.Post(REQ_CMD_WIFI_INSTALLAPK, request);
  }
  void WaitInstalls(int count) {
    ASSERT_TRUE(WaitUntil([&] { return std::atoi(peer.Pairs("installs")["count"].c_str()) >= count; }));
  }

  TempFolder downloads;
};

TEST_F(WifiInstall, FilesArriveIntactAndEachSendReportsItsOwnGame) {
  const ByteVector small = Pattern(300, 1);
  const ByteVector large = Pattern(1048576 + 262144, 2);
  downloads.WriteAll("small.apk", small);
  downloads.WriteAll("large.apk", large);
  RequestInstall("small.apk", 7, 300, "com.sim.small");
  RequestInstall("large.apk", 8, static_cast<uint32_t>(large.size()), "com.sim.large");
  WaitInstalls(2);
  EXPECT_EQ(peer.Pairs("installs")["last"],
            "large.apk:" + std::to_string(kGameIdBase + 8) + ":1310720:1:com.sim.large:30:31:seven");

  // Both asked for after the second request made game 8 the current one.
  const int first = peer.StartFetch("small.apk 300");
  const int second = peer.StartFetch("large.apk 1310720");
  const PeerControl::Fetch smallFetch = peer.WaitFetch(first);
  const PeerControl::Fetch largeFetch = peer.WaitFetch(second);
  EXPECT_EQ(smallFetch.end, "done");
  EXPECT_EQ(smallFetch.bytes, 300);
  EXPECT_EQ(smallFetch.md5, Md5Hex(small));
  EXPECT_EQ(largeFetch.end, "done");
  EXPECT_EQ(largeFetch.bytes, 1310720);
  EXPECT_EQ(largeFetch.md5, Md5Hex(large));

  ASSERT_TRUE(WaitUntil([&] { return rig.Notices(CMD_WIN_WIFI_FILE_SENT).size() >= 2; }));
  std::vector<int32_t> games;
  for (const KVPacketPtr& notice : rig.Notices(CMD_WIN_WIFI_FILE_SENT)) games.push_back(Int(notice, 13));
  std::sort(games.begin(), games.end());
  EXPECT_EQ(games, (std::vector<int32_t>{7, 8}));
  EXPECT_TRUE(rig.Notices(CMD_WIN_WIFI_RESULT).empty());
}

TEST_F(WifiInstall, InstallRepliesAndResultsReachTheWindows) {
  // Status 2 is no outcome; status 3 is a failure.
  ASSERT_EQ(peer.Ask("install-reply 2"), "OK");
  RequestInstall("a.apk", 7, 10, "com.sim.a");
  WaitInstalls(1);
  ASSERT_EQ(peer.Ask("install-reply 3"), "OK");
  RequestInstall("b.apk", 9, 10, "com.sim.b");
  ASSERT_TRUE(WaitUntil([&] { return !rig.Notices(CMD_WIN_WIFI_RESULT).empty(); }));

  // Results: status 3 fails whatever the result says; an id equal to the base keeps its low half.
  const std::string base = std::to_string(kGameIdBase);
  ASSERT_EQ(peer.Ask("result failed " + std::to_string(kGameIdBase + 9) + " 1 3"), "OK");
  ASSERT_EQ(peer.Ask("result installed " + std::to_string(kGameIdBase + 10) + " 1 2"), "OK");
  ASSERT_EQ(peer.Ask("result atbase " + base + " 1 2"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return rig.Notices(CMD_WIN_WIFI_RESULT).size() >= 4; }));
  Sleep(200);

  const std::vector<KVPacketPtr> results = rig.Notices(CMD_WIN_WIFI_RESULT);
  ASSERT_EQ(results.size(), 4u);
  const struct {
    int32_t game;
    int32_t result;
    const char* text;
  } expected[] = {{9, 0, "install b.apk"}, {9, 0, "failed"}, {10, 1, "installed"}, {5, 1, "atbase"}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(Int(results[i], 13), expected[i].game);
    EXPECT_EQ(Int(results[i], 33), expected[i].result);
    EXPECT_EQ(Text(results[i], 29), expected[i].text);
  }

  // Each result is answered with its text and id, and reaches the main window whole.
  ASSERT_TRUE(WaitUntil([&] { return peer.Pairs("acks")["count"] == "3"; }));
  EXPECT_EQ(peer.Pairs("acks")["last"], "atbase:" + base);
  ASSERT_TRUE(WaitUntil([&] { return rig.InstallResults().size() >= 3; }));
  const WifiInstallResult first = rig.InstallResults().front();
  EXPECT_EQ(first.text, "failed");
  EXPECT_EQ(first.gameId, static_cast<int64_t>(kGameIdBase + 9));
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.status, 3);
  EXPECT_EQ(first.pkgName, "com.sim.new");
  EXPECT_EQ(first.gameName, "New");
}

TEST_F(WifiInstall, AnUninstallAnswerReachesTheLogicWindow) {
  KVPacket* request = new KVPacket;
  request->SetString(CWifi2Phone::kKeyFileName, "com.sim.one");
  request->SetInt32(CWifi2Phone::kKeyGameId, 11);
  rig.Post(REQ_CMD_WIFI_UNINSTALL, request);
  ASSERT_TRUE(WaitUntil([&] { return !rig.UninstallTexts().empty(); }));
  EXPECT_EQ(peer.Pairs("uninstalls")["last"], "com.sim.one:" + std::to_string(kGameIdBase + 11));
  const WifiUninstallText text = rig.UninstallTexts().front();
  EXPECT_EQ(text.packageName, "com.sim.one");
  EXPECT_EQ(text.result, 1);  // the phone's success
  EXPECT_EQ(text.reserved, 5);
}

TEST_F(WifiInstall, FileRequestsThatAreNotServed) {
  const ByteVector small = Pattern(300, 3);
  downloads.WriteAll("small.apk", small);
  downloads.WriteAll("CON.apk", small);
  const struct {
    const char* request;
    long bytes;
    const char* end;
  } cases[] = {
      {"CON.apk 300", 0, "closed"},         // a device name
      {"small.apk. 300", 0, "closed"},      // a name ending in a dot
      {".. 300", 0, "closed"},
      {"..\\small.apk 300", 0, "closed"},
      {"missing.apk 300", 0, "closed"},
      {"small.apk 300 from 10.200.0.9", 0, "idle"},  // not the linked phone
      {"small.apk 300 twice", 300, "done"},          // the second request on the connection
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const int id = peer.StartFetch(c.request);
    ASSERT_NE(id, 0);
    const PeerControl::Fetch fetch = peer.WaitFetch(id);
    EXPECT_EQ(fetch.end, c.end);
    EXPECT_EQ(fetch.bytes, c.bytes);
  }
  EXPECT_TRUE(rig.Notices(CMD_WIN_WIFI_RESULT).empty());
}

TEST_F(WifiInstall, APeerThatResetsMidFileGetsOneFailureNotice) {
  const ByteVector large = Pattern(8 * 1048576, 4);
  downloads.WriteAll("large.apk", large);
  RequestInstall("large.apk", 12, static_cast<uint32_t>(large.size()), "com.sim.large");
  WaitInstalls(1);
  const int id = peer.StartFetch("large.apk 8388608 reset-after 65536");
  EXPECT_EQ(peer.WaitFetch(id).end, "reset");
  ASSERT_TRUE(WaitUntil([&] { return !rig.Notices(CMD_WIN_WIFI_RESULT).empty(); }));
  Sleep(1000);  // a notice per tick would show by now
  const std::vector<KVPacketPtr> results = rig.Notices(CMD_WIN_WIFI_RESULT);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(Int(results[0], 13), 12);
  EXPECT_EQ(Int(results[0], 33), 0);
  EXPECT_TRUE(rig.Notices(CMD_WIN_WIFI_FILE_SENT).empty());
}

}  // namespace
