/*
 * Drives the job engine pass by pass on a fake clock and compares the commands it sends over a
 * test bus with expected traces. A scripted channel answers the steps and records them, and the
 * harness notes where each pass ended, so a trace shows both the order and the pass of a call. The
 * scenario table covers event matching, time-outs, retries, answer codes and queue order; single
 * tests cover action ids, clearing and the flat record forms. The last two tests let the engine
 * run on its own thread, one of them with a step held open.
 */
#include "phone/job_engine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/tests/context_bus.h"
#include "phone/phone_session_state.h"

namespace {

// Shared by all tests in the process and never set back, so tests may rely on time differences but
// not on absolute values.
std::atomic<int64_t> g_now{1000000};
int64_t FakeNow() { return g_now.load(); }

// A copy of one packet taken on arrival. Steps fill job and step, finish commands fill result, and
// the rest keeps its defaults.
struct StepCall {
  int32_t command = 0;
  DWORD thread = 0;
  bool finish = false;  // a finish command (key 38 in, no job data)
  JobData job;
  // The step's own data: the text of the event that served it arrives here, and its index is the
  // following step's action id, or -1 on the last step.
  JobData step;
  ActionResult result;
};

// Stands in for the adb jobs channel: answers each step command from a script (by default
// "done") and records every step and finish command it is handed.
class FakeStepChannel : public CChannel {
 public:
  // Writes the answer; false leaves key 38 unwritten.
  using Answer = std::function<bool(const StepCall&, ActionResult&)>;

  explicit FakeStepChannel(BusContext* context)
      : CChannel(context, CMD_JOB_ADB_BEG, CMD_JOB_ADB_END) {}

  // Records the call and then answers it. A finish command gets no answer, and a step without a
  // script is answered "done".
  bool OnPacket(const ConnInfo&, uint32_t commandId, KVPacketPtr& packet) override {
    StepCall call;
    call.command = static_cast<int32_t>(commandId);
    call.thread = GetCurrentThreadId();
    call.finish = packet->Find(kKeyJobData) == nullptr;
    if (call.finish) {
      packet->GetRecord(kKeyActionResult, call.result);
    } else {
      packet->GetRecord(kKeyJobData, call.job);
      packet->GetRecord(kKeyStepData, call.step);
    }
    Answer answer;
    {
      // The script is copied under the lock but called outside it. A script may block, and other
      // threads must still be able to read the record or change the scripts meanwhile.
      std::lock_guard<std::mutex> guard(mutex_);
      calls_.push_back(call);
      // Looks before indexing, as operator[] would add an empty entry for each command without a
      // script.
      if (!call.finish && answers_.count(call.command)) answer = answers_[call.command];
    }
    if (call.finish) return true;
    ActionResult result;
    // Set before the script runs, so a script only has to write the fields it wants to differ.
    result.code = kActionDone;
    // Still returns true: the packet counts as handled but holds no result, which the engine must
    // tell from a failed answer.
    if (answer && !answer(call, result)) return true;
    packet->SetRecord(kKeyActionResult, result);
    return true;
  }

  void SetAnswer(int32_t command, Answer answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    answers_[command] = std::move(answer);
  }
  // The code is captured by value, because the script outlives this call.
  void SetCode(int32_t command, int32_t code) {
    SetAnswer(command, [code](const StepCall&, ActionResult& r) {
      r.code = code;
      return true;
    });
  }
  // Keeps the step in front, ready, with no time-out: it runs again in every pass.
  void SetReadyWait(int32_t command) {
    SetAnswer(command, [](const StepCall&, ActionResult& r) {
      r.code = kActionWait;
      r.ready = 1;
      r.timeout = 0;
      return true;
    });
  }
  std::vector<StepCall> Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  std::vector<StepCall> Finishes() {
    std::vector<StepCall> out;
    for (const StepCall& c : Calls()) {
      if (c.finish) out.push_back(c);
    }
    return out;
  }

