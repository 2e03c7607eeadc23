// The installer's search, tree walk, argument rules and log file, in-process over a fake device
// tree.
#include "tools/driver-installer/driver_installer.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "foundation/general.h"
#include "foundation/tests/temp_folder.h"
#include "tools/driver-installer/testbuild/fake_backend.h"

namespace {

std::wstring Wide(const std::string& text) { return AnsiToCString(text); }

// A set, because one INF is tried on several nodes or ids: repeats and order drop out, and only
// which files were tried is compared.
std::set<std::wstring> UpdatedInfs(const FakeDriverBackend& backend) {
  std::set<std::wstring> infs;
  for (const auto& u : backend.Updates()) infs.insert(u.infPath);
  return infs;
}

// One top node with two hardware ids, the more specific first. There is no update line, so updates
// fail by default until a test appends its own.
constexpr char kOneNode[] =
    "node USB\\VID_1234&PID_5678\\SERIAL\n"
    "hwid USB\\VID_1234&PID_5678\\SERIAL USB\\VID_1234&PID_5678&REV_0100\n"
    "hwid USB\\VID_1234&PID_5678\\SERIAL USB\\VID_1234&PID_5678\n";
const std::wstring kDevice = L"USB\\VID_1234&PID_5678\\SERIAL";

// The rule looks at the last three characters, which must be "inf" or "INF" exactly. So "noextinf"
// passes without a dot, while the mixed case of "c.Inf" and names shorter than three characters do
// not.
TEST(DriverInstaller, InfNames) {
  struct Case {
    const wchar_t* name;
    bool tried;
  } cases[] = {
      {L"a.inf", true}, {L"b.INF", true}, {L"c.Inf", false}, {L"d.infx", false},
      {L"e.iNF", false}, {L"noextinf", true}, {L"in", false}, {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CStringToAnsi(c.name));
    EXPECT_EQ(IsInfFileName(c.name), c.tried);
  }
}

// Runs the same folder once with every update succeeding and once with every update failing. The
// set of files tried must be the same both times, which shows that a success does not end the
// search.
TEST(DriverInstaller, EveryInfOfTheFolderAndItsSubFoldersIsTriedEvenAfterASuccess) {
  TempFolder folder;
  for (const char* name : {"a.inf", "b.INF", "c.Inf", "d.infx", "readme.txt"}) folder.Touch(name);
  CreateDirectoryA(folder.File("sub").c_str(), nullptr);
  // "sub" holds no INF of its own, so e.inf is found only if the search goes on down through a
  // folder without a match.
  CreateDirectoryA(folder.File("sub\\deeper").c_str(), nullptr);
  folder.Touch("sub\\deeper\\e.inf");
  for (const char* outcome : {"update * ok\n", "update * fail 2\n"}) {
    SCOPED_TRACE(outcome);
    FakeDriverBackend backend;
    ASSERT_TRUE(backend.Load(std::string(kOneNode) + outcome));
    int result = FindInfAndInstall(backend, Wide(folder.path()), kDevice);
    // "update * " is nine characters long, so index 9 is the first letter of the outcome: 'o' for
    // ok, 'f' for fail.
    EXPECT_EQ(result != 0, outcome[9] == 'o');
    std::wstring base = Wide(folder.path()) + L"\\";
    EXPECT_EQ(UpdatedInfs(backend),
              (std::set<std::wstring>{base + L"a.inf", base + L"b.INF", base + L"sub\\deeper\\e.inf"}));
    for (const auto& u : backend.Updates()) {
      EXPECT_EQ(u.hardwareId, L"USB\\VID_1234&PID_5678&REV_0100");  // the first id of the list
      EXPECT_EQ(u.flags, 1u);                                       // forced
    }
  }
}

// Only HW_MTP has an outcome line, so the other updates fail by default. The result is still 1:
// one success among the three is enough, and the failure on the node itself does not keep its
// children from being tried.
TEST(DriverInstaller, TheNodeAndItsDirectChildrenAreUpdatedNotItsGrandchildren) {
  FakeDriverBackend backend;
  ASSERT_TRUE(backend.Load(
      "node ROOT\\PHONE\\1\n"
      "node ROOT\\PHONE\\1\\ADB ROOT\\PHONE\\1\n"
      "node ROOT\\PHONE\\1\\MTP ROOT\\PHONE\\1\n"
      "node ROOT\\PHONE\\1\\ADB\\INNER ROOT\\PHONE\\1\\ADB\n"
      "node ROOT\\OTHER\n"
      "node ROOT\\OTHER\\CHILD ROOT\\OTHER\n"
      "hwid ROOT\\PHONE\\1 HW_PHONE\n"
      "hwid ROOT\\PHONE\\1\\ADB HW_ADB\n"
      "hwid ROOT\\PHONE\\1\\MTP HW_MTP\n"
      "hwid ROOT\\PHONE\\1\\ADB\\INNER HW_INNER\n"
      "hwid ROOT\\OTHER\\CHILD HW_OTHER\n"
      "update HW_MTP ok\n"));
  // Instance ids are compared without regard to case.
  EXPECT_EQ(InstallInfOnDeviceTree(backend, L"x.inf", L"root\\phone\\1"), 1);
  std::vector<std::wstring> ids;
  for (const auto& u : backend.Updates()) ids.push_back(u.hardwareId);
  // A vector, since order counts here: the node first, then its children as listed. HW_INNER is
  // missing as a grandchild and HW_OTHER as part of another tree.
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"HW_PHONE", L"HW_ADB", L"HW_MTP"}));
  FakeDriverBackend none;
  ASSERT_TRUE(none.Load(kOneNode));
  EXPECT_EQ(InstallInfOnDeviceTree(none, L"x.inf", L"USB\\NOT\\THERE"), 0);
  EXPECT_TRUE(none.Updates().empty());
}

