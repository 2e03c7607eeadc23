// The adb jobs channel on a test bus: its handlers as a table of packets and what each leads to
// (the answer, the adb line queued, what reaches stand-ins for the phone link and the hall
// bring-up, the window messages, the flags), and jobs run by the engine through it. The adb
// worker does not run: queued lines are taken straight out of the ring.
#include "phone/adb_jobs.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "adb/command/adb_command_queue.h"
#include "adb/command/adb_command_line.h"
#include "adb/command/adb_commands.h"
#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/tests/recording_window.h"
#include "phone/job_builders.h"
#include "phone/job_engine.h"
#include "phone/job_records.h"
#include "phone/phone_session_state.h"

namespace {

// An end mark that Run posts to both windows after a dispatch and leaves out of the outcome. It
// has to be among the recorded messages, because Run counts on its arrival, and it must differ
// from the messages under test.
constexpr UINT kSentinel = WM_APP + 7;

// Pops until the ring reports that it is empty. Run uses the lines to tell what a handler queued;
// SetUp and TearDown ignore them and call this just to keep one test's leftovers out of the next.
std::vector<AdbCommand> DrainAdb() {
  std::vector<AdbCommand> all;
  AdbCommand command;
  while (PopAdbCommand(command)) all.push_back(command);
  return all;
}

// The order of the names matters: SetUp stores Window(0) as the logic window and Window(1) as the
// main one, and Run labels the messages it reports accordingly.
wintest::RecordingWindows::Options WindowOptions() {
  wintest::RecordingWindows::Options options;
  options.names = {L"logic", L"main"};
  options.messages = {CMD_WM_JOB_ACQUIRED_GAME_LSIT, CMD_WM_JOB_UNINSTALL_APP_FINISH,
                      WM_MAIN_PHONE_CONNECTING, kSentinel};
  return options;
}

// ReadFlags and AllFlags fill this by position, so a field that is added or moved here must be
// added or moved in both of them as well.
struct Flags {
  bool adbReady = false;
  bool forward = false;
  bool started = false;
  bool requested = false;
  bool connected = false;
};

// Each flag is loaded on its own, so the five values are no single snapshot while a job is
// running. The table test starts no job, which is what lets Run compare one reading before the
// dispatch with one after it.
Flags ReadFlags() {
  PhoneSessionState& s = GetPhoneSessionState();
  return {s.adbFlags[PhoneSessionState::kAdbReadySlot].load(), s.forwardFlag.load(),
          s.serviceStartedFlag.load(), s.connectionRequestedFlag.load(),
          s.serviceConnectionFlag.load()};
}

// Stores all five flags, so the flags of one table row fully replace whatever the row before it
// left behind.
void WriteFlags(const Flags& f) {
  PhoneSessionState& s = GetPhoneSessionState();
  s.adbFlags[PhoneSessionState::kAdbReadySlot].store(f.adbReady);
  s.forwardFlag.store(f.forward);
  s.serviceStartedFlag.store(f.started);
  s.connectionRequestedFlag.store(f.requested);
  s.serviceConnectionFlag.store(f.connected);
}

Flags AllFlags() { return {true, true, true, true, true}; }
Flags Connected() {
  Flags f;
  f.connected = true;
  return f;
}

class AdbJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DrainAdb();
    SetAdbDeviceSerial(L"");
    SetCurrentAppContext(bus.context.get());
    GetPhoneSessionState().logicWindow.store(windows.Window(0));
    GetPhoneSessionState().mainWindow.store(windows.Window(1));
    WriteFlags(Flags());
  }
  void TearDown() override {
    // Jobs are cleared before the ring is drained and before the windows and the context are taken
    // away, since a job that is still there could queue another line or use them.
    GetJobManager().clear();
    DrainAdb();
    GetPhoneSessionState().logicWindow.store(nullptr);
    GetPhoneSessionState().mainWindow.store(nullptr);
    WriteFlags(Flags());
    SetCurrentAppContext(nullptr);
  }

  // Hands one command to the channel as the engine does; the posts it made are delivered and
  // the window messages it posted are in before this returns. What it led to, in words.
  std::vector<std::string> Run(uint32_t command, KVPacketPtr packet) {
    // The recorders keep their calls for the whole test and Run is called once per table row, so
    // these counts mark where this command's own effects begin.
    const size_t linkBefore = phoneLink.Count();
    const size_t bringUpBefore = bringUp.Count();
    const size_t windowsBefore = windows.Calls().size();
    const Flags before = ReadFlags();
    // Dispatch runs the handler and the pass then delivers what it posted to the bus. Without the
    // pass the link and bring-up recorders would be read before those posts had arrived.
    const bool taken = bus.commMgr->Dispatch(ConnInfo(), command, packet);
    bus.commMgr->DispatchPass();
    std::vector<std::string> out;
    if (!taken) out.push_back("not taken");
    ActionResult answer;
    // Job data is asked for as well because a finish command brings an ActionResult in as its
    // input. Outcome builds such packets without job data, so their input is not mistaken for an
    // answer.
    if (packet->GetRecord(kKeyActionResult, answer) && packet->Find(kKeyJobData)) {
      std::string a = "answer " + std::to_string(answer.code);
      // Fields still at their defaults (0, empty, -1 and -2) are left out, which keeps the
      // expected strings short. A wait with ready 1 and timeout 0 reads "answer 3 ready=1
      // timeout=0", while a plain success is just "answer 0".
      if (answer.finishId != 0) a += " id=" + std::to_string(answer.finishId);
      if (!answer.text.empty()) a += " '" + answer.text + "'";
      if (answer.ready != -1) a += " ready=" + std::to_string(answer.ready);
      if (answer.timeout != -2) a += " timeout=" + std::to_string(answer.timeout);
      out.push_back(a);
    }
    // The path of adb differs between machines, so it is cut off the front of each line. The blank
    // after it stays, which is why the expected lines begin with one, as in ' devices'.
    const std::string quoted = GetQuotedAdbPath();
    for (const AdbCommand& c : DrainAdb()) {
      std::string line = c.commandLine;
      if (line.compare(0, quoted.size(), quoted) == 0) line.erase(0, quoted.size());
      out.push_back("adb '" + line + "' job=" + std::to_string(c.sequenceId) +
                    " sub=" + std::to_string(c.subId));
    }
    const std::vector<bustest::Call> linkCalls = phoneLink.Calls();
    const std::vector<KVPacketPtr> linkPackets = phoneLink.Packets();
    // Calls and packets are read by the same index: packet i belongs to call i. Keys that a packet
    // lacks and a job id of 0 are not printed.
    for (size_t i = linkBefore; i < linkCalls.size(); ++i) {
      std::string l = "link " + std::to_string(linkCalls[i].command);
      int32_t value = 0;
      if (linkPackets[i]->GetInt32(adbjobs::kKeyRequestId, value)) l += " 35=" + std::to_string(value);
      if (linkPackets[i]->GetInt32(adbjobs::kKeyFromJob, value)) l += " 41=" + std::to_string(value);
      JobData job;
      if (linkPackets[i]->GetRecord(kKeyJobData, job) && job.id != 0) l += " id=" + std::to_string(job.id);
      out.push_back(l);
    }
    const std::vector<bustest::Call> bringUpCalls = bringUp.Calls();
    for (size_t i = bringUpBefore; i < bringUpCalls.size(); ++i) {
      out.push_back("bring-up " + std::to_string(bringUpCalls[i].command));
    }
    // Messages posted before the sentinels are recorded before them.
    PostMessageW(windows.Window(0), kSentinel, 0, 0);
    PostMessageW(windows.Window(1), kSentinel, 0, 0);
    windows.WaitForCalls(windowsBefore + 2);
    const std::vector<wintest::WindowCall> calls = windows.Calls();
    for (size_t i = windowsBefore; i < calls.size(); ++i) {
      // The end marks are no effect of the handler, so they do not appear in the outcome.
      if (calls[i].message == kSentinel) continue;
      out.push_back(std::string(calls[i].window == windows.Window(0) ? "logic " : "main ") +
                    std::to_string(calls[i].message) + " " + std::to_string(calls[i].wParam));
    }
    // The outcome has a fixed order: answer, adb lines, link, bring-up, window messages, flags.
    // Table rows must list their strings in this order, whatever the order in time. That is why
    // the finished installed-apps row has "bring-up 2836" ahead of "started set".
    const Flags after = ReadFlags();
    // Reports changes, not values. A handler that sets a flag which is already set shows nothing
    // here, so a row that is meant to show a flag being set must start with it cleared. The
    // adb-ready flag is not compared.
    const auto flag = [&](const char* name, bool was, bool now) {
      if (was != now) out.push_back(std::string(name) + (now ? " set" : " cleared"));
    };
    flag("forward", before.forward, after.forward);
    flag("started", before.started, after.started);
    flag("requested", before.requested, after.requested);
    flag("connected", before.connected, after.connected);
    return out;
  }

  // Declared first, so it is built before the channel and the recorders that take its context and
  // is destroyed after them.
  bustest::ContextBus bus;
  CAdbJobs jobs{bus.context.get(), nullptr};
  // The two recorders take the command ranges towards the phone and the hall bring-up, so commands
  // that the adb channel sends there end up in Calls() instead of in real channels.
  bustest::RecordingChannel phoneLink{bus.context.get(), CMD_PC2PHONE_BEG, CMD_PC2PHONE_END};
  bustest::RecordingChannel bringUp{bus.context.get(), CMD_ADB2PHONE_BEG, CMD_ADB2PHONE_END};
  wintest::RecordingWindows windows{WindowOptions()};
};