 private:
  // Guards both the scripts and the record, which the engine's thread and the test thread share.
  std::mutex mutex_;
  std::map<int32_t, Answer> answers_;
  std::vector<StepCall> calls_;
};

// Fields at their defaults are left out to keep the traces short. A finish can read "F2563 id=0
// p=5 'JOB FINISH SUCCESS'", where a failed command of -1 is not shown.
std::string Describe(const StepCall& c) {
  if (!c.finish) {
    return "S" + std::to_string(c.command) + (c.step.text.empty() ? "" : " '" + c.step.text + "'");
  }
  std::string s = "F" + std::to_string(c.command) + " id=" + std::to_string(c.result.finishId);
  if (c.result.failedCommand != -1) s += " failed=" + std::to_string(c.result.failedCommand);
  if (c.result.jobParameter != 0) s += " p=" + std::to_string(c.result.jobParameter);
  if (!c.result.text.empty()) s += " '" + c.result.text + "'";
  return s;
}

// Making the action takes a new action id. With the defaults the step waits for nothing, has no
// time-out and no retry; a retry command of -1 means there is no separate retry step.
CJobAction Step(int32_t command, int32_t kind = kJobEventNone, int64_t timeout = 0,
                int32_t retries = 0, int32_t retryCommand = -1) {
  CJobAction step(command);
  step.info.awaitedKind = kind;
  step.info.timeout = timeout;
  step.info.maxRetries = retries;
  step.retryInfo.command = retryCommand;
  return step;
}

CJob Job(int32_t type, const std::vector<CJobAction>& steps,
         int32_t finish = CMD_JOB_ADB_GET_GAME_LIST_FINISH, bool exclusive = true) {
  CJob job;
  job.type = type;
  job.exclusive = exclusive;
  job.finishStep.info.command = finish;
  // The copies keep their action ids, so a test can read the id from its own step object and post
  // an event for it.
  for (const CJobAction& s : steps) job.steps.push_back(s);
  return job;
}

JobEvent Event(int32_t id, int32_t kind, const char* text = "") {
  JobEvent event;
  event.id = id;
  event.kind = kind;
  event.data.text = text;
  return event;
}

// A bus with the fake step channel, published as the kernel's context, and an engine on the
// fake clock whose passes the test runs itself.
class EngineHarness {
 public:
  // The bus and the engine have separate clocks: the argument chooses only the bus's, while the
  // engine runs on g_now in either case.
  explicit EngineHarness(bool fakeBusClock = true) : bus(fakeBusClock) {
    SetCurrentAppContext(bus.context.get());
    engine.SetClock(&FakeNow, 1000);  // one count per millisecond
  }
  ~EngineHarness() { SetCurrentAppContext(nullptr); }

  // Runs one engine pass on the calling thread and notes the total number of calls so far. A pass
  // without calls repeats the previous total and shows as a lone "|".
  void Pass() {
    engine.runOnce();
    passes.push_back(channel.Calls().size());
  }
  void Advance(int64_t ms) { g_now += ms; }
  // The calls in order, "|" after each pass.
  std::vector<std::string> Trace() {
    const std::vector<StepCall> calls = channel.Calls();
    std::vector<std::string> out;
    size_t at = 0;
    // The totals are cumulative, so each one is the end index of its pass and the next pass starts
    // there.
    for (size_t end : passes) {
      for (; at < end; ++at) out.push_back(Describe(calls[at]));
      out.push_back("|");
    }
    // Calls made after the last noted pass are listed without a closing "|".
    for (; at < calls.size(); ++at) out.push_back(Describe(calls[at]));
    return out;
  }

