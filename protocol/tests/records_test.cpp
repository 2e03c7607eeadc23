// The records' own rules: required and optional fields where they matter to the callers, the
// partly filled record a failed decode leaves, the unsigned and 32-bit-held numbers of the hall
// server's heads, and the layering of the check-install request.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/hall_records.h"
#include "protocol/phone_records.h"
#include "protocol/tests/yvo_test_support.h"
#include "protocol/yvo.h"
#include "protocol/yvo_fields.h"

using codectest::H;
using codectest::Hex;
using codectest::Thrown;
using ramo::YvoBytes;
using ramo::YvoReader;
using ramo::YvoWriter;

namespace {

// Writes the record as a structure at tag 0, so the bytes open with 0A and close with 0B. Use it
// for records that are read back with readStruct at tag 0.
template <class R>
YvoBytes Struct(const R& r) {
  YvoWriter w;
  w.writeStruct(r, 0);
  return w.getBytes();
}

// Writes the fields alone, without the 0A and 0B around them, which is the form yvoDecodeBare
// reads. A record that writes no fields gives no bytes.
template <class R>
YvoBytes Bare(const R& r) {
  return ramo::yvoEncodeBare(r);
}

// A structure holding the fields of the game whose tags keep() accepts, as its own writer wrote them.
YvoBytes StructWithFields(const TGameInfo& g, const std::function<bool(int)>& keep) {
  // The game is encoded once in full, then walked field by field. Each accepted field is copied as
  // raw bytes, head included, so the test need not know how a value was packed.
  YvoWriter all;
  g.encode(all);
  YvoReader r(all.data(), all.length());
  YvoBytes out = H({0x0A});
  while (r.position() < r.length()) {
    // The start must be taken before the skip: skipOneField moves past head and value together,
    // and the bytes between the two positions are exactly one field.
    uint32_t start = r.position();
    ramo::YvoHead head = r.peekHead();
    r.skipOneField();
    if (keep(head.tag)) out.insert(out.end(), all.data() + start, all.data() + r.position());
  }
  out.push_back(0x0B);
  return out;
}

// The values differ from a fresh record's defaults, so a field lost on the way shows up. The
// gameId needs more than 32 bits, and number24 is negative to exercise the sign.
TGameInfo SampleGame() {
  TGameInfo g;
  g.gameId = INT64_C(0x200000001);
  g.secondId = 7;
  g.gameName = "\xE6\xB8\xB8\xE6\x88\x8F";  // UTF-8 as received
  g.number6 = 3;
  g.pkgName = "com.example.game";
  g.state = 2;
  g.text15 = "t15";
  g.text16 = "t16";
  g.number24 = -5;
  g.urlInfo = TUrlInfo{"http://h/a.apk", 1234, "0123456789abcdef0123456789abcdef"};
  g.text30 = "last";
  return g;
}

TEST(PhoneRecords, GameInfoOptionalTailAndRequiredHead) {
  TGameInfo g = SampleGame();
  TGameInfo got;
  // Text left from earlier use: decoding has to reset an absent optional field, not leave it as it
  // was.
  got.text30 = "stale";
  // Despite the variable's name, the filter stops at tag 15. Tag 16 and everything above it are
  // absent and must come back as defaults.
  YvoBytes head16 = StructWithFields(g, [](int tag) { return tag <= 15; });
  YvoReader r(head16);
  r.readStruct(got, 0, true);
  EXPECT_EQ(got.gameId, g.gameId);
  EXPECT_EQ(got.gameName, g.gameName);
  EXPECT_EQ(got.text15, "t15");
  EXPECT_EQ(got.text16, "");
  EXPECT_EQ(got.number24, 0);
  EXPECT_EQ(got.urlInfo.url, "");
  EXPECT_EQ(got.text30, "");
  // The reader ends behind the closing 0B, so whatever follows the structure would be read from
  // the right place.
  EXPECT_EQ(r.position(), head16.size());

  YvoBytes without15 = StructWithFields(g, [](int tag) { return tag != 15; });
  YvoReader r2(without15);
  // Tag 15 is required even when later tags are present. The message is compared to the last
  // character, and this one has no full stop, unlike those for tags 0 and 1 below.
  EXPECT_EQ(Thrown([&] { r2.readStruct(got, 0, true); }), "RequireNotExist: require field not exist, tag: 15");

  // The whole record, through a list, the way body 3 carries it.
  TBodyGameListPCRsp list;
  // A full record followed by a default one shows that nothing from the first element leaks into
  // the second.
  list.games = {g, TGameInfo()};
  TBodyGameListPCRsp back;
  ramo::yvoDecodeBare(Bare(list), back);
  ASSERT_EQ(back.games.size(), 2u);
  EXPECT_EQ(back.games[0].urlInfo.md5, g.urlInfo.md5);
  EXPECT_EQ(back.games[0].urlInfo.size, 1234);
  EXPECT_EQ(back.games[0].number24, -5);
  EXPECT_EQ(back.games[0].text30, "last");
  EXPECT_EQ(back.games[1].gameId, 0);
}

// Covers both ways a value can be missing: the structure is present but has no fields, and number
// has no field at all. In both cases the old "stale" and 9 must give way to defaults.
TEST(PhoneRecords, EmptyPhoneDeviceInfoDecodesToDefaults) {
  TBodyHallInfo2PCRsp rsp;
  rsp.device.brand = "stale";
  rsp.number = 9;
  YvoBytes body = H({0x0A, 0x0B});  // tag 0: an empty structure; nothing else
  ramo::yvoDecodeBare(body, rsp);
  EXPECT_EQ(rsp.device.brand, "");
  EXPECT_EQ(rsp.device.model, "");
  EXPECT_EQ(rsp.device.platform, 0);
  EXPECT_EQ(rsp.number, 0);
}

// The two record types agree on tags 0 to 3 and differ at tag 4, which holds a number in one and
// text in the other. Callers may try the first and fall back to the second, so this fixes both the
// error and what the failed attempt leaves behind.
TEST(PhoneRecords, DownloadAppInfoWithTextVersionFailsAfterTheFirstFields) {
  TBodyDownloadAppInfoPCRspAlt alt;
  alt.gameId = 77;
  alt.deviceId = DeviceId{"18D1", "4EE2"};
  alt.device.brand = "Brand";
  alt.device.platform = 2;
  alt.device.osVersion = "19";
  alt.channel = "ch";
  alt.hallVersion = "123";
  YvoBytes body = Bare(alt);

  TBodyDownloadAppInfoPCRsp rsp;
  // The text "123" is written under head 46: tag 4 in the upper four bits, type 6 (short string)
  // in the lower. The Int32 read refuses it and does not convert the digits.
  EXPECT_EQ(Thrown([&] { ramo::yvoDecodeBare(body, rsp); }),
            "Mismatch: read 'Int32' type mismatch, tag: 4, get type: 6.");
  // Tags 0-3 are in place for the fallback reading.
  EXPECT_EQ(rsp.gameId, 77);
  EXPECT_EQ(rsp.deviceId.productId, "4EE2");
  EXPECT_EQ(rsp.device.platform, 2);
  EXPECT_EQ(rsp.device.osVersion, "19");
  EXPECT_EQ(rsp.channel, "ch");
  EXPECT_EQ(rsp.hallVersion, 0);

  TBodyDownloadAppInfoPCRspAlt again;
  // The same bytes decode from the start into a fresh record of the other type; the failed attempt
  // has not used them up.
  ramo::yvoDecodeBare(body, again);
  EXPECT_EQ(again.hallVersion, "123");
  EXPECT_EQ(again.deviceId.vendorId, "18D1");
}

// Fixes the exact bytes of the requests. Empty text is still written, as 06 00, and a zero number
// shrinks to a head of type C with no value bytes, so the default TBodyInstallFinPCReq is 06 00 1C
// 2C.
TEST(PhoneRecords, RequestBodies) {
  EXPECT_EQ(Hex(Bare(TBodyInstalledAppPCReq())), "");
  EXPECT_EQ(Hex(Bare(TBodyHallInfo2PCReq())), "");
  TBodyStartPCReq start;
  start.text = "abc";
  EXPECT_EQ(Hex(Bare(start)), "06 03 61 62 63");
  EXPECT_EQ(Hex(Bare(TBodyHallRunInfoPCReq())), "06 00");
  TBodyReportUninstallPCReq uninstall;
  uninstall.text = "p";
  uninstall.value = -1;
  uninstall.value2 = INT64_C(0x100000000);
  // Numbers take the smallest width that holds them: -1 fits one byte (10 FF), while 0x100000000
  // is just past 32 bits and takes eight (head 23).
  EXPECT_EQ(Hex(Bare(uninstall)), "06 01 70 10 FF 23 00 00 00 01 00 00 00 00");
  TBodyInstallFinPCReq fin;
  EXPECT_EQ(Hex(Bare(fin)), "06 00 1C 2C");
}

TEST(PhoneRecords, GameBriefWithOnlyIdAndName) {
  TGameBrief brief;
  brief.number = 4;
  brief.pkgName = "stale";
  // Opens the structure, then 03 is tag 0 as eight bytes, 16 01 47 is tag 1 with the one-letter
  // text "G", and 0B closes. The later fields are absent, so the stale ones must be reset.
  YvoBytes body = H({0x0A, 0x03, 0, 0, 0, 2, 0, 0, 0, 1, 0x16, 0x01, 0x47, 0x0B});
  YvoReader r(body);
  r.readStruct(brief, 0, true);
  EXPECT_EQ(brief.gameId, INT64_C(0x200000001));
  EXPECT_EQ(brief.gameName, "G");
  EXPECT_EQ(brief.number, 0);
  EXPECT_EQ(brief.pkgName, "");
}

// The byte 0x80 is -128 when read as signed, so a test for 1 or for a positive value would get it
// wrong. The head 1C carries zero without a value byte and gives false.
TEST(PhoneRecords, HallRunInfoFlagIsAnyNonZeroByte) {
  struct Case {
    YvoBytes body;
    bool flag;
  } cases[] = {{H({0x00, 0x05, 0x10, 0x80}), true}, {H({0x00, 0x05, 0x1C}), false}, {H({0x00, 0x05, 0x10, 0x01}), true}};
  for (const Case& c : cases) {
    TBodyHallRunInfoPCRsp rsp;
    ramo::yvoDecodeBare(c.body, rsp);
    EXPECT_EQ(rsp.runInfo, 5);
    EXPECT_EQ(rsp.runFlag, c.flag);
  }
  TBodyHallRunInfoPCRsp rsp;
  // The flag is required: leaving it out is an error and is not read as false.
  EXPECT_EQ(Thrown([&] { ramo::yvoDecodeBare(H({0x00, 0x05}), rsp); }),
            "RequireNotExist: require field not exist, tag: 1.");
}

// ---- Hall server records ----

TEST(HallRecords, RequestHeadNumbers) {
  // In each expected string the command follows 00 or 01, and number5 is the field just before the
  // final 6C. 999 is 0x03E7 and takes two bytes (51 03 E7). 0x7FFFFFFF is the largest value still
  // written in four bytes; one more needs eight. 3D 00 0C and 4D 00 0C are empty byte lists.
  struct Case {
    uint16_t command;
    uint32_t number5;
    const char* bytes;
  } cases[] = {
      {6, 999, "0A 00 06 1C 2C 3D 00 0C 4D 00 0C 51 03 E7 6C 0B"},
      // Held unsigned: the 16-bit pattern, as Int16.
      {0xFFFF, 0, "0A 00 FF 1C 2C 3D 00 0C 4D 00 0C 5C 6C 0B"},
      {0x8000, 0, "0A 01 80 00 1C 2C 3D 00 0C 4D 00 0C 5C 6C 0B"},
      // Held in 32 bits: zero-extended, so the top bit gives a positive Int64.
      {1, 0x80000000u, "0A 00 01 1C 2C 3D 00 0C 4D 00 0C 53 00 00 00 00 80 00 00 00 6C 0B"},
      {1, 0xFFFFFFFFu, "0A 00 01 1C 2C 3D 00 0C 4D 00 0C 53 00 00 00 00 FF FF FF FF 6C 0B"},
      {1, 0x7FFFFFFFu, "0A 00 01 1C 2C 3D 00 0C 4D 00 0C 52 7F FF FF FF 6C 0B"},
  };
  for (const Case& c : cases) {
    HallReqHead head;
    head.command = c.command;
    head.number5 = c.number5;
    EXPECT_EQ(Hex(Struct(head)), c.bytes);
  }
}

TEST(HallRecords, ReplyHeadKeepsTheLow32BitsOfTag5) {
  // Tag 5 arrives as the eight-byte number 0x078000002A. Only 0x8000002A is kept: the 07 above bit
  // 31 is dropped without an error, and the set top bit stays part of an unsigned value.
  YvoBytes bytes = H({0x0A, 0x00, 0x06, 0x1C, 0x53, 0x00, 0x00, 0x00, 0x07, 0x80, 0x00, 0x00, 0x2A, 0x0B});
  HallRspHead head;
  YvoReader r(bytes);
  r.readStruct(head, 0, true);
  EXPECT_EQ(head.command, 6);
  EXPECT_EQ(head.number5, 0x8000002Au);
}

TEST(HallRecords, GameListAndGameInfoRules) {
  HallGameList list;
  list.text1 = "stale";
  // 09 0C is a list at tag 0 with a count of zero. The list is present, so decoding succeeds, and
  // the absent text1 is reset.
  ramo::yvoDecodeBare(H({0x09, 0x0C}), list);
  EXPECT_TRUE(list.games.empty());
  EXPECT_EQ(list.text1, "");

  // A game without tag 10 (updateType).
  HallGameInfo game;
  game.gameId = 1;
  game.pkgName = "p";
  game.updateType = UPDATETYPE_UPDATE;
  YvoWriter all;
  game.encode(all);
  YvoReader scan(all.data(), all.length());
  // Written by hand up to the first field: list at tag 0, count 1, structure head. The loop then
  // copies every field of the game except tag 10, and the 0B below closes the element.
  YvoBytes without10 = H({0x09, 0x00, 0x01, 0x0A});
  while (scan.position() < scan.length()) {
    uint32_t start = scan.position();
    uint8_t tag = scan.peekHead().tag;
    scan.skipOneField();
    if (tag != 10) without10.insert(without10.end(), all.data() + start, all.data() + scan.position());
  }
  without10.push_back(0x0B);
  // A missing required field inside a list element fails the decode of the whole list.
  EXPECT_EQ(Thrown([&] { ramo::yvoDecodeBare(without10, list); }), "RequireNotExist: require field not exist, tag: 10");
}

// Values 1 to 5 have names; 0, 6 and -1 give an empty string. EXPECT_STREQ tells a null pointer
// from "", so this also holds the function to returning a real string for unknown values.
TEST(HallRecords, UpdateTypeNames) {
  const char* names[] = {"", "UPDATETYPE_DELETE", "UPDATETYPE_UPDATE", "UPDATETYPE_CLOSE", "UPDATETYPE_GREY",
                         "UPDATETYPE_MAINTAIN", ""};
  for (int16_t v = 0; v <= 6; ++v) EXPECT_STREQ(HallUpdateTypeName(v), names[v]);
  EXPECT_STREQ(HallUpdateTypeName(-1), "");
}

TEST(HallRecords, SavedAccountFile) {
  SavedAccountList list;
  list.accounts.resize(2);
  // Flag 1, then an empty list at tag 1. The two accounts already in the record must go, since
  // decoding replaces the list and does not add to it.
  ramo::yvoDecodeBare(H({0x00, 0x01, 0x19, 0x0C}), list);
  EXPECT_EQ(list.flag, 1);
  EXPECT_TRUE(list.accounts.empty());
  // The flag at tag 0 is required, whether other fields follow, as here, or the input is empty, as
  // in the next check.
  EXPECT_EQ(Thrown([&] { ramo::yvoDecodeBare(H({0x19, 0x0C}), list); }),
            "RequireNotExist: require field not exist, tag: 0.");
  EXPECT_EQ(Thrown([&] { ramo::yvoDecodeBare(YvoBytes(), list); }),
            "RequireNotExist: require field not exist, tag: 0.");

  SavedAccount account{INT64_C(123456789012), "name", 1, H({0xDE, 0xAD})};
  SavedAccountList file;
  file.accounts = {account};
  YvoBytes bytes = Bare(file);
  // Flag 0 is 0C, then a list of one at tag 1. The account number 123456789012 is 0x1CBE991A14 in
  // eight bytes, and the data is a byte list: 3D 00, count 00 02, then DE AD.
  EXPECT_EQ(Hex(bytes), "0C 19 00 01 0A 03 00 00 00 1C BE 99 1A 14 16 04 6E 61 6D 65 20 01 3D 00 00 02 DE AD 0B");
  SavedAccountList back;
  ramo::yvoDecodeBare(bytes, back);
  ASSERT_EQ(back.accounts.size(), 1u);
  EXPECT_EQ(back.accounts[0].accountNumber, INT64_C(123456789012));
  EXPECT_EQ(back.accounts[0].data, account.data);
}

// The check-install POST body: the command body as a list at tag 0, inside the request's byte
// list, after the client information.
TEST(HallRecords, CheckInstallRequestLayering) {
  std::vector<InstalledAppInfo> apps = {{"com.a", "1.0"}};
  YvoBytes command = EncodeCheckInstallBody(apps);
  EXPECT_EQ(Hex(command), "09 00 01 0A 06 05 63 6F 6D 2E 61 16 03 31 2E 30 0B");

  HallPacket packet;
  packet.request.head.command = 6;
  packet.request.head.time = 0x5F000000;
  packet.request.head.number5 = 999;
  packet.request.body = command;
  packet.clientInfo.firstClientNumber = 3;
  packet.clientInfo.secondClientNumber = 5;
  packet.clientInfo.identifier = "1213621180";
  packet.clientInfo.number6 = 12345678;
  packet.clientInfo.clientName = "pcHelper";
  HallDeviceInfo device;
  device.model = "Nexus One";
  device.osVersion = "10";
  device.text4 = "160_160";
  packet.clientInfo.devices = {device};
  YvoBytes body = Bare(packet);
  // The client information runs from the first 0A to the 0B just before 1A. The request opens at
  // tag 1 with 1A and holds its head at tag 0, then the body as 1D 00 00 11: a byte list of 17
  // bytes, which are the command encoded above.
  EXPECT_EQ(Hex(body),
            "0A 00 03 10 05 26 0A 31 32 31 33 36 32 31 31 38 30 3C 46 00 56 00 62 00 BC 61 4E 76 08 70 63 48 65 6C 70 "
            "65 72 86 00 96 00 A9 00 01 0A 06 09 4E 65 78 75 73 20 4F 6E 65 16 02 31 30 26 00 36 00 46 07 31 36 30 5F "
            "31 36 30 56 00 66 00 0B 0B 1A 0A 00 06 12 5F 00 00 00 2C 3D 00 0C 4D 00 0C 51 03 E7 6C 0B 1D 00 00 11 09 "
            "00 01 0A 06 05 63 6F 6D 2E 61 16 03 31 2E 30 0B 0B");

  // A reply whose response body carries a game list.
  HallGameList games;
  games.games.resize(1);
  games.games[0].gameId = INT64_C(0x200000005);
  games.games[0].gameName = "n";
  games.games[0].pkgName = "com.b";
  games.games[0].updateType = UPDATETYPE_GREY;
  HallRspPacket reply;
  reply.response.head.command = 6;
  // The inner body is encoded on its own and carried as plain bytes, so reading takes two steps:
  // first the reply packet, then its body as a game list.
  reply.response.body = Bare(games);
  HallRspPacket back;
  ramo::yvoDecodeBare(Bare(reply), back);
  EXPECT_EQ(back.result.code, 0);
  EXPECT_EQ(back.response.head.command, 6);
  HallGameList gotGames;
  ramo::yvoDecodeBare(back.response.body, gotGames);
  ASSERT_EQ(gotGames.games.size(), 1u);
  EXPECT_EQ(gotGames.games[0].pkgName, "com.b");
  EXPECT_EQ(gotGames.games[0].updateType, UPDATETYPE_GREY);
}

}  // namespace