// A step packet: the job's data and the step's, whose index is the waiting step's id.
KVPacketPtr StepPacket(int32_t index, uint32_t value = 0, const std::string& text = "",
                       uint64_t id = 0) {
  KVPacketPtr p(new KVPacket);
  JobData job;
  job.id = id;
  job.value = value;
  job.text = text;
  p->SetRecord(kKeyJobData, job);
  JobData step;
  // The index comes back in the effects: with 41 the adb line is queued as job=41 and the link
  // requests that carry a request id show 35=41. The job's own id is a separate value.
  step.index = index;
  p->SetRecord(kKeyStepData, step);
  return p;
}

// A response step with the delivered adb result.
KVPacketPtr Result(uint32_t status, const std::string& output) {
  KVPacketPtr p(new KVPacket);
  // Empty job data is still needed: without that key Run would not report the answer.
  p->SetRecord(kKeyJobData, JobData());
  JobData step;
  // The step's value carries the adb status and its text the output. The rows show that status 1
  // fails even with no output, and that output starting with "error:" fails even with status 0.
  step.value = status;
  step.text = output;
  p->SetRecord(kKeyStepData, step);
  return p;
}

// The id does not fit in 32 bits and differs from the index 41, so the expected job=41 shows that
// the adb line is numbered by the waiting step and not by the job.
KVPacketPtr Uninstall(const std::string& package) { return StepPacket(41, 0, package, 0x500000007ull); }

