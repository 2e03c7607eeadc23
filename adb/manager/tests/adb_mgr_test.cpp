// The adb manager on a test bus: job results reach a recording sink, progress lines the shared
// recording window.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "adb/manager/adb_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/recording_window.h"

using bustest::Bus;

namespace {

// Keeps the calls in arrival order for the tests to compare. Its vectors have no lock, unlike
// texts_ in the fixture: the tests read them right after Deliver(), so the sink calls have to be
// finished by then.
class RecordingSink : public AdbManagerSink {
 public:
  void SetAdbFlag(int slot) override { flags.push_back(slot); }
  void PostAdbJobResult(int32_t jobId, uint32_t status, const std::string& output) override {
    events.push_back({jobId, status, output});
  }
  struct Event {
    int32_t jobId;
    uint32_t status;
    std::string output;
  };
  std::vector<int> flags;
  std::vector<Event> events;
};

class AdbMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAdbManagerSink(&sink_); }
  // The registered pointer refers to a member of the fixture, so it is taken back here, before
  // sink_ is destroyed.
  void TearDown() override { SetAdbManagerSink(nullptr); }

  // Posts on the bus and lets the dispatcher hand it over.
  void Deliver(uint32_t command, KVPacketPtr packet) {
    bus_.commMgr->Post(ConnInfo(), command, packet);
    bus_.commMgr->DispatchPass();
  }

  // The progress lines the window got, taken over (and freed) as the logic window does.
  std::vector<std::string> Texts() {
    // Pairs with the lock in onCall. The caller gets a copy, so it can look at the lines while
    // further messages arrive.
    std::lock_guard<std::mutex> guard(textsMutex_);
    return texts_;
  }

  // The declaration order matters. The callback built by WindowOptions() uses textsMutex_ and
  // texts_, and mgr_ takes its context from bus_ and its window from windows_. Destruction runs in
  // reverse, so mgr_ goes first and the texts outlive the window that writes to them.
  RecordingSink sink_;
  std::mutex textsMutex_;
  std::vector<std::string> texts_;
  wintest::RecordingWindows windows_{WindowOptions()};
  Bus bus_;
  CAdbMgr mgr_{bus_.context.get(), windows_.Window()};

 private:
  wintest::RecordingWindows::Options WindowOptions() {
    wintest::RecordingWindows::Options options;
    options.messages = {WM_UIDLG_ADB_OUTPUT};
    options.onCall = [this](wintest::WindowCall& call) {
      // lParam carries a heap string that the receiver owns. It is copied and then deleted here,
      // so the lParam kept in windows_.Calls() no longer points at a live string; tests read
      // Texts() instead.
      std::string* text = reinterpret_cast<std::string*>(call.lParam);
      std::lock_guard<std::mutex> guard(textsMutex_);
      texts_.push_back(*text);
      delete text;
    };
    return options;
  }
};

// Builds a packet with the status under key 0, the output under key 1, the job id under 39 and the
// sub id under 40. A null output leaves key 1 out altogether, which is a different input from an
// empty string.
KVPacketPtr JobResult(int32_t status, const char* output, int32_t jobId, int32_t subId) {
  KVPacketPtr p(new KVPacket);
  p->SetInt32(0, status);
  if (output) p->SetString(1, output);
  p->SetInt32(39, jobId);
  p->SetInt32(40, subId);
  return p;
}

