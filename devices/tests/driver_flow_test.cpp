// The driver flow end to end under Wine: fixture packages unpacked with the ZIP wrapper, the
// driver installer's test build planted as Ostrel32.exe / Ostrel64.exe over a fixture device tree,
// a fake USB topology with the phone registered in SetupAPI, and the real adb worker (with a test
// client) answering on the driver route to a window that does what the logic window does with
// that answer and with timer 10000.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "adb/command/adb_command_line.h"
#include "adb/command/adb_commands.h"
#include "adb/host/adb_host.h"
#include "devices/driver_flow.h"
#include "devices/tests/fake_devices.h"
#include "devices/tests/usb_topology.h"
#include "devices/usb_enum.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/general.h"
#include "foundation/md5.h"
#include "foundation/socket_helpers.h"
#include "foundation/tests/recording_window.h"
#include "foundation/tests/temp_folder.h"

namespace {

// Wine by default shows the Unix root as drive Z:, so "/tmp/a" becomes "Z:\tmp\a". The input must
// be an absolute Unix path, since without a leading slash the result would be relative to that
// drive's current folder.
std::string WindowsPath(std::string unixPath) {
  for (char& c : unixPath)
    if (c == '/') c = '\\';
  return "Z:" + unixPath;
}

// A file that is not there yet reads as an empty string, so the polling lambdas below can call
// this before the installer has written anything. Binary mode keeps the bytes as they are,
// carriage returns included.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes the bytes as wide characters without any conversion, which suits a record that a Windows
// program wrote from a wchar_t buffer. An incomplete last character is dropped by the division: 7
// bytes give 3 characters.
std::wstring ReadWideText(const std::string& path) {
  std::string bytes = ReadText(path);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// Counts lines that equal `line` as a whole. "stop" inside a longer line, or followed by a
// carriage return, does not count.
size_t CountLines(const std::string& text, const std::string& line) {
  size_t n = 0;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) n += l == line;
  return n;
}

// Polls about every 20 ms and returns the condition's last answer, so callers may either assert on
// it or just use it as a bounded delay.
bool WaitUntil(const std::function<bool()>& done, DWORD ms = 20000) {
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
  // 0x20, thus 32 ms.
  for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(20))
    if (done()) return true;
  // One more look after the deadline, for a condition that came true during the last sleep.
  return done();
}

// What adb answers to "devices" on the driver route.
std::mutex g_adbMutex;
// Guarded by g_adbMutex, because tests change it from helper threads while the adb worker reads
// it. Empty means that adb fails instead of listing no devices.
std::string g_devicesOutput;
std::atomic<DWORD> g_devicesDelayMs{0};  // how long "devices" takes before it answers

// Joins the words after the program name with single spaces and answers only the exact line
// "devices". Other commands, and an empty g_devicesOutput, end with 1 and write nothing.
int FakeAdbClient(int count, char** words) {
  std::string line;
  for (int i = 1; i < count; i++) line += (i > 1 ? " " : "") + std::string(words[i]);
  std::string output;
  {
    // The text is copied so that the lock is free again before the sleep and the sink; otherwise
    // AdbSeesThePhone would block for the whole delay.
    std::lock_guard<std::mutex> guard(g_adbMutex);
    output = g_devicesOutput;
  }
  if (line != "devices" || output.empty()) return 1;
  // The answer was already chosen above, so a change made during the delay shows only in the next
  // "devices".
  Sleep(g_devicesDelayMs.load());
  adb_output_sink(output.c_str(), static_cast<int>(output.size()));
  return 0;
}

void AdbSeesThePhone(bool sees) {
  std::lock_guard<std::mutex> guard(g_adbMutex);
  // The header line, one device line with a tab between serial and state, and a blank line, as adb
  // prints them.
  g_devicesOutput = sees ? "List of devices attached \nHT123\tdevice\n\n" : "";
}

// The logic window's part: the driver route's answer sets device seen; timer 10000 is killed and
// asks adb again.
void LogicWindowPart(wintest::WindowCall& call) {
  // The flow's state is shared by the whole process: what is set here is what RunDriverInstall and
  // the adb waits look at from the test's thread.
  DriverFlowState& state = GetDriverFlowState();
  if (call.message == CMD_DRIVER_ADB_RESULT) {
    // lParam carries a string on the heap that now belongs to the receiver. An empty text leaves
    // deviceSeen as it was; nothing here sets it back to 0.
    std::wstring* text = reinterpret_cast<std::wstring*>(call.lParam);
    if (text && !text->empty()) state.deviceSeen = 1;
    delete text;
  } else if (call.message == WM_UIDLG_ARM_TIMER) {
    // The message brings the timer's id in wParam and its period in lParam, and the timer then
    // comes back to this same window as WM_TIMER.
    SetTimer(call.window, call.wParam, static_cast<UINT>(call.lParam), nullptr);
  } else if (call.message == WM_TIMER && call.wParam == kDriverTimerId) {
    // A Windows timer repeats until it is killed, so it is killed before adb is asked again. The
    // id comes from the state, not from the message.
    KillTimer(call.window, static_cast<UINT_PTR>(state.timerId.load()));
    // TheAdbWaits looks for this -1 to know that the timer has fired and was handled.
    state.timerId = -1;
    // The server counts as running here because SetUp gives the test program's own name as the adb
    // executable.
    if (IsAdbServerRunning()) QueueAdbDevices(kAdbRouteDriver);
  }
}