// Has job data but no step data, to reach the handlers' failure path for missing keys while Run
// can still see the answer.
KVPacketPtr OnlyJobData() {
  KVPacketPtr p(new KVPacket);
  p->SetRecord(kKeyJobData, JobData());
  return p;
}

// The input of a finish command: how the job ended (0 for done) and the parameter it was started
// with. It carries no job data, so Run does not print it as an answer.
KVPacketPtr Outcome(int32_t finishId, int32_t parameter) {
  KVPacketPtr p(new KVPacket);
  ActionResult r;
  r.finishId = finishId;
  r.jobParameter = parameter;
  p->SetRecord(kKeyActionResult, r);
  return p;
}

// The packet is a function because handlers write their answer into the packet, so each row needs
// a fresh one. The outcome is compared whole, which means an unexpected extra effect fails the row
// just as a missing one does.
struct HandlerCase {
  const char* what;
  Flags flags;
  uint32_t command;
  std::function<KVPacketPtr()> packet;
  std::vector<std::string> outcome;
};

TEST_F(AdbJobsTest, EachHandlerAnswersAndActsAsItsPacketAndTheFlagsSay) {
  // Code 3 is the wait answer. The steps that wait for adb, the service or the link give it with
  // timeout 0, while the request steps that need a link name a limit of 2000 or 3000.
  const std::string wait0 = "answer 3 ready=1 timeout=0";
  Flags adbReady;
  adbReady.adbReady = true;
  Flags forward;
  forward.forward = true;
  Flags started;
  started.started = true;
  Flags requested;
  requested.requested = true;
  const auto step = [] { return StepPacket(41); };
  // Commands are written as numbers, so a shift in the command ids shows up as a failing row.
  // Several steps come in pairs: 2583 and 2586 send their request without a link, while 2584 and
  // 2587 answer with a wait until the link is up.
  const HandlerCase cases[] = {
      // Request steps.
      {"adb not ready: wait", Flags(), 2561, step, {wait0}},
      {"adb ready", adbReady, 2561, step, {"answer 0"}},
      {"device list", Flags(), 2567, step, {"answer 0", "adb ' devices' job=41 sub=0"}},
      {"model", Flags(), 2569, step,
       {"answer 0", "adb ' shell getprop ro.product.model' job=41 sub=0"}},
      {"storage", Flags(), 2571, step, {"answer 0", "adb ' shell df' job=41 sub=0"}},
      {"a step without its keys fails", Flags(), 2569, OnlyJobData, {"answer 1"}},
      {"keep-alive sends nothing", Flags(), 2573, step, {"answer 0"}},
      {"forward", Flags(), 2575, step,
       {"answer 0", "adb ' forward tcp:13628 tcp:13411' job=41 sub=0"}},
      {"forward already set: skip", forward, 2575, step, {"answer 4"}},
      {"service not started: wait", Flags(), 2577, step, {wait0}},
      {"service started: skip", started, 2577, step, {"answer 4"}},
      {"no link: wait", Flags(), 2579, step, {wait0}},
      {"link up", Connected(), 2579, step, {"answer 0"}},
      {"connect once", Flags(), 2580, step, {"answer 0", "link 1025 41=1", "requested set"}},
      {"connect already asked for", requested, 2580, step, {"answer 0"}},
      {"game list without a link: wait 3000", Flags(), 2581, step, {"answer 3 ready=1 timeout=3000"}},
      {"game list", Connected(), 2581, step, {"answer 0", "link 1032"}},
      {"hall info, trying: connect and ask at once", Flags(), 2583, step,
       {"answer 0", "link 1025 41=1", "link 1035 41=1"}},
      {"hall info without a link: wait 2000", Flags(), 2584, step, {"answer 3 ready=1 timeout=2000"}},
      {"hall info", Connected(), 2584, step, {"answer 0", "link 1035"}},
      {"installed apps, trying", Flags(), 2586, step, {"answer 0", "link 1036 35=41"}},
      {"installed apps without a link: wait 2000", Flags(), 2587, step,
       {"answer 3 ready=1 timeout=2000"}},
      {"installed apps", Connected(), 2587, step, {"answer 0", "link 1036 35=41"}},
      {"package uninstall", Flags(), 2589, [] { return Uninstall("com.pelmar.two"); },
       {"answer 0", "adb ' uninstall \"com.pelmar.two\"' job=41 sub=0"}},
      {"a hostile package name reaches no line", Flags(), 2589,
       [] { return Uninstall("com.x;reboot"); }, {"answer 0"}},
      {"compressed uninstall of file 5", Flags(), 2591, [] { return StepPacket(41, 5); },
       // The builder puts a blank of its own before the formatted arguments.
       {"answer 0", "adb '  shell rm -R /sdcard/.Pelmar/5' job=41 sub=0"}},
      {"report without a link: wait 3000", Flags(), 2593, step, {"answer 3 ready=1 timeout=3000"}},
      {"report", Connected(), 2593, [] { return StepPacket(41, 0, "", 0x500000007ull); },
       {"answer 0", "link 1037 35=41 id=21474836487"}},

      // Response steps.
      {"devices: adb's header line, then a device", Flags(), 2568,
       [] { return Result(0, "List of devices attached\nemulator-5554\tdevice"); }, {"answer 0"}},
      {"devices: offline only", Flags(), 2568, [] { return Result(0, "emulator-5554\toffline"); },
       {"answer 1 id=333 'emulator-5554\toffline'"}},
      {"status 1 fails with an empty output", Flags(), 2568, [] { return Result(1, ""); },
       {"answer 1 id=3"}},
      {"error: fails with status 0", Flags(), 2572, [] { return Result(0, "error: device not found"); },
       {"answer 1 id=3 'error: device not found'"}},
      {"a response without its keys", Flags(), 2572, OnlyJobData, {"answer 1 id=3"}},
      {"model: the main window hears the phone connecting", Flags(), 2570,
       [] { return Result(0, "SimPhone"); }, {"answer 0", "main 1059 0"}},
      {"model: empty", Flags(), 2570, [] { return Result(0, ""); },
       {"answer 1 id=66666 'responseDeviceModel() adbResultString empty.'"}},
      {"storage: nothing kept", Flags(), 2572, [] { return Result(0, "/data 1G"); }, {"answer 0"}},
      {"forward done", Flags(), 2576, [] { return Result(0, ""); }, {"answer 0", "forward set"}},
      {"forward printed something", Flags(), 2576, [] { return Result(0, "cannot bind"); },
       {"answer 1 id=3 'cannot bind'"}},
      {"service started", Flags(), 2578, [] { return Result(0, "x"); }, {"answer 0", "started set"}},
      {"uninstalled", Flags(), 2590, [] { return Result(0, "Success"); },
       {"answer 0", "logic 3896 1"}},
      {"uninstall refused by the phone", Flags(), 2590, [] { return Result(0, "Failure"); },
       {"answer 0", "logic 3896 0"}},
      {"uninstall of a refused name is told as failed", Flags(), 2590,
       [] { return Result(1, "invalid package name"); },
       {"answer 1 id=3 'invalid package name'", "logic 3896 0"}},
      {"uninstall the adb ring refused is told as failed", Flags(), 2590,
       [] { return Result(1, "error: adb queue full"); },
       {"answer 1 id=3 'error: adb queue full'", "logic 3896 0"}},
      {"compressed file removed", Flags(), 2592, [] { return Result(0, ""); },
       {"answer 0", "logic 3896 1"}},
      {"compressed file not removed", Flags(), 2592,
       [] { return Result(0, "rm failed for /sdcard/.Pelmar/5, No such file or directory"); },
       {"answer 0", "logic 3896 0"}},
      {"compressed removal failed in adb", Flags(), 2592, [] { return Result(1, "error: closed"); },
       {"answer 1 id=3 'error: closed'", "logic 3896 0"}},
      {"keep-alive reply", Flags(), 2574, step, {"answer 0"}},
      {"game list reply", Flags(), 2582, step, {"answer 0"}},
      {"hall info reply", Flags(), 2585, step, {"answer 0"}},
      {"report reply", Flags(), 2594, step, {"answer 0"}},
      {"a command of the range without a handler is taken and unanswered", Flags(), 2560, step, {}},

      // Finish commands.
      {"failed game list with parameter 1 clears the connection flags", AllFlags(), 2563,
       [] { return Outcome(4, 1); },
       {"forward cleared", "started cleared", "requested cleared", "connected cleared"}},
      {"failed game list with parameter 0 keeps them", AllFlags(), 2563, [] { return Outcome(4, 0); }, {}},
      {"game list done keeps them", AllFlags(), 2563, [] { return Outcome(0, 1); }, {}},
      {"installed apps done: service started, bring-up told", Flags(), 2566,
       [] { return Outcome(0, 0); }, {"bring-up 2836", "started set"}},
      {"a finish without its outcome does nothing", Flags(), 2566, step, {}},
      {"uninstall finished", AllFlags(), 2564, [] { return Outcome(3, 0); }, {}},
      {"device info finished", AllFlags(), 2562, [] { return Outcome(3, 0); }, {}},
      {"compressed uninstall finished", AllFlags(), 2565, [] { return Outcome(3, 0); }, {}},
  };
  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Flags are written before Run takes its first reading, so setting up a row is never reported
    // as a change.
    WriteFlags(c.flags);
    EXPECT_EQ(Run(c.command, c.packet()), c.outcome);
  }
}

