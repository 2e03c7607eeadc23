// The hidden logic window over doubles: the state machine as one table, the direct table of
// window commands, the USB connect and loss handling, the timers, the proxy choice, the phone
// events and the shutdown.
#include "logic/logic_window.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "adb/command/adb_command_line.h"
#include "adb/command/adb_command_queue.h"
#include "devices/driver_flow_state.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/flat_record.h"
#include "foundation/general.h"
#include "foundation/listen_socket.h"
#include "foundation/process_values.h"
#include "foundation/text_helpers.h"
#include "foundation/tests/temp_folder.h"
#include "logic/tests/logic_window_test_support.h"
#include "phone/phone_session_state.h"
#include "platform/ui/testing/ui_test_helpers.h"

namespace {

using lwtest::CallLog;
using lwtest::MainWindowCall;
using Strings = std::vector<std::string>;

// A real CPelmarUIDlg runs here over doubles. The sink, task list, driver information and thread
// starter write to one CallLog, so a test compares calls across them in the order they came. What
// goes to the kernel is read from the probe channel, and what goes to the main window from the
// main double.
class LogicWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The UI flags, the installed mark and the status number are process-wide and outlive a test,
    // so they get known values before the window exists. The status 3 is what the port probe test
    // expects to find untouched when the port is free.
    GetUIStateFlags().Clear();
    SetHallInstalledThisConnection(false);
    SetStatusNumber(3);
    GetPhoneSessionState().mainWindow = main.hwnd();
    seams.kernel = [this] {
      // Never destroyed: its thread dispatches until the process ends.
      kernel = new ChannelKernel(lwtest::OneProbe(&probe), folder.path());
      // No test of this fixture calls InitOnce, so the seam starts the kernel itself. Without
      // that, posted commands would not be dispatched to the probe.
      kernel->Start(ChannelKernelParams());
      return kernel;
    };
    seams.taskList = [this](CPelmarUIDlg&) {
      std::unique_ptr<lwtest::RecordingTaskList> list(new lwtest::RecordingTaskList(log));
      // The window owns the list through the returned unique_ptr. This raw pointer is for setting
      // the list's answers from a test and dangles once that window is gone; Remake gets a new one
      // through the same seam.
      tasks = list.get();
      return std::unique_ptr<LogicTaskList>(std::move(list));
    };
    seams.usbThread = &threads;
    seams.driverInfo = &driverInfo;
    seams.schemeLink = [this](std::string& text) {
      log.Add("schemeLink " + text);
      // The prefix is 16 characters long and must stand at the very start, in lower case.
      // Returning true means the text was handled as a link, which keeps it from the main window.
      return text.compare(0, 16, "pelmarmorvane://") == 0;
    };
    window.reset(new CPelmarUIDlg(seams));
    ASSERT_TRUE(window->Create(main.hwnd()));
    window->SetEventSink(&sink);
  }

  void TearDown() override {
    // The window goes first, while the doubles it calls are still alive. The session's main window
    // handle is cleared after that, so no later test finds the handle of a destroyed window.
    window.reset();
    GetPhoneSessionState().mainWindow = nullptr;
    GetUIStateFlags().Clear();
  }

  void Command(uint32_t command, KVPacket* packet = nullptr) {
    // SendMessageW returns after the window procedure has run, so a test can check direct effects
    // at once; what the handler posts still needs pumping. The packet is allocated with new and
    // the tests do not touch it again after the send, so it belongs to the receiver.
    SendMessageW(window->hwnd(), WM_UIDLG_COMMAND, command, reinterpret_cast<LPARAM>(packet));
  }
  LRESULT Send(UINT message, WPARAM wp = 0, LPARAM lp = 0) {
    return SendMessageW(window->hwnd(), message, wp, lp);
  }
  // busSeen remembers how far the probe's record has been read, so each call gives the commands
  // that came since the last one. That lets a table loop compare a row with its own commands
  // alone.
  std::vector<uint32_t> Bus() { return lwtest::BusCommands(kernel, probe, busSeen); }
  std::vector<UINT> MainMessages() {
    // Taking the calls also removes them, so a second call reports just what came in between. Use
    // TakeAfterMarker directly where wParam or the copied data matters, since this keeps the
    // message numbers only.
    std::vector<UINT> out;
    for (const MainWindowCall& c : main.TakeAfterMarker()) out.push_back(c.message);
    return out;
  }

  // The window again, with the seams as the test left them.
  void Remake() {
    // The new window is built before reset destroys the old one, so both exist for a moment. The
    // new kernel brings a new probe with an empty record, which is why busSeen must go back to 0;
    // the old position would skip its first commands.
    window.reset(new CPelmarUIDlg(seams));
    busSeen = 0;
    ASSERT_TRUE(window->Create(main.hwnd()));
    window->SetEventSink(&sink);
  }

  TempFolder folder;
  LogicWindowSeams seams;
  // Must stay above sink, driverInfo and threads, which are constructed with a reference to it:
  // members are built in the order they are declared.
  CallLog log;
  lwtest::MainWindow main;
  lwtest::RecordingSink sink{log};
  lwtest::RecordingDriverInfo driverInfo{log};
  lwtest::RecordingThreadStarter threads{log};
  lwtest::RecordingTaskList* tasks = nullptr;
  ChannelKernel* kernel = nullptr;
  bustest::RecordingChannel* probe = nullptr;
  size_t busSeen = 0;
  std::unique_ptr<CPelmarUIDlg> window;
};

// Builds the packet the download commands carry, with the record under key 5. Keys 6, 7 and 23 are
// left out on purpose: without them the handlers report error 0, progress 0 and -1. A test that
// needs other values adds them before sending.
KVPacket* FileInfoPacket(int32_t kind, const std::string& url = "u") {
  DlFileInfo record;
  record.kind = kind;
  record.url = url;
  record.packageName = "pkg";
  record.localPath = "C:\\dl\\file.apk";
  KVPacket* packet = new KVPacket;
  packet->SetRecord(5, record);
  return packet;
}

// ---- the state machine ----

