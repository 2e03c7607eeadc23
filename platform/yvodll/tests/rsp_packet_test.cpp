// WriteRspPacket of YvoDLL.dll, loaded from the program's folder as the bus loads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/svr_rsp_packet.h"
#include "platform/yvodll/tests/answer_envelope.h"
#include "platform/yvodll/yvodll.h"

using yvotest::AnswerEnvelope;
using yvotest::AnswerHead;

namespace {

// Runs WriteRspPacket on envelopes built by AnswerEnvelope and reads the results back. This
// function loads the library once, keeps the pointer for later calls and gives null when the
// library or the export is not found. Decode makes the call with canaries behind the output and
// returns the raw result; Flat turns the bytes written into a record that the tests compare with
// what went into the envelope. Failures are judged by their codes, which are 0 or less, while
// success is a byte count.
WriteRspPacketFn LoadWriteRspPacket() {
  static WriteRspPacketFn function = [] {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    // Keeps the last backslash, so the file name can be appended directly. Without a backslash
    // rfind gives npos, npos + 1 wraps to 0 and the bare file name remains.
    dir.erase(dir.rfind(L'\\') + 1);
    HMODULE module = LoadLibraryW((dir + YVODLL_FILE_NAME).c_str());
    return module ? reinterpret_cast<WriteRspPacketFn>(
                        reinterpret_cast<void*>(GetProcAddress(module, "WriteRspPacket")))
                  : nullptr;
  }();
  return function;
}

constexpr unsigned char kCanary = 0xA5;

// Runs WriteRspPacket into `capacity` bytes followed by canaries, which must stay untouched.
int Decode(const ramo::YvoBytes& answer, int capacity, ByteVector* out = nullptr) {
  std::vector<unsigned char> buffer(static_cast<size_t>(capacity) + 64, kCanary);
  const int result = LoadWriteRspPacket()(answer.empty() ? nullptr : answer.data(),
                                          static_cast<int>(answer.size()), buffer.data(), capacity);
  for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kCanary) << "written past the capacity at " << i;
  }
  // On failure `out` keeps what it held, so a caller must check the result before reading it.
  if (out && result > 0) out->assign(buffer.begin(), buffer.begin() + result);
  return result;
}

SvrRspPacket Flat(const ByteVector& bytes) {
  SvrRspPacket record;
  PacketReader reader(bytes);
  record.Deserialize(reader);
  // The record must use up the bytes exactly; a length that is too large by even one byte fails
  // here.
  EXPECT_EQ(reader.remaining, 0u);
  return record;
}

TEST(WriteRspPacket, AnswerBecomesTheFlatRecordWithItsBodyUnchanged) {
  ASSERT_NE(LoadWriteRspPacket(), nullptr);
  struct Case {
    uint16_t command;
    uint32_t status;
    uint64_t sequence;
    std::string text;
    size_t bodySize;
  } cases[] = {
      {kServerStart, 0, 7, "", 0},
      {kServerGameDlInfo, 0x11223344u, 0x0000000500010007ull, "ok", 300},
      {kServerDriverInfo, 0xFFFFFFFFu, 0xFFFFull, "driver", 65535},  // the largest body the record holds
      {0xFFFF, 1, 0, std::string(1000, 't'), 17},
  };
  for (const Case& c : cases) {
    AnswerHead head;
    // Two different bytes, so that a swapped byte order shows.
    head.firstWord = 0x0102;
    head.command = c.command;
    head.status = c.status;
    head.text = c.text;
    head.sequence = c.sequence;
    ramo::YvoBytes body(c.bodySize);
    // The pattern wraps at 256 (i = 37 gives 259, stored as 3) and, 7 being odd, repeats only
    // after 256 bytes, so a lost or shifted byte changes the comparison.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    ByteVector out;
    const int result = Decode(AnswerEnvelope(head, body), 102400, &out);
    ASSERT_GT(result, 0) << c.command;
    const SvrRspPacket record = Flat(out);
    EXPECT_EQ(record.firstWord, 0x0102);
    EXPECT_EQ(record.command, c.command);
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.text, c.text);
    EXPECT_EQ(record.sequence, c.sequence);
    EXPECT_EQ(record.body, ByteVector(body.begin(), body.end()));
  }
}