TEST_F(AdbJobsTest, AfterTheEndNothingIsHandled) {
  KVPacketPtr end(new KVPacket);
  // The channel is called directly and not through the bus, so the return value is its own. It
  // returns false for the end command too, although it acts on it by changing its state.
  EXPECT_FALSE(jobs.OnPacket(ConnInfo(), CMD_END, end));
  EXPECT_EQ(jobs.State(), CAdbJobs::kEnded);
  Flags ready;
  // With this flag the same step answers 0 in the table above, so the missing answer below can
  // come from the ended state alone and not from adb being unavailable.
  ready.adbReady = true;
  WriteFlags(ready);
  KVPacketPtr step = StepPacket(1);
  EXPECT_FALSE(jobs.OnPacket(ConnInfo(), CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE, step));
  EXPECT_EQ(step->Find(kKeyActionResult), nullptr);
}

// ---- jobs run by the engine through the channel ----------------------------------------------

// Waits for the next adb line that the job thread queues (the bus posts delivered meanwhile).
bool NextAdbLine(bustest::ContextBus& bus, const std::string& text, AdbCommand& found) {
  // Lines that do not contain the text are popped and lost, so callers must ask for lines in the
  // order in which the job queues them. Lines behind the match stay in the ring for the next call.
  return bustest::WaitUntil([&] {
    bus.commMgr->DispatchPass();
    AdbCommand command;
    while (PopAdbCommand(command)) {
      if (command.commandLine.find(text) != std::string::npos) {
        found = command;
        return true;
      }
    }
    return false;
  });
}