TEST_F(LogicWindowTest, TheStateMachineTable) {
  // A value of its own is needed because 0 is a kind that DownloadHandlersByKind sends in a real
  // record.
  enum : int32_t { kNoPacket = -1 };
  struct Case {
    int32_t from;
    uint32_t command;
    int32_t kind;  // the DlFileInfo kind under key 5, or kNoPacket
    int32_t to;
    Strings effects;
    std::vector<uint32_t> bus;
  };
  // Each row sets its starting state directly, so rows do not build on each other. The download
  // rows show the split between the two tables: a completion moves 0 and 2 to 2 and a failure
  // moves 2 to 0, while in state 4 both still reach the task list and the state stays 4. A dropped
  // command leaves the state, the log and the bus as they were.
  const Case cases[] = {
      {0, CMD_END, kNoPacket, 15, {}, {}},
      {0, CMD_CHECK_USB_CON_NOT_HANDLE, kNoPacket, 4, {}, {}},
      {4, CMD_CHECK_USB_CON_NOT_HANDLE, kNoPacket, 4, {}, {}},  // not in the direct table
      {0, CMD_CHECK_USB_CON, kNoPacket, 4, {}, {}},
      {5, CMD_CHECK_USB_CON, kNoPacket, 4, {}, {}},
      {0, CMD_DRIVER_INSTALL_SUC, kNoPacket, 8, {}, {CMD_ADB2PHONE_START}},
      {7, CMD_DRIVER_INSTALL_SUC, kNoPacket, 8, {}, {CMD_ADB2PHONE_START}},
      {9, CMD_DRIVER_INSTALL_SUC, kNoPacket, 9, {}, {}},  // dropped
      {0, CMD_DRIVER_INSTALL_FAIL, kNoPacket, 0, {"sink DriverInstallFailed"}, {}},
      {7, CMD_DRIVER_INSTALL_FAIL, kNoPacket, 0, {"sink DriverInstallFailed"}, {}},
      {8, CMD_DRIVER_INSTALL_FAIL, kNoPacket, 8, {}, {}},  // dropped
      {0, CMD_USB_NOT_CONNECT, kNoPacket, 0, {}, {}},      // dropped
      {2, CMD_USB_NOT_CONNECT, kNoPacket, 0, {}, {}},
      {4, CMD_USB_NOT_CONNECT, kNoPacket, 0, {}, {}},
      {8, CMD_USB_NOT_CONNECT, kNoPacket, 0, {}, {}},
      {11, CMD_USB_NOT_CONNECT, kNoPacket, 0, {}, {}},
      {2, CMD_USB_CHECKDRIVER, kNoPacket, 7, {}, {}},
      {4, CMD_USB_CHECKDRIVER, kNoPacket, 7, {}, {}},
      {8, CMD_USB_CHECKDRIVER, kNoPacket, 8, {}, {}},  // dropped
      {0, CMD_DL_COMPLETE, 1, 2, {"OnDownloadComplete u"}, {}},
      {2, CMD_DL_COMPLETE, 1, 2, {"OnDownloadComplete u"}, {}},
      {4, CMD_DL_COMPLETE, 1, 4, {"OnDownloadComplete u"}, {}},  // the direct table, no move
      {0, CMD_DL_FAIL, 1, 0, {"OnDownloadFailed u 0"}, {}},
      {2, CMD_DL_FAIL, 1, 0, {"OnDownloadFailed u 0"}, {}},
      {4, CMD_DL_FAIL, 1, 4, {"OnDownloadFailed u 0"}, {}},
      {8, CMD_DL_FAIL, 1, 8, {"OnDownloadFailed u 0"}, {}},
      {0, CMD_DL_PERCENT, 1, 0, {"OnDownloadProgress u 0"}, {}},
      {9, CMD_DL_PERCENT, 1, 9, {"OnDownloadProgress u 0"}, {}},
      {5, CMD_DL_PERCENT, 1, 5, {"OnDownloadProgress u 0"}, {}},
      {0, CMD_BEG_DL, 3, 0, {"OnDownloadBegun u"}, {}},
      {7, CMD_BEG_DL, 1, 7, {"OnDownloadBegun u"}, {}},
      {0, CMD_RSP_DRIVERINFO, kNoPacket, 0, {"OnDriverInfo"}, {}},
      {2, CMD_RSP_DRIVERINFO, kNoPacket, 2, {"OnDriverInfo"}, {}},
      {4, CMD_RSP_DRIVERINFO, kNoPacket, 4, {"OnDriverInfo"}, {}},
      {5, CMD_RSP_DRIVERINFO, kNoPacket, 5, {"OnDriverInfo"}, {}},
      {7, CMD_RSP_DRIVERINFO, kNoPacket, 7, {"OnDriverInfo"}, {}},
      {8, CMD_RSP_DRIVERINFO, kNoPacket, 8, {"OnDriverInfo"}, {}},
      {9, CMD_RSP_DRIVERINFO, kNoPacket, 9, {"OnDriverInfo"}, {}},
      {11, CMD_RSP_DRIVERINFO, kNoPacket, 11, {}, {}},  // dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.from) + " command " + std::to_string(c.command));
    LogicWindowTestAccess::SetState(*window, c.from);
    Command(c.command, c.kind == kNoPacket ? nullptr : FileInfoPacket(c.kind));
    EXPECT_EQ(window->CurrentState(), c.to);
    // Take and Bus both use up what they return. An effect missing from the row's lists therefore
    // fails in this row and does not leak into the next.
    EXPECT_EQ(log.Take(), c.effects);
    EXPECT_EQ(Bus(), c.bus);
  }
}

TEST_F(LogicWindowTest, DownloadHandlersByKind) {
  struct Case {
    uint32_t command;
    int32_t kind;
    Strings effects;
  };
  // The kind picks who hears of a download: 2 goes to the driver side, 3 to the hall check and
  // then to the task list as well, 1 to the task list alone. The order inside each list is the
  // call order. The 7 sent under key 6 shows up in the failures, while a completion reports 0
  // although the same key is set.
  const Case cases[] = {
      {CMD_BEG_DL, 2, {"sink DriverDownloading"}},
      {CMD_BEG_DL, 4, {}},
      {CMD_DL_FAIL, 3, {"OnHallDownloadResult u 7", "OnDownloadFailed u 7"}},
      {CMD_DL_FAIL, 2, {"OnDriverPackageDownloadFailed", "OnDriverDownloadResult 7"}},
      {CMD_DL_FAIL, 0, {}},  // only reported
      {CMD_DL_COMPLETE, 2, {"OnDriverPackageDownloaded u", "OnDriverDownloadResult 0"}},
      {CMD_DL_COMPLETE, 3, {"OnHallDownloadResult u 0", "OnDownloadComplete u"}},
      {CMD_DL_COMPLETE, 6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("command " + std::to_string(c.command) + " kind " + std::to_string(c.kind));
    LogicWindowTestAccess::SetState(*window, 7);  // the direct table: the handlers are the same
    KVPacket* packet = FileInfoPacket(c.kind);
    packet->SetUInt32(6, 7);
    Command(c.command, packet);
    EXPECT_EQ(log.Take(), c.effects);
  }
  // Progress comes in tenths of a percent.
  KVPacket* packet = FileInfoPacket(1);
  // The division drops the remainder: 455 tenths are 45.5 percent and arrive as 45, not 46. A
  // download at 999 tenths would therefore still show 99.
  packet->SetUInt32(7, 455);
  Command(CMD_DL_PERCENT, packet);
  EXPECT_EQ(log.Take(), Strings{"OnDownloadProgress u 45"});
}

TEST_F(LogicWindowTest, WebDownloadNoticesAndTheSchemeLinkDownload) {
  lwtest::RecordingTaskList::WebTask web;
  web.record.packageName = "com.a";
  web.record.version = "2.1";
  web.record.gameName = "A";
  web.record.size = 1234;
  web.percent = 40;
  // Two listed web tasks, so every driver event below must give two notices, one per task.
  tasks->webTasks = {web, web};
  struct Case {
    uint32_t message;  // WM_UIDLG_COMMAND: `command`
    uint32_t command;
    int32_t status;
    std::string sinkCall;
  };
  // A driver event changes just the status code of the notice. The name, version, size and the 40
  // percent are repeated from the task, so the expected fields are the same in all four rows.
  const Case cases[] = {
      {CMD_SHOW_INTALLDRIVER, 0, 92, "sink DriverInstalling"},
      {CMD_PNP_OCCUPIED, 0, 92, "sink DriverLoading"},
      {WM_UIDLG_COMMAND, CMD_BEG_DL, 93, "sink DriverDownloading"},
      {WM_UIDLG_COMMAND, CMD_DRIVER_INSTALL_FAIL, 95, "sink DriverInstallFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    if (c.message == WM_UIDLG_COMMAND) {
      // Kind 2 marks the driver package, which is what turns CMD_BEG_DL into a driver notice. With
      // kind 1 the same command would reach the task list as OnDownloadBegun.
      Command(c.command, FileInfoPacket(2));
    } else {
      Send(c.message);
    }
    const std::vector<MainWindowCall> calls = main.TakeAfterMarker();
    ASSERT_EQ(calls.size(), 2u);
    for (const MainWindowCall& call : calls) {
      EXPECT_EQ(call.message, static_cast<UINT>(WM_MAIN_WEBDL_NOTIFY));
      EXPECT_EQ(call.web.packageName, "com.a");
      EXPECT_EQ(call.web.version, "2.1");
      EXPECT_EQ(call.web.gameName, "A");
      EXPECT_EQ(call.web.size, 1234);
      EXPECT_EQ(call.web.kind, kWebDownloadState);
      EXPECT_EQ(call.web.percent, 40);
      EXPECT_EQ(call.web.statusCode, c.status);
    }
    EXPECT_EQ(log.Take(), Strings{c.sinkCall});
  }
  // No web task, no notice.
  tasks->webTasks.clear();
  Send(CMD_PNP_OCCUPIED);
  EXPECT_TRUE(main.TakeAfterMarker().empty());
  // Drops the sink call of the event just sent, so that the empty log checked at the end speaks
  // for the scheme-link download alone.
  log.Take();

  // A finished scheme-link download: one notice of kind 0 with its package and path, and the
  // task list and the driver flow hear nothing.
  Command(CMD_DL_COMPLETE, FileInfoPacket(6));
  const std::vector<MainWindowCall> calls = main.TakeAfterMarker();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].web.kind, kWebDownloadProgress);
  EXPECT_EQ(calls[0].web.packageName, "pkg");
  EXPECT_EQ(calls[0].web.localPath, "C:\\dl\\file.apk");
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(LogicWindowTest, DownloadCompleteAddsItsResultToTheReportList) {
  KVPacket* packet = FileInfoPacket(1, "http://h/g.apk");
  packet->SetInt32(23, 321);
  Command(CMD_DL_COMPLETE, packet);
  Command(CMD_DL_COMPLETE, FileInfoPacket(1, "http://h/b.apk"));
  // Results are appended in the order they finish. The number under key 23 lands in b, and since
  // the field is unsigned a missing key's -1 reads as 0xFFFFFFFF.
  const ReportInfo info = kernel->GetContext()->GetReportInfo();
  ASSERT_EQ(info.listA.size(), 2u);
  EXPECT_EQ(info.listA[0].a, 0u);
  EXPECT_EQ(info.listA[0].text, "http://h/g.apk");
  EXPECT_EQ(info.listA[0].b, 321u);
  EXPECT_EQ(info.listA[0].c, 0xFFFFFFFFu);
  EXPECT_EQ(info.listA[1].b, 0xFFFFFFFFu);  // key 23 missing: -1
}

