// The PC-to-phone codec through its exported functions, called in-process. Expected frames and
// replies are made by the reference codec (tests/tools/yvo) when the tests are built; a
// recording sink stands for the session state and the job engine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/phone_codec.h"
#include "protocol/phone_exports.h"

namespace {

// The size stands beside the pointer because frames contain zero bytes, which strlen would take
// for the end. The data is not owned; bytes() gives a copy.
struct CaseBytes {
  const char* data;
  size_t size;
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(data),
                                reinterpret_cast<const uint8_t*>(data) + size);
  }
};

// An output the call must leave as it was.
constexpr int64_t kUntouched = -1;
// Loaded into length before a call. If it is still there afterwards, the call did not write that
// output, which a starting value of 0 could not tell from a written 0.
constexpr uint32_t kSentinel = 0xDEADBEEF;
constexpr int16_t kSentinel16 = 0x5A5A;

struct DecodeCase {
  const char* label;
  CaseBytes stream;
  int32_t consumed;
  bool single;  // one whole frame: DecodePhoneFrame's result is checked too
  bool result;
  // Wider than the uint32_t it is compared with, so kUntouched (-1) cannot be mistaken for a real
  // length.
  int64_t outLength;
  // Empty together with a set outLength means the record was too large for out, which must then
  // keep its fill byte.
  CaseBytes flat;  // what out holds when the record was copied
  // An expected value of -1 cannot be stated here or in version, because the test reads it as
  // kUntouched.
  int64_t bodyType;
  int64_t version;
  // Compared with the whole log, so the number and order of the calls count as well as their
  // values; an empty text means no call.
  const char* sink;  // the sink's calls, one a line
  // The size given to out. It must not be 0 where flat is empty and outLength is set, since the
  // test then reads out[0].
  uint32_t capacity;
};

#include "phone_cases.inc"

// A space follows each byte, the last one too, so the bytes 1 and 2 give "01 02 " and literals
// compared with the result need that trailing space.
std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
    out += ' ';
  }
  return out;
}
std::string Hex(const std::vector<uint8_t>& b) { return Hex(b.data(), b.size()); }

class RecordingSink : public PhoneCodecSink {
 public:
  void SetInstalledApps(const std::vector<InstalledAppInfo>& apps) override {
    // Two apps give "apps a=1,b=2"; an empty list gives "apps " with its trailing space, so the
    // call is still seen.
    std::string line = "apps ";
    for (size_t i = 0; i < apps.size(); ++i) {
      line += (i ? "," : "") + apps[i].pkgName + "=" + apps[i].ver;
    }
    Add(line);
  }
  void SetHallInfo(const TBodyHallInfo2PCRsp& h) override {
    const PhoneDeviceInfo& d = h.device;
    Add("hall " + d.brand + "/" + d.model + "/" + d.screenRes + "/" + std::to_string(d.platform) +
        "/" + d.osVersion + " " + h.firstText + " " + h.secondText + " " + std::to_string(h.number));
  }
  void OnPhoneGameAdded(const TGameBrief& b) override {
    Add("added " + std::to_string(b.gameId) + " " + b.gameName + " " + std::to_string(b.number) +
        " " + b.pkgName);
  }
  void OnPhoneGameRemoved(int64_t gameId) override { Add("removed " + std::to_string(gameId)); }
  // The kind is logged as its number, so renumbering PhoneReplyEvent changes the text the cases
  // must expect.
  void PostJobEvent(int32_t requestId, PhoneReplyEvent kind) override {
    Add("event " + std::to_string(requestId) + " " + std::to_string(static_cast<int>(kind)));
  }

  std::string log;

 private:
  // The newline goes between lines only: one call leaves just its own line, and no call leaves an
  // empty log.
  void Add(const std::string& line) { log += (log.empty() ? "" : "\n") + line; }
};

// The codec keeps a plain pointer to the sink, shared by all tests in the process. TearDown clears
// it before sink_ is destroyed, so that no later test calls a dead object and the test that runs
// without a sink finds none.
class PhoneCodec : public ::testing::Test {
 protected:
  void SetUp() override { SetPhoneCodecSink(&sink_); }
  void TearDown() override { SetPhoneCodecSink(nullptr); }
  RecordingSink sink_;
};

using SendCall = std::function<bool(uint8_t* out, uint32_t capacity, uint32_t* outLength)>;