TEST(DriverInstaller, Arguments) {
  // 259 characters and the terminating null just fill a MAX_PATH buffer of 260; one more character
  // must be refused, not cut.
  std::wstring longest(259, L'a'), tooLong(260, L'a');
  struct Case {
    std::wstring line;
    bool ok;
    std::wstring location, id;
  } cases[] = {
      {L"\"C:\\drv\" \"USB\\VID_1\\2\"", true, L"C:\\drv", L"USB\\VID_1\\2"},
      {L"ignored \"C:\\drv\"between\"USB\\1\" after", true, L"C:\\drv", L"USB\\1"},
      {L"\"\" \"\"", true, L"", L""},
      {L"C:\\drv USB\\1", false, L"", L""},
      {L"\"C:\\drv\" USB\\1", false, L"", L""},
      {L"\"C:\\drv\" \"USB\\1", false, L"", L""},
      {L"\"" + longest + L"\" \"" + longest + L"\"", true, longest, longest},
      {L"\"" + tooLong + L"\" \"USB\\1\"", false, L"", L""},
      {L"\"C:\\drv\" \"" + tooLong + L"\"", false, L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CStringToAnsi(c.line.substr(0, 40)));
    std::wstring location, id;
    ASSERT_EQ(ParseInstallerArguments(c.line, &location, &id), c.ok);
    // The outputs are compared only after a success; their content after a refusal is left open.
    if (c.ok) {
      EXPECT_EQ(location, c.location);
      EXPECT_EQ(id, c.id);
    }
  }
}

// Runs the worker's thread function with a temporary folder as the current directory, so that the
// ulog.txt it writes lands there and the tests can read it back.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCurrentDirectoryW(MAX_PATH, saved_);
    SetCurrentDirectoryA(folder_.path().c_str());
  }
  // This runs before folder_ is destroyed, which matters because Windows does not remove a folder
  // that is a process's current directory. Tests with relative paths also need the old directory
  // back.
  void TearDown() override { SetCurrentDirectoryW(saved_); }

  // Runs the worker to its end on this thread.
  int Run(FakeDriverBackend& backend, const std::wstring& commandLine) {
    WorkerRecord record;
    record.backend = &backend;
    record.commandLine = commandLine;
    // A direct call, not a new thread, so the record on this stack outlives its use and the result
    // is ready on return.
    DriverUpdateThread(&record);
    EXPECT_TRUE(record.done);
    return record.result;
  }

  std::wstring Quoted(const std::string& location) {
    return L"\"" + Wide(location) + L"\" \"" + kDevice + L"\"";
  }

  TempFolder folder_;
  wchar_t saved_[MAX_PATH];
};