TEST_F(LogicWindowTest, DownloadResultsGoOutAsUsageReports) {
  KVPacket* failed = FileInfoPacket(1, "http://h/f.apk");
  failed->SetUInt32(6, 12);
  Command(CMD_DL_FAIL, failed);
  KVPacket* complete = FileInfoPacket(1, "http://h/c.apk");
  complete->SetInt32(23, 5);
  Command(CMD_DL_COMPLETE, complete);
  Bus();  // everything posted so far has reached the probe
  std::vector<ReportItem> reports;
  for (const KVPacketPtr& packet : probe->Packets()) {
    // The probe records whatever passes on the bus, so the usage reports are picked out by
    // command. Each carries its serialized ReportItem as the buffer under key 1.
    if (packet->commandId != CMD_REQ_NEW_REPORT) continue;
    ByteVector bytes;
    ASSERT_TRUE(packet->GetBuffer(1, bytes));
    ReportItem item;
    ASSERT_TRUE(item.Deserialize(bytes.data(), static_cast<uint32_t>(bytes.size())));
    reports.push_back(item);
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].type, kReportDownloadResult);
  // rfind with position 0 can match only at the start, so this is a prefix check and the rest of
  // the text stays free. The fields are the result, the URL and key 23: the failed download has
  // error 12 and no key 23, which prints as 4294967295, the unsigned form of -1.
  EXPECT_EQ(reports[0].text.rfind("12;http://h/f.apk;4294967295;", 0), 0u) << reports[0].text;
  EXPECT_EQ(reports[1].text.rfind("0;http://h/c.apk;5;", 0), 0u) << reports[1].text;
}

// ---- routing and the direct table ----