// The call takes only the output arguments, so one loop can drive exports with different
// parameters. The frame is a reference and must name an object that outlives the table.
struct SendCase {
  const char* label;
  SendCall call;
  const CaseBytes& frame;
};

TEST(PhoneCodecSend, TheStartRequestIsTheKnownFrame) {
  // The first two bytes are the big-endian length of the whole frame, themselves included: 0x001D
  // is 29, the size of this array. Near the end, 03 61 62 63 is the text "abc" behind its length.
  const uint8_t golden[] = {0x00, 0x1D, 0x0C, 0x1C, 0x20, 0x01, 0x3C, 0x49, 0x00, 0x01,
                            0x0A, 0x00, 0x02, 0x10, 0x01, 0x0B, 0x59, 0x00, 0x01, 0x0D,
                            0x00, 0x00, 0x05, 0x06, 0x03, 0x61, 0x62, 0x63, 0x6C};
  uint8_t out[1024];
  uint32_t length = kSentinel;
  ASSERT_TRUE(yvoDll_SendTBodyStartPCReq("abc", out, sizeof out, &length));
  ASSERT_EQ(length, 29u);
  EXPECT_EQ(Hex(out, length), Hex(golden, sizeof golden));

  // Too small a buffer: nothing copied, the size needed told.
  uint8_t small[4] = {1, 2, 3, 4};
  length = kSentinel;
  EXPECT_FALSE(yvoDll_SendTBodyStartPCReq("abc", small, sizeof small, &length));
  EXPECT_EQ(length, 29u);
  EXPECT_EQ(Hex(small, 4), "01 02 03 04 ");
  // No buffer at all is no room.
  length = kSentinel;
  // 1024 bytes would be ample for the 29-byte frame, so the refusal comes from the null pointer
  // alone.
  EXPECT_FALSE(yvoDll_SendTBodyStartPCReq("abc", nullptr, 1024, &length));
  EXPECT_EQ(length, 29u);
}

TEST(PhoneCodecSend, EachRequestCarriesItsBodyTypeBodyAndRequestId) {
  const SendCase cases[] = {
      {"download-app info",
       [](uint8_t* o, uint32_t c, uint32_t* n) { return yvoDll_SendTBodyDownloadAppInfoPCReq("abc", o, c, n); },
       kFrameDownloadAppInfo},
      {"game list",
       [](uint8_t* o, uint32_t c, uint32_t* n) { return yvoDll_SendTBodyGameListPCReq("g", o, c, n); },
       kFrameGameList},
      {"hall information, an empty body and the caller's request id",
       [](uint8_t* o, uint32_t c, uint32_t* n) { return yvoDll_SendTBodyHallInfo2PCReq(77, "x", o, c, n); },
       kFrameHallInfo2},
      {"hall run information with an empty text",
       [](uint8_t* o, uint32_t c, uint32_t* n) { return yvoDll_SendTBodyHallRunInfoPCReq("", o, c, n); },
       kFrameHallRunInfo},
      {"install finished",
       [](uint8_t* o, uint32_t c, uint32_t* n) {
         // 1 << 40 has only zeros in its low 32 bits, so a value cut to 32 bits on the way would
         // arrive as 0 and change the frame.
         return yvoDll_SendTBodyInstallFinPCReq("pkg", 300, INT64_C(1) << 40, o, c, n);
       },
       kFrameInstallFin},
      {"installed apps, an empty body and the caller's request id",
       [](uint8_t* o, uint32_t c, uint32_t* n) { return yvoDll_SendTBodyInstalledAppPCReq(-5, nullptr, o, c, n); },
       kFrameInstalledApp},
      {"uninstall report, its second field -1",
       [](uint8_t* o, uint32_t c, uint32_t* n) {
         // The 64-bit argument comes after the output arguments here, unlike in
         // yvoDll_SendTBodyInstallFinPCReq.
         return yvoDll_SendTBodyReportUninstallPCReq(9, "com.x", o, c, n, INT64_C(123456789012));
       },
       kFrameReportUninstall},
      {"start", [](uint8_t* o, uint32_t c, uint32_t* n) { return yvoDll_SendTBodyStartPCReq("abc", o, c, n); },
       kFrameStart},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> out(1024, 0xEE);
    uint32_t length = kSentinel;
    ASSERT_TRUE(c.call(out.data(), static_cast<uint32_t>(out.size()), &length));
    ASSERT_EQ(length, c.frame.size);
    out.resize(length);
    EXPECT_EQ(Hex(out), Hex(c.frame.bytes()));
    // One byte short of the frame.
    std::vector<uint8_t> small(c.frame.size - 1, 0xEE);
    // Set back so that the size checked next is known to come from the refused call and not from
    // the successful one before it.
    length = kSentinel;
    EXPECT_FALSE(c.call(small.data(), static_cast<uint32_t>(small.size()), &length));
    EXPECT_EQ(length, c.frame.size);
    // The fill must be whole: a refused call may not copy even the part of the frame that would
    // fit.
    EXPECT_EQ(small, std::vector<uint8_t>(c.frame.size - 1, 0xEE));
  }
}

