// The phone link channel against the simulated hall app listening on 127.0.0.1:13628 itself, on
// a running bus, with a recording stand-in for the bring-up channel and a temporary
// configuration folder.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/comm_mgr.h"
#include "foundation/context/app_context.h"
#include "foundation/general.h"
#include "foundation/process_values.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/socket_test_support.h"
#include "foundation/tests/temp_folder.h"
#include "phone/job_records.h"
#include "phone/pc2phone.h"
#include "phone/phone_session_state.h"
#include "phone/phone_sinks.h"
#include "phone/tests/hall_app_peer.h"
#include "phone/tests/link_peer.h"
#include "protocol/phone_codec.h"

using bustest::WaitUntil;
using phonetest::HallAppPeer;

namespace {

// Gives two lowercase digits for each byte, high half first, so 0xFE becomes "fe". The results can
// be joined: two frames turned to text and appended are still two frames back to back, which the
// dropped-commands test relies on.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A 0xFE frame as the hall app would write it: `command`, its body the given envelopes.
std::vector<uint8_t> PhoneFrame(uint32_t command, const std::vector<std::vector<uint8_t>>& envelopes) {
  // The envelopes are laid end to end with nothing between them, since each carries its own
  // length. An empty list gives a frame with a command and no body.
  std::string body;
  for (const std::vector<uint8_t>& e : envelopes) body.append(e.begin(), e.end());
  return sockettest::Frame(command, body);
}

// Builds a packet that holds a single int32, enough for the commands here that read one key.
KVPacketPtr With(int32_t key, int32_t value) {
  KVPacketPtr packet(new KVPacket);
  packet->SetInt32(key, value);
  return packet;
}

class PhoneLinkTest : public ::testing::Test {
 protected:
  // The bus exists before the context that points at it, and the context before the two channels
  // that take it. The dispatch thread starts only once both channels are built, so it never runs
  // over a half-built set.
  PhoneLinkTest() {
    // Being static, Winsock is started once, by the first fixture built, and stays up for the
    // tests after it.
    static WinsockInit winsock;
    commMgr.reset(new CCommMgr(0, "", 0, "", ""));
    context.reset(new AppContext(commMgr.get(), config.path()));
    commMgr->SetContext(context.get());
    bringUp.reset(new bustest::RecordingChannel(context.get(), CMD_ADB2PHONE_BEG, CMD_ADB2PHONE_END));
    link.reset(new CPC2Phone(context.get(), nullptr));
    dispatcher = std::thread([this] { commMgr->DispatchLoop(); });
    // The session state is shared by the whole process, and the job link test leaves this flag
    // set, so each test begins by clearing it.
    GetPhoneSessionState().serviceConnectionFlag.store(false);
  }
  // The dispatch thread is stopped and joined before anything is freed, as it may be inside a
  // channel's handler. The rest goes in the reverse order of construction: channels, then the
  // context they use, then the bus.
  ~PhoneLinkTest() override {
    commMgr->RequestStop();
    dispatcher.join();
    link.reset();
    bringUp.reset();
    context.reset();
    commMgr.reset();
  }

  // The check stands here and not in the constructor because a fatal gtest assertion returns from
  // its function and cannot be used in a constructor.
  void SetUp() override { ASSERT_TRUE(peer.Ready()) << "the simulated hall app did not start"; }