TEST_F(LogicWindowTest, TheDirectTable) {
  struct Case {
    uint32_t command;
    // Null sends the command without a packet. Handlers must cope with that and read missing keys
    // as 0 or empty text, as the row expecting OnWifiInstallResult 0 0 shows.
    std::function<void(KVPacket&)> fill;
    Strings effects;
  };
  const Case cases[] = {
      {CMD_WIN_HALL_DOWNLOAD, [](KVPacket& p) { p.SetInt32(48, 1); p.SetInt32(49, 2); },
       {"OnHallCheck 1 0"}},
      {CMD_WIN_HALL_INSTALL_RESULT, [](KVPacket& p) { p.SetInt32(1, 4); }, {"OnHallInstallResult 4"}},
      {CMD_WIN_HALL_INSTALL_RESULT, nullptr, {"OnHallInstallResult 0"}},
      {CMD_WIN_PHONE_RETRY, nullptr, {"OnPhoneLinkRetry"}},
      {CMD_WIN_ADB_INSTALL_DONE, [](KVPacket& p) { p.SetInt32(43, 80); }, {"OnAdbResult 80"}},
      {CMD_WIN_ADB_MKDIR_DONE, [](KVPacket& p) { p.SetInt32(43, 81); }, {"OnAdbResult 81"}},
      {CMD_WIN_ADB_MKDIR_GAME_DONE, [](KVPacket& p) { p.SetInt32(43, 82); }, {"OnAdbResult 82"}},
      {CMD_WIN_ADB_PUSH_DONE, [](KVPacket& p) { p.SetInt32(43, 83); }, {"OnAdbResult 83"}},
      {CMD_WIN_PHONE_READY, nullptr, {"OnPhoneInfo"}},
      {CMD_WIN_START_SWITCH_ON, nullptr, {"StartNextInstall"}},
      // Key 33 is 0 for a failed install; the id is widened with its sign.
      {CMD_WIN_WIFI_RESULT, [](KVPacket& p) { p.SetInt32(13, -5); p.SetInt32(33, 0); p.SetString(29, "t"); },
       {"OnWifiInstallResult -5 0 t"}},
      {CMD_WIN_WIFI_RESULT, [](KVPacket& p) { p.SetInt32(13, 9); p.SetInt32(33, 1); },
       {"OnWifiInstallResult 9 1 "}},
      {CMD_WIN_WIFI_RESULT, nullptr, {"OnWifiInstallResult 0 0 "}},
      {CMD_WIN_WIFI_HALLINFO, [](KVPacket& p) { p.SetUInt32(34, 1); }, {"OnWifiHallReady"}},
      {CMD_WIN_WIFI_FILE_SENT, [](KVPacket& p) { p.SetInt32(13, -2); }, {"OnWifiFileSent -2"}},
      {CMD_WIN_HALL_STARTED, nullptr, {}},
      {CMD_WIN_KILLDLHALL_TIMER, nullptr, {}},  // not listed: dropped
      {CMD_RSP_START, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    KVPacket* packet = nullptr;
    if (c.fill) {
      packet = new KVPacket;
      c.fill(*packet);
    }
    Command(c.command, packet);
    EXPECT_EQ(log.Take(), c.effects);
    // These commands are handled beside the state machine, so none of them may move the state.
    EXPECT_EQ(window->CurrentState(), 0);
  }
  // The start answer leaves no call in the log; its one trace here is this flag, set by the
  // table's last row. HallInstallAndPhoneOutputAreKept shows that other commands do not set it.
  EXPECT_TRUE(window->StartResponseReceived());
}

TEST_F(LogicWindowTest, HallInstallAndPhoneOutputAreKept) {
  KVPacket* result = new KVPacket;
  // The value 1 means installed and sets the process-wide mark. A USB loss after a connect clears
  // it again, so it describes one connection.
  result->SetInt32(1, 1);
  Command(CMD_WIN_HALL_INSTALL_RESULT, result);
  EXPECT_TRUE(GetHallInstalledThisConnection());
  KVPacket* output = new KVPacket;
  output->SetInt32(50, 12);
  output->SetString(51, "Success");
  Command(CMD_WIN_ADB_OUTPUT, output);
  EXPECT_EQ(window->PhoneResultNumber(), 12);
  EXPECT_EQ(window->PhoneOutputText(), "Success");
  EXPECT_FALSE(window->StartResponseReceived());
}

TEST_F(LogicWindowTest, ASecondStartsText) {
  // The text travels as a two-byte length, high byte first, and then its characters. The cut takes
  // bytes off the end but leaves the length alone: "PROCPARA x" has the prefix 00 0A, and with a
  // cut of 1 only nine characters follow it.
  auto textPacket = [](const std::string& text, int cut) {
    ByteVector bytes;
    bytes.push_back(static_cast<uint8_t>(text.size() >> 8));
    bytes.push_back(static_cast<uint8_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.resize(bytes.size() - cut);
    KVPacket* packet = new KVPacket;
    packet->SetBuffer(1, bytes);
    return packet;
  };
  // An ordinary command line goes to the main window, which owns the text from then on.
  Command(CMD_IE_NEWDLTASK, textPacket("PROCPARA x", 0));
  std::vector<MainWindowCall> calls = main.TakeAfterMarker();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, static_cast<UINT>(WM_MAIN_OPEN_URL));
  EXPECT_EQ(calls[0].text, "PROCPARA x");
  // The link check is asked first for every well-formed text, and the main window gets the text
  // only when it answers false. Malformed packets must not even reach the check, which the empty
  // log at the end proves.
  EXPECT_EQ(log.Take(), Strings{"schemeLink PROCPARA x"});
  // A scheme link is handled here.
  Command(CMD_IE_NEWDLTASK, textPacket("pelmarmorvane://abc", 0));
  EXPECT_TRUE(main.TakeAfterMarker().empty());
  EXPECT_EQ(log.Take(), Strings{"schemeLink pelmarmorvane://abc"});
  // A length prefix that runs past its bytes, an empty buffer and no key: nothing.
  Command(CMD_IE_NEWDLTASK, textPacket("PROCPARA x", 1));
  KVPacket* empty = new KVPacket;
  empty->SetBuffer(1, ByteVector());
  Command(CMD_IE_NEWDLTASK, empty);
  Command(CMD_IE_NEWDLTASK);
  EXPECT_TRUE(main.TakeAfterMarker().empty());
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(LogicWindowTest, TheProgramsSchemeLinkHandling) {
  // With no seam set the window uses its own link handling. The seams are handed over in the
  // constructor, so a new window is needed for the change to count.
  seams.schemeLink = nullptr;
  Remake();
  const std::string descriptor = "dlgamename=G&dlpkgname=com.g";
  const std::string plain = "http://127.0.0.1/g.apk " + descriptor;
  // The quotes and the upper-case scheme are deliberate: both must be accepted. The payload is the
  // URL, one space and the descriptor, 51 characters that Base64 turns into 68. With the 16 of the
  // scheme and two quotes the link has 86, so its length prefix is 00 56.
  const std::string link = "\"PELMARMORVANE://" + Base64Encode(plain.data(), plain.size()) + "\"";
  ByteVector bytes;
  bytes.push_back(static_cast<uint8_t>(link.size() >> 8));
  bytes.push_back(static_cast<uint8_t>(link.size()));
  bytes.insert(bytes.end(), link.begin(), link.end());
  KVPacket* packet = new KVPacket;
  packet->SetBuffer(1, bytes);
  Command(CMD_IE_NEWDLTASK, packet);
  // A listed web task for the descriptor and its download; nothing for the main window.
  EXPECT_EQ(log.Take(), Strings{"AddTask " + descriptor + " 1"});
  EXPECT_EQ(Bus(), std::vector<uint32_t>{CMD_STARTDL});
  EXPECT_TRUE(main.TakeAfterMarker().empty());
}

TEST_F(LogicWindowTest, PlainMessagesAndForwarders) {
  Send(CMD_PNP_READY);
  Send(WM_UIDLG_PAGE_SHOWN, 1);
  Send(WM_UIDLG_PAGE_SHOWN, 2);
  Send(CMD_WM_JOB_ACQUIRED_GAME_LSIT);
  Send(CMD_WM_JOB_UNINSTALL_APP_FINISH, 1);
  Send(CMD_WM_JOB_UNINSTALL_APP_FINISH, 0);
  Send(CMD_DRIVER_REPORT, 1, 0);
  Send(CMD_DRIVER_REPORT, 0, 1);
  Send(CMD_DRIVER_REPORT, 0, 0);
  // A null text is answered with 1 and causes no call, so a sender may pass 0 without harm.
  EXPECT_EQ(Send(WM_UIDLG_WIFI_TEXT, 0), 1);
  // The phone sends 0 for a failed uninstall.
  Send(WM_UIDLG_WIFI_TEXT, reinterpret_cast<WPARAM>(new WifiUninstallText{"com.a", 0, 0}));
  // The window takes over the object made with new. The phone's flag is turned round on the way to
  // the sink: 0 for com.a comes out as 1, and 1 for com.b as 0.
  Send(WM_UIDLG_WIFI_TEXT, reinterpret_cast<WPARAM>(new WifiUninstallText{"com.b", 1, 0}));
  Send(WM_UIDLG_ADB_OUTPUT, 0, reinterpret_cast<LPARAM>(new std::string("12%")));
  // A driver report with a non-zero wParam means a usable phone, and lParam is then not looked at
  // as a driver result. With wParam 0, lParam is the result, which gives OnDriverResult 1 and then
  // 0 for the last two reports.
  EXPECT_EQ(log.Take(), (Strings{"sink DriverLoaded", "RefreshPage", "sink GameListReady",
                                 "sink UninstallSucceeded", "sink UninstallFailed",
                                 "OnPhoneUsable 1", "OnDriverResult 1", "OnDriverResult 0",
                                 "sink UninstallResult 1 com.a", "sink UninstallResult 0 com.b"}));

  window->StopTask(-3);
  window->DeleteTask(4);
  window->RestartTask(5);
  EXPECT_EQ(window->GetDisplayStateById(6), 7);
  std::wstring ids, states, percents;
  window->GetTaskLists(ids, states, percents);
  EXPECT_EQ(ids + states + percents, L"123");
  window->CancelWifiInstall(8);
  window->RetryTask("com.c");
  EXPECT_EQ(log.Take(), (Strings{"StopTask -3", "DeleteTask 4", "RestartTask 5",
                                 "GetDisplayStateById 6", "GetTaskLists", "CancelWifiInstall 8",
                                 "RetryTask com.c"}));

  // Made-up addresses are enough because listeners are compared by pointer alone. Adding one twice
  // or removing an absent one returns false. The second stays registered until the window is
  // destroyed, so teardown must not call through the list either; touching these addresses would
  // crash.
  CAppTaskManager* a = reinterpret_cast<CAppTaskManager*>(0x10);
  CAppTaskManager* b = reinterpret_cast<CAppTaskManager*>(0x20);
  EXPECT_TRUE(window->AddListener(a));
  EXPECT_FALSE(window->AddListener(a));
  EXPECT_TRUE(window->AddListener(b));
  EXPECT_TRUE(window->RemoveListener(a));
  EXPECT_FALSE(window->RemoveListener(a));

  // Posted commands take the same way.
  KVPacket* packet = new KVPacket;
  packet->SetInt32(13, 77);
  EXPECT_TRUE(window->PostWindowCommand(CMD_WIN_WIFI_FILE_SENT, packet));
  // Take empties the log on each poll, so the entries are gathered here; otherwise what an earlier
  // poll took would be lost to the comparison.
  std::vector<std::string> taken;
  EXPECT_TRUE(ui::testing::PumpUntil([&] {
    std::vector<std::string> more = log.Take();
    taken.insert(taken.end(), more.begin(), more.end());
    return !taken.empty();
  }));
  EXPECT_EQ(taken, Strings{"OnWifiFileSent 77"});
}

// ---- USB connect and loss ----

TEST_F(LogicWindowTest, UsbConnectOnceAndTheDeviceAnnouncement) {
  UIStateFlags& ui = GetUIStateFlags();
  // Leftovers of an earlier connection, set so that the connect has something to reset.
  ui.driverFailed = 1;
  ui.gameListShown = 1;
  ui.deviceReady = 1;
  Send(CMD_ON_USB_CONNECT);
  EXPECT_EQ(ui.usbConnected.load(), 1);
  EXPECT_EQ(ui.deviceReady.load(), 0);
  EXPECT_EQ(ui.driverFailed.load(), 0);
  EXPECT_EQ(ui.gameListShown.load(), 0);
  EXPECT_EQ(ui.appInitPending.load(), 1);
  EXPECT_NE(window->ConnectionTime(), 0);
  // A second connect while connected changes nothing.
  ui.deviceReady = 1;
  Send(CMD_ON_USB_CONNECT);
  EXPECT_EQ(ui.deviceReady.load(), 1);
  ui::testing::PumpPending();  // the 3866 it posted itself: no device names yet, no announcement
  EXPECT_EQ(MainMessages(), std::vector<UINT>{WM_MAIN_USB_STATE});
  EXPECT_TRUE(log.Take().empty());

  // One known name is enough for the announcement, and the empty one is still passed on, hence the
  // count of 2. Without any phone report the two space texts are bare labels with no amount.
  LogicWindowTestAccess::SetDeviceNames(*window, L"", L"Nexus");
  Send(CMD_DEVICE_CONNECT);
  EXPECT_EQ(log.Take(), Strings{"sink DeviceConnected 2"});
  EXPECT_EQ(sink.connectedNames, (std::vector<std::wstring>{L"", L"Nexus"}));
  EXPECT_EQ(sink.connectedText1, L"SD\u5361\u5269\u4f59");
  EXPECT_EQ(sink.connectedText2, L"\u5269\u4f59");
  Send(CMD_DEVICE_DISCONNECT);
  EXPECT_EQ(ui.deviceReady.load(), 0);
  EXPECT_EQ(log.Take(), Strings{"sink DeviceDisconnected"});
}

TEST_F(LogicWindowTest, UsbLossWithoutAConnectOnlyResets) {
  UIStateFlags& ui = GetUIStateFlags();
  ui.deviceReady = 1;
  ui.connectTimedOut = 1;
  LogicWindowTestAccess::SetDeviceNames(*window, L"a", L"b");
  LogicWindowTestAccess::SetState(*window, 8);
  Send(CMD_ON_USB_NOT_CONNECT, 0, 0);
  EXPECT_EQ(ui.deviceReady.load(), 0);
  EXPECT_EQ(ui.connectTimedOut.load(), 0);
  EXPECT_EQ(ui.appInitPending.load(), 1);
  // Only the second device name is cleared on a loss; the first survives it. Code that reads the
  // first name must not take it as proof of a phone being there.
  EXPECT_EQ(window->SecondDeviceName(), L"");
  EXPECT_EQ(window->FirstDeviceName(), L"a");
  EXPECT_EQ(window->CurrentState(), 8);  // the phone-gone step runs only after a connect
  EXPECT_TRUE(MainMessages().empty());
  EXPECT_TRUE(Bus().empty());
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(LogicWindowTest, UsbLossAfterAConnect) {
  UIStateFlags& ui = GetUIStateFlags();
  Send(CMD_ON_USB_CONNECT);
  // Lets the messages posted by the connect run, and the next line discards what they sent to the
  // main window. The checks below then count the loss alone.
  ui::testing::PumpPending();
  main.TakeAfterMarker();
  SetHallInstalledThisConnection(true);
  window->Flags().debugOkFlag = 0;  // the driver answer said debugging is off
  LogicWindowTestAccess::SetState(*window, 8);
  Send(CMD_ON_USB_NOT_CONNECT, 0, 0);
  EXPECT_EQ(ui.usbConnected.load(), 0);
  EXPECT_EQ(window->CurrentState(), 0);
  EXPECT_EQ(window->PhoneResultNumber(), -1);
  EXPECT_FALSE(GetHallInstalledThisConnection());
  std::vector<MainWindowCall> calls = main.TakeAfterMarker();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].message, static_cast<UINT>(WM_MAIN_USB_STATE));
  EXPECT_EQ(calls[0].wParam, 0u);
  EXPECT_EQ(calls[1].message, static_cast<UINT>(WM_MAIN_DEBUG_MODE_OFF));
  // (The job engine, started by the connect, posts its own steps beside it.)
  const std::vector<uint32_t> bus = Bus();
  // Counted rather than compared as a list, since the job engine's own commands may come before or
  // after it. What matters is that the phone link is told exactly once.
  EXPECT_EQ(std::count(bus.begin(), bus.end(), CMD_ADB2PHONE_DISCONNECT), 1);
  ui::testing::PumpPending();  // the 3865 it posted itself
  // OnPhoneGone runs inside the sent message, while the sink's notice waits for a message the
  // window posts to itself. That fixes the order of the two.
  EXPECT_EQ(log.Take(), (Strings{"OnPhoneGone", "sink DeviceDisconnected"}));
  EXPECT_TRUE(LogicWindowTestAccess::DebugNoticeShown(*window));

  // While the debug notice shows, a loss that is not "found but not to be handled" repeats 1056.
  Send(CMD_ON_USB_NOT_CONNECT, 1, 1);
  EXPECT_TRUE(MainMessages().empty());
  // The first plain loss after the notice sends the USB state once more and ends the notice, so
  // the next identical loss is silent. The loss with 1, 1 before it left the notice standing.
  Send(CMD_ON_USB_NOT_CONNECT, 0, 0);
  EXPECT_EQ(MainMessages(), std::vector<UINT>{WM_MAIN_USB_STATE});
  Send(CMD_ON_USB_NOT_CONNECT, 0, 0);
  EXPECT_TRUE(MainMessages().empty());
  EXPECT_TRUE(log.Take().empty());
}

// ---- Wi-Fi mode ----

TEST_F(LogicWindowTest, WifiModeStopsAndRestartsTheUsbThread) {
  window->EnterWifiMode();
  EXPECT_TRUE(window->IsWifiMode());
  EXPECT_TRUE(window->Flags().recheckUsb.load());
  EXPECT_TRUE(window->Flags().driverFlowDone.load());
  EXPECT_EQ(log.Take(), (Strings{"EnterWifiMode", "sink WifiConnect 1"}));
  // Set so that leaving Wi-Fi mode has a connection to clear. The restarted thread must find USB
  // as not connected, or it would take a phone still plugged in for one already handled.
  GetUIStateFlags().usbConnected = 1;
  Command(CMD_WIN_WIFI_HALLINFO);  // no key 34: the Wi-Fi phone is gone
  EXPECT_FALSE(window->IsWifiMode());
  EXPECT_FALSE(window->Flags().recheckUsb.load());
  EXPECT_FALSE(window->Flags().usbThreadStopped.load());
  EXPECT_EQ(GetUIStateFlags().usbConnected.load(), 0);
  // The new thread has a generation of its own, so the old one ends at its next check.
  EXPECT_EQ(log.Take(), (Strings{"LeaveWifiMode", "sink WifiConnect 0", "StartUsbThread 0 gen 1"}));
  // Leaving again while not in Wi-Fi mode starts nothing.
  KVPacket* zero = new KVPacket;
  zero->SetUInt32(34, 0);
  Command(CMD_WIN_WIFI_HALLINFO, zero);
  // The task list and the sink are told on each leave; only the thread start depends on having
  // been in the mode. A second thread beside the running one would be the result otherwise.
  EXPECT_EQ(log.Take(), (Strings{"LeaveWifiMode", "sink WifiConnect 0"}));
}

// ---- timers ----

TEST_F(LogicWindowTest, TimerThreeStartsTheThreadOnlyWhenNoneRuns) {
  ASSERT_TRUE(window->RequestTimer(kThreadRestartTimer, 60000));
  EXPECT_TRUE(ui::testing::PumpUntil([&] { return window->IsTimerArmed(kThreadRestartTimer); }));
  // The timer message is sent by hand, so the test need not wait out the 60 seconds. The handler
  // disarms the timer itself, which makes it a one-shot.
  Send(WM_TIMER, kThreadRestartTimer);
  EXPECT_FALSE(window->IsTimerArmed(kThreadRestartTimer));
  EXPECT_EQ(log.Take(), Strings{"StartUsbThread 0 gen 1"});
  // One runs now.
  Send(WM_TIMER, kThreadRestartTimer);
  EXPECT_TRUE(log.Take().empty());
  window->Flags().usbThreadStopped = true;
  Send(WM_TIMER, kThreadRestartTimer);
  EXPECT_EQ(log.Take(), Strings{"StartUsbThread 0 gen 2"});
}

TEST_F(LogicWindowTest, TheDriverRouteDeviceAnswer) {
  DriverFlowState& flow = GetDriverFlowState();
  flow.deviceSeen = 0;
  // A null text and an empty one both mean that no device answered, and neither may set
  // deviceSeen.
  Send(CMD_DRIVER_ADB_RESULT, 0, 0);
  EXPECT_EQ(flow.deviceSeen.load(), 0);
  Send(CMD_DRIVER_ADB_RESULT, 0, reinterpret_cast<LPARAM>(new std::wstring()));
  EXPECT_EQ(flow.deviceSeen.load(), 0);
  // Timer 16 not armed: the answer is only noted.
  Send(CMD_DRIVER_ADB_RESULT, 1, reinterpret_cast<LPARAM>(new std::wstring(L"HT1\tdevice")));
  EXPECT_EQ(flow.deviceSeen.load(), 1);
  EXPECT_TRUE(Bus().empty());
  ASSERT_TRUE(window->RequestTimer(kDriverDevicesTimer, 60000));
  EXPECT_TRUE(ui::testing::PumpUntil([&] { return window->IsTimerArmed(kDriverDevicesTimer); }));
  // An offline phone does not start the link.
  Send(CMD_DRIVER_ADB_RESULT, 0, reinterpret_cast<LPARAM>(new std::wstring(L"HT1\toffline")));
  EXPECT_TRUE(window->IsTimerArmed(kDriverDevicesTimer));
  EXPECT_TRUE(Bus().empty());
  // The link starts only when the text names a phone in the state "device" and timer 16 is armed.
  // Disarming the timer in the same step keeps a later answer from starting the link again.
  Send(CMD_DRIVER_ADB_RESULT, 0, reinterpret_cast<LPARAM>(new std::wstring(L"HT1\tdevice")));
  EXPECT_FALSE(window->IsTimerArmed(kDriverDevicesTimer));
  EXPECT_EQ(Bus(), std::vector<uint32_t>{CMD_ADB2PHONE_START});
  // The driver flow state is process-wide and SetUp does not reset it, so the test puts it back.
  flow.deviceSeen = 0;
}

// ---- the debug-bridge port: timer 10000, the start and the shutdown ----

// Holds 127.0.0.1:5037 the way an adb server would.
class PortHolder {
 public:
  PortHolder() {
    // Both address and port are given in network byte order. Winsock must already be started, so
    // users declare a WinsockInit before the holder; held() tells whether the port could be taken.
    socket_ = CreateListenSocket(htonl(INADDR_LOOPBACK), htons(5037), false, false, 0);
  }
  ~PortHolder() {
    // Frees the port for the tests that need it unused, such as the one that expects the adb
    // server to start.
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  bool held() const { return socket_ != INVALID_SOCKET; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

// Popping removes the commands, so this serves both to read what was queued and to throw away
// leftovers before a check.
std::vector<AdbCommand> QueuedAdbCommands() {
  std::vector<AdbCommand> out;
  AdbCommand command;
  while (PopAdbCommand(command)) out.push_back(command);
  return out;
}

TEST_F(LogicWindowTest, TimerTenThousandProbesTheAdbPort) {
  WinsockInit winsock;
  QueuedAdbCommands();
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "free");
    SetStatusNumber(3);
    // Lives for one round of the loop, so the port is free again when the round ends and the timer
    // 16 check below runs without a server.
    std::unique_ptr<PortHolder> holder;
    if (held) {
      holder.reset(new PortHolder);
      ASSERT_TRUE(holder->held());
    }
    // Given the timer's own id first, so that the -1 expected afterwards can come only from the
    // handler.
    GetDriverFlowState().timerId = static_cast<intptr_t>(kAdbPortProbeTimer);
    ASSERT_TRUE(window->RequestTimer(kAdbPortProbeTimer, 60000));
    EXPECT_TRUE(ui::testing::PumpUntil([&] { return window->IsTimerArmed(kAdbPortProbeTimer); }));
    Send(WM_TIMER, kAdbPortProbeTimer);
    EXPECT_FALSE(window->IsTimerArmed(kAdbPortProbeTimer));
    // Both rounds clear the timer id; they differ in the rest. A held port queues one device query
    // and sets the status to 0, a free one queues nothing and leaves the 3.
    EXPECT_EQ(GetDriverFlowState().timerId.load(), -1);
    const std::vector<AdbCommand> queued = QueuedAdbCommands();
    if (held) {
      // A server holds the port: it is asked for its devices on the driver route.
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].sequenceId, kAdbRouteDriver);
      EXPECT_EQ(GetStatusNumber(), 0);
    } else {
      EXPECT_TRUE(queued.empty());
      EXPECT_EQ(GetStatusNumber(), 3);
    }
  }
  // Timer 16 asks on the driver route each time.
  Send(WM_TIMER, kDriverDevicesTimer);
  const std::vector<AdbCommand> queued = QueuedAdbCommands();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].sequenceId, kAdbRouteDriver);
}

