// The phone protocol object: its requests as the hall app reads them off a real connection, and
// the replies it applies to the data model (a temporary configuration folder holds
// "downloadappinfo").
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/comm_mgr.h"
#include "foundation/context/app_context.h"
#include "foundation/general.h"
#include "foundation/process_values.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/temp_folder.h"
#include "phone/phone_protocol.h"
#include "phone/tests/link_peer.h"
#include "protocol/phone_codec.h"

using phonetest::Envelope;
using phonetest::LinkPeer;
using phonetest::StructBody;

namespace {

class PhoneProtocolTest : public ::testing::Test {
 protected:
  // No dispatch loop is started: the tests call the protocol directly and look at the model
  // afterwards. The protocol comes last because it is built on the owner channel, which in turn
  // needs the context and the bus.
  PhoneProtocolTest() {
    static WinsockInit winsock;
    commMgr.reset(new CCommMgr(0, "", 0, "", ""));
    context.reset(new AppContext(commMgr.get(), config.path()));
    commMgr->SetContext(context.get());
    owner.reset(new bustest::RecordingChannel(context.get(), 1024, 1040));
    protocol.reset(new PhoneProtocol(owner.get()));
  }
  // Frees in the reverse order of construction, so that each object goes before the one it was
  // given a pointer to.
  ~PhoneProtocolTest() override {
    protocol.reset();
    owner.reset();
    context.reset();
    commMgr.reset();
  }

  // Dereferences without a check, so it may not be used after ReleaseModel, when the pointer is
  // null.
  PhoneDataModel& Model() { return *protocol->Model(); }