  // The default argument is evaluated at each call, so two posts without a packet never share one.
  void Post(uint32_t command, KVPacketPtr packet = KVPacketPtr(new KVPacket)) {
    commMgr->Post(ConnInfo(), command, std::move(packet));
  }
  // Counts over the whole test, not since the last call. Callers either take the count beforehand
  // and wait for it to grow, or compare with the total of the test so far.
  size_t Notices(uint32_t command) {
    size_t n = 0;
    for (const bustest::Call& call : bringUp->Calls()) n += call.command == command ? 1 : 0;
    return n;
  }
  // Opens the main link and waits until the hall app has it.
  void Connect() {
    // Taken before the post so that Connect can be called again in the same test: the second call
    // waits for a second notice instead of being satisfied by the first.
    const size_t before = Notices(CMD_ADB2PHONE_LINKOPENED);
    Post(CMD_CREATE_CONNECTION);
    ASSERT_TRUE(WaitUntil([&] { return Notices(CMD_ADB2PHONE_LINKOPENED) > before; }));
    ASSERT_NE(link->MainLink(), 0u);
    // The notice tells only of this side. The wait for exactly one link also makes sure, on a
    // reconnect, that the hall app no longer counts an older one.
    ASSERT_TRUE(WaitUntil([&] { return peer.Links() == 1; }));
  }
  // Asks for the hall-run information and waits for its notice: what the hall app sent before
  // that reply on the link has been handled by then.
  void Barrier() {
    // Each barrier leaves traces of its own: one more "1:1" among the hall app's requests and one
    // more hall-run notice. Expected lists and totals in the tests have to include them.
    const size_t before = Notices(CMD_ADB2PHONE_HALLRUNINFO);
    Post(CMD_REQUEST_HALLRUNINFO);
    ASSERT_TRUE(WaitUntil([&] { return Notices(CMD_ADB2PHONE_HALLRUNINFO) > before; }));
  }
  // Waits for at least this many requests. It does not rule out more, so the tests that use it
  // compare the exact list or count afterwards.
  bool PeerGot(size_t requests) {
    return WaitUntil([&] { return peer.Requests().size() >= requests; });
  }
  PhoneDataModel& Model() { return *context->GetPhoneDataModel(); }