// The window's start and shutdown with the sleeper standing in for the adb executable.
class LogicWindowStart : public ::testing::Test {
 protected:
  static constexpr const char* kAdbName = "lw_norb.exe";

  void SetUp() override {
    SetAdbExecutableName(kAdbName);
    // The stop flags are process-wide and Shutdown sets both to 1. Left like that, they would stop
    // the next test's threads before they had done anything.
    AdbWorkerStopFlag() = 0;
    GetDriverFlowState().stopFlag = 0;
    LogicWindowSeams seams;
    // Unlike the other fixture, the kernel is handed over without being started: starting it with
    // the right parameters is part of what InitOnce is tested for.
    seams.kernel = [this] { return kernel = new ChannelKernel(lwtest::OneProbe(&probe), folder.path()); };
    seams.taskList = [this](CPelmarUIDlg&) {
      return std::unique_ptr<LogicTaskList>(new lwtest::RecordingTaskList(log));
    };
    seams.usbThread = &threads;
    window.reset(new CPelmarUIDlg(seams));
    ASSERT_TRUE(window->Create(main.hwnd()));
  }

  void TearDown() override {
    // The order matters. The processes are killed first, then the worker is told to stop and given
    // up to five seconds to end, and only then does the flag go back to 0; resetting it earlier
    // could leave the worker running into the next test.
    KillProcessesByName(kAdbName);
    AdbWorkerStopFlag() = 1;
    WaitAdbCommandThread(5000);
    AdbWorkerStopFlag() = 0;
    GetDriverFlowState().stopFlag = 0;
    // These handles are cleared before the window is destroyed, so threads that read them do not
    // post to a dead window.
    GetDriverFlowState().timerWindow = nullptr;
    GetPhoneSessionState().logicWindow = nullptr;
    window.reset();
    SetAdbExecutableName(nullptr);
  }

