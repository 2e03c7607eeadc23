// The logic window's usage reports: the bytes each sender posts as CMD_REQ_NEW_REPORT, the values
// it takes from the window, the context and the driver flow, and the two reports that are not
// sent again (USB check, driver-package download).
#include "logic/usage_reports.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/driver_flow_state.h"
#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/process_values.h"
#include "foundation/tests/temp_folder.h"

namespace {

// "剩余" and "SD卡剩余" in code page 936, the tests' system code page.
const char kRemainingGbk[] = "\xca\xa3\xd3\xe0";
// Holds the byte form of FakeWindow::labels[0]. Its last four bytes equal kRemainingGbk, which is
// the byte form of labels[1], so the expected texts can name both labels.
const char kSdRemainingGbk[] = "SD\xbf\xa8\xca\xa3\xd3\xe0";

// Stands in for the window that UsageReports reads its values from. The defaults are chosen to be
// recognisable in the report texts, such as 7 for the phone result. The table test replaces the
// whole object before each case, so a case may change any field without undoing it.
struct FakeWindow : UsageReportSource {
  int32_t phoneResult = 7;
  std::string phoneOutput = "ok line";
  std::wstring firstName = L"Nexus";
  std::wstring secondName = L"adb-if";
  // Wide text, as the window shows it; the reports carry it in the system code page. MemoryLabel
  // indexes this array without a range check, so index must be 0 or 1.
  std::wstring labels[2] = {L"SD\x5361\x5269\x4f59", L"\x5269\x4f59"};
  bool hidden = true;
  bool usbConnected = true;
  AppContext* context = nullptr;
  bool adbAnswer = false;
  int adbQueries = 0;

  int32_t PhoneResultNumber() override { return phoneResult; }
  std::string PhoneOutputText() override { return phoneOutput; }
  std::wstring FirstDeviceName() override { return firstName; }
  std::wstring SecondDeviceName() override { return secondName; }
  std::wstring MemoryLabel(int index) override { return labels[index]; }
  bool MainWindowHidden() override { return hidden; }
  bool UsbConnected() override { return usbConnected; }
  AppContext* Context() override { return context; }
  bool QueryAdbDevicesAndWait() override {
    // Counted before the answer is given, so a test can tell "asked, and the answer was no" from
    // "not asked".
    ++adbQueries;
    return adbAnswer;
  }
  // For both stamps 0 means not set: SendTimingReport sends nothing while either is 0.
  int64_t connectionTime = 0;
  int64_t deviceConnectedTime = 0;
  int64_t ConnectionTime() override { return connectionTime; }
  int64_t DeviceConnectedTime() override { return deviceConnectedTime; }
  void ClearTimeStamps() override { connectionTime = deviceConnectedTime = 0; }
};

struct WindowPost {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Collects what UsageReports hands to its two callbacks: report bytes go to commands and posted,
// window messages to windowPosts. The detected-device list and the hall flag live outside the
// fixture, so both the constructor and the destructor reset them, to keep one test from leaking
// into the next.
class UsageReportsTest : public ::testing::Test {
 public:  // the table cases below reach the fixture through a reference
  UsageReportsTest()
      : context(nullptr, folder.path()),
        model(folder.path()),
        reports(window,
                [this](uint32_t command, const void* data, int length) {
                  // commands and posted grow together, so entry n of one belongs to entry n of the
                  // other. One command therefore also means one decoded report.
                  commands.push_back(command);
                  const uint8_t* bytes = static_cast<const uint8_t*>(data);
                  // Copies the bytes, so the tests can decode them after the sender has returned.
                  posted.emplace_back(bytes, bytes + length);
                },
                [this](UINT message, WPARAM wParam, LPARAM lParam) {
                  windowPosts.push_back({message, wParam, lParam});
                },
                &flow, [this] { return now; }) {
    context.SetPhoneDataModel(&model);
    window.context = &context;
    ClearDetectedUsbDevices();
    SetHallAppPresent(false);
  }
  ~UsageReportsTest() override {
    ClearDetectedUsbDevices();
    SetHallAppPresent(false);
  }

  // The reports posted, decoded from the bytes of each post.
  std::vector<ReportItem> Sent() const {
    // A post that does not decode fails the test but still adds an item, so the result has as many
    // entries as posted and indexes stay aligned.
    std::vector<ReportItem> items;
    for (const ByteVector& bytes : posted) {
      ReportItem item;
      EXPECT_TRUE(item.Deserialize(bytes.data(), static_cast<uint32_t>(bytes.size())));
      items.push_back(item);
    }
    return items;
  }