  HallAppPeer peer;
  TempFolder config;
  std::unique_ptr<CCommMgr> commMgr;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<bustest::RecordingChannel> bringUp;
  std::unique_ptr<CPC2Phone> link;
  std::thread dispatcher;
};

TEST_F(PhoneLinkTest, EachRequestReachesTheHallAppAndItsRepliesTheModel) {
  StartRspInfo start;
  // A base above 32 bits shows whether the sum of base and id is kept in 64 bits. Id 18 gets a
  // recorded download id below, so the two install notices later take different paths.
  start.gameIdBase = 5ull << 32;
  context->SetStartRsp(start);
  context->SetDownloadId(18, 999999, 0);
  // The level is kept for the whole process. Zeroing it makes sure that the 19 expected below
  // comes from this test's reply.
  SetPhoneSdkLevel(0);
  Connect();
  EXPECT_FALSE(GetPhoneSessionState().serviceConnectionFlag.load());  // the main link leaves it

  Post(CMD_REQUEST_HALLRUNINFO);
  ASSERT_TRUE(WaitUntil([&] { return Notices(CMD_ADB2PHONE_HALLRUNINFO) == 1; }));
  // Both locals start at values other than the expected 30 and 0, so a getter that wrote nothing
  // would be noticed.
  int32_t runValue = 0;
  uint8_t runFlag = 1;
  Model().GetHallRunInfo(runValue, runFlag);
  EXPECT_EQ(runValue, 30);
  EXPECT_EQ(runFlag, 0);

  Post(CMD_REQUEST_DOWNLOADAPPINFO);
  ASSERT_TRUE(WaitUntil([&] { return Notices(CMD_ADB2PHONE_DOWNLOADAPPINFO) == 1; }));
  EXPECT_EQ(GetPhoneSdkLevel(), 19);
  EXPECT_TRUE(Model().HasDownloadAppInfo());
  EXPECT_EQ(Model().GetDownloadAppInfo().device.screenRes, "720_1280");
  const ByteVector saved = config.ReadAll("downloadappinfo");
  const std::string file(saved.begin(), saved.end());
  EXPECT_NE(file.find("model = SimPhone"), std::string::npos) << file;
  EXPECT_NE(file.find("phoneOsVer = 19"), std::string::npos) << file;

  // Replies to these two raise no notice that could be waited for. The barrier's request goes out
  // after them on the same link, so its notice shows that both replies have been handled.
  Post(CMD_REQUEST_START);
  Post(CMD_REQUEST_GAMELIST);
  Barrier();
  EXPECT_EQ(Model().GetStartInfo().text3, "sim-start");
  ASSERT_EQ(Model().GetGames().size(), 2u);
  std::string name = "\xE6\xAC\xA2\xE4\xB9\x90\xE6\x96\x97\xE5\x9C\xB0\xE4\xB8\xBB";  // 欢乐斗地主
  // Converts the string in place. The model keeps names in the system code page, so the expected
  // name has to be converted before the comparison.
  ASSERT_TRUE(Utf8ToAnsi(name));
  EXPECT_EQ(Model().GetGames()[0].gameName, name);
  EXPECT_EQ(Model().GetGames()[1].pkgName, "com.halvorn.xq");

  Post(CMD_REQUEST_HALLINFO_2);
  // The id travels as the envelope's request id and shows up as "7:77" in the expected list.
  Post(CMD_REQUEST_CHECK_INSTALL_APP, With(kKeyLinkRequestId, 77));
  Post(CMD_REQUEST_CHECK_INSTALL_APP);  // no request id: nothing sent
  JobData job;
  job.id = 123456789012ull;
  KVPacketPtr uninstall(new KVPacket);
  uninstall->SetRecord(kKeyJobData, job);
  Post(CMD_REQUEST_REPORT_UNINSTALL_APP, uninstall);
  Post(CMD_REQUEST_REPORT_UNINSTALL_APP);  // no job data: a zero id
  Post(CMD_NOTIFY_GAMEINSTALL, With(kKeyLinkData, 17));  // base + id
  Post(CMD_NOTIFY_GAMEINSTALL, With(kKeyLinkData, 18));  // the recorded id
  Post(CMD_NOTIFY_GAMEINSTALL);                          // no id: nothing sent
  Post(CMD_NOTIFY_GAMEINSTALL, With(kKeyLinkData, -4));  // negative: nothing sent
  // Adds neither a request nor a notice: the expected list and the totals below have no entry for
  // it.
  Post(CMD_TIMEOUT);
  Barrier();

  // Every reply but those of types 1 and 4 was taken without a notice.
  EXPECT_EQ(Notices(CMD_ADB2PHONE_HALLRUNINFO), 3u);
  EXPECT_EQ(Notices(CMD_ADB2PHONE_DOWNLOADAPPINFO), 1u);
  // The link-opened notice, three hall-run notices and one for the download information make five.
  EXPECT_EQ(bringUp->Count(), 5u);
  // Each entry is the body type and the request id, in the order sent. The fifth and the last
  // "1:1" are the barriers. The three posts marked as sending nothing have no entry, which leaves
  // twelve.
  const std::vector<std::string> expected = {"1:1", "4:1", "2:1", "3:1", "1:1", "8:1", "7:77",
                                             "6:1", "6:1", "5:1", "5:1", "1:1"};
  ASSERT_TRUE(PeerGot(expected.size()));
  EXPECT_EQ(peer.Requests(), expected);
  const std::vector<std::string> log = peer.Log();
  // The log has one line for each request, so an index into it is also an index into the expected
  // list: 7 and 8 are the uninstall reports, 9 and 10 the install notices.
  ASSERT_EQ(log.size(), expected.size());
  EXPECT_NE(log[7].find("\"value2\": 123456789012"), std::string::npos) << log[7];
  EXPECT_NE(log[8].find("\"value2\": 0"), std::string::npos) << log[8];
  EXPECT_NE(log[9].find("\"value\": 17"), std::string::npos) << log[9];
  // With the base 5 * 2^32 = 21474836480 the id 17 gives 21474836497. Id 18 in the next line gives
  // the recorded 999999 instead of a sum.
  EXPECT_NE(log[9].find("\"value2\": " + std::to_string((5ll << 32) + 17)), std::string::npos) << log[9];
  EXPECT_NE(log[10].find("\"value2\": 999999"), std::string::npos) << log[10];
}

TEST_F(PhoneLinkTest, AGameListOfNoGamesLeavesTheStoredOne) {
  Connect();
  Post(CMD_REQUEST_GAMELIST);
  Barrier();
  ASSERT_EQ(Model().GetGames().size(), 2u);
  // Changes what the hall app answers to type 3 from here on. The JSON is percent-encoded because
  // it has spaces of its own and the order is made of words divided by spaces.
  ASSERT_TRUE(peer.Request("reply 3 " + HallAppPeer::Percent("{\"games\": []}")));
  Post(CMD_REQUEST_GAMELIST);
  Barrier();
  EXPECT_EQ(Model().GetGames().size(), 2u);
  // The unchanged list alone could also mean that the second reply never came. The second "3:1"
  // among the replies sent shows that the empty list did go out, and the barrier that it was
  // handled.
  EXPECT_EQ(peer.Sent(), (std::vector<std::string>{"3:1", "1:1", "3:1", "1:1"}));
}

// The phone's notices change the game list through the phone session state.
class PhoneLinkNotices : public PhoneLinkTest {
 protected:
  // The sinks carry the notices from the codec to the session state, and the session state needs
  // the logic window context to find the model: without one it drops the notices.
  void SetUp() override {
    PhoneLinkTest::SetUp();
    RegisterPhoneSinks();
    SetLogicWindowContext(context.get());
  }
  // gtest calls this before the fixture's destructor, so the process-wide pointer is cleared while
  // the context it points at still exists.
  void TearDown() override { SetLogicWindowContext(nullptr); }

