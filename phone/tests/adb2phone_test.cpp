// The hall bring-up on a test bus with the adb worker not started: the test takes each queued
// command line out of the ring and posts its result by the worker's own route. A stand-in of the
// phone link on its range answers the link, run-information and download-app requests and fills
// the data model; a stand-in download channel records the hall download; the recording windows
// play the logic and main windows. Timers run on the bus's fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adb/command/adb_command_queue.h"
#include "adb/command/adb_commands.h"
#include "foundation/command_ids.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/general.h"
#include "foundation/process_values.h"
#include "foundation/tests/recording_window.h"
#include "phone/adb2phone.h"
#include "phone/hall_bringup_parse.h"
#include "phone/phone_session_state.h"

namespace {

using bustest::FakeTick;

constexpr uint32_t kSyncCommand = 4000;  // a window command of the test's own

const char kDevices[] = "List of devices attached\r\nemulator-5554\tdevice\r\n\r\n";
// The simulated phone's df table.
const char kDf[] =
    "Filesystem             Size   Used   Free   Blksize\r\n"
    "/dev                   180M    64K   180M   4096\r\n"
    "/system                503M   400M   103M   4096\r\n"
    "/data                    1G   200000K   800M   4096\r\n"
    "/cache                 100M     8M    92M   4096\r\n"
    "/mnt/sdcard              3G   512M     2G   32768\r\n"
    "/sdcard                  3G   512M     2G   32768\r\n";
// The hall check takes this listing as a hall that is present; an empty listing stands for a
// missing one.
const char kHallListed[] =
    "instrumentation:com.halvorn.pelmar/.PelmarPcInstrumentation (target=com.halvorn.pelmar)\r\n";
const char kBroadcastDone[] =
    "Broadcasting: Intent { act=com.halvorn.pelmar.action.ServiceBroadcastReceiver.startService }\r\n"
    "Broadcast completed: result=0\r\n";

// What the stand-in of the phone link answers.
struct LinkScript {
  // When false, the connection request is answered with the link-fail command and the run falls
  // back to the forward step.
  bool opens = true;
  // When false, the request is recorded but gets no answer, which holds the run in kHallRunInfo.
  bool answersRunInfo = true;
  // Compared with the "30" that SetUp puts in the start response: 30 counts as recent, 29 as old,
  // and 0 as unknown, which does not cause a fetch.
  int32_t hallVersion = 30;
  // 0 makes the run start the hall activity; 1 lets it go to phone-ready without that command.
  uint8_t running = 0;
  // A resolution in the answer is what ends the asking in kPhoneReady and brings the ready notice.
  std::string screenRes = "720_1280";
  int emptyAnswers = 0;  // the first answers to the download-app request carry no resolution
};


class Adb2PhoneTest : public ::testing::Test {
 protected:
  // The session flags, hall flags, free storage, serial and command ring live outside the fixture,
  // so values left by an earlier test would change the path of the run. A serviceStartedFlag left
  // true, for example, skips the hall check.
  void SetUp() override {
    SetAdbExecutableName("norb-absent.exe");
    Drain();
    ChannelKernelParams params;
    params.notifyWindow = windows_.Window(0);
    params.mainWindow = windows_.Window(1);
    bus_.context->SetStartParams(params);
    bus_.context->SetPhoneDataModel(&model_);
    StartRspInfo rsp;
    // The version the phone's hall is measured against; LinkScript's default of 30 matches it.
    rsp.hallVersionText = "30";
    bus_.context->SetStartRsp(rsp);
    // Answer posts results through PostAdbResult, which takes no context argument, so this bus has
    // to be set as the target first.
    SetAdbResultContext(bus_.context.get());
    PhoneSessionState& session = GetPhoneSessionState();
    session.serviceStartedFlag = false;
    session.serviceConnectionFlag = false;
    session.adbFlags[PhoneSessionState::kAdbReadySlot] = false;
    SetHallAppPresent(false);
    SetHallDownloadRequested(false);
    SetHallInstalledThisConnection(false);
    SetPhoneFreeInternalStorage(0);
    SetAdbDeviceSerial(L"");
    link_.onPacket = [this](uint32_t command, KVPacketPtr&) { LinkAnswers(command); };
  }

