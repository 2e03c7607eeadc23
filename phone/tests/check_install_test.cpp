// The check-install request against the stand-in platform server, which decodes what it got with
// the reference codec and answers the game list of check_install_games.json.
#include "phone/check_install.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/deployment_settings.h"
#include "foundation/general.h"
#include "foundation/tests/recording_window.h"
#include "foundation/tests/temp_folder.h"
#include "phone/job_records.h"
#include "phone/phone_session_state.h"
#include "protocol/hall_records.h"
#include "tests/tools/platform-server/platform_server_support.h"

using platformtest::PlatformServer;

namespace {

// Game names are kept in the system code page, so expected names go through the same conversion.
// Their bytes depend on the machine and cannot be written as a literal.
std::string Ansi(const wchar_t* text) {
  std::string out;
  WideToMultiByteString(text, out, CP_ACP);
  return out;
}

TGameInfo Game(int64_t id, const char* name) {
  TGameInfo game;
  game.gameId = id;
  game.gameName = name;
  return game;
}

class CheckInstallTest : public ::testing::Test {
 protected:
  CheckInstallTest() : windows(Options()), model(folder.path()) {}

  // Static because the constructor calls it while the members are still being built.
  static wintest::RecordingWindows::Options Options() {
    wintest::RecordingWindows::Options options;
    options.messages = {CMD_WM_JOB_ACQUIRED_GAME_LSIT};
    return options;
  }

  void SetUp() override {
    // Proxy variables set on the machine could lead the request away from the local server, so
    // they are cleared before anything is sent.
    platformtest::ClearProxyEnvironment();
    bus.context->SetPhoneDataModel(&model);
    GetPhoneSessionState().logicWindow.store(windows.Window());
  }

  // The session state and the deployment settings outlive the fixture. Left alone, the hall info,
  // apps, game list and server address of one test would shape the request of the next.
  void TearDown() override {
    PhoneSessionState& state = GetPhoneSessionState();
    state.logicWindow.store(nullptr);
    state.SetHallInfo(TBodyHallInfo2PCRsp());
    state.SetInstalledApps({});
    state.serverGameList = HallGameList();
    SetDeploymentSettings(DeploymentSettings());
  }

  // Replaces the whole settings, with all but the hall server at their defaults. The tests call it
  // after Start has succeeded, when the server has an address to give.
  void UseServer(const PlatformServer& server) {
    DeploymentSettings settings;
    settings.gameHallServer = server.HostSetting();
    SetDeploymentSettings(settings);
  }

  // Runs the step on a fresh packet; the answer, or code -1 when none was written.
  ActionResult Respond() {
    KVPacket packet;
    RespondCheckInstallApp(bus.context.get(), packet);
    ActionResult answer;
    packet.GetRecord(kKeyActionResult, answer);
    return answer;
  }

  // Waits up to 5000 ms, in steps of 5, for the first message of any kind and then counts the
  // game-list notices. Since it stops at the first message, it suits a test that runs the step
  // once.
  size_t GameListNotices() {
    // Posted before the step returns; the window thread records it soon after.
    for (int waited = 0; waited < 5000 && windows.Calls().empty(); waited += 5) Sleep(5);
    return windows.Count(CMD_WM_JOB_ACQUIRED_GAME_LSIT);
  }