  std::vector<int64_t> GameIds() {
    std::vector<int64_t> ids;
    for (const TGameInfo& game : Model().GetGames()) ids.push_back(game.gameId);
    return ids;
  }
};

TEST_F(PhoneLinkNotices, NoticesNineAndTenAddAndRemoveGames) {
  Connect();
  Post(CMD_REQUEST_GAMELIST);
  Barrier();
  ASSERT_EQ(GameIds(), (std::vector<int64_t>{1000001, 1000002}));
  // The new game goes to the front and the removal takes 1000001 out, so {1000001, 1000002}
  // becomes {3000005, 1000002}.
  ASSERT_TRUE(peer.Request("notice 9 " + HallAppPeer::Percent(
                               "{\"gameId\": 3000005, \"gameName\": \"new\", \"number\": 1, \"pkgName\": \"com.new\"}")));
  ASSERT_TRUE(peer.Request("notice 10 " + HallAppPeer::Percent("{\"gameId\": 1000001, \"gameName\": \"\"}")));
  Barrier();
  EXPECT_EQ(GameIds(), (std::vector<int64_t>{3000005, 1000002}));
}

// A notice may share the frame of a reply, before or after its envelope, or the envelope itself:
// the reply and the notice are both handled.
TEST_F(PhoneLinkNotices, AReplyAndANoticeSharingAFrameAreBothHandled) {
  Connect();
  int64_t id = 4000000;
  for (const char* where : {"after", "before", "inside"}) {
    SCOPED_TRACE(where);
    // A new id and, with it, a new package name in each round: a package already listed would be
    // updated in place, and the front of the list would not show this round's notice.
    ++id;
    const size_t before = Notices(CMD_ADB2PHONE_HALLRUNINFO);
    // The order only arms the hall app. It has to be given before the request, because the notice
    // rides on the next reply.
    ASSERT_TRUE(peer.Request(std::string("attach 9 ") +
                             HallAppPeer::Percent("{\"gameId\": " + std::to_string(id) +
                                                  ", \"gameName\": \"n\", \"pkgName\": \"p" +
                                                  std::to_string(id) + "\"}") +
                             " " + where));
    Post(CMD_REQUEST_HALLRUNINFO);
    ASSERT_TRUE(WaitUntil([&] { return Notices(CMD_ADB2PHONE_HALLRUNINFO) == before + 1; }));
    ASSERT_FALSE(GameIds().empty());
    EXPECT_EQ(GameIds().front(), id);
  }
}

// Several replies in one frame each get their notice, in order.
TEST_F(PhoneLinkTest, EveryReplyOfAFrameGetsItsNotice) {
  Connect();
  // No request is posted for these two replies. The channel applies what arrives on the link
  // whether or not it asked for it.
  TBodyHallRunInfoPCRsp run;
  run.runInfo = 41;
  TBodyDownloadAppInfoPCRsp info;
  info.device.osVersion = "23";
  info.device.screenRes = "1080_1920";
  const std::vector<uint8_t> frame = PhoneFrame(
      CMD_NETWORK_DATA, {phonetest::Envelope(1, {{kPhoneBodyHallRunInfo, ramo::yvoEncodeBare(run)}}),
                         phonetest::Envelope(1, {{kPhoneBodyDownloadAppInfo, ramo::yvoEncodeBare(info)}})});
  ASSERT_TRUE(peer.Request("raw " + Hex(frame)));
  // The link-opened notice of Connect comes first, so the two replies are calls 1 and 2 of three.
  ASSERT_TRUE(WaitUntil([&] { return bringUp->Count() >= 3; }));
  // Leaves time for a surplus notice to arrive, which the exact count below would then catch.
  Sleep(100);
  const std::vector<bustest::Call> calls = bringUp->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].command, static_cast<uint32_t>(CMD_ADB2PHONE_HALLRUNINFO));
  EXPECT_EQ(calls[2].command, static_cast<uint32_t>(CMD_ADB2PHONE_DOWNLOADAPPINFO));
  int32_t runValue = 0;
  uint8_t runFlag = 0;
  Model().GetHallRunInfo(runValue, runFlag);
  EXPECT_EQ(runValue, 41);
  EXPECT_EQ(GetPhoneSdkLevel(), 23);
  EXPECT_EQ(Model().GetDownloadAppInfo().device.screenRes, "1080_1920");
}