  // The order matters: the channel is built from the bus's context, and in the reverse destruction
  // the engine goes before the channel and the bus it sends to.
  bustest::ContextBus bus;
  FakeStepChannel channel{bus.context.get()};
  CJobManager engine;
  std::vector<size_t> passes;
};

// Includes the quotes that Describe puts around a text.
constexpr char kSuccess[] = "'JOB FINISH SUCCESS'";

std::string Ok(int32_t finish = CMD_JOB_ADB_GET_GAME_LIST_FINISH) {
  return "F" + std::to_string(finish) + " id=0 " + kSuccess;
}

// The run function queues jobs, moves the clock and makes the passes; the trace is compared once
// it has returned.
struct Scenario {
  const char* what;
  std::function<void(EngineHarness&)> run;
  std::vector<std::string> trace;
};

TEST(JobEngineScenarioTable, EachScenarioRunsAsItsPassesSay) {
  // Ends with the closing quote. Each row that uses it opens the quote and writes the name of the
  // command that timed out.
  const std::string timeoutText = " - JOB_FINISH_ACTION_TIMEOUT'";
  const Scenario scenarios[] = {
      {"kind 1 is matched by the waiting step's action id",
       [](EngineHarness& s) {
         // The event for id + 1 is offered first and must be dropped, leaving the step waiting.
         // The text of the right event then reaches the step as its data.
         CJobAction wait = Step(CMD_JOB_ADB_RESPONSE_DEVICE_MODEL, kJobEventAdbResult);
         const int32_t id = wait.info.actionId;
         s.engine.addJob(Job(2, {wait}));
         s.Pass();
         s.engine.postEvent(Event(id + 1, kJobEventAdbResult, "other"));
         s.Pass();
         s.engine.postEvent(Event(id, kJobEventAdbResult, "Nexus"));
         s.Pass();
       },
       {"|", "|", "S2570 'Nexus'", Ok(), "|"}},
      {"kinds 2-5 match by kind alone, one event serving every waiting job",
       [](EngineHarness& s) {
         // No step has the id 12345, yet the jobs of types 2 and 3 are both served in one pass.
         // The third job awaits another kind and stays silent.
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_RESPONSE_HALLINFO_2, kJobEventHallInfo)}));
         s.engine.addJob(Job(3, {Step(CMD_JOB_ADB_RESPONSE_HALLINFO_2, kJobEventHallInfo)},
                             CMD_JOB_ADB_TRY_TO_GET_INSTALLED_APPS_FINISH));
         s.engine.addJob(Job(4, {Step(CMD_JOB_ADB_RESPONSE_CHECK_INSTALL_APP, kJobEventInstalledApps)}));
         s.Pass();
         s.engine.postEvent(Event(12345, kJobEventHallInfo));
         s.Pass();
       },
       {"|", "S2585", Ok(), "S2585", Ok(2566), "|"}},
      {"exclusive jobs of one type run one at a time; other types run beside them",
       [](EngineHarness& s) {
         // The second job of type 2 stays back for two passes while the first one waits. It starts
         // in the very pass in which the first finishes, not one pass later.
         CJobAction wait = Step(CMD_JOB_ADB_RESPONSE_DEVICE_MODEL, kJobEventAdbResult);
         const int32_t id = wait.info.actionId;
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL), wait}));
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_STORAGE)}));
         s.engine.addJob(Job(3, {Step(CMD_JOB_ADB_REQUEST_FORWARD)}, 2566));
         s.Pass();
         s.Pass();
         s.engine.postEvent(Event(id, kJobEventAdbResult));
         s.Pass();
       },
       {"S2569", "S2575", Ok(2566), "|", "|", "S2570", Ok(), "S2571", Ok(), "|"}},
      {"a non-exclusive job of the same type is not held back",
       [](EngineHarness& s) {
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL),
                                 Step(CMD_JOB_ADB_RESPONSE_DEVICE_MODEL, kJobEventAdbResult)}));
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_STORAGE)}, 2563, false));
         s.Pass();
       },
       {"S2569", "S2571", Ok(), "|"}},
      {"a time-out of 3000 ms ends the job on the first pass after more than 3000 ms",
       [](EngineHarness& s) {
         // The limit itself is still in time: nothing happens at 3000 ms, and 3001 ms ends the job
         // with finish id 4. The extra pass shows that the finish is sent only once.
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_CHECK_INSTALL_APP),
                                 Step(CMD_JOB_ADB_RESPONSE_CHECK_INSTALL_APP, kJobEventInstalledApps, 3000)}));
         s.Pass();
         s.Advance(3000);
         s.Pass();
         s.Advance(1);
         s.Pass();
         s.Pass();
       },
       {"S2587", "|", "|",
        "F2563 id=4 failed=2588 'CMD_JOB_ADB_RESPONSE_CHECK_INSTALL_APP" + timeoutText, "|", "|"}},
      {"an event before the time-out serves the step",
       [](EngineHarness& s) {
         // At exactly 3000 ms the event still wins, since the wait has not run out yet.
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_RESPONSE_CHECK_INSTALL_APP, kJobEventInstalledApps, 3000)}));
         s.Pass();
         s.Advance(3000);
         s.engine.postEvent(Event(0, kJobEventInstalledApps));
         s.Pass();
       },
       {"|", "S2588", Ok(), "|"}},
      {"one retry puts a fresh retry step in front; the next time-out ends the job",
       [](EngineHarness& s) {
         // At 3001 ms the retry step 2584 runs and the wait starts over. Another 3000 ms is still
         // in time, and one more ends the job because its single retry is used up.
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_RESPONSE_HALLINFO_2, kJobEventHallInfo, 3000, 1,
                                      CMD_JOB_ADB_REQUEST_HALLINFO_2)}));
         s.Pass();
         s.Advance(3001);
         s.Pass();
         s.Advance(3000);
         s.Pass();
         s.Advance(1);
         s.Pass();
       },
       {"|", "S2584", "|", "|",
        "F2563 id=4 failed=2585 'CMD_JOB_ADB_RESPONSE_HALLINFO_2" + timeoutText, "|"}},
      {"a retry without a retry step runs the waiting step itself again",
       [](EngineHarness& s) {
         // With no retry command the time-out runs the response step without any event, and its
         // default answer "done" finishes the job.
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_RESPONSE_HALLINFO_2, kJobEventHallInfo, 3000, 1)}));
         s.Pass();
         s.Advance(3001);
         s.Pass();
       },
       {"|", "S2585", Ok(), "|"}},
      {"the answer can change the step's command, awaited kind and time-out",
       [](EngineHarness& s) {
         // The new command 2571 is never sent. It only replaces the step's identity, which is why
         // the time-out names it as the failed one although 2569 was the step that ran.
         s.channel.SetAnswer(CMD_JOB_ADB_REQUEST_DEVICE_MODEL, [](const StepCall&, ActionResult& r) {
           r.code = kActionWait;
           r.nextCommand = CMD_JOB_ADB_REQUEST_DEVICE_STORAGE;
           r.awaitedKind = kJobEventAdbResult;
           r.timeout = 500;
           return true;
         });
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL)}));
         s.Pass();
         s.Pass();
         s.Advance(501);
         s.Pass();
       },
       {"S2569", "|", "|",
        "F2563 id=4 failed=2571 'CMD_JOB_ADB_REQUEST_DEVICE_STORAGE" + timeoutText, "|"}},
      {"code 4 skips the next step, and on the last step finishes with success",
       [](EngineHarness& s) {
         // 2570 is skipped and leaves no call. On the last step there is nothing to skip, so the
         // same code must not run past the end of the steps.
         s.channel.SetCode(CMD_JOB_ADB_REQUEST_DEVICE_MODEL, kActionDoneSkip);
         s.channel.SetCode(CMD_JOB_ADB_REQUEST_DEVICE_STORAGE, kActionDoneSkip);
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL),
                                 Step(CMD_JOB_ADB_RESPONSE_DEVICE_MODEL),
                                 Step(CMD_JOB_ADB_REQUEST_DEVICE_STORAGE)}));
         s.Pass();
       },
       {"S2569", "S2571", Ok(), "|"}},
      {"code 2 runs the step again at once; a ready step answering 3 runs once a pass",
       [](EngineHarness& s) {
         // The counter is shared because the channel copies the script for each call, and a
         // counter held inside the copy would start over. It gives "again" on runs 1 and 2 and
         // "done" on run 3.
         auto again = std::make_shared<int>(0);
         s.channel.SetAnswer(CMD_JOB_ADB_REQUEST_DEVICE_MODEL, [again](const StepCall&, ActionResult& r) {
           r.code = ++*again < 3 ? kActionAgain : kActionDone;
           return true;
         });
         s.channel.SetReadyWait(CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE);
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL),
                                 Step(CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE)}));
         s.Pass();
         // A time-out of 0 means none, so even this long jump does not end the waiting step.
         s.Advance(100000);
         s.Pass();
         s.Pass();
       },
       {"S2569", "S2569", "S2569", "S2561", "|", "S2561", "|", "S2561", "|"}},
      {"an answer with code 1 ends the job with the handler's own finish id",
       [](EngineHarness& s) {
         // The handler's id and text go unchanged into the finish command, and the second step
         // does not run.
         s.channel.SetAnswer(CMD_JOB_ADB_REQUEST_DEVICE_MODEL, [](const StepCall&, ActionResult& r) {
           r.code = kActionFailed;
           r.finishId = 3;
           r.text = "adb failed";
           return true;
         });
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL),
                                 Step(CMD_JOB_ADB_REQUEST_DEVICE_STORAGE)}));
         s.Pass();
         s.Pass();
       },
       {"S2569", "F2563 id=3 'adb failed'", "|", "|"}},
      {"a code outside 0-4 ends the job with finish id 1",
       [](EngineHarness& s) {
         // An unknown code ends the job at once, with an id different from the 2 used when no
         // answer came back.
         s.channel.SetCode(CMD_JOB_ADB_REQUEST_DEVICE_MODEL, 7);
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL)}));
         s.Pass();
       },
       {"S2569", "F2563 id=1", "|"}},
      {"a handler that writes no answer ends the job with finish id 2",
       [](EngineHarness& s) {
         s.channel.SetAnswer(CMD_JOB_ADB_REQUEST_DEVICE_MODEL,
                             [](const StepCall&, ActionResult&) { return false; });
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL)}));
         s.Pass();
       },
       {"S2569", "F2563 id=2", "|"}},
      {"a command no channel takes ends the job with finish id 2",
       [](EngineHarness& s) {
         // No step call appears in the trace: the channel's range stops before CMD_JOB_ADB_END, so
         // nobody receives the command. The outcome is the same as for a missing answer.
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_END)}));
         s.Pass();
       },
       {"F2563 id=2", "|"}},
      {"a delay in the answer pauses the job for more than its length",
       [](EngineHarness& s) {
         // The pause has the same edge as the time-outs: after exactly 50 ms the job still rests,
         // and at 51 ms it goes on.
         s.channel.SetAnswer(CMD_JOB_ADB_REQUEST_DEVICE_MODEL, [](const StepCall&, ActionResult& r) {
           r.code = kActionDone;
           r.delay = 50;
           return true;
         });
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL),
                                 Step(CMD_JOB_ADB_REQUEST_DEVICE_STORAGE)}));
         s.Pass();
         s.Advance(50);
         s.Pass();
         s.Advance(1);
         s.Pass();
       },
       {"S2569", "|", "|", "S2571", Ok(), "|"}},
      {"the finish command gets the job's parameter",
       [](EngineHarness& s) {
         CJob job = Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL)});
         job.parameter = 5;
         s.engine.addJob(job);
         s.Pass();
       },
       {"S2569", "F2563 id=0 p=5 " + std::string(kSuccess), "|"}},
      {"a job queued first while the list is empty runs without another job",
       [](EngineHarness& s) {
         // A job queued first enters the list only at the end of a pass, so the first pass runs
         // nothing and the second runs the job.
         s.engine.addJobFirst(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL)}));
         s.Pass();
         s.Pass();
       },
       {"|", "S2569", Ok(), "|"}},
      {"a job queued first goes in front of the listed jobs at the end of the pass",
       [](EngineHarness& s) {
         // The ready wait keeps one job listed throughout. In the second pass the appended job
         // already runs, while the two queued first only enter the list at its end. In the third
         // they run before the old job and in the order they were queued, 2575 and then 2589.
         s.channel.SetReadyWait(CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE);
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE)}));
         s.Pass();
         s.engine.addJobFirst(Job(3, {Step(CMD_JOB_ADB_REQUEST_FORWARD)}, 2566));
         s.engine.addJobFirst(Job(4, {Step(CMD_JOB_ADB_REQUEST_UNINSTALL_PKG_APP)}, 2564));
         s.engine.addJob(Job(5, {Step(CMD_JOB_ADB_REQUEST_UNINSTALL_COMPRESS_APP)}, 2565));
         s.Pass();
         s.Pass();
       },
       {"S2561", "|", "S2561", "S2591", Ok(2565), "|", "S2575", Ok(2566), "S2589", Ok(2564),
        "S2561", "|"}},
      {"an event posted while no job is listed waits for a job",
       [](EngineHarness& s) {
         // Events are dropped only once there are jobs to offer them to. The first pass has none,
         // and the second lists the job only at its end, so the event is still there for the
         // third.
         s.engine.postEvent(Event(0, kJobEventHallInfo, "early"));
         s.Pass();
         s.engine.addJobFirst(Job(2, {Step(CMD_JOB_ADB_RESPONSE_HALLINFO_2, kJobEventHallInfo)}));
         s.Pass();
         s.Pass();
       },
       {"|", "|", "S2585 'early'", Ok(), "|"}},
      {"an event that no waiting step takes is dropped",
       [](EngineHarness& s) {
         s.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL),
                                 Step(CMD_JOB_ADB_RESPONSE_HALLINFO_2, kJobEventHallInfo)}));
         // Offered while the front step waits for nothing, so no later step gets it.
         s.engine.postEvent(Event(0, kJobEventHallInfo));
         s.Pass();
         // The second step is in front and waiting by now, but the event went in the pass before,
         // so the job stays silent.
         s.Pass();
       },
       {"S2569", "|", "|"}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    // A fresh harness gives each row an empty engine and record, but the clock and the action ids
    // run on from the row before.
    EngineHarness harness;
    scenario.run(harness);
    EXPECT_EQ(harness.Trace(), scenario.trace);
  }
}

}  // namespace