// Names the same three messages that LogicWindowPart acts on; the WM_TIMER entry also serves the
// count in TheAdbWaits.
wintest::RecordingWindows::Options LogicWindowOptions() {
  wintest::RecordingWindows::Options options;
  options.messages = {CMD_DRIVER_ADB_RESULT, WM_UIDLG_ARM_TIMER, WM_TIMER};
  options.onCall = LogicWindowPart;
  return options;
}

// The phone on port 2 of the root hub; unplugging empties the port.
class PhoneTopology : public usbtest::Topology {
 public:
  // Set by a test's helper thread while the flow is walking the hubs. It takes effect at the next
  // Control call, and clearing it plugs the phone in again.
  std::atomic<bool> unplugged{false};
  // Control, Open and Close hold this for their whole length, so the rewrite of the port cannot
  // overlap a call from another thread.
  std::mutex mutex;
  bool Control(HANDLE device, DWORD code, void* buffer, DWORD inSize, DWORD outSize) override {
    std::lock_guard<std::mutex> hold(mutex);
    // Ports count from one and the vector from zero, so index 1 is port 2. The entry is written
    // anew before each request is answered, which makes unplugging visible in the middle of a run.
    hubs[L"ROOT"][1] = unplugged.load() ? usbtest::Empty() : usbtest::Device(kVendor, kProduct);
    return Topology::Control(device, code, buffer, inSize, outSize);
  }
  HANDLE Open(const std::wstring& path) override {
    std::lock_guard<std::mutex> hold(mutex);
    return Topology::Open(path);
  }
  void Close(HANDLE device) override {
    std::lock_guard<std::mutex> hold(mutex);
    Topology::Close(device);
  }
  // These must agree with the VID_0BB4&PID_0C02 ids that SetUp registers in SetupAPI; the flow
  // needs both views to show the same phone.
  static constexpr uint16_t kVendor = 0x0BB4, kProduct = 0x0C02;
};

std::string PackagePath(const char* name) { return WindowsPath(PM_DRIVER_PACKAGES) + "\\" + name; }

class DriverFlowRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WinsockInit(); }

  // Resets the shared state first, then builds the fake hardware, and starts the adb worker last,
  // when its client, its executable name and the window for its answers are in place.
  void SetUp() override {
    // This object outlives each test, so values left by the one before would otherwise steer this
    // run.
    DriverFlowState& s = GetDriverFlowState();
    s.stopFlag = 0;
    s.currentVendorId = 0;
    s.currentProductId = 0;
    s.driverVendorId = PhoneTopology::kVendor;
    s.driverProductId = PhoneTopology::kProduct;
    s.readyVendorId = 0;
    s.readyProductId = 0;
    s.deviceSeen = 0;
    ClearDetectedUsbDevices();
    ClearUsbInterfaceMap();
    {
      std::lock_guard<mimsa::lock::critical_section> hold(DeviceListLock());
      IgnoredUsbDevices().clear();
      // The server knows a driver for the phone: it counts as a phone without an adb interface.
      DriverInfoUsbDevices() = {{PhoneTopology::kVendor, PhoneTopology::kProduct}};
    }
    // The tests look for ulog.txt in the work folder, which is the current folder while the flow
    // runs.
    SetCurrentDirectoryA(work.path().c_str());
    CreateDirectoryA(bin().c_str(), nullptr);
    SetDriverInstallerFolder(AnsiToCString(bin()));
    // Fixes the processor so that the choice of installer does not depend on the machine. The
    // 32-bit test overrides it again after this.
    SetProcessorArchitectureOverride(kArchitectureX64);

    topology.controllers[0] = L"ROOT";
    // Port 1 holds an unrelated device, so the phone has to be found by its ids and not by being
    // first.
    topology.hubs[L"ROOT"] = {usbtest::Device(0x046D, 0xC077), usbtest::Device(PhoneTopology::kVendor, PhoneTopology::kProduct)};
    SetUsbHostIo(&topology);
    // Add appends a mark and a number to the instance id, so the returned id has to be used from
    // here on and not the one written here.
    phoneId = devices.Add({L"USB\\VID_0BB4&PID_0C02\\HT123", {L"USB\\VID_0BB4&PID_0C02&REV_0100", L"USB\\VID_0BB4&PID_0C02"},
                           {L"USB\\Class_ef"}, L"", L"HTC Phone"});
    // The fixture text and the expected installer arguments are both built from this lower-case
    // form.
    for (wchar_t& c : phoneId) c = static_cast<wchar_t>(towlower(c));

    // The adb worker with a test client; the process counts as the adb server (its own name).
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    // Kept in a member, so the pointer passed on the next line stays valid until TearDown replaces
    // it with null.
    exeName = GetFileName(self);
    SetAdbExecutableName(exeName.c_str());
    // Each test starts with a silent adb and makes it answer when its own scenario needs that.
    AdbSeesThePhone(false);
    SetAdbClientEntry(FakeAdbClient);
    ChannelKernelParams params;
    params.notifyWindow = window.Window();
    bus.context->SetStartParams(params);
    AdbWorkerStopFlag() = 0;
    // If this fails, gtest skips the test body but still calls TearDown, so the settings made
    // above are undone all the same.
    ASSERT_TRUE(StartAdbCommandThread(bus.context.get()));
    s.timerWindow = window.Window();
  }

  void TearDown() override {
    // Set before the worker is waited for, so that a wait of the flow that is still going on is
    // told to end.
    GetDriverFlowState().stopFlag = 1;
    AdbWorkerStopFlag() = 1;
    // The worker has to be finished before its client and executable name are taken away below,
    // since it may still be using them.
    EXPECT_TRUE(WaitAdbCommandThread(5000));
    AdbWorkerStopFlag() = 0;
    AdbCommand leftover;
    // Commands that were queued but not run are thrown away; the next test's worker would
    // otherwise answer them.
    while (PopAdbCommand(leftover)) {
    }
    SetAdbClientEntry(nullptr);
    SetAdbExecutableName(nullptr);
    // The topology is a member and goes with the fixture, so the enumeration must not keep
    // pointing at it.
    SetUsbHostIo(nullptr);
    SetProcessorArchitectureOverride(-1);
    SetDriverInstallerFolder(std::wstring());
    GetDriverFlowState().timerWindow = nullptr;
    GetDriverFlowState().stopFlag = 0;
    // Windows does not remove a folder that is a process's current one, so the process leaves the
    // work folder before that folder is destroyed.
    SetCurrentDirectoryA(WindowsPath(PM_DRIVER_PACKAGES).c_str());
  }

  std::string bin() const { return work.File("bin"); }
  std::string unpack() const { return work.File("pkg"); }
  // Reads the log anew at each call, so a polling caller sees the lines a running installer adds.
  std::string calls() const { return ReadText(bin() + "\\ostrel_calls.txt"); }

  // Plants the installer programs and the fixture tree the test build reads.
  void PlantInstallers(const std::string& fixture, bool refusing32 = false) {
    ASSERT_TRUE(CopyFileA(WindowsPath(PM_OSTREL64_TEST_BUILD).c_str(), (bin() + "\\Ostrel64.exe").c_str(), FALSE));
    // The refusing program ends at once with a SetupAPI error code and writes no log, so any trace
    // found later comes from the 64-bit copy.
    const char* ostrel32 = refusing32 ? PM_INSTALLER_REFUSAL : PM_OSTREL32_TEST_BUILD;
    ASSERT_TRUE(CopyFileA(WindowsPath(ostrel32).c_str(), (bin() + "\\Ostrel32.exe").c_str(), FALSE));
    // The temporary stream is closed at the end of this statement, so the fixture is complete
    // before an installer can read it.
    std::ofstream(bin() + "\\ostrel_fixture.txt", std::ios::binary) << fixture;
  }

  // Copies the package into the work folder and hands it to the flow with its MD5.
  void GivePackage(const char* name, const std::string& md5 = "from the file") {
    const std::string path = work.File(name);
    ASSERT_TRUE(CopyFileA(PackagePath(name).c_str(), path.c_str(), FALSE));
    std::string hex;
    // The hash is taken from the copy and not the original, so it fits exactly the file the flow
    // will open. A caller's own `md5` replaces it, the empty string included.
    ASSERT_TRUE(Md5FileHex(path, hex));
    DriverPackage package;
    package.packagePath = AnsiToCString(path);
    package.unpackFolder = AnsiToCString(unpack());
    package.md5 = md5 == "from the file" ? hex : md5;
    GetDriverFlowState().SetPackage(package);
  }

  // Gives the installer one device node with hardware id HW, and lets an update for any id succeed
  // at once.
  std::string FixtureOk() const { return "node " + CStringToAnsi(phoneId) + "\nhwid " + CStringToAnsi(phoneId) + " HW\nupdate * ok\n"; }
  // The same device, but the update does not finish. The installer logs "waiting", which the tests
  // use as the sign that it is running.
  std::string FixtureWait() const {
    return "node " + CStringToAnsi(phoneId) + "\nhwid " + CStringToAnsi(phoneId) + " HW\nupdate * wait\n";
  }

  // Members are destroyed in reverse order, so the window, the bus and the fake devices are gone
  // before the work folder.
  TempFolder work;
  fakedev::Devices devices;
  std::wstring phoneId;
  PhoneTopology topology;
  wintest::RecordingWindows window{LogicWindowOptions()};
  bustest::ContextBus bus;
  std::string exeName;
};