  // Members are built in this order, so the folder exists before the model that is given its path,
  // and it is removed after the model is gone.
  TempFolder folder;
  bustest::ContextBus bus;
  wintest::RecordingWindows windows;
  PhoneDataModel model;
};

TEST_F(CheckInstallTest, TheRequestCarriesThePhonesReportOrTheDefaultsInItsPlace) {
  PlatformServer server;
  ASSERT_TRUE(server.Start());
  UseServer(server);

  TBodyHallInfo2PCRsp replaced;
  // Sets just the identifier. The other fields stay empty, so this case also shows that defaults
  // are filled in field by field and not for the report as a whole.
  replaced.firstText = checkinstall::kReplacedIdentifier;
  TBodyHallInfo2PCRsp full;
  full.number = 9;
  full.firstText = "1300000000";
  full.secondText = "30001";
  full.device.platform = 2;
  full.device.screenRes = "720_1280";
  full.device.model = "SimPhone";
  full.device.osVersion = "19";
  full.device.brand = "SimBrand";  // not sent

  // Lines that must be the same in all three cases, whatever the phone reported. The device text4
  // stays at 160_160 even when the phone gives a screen size of its own.
  const std::vector<std::string> fixed = {"head.command=6", "head.number5=999",
                                          "client.number3=0", "client.number6=12345678",
                                          "client.clientName=pcHelper", "client.text8=",
                                          "client.text9=", "client.devices=1",
                                          "device.text4=160_160", "device.text2=",
                                          "device.text3=", "device.text5=", "device.text6="};
  struct Case {
    const char* what;
    TBodyHallInfo2PCRsp hall;
    std::vector<InstalledAppInfo> apps;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing reported yet", TBodyHallInfo2PCRsp(), {},
       {"client.firstClientNumber=3", "client.secondClientNumber=5",
        "client.identifier=1213621180", "client.text4=20003", "client.screenRes=480_800",
        "device.model=Nexus One", "device.osVersion=10", "apps=0"}},
      {"the identifier 1213621173 is sent as 1213621180", replaced, {},
       {"client.identifier=1213621180", "client.firstClientNumber=3"}},
      {"the phone's values and its apps", full, {{"com.pelmar.two", "3"}, {"com.other", "1.0"}},
       {"client.firstClientNumber=9", "client.secondClientNumber=2",
        "client.identifier=1300000000", "client.text4=30001", "client.screenRes=720_1280",
        "device.model=SimPhone", "device.osVersion=19", "apps=2", "app=com.pelmar.two 3",
        "app=com.other 1.0"}},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GetPhoneSessionState().SetHallInfo(c.hall);
    GetPhoneSessionState().SetInstalledApps(c.apps);
    EXPECT_TRUE(checkInstalled_fetchGameList());
    // The server keeps its requests across the cases and counts them from 1, so the index is
    // raised before it is used: the first case waits for one request and reads number 1.
    ASSERT_TRUE(server.WaitForRequests(++index, 5000));
    const platformtest::Recorded got = server.Request(index);
    EXPECT_EQ(got.Value("path"), "/trelohall/m");
    EXPECT_EQ(got.Value("decode_error"), "");
    for (const std::string& line : fixed) {
      // Splits at the first '=', so "client.text8=" expects an empty value.
      EXPECT_EQ(got.Value(line.substr(0, line.find('='))), line.substr(line.find('=') + 1)) << line;
    }
    std::vector<std::string> apps = got.Values("app");
    for (const std::string& line : c.lines) {
      const std::string key = line.substr(0, line.find('='));
      const std::string value = line.substr(line.find('=') + 1);
      if (key == "app") {
        // The key "app" occurs once per installed app, so it is looked up among all its values.
        // Their order is not checked; the separate "apps=" line checks the count.
        EXPECT_NE(std::find(apps.begin(), apps.end(), value), apps.end()) << line;
      } else {
        EXPECT_EQ(got.Value(key), value) << line;
      }
    }
  }

  // No apps at all is still a list: its head at tag 0 with a count of zero.
  GetPhoneSessionState().SetInstalledApps({});
  // Builds the request without sending it and unwraps the outer packet, because the bytes of the
  // inner body are what is compared.
  ramo::YvoBytes body;
  BuildCheckInstallRequest(body);
  HallPacket packet;
  ramo::YvoReader reader(body);
  packet.decode(reader);
  EXPECT_EQ(Hex(packet.request.body), "09 0C");
}

TEST_F(CheckInstallTest, GamesForUpdateClosedOrGreyBecomeThePhonesGameList) {
  PlatformServer server;
  ASSERT_TRUE(server.Start({"--hall-games", CHECK_INSTALL_GAMES}));
  UseServer(server);
  // A game from before the request, which must be gone afterwards: the new list replaces the old
  // one and is not added to it.
  model.AddGame(Game(99, "old"));

  const ActionResult answer = Respond();
  EXPECT_EQ(answer.code, kActionDone);
  EXPECT_EQ(answer.finishId, 0);
  EXPECT_EQ(GameListNotices(), 1u);
  const std::vector<wintest::WindowCall> calls = windows.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].wParam, 0u);
  EXPECT_EQ(calls[0].lParam, 0);

  const std::string name = Ansi(L"\u8fde\u8fde\u770b");
  const std::vector<TGameInfo> games = model.GetGames();
  // Three of the six games the server sends pass the filter; the whole list is checked further
  // down.
  ASSERT_EQ(games.size(), 3u);
  // The first id is 2 to the power of 33 plus 2, so a cut to 32 bits would turn it into 2. The id
  // -4 shows that negative ids come through as well.
  struct Expected {
    int64_t id;
    std::string name;
    int32_t number6;
    const char* pkg;
  } expected[] = {{8589934594LL, name, 22, "com.pelmar.two"},
                  {3, "closed", 33, "com.pelmar.three"},
                  {-4, "grey", 44, "com.pelmar.four"}};
  for (size_t i = 0; i < games.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(games[i].gameId, expected[i].id);
    EXPECT_EQ(games[i].gameName, expected[i].name);
    EXPECT_EQ(games[i].number6, expected[i].number6);
    EXPECT_EQ(games[i].pkgName, expected[i].pkg);
    // Everything else at its default.
    TGameInfo rest = games[i];
    // Clears the four fields checked above and compares the encoding of what is left with that of
    // a new record. A further field that gets copied and encoded fails here without being named.
    rest.gameId = 0;
    rest.gameName.clear();
    rest.number6 = 0;
    rest.pkgName.clear();
    ramo::YvoWriter a, b;
    rest.encode(a);
    TGameInfo().encode(b);
    EXPECT_EQ(Hex(a.getBytes()), Hex(b.getBytes()));
  }

  // The server's whole list is kept, its names in the system code page.
  const HallGameList& kept = GetPhoneSessionState().serverGameList;
  ASSERT_EQ(kept.games.size(), 6u);
  EXPECT_EQ(kept.games[1].gameName, name);
  // This text is kept in the session's list, while the phone's games were just found to hold
  // nothing beyond their four fields.
  EXPECT_EQ(kept.games[1].text5, "not copied");
  EXPECT_EQ(kept.text1, "first");
  EXPECT_EQ(kept.text2, "second");
}