// Plays the adb worker's part. The event id must be the sequence id of the line that was taken
// from the ring, since that number names the step waiting for the result.
void DeliverAdbResult(const AdbCommand& command, uint32_t status, const std::string& output) {
  JobEvent event;
  event.id = command.sequenceId;
  event.kind = kJobEventAdbResult;
  event.data.value = status;
  event.data.text = output;
  GetJobManager().postEvent(event);
}

TEST_F(AdbJobsTest, AFailedInstalledAppsJobPutsAGameListJobAheadAndStillTellsTheBringUp) {
  Flags ready;
  ready.adbReady = true;
  WriteFlags(ready);
  StartTryToGetInstalledAppsJob(0, true);
  StartGetGameListJob(1, true);  // queued before the failure

  // Both ask for the model: the installed-apps job first (its ids are the lower ones).
  AdbCommand first, second;
  ASSERT_TRUE(NextAdbLine(bus, "getprop ro.product.model", first));
  ASSERT_TRUE(NextAdbLine(bus, "getprop ro.product.model", second));
  // The two jobs may queue their lines in either order, so they are told apart by sequence id and
  // not by arrival. From here on, first belongs to the installed-apps job.
  if (second.sequenceId < first.sequenceId) std::swap(first, second);
  // An empty model ends the installed-apps job.
  DeliverAdbResult(first, 0, "");

  // A new game-list job asks for the model while the queued one still waits for its answer:
  // the new one went in front of it.
  AdbCommand third;
  ASSERT_TRUE(NextAdbLine(bus, "getprop ro.product.model", third));
  // The second line has still not been answered, so this request cannot come from the older
  // game-list job moving on. The higher id shows that it belongs to a job created later.
  EXPECT_GT(third.sequenceId, second.sequenceId);
  ASSERT_TRUE(bustest::WaitUntil([&] {
    bus.commMgr->DispatchPass();
    return bringUp.Count() == 1;
  }));
  // The bring-up gets the same notice as after a success, but the service-started flag stays
  // clear. In the table, an outcome of 0 for command 2566 sets it.
  EXPECT_EQ(bringUp.Calls()[0].command, static_cast<uint32_t>(CMD_ADB2PHONE_DEVICE_READY));
  EXPECT_FALSE(GetPhoneSessionState().serviceStartedFlag.load());
}