  // Runs before the members are destroyed, so the result route is cut while the bus still exists.
  void TearDown() override {
    SetAdbResultContext(nullptr);
    Drain();
  }

  // Throws waiting commands away without answering them; the channel hears nothing of them.
  static void Drain() {
    AdbCommand leftover;
    while (PopAdbCommand(leftover)) {
    }
  }

  // Only queues the command with an empty packet; nothing is handled until Pump or Elapse runs the
  // bus.
  void Post(uint32_t command) { bus_.commMgr->Post(ConnInfo(), command, KVPacketPtr(new KVPacket)); }

  // Runs the bus until nothing waits in its ring.
  void Pump() {
    // The limit of 1000 passes keeps handlers that go on posting to each other from hanging the
    // test. Reaching it is not reported here; the checks that follow would see the unfinished run.
    for (int i = 0; i < 1000 && bus_.commMgr->GetRingFill() > 0; ++i) bus_.commMgr->DispatchPass();
  }

  // Moves the clock past a timer's interval and runs the bus.
  void Elapse(uint32_t ms) {
    // One millisecond more than the interval, so the timer is past due however the comparison
    // treats equality.
    FakeTick() += ms + 1;
    // This pass must be made even with an empty ring: Pump does nothing then, and the expired
    // timer would go unnoticed.
    bus_.commMgr->DispatchPass();
    Pump();
  }

  // The next queued command line; fails the test when none waits.
  AdbCommand Next() {
    // The expectation is not fatal, so with an empty ring the test goes on with a default command.
    AdbCommand command;
    EXPECT_TRUE(PopAdbCommand(command)) << "no command queued";
    return command;
  }

  // Takes the next command, checks that its line holds `words`, and answers it as the worker
  // would.
  void Answer(const std::string& words, const std::string& output, int status = 0) {
    // Commands are taken strictly in queue order, so a row of Answer calls also checks the order
    // of the steps. The pump at the end lets the channel react, and its next command is already
    // waiting on return: after " devices" is answered, the first " shell df" is in the ring.
    AdbCommand command = Next();
    EXPECT_NE(command.commandLine.find(words), std::string::npos) << command.commandLine;
    // The status number and result id come from the command itself, as they tie the result to the
    // step that asked for it.
    PostAdbResult(status, AnsiToCString(output).c_str(), command.statusNumber, command.resultId);
    Pump();
  }

  // A command found here is taken out of the ring as well as reported, so it cannot be answered
  // afterwards.
  bool NothingQueued() {
    AdbCommand command;
    if (!PopAdbCommand(command)) return true;
    ADD_FAILURE() << "unexpected command " << command.commandLine;
    return false;
  }

  // The answer packets are empty. The data goes into the model before the notice is posted,
  // because the channel has nowhere else to read it from when the notice arrives.
  void LinkAnswers(uint32_t command) {
    // Recorded before the switch, so requests that get no answer are counted too.
    linkCommands_.push_back(command);
    switch (command) {
      case CMD_CREATE_CONNECTION:
        link_.Post(script_.opens ? CMD_ADB2PHONE_LINKOPENED : CMD_ADB2PHONE_LINKFAIL,
                   KVPacketPtr(new KVPacket));
        break;
      case CMD_REQUEST_HALLRUNINFO:
        if (!script_.answersRunInfo) break;
        model_.SetHallRunInfo(script_.hallVersion, script_.running);
        link_.Post(CMD_ADB2PHONE_HALLRUNINFO, KVPacketPtr(new KVPacket));
        break;
      case CMD_REQUEST_DOWNLOADAPPINFO: {
        DownloadAppInfo info;
        info.device.osVersion = "19";
        // With emptyAnswers at 2, asks 1 and 2 carry no resolution and ask 3 gives "720_1280". The
        // counter belongs to the fixture, not the script, so assigning a new LinkScript does not
        // restart it.
        if (++downloadAsks_ > script_.emptyAnswers) info.device.screenRes = script_.screenRes;
        model_.SetDownloadAppInfo(info);
        link_.Post(CMD_ADB2PHONE_DOWNLOADAPPINFO, KVPacketPtr(new KVPacket));
        break;
      }
      default:
        break;
    }
  }