TEST_F(CheckInstallTest, TheLogicWindowIsToldWhateverTheServerAnswers) {
  // A reply packet whose body is no game list (its required list is missing).
  HallRspPacket badList;
  {
    ramo::YvoWriter writer;
    writer.writeString("x", 1);
    badList.response.body = writer.getBytes();
  }
  ramo::YvoWriter badListWriter;
  badList.encode(badListWriter);

  // With ok false the step answers failure and the old game stays, so gamesAfter is 1. With ok
  // true the list is replaced by an empty one and gamesAfter is 0. A 200 whose body is no reply
  // packet counts as an empty list, but a reply packet with a broken list counts as a failure.
  struct Case {
    const char* what;
    std::vector<std::string> args;  // empty host: nothing listens
    bool start;
    bool ok;
    size_t gamesAfter;
  } cases[] = {
      {"404", {"--hall-status", "404"}, true, false, 1},
      {"no server", {}, false, false, 1},
      {"a reply packet whose game list does not decode",
       {"--hall-body-hex", Hex(badListWriter.getBytes())}, true, false, 1},
      {"an empty 200", {}, true, true, 0},
      {"a 200 that is no reply packet", {"--hall-body-hex", "0a10"}, true, true, 0},
  };
  size_t notices = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again with exactly one known game, so the count afterwards tells whether
    // the list was kept or replaced.
    model.ClearGames();
    model.AddGame(Game(99, "kept"));
    PlatformServer server;
    if (c.start) {
      ASSERT_TRUE(server.Start(c.args));
      UseServer(server);
    } else {
      DeploymentSettings settings;
      settings.gameHallServer = "127.0.0.1:1";
      SetDeploymentSettings(settings);
    }
    const ActionResult answer = Respond();
    if (c.ok) {
      EXPECT_EQ(answer.code, kActionDone);
      EXPECT_EQ(answer.finishId, 0);
      EXPECT_EQ(answer.text, "");
    } else {
      EXPECT_EQ(answer.code, kActionFailed);
      EXPECT_EQ(answer.finishId, 7777777);
      EXPECT_EQ(answer.text, "checkInstalled_fetchGameList() Failed.");
    }
    const std::vector<TGameInfo> games = model.GetGames();
    EXPECT_EQ(games.size(), c.gamesAfter);
    if (!games.empty()) {
      EXPECT_EQ(games[0].gameId, 99);
    }
    // Messages add up over the cases, so the expected count rises by one each time. An equal count
    // shows that each case sent exactly one notice, the failed ones included.
    ++notices;
    for (int waited = 0; waited < 5000 && windows.Calls().size() < notices; waited += 5) Sleep(5);
    EXPECT_EQ(windows.Count(CMD_WM_JOB_ACQUIRED_GAME_LSIT), notices);
  }
}

TEST_F(CheckInstallTest, WithoutTheLogicWindowNothingIsAskedNorAnswered) {
  PlatformServer server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  // The server is running and set as the hall server, so a request would reach it. The missing
  // window is thus the one reason for the step to stop early.
  GetPhoneSessionState().logicWindow.store(nullptr);
  model.AddGame(Game(99, "kept"));

  // Uses a packet of its own and not Respond, because the point is that no answer record exists at
  // all.
  KVPacket packet;
  RespondCheckInstallApp(bus.context.get(), packet);
  EXPECT_EQ(packet.Find(kKeyActionResult), nullptr);
  // The POST would have been recorded before its answer came back.
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(model.GetGames().size(), 1u);
}

}  // namespace