  // Takes bare envelopes, without the 0xFE frame around them, and returns one kind for each
  // envelope that could be cut out of the bytes. With an empty vector the size is 0 and the data
  // pointer may be null.
  std::vector<PhoneReplyKind> Receive(const std::vector<uint8_t>& bytes) {
    return protocol->OnReceive(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  TempFolder config;
  std::unique_ptr<CCommMgr> commMgr;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<bustest::RecordingChannel> owner;
  std::unique_ptr<PhoneProtocol> protocol;
};

// Fields get values that differ from their defaults, some negative and some above 16 bits, so that
// a field lost, swapped or narrowed on the way to the model shows. Game(1, "one") has the second
// id -1 and the package "com.example.g1".
TGameInfo Game(int64_t id, const std::string& name) {
  TGameInfo game;
  game.gameId = id;
  game.secondId = -id;
  game.gameName = name;
  game.number4 = -2;
  game.number6 = 600000;
  game.pkgName = "com.example.g" + std::to_string(id);
  game.state = 2;
  game.number24 = -24;
  game.urlInfo.url = "http://h/" + std::to_string(id);
  game.urlInfo.size = 77777;
  game.text30 = "last";
  return game;
}

// An empty vector gives a well-formed reply with a count of 0, which is not the same as no reply.
std::vector<uint8_t> GameListFrame(const std::vector<TGameInfo>& games) {
  TBodyGameListPCRsp reply;
  reply.games = games;
  return Envelope(31, {{kPhoneBodyGameList, ramo::yvoEncodeBare(reply)}});
}

// Only the OS version is a parameter, because the SDK level is read from that text. The other
// fields are fixed and are compared in the test of replies one to four.
TBodyDownloadAppInfoPCRsp DownloadAppInfoReply(const std::string& osVersion) {
  TBodyDownloadAppInfoPCRsp reply;
  reply.gameId = 5;
  reply.deviceId.vendorId = "18d1";
  reply.deviceId.productId = "4ee2";
  reply.device.brand = "brand";
  reply.device.model = "model-x";
  reply.device.screenRes = "720_1280";
  reply.device.platform = 3;
  reply.device.osVersion = osVersion;
  reply.channel = "chan";
  reply.hallVersion = 300;
  return reply;
}

// The first argument is taken by value, so the caller's envelope stays as it was and can be used
// again in other rows.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(PhoneProtocolTest, TheModelIsRegisteredWithTheContextUntilItIsReleased) {
  ASSERT_NE(protocol->Model(), nullptr);
  EXPECT_EQ(context->GetPhoneDataModel(), protocol->Model());
  // Clears the protocol's own pointer and the one registered with the context, so nobody can reach
  // the model through the context afterwards.
  protocol->ReleaseModel();
  EXPECT_EQ(protocol->Model(), nullptr);
  EXPECT_EQ(context->GetPhoneDataModel(), nullptr);
  // The reply is still decoded and its kind reported. Only the step that stores it is left out
  // when there is no model.
  EXPECT_TRUE(Receive(Envelope(1, {{kPhoneBodyHallRunInfo, ramo::yvoEncodeBare(TBodyHallRunInfoPCRsp{7, true})}}))
                  .size() == 1u);  // nothing left to apply to, and no crash
}

// Each sender's frame as the hall app decodes it: body type, request id (1 where the request takes
// none) and the body's fields.
TEST_F(PhoneProtocolTest, EachRequestReachesThePeerAsOneEnvelope) {
  LinkPeer peer;
  ASSERT_TRUE(peer.Listening());
  // NetAddr takes the address and the port in network byte order, hence the two conversions. The
  // connection goes through the bus, with the recording channel as its owner.
  const uint32_t link = commMgr->Open(kOpenTcpClient, NetAddr(htonl(INADDR_LOOPBACK), htons(peer.Port())),
                                      false, owner.get());
  ASSERT_NE(link, 0u);
  // The connection has to be accepted before the requests can be read from it.
  ASSERT_TRUE(peer.Accept());

  // Text, value and value2 are the body's fields with the tags 0, 1 and 2. The request id belongs
  // to the envelope, not to the body.
  struct Row {
    const char* label;
    std::function<bool()> send;
    int16_t bodyType;
    int32_t requestId;
    std::string text;
    int32_t value;
    int64_t value2;
  };
  PhoneProtocol& p = *protocol;
  // The 64-bit values do not fit in 32 bits, for example 2 * 2^32 + 17 = 8589934609, so a narrowed
  // field would fail. The uninstall report takes no value from its caller and carries -1 in that
  // field.
  const Row rows[] = {
      {"hall run info", [&] { return p.SendHallRunInfoReq(link, ""); }, kPhoneBodyHallRunInfo, 1, "", 0, 0},
      {"start", [&] { return p.SendStartReq(link, "s"); }, kPhoneBodyStart, 1, "s", 0, 0},
      {"game list", [&] { return p.SendGameListReq(link, ""); }, kPhoneBodyGameList, 1, "", 0, 0},
      {"download app info", [&] { return p.SendDownloadAppInfoReq(link, ""); }, kPhoneBodyDownloadAppInfo,
       1, "", 0, 0},
      {"install finished", [&] { return p.SendInstallFinReq(link, "", 17, (2ll << 32) + 17); },
       kPhoneBodyInstallFin, 1, "", 17, (2ll << 32) + 17},
      {"uninstall report", [&] { return p.SendReportUninstallReq(link, 1, "", 123456789012ll); },
       kPhoneBodyReportUninstall, 1, "", -1, 123456789012ll},
      {"installed apps", [&] { return p.SendInstalledAppReq(link, 35, ""); }, kPhoneBodyInstalledApp, 35,
       "", 0, 0},
      {"hall info 2", [&] { return p.SendHallInfo2Req(link, 1, ""); }, kPhoneBodyHallInfo2, 1, "", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(row.send());
    std::vector<TPhonePacket> requests;
    // Reads one request for each row. A sender that wrote two envelopes would leave one behind,
    // and the next row would then see the wrong body type.
    ASSERT_TRUE(peer.ReadRequests(1, requests));
    const TPhonePacket& request = requests[0];
    EXPECT_EQ(request.requestId, row.requestId);
    ASSERT_EQ(request.bodyTypes.size(), 1u);
    EXPECT_EQ(request.bodyTypes[0].type, row.bodyType);
    EXPECT_EQ(request.bodyTypes[0].version, 1);
    ASSERT_EQ(request.bodies.size(), 1u);
    std::string text;
    int32_t value = 0;
    int64_t value2 = 0;
    ramo::YvoReader body(request.bodies[0]);
    // The fields are read as optional, so one that is missing leaves its local at empty or 0. Rows
    // that expect these values therefore accept a field left out as well as one sent with its
    // default.
    body.readString(text, 0, false);
    body.readInt32(value, 1, false);
    body.readInt64(value2, 2, false);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(value2, row.value2);
  }
  // A request longer than the first buffer still goes out whole.
  const std::string longText(3000, 'a');
  ASSERT_TRUE(protocol->SendStartReq(link, longText));
  std::vector<TPhonePacket> requests;
  ASSERT_TRUE(peer.ReadRequests(1, requests));
  std::string text;
  ramo::YvoReader body(requests[0].bodies[0]);
  body.readString(text, 0, false);
  EXPECT_EQ(text, longText);
  // Nothing may follow the last request: no second copy of the long one and no rest of a buffer.
  EXPECT_EQ(peer.UnreadBytesAfter(100), 0u);
  commMgr->Close(link);
}

TEST_F(PhoneProtocolTest, RepliesOneToFourReachTheDataModel) {
  TBodyStartPCRsp start;
  // The numbers here and in the hall-run reply, -70000 and 300000, do not fit in 16 bits, so the
  // comparison also checks their width and sign.
  start.number0 = -70000;
  start.text3 = "three";
  start.text8 = "eight";
  start.number15 = 15;
  const std::vector<uint8_t> frame =
      Concat(Envelope(1, {{kPhoneBodyHallRunInfo, ramo::yvoEncodeBare(TBodyHallRunInfoPCRsp{300000, true})}}),
             Envelope(2, {{kPhoneBodyStart, StructBody(start)}}));
  const std::vector<PhoneReplyKind> kinds = Receive(frame);
  // One kind for each envelope, in the order of the bytes, so the caller can raise its notices in
  // that order.
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[0].bodyType, kPhoneBodyHallRunInfo);
  EXPECT_EQ(kinds[1].bodyType, kPhoneBodyStart);
  int32_t value = 0;
  uint8_t flag = 0;
  Model().GetHallRunInfo(value, flag);
  EXPECT_EQ(value, 300000);
  EXPECT_EQ(flag, 1);
  const PhoneStartInfo stored = Model().GetStartInfo();
  EXPECT_EQ(stored.number0, -70000);
  EXPECT_EQ(stored.text3, "three");
  EXPECT_EQ(stored.text8, "eight");
  EXPECT_EQ(stored.number15, 15);

  // A value from an earlier test would otherwise remain, as the level is kept for the whole
  // process.
  SetPhoneSdkLevel(0);
  ASSERT_EQ(Receive(Envelope(1, {{kPhoneBodyDownloadAppInfo, ramo::yvoEncodeBare(DownloadAppInfoReply("19"))}}))
                .at(0)
                .bodyType,
            kPhoneBodyDownloadAppInfo);
  EXPECT_EQ(GetPhoneSdkLevel(), 19);
  EXPECT_TRUE(Model().HasDownloadAppInfo());
  const DownloadAppInfo info = Model().GetDownloadAppInfo();
  EXPECT_EQ(info.gameId, 5);
  EXPECT_EQ(info.vendorId, "18d1");
  EXPECT_EQ(info.productId, "4ee2");
  EXPECT_EQ(info.device.model, "model-x");
  EXPECT_EQ(info.device.screenRes, "720_1280");
  EXPECT_EQ(info.device.platform, 3);
  EXPECT_EQ(info.channel, "chan");
  EXPECT_EQ(info.hallVersion, 300);
  // Applying the reply also writes the file, before Receive returns, so it can be read at once
  // without waiting.
  const ByteVector saved = config.ReadAll("downloadappinfo");
  const std::string file(saved.begin(), saved.end());
  EXPECT_NE(file.find("screenRes = 720_1280"), std::string::npos) << file;
  EXPECT_NE(file.find("phoneOsVer = 19"), std::string::npos) << file;
  // The key names are compared as they stand in the file, "venderId" included. Renaming one
  // changes the format of the file.
  EXPECT_NE(file.find("venderId = 18d1"), std::string::npos) << file;
}

TEST_F(PhoneProtocolTest, TheSdkLevelIsTheOsVersionTextReadAsANumber) {
  struct Row {
    const char* osVersion;
    int32_t level;
  };
  // Leading spaces are skipped, a sign is kept and reading stops at the first character that is no
  // digit: "4.4.2" gives 4 and "  23x" gives 23. A text that does not start with a number gives 0.
  const Row rows[] = {{"19", 19}, {"10", 10}, {"", 0}, {"4.4.2", 4}, {"  23x", 23}, {"-3", -3}, {"v9", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.osVersion);
    // Starting from 77 shows that the rows with level 0 really store a 0 and do not just leave the
    // old level in place.
    SetPhoneSdkLevel(77);
    Receive(Envelope(1, {{kPhoneBodyDownloadAppInfo, ramo::yvoEncodeBare(DownloadAppInfoReply(row.osVersion))}}));
    EXPECT_EQ(GetPhoneSdkLevel(), row.level);
  }
}

TEST_F(PhoneProtocolTest, AGameListReplyReplacesTheListUnlessItIsEmptyAndOneIsStored) {
  // Count 0 against an empty list leaves it empty.
  Receive(GameListFrame({}));
  EXPECT_TRUE(Model().GetGames().empty());

  // Names come in UTF-8 and are kept in the system code page.
  const std::string utf8Name = "\xE6\xB8\xB8\xE6\x88\x8F";  // 游戏
  // The later steps build on this list of three: the empty reply has to keep it and the reply of
  // two has to replace it.
  Receive(GameListFrame({Game(1, "one"), Game(2, utf8Name), Game(3, "three")}));
  ASSERT_EQ(Model().GetGames().size(), 3u);
  std::string ansiName = utf8Name;
  // The conversion works in place, so it is done on a copy of the UTF-8 name.
  ASSERT_TRUE(Utf8ToAnsi(ansiName));
  EXPECT_EQ(Model().GetGames()[1].gameName, ansiName);
  const TGameInfo first = Model().GetGames()[0];
  EXPECT_EQ(first.gameId, 1);
  EXPECT_EQ(first.secondId, -1);
  EXPECT_EQ(first.number4, -2);
  EXPECT_EQ(first.number6, 600000);
  EXPECT_EQ(first.pkgName, "com.example.g1");
  EXPECT_EQ(first.state, 2);
  EXPECT_EQ(first.number24, -24);
  EXPECT_EQ(first.urlInfo.url, "http://h/1");
  EXPECT_EQ(first.urlInfo.size, 77777);
  EXPECT_EQ(first.text30, "last");

  // Count 0 against a stored list keeps it.
  Receive(GameListFrame({}));
  EXPECT_EQ(Model().GetGames().size(), 3u);

  // Count 2 gives exactly the two new games.
  Receive(GameListFrame({Game(8, "eight"), Game(9, "nine")}));
  // The old three are gone, not merged with the new ones, and the order is that of the reply.
  ASSERT_EQ(Model().GetGames().size(), 2u);
  EXPECT_EQ(Model().GetGames()[0].gameId, 8);
  EXPECT_EQ(Model().GetGames()[1].gameId, 9);
}

// The decoder leaves only the last envelope's reply in its outputs; each envelope of a frame is
// decoded and applied by itself.
TEST_F(PhoneProtocolTest, EveryEnvelopeOfAFrameIsDecodedAndApplied) {
  TGameBrief brief;
  // An id above 32 bits, so the notice between the two replies carries a wide id too.
  brief.gameId = (3ll << 32) + 7;
  brief.gameName = "brief";
  const std::vector<uint8_t> frame =
      Concat(Concat(Envelope(1, {{kPhoneBodyHallRunInfo, ramo::yvoEncodeBare(TBodyHallRunInfoPCRsp{12, false})}}),
                    Envelope(1, {{kPhoneBodyGameAdded, StructBody(brief)}})),
             Envelope(1, {{kPhoneBodyDownloadAppInfo, ramo::yvoEncodeBare(DownloadAppInfoReply("19"))}}));
  const std::vector<PhoneReplyKind> kinds = Receive(frame);
  // The notice stands in the middle on purpose: it has its own kind and must not end the walk or
  // hide the reply behind it.
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(kinds[0].bodyType, kPhoneBodyHallRunInfo);
  EXPECT_EQ(kinds[1].bodyType, kPhoneBodyGameAdded);
  EXPECT_EQ(kinds[2].bodyType, kPhoneBodyDownloadAppInfo);
  int32_t value = 0;
  // Starts at 1 because the reply carries false. A getter that wrote nothing would leave the 1.
  uint8_t flag = 1;
  Model().GetHallRunInfo(value, flag);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(Model().HasDownloadAppInfo());

  struct Row {
    const char* label;
    std::vector<uint8_t> bytes;
    std::vector<int16_t> types;
  };
  const std::vector<uint8_t> one =
      Envelope(1, {{kPhoneBodyHallRunInfo, ramo::yvoEncodeBare(TBodyHallRunInfoPCRsp{13, true})}});
  // The two leading bytes of an envelope are its length, themselves included: 00 05 covers five
  // bytes. An envelope that can be cut out but holds no reply counts as -1, and the walk goes on
  // behind it. A length below 2 gives no way to step on, and half an envelope is not complete, so
  // both end the walk without a kind of their own.
  const Row rows[] = {
      {"one envelope", one, {kPhoneBodyHallRunInfo}},
      {"nothing", {}, {}},
      {"an envelope without entries", Envelope(1, {}), {-1}},
      {"an unreadable envelope, then a reply", Concat({0x00, 0x05, 0xFF, 0xFF, 0xFF}, one),
       {-1, kPhoneBodyHallRunInfo}},
      {"a reply, then a length below 2", Concat(one, {0x00, 0x01, 0x00, 0x00}), {kPhoneBodyHallRunInfo}},
      {"a reply, then half of one", Concat(one, std::vector<uint8_t>(one.begin(), one.begin() + 5)),
       {kPhoneBodyHallRunInfo}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::vector<PhoneReplyKind> got = Receive(row.bytes);
    // Fatal on purpose, because the loop below indexes both lists with the same number.
    ASSERT_EQ(got.size(), row.types.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].bodyType, row.types[i]);
  }
}

// A flat record the decoder had to cut is applied with what it holds and defaults for the rest.
TEST_F(PhoneProtocolTest, ARecordCutShortIsAppliedWithItsDefaults) {
  TBodyStartPCRsp start;
  // The first two long texts take 10000 of the 10240 bytes, and the third with its 3000 no longer
  // fits. The fields behind it would fit by themselves, yet they come after the cut and keep their
  // defaults too.
  start.number0 = 1;
  start.text3 = std::string(5000, 'a');
  start.text5 = std::string(5000, 'b');
  start.text6 = std::string(3000, 'c');  // past the decoder's 10240 bytes
  start.text7 = "late";
  start.number9 = 99;
  Receive(Envelope(1, {{kPhoneBodyStart, StructBody(start)}}));
  const PhoneStartInfo stored = Model().GetStartInfo();
  EXPECT_EQ(stored.number0, 1);
  // Fields before the cut arrive whole. The text that does not fit is left empty, not shortened.
  EXPECT_EQ(stored.text3.size(), 5000u);
  EXPECT_EQ(stored.text5.size(), 5000u);
  EXPECT_EQ(stored.text6, "");
  EXPECT_EQ(stored.text7, "");
  EXPECT_EQ(stored.number9, 0);
}

}  // namespace