TEST_F(AdbMgrTest, AJobResultSetsTheFlagOfItsSlotAndBecomesAnEventWithTheTrimmedOutput) {
  struct Row {
    const char* label;
    int32_t status;
    const char* output;  // null: key 1 absent
    int32_t subId;
    std::vector<int> flags;
    std::string text;
  };
  // Sub ids 0 to 2 set a flag, and -1 and 3 probe just outside that range; the event comes in
  // either case. Trimming takes spaces, tabs, CR and LF from both ends: "\r\n a  b \n" becomes "a
  // b".
  const Row rows[] = {
      {"slot 2", 0, "Nexus", 2, {2}, "Nexus"},
      {"slot 0, a failed command", 1, "error: closed", 0, {0}, "error: closed"},
      {"sub id -1 sets no flag", 0, "x", -1, {}, "x"},
      {"sub id 3 sets no flag", 0, "x", 3, {}, "x"},
      {"leading blanks and a trailing CR LF", 0, " \t  Success\r\n", 1, {1}, "Success"},
      {"blanks inside stay", 0, "\r\n a  b \n", 2, {2}, "a  b"},
      {"only blanks and line ends", 0, " \r\n\t", 2, {2}, ""},
      {"no output key", 0, nullptr, 2, {2}, ""},
      {"GBK text", 0, "\xca\xa3\xd3\xe0 12M\r\n", 2, {2}, "\xca\xa3\xd3\xe0 12M"},
  };
  int32_t jobId = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    sink_.flags.clear();
    sink_.events.clear();
    // The id grows before each use, so the rows get 101, 102 and so on, and a result carrying
    // another row's id would not match.
    Deliver(CMD_JOB_ADB_RESULT, JobResult(row.status, row.output, ++jobId, row.subId));
    EXPECT_EQ(sink_.flags, row.flags);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].jobId, jobId);
    EXPECT_EQ(sink_.events[0].status, static_cast<uint32_t>(row.status));
    EXPECT_EQ(sink_.events[0].output, row.text);
  }
}

TEST_F(AdbMgrTest, AProgressLineGoesToTheNotifyWindowAsText) {
  struct Row {
    const char* label;
    const char* line;  // null: key 1 absent
    std::string text;
  };
  const Row rows[] = {
      {"a sync line", "[SYNC]65536", "[SYNC]65536"},
      {"no line key", nullptr, ""},
  };
  size_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    KVPacketPtr p(new KVPacket);
    p->SetInt32(0, 0);
    if (row.line) p->SetString(1, row.line);
    Deliver(FILE_SYNC_PROGRESS, p);
    // The window's record is not cleared between rows, so the count to wait for is cumulative: 1
    // for the first row, 2 for the second.
    ASSERT_TRUE(windows_.WaitForCalls(++n));
    const wintest::WindowCall call = windows_.Calls().back();
    EXPECT_EQ(call.message, static_cast<UINT>(WM_UIDLG_ADB_OUTPUT));
    EXPECT_EQ(call.wParam, 0u);
    EXPECT_EQ(Texts().back(), row.text);
  }
  EXPECT_TRUE(sink_.events.empty());
}

TEST_F(AdbMgrTest, TheOtherCommandsOfItsRangeAreTakenAndDropped) {
  for (uint32_t command : {static_cast<uint32_t>(CMD_ADBMGR_BEG), static_cast<uint32_t>(CMD_ADB_RESULT),
                           static_cast<uint32_t>(NOTIFY_RUU_PROGRESS)}) {
    SCOPED_TRACE(command);
    // The packet is a complete job result with sub id 2. If one of these commands were handled as
    // a result, flag 2 and an event would show up in the sink.
    KVPacketPtr p = JobResult(0, "x", 1, 2);
    EXPECT_TRUE(mgr_.OnPacket(ConnInfo(), command, p));
    Deliver(command, JobResult(0, "x", 1, 2));
  }
  // A progress line posted behind them is the first thing the window gets.
  Deliver(FILE_SYNC_PROGRESS, JobResult(0, "last", 1, 2));
  ASSERT_TRUE(windows_.WaitForCalls(1));
  EXPECT_EQ(windows_.Calls().size(), 1u);
  EXPECT_EQ(Texts(), std::vector<std::string>{"last"});
  EXPECT_TRUE(sink_.flags.empty());
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_EQ(mgr_.State(), CAdbMgr::kRunning);
}

TEST_F(AdbMgrTest, TheEndCommandEndsItAndNothingIsTakenAfterwards) {
  KVPacketPtr timeout(new KVPacket);
  // A timeout is taken and the manager goes on, so the false returned next belongs to the end
  // command.
  EXPECT_TRUE(mgr_.OnPacket(ConnInfo(), CMD_TIMEOUT, timeout));
  KVPacketPtr end(new KVPacket);
  EXPECT_FALSE(mgr_.OnPacket(ConnInfo(), CMD_END, end));
  EXPECT_EQ(mgr_.State(), CAdbMgr::kEnded);
  Deliver(CMD_JOB_ADB_RESULT, JobResult(0, "late", 5, 2));
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_TRUE(sink_.flags.empty());
}

}  // namespace