TEST(WriteRspPacket, OutputThatDoesNotFitIsRefusedWithoutWritingPastTheCapacity) {
  AnswerHead head;
  const ramo::YvoBytes envelope = AnswerEnvelope(head, ramo::YvoBytes(40, 9));
  ByteVector out;
  const int size = Decode(envelope, 102400, &out);
  ASSERT_GT(size, 0);
  // The size measured with ample room is the exact boundary: that many bytes are enough, and one
  // less is refused.
  EXPECT_EQ(Decode(envelope, size), size);
  EXPECT_EQ(Decode(envelope, size - 1), YVODLL_OUTPUT_TOO_SMALL);
  EXPECT_EQ(Decode(envelope, 1), YVODLL_OUTPUT_TOO_SMALL);
}

TEST(WriteRspPacket, AnythingButACompleteAnswerIsRefused) {
  AnswerHead head;
  head.command = kServerHallDlInfo;
  head.text = "hall";
  const ramo::YvoBytes good = AnswerEnvelope(head, ramo::YvoBytes(20, 1));
  const std::string html = "<html><body>502 Bad Gateway</body></html>";

  // The oversized body is one byte longer than the 65535 that the first test accepts, so the two
  // tests together pin the limit.
  struct Case {
    const char* name;
    ramo::YvoBytes answer;
  } cases[] = {
      {"html page", ramo::YvoBytes(html.begin(), html.end())},
      {"request marker", AnswerEnvelope(head, {}, YVODLL_REQUEST_MARKER)},
      {"other version", AnswerEnvelope(head, {}, YVODLL_ANSWER_MARKER, 2)},
      {"body over 65535", AnswerEnvelope(head, ramo::YvoBytes(65536, 0))},
      {"single byte", ramo::YvoBytes(1, 0)},
  };
  for (const Case& c : cases) EXPECT_LE(Decode(c.answer, 102400), 0) << c.name;
  // Every cut of a good answer.
  for (size_t length = 1; length < good.size(); ++length) {
    EXPECT_LE(Decode(ramo::YvoBytes(good.begin(), good.begin() + length), 102400), 0) << length;
  }
}

TEST(WriteRspPacket, BadArgumentsAreRefused) {
  WriteRspPacketFn write = LoadWriteRspPacket();
  ASSERT_NE(write, nullptr);
  unsigned char out[16];
  const unsigned char answer[4] = {0, 0, 0, 0};
  EXPECT_EQ(write(nullptr, 4, out, 16), YVODLL_BAD_ARGUMENTS);
  EXPECT_EQ(write(answer, -1, out, 16), YVODLL_BAD_ARGUMENTS);
  EXPECT_EQ(write(answer, 4, nullptr, 16), YVODLL_BAD_ARGUMENTS);
  EXPECT_EQ(write(answer, 4, out, 0), YVODLL_BAD_ARGUMENTS);
  // Null with length 0 is not the mismatch tested above, but an empty answer still must not give a
  // positive count.
  EXPECT_LE(write(nullptr, 0, out, 16), 0);
}

TEST(WriteRspPacket, FieldsALaterVersionAppendsAreSkipped) {
  AnswerHead head;
  head.command = kServerGameDlInfo;
  // Written by hand because AnswerEnvelope stops at tag 3. The string at tag 4 follows all the
  // known fields, and the record must still decode.
  ramo::YvoWriter w;
  w.writeInt32(YVODLL_ANSWER_MARKER, 0);
  w.writeInt32(YVODLL_FORMAT_VERSION, 1);
  w.writeStruct(head, 2);
  w.writeBytes(ramo::YvoBytes(3, 4), 3);
  w.writeString("appended", 4);
  ByteVector out;
  ASSERT_GT(Decode(w.getBytes(), 102400, &out), 0);
  EXPECT_EQ(Flat(out).command, kServerGameDlInfo);
}

}  // namespace