// An unusable command line, a missing folder and failed updates share one exit code,
// kInstallerNothing. Only a missing library has its own, and it wins even where the fixture would
// let the updates succeed.
TEST_F(Worker, ExitCodes) {
  folder_.Touch("a.inf");
  struct Case {
    const char* fixture;
    std::wstring commandLine;
    int result;
  } cases[] = {
      {"update * ok\n", Quoted(folder_.path()), kInstallerInstalled},
      {"update * fail E000020B\n", Quoted(folder_.path()), kInstallerNothing},
      {"update * ok\nnolibrary\n", Quoted(folder_.path()), kInstallerNoLibrary},
      {"update * ok\n", Quoted(folder_.File("missing")), kInstallerNothing},
      {"update * ok\n", L"no quotes at all", kInstallerNothing},
      // A file is tried as the one INF, under the same name rule.
      {"update * ok\n", Quoted(folder_.File("a.inf")), kInstallerInstalled},
      {"update * ok\n", Quoted(folder_.File("ulog.txt")), kInstallerNothing},
      {"update * ok\n", L"\"" + std::wstring(260, L'x') + L"\" \"" + kDevice + L"\"", kInstallerNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + CStringToAnsi(c.commandLine));
    // A fresh backend for each case, since Load adds to what is already there and would carry
    // nodes and outcomes over.
    FakeDriverBackend backend;
    ASSERT_TRUE(backend.Load(std::string(kOneNode) + c.fixture));
    EXPECT_EQ(Run(backend, c.commandLine), c.result);
  }
}

// The first line is the longer one on purpose: overwriting without truncating would leave its tail
// behind the second.
TEST_F(Worker, TheLogHoldsOnlyTheLastCommandLine) {
  FakeDriverBackend backend;
  ASSERT_TRUE(backend.Load(kOneNode));
  Run(backend, L"\"first run with a longer line\" \"x\"");
  Run(backend, L"\"second\" \"y\"");
  ByteVector log = folder_.ReadAll("ulog.txt");
  EXPECT_EQ(std::string(log.begin(), log.end()), "\"second\" \"y\"");
}

TEST_F(Worker, ALogThatIsLinkedElsewhereIsNotWritten) {
  folder_.WriteAll("ulog.txt", ByteVector{'o', 'l', 'd'});
  // Both names now lead to one file, so a write through ulog.txt would show up in elsewhere.txt.
  ASSERT_TRUE(CreateHardLinkA(folder_.File("elsewhere.txt").c_str(), folder_.File("ulog.txt").c_str(), nullptr));
  EXPECT_FALSE(WriteCommandLineLog(L"\"a\" \"b\""));
  FakeDriverBackend backend;
  ASSERT_TRUE(backend.Load(std::string(kOneNode) + "update * ok\n"));
  folder_.Touch("a.inf");
  // The run goes on without its log.
  EXPECT_EQ(Run(backend, Quoted(folder_.path())), kInstallerInstalled);
  // Read after both the direct call and the full run, so it covers the two ways to the log.
  ByteVector kept = folder_.ReadAll("elsewhere.txt");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
}

// The texts are compared to the letter. ERROR_ACCESS_DENIED shows what an error without a text of
// its own gets.
TEST(DriverInstaller, UpdateErrorTraces) {
  struct Case {
    DWORD error;
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "File not found"},     {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS"},
      {ERROR_INVALID_FLAGS, "ERROR_INVALID_FLAGS"}, {0xE000020B, "ERROR_NO_SUCH_DEVINST"},
      {0xE0000235, "ERROR_IN_WOW64"},               {ERROR_ACCESS_DENIED, "unknow error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(UpdateErrorText(c.error), c.text);
  }
}

// The fixture folder is made on the Unix side before this test runs: "inner" holds a.inf and
// "loop", a symbolic link back to "inner" itself.
TEST(DriverInstaller, ALinkedFolderIsNotEntered) {
  const char* fixture = "symlink_fixture\\inner";
  // For a symbolic link this gives the attributes of the link itself, not of its target. An
  // ordinary folder named "loop" would prove nothing, hence the check for a reparse point.
  DWORD attributes = GetFileAttributesA((std::string(fixture) + "\\loop").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the fixture folder was not made";
  ASSERT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  FakeDriverBackend backend;
  ASSERT_TRUE(backend.Load(std::string(kOneNode) + "update * fail 2\n"));
  FindInfAndInstall(backend, Wide(fixture), kDevice);
  // Had the link been followed, a.inf would appear again under a path with "loop" in it, and the
  // set would hold more than one entry.
  EXPECT_EQ(UpdatedInfs(backend), (std::set<std::wstring>{Wide(fixture) + L"\\a.inf"}));
}

}  // namespace