namespace {

// Each step is told the id of the step after it, so that a request can name who should get its
// answer; the last step gets -1.
TEST(JobEngine, StepsGetTheJobDataAndTheNextStepsId) {
  EngineHarness h;
  CJobAction first = Step(CMD_JOB_ADB_REQUEST_UNINSTALL_PKG_APP);
  CJobAction second = Step(CMD_JOB_ADB_REQUEST_DEVICE_STORAGE);
  CJob job = Job(4, {first, second});
  job.data.value = 7;
  // Wider than 32 bits, so a cut in the packet would show.
  job.data.id = 0x100000005ull;
  job.data.text = "com.a";
  h.engine.addJob(job);
  h.Pass();
  const std::vector<StepCall> calls = h.channel.Calls();
  // Two steps and the finish command; the loop below leaves the finish out, as it carries no job
  // data.
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].job.value, 7u);
    EXPECT_EQ(calls[i].job.id, 0x100000005ull);
    EXPECT_EQ(calls[i].job.text, "com.a");
  }
  EXPECT_EQ(calls[0].step.index, second.info.actionId);
  EXPECT_EQ(calls[1].step.index, -1);
}

TEST(JobEngine, ARetryStepTakesAFreshIdAndRunsInFrontOfTheWaitingStep) {
  EngineHarness h;
  CJobAction wait = Step(CMD_JOB_ADB_RESPONSE_HALLINFO_2, kJobEventHallInfo, 3000, 1,
                         CMD_JOB_ADB_REQUEST_HALLINFO_2);
  wait.retryData.text = "again";
  h.engine.addJob(Job(2, {wait}));
  h.Pass();
  h.Advance(3001);
  // Asking for an id also takes one. If this returns n, the retry step gets n + 1 and the next
  // question returns n + 2.
  const int32_t before = GetPhoneSessionState().NextActionId();
  h.Pass();
  const int32_t after = GetPhoneSessionState().NextActionId();
  EXPECT_EQ(after, before + 2);  // one id went to the retry step
  const std::vector<StepCall> calls = h.channel.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, static_cast<int32_t>(CMD_JOB_ADB_REQUEST_HALLINFO_2));
  EXPECT_EQ(calls[0].step.text, "again");
  EXPECT_EQ(calls[0].step.index, wait.info.actionId);  // the waiting step is next, with its id
}