  bool AdbRunning(int count) {
    // Polls, because processes start and end on their own time. The exact count matters: after two
    // InitOnce calls there must still be one process.
    return bustest::WaitUntil([&] { return FindProcessesByName(kAdbName) == count; });
  }

  TempFolder folder;
  CallLog log;
  lwtest::MainWindow main;
  lwtest::RecordingThreadStarter threads{log};
  ChannelKernel* kernel = nullptr;
  bustest::RecordingChannel* probe = nullptr;
  std::unique_ptr<CPelmarUIDlg> window;
};

TEST_F(LogicWindowStart, StartsTheAdbServerWithThePortFreeAndShutsDown) {
  window->InitOnce();
  window->InitOnce();  // once only
  EXPECT_EQ(GetPhoneSessionState().logicWindow.load(), window->hwnd());
  EXPECT_EQ(GetDriverFlowState().timerWindow.load(), window->hwnd());
  EXPECT_EQ(kernel->GetContext()->GetStartParams()->notifyWindow, window->hwnd());
  EXPECT_EQ(kernel->GetContext()->GetStartParams()->mainWindow, main.hwnd());
  EXPECT_FALSE(IsWindowVisible(window->hwnd()));
  size_t seen = 0;
  EXPECT_EQ(lwtest::BusCommands(kernel, probe, seen),
            (std::vector<uint32_t>{CMD_REQ_START, CMD_REQ_HALL_DLINFO}));
  EXPECT_TRUE(AdbRunning(1));
  EXPECT_EQ(log.Take(), (Strings{"Load", "StartUsbThread 0 gen 1"}));

  // Shutdown saves the tasks, ends the adb process and raises the flags that the USB thread, the
  // driver flow and the adb worker look at. The checks below go through them one by one, as a
  // missed flag would leave a thread running.
  window->Shutdown();
  EXPECT_EQ(log.Take(), Strings{"Save"});
  EXPECT_TRUE(AdbRunning(0));
  EXPECT_TRUE(window->Flags().stopThreads.load());
  EXPECT_TRUE(window->Flags().recheckUsb.load());
  EXPECT_TRUE(window->Flags().driverFlowDone.load());
  EXPECT_EQ(GetDriverFlowState().stopFlag.load(), 1);
  EXPECT_EQ(AdbWorkerStopFlag().load(), 1);
}

