// The host entry: the words it hands on, the trace tags, the output sink's routing, the log
// line format and the fatal exits.
#include "adb/host/adb_host.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/host/recording_output.h"
#include "adb/tests/test_support.h"

namespace {

// The words of the last run_command_words call, kept for the test to compare.
std::vector<std::string> g_words;

}  // namespace

// Takes the place of the client's command-line parser. It stands outside the unnamed namespace so
// that the host entry can link to it, and 42 shows that adb() returns its result unchanged.
int run_command_words(int count, char** words) {
  g_words.assign(words, words + count);
  return 42;
}

namespace {

TEST(HostEntry, HandsOnTheWordsAfterTheProgramAndMakesTheLocks) {
  _putenv("ADB_TRACE=usb,sync");
  static char w0[] = "\"C:\\prog\\norb.exe\"", w1[] = "-s", w2[] = "SERIAL1", w3[] = "devices";
  char* argv[] = {w0, w1, w2, w3, nullptr};
  EXPECT_EQ(42, adb(4, argv));
  EXPECT_EQ((std::vector<std::string>{"-s", "SERIAL1", "devices"}), g_words);
  EXPECT_EQ((1u << TRACE_USB) | (1u << TRACE_SYNC), adb_trace_mask);
  EXPECT_TRUE(ADB_TRACING(TRACE_SYNC));
  EXPECT_FALSE(ADB_TRACING(TRACE_TRANSPORT));
  // Entering works only on a lock that adb() has initialized and no other thread holds; each one
  // is left again at once.
  for (CRITICAL_SECTION* lock : {&adb_dns_lock, &adb_socket_list_lock, &adb_transport_lock,
                                 &adb_local_transports_lock, &adb_usb_lock, &adb_fh_lock}) {
    ASSERT_TRUE(TryEnterCriticalSection(lock));
    LeaveCriticalSection(lock);
  }
}

// Commas, blanks, colons and semicolons separate tags, and empty items are skipped. A tag must
// match whole and in lower case, so "usbx", "Sync" and "transpor" set nothing. "1", "all" and
// "adb" turn every bit on, even after an unknown word.
TEST(HostEntry, TraceTags) {
  struct Case {
    const char* value;
    unsigned mask;
  } cases[] = {
      {"", 0},
      {"usb,sync", (1u << 5) | (1u << 6)},
      {"transport", 1u << 3},
      {"sockets packets:rwx;sysdeps jdwp", (1u << 1) | (1u << 2) | (1u << 4) | (1u << 7) | (1u << 8)},
      {"foo adb", ~0u},
      {"all", ~0u},
      {"1", ~0u},
      {"usbx,Sync,transpor", 0},
      {",,usb,", 1u << 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mask, adb_trace_parse(c.value)) << c.value;
  EXPECT_EQ(0u, adb_trace_parse(nullptr));
}

struct SinkCase {
  std::string memory;  // what lies in memory, past the given length too
  int length;          // 0: up to the NUL
  int result_id;       // 0: appended
  std::wstring posted;
  std::string appended;
};

TEST(OutputSink, RoutesProgressLinesAndAppendsTheRest) {
  std::string block(4096, 'a');
  // Replaces six characters by six, so the block keeps its 4096 bytes and the mark sits deep
  // inside it.
  block.replace(2000, 6, "[SYNC]");
  std::wstring wide_block(block.begin(), block.end());
  // With both marks in a text, [RUU] decides. A mark cut off by the length does not count:
  // "ab[SYNC]" with length 5 is appended as "ab[SY".
  SinkCase cases[] = {
      {"plain line\r\n", 0, 0, L"", "plain line\r\n"},
      {"[SYNC]65536", 0, ADB_FILE_SYNC_PROGRESS, L"[SYNC]65536", ""},
      {"x [RUU] 50%", 0, ADB_NOTIFY_RUU_PROGRESS, L"x [RUU] 50%", ""},
      {"[SYNC][RUU]", 0, ADB_NOTIFY_RUU_PROGRESS, L"[SYNC][RUU]", ""},
      // A device block has no NUL: nothing past its length counts.
      {block + "[RUU]", 4096, ADB_FILE_SYNC_PROGRESS, wide_block, ""},
      {"abcdefghij[SYNC]", 10, 0, L"", "abcdefghij"},
      {"ab[SYNC]", 5, 0, L"", "ab[SY"},
      {std::string("two\0parts", 9), 9, 0, L"", std::string("two\0parts", 9)},
  };
  for (const SinkCase& c : cases) {
    RecordingAdbOutput out;
    EXPECT_EQ(0, adb_output_sink(c.memory.c_str(), c.length));
    if (c.result_id == 0) {
      EXPECT_TRUE(out.posts().empty()) << c.memory.substr(0, 40);
      EXPECT_EQ(c.appended, out.text());
    } else {
      ASSERT_EQ(1u, out.posts().size()) << c.memory.substr(0, 40);
      EXPECT_EQ(c.result_id, out.posts()[0].result_id);
      EXPECT_EQ(0, out.posts()[0].status);
      EXPECT_EQ(-1, out.posts()[0].status_number);
      EXPECT_TRUE(c.posted == out.posts()[0].output) << c.memory.substr(0, 40);
      EXPECT_EQ("", out.text());
    }
  }
}

TEST(OutputSink, NoticesAreConvertedFromTheAnsiCodePage) {
  if (GetACP() != 936) GTEST_SKIP() << "needs the GBK code page";
  RecordingAdbOutput out;
  adb_output_sink("\xb2\xe2\xca\xd4[SYNC]1", 0);
  ASSERT_EQ(1u, out.posts().size());
  EXPECT_TRUE(std::wstring(L"\x6d4b\x8bd5[SYNC]1") == out.posts()[0].output);
}

// Both routes are tried, a marked line and a plain one; each must return 0 with no target set.
TEST(OutputSink, WithoutATargetOutputIsDropped) {
  adb_set_output_target(nullptr);
  EXPECT_EQ(0, adb_output_sink("[SYNC]1", 0));
  EXPECT_EQ(0, adb_output_sink("text", 0));
}

// Formats with a fixed time whose month, day, hour, minute and second have one digit, so missing
// zero padding would show.
std::string format_line(int level, int with_time, int line_end, const char* format, ...) {
  SYSTEMTIME now = {};
  now.wYear = 2026;
  now.wMonth = 3;
  now.wDay = 7;
  now.wHour = 9;
  now.wMinute = 5;
  now.wSecond = 2;
  char out[1200];
  va_list args;
  va_start(args, format);
  adb_log_format(out, sizeof(out), level, with_time, line_end, &now, format, args);
  va_end(args);
  return out;
}

TEST(HostLog, LineFormat) {
  EXPECT_EQ("2026-03-07 09:05:02 [ERROR] cannot bind 'tcp:5037'\r\n",
            format_line(ADB_LOG_ERROR, 1, 1, "cannot bind '%s'\n", "tcp:5037"));
  // With line_end set, a final \n becomes \r\n, but a text that already ends in \r\n is kept and
  // gets another one.
  EXPECT_EQ("a\r\n\r\n", format_line(ADB_LOG_ERROR, 0, 1, "a\r\n")) << "a CR LF stays";
  EXPECT_EQ("x 5\n", format_line(ADB_LOG_DEBUG, 0, 0, "x %d\n", 5));
  struct {
    int level;
    const char* name;
  } names[] = {{0, "NONE"}, {1, "ERROR"}, {2, "WARN"}, {3, "DEBUG"},
               {4, "INFO"}, {5, "VERB"},  {6, ">VERB"}, {-1, ">VERB"}};
  // Levels outside 0 to 5, negative ones included, are shown as ">VERB".
  for (const auto& n : names) {
    EXPECT_EQ(std::string("2026-03-07 09:05:02 [") + n.name + "] m",
              format_line(n.level, 1, 0, "m"));
  }
  std::string long_text(2000, 'q');
  // The buffer has room for 1200 bytes, so the cut at 1023 is the formatter's own limit.
  EXPECT_EQ(1023u, format_line(ADB_LOG_DEBUG, 0, 0, "%s", long_text.c_str()).size());
}

// These exits end the whole process, so each runs in a child. -1 reads back as 0xFFFFFFFF; a
// bip-assert child that survived its write would exit with 101 instead.
TEST(HostFatal, FatalExitsEndTheProcessWithMinusOne) {
  for (const wchar_t* mode : {L"fatal", L"fatal-errno", L"bip-assert"}) {
    adbtest::Child child;
    ASSERT_TRUE(child.start(L"adbhost_test_child.exe", mode));
    EXPECT_EQ((long)0xFFFFFFFF, child.wait(30000)) << mode;
  }
}

}  // namespace