// Holds only in a process where no action was made before, as the ids come from one counter for
// the whole process. The other tests here use up ids, so this one needs a process to itself.
TEST(JobEngine, TheFirstStepOfTheProcessTakesIdZero) {
  CJobAction first(CMD_JOB_ADB_REQUEST_DEVICE_MODEL);
  CJobAction second(CMD_JOB_ADB_RESPONSE_DEVICE_MODEL);
  EXPECT_EQ(first.info.actionId, 0);
  EXPECT_EQ(second.info.actionId, 1);
  CJobAction copy = first;
  EXPECT_EQ(copy.info.actionId, 0);
}

// Follows one engine through queueing, finishing, timing out and clearing. A finished job may
// still be in the list, so the answer has to depend on its state and not on its presence.
TEST(JobEngine, HasJobOfTypeSeesQueuedAndUnfinishedJobsOnly) {
  EngineHarness h;
  CJobAction wait = Step(CMD_JOB_ADB_RESPONSE_DEVICE_MODEL, kJobEventAdbResult);
  EXPECT_FALSE(h.engine.hasJobOfType(3));
  h.engine.addJob(Job(3, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL), wait}, 2566));
  EXPECT_TRUE(h.engine.hasJobOfType(3));  // before any pass
  h.engine.addJobFirst(Job(4, {Step(CMD_JOB_ADB_RESPONSE_UNINSTALL_PKG_APP, kJobEventAdbResult)}, 2564));
  EXPECT_FALSE(h.engine.hasJobOfType(4));  // not yet in front of the list
  h.Pass();
  EXPECT_TRUE(h.engine.hasJobOfType(3));
  EXPECT_TRUE(h.engine.hasJobOfType(4));
  h.engine.postEvent(Event(wait.info.actionId, kJobEventAdbResult));
  h.Pass();
  EXPECT_FALSE(h.engine.hasJobOfType(3));  // finished, though removed only in the next pass
  EXPECT_TRUE(h.engine.hasJobOfType(4));
  h.engine.addJob(Job(2, {Step(CMD_JOB_ADB_RESPONSE_HALLINFO_2, kJobEventHallInfo, 100)}));
  h.Pass();
  h.Advance(101);
  h.Pass();
  EXPECT_FALSE(h.engine.hasJobOfType(2));  // timed out
  h.engine.clear();
  EXPECT_FALSE(h.engine.hasJobOfType(4));
  // A type that was cleared can be queued again and is seen at once; nothing of the clear sticks
  // to the type.
  h.engine.addJob(Job(4, {Step(CMD_JOB_ADB_RESPONSE_UNINSTALL_PKG_APP, kJobEventAdbResult)}, 2564));
  EXPECT_TRUE(h.engine.hasJobOfType(4));
  h.Pass();
  EXPECT_TRUE(h.engine.hasJobOfType(4));
}

