// The four phone jobs as the engine runs them, against a stand-in for the adb jobs channel that
// answers every step and delivers the events its request steps would cause.
#include "phone/job_builders.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/tests/context_bus.h"
#include "phone/job_engine.h"
#include "phone/phone_session_state.h"

namespace {

struct Call {
  int32_t command = 0;
  bool finish = false;
  JobData job;
  // The action id of the step that follows this one, which an adb result must carry to reach that
  // step.
  int32_t index = -1;
  ActionResult result;  // of a finish command
};

// What the stand-in does after a request step: the event the real channel's call would bring.
int32_t EventAfter(int32_t command) {
  // The _TRY requests bring the same event kind as their plain forms. A command that falls to the
  // default posts nothing, so a step waiting after it would stay waiting.
  switch (command) {
    case CMD_JOB_ADB_REQUEST_DEVICE_MODEL:
    case CMD_JOB_ADB_REQUEST_DEVICE_STORAGE:
    case CMD_JOB_ADB_REQUEST_FORWARD:
    case CMD_JOB_ADB_REQUEST_UNINSTALL_PKG_APP:
    case CMD_JOB_ADB_REQUEST_UNINSTALL_COMPRESS_APP:
      return kJobEventAdbResult;
    case CMD_JOB_ADB_REQUEST_HALLINFO_2:
    case CMD_JOB_ADB_REQUEST_HALLINFO_2_TRY:
      return kJobEventHallInfo;
    case CMD_JOB_ADB_REQUEST_CHECK_INSTALL_APP:
    case CMD_JOB_ADB_REQUEST_CHECK_INSTALL_APP_TRY:
      return kJobEventInstalledApps;
    default:
      return kJobEventNone;
  }
}

// Runs on the engine's job thread while the test thread reads the record through locked copies. It
// holds at most one step, since neither the release event nor the blocked flag is ever reset.
class StandInJobsChannel : public CChannel {
 public:
  // The event is manual-reset and starts unset, so a Release that comes before the wait is not
  // lost.
  explicit StandInJobsChannel(BusContext* context)
      : CChannel(context, CMD_JOB_ADB_BEG, CMD_JOB_ADB_END),
        release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~StandInJobsChannel() override { CloseHandle(release_); }

  bool OnPacket(const ConnInfo&, uint32_t commandId, KVPacketPtr& packet) override {
    Call call;
    call.command = static_cast<int32_t>(commandId);
    // Only steps carry job data, so its absence marks a finish command.
    call.finish = packet->Find(kKeyJobData) == nullptr;
    if (call.finish) {
      packet->GetRecord(kKeyActionResult, call.result);
    } else {
      packet->GetRecord(kKeyJobData, call.job);
      JobData step;
      packet->GetRecord(kKeyStepData, step);
      call.index = step.index;
    }
    {
      // The lock covers just the append. Held across the wait below, it would make Calls() hang
      // for as long as the step is blocked.
      std::lock_guard<std::mutex> guard(mutex_);
      calls_.push_back(call);
    }
    if (call.finish) return true;
    int32_t expected = call.command;
    // The exchange back to 0 lets one step block and no later one. It overwrites its first
    // argument on a mismatch, hence the local copy.
    if (blockOn_.compare_exchange_strong(expected, 0)) {
      blocked_.store(true);
      // Bounded, so a test that gives up before Release does not hold the job thread for good.
      WaitForSingleObject(release_, 10000);
    }
    ActionResult answer;
    // The service counts as started: its step skips the step that would wait for it.
    answer.code = call.command == CMD_JOB_ADB_REQUEST_START_SERVICE ? kActionDoneSkip : kActionDone;
    packet->SetRecord(kKeyActionResult, answer);
    // The event is posted while the request step is still running and carries the next step's
    // action id, because adb results are matched by id and not by kind alone.
    const int32_t kind = EventAfter(call.command);
    if (kind != kJobEventNone) {
      JobEvent event;
      event.id = call.index;
      event.kind = kind;
      GetJobManager().postEvent(event);
    }
    return true;
  }