TEST_F(DriverFlowRun, AnInfPackageRunsThe64BitInstallerWithTheFolderAndTheInstanceId) {
  PlantInstallers(FixtureOk());
  GivePackage("inf.zip");
  EXPECT_TRUE(RunDriverInstall());
  // Both arguments are quoted, so a space in the folder or the id cannot split them.
  EXPECT_EQ(ReadText(work.File("ulog.txt")), "\"" + unpack() + "\" \"" + CStringToAnsi(phoneId) + "\"");
  EXPECT_NE(calls().find("update " + unpack() + "\\drivers\\phone.inf|HW|"), std::string::npos) << calls();
  EXPECT_EQ(GetDriverFlowState().readyVendorId.load(), PhoneTopology::kVendor);
}

TEST_F(DriverFlowRun, AFailedInstanceIdIsFollowedByTheNext) {
  // Same vendor and product as the phone but with an interface part, so the flow has two instance
  // ids to try.
  std::wstring second = devices.Add({L"USB\\VID_0BB4&PID_0C02&MI_01\\7&2", {L"USB\\VID_0BB4&PID_0C02&MI_01"}, {}, L"", L""});
  for (wchar_t& c : second) c = static_cast<wchar_t>(towlower(c));
  const std::string first = CStringToAnsi(phoneId), next = CStringToAnsi(second);
  PlantInstallers("node " + first + "\nhwid " + first + " HW1\nnode " + next + "\nhwid " + next +
                  " HW2\nupdate HW1 fail E000020B\nupdate HW2 ok\n");
  GivePackage("inf.zip");
  EXPECT_TRUE(RunDriverInstall());
  EXPECT_NE(calls().find("|HW1|"), std::string::npos);
  EXPECT_NE(calls().find("|HW2|"), std::string::npos);
  // An exact match: the log holds the arguments of the last installer run only, which is the one
  // for the second id.
  EXPECT_EQ(ReadText(work.File("ulog.txt")), "\"" + unpack() + "\" \"" + next + "\"");
}

TEST_F(DriverFlowRun, On32BitWindowsARefusedInstallerIsFollowedByThe64BitOne) {
  // 0 is the x86 architecture, which sends the flow to Ostrel32.exe first.
  SetProcessorArchitectureOverride(0);
  PlantInstallers(FixtureOk(), true);
  GivePackage("inf.zip");
  // The 64-bit copy's answer does not change the outcome.
  EXPECT_FALSE(RunDriverInstall());
  // The refusing copy writes nothing, so this log shows that the 64-bit one was started after it.
  EXPECT_EQ(ReadText(work.File("ulog.txt")), "\"" + unpack() + "\" \"" + CStringToAnsi(phoneId) + "\"");
  EXPECT_NE(calls().find("update "), std::string::npos);
}

TEST_F(DriverFlowRun, UnpluggingThePhoneStopsTheInstallerOnce) {
  PlantInstallers(FixtureWait());
  GivePackage("inf.zip");
  std::thread unplug([&] {
    // The wait puts the unplugging in the middle of the installer's run. Its result is not used:
    // after 20 seconds the phone goes anyway, so the main thread's call is not left waiting for
    // it.
    WaitUntil([&] { return calls().find("waiting") != std::string::npos; });
    topology.unplugged = true;
  });
  EXPECT_FALSE(RunDriverInstall());
  unplug.join();
  // The installer logs the stop in its own time, possibly after RunDriverInstall has returned, so
  // the log is polled.
  EXPECT_TRUE(WaitUntil([&] { return calls().find("stop") != std::string::npos; }));
  // Gives a second stop packet time to show up in the log before the count.
  Sleep(500);
  EXPECT_EQ(CountLines(calls(), "stop"), 1u) << calls();
}