// The job of type 5 was queued but never passed, and it is dropped as well. The job of type 3 had
// not entered the list yet, so it survives: the first pass after the clear lists it and the next
// one runs it.
TEST(JobEngine, ClearDropsListedJobsAndEventsAndKeepsJobsQueuedFirst) {
  EngineHarness h;
  CJobAction wait = Step(CMD_JOB_ADB_RESPONSE_DEVICE_MODEL, kJobEventAdbResult);
  h.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL), wait}));
  h.Pass();
  h.engine.postEvent(Event(wait.info.actionId, kJobEventAdbResult));
  h.engine.addJobFirst(Job(3, {Step(CMD_JOB_ADB_REQUEST_FORWARD)}, 2566));
  h.engine.addJob(Job(5, {Step(CMD_JOB_ADB_REQUEST_UNINSTALL_COMPRESS_APP)}, 2565));
  h.engine.clear();
  h.Pass();
  h.Pass();
  h.engine.addJob(Job(4, {Step(CMD_JOB_ADB_REQUEST_UNINSTALL_PKG_APP)}, 2564));
  h.Pass();
  const std::vector<std::string> expected = {"S2569", "|", "|", "S2575", Ok(2566), "|",
                                             "S2589", Ok(2564), "|"};
  EXPECT_EQ(h.Trace(), expected);
}

