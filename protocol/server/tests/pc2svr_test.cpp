// The server channel under Wine against the stand-in platform server.
#include "protocol/server/tests/pc2svr_fixture.h"

#include "foundation/dl_file_info.h"
#include "protocol/report_records.h"

#include <algorithm>
#include <cstdio>

using pc2svrtest::ServerChannelTest;
using pc2svrtest::WaitUntil;

namespace {

// Returns the lines before the blank line, without their line ends. For "A\r\nB\r\n\r\nbody" the
// finds end at 1, 4 and 6; the last equals the start of its line, so the loop stops with A and B.
std::vector<std::string> HeaderBlock(const std::string& raw) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    const size_t end = raw.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(raw.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Key 1 holds the record with a 2-byte length before it and the check flag behind it. A record of
// 60 bytes gives 63 bytes in all, with the flag at offset 62. The size has to be exact, because
// the whole vector goes into the packet.
KVPacketPtr GameRequestPacket(const GameDownloadRecord& record, uint8_t checkFlag) {
  ByteVector inner;
  record.Serialize(inner);
  ByteVector outer(2 + inner.size() + 1);
  PacketWriter writer(outer);
  writer.WriteBuffer(inner).WriteUInt8(checkFlag);
  KVPacketPtr packet(new KVPacket);
  packet->SetBuffer(1, outer);
  return packet;
}

// Gives the model a connected phone with recognisable values, which the tests look for in the
// request bodies. The resolution is one text with both sides joined by an underscore; the hall
// version 310 shows up in the game request but not in the hall request.
void SetPhone(PhoneDataModel& model, const std::string& resolution) {
  DownloadAppInfo info;
  info.device.brand = "Brand";
  info.device.model = "Model";
  info.device.screenRes = resolution;
  info.device.platform = 2;
  info.device.osVersion = "4.4";
  info.channel = "shop";
  info.hallVersion = 310;
  model.SetDownloadAppInfo(info);
}

TEST_F(ServerChannelTest, StartRequestLinesBodyAndAnswer) {
  Start();
  SetAccountNumber(123456);
  Request(CMD_REQ_START);
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  const platformtest::Recorded got = server.Request(1);
  // The expected Content-Length is what follows the blank line: a request of 500 bytes whose
  // "\r\n\r\n" starts at 380 must announce 500 - 380 - 4 = 116.
  const std::vector<std::string> expected = {
      "POST /devud/m HTTP/1.1",
      "Host: " + server.HostSetting(),
      "Accept: */*",
      "Accept-Language: zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3",
      "Connection: keep-alive",
      "User-Agent:\tMozilla/5.0 (Windows NT 6.1; rv:14.0) Gecko/20100101 Firefox/14.0.1",
      "Content-Length: " + std::to_string(got.raw.size() - got.raw.find("\r\n\r\n") - 4),
      "Content-Type: application/x-www-form-urlencoded",
  };
  EXPECT_EQ(HeaderBlock(got.raw), expected);
  const std::string bits = GetOSBits() == 2 ? "2" : "1";
  // The fields stand in the order SvrReqHead writes them. The third, the returned text, is empty
  // because no start answer has come yet; the last four are the channel, command 1, sequence 1 and
  // the account.
  EXPECT_EQ(got.Value("head"), "[1, b'" + GetOSVersionName() + "', b'', 20026, " + bits +
                                   ", b'', 1, 1, 123456]");
  EXPECT_EQ(got.Value("body"), "[[]]");
  // The account number is shared by the whole process and would otherwise appear in the heads of
  // later tests.
  SetAccountNumber(0);

  // The answer: the logic window, the self-update channel, the context and "start.conf".
  ASSERT_TRUE(WaitUntil([&] { return windows.Commands(CMD_RSP_START).size() == 1; }));
  StartRspInfo sent;
  ASSERT_TRUE(windows.Commands(CMD_RSP_START)[0].packet->GetRecord(21, sent));
  EXPECT_EQ(sent.returnedText, "returned-token");
  EXPECT_EQ(sent.newestVersion, 20030u);
  // Waited for separately, because the logic window and the bus channels are reached on different
  // threads.
  ASSERT_TRUE(WaitUntil([&] { return updates->Count() == 1; }));
  EXPECT_EQ(updates->Calls()[0].command, static_cast<uint32_t>(CMD_AU_START_RSP));
  EXPECT_EQ(context->GetStartRsp().returnedText, "returned-token");
  // The file must hold exactly the flat form of the record that the window received, with nothing
  // before or after it.
  ByteVector flat;
  sent.Serialize(flat);
  EXPECT_EQ(folder.ReadAll("start.conf"), flat);
  // The answer removed the kept request, so its timer has nothing left to send again.
  EXPECT_EQ(channel->AwaitingCount(), 0u);

  // The next request carries the returned text and the next sequence.
  Request(CMD_REQ_HALL_DLINFO);
  ASSERT_TRUE(server.WaitForRequests(2, 10000));
  EXPECT_NE(server.Request(2).Value("head").find("b'returned-token', 20026"), std::string::npos);
  EXPECT_EQ(server.Request(2).Value("sequence"), "2");
}

TEST_F(ServerChannelTest, HallAnswerGivesTheDownloadChannelTheAddress) {
  Start();
  SetPhone(*model, "720_1280");
  Request(CMD_REQ_HALL_DLINFO);
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  // After a number and two empty texts come the phone's fields in the order of WriteDevice, then
  // the phone's channel text.
  EXPECT_EQ(server.Request(1).Value("body"),
            "[0, b'', b'', b'720_1280', b'Brand', b'Model', 2, b'4.4', b'shop']");
  ASSERT_TRUE(WaitUntil([&] { return downloads->Count() == 1; }));
  EXPECT_EQ(downloads->Calls()[0].command, static_cast<uint32_t>(CMD_HALL_URL));
  KVPacketPtr notice = downloads->Packets()[0];
  ByteVector address;
  ASSERT_TRUE(notice->GetBuffer(1, address));
  const std::string url = "http://127.0.0.1/hall.apk";
  // A text in flat form has a 2-byte length, high byte first. This address has 25 characters, so
  // the prefix is 0, 25; the zero is right only for texts under 256 bytes.
  ByteVector expected = {0, static_cast<uint8_t>(url.size())};
  expected.insert(expected.end(), url.begin(), url.end());
  EXPECT_EQ(address, expected);
  std::string md5;
  ASSERT_TRUE(notice->GetString(24, md5));
  EXPECT_EQ(md5, "fedcba9876543210fedcba9876543210");
  int32_t flag = 0;
  ASSERT_TRUE(notice->GetInt32(25, flag));
  EXPECT_EQ(flag, 1);
}

TEST_F(ServerChannelTest, GameRequestSizesResolutionCheckAndStart) {
  Start();
  SetPhone(*model, "720_1280");
  // These pairs travel as four hex digits a side: 320 becomes 0140, 480 becomes 01e0, 1080 becomes
  // 0438 and 1920 becomes 0780. With the check flag 0 in the packet below, the phone's own
  // resolution is left empty in the body.
  context->SetUsbIdPairs({{320, 480}, {1080, 1920}});
  GameDownloadRecord record;
  record.gameId = 4242;
  record.url = "http://127.0.0.1/asked.apk?dlgameid=4242";
  record.gameName = "Game";
  Request(CMD_REQ_GAME_DLINFO, GameRequestPacket(record, 0));

  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  EXPECT_EQ(server.Request(1).Value("body"),
            "[4242, [[b'0140', b'01e0'], [b'0438', b'0780']], b'', b'Brand', b'Model', 2, "
            "b'4.4', b'shop', 310, 0]");

  // Begin at once, then the download with the answer's fields and the download id.
  ASSERT_TRUE(WaitUntil([&] { return windows.Commands(CMD_BEG_DL).size() == 1; }));
  DlFileInfo begun;
  ASSERT_TRUE(windows.Commands(CMD_BEG_DL)[0].packet->GetRecord(5, begun));
  EXPECT_EQ(begun.gameId, 4242);
  EXPECT_EQ(begun.url, record.url);
  EXPECT_EQ(begun.gameName, "Game");
  // Starts at -1 so that a missing key 6 cannot pass for the expected 0.
  int32_t value = -1;
  EXPECT_TRUE(windows.Commands(CMD_BEG_DL)[0].packet->GetInt32(6, value));
  EXPECT_EQ(value, 0);

  ASSERT_TRUE(WaitUntil([&] { return downloads->Count() == 1; }));
  EXPECT_EQ(downloads->Calls()[0].command, static_cast<uint32_t>(CMD_STARTDL));
  GameDownloadRecord started;
  ASSERT_TRUE(downloads->Packets()[0]->GetRecord(17, started));
  EXPECT_EQ(started.gameId, 4242);
  EXPECT_EQ(started.url, "http://127.0.0.1/game.apk");
  EXPECT_EQ(started.packageName, "com.pelmar.game");
  // CopyInto does not write this field, so nothing from the answer can show up here.
  EXPECT_EQ(started.phoneResolution, "");
  DownloadIdEntry id;
  ASSERT_TRUE(context->FindDownloadId(4242, id));
  // The id is the answer's 64-bit number, 5 * 4294967296 + 7 = 21474836487. A value above 32 bits
  // shows that no step on the way cuts it; the number 9 is the 32-bit field behind it.
  EXPECT_EQ(id.gameId, (5ll << 32) + 7);
  EXPECT_EQ(id.number, 9u);
  EXPECT_EQ(channel->PendingGameCount(), 0u);

  // With the check flag set the resolution goes as it is.
  record.gameId = 4243;
  Request(CMD_REQ_GAME_DLINFO, GameRequestPacket(record, 1));
  ASSERT_TRUE(server.WaitForRequests(2, 10000));
  EXPECT_NE(server.Request(2).Value("body").find("b'720_1280'"), std::string::npos);
}

TEST_F(ServerChannelTest, AnswerForAGameNotPendingRecordsItsIdAndStartsNothing) {
  // Answers for game 999 whatever is asked.
  const std::string fixture = "/tmp/pm-pc2svr-fixture-" + std::to_string(GetCurrentProcessId()) + ".json";
  {
    FILE* f = std::fopen(platformtest::UnixToWindowsPath(fixture).c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The key is the command, and the 21 values follow the read order of GameDlInfoRsp: the game
    // id 999 is second, and the 64-bit number, the 32-bit number and the flag close the list.
    std::fputs("{\"3\": [0, 999, 0, \"\", 0, 1, 0, 16, 7, \"http://127.0.0.1/other.apk\", 1, "
               "\"\", \"\", \"p\", \"\", \"\", 0, \"\", 21474836481, 4, 1]}", f);
    std::fclose(f);
  }
  Pc2SvrTiming timing;
  // The failure is awaited for 6 s below, which the default of 30 s would overrun.
  timing.gameTimeoutMs = 2000;
  Start({"--fixtures", fixture}, timing);
  GameDownloadRecord record;
  record.gameId = 31;
  Request(CMD_REQ_GAME_DLINFO, GameRequestPacket(record, 1));
  DownloadIdEntry id;
  // The download id is filed under the game id of the answer, 999, not under the 31 that was asked
  // for.
  ASSERT_TRUE(WaitUntil([&] { return context->FindDownloadId(999, id); }));
  EXPECT_EQ(id.gameId, 21474836481ll);
  EXPECT_EQ(id.number, 4u);
  // Game 31 is still pending and fails at its timer; nothing was started.
  ASSERT_TRUE(WaitUntil([&] { return windows.Commands(CMD_DL_FAIL).size() == 1; }, 6000));
  // Checked after the failure notice, by which time the answer has long been handled, so a wrongly
  // started download would have been recorded.
  EXPECT_EQ(downloads->Count(), 0u);
  DeleteFileA(platformtest::UnixToWindowsPath(fixture).c_str());
}

TEST_F(ServerChannelTest, DriverRequestGetsTheList) {
  Start();
  DeviceIdList devices;
  devices.devices.push_back({"18d1", "4ee2"});
  devices.devices.push_back({"12d1", "1038"});
  ByteVector bytes;
  devices.Serialize(bytes);
  KVPacketPtr packet(new KVPacket);
  packet->SetBuffer(1, bytes);
  Request(CMD_REQ_DEVICE_DLINFO, packet);
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  // The ids are texts already and go out unchanged, in the order of the request.
  EXPECT_EQ(server.Request(1).Value("body"), "[[[b'18d1', b'4ee2'], [b'12d1', b'1038']]]");
  ASSERT_TRUE(WaitUntil([&] { return windows.Commands(CMD_RSP_DRIVERINFO).size() == 1; }));
  DriverInfoList list;
  ASSERT_TRUE(windows.Commands(CMD_RSP_DRIVERINFO)[0].packet->GetRecord(22, list));
  // Stops the test on a wrong count, because the lines below index the second entry.
  ASSERT_EQ(list.drivers.size(), 2u);
  EXPECT_EQ(list.drivers[1].vendorId, "12d1");
  EXPECT_EQ(list.drivers[1].package.url, "http://127.0.0.1/driver-12d1-1038.zip");
}

// With these intervals each request is posted at about 0 s and 1.5 s and dropped at 3 s. The
// game's failure and the empty driver list are due at 3 s too, each from a timer of its own.
TEST_F(ServerChannelTest, SilentServerShortIntervals) {
  Pc2SvrTiming timing;
  timing.resendMs = 1500;
  timing.gameTimeoutMs = 3000;
  timing.driverTimeoutMs = 3000;
  Start({"--mode", "silent"}, timing);
  GameDownloadRecord record;
  record.gameId = 77;
  Request(CMD_REQ_GAME_DLINFO, GameRequestPacket(record, 1));
  // Sent without key 1; the request still goes out, as the two posts of command 100 below show.
  Request(CMD_REQ_DEVICE_DLINFO);

  ASSERT_TRUE(WaitUntil([&] { return windows.Commands(CMD_DL_FAIL).size() == 1; }, 8000));
  DlFileInfo failed;
  ASSERT_TRUE(windows.Commands(CMD_DL_FAIL)[0].packet->GetRecord(5, failed));
  EXPECT_EQ(failed.gameId, 77);
  int32_t code = 0;
  EXPECT_TRUE(windows.Commands(CMD_DL_FAIL)[0].packet->GetInt32(6, code));
  // Key 6 carries the failure code here, where CMD_BEG_DL carries 0 under the same key.
  EXPECT_EQ(code, 15);
  ASSERT_TRUE(WaitUntil([&] { return windows.Commands(CMD_RSP_DRIVERINFO).size() == 1; }, 8000));
  DriverInfoList empty;
  ASSERT_TRUE(windows.Commands(CMD_RSP_DRIVERINFO)[0].packet->GetRecord(22, empty));
  EXPECT_TRUE(empty.drivers.empty());

  Sleep(2500);  // past a third interval: nothing more is sent
  using Post = std::pair<std::string, std::string>;
  std::vector<Post> posts = Posts();
  // Each request has its own connection, so the order of arrival is not fixed. The pairs are
  // compared as text, which puts "100" before "3"; the sequences 1 and 2 follow the order in which
  // the requests were posted above.
  std::sort(posts.begin(), posts.end());
  EXPECT_EQ(posts, (std::vector<Post>{{"100", "2"}, {"100", "2"}, {"3", "1"}, {"3", "1"}}));
  EXPECT_EQ(channel->AwaitingCount(), 0u);
  EXPECT_EQ(channel->OpenCount(), 0u);
  EXPECT_EQ(channel->PendingGameCount(), 0u);
  EXPECT_EQ(windows.Commands(CMD_DL_FAIL).size(), 1u);
}

TEST_F(ServerChannelTest, SilentServerRealIntervalsTwoPostsFifteenSecondsApart) {
  Start({"--mode", "silent"});
  Request(CMD_REQ_START);
  ASSERT_TRUE(server.WaitForRequests(2, 20000));
  // The default interval is 15 s; the bounds leave half a second below and two seconds above it
  // for timer and connection delays.
  const double apart = server.Request(2).Time() - server.Request(1).Time();
  EXPECT_GT(apart, 14.5);
  EXPECT_LT(apart, 17.0);
  // The second post is the kept request sent again, so it has the sequence of the first.
  EXPECT_EQ(server.Request(2).Value("sequence"), "1");
  // The second expiry falls about 15 s after the second post. Waiting 17 s goes past it, and the
  // request must then be dropped instead of posted a third time.
  EXPECT_FALSE(server.WaitForRequests(3, 17000));
  EXPECT_EQ(channel->AwaitingCount(), 0u);
}

TEST_F(ServerChannelTest, ReportsAreSentOnce) {
  Pc2SvrTiming timing;
  // A kept request would be posted again after 1 s, well inside the 2.5 s pause below.
  timing.resendMs = 1000;
  Start({}, timing);
  const ReportItem item("a;b;c", 62);
  ByteVector bytes;
  item.Serialize(bytes);
  KVPacketPtr packet(new KVPacket);
  packet->SetBuffer(1, bytes);
  Request(CMD_REQ_NEW_REPORT, packet);
  KVPacketPtr broken(new KVPacket);
  // The length prefix says 9 bytes but only one follows, so the read runs short.
  broken->SetBuffer(1, ByteVector{0, 9, 'x'});
  Request(CMD_REQ_NEW_REPORT, broken);  // not a report item: nothing is sent
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  // On the wire the type comes before the text, the reverse of the constructor's arguments above.
  EXPECT_EQ(server.Request(1).Value("body"), "[[[62, b'a;b;c']]]");
  Sleep(2500);
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(channel->OpenCount(), 0u);
}

TEST_F(ServerChannelTest, UnusableAnswersChangeNothing) {
  for (const char* mode : {"html", "garbage", "cut"}) {
    SCOPED_TRACE(mode);
    // Only the first round starts the fixture; the later ones switch the same server to another
    // mode, so one channel has to survive all three kinds of answer.
    if (!channel) Start({"--mode", mode});
    ASSERT_EQ(server.Get(std::string("/__mode/") + mode), 200);
    // Counted after the switch, so that only what the start request adds is waited for.
    const size_t before = server.RequestCount();
    Request(CMD_REQ_START);
    ASSERT_TRUE(server.WaitForRequests(before + 1, 10000));
  }
  // There is no event to wait for when nothing should happen. The pause gives the last answer time
  // to arrive and ends well before the 15 s resend.
  Sleep(1000);
  EXPECT_TRUE(windows.Commands(CMD_RSP_START).empty());
  EXPECT_EQ(updates->Count(), 0u);
  EXPECT_TRUE(folder.ReadAll("start.conf").empty());
}

TEST_F(ServerChannelTest, StopDlForgetsThePendingGame) {
  Pc2SvrTiming timing;
  timing.gameTimeoutMs = 1500;
  Start({"--mode", "silent"}, timing);
  KVPacketPtr stopOther(new KVPacket);
  // Key 13 names the game whose download is stopped.
  stopOther->SetInt32(13, 5);
  Request(CMD_REQ_STOPDL, stopOther);  // not pending: nothing
  GameDownloadRecord record;
  record.gameId = 88;
  Request(CMD_REQ_GAME_DLINFO, GameRequestPacket(record, 1));
  Request(CMD_REQ_GAME_DLINFO, GameRequestPacket(record, 1));  // still pending: ignored
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  KVPacketPtr stop(new KVPacket);
  stop->SetInt32(13, 88);
  Request(CMD_REQ_STOPDL, stop);
  // Goes past the 1.5 s game timer but stays below the default 15 s resend. A single post
  // therefore shows that the repeated request was ignored, and the empty counts show that the stop
  // dropped the kept request along with the game.
  Sleep(2500);
  EXPECT_EQ(windows.Commands(CMD_BEG_DL).size(), 1u);
  EXPECT_TRUE(windows.Commands(CMD_DL_FAIL).empty());
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(channel->PendingGameCount(), 0u);
  EXPECT_EQ(channel->AwaitingCount(), 0u);
}

TEST_F(ServerChannelTest, SequenceWrapsAndSkipsRequestsInFlight) {
  Start({"--mode", "silent"});
  // Set before the first request is posted, so the dispatcher thread is not using the counter yet.
  // The next sequence is 10000, the highest allowed; the one after it must be 1, neither 0 nor
  // 10001, because sequences double as request timer ids 1 to 10000.
  channel->SetLastSequence(9999);
  GameDownloadRecord record;
  record.gameId = 1;
  Request(CMD_REQ_GAME_DLINFO, GameRequestPacket(record, 1));  // 10000, stays pending
  ASSERT_TRUE(WaitUntil([&] { return channel->LastSequence() == 10000; }));
  Request(CMD_REQ_START);  // wraps to 1
  ASSERT_TRUE(server.WaitForRequests(2, 10000));
  std::vector<std::string> sequences = {server.Request(1).Value("sequence"),
                                        server.Request(2).Value("sequence")};
  std::sort(sequences.begin(), sequences.end());
  EXPECT_EQ(sequences, (std::vector<std::string>{"1", "10000"}));
}

TEST_F(ServerChannelTest, HostNameThatDoesNotResolveSendsNothing) {
  ASSERT_TRUE(server.Start());
  DeploymentSettings settings;
  settings.gameHallServer = "no-such-host.invalid";
  SetDeploymentSettings(settings);
  static WinsockInit winsock;
  commMgr.reset(new CCommMgr(0, "", 0, "", ""));
  context.reset(new AppContext(commMgr.get(), folder.path()));
  commMgr->SetContext(context.get());
  Pc2SvrTiming timing;
  // Keeps a second lookup out of the time this test runs.
  timing.lookupRetryMs = 60000;
  channel.reset(new CPC2Svr(context.get(), folder.path(), timing));
  EXPECT_EQ(channel->ServerAddress().ip, 0u);
  dispatcher = std::thread([this] { commMgr->DispatchLoop(); });
  Request(CMD_REQ_START);
  // A sequence is used up even when nothing can be sent, so the counter tells that the request has
  // been handled.
  ASSERT_TRUE(WaitUntil([&] { return channel->LastSequence() == 1; }));
  Sleep(300);
  EXPECT_EQ(channel->OpenCount(), 0u);
  EXPECT_EQ(channel->AwaitingCount(), 0u);
}

std::string SenderPath() { return platformtest::UnixToWindowsPath(HANDOFF_SENDER); }

// Runs the sender and waits for its end. True means only that it connected and wrote its frame;
// whether the channel accepted the frame has to be checked from its effects. The text is put
// between quotes, so it must not contain any itself.
bool RunSender(const std::string& command, const std::string& text) {
  std::string line = "\"" + SenderPath() + "\" " + command + " \"" + text + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // The command line is passed as a writable buffer, as CreateProcess asks for.
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  WaitForSingleObject(info.hProcess, 10000);
  DWORD code = 1;
  // If the sender is still running after 10 s this gives STILL_ACTIVE (259), which is not 0 and so
  // counts as a failure.
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code == 0;
}

TEST_F(ServerChannelTest, HandOffFromASecondProcessOnlyForItsCommand) {
  Start();
  ASSERT_NE(channel->ListenerId(), 0u);
  // Another command through the hand-off port: dropped, whatever it is.
  ASSERT_TRUE(RunSender("1003", "x"));
  ASSERT_TRUE(RunSender("769", "x"));
  // A body longer than the sender's 8 KiB frame can hold: dropped.
  ASSERT_TRUE(RunSender("1005", std::string(8200, 'a')));
  ASSERT_TRUE(RunSender("1005", "PELMARMORVANE://aGVsbG8= dlgameid=5"));
  ASSERT_TRUE(WaitUntil([&] { return windows.Commands(CMD_IE_NEWDLTASK).size() == 1; }));
  EXPECT_EQ(windows.MainShows(), 1u);
  ByteVector body;
  ASSERT_TRUE(windows.Commands(CMD_IE_NEWDLTASK)[0].packet->GetBuffer(1, body));
  const std::string text = "PELMARMORVANE://aGVsbG8= dlgameid=5";
  // The text has 35 characters, so the prefix is 0, 35.
  ByteVector expected = {0, static_cast<uint8_t>(text.size())};
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(body, expected);  // the raw length-prefixed bytes
  // The hand-offs came over separate connections, so the refused ones get a moment more to show an
  // effect before the counts are checked.
  Sleep(300);
  EXPECT_EQ(server.RequestCount(), 0u);  // the foreign 1003 sent no start request
  EXPECT_EQ(downloads->Count(), 0u);

  // A hand-off inside the program with an empty key 1 only shows the main window.
  KVPacketPtr empty(new KVPacket);
  empty->SetBuffer(1, ByteVector());
  Request(CMD_IE_SHOW_MYSELF, empty);
  ASSERT_TRUE(WaitUntil([&] { return windows.MainShows() == 2; }));
  Sleep(200);
  // Still the one task from the second process; the empty hand-off added none.
  EXPECT_EQ(windows.Commands(CMD_IE_NEWDLTASK).size(), 1u);
}

}  // namespace