  // The window commands the logic window got so far, in order (the test's own marker waited
  // for, so that everything posted before it has arrived).
  std::vector<wintest::WindowCall> WindowCommands() {
    PostPacketToWindow(windows_.Window(0), kSyncCommand, nullptr);
    // Earlier markers stay in the record, so the third call has to wait for three of them; waiting
    // for one would return at once.
    const size_t marks = ++syncs_;
    EXPECT_TRUE(bustest::WaitUntil([&] { return windows_.Commands(kSyncCommand).size() >= marks; }));
    std::vector<wintest::WindowCall> out;
    // Goes through the record from the start of the test, not from the previous call.
    for (const wintest::WindowCall& c : windows_.Calls()) {
      if (c.window == windows_.Window(0) && c.message == WM_UIDLG_COMMAND && c.wParam != kSyncCommand) {
        out.push_back(c);
      }
    }
    return out;
  }
  // The window commands other than the adb output notices.
  std::vector<uint32_t> Progress() {
    std::vector<uint32_t> out;
    for (const wintest::WindowCall& c : WindowCommands()) {
      if (c.wParam != CMD_WIN_ADB_OUTPUT) out.push_back(static_cast<uint32_t>(c.wParam));
    }
    return out;
  }
  size_t CountOf(uint32_t windowCommand) {
    size_t n = 0;
    for (const wintest::WindowCall& c : WindowCommands()) n += c.wParam == windowCommand;
    return n;
  }
  // Key 48 and key 49 of each hall-download notice.
  std::vector<std::pair<int32_t, int32_t>> HallDownloads() {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const wintest::WindowCall& c : WindowCommands()) {
      if (c.wParam != CMD_WIN_HALL_DOWNLOAD) continue;
      // No expected pair holds -9, so a value that was not filled in shows up as a mismatch.
      int32_t onPhone = -9, fetch = -9;
      c.packet->GetInt32(48, onPhone);
      c.packet->GetInt32(49, fetch);
      out.push_back({onPhone, fetch});
    }
    return out;
  }

  // devices, both storage listings, model and brand.
  void UpToHallCheck() {
    // Leaves the next command waiting: the instrumentation listing, or the forward when
    // serviceStartedFlag was already true. The two df runs serve different steps, the phone's
    // memory first and then the memory card.
    Post(CMD_ADB2PHONE_START);
    Pump();
    Answer(" devices", kDevices);
    Answer(" shell df", kDf);
    Answer(" shell df", kDf);
    Answer(" shell getprop ro.product.model", "SimPhone");
    Answer(" shell getprop ro.product.brand", "Pelmar");
  }
  // ... then a present hall, the forward and the broadcast.
  void UpToLink() {
    // script_ must be set before this call, since the link's answers are handled inside the last
    // Answer. On return the run stands at kForward if the link failed, kHallRunInfo if the run
    // information was withheld, kPhoneReady if the hall is running, or kHallActivity with the
    // activity start queued. A serviceStartedFlag left true breaks the sequence, as the listing is
    // then not asked for.
    UpToHallCheck();
    Answer(" shell pm list instrumentation com.halvorn.pelmar", kHallListed);
    Answer(" forward tcp:13628 tcp:13411", "");
    Answer(" shell am broadcast -a com.halvorn.pelmar.action.ServiceBroadcastReceiver.startService "
           "-n com.halvorn.pelmar/com.halvorn.pelmar.pcclient.ServiceBroadcastReceiver",
           kBroadcastDone);
  }