// Whatever the hall app frames, only data reaches the channel from a link.
TEST_F(PhoneLinkTest, CommandsFramedByTheHallAppOtherThanDataAreDropped) {
  Connect();
  const uint32_t main = link->MainLink();
  // The test checks the growth of the drop counter, so the count before the frames is kept.
  const uint32_t dropped = commMgr->GetDrops().foreignCommands.load();
  ASSERT_TRUE(peer.Request("raw " + Hex(PhoneFrame(CMD_DESTROY_CONNECTION, {})) +
                           Hex(PhoneFrame(CMD_CREATE_CONNECTION, {})) +
                           Hex(PhoneFrame(CMD_CREATE_CONNECTION_JOB, {}))));
  ASSERT_TRUE(WaitUntil([&] { return commMgr->GetDrops().foreignCommands.load() == dropped + 3; }));
  // The barrier passes only over a live main link. Had the framed destroy command been obeyed, no
  // notice would come back.
  Barrier();
  EXPECT_EQ(link->MainLink(), main);
  EXPECT_EQ(link->JobLink(), 0u);
  EXPECT_EQ(Notices(CMD_ADB2PHONE_LINKOPENED), 1u);
  EXPECT_EQ(peer.Links(), 1);
}

TEST_F(PhoneLinkTest, ALinkThePhoneClosedStaysUntilANewOneReplacesIt) {
  Connect();
  const uint32_t first = link->MainLink();
  ASSERT_TRUE(peer.Request("close"));
  ASSERT_TRUE(WaitUntil([&] { return peer.Links() == 0; }));
  // The close by the phone does not reset the channel's link id, so the channel still has a link
  // to send on and the request goes nowhere.
  Post(CMD_REQUEST_HALLRUNINFO);  // lost on the dead link
  // There is no event to wait for when the point is that nothing happens, so a fixed time has to
  // do.
  Sleep(300);
  EXPECT_EQ(link->MainLink(), first);
  EXPECT_EQ(Notices(CMD_ADB2PHONE_HALLRUNINFO), 0u);
  EXPECT_TRUE(peer.Requests().empty());

  Connect();
  EXPECT_NE(link->MainLink(), first);
  EXPECT_EQ(Notices(CMD_ADB2PHONE_LINKOPENED), 2u);
  Barrier();
  // Only the barrier's request is there: the one lost on the dead link is not sent again over the
  // new one.
  EXPECT_EQ(peer.Requests(), (std::vector<std::string>{"1:1"}));
}

TEST_F(PhoneLinkTest, TheJobLinkSetsTheServiceConnectionFlagAndCanBecomeTheMainLink) {
  Post(CMD_CREATE_CONNECTION_JOB);
  ASSERT_TRUE(WaitUntil([&] { return link->JobLink() != 0; }));
  EXPECT_TRUE(GetPhoneSessionState().serviceConnectionFlag.load());
  ASSERT_TRUE(WaitUntil([&] { return peer.Links() == 1; }));
  const uint32_t job = link->JobLink();

  Post(CMD_REQUEST_GAMELIST_JOB, With(kKeyLinkConnection, 0));  // no connection: nothing
  Post(CMD_REQUEST_GAMELIST);                                   // no main link: dropped
  // A job request that names a connection makes that connection the main link. That is why the
  // requests after it, the barrier's included, reach the hall app without CMD_CREATE_CONNECTION.
  Post(CMD_REQUEST_HALLRUNINFO_JOB, With(kKeyLinkConnection, static_cast<int32_t>(job)));
  ASSERT_TRUE(WaitUntil([&] { return Notices(CMD_ADB2PHONE_HALLRUNINFO) == 1; }));
  EXPECT_EQ(link->MainLink(), job);
  Post(CMD_REQUEST_GAMELIST_JOB, With(kKeyLinkConnection, static_cast<int32_t>(job)));
  Barrier();
  EXPECT_EQ(peer.Requests(), (std::vector<std::string>{"1:1", "3:1", "1:1"}));
  EXPECT_EQ(Notices(CMD_ADB2PHONE_LINKOPENED), 0u);

  // Opened without a notice when key 41 asks for none.
  Post(CMD_CREATE_CONNECTION, With(kKeyLinkQuiet, 1));
  // Both conditions are needed, since the id could be read as 0 while the link is being replaced.
  ASSERT_TRUE(WaitUntil([&] { return link->MainLink() != job && link->MainLink() != 0; }));
  // One command closes both links, the main one and the job one, until the hall app counts none.
  Post(CMD_DESTROY_CONNECTION);
  ASSERT_TRUE(WaitUntil([&] { return link->MainLink() == 0 && link->JobLink() == 0; }));
  ASSERT_TRUE(WaitUntil([&] { return peer.Links() == 0; }));
  EXPECT_EQ(Notices(CMD_ADB2PHONE_LINKOPENED), 0u);
  EXPECT_EQ(Notices(CMD_ADB2PHONE_LINKFAIL), 0u);

  // The end comes from the channel kernel as a direct call, not through the bus.
  KVPacketPtr end(new KVPacket);
  // After this call the state is kEnded, and a request handed over later returns false like the
  // end command itself.
  EXPECT_FALSE(link->OnPacket(ConnInfo(), CMD_END, end));
  EXPECT_EQ(link->State(), CPC2Phone::kEnded);
  KVPacketPtr after(new KVPacket);
  EXPECT_FALSE(link->OnPacket(ConnInfo(), CMD_REQUEST_HALLRUNINFO, after));
}