  // Fills in the phone record whose values reappear in the expected texts, for example
  // "google;Nexus One;480_800;3;2.3;" in the phone model report. The record stays in the model
  // until it is replaced; ClearHasDownloadAppInfo is what makes the reports treat it as absent.
  void GivePhoneDescription() {
    DownloadAppInfo info;
    info.device.brand = "google";
    info.device.model = "Nexus One";
    info.device.screenRes = "480_800";
    info.device.platform = 3;
    info.device.osVersion = "2.3";
    model.SetDownloadAppInfo(info);
  }

  // The order of these members matters. context and model take folder.path() in their
  // initialisers, so folder comes first. reports is built last and destroyed first, because it
  // works on window and flow and its callbacks write to the vectors above it.
  TempFolder folder;
  AppContext context;
  PhoneDataModel model;
  DriverFlowState flow;
  FakeWindow window;
  // The clock callback reads this at each call, so a test moves time by assigning to it.
  int64_t now = 1000;
  std::vector<uint32_t> commands;
  std::vector<ByteVector> posted;
  std::vector<WindowPost> windowPosts;
  UsageReports reports;
};

// In these tests kind 1 is a game, 2 a driver package and 3 the hall. The fixed name and install
// type show up in the install report as "Tetris" and 3.
DlFileInfo Download(int32_t kind, int32_t gameId, const std::string& url) {
  DlFileInfo record;
  record.kind = kind;
  record.gameId = gameId;
  record.url = url;
  record.gameName = "Tetris";
  record.installType = 3;
  return record;
}

// Runs each sender once and compares the whole text and the type number of its report. A new
// sender needs a row here; state that its row changes must also be reset at the top of the loop.
TEST_F(UsageReportsTest, EachSenderPostsItsRecordAsOneNewReportCommand) {
  struct Case {
    const char* name;
    std::function<void(UsageReportsTest&)> send;
    std::string text;
    int32_t type;
  };
  const std::string hall = DefaultHallStartText();
  const std::vector<Case> cases = {
      {"download failed, game without a map entry",
       [](UsageReportsTest& t) { t.reports.ReportDownloadResult(Download(1, 42, "http://h/a.apk"), 14, -1); },
       "14;http://h/a.apk;4294967295;1;42", 62},
      {"download complete, game id from the map (low 32 bits)",
       [](UsageReportsTest& t) {
         // The stored id is 2 * 2^32 + 900 and the report shows 900, its low 32 bits. The loop
         // does not clear this entry, so the case without a map entry has to come before this one.
         t.context.SetDownloadId(42, (int64_t(2) << 32) | 900, 5);
         t.reports.ReportDownloadResult(Download(1, 42, "http://h/a.apk"), 0, 77);
       },
       "0;http://h/a.apk;77;1;900", 62},
      {"hall download keeps its id",
       [](UsageReportsTest& t) {
         // There is an entry for game id 0, yet the report ends in 0 and not 12345: for kind 3 the
         // id is taken from the record and the map is not used.
         t.context.SetDownloadId(0, 12345, 5);
         t.reports.ReportDownloadResult(Download(3, 0, "http://h/hall.apk"), 0, -1);
       },
       "0;http://h/hall.apk;4294967295;3;0", 62},
      {"install result with the window's values",
       [](UsageReportsTest& t) {
         SetHallAppPresent(true);
         // The text follows the arguments: kind 1, id 42, name, result 6, install type 3, then 16,
         // the window's phone result 7, 2 and -3. The two 1s stand for the hidden main window and
         // the present hall app. The id stays 42 although an earlier case mapped 42 to 900, so
         // this report does not use the map.
         t.reports.ReportInstallResult(Download(1, 42, "u"), 6, L"fail \x5269\x4f59", 16, 2, -3);
       },
       std::string("1;42;Tetris;6;3;16;7;2;-3;1;1;fail ") + kRemainingGbk, 63},
      {"install result, main window shown",
       [](UsageReportsTest& t) {
         t.window.hidden = false;
         t.window.phoneResult = -1;
         t.reports.ReportInstallResult(Download(3, 0, "u"), 1, L"", -1, 0, 0);
       },
       "3;0;Tetris;1;3;-1;-1;0;0;0;0;", 63},
      {"hall started", [](UsageReportsTest& t) { t.reports.ReportHallStart(0); }, "0;" + hall, 8},
      {"phone linked", [](UsageReportsTest& t) { t.reports.ReportHallStart(1); }, "1;" + hall, 9},
      {"app action on the start response's base",
       [](UsageReportsTest& t) {
         StartRspInfo rsp;
         // The signed offset is added to the full 64-bit base: 2 * 2^32 + 100 - 1 gives 2 * 2^32 +
         // 99. A 32-bit sum would lose the upper half.
         rsp.gameIdBase = (uint64_t(2) << 32) | 100;
         t.context.SetStartRsp(rsp);
         t.reports.SendAppActionReport(-1, 4);
       },
       std::to_string((int64_t(2) << 32) + 99) + ";4", 14},
      {"app action, default base",
       [](UsageReportsTest& t) { t.reports.SendAppActionReport(8, 1); },
       std::to_string((int64_t(2) << 32) + 8) + ";1", 14},
      {"USB connect", [](UsageReportsTest& t) { t.reports.SendUsbConnectReport(); }, "1", 64},
      {"UI action", [](UsageReportsTest& t) { t.reports.ReportUIAction(1101); }, "1101;", 10},
      {"device ids: the adb-ready device wins over the detected ones",
       [](UsageReportsTest& t) {
         // This detected device must not appear in the text, because both ready ids are set below.
         // Ids are written here as four lower-case hex digits.
         AppendDetectedUsbDevice({0x0bb4, 0x0c02});
         t.flow.readyVendorId = 0x18d1;
         t.flow.readyProductId = 0x4ee2;
         t.reports.ReportDeviceIds();
       },
       "18d1,4ee2;Nexus;adb-if;;0;;", 7},
      {"device ids: every detected device while only one ready id is known",
       [](UsageReportsTest& t) {
         AppendDetectedUsbDevice({0x0bb4, 0x0c02});
         AppendDetectedUsbDevice({0x12d1, 0x1038});
         // The product id stays 0, so the ready pair is incomplete and the report falls back to
         // the detected list, in detection order and joined by ":".
         t.flow.readyVendorId = 0x18d1;
         t.reports.ReportDeviceIds();
       },
       "0bb4,0c02:12d1,1038;Nexus;adb-if;;0;;", 7},
      {"phone model from the phone's information",
       [](UsageReportsTest& t) {
         t.GivePhoneDescription();
         AppendDetectedUsbDevice({0x0bb4, 0x0c02});
         t.reports.ReportPhoneModel();
       },
       "0bb4,0c02;google;Nexus One;480_800;3;2.3;", 5},
      {"phone model before the phone reported it: a previous phone's record is not used",
       [](UsageReportsTest& t) {
         t.GivePhoneDescription();
         // The record itself is still filled in; only the mark that it belongs to the present
         // phone is gone. The report must then give empty fields and platform 0.
         t.model.ClearHasDownloadAppInfo();
         t.reports.ReportPhoneModel();
       },
       ";;;;0;;", 5},
      {"phone info completed by the window",
       [](UsageReportsTest& t) {
         t.GivePhoneDescription();
         // This report writes the ids in decimal, unlike the device id report: 0x18d1 becomes 6353
         // and 0x4ee2 becomes 20194.
         t.flow.driverVendorId = 0x18d1;
         t.flow.driverProductId = 0x4ee2;
         // The task brings only its own fields; ReportPhoneInfo adds the labels, the phone result
         // 7 and "ok line" from the window. The three 1s in the text come from installResult, the
         // window's USB state and the hidden main window. In the next case all three are 0.
         PhoneInfoReport task;
         task.appId = 42;
         task.usbConnected = false;  // the task's view; the window's replaces it
         task.installResult = 1;
         task.packageName = "com.x";
         task.installOutput = "Success";
         t.reports.ReportPhoneInfo(task);
       },
       std::string("6353;20194;google;Nexus One;480_800;2.3;") + kSdRemainingGbk + ";" +
           kRemainingGbk + ";42;0;1;0;0;0;0;0;0;0;1;0;0;0;1;;0;0;7;com.x;{Success};{ok line};{};",
       60},
      {"phone info without the phone's information keeps the description empty",
       [](UsageReportsTest& t) {
         t.window.usbConnected = false;
         t.window.hidden = false;
         t.reports.ReportPhoneInfo(PhoneInfoReport());
       },
       std::string("0;0;;;;;") + kSdRemainingGbk + ";" + kRemainingGbk +
           ";0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;;0;0;7;;{};{ok line};{};",
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsageReportsTest& t = *this;
    commands.clear();
    posted.clear();
    // A fresh window also has a null context, so the pointer must be set again right after this
    // line.
    window = FakeWindow();
    window.context = &context;
    // A default start response yields the base 2 * 2^32, which the default-base case relies on:
    // offset 8 gives 2 * 2^32 + 8. Without this reset the base 100 higher from the case before
    // would remain.
    context.SetStartRsp(StartRspInfo());
    model.ClearHasDownloadAppInfo();
    SetHallAppPresent(false);
    flow.readyVendorId = 0;
    flow.readyProductId = 0;
    flow.driverVendorId = 0;
    flow.driverProductId = 0;
    ClearDetectedUsbDevices();
    c.send(t);
    // Has to be an ASSERT: sent[0] below would be out of range if nothing had been posted.
    ASSERT_EQ(commands, std::vector<uint32_t>{CMD_REQ_NEW_REPORT});
    const std::vector<ReportItem> sent = Sent();
    EXPECT_EQ(sent[0].text, c.text);
    EXPECT_EQ(sent[0].type, c.type);
    EXPECT_TRUE(windowPosts.empty());
  }
}

TEST_F(UsageReportsTest, PostedBytesAreTheSerializedItem) {
  reports.ReportUIAction(7);
  ASSERT_EQ(posted.size(), 1u);
  // The layout is a two-byte length with the high byte first (2), the text "7;", then the type in
  // four bytes, high byte first. 0x0a is 10, the type of the UI action report.
  EXPECT_EQ(posted[0], (ByteVector{0x00, 0x02, '7', ';', 0x00, 0x00, 0x00, 0x0a}));
}

// The steps share one UsageReports, so each result depends on the steps before it. A driver
// download is compared with the last driver download by record and result, not by value. Step five
// repeats step three with value 3 instead of -1 and is dropped, although a game was reported in
// between.
TEST_F(UsageReportsTest, DriverDownloadIsNotReportedAgainWhenOnlyItsValueDiffers) {
  struct Step {
    const char* name;
    DlFileInfo record;
    uint32_t result;
    int32_t value;
    bool sent;
  };
  const std::vector<Step> steps = {
      {"first driver report", Download(2, 5, "http://h/d.zip"), 0, 10, true},
      {"same but the value", Download(2, 5, "http://h/d.zip"), 0, 99, false},
      {"another result", Download(2, 5, "http://h/d.zip"), 14, -1, true},
      {"a game between does not reset it", Download(1, 5, "http://h/d.zip"), 14, -1, true},
      {"the last driver report again", Download(2, 5, "http://h/d.zip"), 14, 3, false},
      {"another package", Download(2, 5, "http://h/e.zip"), 14, 3, true},
      {"games are always sent", Download(1, 5, "http://h/d.zip"), 14, -1, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    posted.clear();
    reports.ReportDownloadResult(s.record, s.result, s.value);
    EXPECT_EQ(posted.size(), s.sent ? 1u : 0u);
  }
}

// Separates the two outputs of ReportUsbCheck: the window message goes out at each call, while the
// report goes out only if it differs from the one before.
TEST_F(UsageReportsTest, IdenticalUsbChecksSendOneReportButPostTheDriverReportEachTime) {
  const UsbIdPairList pairs = {{0x18d1, 0x4ee2}, {0x0bb4, 0x0c02}};
  reports.ReportUsbCheck(pairs, 0, 1, 0, "mtp{USB\\VID_18D1}", false);
  reports.ReportUsbCheck(pairs, 0, 1, 0, "mtp{USB\\VID_18D1}", false);

  ASSERT_EQ(windowPosts.size(), 2u);
  for (const WindowPost& p : windowPosts) {
    EXPECT_EQ(p.message, static_cast<UINT>(CMD_DRIVER_REPORT));
    EXPECT_EQ(p.wParam, 0u);  // usable
    EXPECT_EQ(p.lParam, 1);   // lParam value
  }
  const std::vector<ReportItem> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The fields are first, lParam value, usable, the id pairs, the text, the adb flag and whether
  // the phone is seen. The pairs keep the order they were passed in.
  EXPECT_EQ(sent[0].text, "0;1;0;18d1,4ee2:0bb4,0c02;mtp{USB\\VID_18D1};0;0;");
  EXPECT_EQ(sent[0].type, 61);

  struct Change {
    const char* name;
    UsbIdPairList pairs;
    uint8_t first, lParamValue, usable;
    std::string text;
  };
  // Each row differs from the call before it in one argument, starting from the two calls above,
  // so each row must send a report. Reordering the rows would change what is compared.
  const std::vector<Change> changes = {
      {"pairs in another order", {{0x0bb4, 0x0c02}, {0x18d1, 0x4ee2}}, 0, 1, 0, "mtp{USB\\VID_18D1}"},
      {"first flag", {{0x0bb4, 0x0c02}, {0x18d1, 0x4ee2}}, 1, 1, 0, "mtp{USB\\VID_18D1}"},
      {"usable", {{0x0bb4, 0x0c02}, {0x18d1, 0x4ee2}}, 1, 1, 1, "mtp{USB\\VID_18D1}"},
      {"text", {{0x0bb4, 0x0c02}, {0x18d1, 0x4ee2}}, 1, 1, 1, ""},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    posted.clear();
    reports.ReportUsbCheck(c.pairs, c.first, c.lParamValue, c.usable, c.text, false);
    EXPECT_EQ(posted.size(), 1u);
  }
}

TEST_F(UsageReportsTest, UsbCheckAsksAdbOnlyWhenTheFlowHasNotSeenThePhone) {
  struct Case {
    const char* name;
    int32_t deviceSeen;
    bool adbFlag;
    bool adbAnswer;
    int queries;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no adb flag: adb is not asked", 0, false, true, 0, "1;0;0;;t;0;0;"},
      {"flow has seen the phone", 1, true, false, 0, "1;0;0;;t;1;1;"},
      {"flow has not: asked, sees it", 0, true, true, 1, "1;0;0;;t;1;1;"},
      {"flow has not: asked, does not see it", 0, true, false, 1, "1;0;0;;t;1;0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, because an unchanged check is not sent twice: the second and
    // third cases expect the same text, and a shared object would drop the later one.
    UsageReports fresh(window, [this](uint32_t, const void* data, int length) {
      const uint8_t* bytes = static_cast<const uint8_t*>(data);
      posted.emplace_back(bytes, bytes + length);
    }, [](UINT, WPARAM, LPARAM) {}, &flow);
    posted.clear();
    window.adbQueries = 0;
    window.adbAnswer = c.adbAnswer;
    flow.deviceSeen = c.deviceSeen;
    fresh.ReportUsbCheck({}, 1, 0, 0, "t", c.adbFlag);
    EXPECT_EQ(window.adbQueries, c.queries);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].text, c.text);
  }
}

TEST_F(UsageReportsTest, TimingReportWaitsForBothStampsAndClearsThem) {
  reports.SendTimingReport();
  EXPECT_TRUE(posted.empty()) << "no stamp";

  window.connectionTime = 1000;
  reports.SendTimingReport();
  EXPECT_TRUE(posted.empty()) << "only the connection stamp";
  // A call that sends nothing must leave the stamp alone, or the report could not be made once the
  // second stamp arrives.
  EXPECT_EQ(window.connectionTime, 1000);

  // A USB check that found the phone not usable (lParam 1), then one that found it usable: both
  // remembered values are 1.
  reports.ReportUsbCheck({}, 0, 1, 0, "", false);
  // This call passes lParam 0 with usable 1. The 0 is not remembered, so the 1 from the call above
  // survives and the report starts with "1;1;".
  reports.ReportUsbCheck({}, 0, 0, 1, "", false);
  // The USB checks have posted reports of their own, which must not be counted below.
  posted.clear();

  window.deviceConnectedTime = 1004;
  // Both spans are measured from the connection stamp: 1004 - 1000 gives 4 and 1010 - 1000 gives
  // 10, the last two fields of the text.
  now = 1010;
  reports.SendTimingReport();
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].text, "1;1;0;0;4;10");
  EXPECT_EQ(Sent()[0].type, 12);
  EXPECT_EQ(window.connectionTime, 0);
  EXPECT_EQ(window.deviceConnectedTime, 0);