TEST(PhoneCodecSend, FramesUpToTheLongestAreBuiltAndLongerOnesAreNot) {
  struct Row {
    const char* label;
    size_t textLength;
    bool built;
    uint32_t length;
  };
  // A frame over the limit reports length 0, not the size needed as a short buffer does, because
  // no larger buffer would help.
  const Row rows[] = {
      {"the longest text", kLongestStartText, true, kPhoneFrameMax},
      {"one byte more", kLongestStartText + 1, false, 0},
  };
  // Must hold at least kPhoneFrameMax bytes, so that the second row fails on the frame limit and
  // not for lack of room.
  std::vector<uint8_t> out(40000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string text(row.textLength, 'a');
    uint32_t length = kSentinel;
    EXPECT_EQ(yvoDll_SendTBodyStartPCReq(text.c_str(), out.data(), static_cast<uint32_t>(out.size()), &length),
              row.built);
    EXPECT_EQ(length, row.length);
  }
}

TEST(PhoneCodecSend, TheKeepAliveAndBadArgumentsWriteNothing) {
  uint8_t out[64] = {};
  uint32_t length = kSentinel;
  EXPECT_FALSE(yvoDll_SendTBodyKeepAlivePCReq("abc", out, sizeof out, &length));
  // Unlike the refusal for a short buffer, these refusals leave the length output alone.
  EXPECT_EQ(length, kSentinel);
  EXPECT_FALSE(yvoDll_SendTBodyStartPCReq(nullptr, out, sizeof out, &length));
  EXPECT_FALSE(yvoDll_SendTBodyInstallFinPCReq(nullptr, 1, 2, out, sizeof out, &length));
  EXPECT_FALSE(yvoDll_SendTBodyReportUninstallPCReq(1, nullptr, out, sizeof out, &length, 2));
  // length has not been set again since the keep-alive call, so this one check covers the three
  // calls with a null text.
  EXPECT_EQ(length, kSentinel);
  EXPECT_FALSE(yvoDll_SendTBodyStartPCReq("abc", out, sizeof out, nullptr));
  EXPECT_FALSE(yvoDll_SendTBodyHallInfo2PCReq(1, nullptr, out, sizeof out, nullptr));
  // out began as zeros and a start frame begins 00 1D, so a frame written by mistake would show
  // within these four bytes.
  EXPECT_EQ(Hex(out, 4), "00 00 00 00 ");
}

TEST_F(PhoneCodec, ReplyStreamsAndEnvelopesGiveTheirRecordsAndSinkCalls) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> stream = c.stream.bytes();
    std::vector<uint8_t> out(c.capacity, 0xEE);
    uint32_t length = kSentinel;
    int16_t bodyType = kSentinel16, version = kSentinel16;
    sink_.log.clear();
    if (c.single) {
      // DecodePhoneFrame takes the frame without its two length bytes, which yvoDll_decodeMsg
      // reads itself; hence the + 2 and the - 2.
      const bool result = DecodePhoneFrame(stream.data() + 2, static_cast<uint32_t>(stream.size() - 2),
                                           out.data(), c.capacity, &length, &bodyType, &version);
      EXPECT_EQ(result, c.result);
      // The same frame is decoded again below through the stream function, so length, type,
      // version and log are put back and their checks see that second call only.
      length = kSentinel;
      bodyType = version = kSentinel16;
      sink_.log.clear();
    }
    const int32_t consumed = yvoDll_decodeMsg(stream.data(), static_cast<int32_t>(stream.size()), out.data(),
                                              c.capacity, &length, &bodyType, &version);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(length, c.outLength == kUntouched ? kSentinel : static_cast<uint32_t>(c.outLength));
    EXPECT_EQ(bodyType, c.bodyType == kUntouched ? kSentinel16 : static_cast<int16_t>(c.bodyType));
    EXPECT_EQ(version, c.version == kUntouched ? kSentinel16 : static_cast<int16_t>(c.version));
    if (c.flat.size > 0) {
      EXPECT_EQ(Hex(out.data(), c.flat.size), Hex(c.flat.bytes()));
    } else if (c.outLength != kUntouched) {
      EXPECT_EQ(out[0], 0xEE) << "a record larger than out was copied";
    }
    EXPECT_EQ(sink_.log, c.sink);
  }
}