// Pins the byte layout. Numbers are written high byte first, but a 64-bit value is sent as two
// words with the low word first: 0x100000005 becomes 0,0,0,5 and then 0,0,0,1. A text follows its
// two-byte length.
TEST(JobEngine, RecordsKeepTheirFlatForms) {
  JobData data;
  // The top bit of the 32-bit value is set on purpose: widened to 64 bits by sign, it must give a
  // high word of all ones.
  data.object = reinterpret_cast<void*>(static_cast<uintptr_t>(0x80000010u));
  data.owns = true;
  data.value = 7;
  data.id = 0x100000005ull;
  data.text = "ab";
  data.index = -1;
  ByteVector bytes;
  data.Serialize(bytes);
  const ByteVector dataBytes = {0, 0, 0, 7,                                // value
                                0, 0, 0, 5, 0, 0, 0, 1,                    // id
                                0, 2, 'a', 'b',                            // text
                                1,                                         // owns
                                0x80, 0, 0, 0x10, 0xFF, 0xFF, 0xFF, 0xFF,  // object, sign-widened
                                0xFF, 0xFF, 0xFF, 0xFF};                   // index
  EXPECT_EQ(bytes, dataBytes);

  ByteVector read = dataBytes;
  // Offset 16 is the owning flag: 4 bytes of value, 8 of id and 2 + 2 of text come before it.
  read[16] = 2;  // any non-zero byte owns
  JobData back;
  PacketReader reader(read);
  back.Deserialize(reader);
  EXPECT_EQ(back.object, data.object);
  EXPECT_TRUE(back.owns);
  EXPECT_EQ(back.value, 7u);
  EXPECT_EQ(back.id, 0x100000005ull);
  EXPECT_EQ(back.text, "ab");
  EXPECT_EQ(back.index, -1);

  ActionResult result;
  result.code = kActionWait;
  result.ready = 1;
  result.awaitedKind = kJobEventInstalledApps;
  result.timeout = 3000;
  result.jobParameter = 5;
  result.finishId = kFinishTimedOut;
  result.text = "x";
  // Reuses the buffer of the first record; the comparison below holds only if Serialize replaces
  // the old content and does not append to it.
  result.Serialize(bytes);
  // The time-out 3000 is 0x0BB8 and stands in the low word, which comes first.
  const ByteVector resultBytes = {0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 4,
                                  0, 0, 0x0B, 0xB8, 0, 0, 0, 0,  // time-out
                                  0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 5, 0, 0, 0, 4,
                                  0, 1, 'x', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes, resultBytes);

  KVPacket packet;
  packet.SetRecord(kKeyActionResult, result);
  ActionResult copy;
  ASSERT_TRUE(packet.GetRecord(kKeyActionResult, copy));
  EXPECT_EQ(copy.timeout, 3000);
  EXPECT_EQ(copy.failedCommand, -1);
  EXPECT_EQ(copy.text, "x");
  EXPECT_EQ(copy.delay, 0);
  // A record one byte short must be refused as a whole; the missing byte belongs to the last
  // field.
  ByteVector shortRecord(resultBytes.begin(), resultBytes.end() - 1);
  packet.SetBuffer(kKeyActionResult, shortRecord);
  EXPECT_FALSE(packet.GetRecord(kKeyActionResult, copy));
}

// A second start must not add a second worker, so all calls have to share one thread, and not the
// test's own.
TEST(JobEngineThread, RunsTheJobsOnItsOwnThread) {
  EngineHarness h;
  h.engine.start();
  h.engine.start();
  h.engine.addJob(Job(2, {Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL)}));
  h.engine.addJobFirst(Job(3, {Step(CMD_JOB_ADB_REQUEST_FORWARD)}, 2566));
  // Waits for both finishes, so the record is complete before the threads are compared.
  ASSERT_TRUE(bustest::WaitUntil([&] { return h.channel.Finishes().size() == 2; }));
  const std::vector<StepCall> calls = h.channel.Calls();
  for (const StepCall& c : calls) {
    EXPECT_NE(c.thread, GetCurrentThreadId());
    EXPECT_EQ(c.thread, calls[0].thread);
  }
}