  posted.clear();
  reports.SendTimingReport();
  EXPECT_TRUE(posted.empty()) << "stamps cleared";

  window.deviceConnectedTime = 2000;
  reports.SendTimingReport();
  EXPECT_TRUE(posted.empty()) << "only the device-connected stamp";
}

TEST_F(UsageReportsTest, TimingFlagsFollowTheLastDriverReport) {
  struct Case {
    const char* name;
    uint8_t lParamValue, usable;
    std::string flags;
  };
  // The lParam value is remembered only from reports that found the phone not usable.
  const std::vector<Case> cases = {
      {"not usable, driver not installed", 0, 0, "0;0;"},
      {"not usable, installed", 1, 0, "0;1;"},
      {"usable: the lParam value of it is not taken", 0, 1, "1;1;"},
      {"not usable again", 0, 0, "0;0;"},
  };
  // One UsageReports serves all rows, as the third depends on the second: its lParam 0 is ignored
  // and the 1 remembered before gives "1;1;".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.ReportUsbCheck({}, 0, c.lParamValue, c.usable, "", false);
    posted.clear();
    // Equal stamps make both spans 0, which leaves only the flags to vary. The value must not be
    // 0, since that counts as no stamp.
    window.connectionTime = window.deviceConnectedTime = now;
    reports.SendTimingReport();
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].text, c.flags + "0;0;0;0");
  }
}

}  // namespace