  // The next step of this command holds the job thread until Release.
  void BlockOn(int32_t command) { blockOn_.store(command); }
  // Once this returns true the step is recorded and inside its wait, so jobs queued now cannot
  // overtake it.
  bool WaitUntilBlocked() { return WaitFor([this] { return blocked_.load(); }); }
  void Release() { SetEvent(release_); }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  std::vector<Call> Finishes() {
    std::vector<Call> out;
    for (const Call& c : Calls()) {
      if (c.finish) out.push_back(c);
    }
    return out;
  }
  bool WaitForFinishes(size_t count) { return WaitFor([&] { return Finishes().size() >= count; }); }

  // Polls every 5 ms for about 15 seconds, counting only the sleeps, and tests once more at the
  // end so that a late success still counts.
  template <class F>
  static bool WaitFor(F done) {
    for (int waited = 0; waited < 15000; waited += 5) {
      if (done()) return true;
      Sleep(5);
    }
    return done();
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  // 0 means that no command is to be held.
  std::atomic<int32_t> blockOn_{0};
  std::atomic<bool> blocked_{false};
  HANDLE release_;
};

// Turns a record into one comparable list; a finish is negated, so 2563 as a finish reads -2563.
std::vector<int32_t> Commands(const std::vector<Call>& calls) {
  std::vector<int32_t> out;
  for (const Call& c : calls) out.push_back(c.finish ? -c.command : c.command);
  return out;
}

// The job manager is shared by the whole process, so the destructor clears what a test left behind
// before the context, the channel and the bus go.
class JobBuildersTest : public ::testing::Test {
 protected:
  JobBuildersTest() { SetCurrentAppContext(bus.context.get()); }
  ~JobBuildersTest() override {
    GetJobManager().clear();
    SetCurrentAppContext(nullptr);
  }