TEST_F(DriverFlowRun, AdbSeeingThePhoneStopsTheInstallerAndSucceeds) {
  PlantInstallers(FixtureWait());
  GivePackage("inf.zip");
  std::thread sees([&] {
    WaitUntil([&] { return calls().find("waiting") != std::string::npos; });
    // From here the worker's next "devices" answer reaches the window, LogicWindowPart sets
    // deviceSeen to 1, and the flow counts that as success although the update itself never
    // finished.
    AdbSeesThePhone(true);
  });
  EXPECT_TRUE(RunDriverInstall());
  sees.join();
  EXPECT_TRUE(WaitUntil([&] { return calls().find("stop") != std::string::npos; })) << calls();
}

TEST_F(DriverFlowRun, TheStopFlagEndsTheWatchWithAStopPacketAndNoFurtherInstaller) {
  // A second matching device, so that there would be another instance id to go on with if the stop
  // flag were ignored.
  std::wstring second = devices.Add({L"USB\\VID_0BB4&PID_0C02&MI_01\\7&2", {L"USB\\VID_0BB4&PID_0C02&MI_01"}, {}, L"", L""});
  PlantInstallers(FixtureWait());
  GivePackage("inf.zip");
  std::thread stop([&] {
    WaitUntil([&] { return calls().find("waiting") != std::string::npos; });
    GetDriverFlowState().stopFlag = 1;
  });
  EXPECT_FALSE(RunDriverInstall());
  stop.join();
  EXPECT_TRUE(WaitUntil([&] { return calls().find("stop") != std::string::npos; })) << calls();
  Sleep(500);
  // One "waiting" line for each installer that started: two would mean that the flow went on to
  // the second device.
  EXPECT_EQ(CountLines(calls(), "waiting"), 1u) << "a second installer started: " << calls();
}

TEST_F(DriverFlowRun, APackageWithoutItsMd5IsNotRun) {
  struct Case {
    const char* name;
    // The three cases are no hash, a well-formed hash of another content, and a text of the right
    // length that is no hexadecimal number.
    std::string md5;
  } cases[] = {{"no MD5", ""}, {"a wrong MD5", std::string(32, 'a')}, {"not hexadecimal", std::string(32, 'z')}};
  // The installers are in place and would succeed, so a missing ulog.txt can only come from the
  // package being turned down.
  PlantInstallers(FixtureOk());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GivePackage("inf.zip", c.md5);
    EXPECT_FALSE(RunDriverInstall());
    // The package is turned down before it is unpacked, not merely before its installer is
    // started.
    EXPECT_FALSE(DriverFolderExists(AnsiToCString(unpack())));
    EXPECT_FALSE(work.Exists("ulog.txt"));
  }
}

TEST_F(DriverFlowRun, AnOlderUnpackedFolderIsNotTakenForThePackage) {
  PlantInstallers(FixtureOk());
  GivePackage("inf.zip");
  CreateDirectoryA(unpack().c_str(), nullptr);
  // If this older folder were used, the flow would see an exe package here and not the inf package
  // it was given.
  std::ofstream(unpack() + "\\driverConfig.xml") << "<c><DriverType>exe</DriverType></c>";
  EXPECT_TRUE(RunDriverInstall());
  EXPECT_FALSE(work.Exists("pkg\\driverConfig.xml"));
  // A package file that is not a whole archive fails the flow.
  std::ofstream(work.File("inf.zip"), std::ios::binary | std::ios::trunc) << "PK\x03\x04 cut";
  std::string hex;
  // The hash is made to match the damaged file, so the run gets past the MD5 check and fails at
  // unpacking.
  ASSERT_TRUE(Md5FileHex(work.File("inf.zip"), hex));
  // The description is copied, changed and set again, so the path and the unpack folder stay as
  // GivePackage made them.
  DriverPackage package = GetDriverFlowState().Package();
  package.md5 = hex;
  GetDriverFlowState().SetPackage(package);
  EXPECT_FALSE(RunDriverInstall());
}