// The adb jobs hand 1025 (key 41) and 1035 over on their own thread while the bus thread handles
// the link's frames and other requests. Each side keeps one request in flight: the bus queues at
// most ten sends between two turns of its socket thread.
TEST_F(PhoneLinkTest, CommandsHandedOverFromTheJobThreadWhileFramesArrive) {
  Connect();
  const int kRounds = 40;
  std::atomic<int> hallInfoSent{0};
  std::thread job([&] {
    for (int i = 0; i < kRounds; ++i) {
      KVPacketPtr packet(new KVPacket);
      // Dispatch hands the command over on the calling thread, so the link channel runs here at
      // the same time as on the bus thread.
      EXPECT_TRUE(bringUp->Dispatch(CMD_REQUEST_HALLINFO_2, packet));
      ++hallInfoSent;
      const size_t wanted = static_cast<size_t>(hallInfoSent.load());
      EXPECT_TRUE(WaitUntil([&] {
        size_t n = 0;
        // Counts the replies the hall app has sent, not the requests it has read, so the next
        // round starts only after this one was answered.
        for (const std::string& r : peer.Sent()) n += r == "8:1" ? 1 : 0;
        return n >= wanted;
      }));
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    Post(CMD_REQUEST_HALLRUNINFO);
    ASSERT_TRUE(WaitUntil([&] { return Notices(CMD_ADB2PHONE_HALLRUNINFO) == static_cast<size_t>(i + 1); }));
  }
  job.join();
  // Forty rounds on each side make 80 requests.
  ASSERT_TRUE(PeerGot(2 * kRounds));
  const uint32_t first = link->MainLink();

  // The request follows the creation with no wait between them, so the new link has to be in place
  // when the first Dispatch returns.
  std::thread reopen([&] {
    KVPacketPtr quiet = With(kKeyLinkQuiet, 1);
    EXPECT_TRUE(bringUp->Dispatch(CMD_CREATE_CONNECTION, quiet));
    KVPacketPtr hallInfo(new KVPacket);
    EXPECT_TRUE(bringUp->Dispatch(CMD_REQUEST_HALLINFO_2, hallInfo));
  });
  reopen.join();
  EXPECT_NE(link->MainLink(), first);
  ASSERT_TRUE(PeerGot(2 * kRounds + 1));
  const std::vector<std::string> requests = peer.Requests();
  // Request 81 is the "8:1" sent on the new link. Nothing was lost or sent twice when the link was
  // replaced.
  EXPECT_EQ(requests.size(), static_cast<size_t>(2 * kRounds + 1));
  EXPECT_EQ(requests.back(), "8:1");
  EXPECT_EQ(Notices(CMD_ADB2PHONE_LINKOPENED), 1u);
  EXPECT_EQ(Notices(CMD_ADB2PHONE_HALLRUNINFO), static_cast<size_t>(kRounds));
  // The replaced link has to be closed as well, or the hall app would count two.
  ASSERT_TRUE(WaitUntil([&] { return peer.Links() == 1; }));
}

}  // namespace