TEST(PhoneCodecDecode, WithoutASinkNothingIsReportedAndTheReplyIsStillHandled) {
  // Holds only while every test that sets a sink clears it again, as the fixture's TearDown does.
  ASSERT_EQ(GetPhoneCodecSink(), nullptr);
  for (const DecodeCase& c : kDecodeCases) {
    // Cases with an empty sink text would call no sink anyway, and DecodePhoneFrame needs exactly
    // one whole frame.
    if (!c.single || std::strlen(c.sink) == 0) continue;
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> stream = c.stream.bytes();
    std::vector<uint8_t> out(c.capacity);
    uint32_t length = kSentinel;
    int16_t bodyType = 0, version = 0;
    EXPECT_EQ(DecodePhoneFrame(stream.data() + 2, static_cast<uint32_t>(stream.size() - 2), out.data(),
                               c.capacity, &length, &bodyType, &version),
              c.result);
  }
}

TEST(PhoneCodecDecode, BadArgumentsConsumeNothing) {
  // The length 00 02 counts only itself, so this is an empty frame followed by one byte of an
  // unfinished one. With good arguments 2 bytes are consumed, so each 0 below is due to the bad
  // argument.
  const uint8_t frame[] = {0x00, 0x02, 0x00};
  uint8_t out[16];
  uint32_t length = kSentinel;
  int16_t bodyType = 0, version = 0;
  EXPECT_EQ(yvoDll_decodeMsg(nullptr, 3, out, sizeof out, &length, &bodyType, &version), 0);
  EXPECT_EQ(yvoDll_decodeMsg(frame, -1, out, sizeof out, &length, &bodyType, &version), 0);
  EXPECT_EQ(yvoDll_decodeMsg(frame, 3, out, sizeof out, nullptr, &bodyType, &version), 0);
  EXPECT_EQ(yvoDll_decodeMsg(frame, 3, out, sizeof out, &length, nullptr, &version), 0);
  EXPECT_EQ(yvoDll_decodeMsg(frame, 3, out, sizeof out, &length, &bodyType, nullptr), 0);
  EXPECT_EQ(length, kSentinel);
  // A null out is no room: the stream is still walked.
  EXPECT_EQ(yvoDll_decodeMsg(frame, 3, nullptr, 0, &length, &bodyType, &version), 2);
}

// A record cut at its first field that does not fit keeps the fields before it and none after,
// even where a later, shorter field would still fit.
TEST(PhoneCodecFlatten, ARecordStopsAtItsFirstFieldThatDoesNotFit) {
  TBodyDownloadAppInfoPCRsp reply;
  reply.gameId = 1;
  // Each text takes two length bytes plus its characters: 20 gives 22, and "p" gives 3. The long
  // text before the short one lets scratch 25 show the rule: vendor would end at 26 and is left
  // out, and product, which would fit, is not written either.
  reply.deviceId.vendorId = std::string(20, 'v');
  reply.deviceId.productId = "p";
  struct Row {
    uint32_t scratch;
    size_t length;
  };
  // u32 (4), vendor (22), product (3), then seven more fields.
  const Row rows[] = {{3, 0}, {4, 4}, {25, 4}, {26, 26}, {28, 26}, {29, 29}};
  for (const Row& row : rows) {
    SCOPED_TRACE("scratch " + std::to_string(row.scratch));
    // With scratch 28 the result stays at 26 bytes because product would end at 29; with 29 it
    // just fits and the next field is the one that stops the record.
    EXPECT_EQ(FlattenDownloadAppInfo(reply, row.scratch).size(), row.length);
  }
}

}  // namespace