// A step that blocks until the test lets it go.
class Gate {
 public:
  // Reports its arrival and then waits. The wait gives up the mutex, without which Open could not
  // set the flag. The gate stays open, so a later call would return at once.
  void Block() {
    std::unique_lock<std::mutex> guard(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(guard, [this] { return open_; });
  }
  // Gives up after 10 seconds and returns false, so a step that never starts fails the test
  // instead of hanging it.
  bool WaitEntered() {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [this] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// While a step is held open on the engine's thread, posting, queueing, asking and clearing must
// all return, which means that the engine may not keep its lock while a step runs.
TEST(JobEngineThread, WhileAStepBlocksTheBusAndTheOtherThreadsGoOn) {
  constexpr uint32_t kPostEventCommand = 60001;
  EngineHarness h(false);  // the bus timers on the real clock
  bustest::RecordingChannel busSide(h.bus.context.get(), 60000, 60010);
  std::atomic<bool> posted{false};
  // Runs on the dispatching thread, so the flag proves that postEvent returned there while the
  // step was still blocked.
  busSide.onPacket = [&](uint32_t command, KVPacketPtr&) {
    if (command != kPostEventCommand) return;
    h.engine.postEvent(Event(0, kJobEventHallInfo));
    posted = true;
  };
  std::thread dispatcher([&] { h.bus.commMgr->DispatchLoop(); });
  Gate gate;
  std::thread other;
  // Runs on each way out, including a failed ASSERT, because destroying a joinable std::thread
  // ends the process. It is declared after the gate, the threads and the harness, so it runs
  // before any of them goes.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    // Opened first, so that nothing joined below can be left waiting on the held step.
    gate.Open();
    if (other.joinable()) other.join();
    h.bus.commMgr->RequestStop();
    dispatcher.join();
  }};

  h.channel.SetAnswer(CMD_JOB_ADB_RESPONSE_CHECK_INSTALL_APP, [&](const StepCall&, ActionResult& r) {
    gate.Block();
    r.code = kActionDone;
    return true;
  });
  h.engine.start();
  h.engine.addJob(Job(2, {Step(CMD_JOB_ADB_RESPONSE_CHECK_INSTALL_APP),
                          Step(CMD_JOB_ADB_REQUEST_DEVICE_MODEL)}));
  ASSERT_TRUE(gate.WaitEntered());

  // The bus thread posts an event, and the bus's timers keep firing.
  h.bus.commMgr->Post(ConnInfo(), kPostEventCommand, KVPacketPtr(new KVPacket));
  EXPECT_TRUE(bustest::WaitUntil([&] { return posted.load(); }));
  EXPECT_TRUE(busSide.SetTimer(1, 100, false));
  auto expiries = [&] {
    size_t n = 0;
    // Adds 1 for each timer expiry, as the comparison counts as 0 or 1. Three expiries of a timer
    // set once show that it repeats.
    for (const bustest::Call& c : busSide.Calls()) n += c.command == CMD_TIMEOUT;
    return n;
  };
  EXPECT_TRUE(bustest::WaitUntil([&] { return expiries() >= 3; }));

  // Another thread queues a job, asks for its type, and empties the engine.
  std::atomic<bool> queued{false}, seen{false}, cleared{false}, seenAfterClear{true};
  // Done on a separate thread, so an engine call stuck behind the running step shows up as a
  // failed wait and does not freeze the test itself.
  other = std::thread([&] {
    h.engine.addJob(Job(3, {Step(CMD_JOB_ADB_REQUEST_FORWARD)}, 2566));
    queued = true;
    seen = h.engine.hasJobOfType(3);
    h.engine.clear();
    cleared = true;
    seenAfterClear = h.engine.hasJobOfType(3);
  });
  // The gate is still closed here, so the clear has returned while the step was running.
  EXPECT_TRUE(bustest::WaitUntil([&] { return cleared.load(); }));
  EXPECT_TRUE(queued);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(seenAfterClear);

  // Let the step go: the cleared job runs no further step and is not finished, and a job
  // queued afterwards runs.
  gate.Open();
  h.engine.addJob(Job(4, {Step(CMD_JOB_ADB_REQUEST_UNINSTALL_PKG_APP)}, 2564));
  ASSERT_TRUE(bustest::WaitUntil([&] { return h.channel.Finishes().size() == 1; }));
  std::vector<std::string> ran;
  for (const StepCall& c : h.channel.Calls()) ran.push_back(Describe(c));
  // 2569, the second step of the cleared job, is absent although its first step answered "done"
  // afterwards, and the only finish belongs to the new job.
  const std::vector<std::string> expected = {"S2588", "S2589", Ok(2564)};
  EXPECT_EQ(ran, expected);
}

}  // namespace