  bustest::ContextBus bus;
  StandInJobsChannel channel{bus.context.get()};
};

// The steps in order, and the finish command negated.
const std::vector<int32_t> kGameListTrace = {
    2561, 2569, 2570, 2571, 2572, 2577, /* 2578 skipped */ 2579, 2584, 2585, 2587, 2588, -2563};
// Shares the responses 2585 and 2588 with the game list but reaches them through 2583 and 2586
// instead of 2584 and 2587.
const std::vector<int32_t> kInstalledAppsTrace = {2561, 2569, 2570, 2575, 2576,
                                                  2583, 2585, 2586, 2588, -2566};

// The uninstall ids are passed as low and high halves: 0x89ABCDEF and 0x01234567 join to
// 0x0123456789ABCDEF. The low half 0xFFFFFFFF has its top bit set and must not spill into the high
// half 2.
TEST_F(JobBuildersTest, EachJobRunsItsStepsToItsFinishWithItsData) {
  struct Case {
    const char* what;
    void (*start)();
    std::vector<int32_t> trace;
    int32_t parameter;
    uint64_t id;
    const char* text;
    uint32_t value;
  } cases[] = {
      {"game list", [] { StartGetGameListJob(1, true); }, kGameListTrace, 1, 0, "", 0},
      {"installed apps", [] { StartTryToGetInstalledAppsJob(7, true); }, kInstalledAppsTrace, 7, 0,
       "", 0},
      {"package uninstall",
       [] { StartUninstallPkgAppJob(0, true, 0x89ABCDEFu, 0x01234567u, "com.pelmar.two"); },
       {2561, 2589, 2590, 2593, -2564}, 0, 0x0123456789ABCDEFull, "com.pelmar.two", 0},
      {"compressed uninstall", [] { StartUninstallCompressAppJob(3, false, 5, 0xFFFFFFFFu, 2u); },
       {2561, 2591, 2592, 2593, -2564}, 3, 0x00000002FFFFFFFFull, "", 5},
  };
  // The channel's record grows over all cases, so the finishes are counted up and each case's
  // calls are cut out from its start position.
  size_t finished = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = channel.Calls().size();
    c.start();
    ASSERT_TRUE(channel.WaitForFinishes(++finished));
    std::vector<Call> calls = channel.Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(Commands(calls), c.trace);
    for (const Call& call : calls) {
      if (call.finish) continue;
      EXPECT_EQ(call.job.id, c.id);
      EXPECT_EQ(call.job.text, c.text);
      EXPECT_EQ(call.job.value, c.value);
    }
    EXPECT_EQ(calls.back().result.finishId, kFinishSuccess);
    EXPECT_EQ(calls.back().result.jobParameter, c.parameter);
  }
}

// The second argument alone decides whether a job is queued; the worker thread is started either
// way.
TEST_F(JobBuildersTest, InstalledAppsWithoutQueueingStartsTheThreadAndQueuesNothing) {
  StartTryToGetInstalledAppsJob(0, false);
  EXPECT_FALSE(GetJobManager().hasJobOfType(kJobTryToGetInstalledApps));
  // The thread runs: a job handed to the engine directly is carried out, and it is the only one.
  CJob job;
  job.type = 9;
  job.finishStep.info.command = CMD_JOB_ADB_GET_DEVICE_INFO_FINISH;
  job.steps.push_back(CJobAction(CMD_JOB_ADB_REQUEST_KEEPALIVE));
  GetJobManager().addJob(job);
  ASSERT_TRUE(channel.WaitForFinishes(1));
  // The whole record is compared, so a step from an installed apps job would show up here.
  EXPECT_EQ(Commands(channel.Calls()), (std::vector<int32_t>{2573, -2562}));
}

TEST_F(JobBuildersTest, TwoGameListJobsRunOneAfterTheOther) {
  StartGetGameListJob(1, true);
  StartGetGameListJob(2, true);
  ASSERT_TRUE(channel.WaitForFinishes(2));
  std::vector<int32_t> expected = kGameListTrace;
  expected.insert(expected.end(), kGameListTrace.begin(), kGameListTrace.end());
  const std::vector<Call> calls = channel.Calls();
  EXPECT_EQ(Commands(calls), expected);
  // The first trace ends with its finish command, so index size - 1 is the first job's finish and
  // the last call is the second's.
  EXPECT_EQ(calls[kGameListTrace.size() - 1].result.jobParameter, 1);
  EXPECT_EQ(calls.back().result.jobParameter, 2);
}

// Passing false as the append argument puts the game list ahead of the uninstall that was queued
// before it.
TEST_F(JobBuildersTest, AJobNotAppendedRunsAheadOfTheQueuedOnes) {
  // The job thread is held inside a step while the two others are queued.
  channel.BlockOn(CMD_JOB_ADB_REQUEST_UNINSTALL_COMPRESS_APP);
  StartUninstallCompressAppJob(0, true, 5, 1, 0);
  ASSERT_TRUE(channel.WaitUntilBlocked());
  StartUninstallPkgAppJob(0, true, 2, 0, "com.pelmar.two");
  StartGetGameListJob(1, false);
  channel.Release();
  ASSERT_TRUE(channel.WaitForFinishes(3));

  const std::vector<int32_t> trace = Commands(channel.Calls());
  const auto gameList = std::find(trace.begin(), trace.end(), CMD_JOB_ADB_REQUEST_DEVICE_MODEL);
  const auto uninstall = std::find(trace.begin(), trace.end(), CMD_JOB_ADB_REQUEST_UNINSTALL_PKG_APP);
  ASSERT_NE(gameList, trace.end());
  ASSERT_NE(uninstall, trace.end());
  EXPECT_LT(gameList - trace.begin(), uninstall - trace.begin());
  // The package uninstall's first step too came after the game list's.
  const auto firstWaits = [&](const std::vector<int32_t>& t) {
    // Each of the three jobs opens with this wait step, so its positions mark the job starts in
    // running order, and the step right after tells which job it was.
    std::vector<size_t> at;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE) at.push_back(i);
    }
    return at;
  }(trace);
  ASSERT_EQ(firstWaits.size(), 3u);
  EXPECT_EQ(trace[firstWaits[1] + 1], CMD_JOB_ADB_REQUEST_DEVICE_MODEL);
  EXPECT_EQ(trace[firstWaits[2] + 1], CMD_JOB_ADB_REQUEST_UNINSTALL_PKG_APP);
}

}  // namespace