  wintest::RecordingWindows windows_{WindowOptions()};
  // Declared before the channels and so destroyed after them, because they are built on its
  // context.
  bustest::ContextBus bus_;
  PhoneDataModel model_{"."};
  bustest::RecordingChannel link_{bus_.context.get(), CMD_PC2PHONE_BEG, CMD_PC2PHONE_END};
  bustest::RecordingChannel download_{bus_.context.get(), 768, 777};
  // Declared after the windows and the bus, whose handles and context its constructor takes.
  CAdb2Phone channel_{bus_.context.get(), windows_.Window(0), windows_.Window(1)};
  LinkScript script_;
  int downloadAsks_ = 0;
  size_t syncs_ = 0;
  std::vector<uint32_t> linkCommands_;

 private:
  // Static because it serves the initializer of windows_, the first member to be built. The order
  // of the names gives the indexes: Window(0) is the logic window and Window(1) the main one.
  static wintest::RecordingWindows::Options WindowOptions() {
    wintest::RecordingWindows::Options options;
    options.names = {L"logic", L"main"};
    options.messages = {WM_UIDLG_COMMAND, WM_MAIN_DEVICE_OFFLINE};
    return options;
  }
};

TEST_F(Adb2PhoneTest, APresentRecentHallRunsToReadyInTheStepOrder) {
  UpToLink();
  // The link opens, the run information says recent and not running: the activity is started.
  Answer(" shell am start -n com.halvorn.pelmar/com.halvorn.pelmar.client.PelmarHallActivity",
         "Starting: Intent { cmp=com.halvorn.pelmar/.client.PelmarHallActivity }\r\n");
  EXPECT_TRUE(NothingQueued());
  EXPECT_EQ(channel_.State(), CAdb2Phone::kPhoneReady);
  EXPECT_EQ(linkCommands_, (std::vector<uint32_t>{CMD_CREATE_CONNECTION, CMD_REQUEST_HALLRUNINFO,
                                                  CMD_REQUEST_DOWNLOADAPPINFO}));
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{CMD_ON_DEVICE_CONNECTED, CMD_WIN_HALL_DOWNLOAD,
                                               CMD_WIN_HALL_STARTED, CMD_WIN_PHONE_LINKED,
                                               CMD_WIN_PHONE_READY}));
  // One notice saying that the hall is on the phone (1) and need not be fetched (0).
  EXPECT_EQ(HallDownloads(), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));

  // One output notice per adb result but the activity start, with the output and the state.
  std::vector<std::string> outputs;
  // Nine commands were answered and eight notices are expected. The forward's empty output still
  // gives one.
  for (const wintest::WindowCall& c : WindowCommands()) {
    if (c.wParam != CMD_WIN_ADB_OUTPUT) continue;
    std::string text;
    c.packet->GetString(51, text);
    outputs.push_back(text);
  }
  EXPECT_EQ(outputs, (std::vector<std::string>{kDevices, kDf, kDf, "SimPhone", "Pelmar",
                                               kHallListed, "", kBroadcastDone}));

  const std::string prefix = StorageTextPrefix();
  for (const wintest::WindowCall& c : WindowCommands()) {
    if (c.wParam != CMD_ON_DEVICE_CONNECTED) continue;
    std::string model, brand, memory, card;
    c.packet->GetString(44, model);
    c.packet->GetString(47, brand);
    c.packet->GetString(45, memory);
    c.packet->GetString(46, card);
    EXPECT_EQ(model, "SimPhone");
    EXPECT_EQ(brand, "Pelmar");
    // The free column of the /data row in kDf, 800M.
    EXPECT_EQ(memory, prefix + "800m");
    // The free column of the sdcard rows, 2G.
    EXPECT_EQ(card, prefix + "2g");
  }
  // 800M in bytes: 800 * 1024 * 1024 = 838860800.
  EXPECT_EQ(GetPhoneFreeInternalStorage(), 838860800u);
  EXPECT_EQ(GetAdbDeviceSerial(), L"emulator-5554");
  EXPECT_TRUE(GetHallAppPresent());
  EXPECT_FALSE(GetHallDownloadRequested());
  PhoneSessionState& session = GetPhoneSessionState();
  EXPECT_TRUE(session.adbFlags[PhoneSessionState::kAdbReadySlot]);
  EXPECT_TRUE(session.serviceStartedFlag);
  EXPECT_TRUE(session.serviceConnectionFlag);

  // No timer is left behind: time passing asks for nothing more.
  const size_t notices = WindowCommands().size();
  // Four steps of 3001 ms pass 12 seconds in all, longer than the 1000, 3000 and 6000 ms waits
  // used in these tests.
  for (int i = 0; i < 4; ++i) Elapse(3000);
  EXPECT_TRUE(NothingQueued());
  EXPECT_EQ(linkCommands_.size(), 3u);
  EXPECT_EQ(WindowCommands().size(), notices);
}