TEST_F(AdbJobsTest, AGameListJobWhoseHallInfoNeverComesEndsAndClearsTheConnectionFlags) {
  // Adb ready, forward set, service started and link up: with these the matching steps answer done
  // or skip, as the table shows, so the test has to play just the model and the storage query.
  Flags f;
  f.adbReady = true;
  f.started = true;
  f.connected = true;
  f.forward = true;
  WriteFlags(f);
  StartGetGameListJob(1, true);
  AdbCommand model, storage;
  ASSERT_TRUE(NextAdbLine(bus, "getprop ro.product.model", model));
  DeliverAdbResult(model, 0, "SimPhone");
  ASSERT_TRUE(NextAdbLine(bus, " shell df", storage));
  DeliverAdbResult(storage, 0, "/data 1G");
  // The hall app is asked for its hall information and never answers.
  ASSERT_TRUE(bustest::WaitUntil([&] {
    // Requests to the phone link are posts on the bus, so each round has to deliver them before it
    // looks at what the recorder got.
    bus.commMgr->DispatchPass();
    for (const bustest::Call& c : phoneLink.Calls()) {
      if (c.command == CMD_REQUEST_HALLINFO_2) return true;
    }
    return false;
  }));
  // In the table, a game-list finish clears these flags when the job failed and its parameter was
  // 1, and leaves them alone otherwise. The connected flag going down is therefore the sign that
  // the job gave up waiting and its finish command ran.
  ASSERT_TRUE(bustest::WaitUntil([] { return !GetPhoneSessionState().serviceConnectionFlag.load(); }));
  const Flags after = ReadFlags();
  EXPECT_FALSE(after.forward);
  EXPECT_FALSE(after.started);
  EXPECT_FALSE(after.requested);
  // The job must also be gone from the manager; one left behind would stand in the way of later
  // jobs.
  EXPECT_FALSE(GetJobManager().hasJobOfType(kJobGetGameList));
}

}  // namespace