TEST_F(DriverFlowRun, TheHuaweiFallbackReachesTheInstallerWithTheVendorAlone) {
  DriverFlowState& s = GetDriverFlowState();
  // Without a vendor and product for the driver, the flow has to choose a device from the detected
  // list.
  s.driverVendorId = 0;
  s.driverProductId = 0;
  std::wstring huawei = devices.Add({L"USB\\VID_12D1&PID_1001\\HW9", {L"USB\\VID_12D1&PID_1001"}, {}, L"", L""});
  for (wchar_t& c : huawei) c = static_cast<wchar_t>(towlower(c));
  // The other vendor's device comes first, so the choice has to go by vendor 0x12D1 and not by
  // position.
  AppendDetectedUsbDevice({0x046D, 0xC077});
  AppendDetectedUsbDevice({0x12D1, 0x1001});
  PlantInstallers("node " + CStringToAnsi(huawei) + "\nhwid " + CStringToAnsi(huawei) + " HW\nupdate * ok\n");
  GivePackage("inf.zip");
  EXPECT_TRUE(RunDriverInstall());
  EXPECT_EQ(ReadText(work.File("ulog.txt")), "\"" + unpack() + "\" \"" + CStringToAnsi(huawei) + "\"");
  EXPECT_EQ(s.currentVendorId.load(), 0x12D1);
}

TEST_F(DriverFlowRun, AnExePackageRunsItsInstallerQuotedInItsFolder) {
  PlantInstallers(FixtureOk());
  GivePackage("exe-true.zip");
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, before);
  AdbSeesThePhone(true);
  EXPECT_TRUE(RunDriverInstall());
  const std::wstring installer = AnsiToCString(unpack()) + L"\\setup\\inst.exe";
  // The probe writes its command line and then its current folder: the path is quoted, "-s"
  // follows it, and the folder is the installer's own and not the package's root.
  EXPECT_EQ(ReadWideText(unpack() + "\\setup\\probe-record.txt"),
            L"\"" + installer + L"\" -s\n" + AnsiToCString(unpack()) + L"\\setup\n");
  char after[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, after);
  // The package's installer ran in its own folder, but this process's current folder is the same
  // as before.
  EXPECT_STREQ(before, after);
  EXPECT_FALSE(work.Exists("ulog.txt")) << "adb saw the phone: the driver installer is not needed";
}

TEST_F(DriverFlowRun, TheCopyInfFlagMustBeExactlyTrue) {
  struct Case {
    const char* package;
    bool installerRuns;
  } cases[] = {{"exe-true.zip", true}, {"exe-True.zip", false}};
  // The driver installer would wait here, so each case is ended by the unplugging and returns
  // false; only ulog.txt tells the two apart.
  PlantInstallers(FixtureWait());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    // Removes the log of the case before, which would otherwise count as this one's.
    DeleteFileA(work.File("ulog.txt").c_str());
    GivePackage(c.package);
    // The phone is gone after the package's installer: the watch ends without adb's answer.
    std::thread unplug([&] {
      WaitUntil([&] { return GetFileAttributesA((unpack() + "\\setup\\probe-record.txt").c_str()) != INVALID_FILE_ATTRIBUTES; });
      topology.unplugged = true;
    });
    EXPECT_FALSE(RunDriverInstall());
    unplug.join();
    if (c.installerRuns) {
      EXPECT_TRUE(WaitUntil([&] { return work.Exists("ulog.txt"); }));
    } else {
      // Absence cannot be polled for, so an installer gets a fixed time in which it would have
      // left its log.
      Sleep(300);
      EXPECT_FALSE(work.Exists("ulog.txt"));
    }
    // Plugs the phone in again for the next case, which uses the same topology.
    topology.unplugged = false;
  }
}

TEST_F(DriverFlowRun, ABatchPackageRunsInItsFolderAndLeavesTheProgramsFolder) {
  PlantInstallers(FixtureOk());
  GivePackage("bat.zip");
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, before);
  AdbSeesThePhone(true);
  EXPECT_TRUE(RunDriverInstall());
  char after[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, after);
  EXPECT_STREQ(before, after);
  // The record is polled because the batch file may still be running when the flow returns.
  EXPECT_TRUE(WaitUntil([&] { return GetFileAttributesA((unpack() + "\\bat-record.txt").c_str()) != INVALID_FILE_ATTRIBUTES; }));
}