// With the flag set, the forward comes right after the brand, and once it succeeds the link is
// opened without a broadcast. The hall-started and phone-linked notices of the full run do not
// appear, while the hall-download notice still does.
TEST_F(Adb2PhoneTest, AServiceStartedBeforeSkipsTheHallCheckAndTheBroadcast) {
  GetPhoneSessionState().serviceStartedFlag = true;
  script_.running = 1;
  UpToHallCheck();
  Answer(" forward tcp:13628 tcp:13411", "");
  EXPECT_TRUE(NothingQueued());  // a running hall needs no activity start
  EXPECT_EQ(channel_.State(), CAdb2Phone::kPhoneReady);
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{CMD_ON_DEVICE_CONNECTED, CMD_WIN_HALL_DOWNLOAD,
                                               CMD_WIN_PHONE_READY}));
}

TEST_F(Adb2PhoneTest, AMissingOrOldHallIsFetched) {
  struct Row {
    const char* label;
    // Null stands for a package manager that is not up yet: the first answer is its error text and
    // the listing is asked for again by a timer.
    const char* listing;
    bool installedThisConnection;
    int32_t phoneVersion;
    // Where the run stands once the hall has been judged, before any install result.
    CAdb2Phone::FSM_STATE state;
    bool fetched;
    std::vector<std::pair<int32_t, int32_t>> notices;
  };
  // A missing hall is found by the listing, before the forward; an old one only by the run
  // information, after the link is up. Version 29 against 30 is fetched, but not when the hall was
  // installed during this connection, so the same hall is not downloaded twice. That flag also
  // outweighs a listing that does not show the hall yet.
  const Row rows[] = {
      {"missing", "", false, 30, CAdb2Phone::kHallInstalling, true, {{0, -1}, {0, -1}}},
      {"package manager down, then missing", nullptr, false, 30, CAdb2Phone::kHallInstalling, true,
       {{0, -1}, {0, -1}}},
      {"not listed but installed moments ago", "", true, 30, CAdb2Phone::kHallActivity, false,
       {{1, 0}, {1, 0}}},
      {"old", kHallListed, false, 29, CAdb2Phone::kHallInstalling, true, {{1, 1}}},
      {"old but installed moments ago", kHallListed, true, 29, CAdb2Phone::kHallActivity, false,
       {{1, 0}}},
      {"version unknown", kHallListed, false, 0, CAdb2Phone::kHallActivity, false, {{1, 0}}},
      {"recent", kHallListed, false, 30, CAdb2Phone::kHallActivity, false, {{1, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The rows share one fixture, so each one measures from the counts it starts with.
    const size_t notices = HallDownloads().size();
    const size_t fetches = download_.Count();
    SetHallInstalledThisConnection(row.installedThisConnection);
    script_.hallVersion = row.phoneVersion;
    UpToHallCheck();
    const char* check = " shell pm list instrumentation com.halvorn.pelmar";
    if (row.listing) {
      Answer(check, row.listing);
    } else {
      Answer(check, "Error: Could not access the Package Manager.  Is the system running?\r\n");
      Elapse(6000);
      Answer(check, "");
    }
    // A missing hall leaves the run in kHallInstalling with no command queued, so answering a
    // forward there would fail the test.
    if (channel_.State() == CAdb2Phone::kForward) {
      Answer(" forward tcp:13628 tcp:13411", "");
      Answer(" shell am broadcast", kBroadcastDone);
    }
    EXPECT_EQ(channel_.State(), row.state);
    EXPECT_EQ(download_.Count() - fetches, row.fetched ? 1u : 0u);
    EXPECT_EQ(GetHallDownloadRequested(), row.fetched);
    std::vector<std::pair<int32_t, int32_t>> got = HallDownloads();
    // Drops the notices of the earlier rows.
    got.erase(got.begin(), got.begin() + notices);
    EXPECT_EQ(got, row.notices);
    if (row.fetched) {
      // The logic window's install result moves the run on to the forward.
      Post(CMD_ADB2PHONE_INSTALLHALLSUCC);
      Pump();
      Answer(" forward tcp:13628 tcp:13411", "");
    }
    // Rows end at different steps, some with a command still waiting. Without the drain it would
    // be the first thing the next row's Answer takes.
    Post(CMD_ADB2PHONE_DISCONNECT);
    Pump();
    Drain();
    // Fatal, because the following rows mean nothing if the run did not return to idle.
    ASSERT_EQ(channel_.State(), CAdb2Phone::kIdle);
    // A completed broadcast leaves this flag true, and the next row would then skip the hall check
    // it is meant to test.
    GetPhoneSessionState().serviceStartedFlag = false;
    SetHallDownloadRequested(false);
  }
}

// The first query and the ten repeats make eleven questions. The eleventh expiry sends the retry
// notice instead of another question and sets the count back to 0.
TEST_F(Adb2PhoneTest, ElevenExpiriesGiveOneRetryNotice) {
  struct Row {
    const char* label;
    bool offline;
  };
  const char offline[] = "List of devices attached\r\nemulator-5554\toffline\r\n";
  for (const Row& row : {Row{"an empty model", false}, Row{"an offline phone", true}}) {
    SCOPED_TRACE(row.label);
    const size_t retries = CountOf(CMD_WIN_PHONE_RETRY);
    Post(CMD_ADB2PHONE_START);
    Pump();
    if (row.offline) {
      Answer(" devices", offline);
      // Each expiry of the 1000 ms device timer must queue exactly one new query; a second one
      // would be found by NothingQueued below.
      for (int i = 0; i < 10; ++i) {
        Elapse(1000);
        Answer(" devices", offline);
      }
      Elapse(1000);
    } else {
      Answer(" devices", kDevices);
      Answer(" shell df", kDf);
      Answer(" shell df", kDf);
      Answer(" shell getprop ro.product.model", "");
      // The same ten repeats for the model query, whose timer runs at 3000 ms.
      for (int i = 0; i < 10; ++i) {
        Elapse(3000);
        Answer(" shell getprop ro.product.model", "");
      }
      Elapse(3000);
    }
    EXPECT_EQ(CountOf(CMD_WIN_PHONE_RETRY) - retries, 1u);
    EXPECT_EQ(channel_.RetryCount(), 0);
    // The adb server is told to end only when the phone was reported offline.
    if (row.offline) Answer(" kill-server", "");
    EXPECT_TRUE(NothingQueued());
    // The timer that gave up is gone.
    Elapse(3000);
    EXPECT_TRUE(NothingQueued());
    EXPECT_EQ(CountOf(CMD_WIN_PHONE_RETRY) - retries, 1u);
    Post(CMD_ADB2PHONE_DISCONNECT);
    Pump();
  }
  // However often the phone was offline, the main window heard of it once.
  EXPECT_EQ(windows_.Count(WM_MAIN_DEVICE_OFFLINE, 1), 1u);
}

TEST_F(Adb2PhoneTest, ADisconnectEndsTheRunWithNoTimerLeftForTheNext) {
  struct Row {
    const char* label;
    // Both the state to reach before the disconnect and the choice of how to get there.
    CAdb2Phone::FSM_STATE state;
  };
  const Row rows[] = {
      {"waiting for the run information", CAdb2Phone::kHallRunInfo},
      {"after a failed hall install", CAdb2Phone::kHallInstallFailed},
      {"asking for the download-app information", CAdb2Phone::kPhoneReady},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    GetPhoneSessionState().serviceStartedFlag = false;
    script_ = LinkScript();
    if (row.state == CAdb2Phone::kHallRunInfo) {
      script_.answersRunInfo = false;  // timer 9 repeats
      UpToLink();
    } else if (row.state == CAdb2Phone::kHallInstallFailed) {
      UpToHallCheck();
      Answer(" shell pm list instrumentation", "");
      // The install result is posted by the test, as no real download or install takes place.
      Post(CMD_ADB2PHONE_INSTALLHALLFAIL);
      Pump();
    } else {
      // A running hall needs no activity start, so the run reaches kPhoneReady inside UpToLink.
      script_.running = 1;
      script_.emptyAnswers = 100;  // timer 10 repeats
      UpToLink();
    }
    ASSERT_EQ(channel_.State(), row.state);
    Post(CMD_ADB2PHONE_DISCONNECT);
    Pump();
    EXPECT_EQ(channel_.State(), CAdb2Phone::kIdle);
    // Counted after the disconnect, so its own notices do not matter and anything added by the
    // waiting comes from a timer left running.
    const size_t notices = WindowCommands().size();
    const size_t asks = linkCommands_.size();
    for (int i = 0; i < 4; ++i) Elapse(3000);
    EXPECT_TRUE(NothingQueued());
    EXPECT_EQ(WindowCommands().size(), notices);  // not even an output notice of an expiry
    EXPECT_EQ(linkCommands_.size(), asks);
    // The next phone starts from the device list.
    Post(CMD_ADB2PHONE_START);
    Pump();
    Answer(" devices", kDevices);
    // Repeats made before the disconnect must not use up the retries of the next phone.
    EXPECT_EQ(channel_.RetryCount(), 0);
    // The answered device list has already queued the first df.
    Drain();
    Post(CMD_ADB2PHONE_DISCONNECT);
    Pump();
  }
}

TEST_F(Adb2PhoneTest, InPhoneReadyAMissingResolutionIsAskedForWithinTheRetryBudget) {
  struct Row {
    const char* label;
    int emptyAnswers;
    int asks;
    size_t ready;
    size_t retries;
  };
  // Never given: the first ask and ten timer repeats make 11, then the eleventh expiry gives the
  // retry notice and no ready notice. Given at the third answer: two repeats are enough and the
  // ready notice comes once.
  const Row rows[] = {
      {"never given", 100, 11, 0, 1},
      {"given at the third answer", 2, 3, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const size_t ready = CountOf(CMD_WIN_PHONE_READY);
    const size_t retries = CountOf(CMD_WIN_PHONE_RETRY);
    GetPhoneSessionState().serviceStartedFlag = false;
    script_ = LinkScript();
    script_.running = 1;
    script_.emptyAnswers = row.emptyAnswers;
    // Without this the second row would start at 11 asks, already past its two empty answers, and
    // would get the resolution at once.
    downloadAsks_ = 0;
    UpToLink();
    EXPECT_EQ(channel_.State(), CAdb2Phone::kPhoneReady);
    // Three more than the eleven expiries of the budget, which shows that the asking has stopped.
    for (int i = 0; i < 14; ++i) Elapse(3000);
    EXPECT_EQ(downloadAsks_, row.asks);
    EXPECT_EQ(CountOf(CMD_WIN_PHONE_READY) - ready, row.ready);
    EXPECT_EQ(CountOf(CMD_WIN_PHONE_RETRY) - retries, row.retries);
    if (row.ready) {
      // Once ready, a later answer changes nothing and starts no asking.
      model_.SetDownloadAppInfo(DownloadAppInfo());
      link_.Post(CMD_ADB2PHONE_DOWNLOADAPPINFO, KVPacketPtr(new KVPacket));
      Pump();
      for (int i = 0; i < 3; ++i) Elapse(3000);
      EXPECT_EQ(downloadAsks_, row.asks);
      EXPECT_EQ(CountOf(CMD_WIN_PHONE_READY) - ready, 1u);
    }
    EXPECT_TRUE(NothingQueued());
    Post(CMD_ADB2PHONE_DISCONNECT);
    Pump();
  }
}

TEST_F(Adb2PhoneTest, ARefusedCommandIsRetriedByItsTimer) {
  const std::string adb = GetQuotedAdbPath();
  // Takes all slots of the ring, so the channel's first query finds no room. The fillers are never
  // answered.
  for (int i = 0; i < AdbCommandRing::kSlots; ++i) {
    ASSERT_TRUE(QueueAdbCommand(adb + " shell true", 0, 0, 1, "", "", kAdbRouteNormal, -1));
  }
  // The count of dropped commands runs on across tests, so the difference is checked.
  const uint32_t dropped = AdbDroppedCommands();
  Post(CMD_ADB2PHONE_START);
  Pump();  // the devices query is refused and answers as a failed run
  EXPECT_EQ(AdbDroppedCommands() - dropped, 1u);
  EXPECT_EQ(channel_.State(), CAdb2Phone::kDeviceCheck);
  // Makes room before the timer fires; otherwise the repeated query would be refused as well.
  Drain();
  Elapse(1000);
  Answer(" devices", kDevices);
  Answer(" shell df", kDf);
  EXPECT_EQ(channel_.State(), CAdb2Phone::kMemoryCard);
}

TEST_F(Adb2PhoneTest, AFailedForwardOrLinkIsRedoneByTheForwardTimer) {
  for (bool linkFails : {false, true}) {
    SCOPED_TRACE(linkFails ? "the link fails" : "the forward fails");
    GetPhoneSessionState().serviceStartedFlag = false;
    script_ = LinkScript();
    // linkCommands_ keeps the requests of the previous row, so the count before this one is
    // subtracted below.
    const size_t connects = std::count(linkCommands_.begin(), linkCommands_.end(),
                                       static_cast<uint32_t>(CMD_CREATE_CONNECTION));
    if (linkFails) {
      script_.opens = false;
      UpToLink();
      // Set back before the clock moves, so the second attempt succeeds.
      script_.opens = true;
    } else {
      UpToHallCheck();
      Answer(" shell pm list instrumentation", kHallListed);
      Answer(" forward tcp:13628 tcp:13411", "error: device not found", 1);
    }
    EXPECT_EQ(channel_.State(), CAdb2Phone::kForward);
    EXPECT_TRUE(NothingQueued());
    // Neither failure queues a repeat at once; the new forward waits for the 3000 ms timer.
    Elapse(3000);
    Answer(" forward tcp:13628 tcp:13411", "");
    // If the link failed, the broadcast had already been done and the second forward leads
    // straight to the connection request. If the forward failed, the broadcast is still to come.
    if (!linkFails) Answer(" shell am broadcast", kBroadcastDone);
    // The link opens now and the run goes on to the activity start.
    EXPECT_EQ(channel_.State(), CAdb2Phone::kHallActivity);
    // A failed link costs two connection requests, the refused one and the repeat. A failed
    // forward never got as far as the link, so there is one.
    EXPECT_EQ(std::count(linkCommands_.begin(), linkCommands_.end(),
                         static_cast<uint32_t>(CMD_CREATE_CONNECTION)) - connects,
              linkFails ? 2 : 1);
    // The activity start is still waiting in the ring and would be taken by the next row's first
    // Answer.
    Drain();
    Post(CMD_ADB2PHONE_DISCONNECT);
    Pump();
  }
}

}  // namespace
