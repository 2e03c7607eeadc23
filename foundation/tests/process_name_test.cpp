// Finding and ending processes by name, with a small waiting program copied under chosen names
// and run under Wine. The names are unique to this test, so that nothing else is ended.
#include "foundation/general.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs copies of the sleeper, which must lie beside the test program, from a temporary directory
// of its own. started_, dirs_ and files_ record what Run creates, so that TearDown can undo it.
class ProcessNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring exeDir = GetExeDirW();
    sleeper_ = exeDir + L"\\process_sleeper.exe";
    ASSERT_NE(GetFileAttributesW(sleeper_.c_str()), INVALID_FILE_ATTRIBUTES);
    wchar_t tmp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
    // The process id keeps test runs at the same time out of each other's directory.
    root_ = std::wstring(tmp) + L"pm_procs_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  }

  void TearDown() override {
    for (PROCESS_INFORMATION& pi : started_) {
      TerminateProcess(pi.hProcess, 0);
      // Termination completes later than the call, and the file of a running program cannot be
      // deleted.
      WaitForSingleObject(pi.hProcess, 5000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    for (const std::wstring& f : files_) DeleteFileW(f.c_str());
    // RemoveDirectoryW takes only empty directories, so the files go first and the root last.
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) RemoveDirectoryW(it->c_str());
    RemoveDirectoryW(root_.c_str());
  }

  // Copies the sleeper to <root>\<sub>\<name> and starts it.
  PROCESS_INFORMATION Run(const std::wstring& sub, const std::wstring& name) {
    std::wstring dir = root_ + L"\\" + sub;
    CreateDirectoryW(dir.c_str(), nullptr);
    dirs_.push_back(dir);
    std::wstring path = dir + L"\\" + name;
    EXPECT_TRUE(CopyFileW(sleeper_.c_str(), path.c_str(), FALSE));
    files_.push_back(path);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // The quotes keep a path with spaces together. CreateProcessW may write to the command line,
    // hence the modifiable buffer.
    std::wstring cmd = L"\"" + path + L"\"";
    EXPECT_TRUE(CreateProcessW(path.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    // TearDown closes these handles, so callers must not close the returned copies.
    started_.push_back(pi);
    return pi;
  }

  // Processes appear in the snapshot once they run; wait for the expected count.
  int WaitForCount(const char* name, int expected) {
    // Polls up to 500 times, 10 ms apart, and returns the last count, so a failed check shows what
    // was found.
    int n = 0;
    for (int i = 0; i < 500; ++i) {
      n = FindProcessesByName(name, nullptr);
      if (n == expected) break;
      Sleep(10);
    }
    return n;
  }

  std::wstring sleeper_;
  std::wstring root_;
  std::vector<std::wstring> dirs_;
  std::vector<std::wstring> files_;
  std::vector<PROCESS_INFORMATION> started_;
};

TEST(IsExeBaseName, LowerCasesTheFileNameOnly) {
  const struct {
    const char* path;
    const char* name;
    bool match;
  } cases[] = {
      {"C:\\Program Files\\X\\norb.exe", "norb.exe", true},
      {"NORB.EXE", "norb.exe", true},
      {"C:\\A\\Norb.Exe", "norb.exe", true},
      {"C:\\A\\norb.exe", "NORB.EXE", false},  // the given name is not lower-cased
      {"C:\\norb.exe\\other.exe", "norb.exe", false},
      {"C:\\A\\xnorb.exe", "norb.exe", false},
      {"C:\\A\\", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsExeBaseName(c.path, c.name), c.match) << c.path;
  // The limit is 255 characters: a name of 256 is refused even against itself.
  std::string longName(256, 'a');
  EXPECT_FALSE(IsExeBaseName(longName.c_str(), longName.c_str()));
  std::string maxName(255, 'a');
  EXPECT_TRUE(IsExeBaseName(maxName.c_str(), maxName.c_str()));
}

TEST_F(ProcessNames, FindIgnoresTheFileNameCaseAndKillEndsEveryInstance) {
  // The names differ only in case, which Windows file names ignore, so each copy needs its own
  // directory.
  PROCESS_INFORMATION lower = Run(L"a", L"pmsleeper.exe");
  PROCESS_INFORMATION upper = Run(L"b", L"PMSLEEPER.EXE");
  PROCESS_INFORMATION other = Run(L"c", L"pmother.exe");
  ASSERT_EQ(WaitForCount("pmsleeper.exe", 2), 2);
  ASSERT_EQ(WaitForCount("pmother.exe", 1), 1);

  // The made-up id shows that the search replaces the set's contents instead of adding to them.
  std::set<DWORD> ids = {12345};
  EXPECT_EQ(FindProcessesByName("pmsleeper.exe", &ids), 2);
  EXPECT_EQ(ids, (std::set<DWORD>{lower.dwProcessId, upper.dwProcessId}));
  EXPECT_EQ(FindProcessesByName("PMSLEEPER.EXE", &ids), 0);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(FindProcessesByName("pmsleeper", nullptr), 0);

  EXPECT_EQ(KillProcessesByName("pmsleeper.exe"), 2);
  for (HANDLE h : {lower.hProcess, upper.hProcess}) {
    // The open handle keeps the exit code readable after the process has ended.
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    // Tells the kill apart from the sleeper's own return value and from TearDown, which both give
    // 0.
    EXPECT_EQ(code, 0xFFFFFFFFu);
  }
  EXPECT_EQ(WaitForCount("pmsleeper.exe", 0), 0);
  // Other names are left alone.
  EXPECT_EQ(WaitForSingleObject(other.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(KillProcessesByName("pmsleeper.exe"), 0);
  EXPECT_EQ(KillProcessesByName("pmother.exe"), 1);
  EXPECT_EQ(WaitForSingleObject(other.hProcess, 10000), WAIT_OBJECT_0);
}

}  // namespace