TEST_F(LogicWindowStart, LeavesAHeldPortAlone) {
  WinsockInit winsock;
  PortHolder holder;
  ASSERT_TRUE(holder.held());
  window->InitOnce();
  EXPECT_EQ(FindProcessesByName(kAdbName), 0);
  // The held port skips just the adb process; loading the tasks and starting the USB thread go on
  // as usual.
  EXPECT_EQ(log.Take(), (Strings{"Load", "StartUsbThread 0 gen 1"}));
}

// ---- the proxy choice ----

TEST(LogicWindowProxy, TheProxyList) {
  struct Case {
    std::string list;
    int kind;
    std::string text;
  };
  // An http entry wins over socks wherever it stands, so a socks entry is only remembered while
  // the walk goes on. In "socks=b:2 plain:3 http=a:1" b:2 is noted, then the bare plain:3 counts
  // as HTTP and ends the walk before a:1 is read. Entries for ftp and https are passed over.
  const Case cases[] = {
      {"", kSystemProxyNone, ""},
      {"proxy.lan:8080", kSystemProxyHttp, "proxy.lan:8080"},
      {"http=a:1 socks=b:2", kSystemProxyHttp, "a:1"},
      {"socks=b:2 http=a:1", kSystemProxyHttp, "a:1"},
      {"socks=b:2", kSystemProxySocks, "b:2"},
      {"HTTP=a:1", kSystemProxyHttp, "a:1"},
      {"ftp=f:21;https=s:443;socks=b:2", kSystemProxySocks, "b:2"},  // the registry's separator
      {"ftp=f:21", kSystemProxyNone, ""},
      {"socks=b:2 plain:3 http=a:1", kSystemProxyHttp, "plain:3"},  // the bare entry ends the walk
      {"  http=a:1  ", kSystemProxyHttp, "a:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Filled beforehand to show that the output is overwritten even when no proxy is found.
    std::string text = "stale";
    EXPECT_EQ(CPelmarUIDlg::ParseProxyList(c.list, text), c.kind);
    EXPECT_EQ(text, c.text);
  }
}

// ---- phone events ----

TEST_F(LogicWindowTest, ThePhoneConnectedNotice) {
  struct Case {
    std::string freeText;
    std::wstring shown;
    uint8_t sdCardFlag;
  };
  // "剩余" and "剩余 1.2G" in the system code page (the channel sends narrow texts).
  const std::string word = CStringToAnsi(L"\u5269\u4f59");
  // The flag follows from the text: the bare word gives 0, an amount gives 1. A text without the
  // word gets it put in front, so 1.2G is shown the same way as the full form.
  const Case cases[] = {
      {word, L"\u5269\u4f59", 0},
      {word + "1.2G", L"\u5269\u4f591.2G", 1},
      {"1.2G", L"\u5269\u4f591.2G", 1},  // the word put in front
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeText);
    KVPacket* packet = new KVPacket;
    packet->SetString(47, "Nexus");
    packet->SetString(44, "HT123");
    packet->SetString(46, c.freeText);
    packet->SetString(45, "3G");
    Command(CMD_ON_DEVICE_CONNECTED, packet);
    EXPECT_EQ(log.Take(), (Strings{"sink DeviceConnected 2", "RestartFailedTasks"}));
    // The name under key 47 comes first and the serial under key 44 second. The text of key 45 is
    // passed through unchanged, without the word the other text gets.
    EXPECT_EQ(sink.connectedNames, (std::vector<std::wstring>{L"Nexus", L"HT123"}));
    EXPECT_EQ(sink.connectedText1, c.shown);
    EXPECT_EQ(sink.connectedText2, L"3G");
    EXPECT_EQ(GetPhoneSdCardFlag(), c.sdCardFlag);
    EXPECT_EQ(window->FirstDeviceName(), L"Nexus");
    EXPECT_NE(window->DeviceConnectedTime(), 0);
  }
}