// Runs a program and waits for it, for the tests' own clean-up.
void RunAndWait(std::wstring line) {
  // CreateProcessW may write into the command line, so the string is taken by value and passed as
  // a changeable buffer. A program that does not start is passed over in silence.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) return;
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

TEST_F(DriverFlowRun, AnMsiPackageIsInstalledByWindowsInstaller) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string marker = std::string(temp) + "pm-msi-driver\\installed.txt";
  // The marker lies outside the work folder and outlives a run. One left from before would make
  // the wait below pass at once.
  DeleteFileA(marker.c_str());
  PlantInstallers(FixtureOk());
  GivePackage("msi.zip");
  AdbSeesThePhone(true);
  EXPECT_TRUE(RunDriverInstall());
  // The flow gives msiexec a second and goes on; the package installs its file after that.
  EXPECT_TRUE(WaitUntil([&] { return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000)) << marker;
  // Uninstalls without any dialog. It needs the unpacked driver.msi, so it has to run before the
  // fixture removes the work folder.
  RunAndWait(L"msiexec /x \"" + AnsiToCString(unpack()) + L"\\driver.msi\" /qn");
}

TEST_F(DriverFlowRun, AnInstallerNameThatLeavesThePackageOrIsEmptyIsRefused) {
  PlantInstallers(FixtureOk());
  // Both packages unpack to a description whose installer name cannot be used, so the flow fails
  // before any driver installer is started.
  for (const char* name : {"climbing.zip", "nameless.zip"}) {
    SCOPED_TRACE(name);
    GivePackage(name);
    EXPECT_FALSE(RunDriverInstall());
    EXPECT_FALSE(work.Exists("ulog.txt"));
  }
}

TEST_F(DriverFlowRun, TheAdbWaits) {
  AdbSeesThePhone(true);
  EXPECT_TRUE(QueryAdbDevicesAndWait());
  EXPECT_EQ(GetDriverFlowState().waiting.load(), 0);
  AdbSeesThePhone(false);
  EXPECT_FALSE(QueryAdbDevicesAndWait());
  // The device wait counts only an answer that came before its first look; adb's comes later.
  AdbSeesThePhone(true);
  g_devicesDelayMs = 300;
  // Cleared so that a value other than 0 after the call proves that the wait armed its timer.
  GetDriverFlowState().timerId = 0;
  // With adb 300 ms late the call returns false, yet the answer still arrives afterwards and sets
  // deviceSeen.
  EXPECT_FALSE(WaitForAdbDevice());
  EXPECT_NE(GetDriverFlowState().timerId.load(), 0);
  EXPECT_TRUE(WaitUntil([] { return GetDriverFlowState().deviceSeen.load() == 1; }));
  g_devicesDelayMs = 0;
  // Its timer fires and is killed by the window, which asks again.
  EXPECT_TRUE(WaitUntil([&] { return window.Count(WM_TIMER) >= 1; }, 15000));
  EXPECT_TRUE(WaitUntil([] { return GetDriverFlowState().timerId.load() == -1; }));
  // The phone gone (and adb silent): the wait ends at its first walk.
  AdbSeesThePhone(false);
  topology.unplugged = true;
  EXPECT_FALSE(WaitForAdbDevice());
}

// ---- the parts on their own ----

TEST(DriverConfig, ElementsByWindowsAndProcessor) {
  // The architecture numbers are those of Windows: 9 is x64, 6 is Itanium and 0 is x86. Both
  // 64-bit kinds give "win64", and a Windows name that is not matched exactly, case included,
  // falls back to "winxp".
  struct Case {
    const char* os;
    uint16_t architecture;
    const char* osElement;
    const char* architectureElement;
  } cases[] = {
      {"Microsoft Windows 7", 9, "win7", "win64"},        {"Microsoft Windows 7", 0, "win7", "win32"},
      {"Microsoft Windows Vista", 6, "vista", "win64"},   {"Microsoft Windows XP", 0, "winxp", "win32"},
      {"Microsoft Windows 8", 9, "winxp", "win64"},       {"microsoft windows 7", 0, "winxp", "win32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os);
    std::string os, architecture;
    DriverConfigElements(c.os, c.architecture, &os, &architecture);
    EXPECT_EQ(os, c.osElement);
    EXPECT_EQ(architecture, c.architectureElement);
  }
}

TEST(DriverConfig, TypesAndTextsOfEachReadStartEmpty) {
  TempFolder folder;
  auto write = [&](const std::string& xml) { std::ofstream(folder.File("driverConfig.xml"), std::ios::trunc) << xml; };
  // Holds the win7 block twice. The expected "a.exe" shows that the first one is read and
  // "second.exe" is passed over.
  const std::string full =
      "<Any><DriverType>exe</DriverType><win7><win64><DriverName>a.exe</DriverName>"
      "<IsNeedCopyInf>true</IsNeedCopyInf></win64></win7><win7><win64><DriverName>second.exe</DriverName>"
      "</win64></win7></Any>";
  struct Case {
    const char* name;
    std::string xml;
    int type;
    const char* driverName;
    const char* copyInf;
  } cases[] = {
      {"exe", full, kPackageExe, "a.exe", "true"},
      {"msi", "<r><DriverType>msi</DriverType></r>", kPackageMsi, "", ""},
      {"bat", "<r><DriverType>bat</DriverType></r>", kPackageBat, "", ""},
      {"case matters", "<r><DriverType>EXE</DriverType></r>", kPackageOther, "", ""},
      {"no type", "<r><win7><win64><DriverName>x.exe</DriverName></win64></win7></r>", kPackageOther, "x.exe", ""},
      {"unreadable", "<r><DriverType>exe", kPackageOther, "", ""},
  };
  SetProcessorArchitectureOverride(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A full description is read before each case, so a text that the next read does not clear
    // would show up as "a.exe" or "true".
    write(full);
    ASSERT_TRUE(ReadDriverConfig(folder.wpath(), "win7", "win64"));
    write(c.xml);
    EXPECT_EQ(GetDriverPackageType(folder.wpath()), c.type);
    DriverPackageDescription d = GetDriverPackageDescription();
    EXPECT_EQ(d.driverName, c.driverName);
    EXPECT_EQ(d.copyInfFlag, c.copyInf);
  }
  DeleteFileA(folder.File("driverConfig.xml").c_str());
  // A missing file gives its own type, apart from kPackageOther, which stands for a file without a
  // usable type.
  EXPECT_EQ(GetDriverPackageType(folder.wpath()), kPackageNoConfig);
  SetProcessorArchitectureOverride(-1);
}

TEST(DriverConfig, InstallerPathsStayInsideTheFolder) {
  const std::wstring folder = L"C:\\drv\\pkg";
  // "..\pkg2\x.exe" resolves to C:\drv\pkg2\x.exe, which still begins with the text C:\drv\pkg, so
  // comparing plain prefixes would let it through. "sub\..\..\x.exe" goes down once and up twice
  // and also ends outside.
  struct Case {
    const char* name;
    std::wstring path;
  } cases[] = {
      {"setup\\inst.exe", L"C:\\drv\\pkg\\setup\\inst.exe"},
      {"a.msi", L"C:\\drv\\pkg\\a.msi"},
      {"", L""},
      {".", L""},
      {"..\\pkg2\\x.exe", L""},
      {"sub\\..\\..\\x.exe", L""},
      {"C:\\windows\\x.exe", L""},
      {"inst.exe:stream", L""},
      {"\\x.exe", L"C:\\drv\\pkg\\x.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PackageInstallerPath(folder, c.name), c.path);
  }
}

TEST(DriverFlowState, TheNativeArchitectureOfTheDefaultPrefix) {
  // The default prefix is 64-bit.
  EXPECT_EQ(GetNativeProcessorArchitecture(), kArchitectureX64);
  // The override takes the place of the detected value until -1 is set again; left in place, it
  // would reach the tests that follow.
  SetProcessorArchitectureOverride(0);
  EXPECT_EQ(GetNativeProcessorArchitecture(), 0);
  SetProcessorArchitectureOverride(-1);
}

// ---- the wizard closer ----

class Sleeper {
 public:
  // Copies the sleeper as rundll32.exe into a folder of its own, so that several processes with
  // that same name can run side by side.
  Sleeper(const std::string& folder, const char* argument) {
    std::string exe = folder + "\\rundll32.exe";
    CopyFileA(WindowsPath(PM_WIZARD_SLEEPER).c_str(), exe.c_str(), FALSE);
    std::string line = "\"" + exe + "\" " + argument;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
  }
  ~Sleeper() {
    // No process was started. Otherwise it is ended and waited for, so that its program file is
    // free when the folder is removed.
    if (!process_) return;
    TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
  }
  // A wait of zero only asks for the state: a timeout means the process is still there. If it
  // never started, both this and Ended are false.
  bool Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  bool Ended(DWORD ms) const { return process_ && WaitForSingleObject(process_, ms) == WAIT_OBJECT_0; }

 private:
  HANDLE process_ = nullptr;
};

TEST(NewHardwareWizard, OnlyTheWizardsOwnRundll32Ends) {
  // Declared before the sleepers and so destroyed after them, when no process uses the folders any
  // more.
  TempFolder a, b;
  Sleeper plain(a.path(), "sleep");
  Sleeper wizard(b.path(), "wizard");
  // The wizard's window appears some time after its process starts, and closing before that would
  // find nothing.
  ASSERT_TRUE(WaitUntil([] { return FindWindowW(nullptr, kNewHardwareWizardTitle) != nullptr; }, 20000));
  CloseNewHardwareWizard();
  EXPECT_TRUE(wizard.Ended(10000));
  // Both processes have the same program name, so the one to end has to be found through the
  // window and not by name.
  EXPECT_TRUE(plain.Running());
  // Without the window nothing more is ended.
  EXPECT_TRUE(WaitUntil([] { return FindWindowW(nullptr, kNewHardwareWizardTitle) == nullptr; }));
  CloseNewHardwareWizard();
  EXPECT_TRUE(plain.Running());
}

}  // namespace