TEST_F(LogicWindowTest, InstalledGamesOnThePhone) {
  PhoneDataModel model(folder.path());
  kernel->GetContext()->SetPhoneDataModel(&model);
  SetLogicWindowContext(kernel->GetContext());
  // The model stores ids with this base added, while the page is given them without it: base + 5
  // is shown as 5.
  const uint64_t base = kernel->GetContext()->GetStartRsp().gameIdBase;
  TGameInfo known;
  known.gameId = static_cast<int64_t>(base + 5);
  known.pkgName = "com.known";
  model.AddGame(known);

  struct Case {
    uint64_t extendedId;
    int64_t effectiveId;
    std::string package;
    UINT message;
    std::wstring pageId;
  };
  // The rows build on each other and must keep their order. The first matches by id despite its
  // other package name, the second by package name despite its other id. All bits set means no
  // extended id, so base + 12 is used: the third row adds that game, and the fourth finds it by
  // id.
  const Case cases[] = {
      {base + 5, 0, "com.other", WM_MAIN_PAGE_CMD_UPDATE, L"5"},
      {base + 9, 0, "com.known", WM_MAIN_PAGE_CMD_UPDATE, L"9"},  // by package name
      {~0ull, 12, "com.new", WM_MAIN_PAGE_CMD_APPEND, L"12"},     // base + effective id
      {~0ull, 12, "com.new2", WM_MAIN_PAGE_CMD_UPDATE, L"12"},    // now on the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    window->OnGameInstalled(c.extendedId, c.effectiveId, c.package, "Game");
    const std::vector<MainWindowCall> calls = main.TakeAfterMarker();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, c.message);
    EXPECT_EQ(calls[0].page.a1, c.pageId);
    EXPECT_EQ(calls[0].page.a2, L"0");
  }
  const std::vector<TGameInfo> games = model.GetGames();
  ASSERT_EQ(games.size(), 2u);
  // The new game stands before the known one and keeps the package name it was added with; the
  // later update under com.new2 did not change it.
  EXPECT_EQ(games[0].gameId, static_cast<int64_t>(base + 12));
  EXPECT_EQ(games[0].pkgName, "com.new");

  // The tasks of games the phone has are removed.
  Send(CMD_WM_JOB_DELETE_DUPLICATE_APPS);
  EXPECT_EQ(log.Take(), (Strings{"DeleteTask " + lwtest::N(static_cast<int64_t>(base + 12)),
                                 "DeleteTask " + lwtest::N(static_cast<int64_t>(base + 5))}));
  SetLogicWindowContext(nullptr);
  // The model is a local of this test while the kernel lives on to the end of the process, so its
  // pointer must be taken out before returning.
  kernel->GetContext()->SetPhoneDataModel(nullptr);
}

TEST_F(LogicWindowTest, TheUsbIdsForTheReports) {
  DriverFlowState& flow = GetDriverFlowState();
  ClearDetectedUsbDevices();
  AppendDetectedUsbDevice({0x18d1, 0x4ee2});
  AppendDetectedUsbDevice({0x0bb4, 0x0c02});
  flow.currentVendorId = 0;
  flow.currentProductId = 0;
  window->Flags().driverOffered = 1;
  window->StoreUsbIds();
  ReportInfo info = kernel->GetContext()->GetReportInfo();
  // Ids are written as four lower-case hex digits with leading zeros, 0x0bb4 as 0bb4 and 1 as
  // 0001. The detected list is used only while the flow's current pair is 0; once that is set, it
  // wins.
  EXPECT_EQ(info.vendorId + ":" + info.productId, "0bb4:0c02");  // the last detected pair
  EXPECT_EQ(info.flag1, 1);
  EXPECT_EQ(info.flag2, 0);
  flow.currentVendorId = 0x12d1;
  flow.currentProductId = 0x0001;
  window->StoreUsbIds();
  info = kernel->GetContext()->GetReportInfo();
  EXPECT_EQ(info.vendorId + ":" + info.productId, "12d1:0001");
  // Both the current pair and the detected list are process-wide, so they are emptied for the
  // tests that follow.
  flow.currentVendorId = 0;
  flow.currentProductId = 0;
  ClearDetectedUsbDevices();
}

// ---- the driver-information stand-in and the thread's requests ----

TEST(LogicWindowParts, WithNothingDetectedAWaitingThreadIsReleased) {
  ClearDetectedUsbDevices();
  TempFolder folder;
  bustest::RecordingChannel* probe = nullptr;
  LogicWindowSeams seams;
  seams.kernel = [&] { return new ChannelKernel(lwtest::OneProbe(&probe), folder.path()); };
  // The window is never created here, so there is no handle to send an answer to. The request must
  // set the flag itself, or a thread waiting on answerArrived would not go on.
  CPelmarUIDlg window(seams);
  window.Flags().answerArrived = 0;
  window.RequestDriverInfo(1);
  EXPECT_EQ(window.Flags().answerArrived.load(), 1);
  EXPECT_EQ(window.Flags().downloadOnAnswer.load(), 1);
}

TEST_F(LogicWindowTest, ADriverReportReachesTheTaskListThroughTheWindow) {
  // The report goes through the window's message queue instead of calling the task list directly,
  // so nothing is logged until the test pumps messages.
  window->ReportUsbCheck({{0x18d1, 0x4ee2}}, 1, 1, 0, "text", false);
  EXPECT_TRUE(ui::testing::PumpUntil([&] {
    std::vector<std::string> taken = log.Take();
    return taken == Strings{"OnDriverResult 1"};
  }));
}

}  // namespace
