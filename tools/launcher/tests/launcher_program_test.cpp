// The launcher run for real beside a stand-in main program, in a folder of its own. It ends and
// waits for processes by name, so these tests take the lock every run of the main program takes.
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/tests/temp_folder.h"
#include "tests/tools/hall-stub/stand_in_hall.h"

namespace {

using halltest::WindowsPath;

constexpr DWORD kBoundMs = 30000;
constexpr DWORD kEndedByLauncher = static_cast<DWORD>(-1);

bool WaitUntil(const std::function<bool()>& ready, DWORD limitMs = kBoundMs) {
  for (DWORD waited = 0; waited < limitMs; waited += 20) {
    if (ready()) return true;
    Sleep(20);
  }
  return ready();
}

bool Running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

class LauncherProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CopyFileA(WindowsPath(PM_LAUNCHER).c_str(), folder_.File("PelmarMorvane.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(WindowsPath(PM_UI_STAND_IN).c_str(), folder_.File("PelmarMorvaneUI.exe").c_str(), FALSE));
  }
  void TearDown() override {
    folder_.Touch("ui_end_all.txt");
    for (HANDLE process : launchers_) {
      if (WaitForSingleObject(process, kBoundMs) != WAIT_OBJECT_0) TerminateProcess(process, 9);
      CloseHandle(process);
    }
    // The stand-ins look for the end file every 50 ms and the folder goes with this fixture: one
    // that missed the file would run on for two minutes, holding this program's output streams,
    // which Wine hands to every program started from here.
    for (const auto& ui : Started()) {
      HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, ui.first);
      if (!process) continue;
      if (WaitForSingleObject(process, kBoundMs) != WAIT_OBJECT_0) TerminateProcess(process, 9);
      CloseHandle(process);
    }
  }

  HANDLE StartLauncher(const std::string& arguments) {
    const std::string exe = folder_.File("PelmarMorvane.exe");
    std::string line = "\"" + exe + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder_.path().c_str(),
                               &startup, &process));
    CloseHandle(process.hThread);
    launchers_.push_back(process.hProcess);
    return process.hProcess;
  }

  // The stand-ins started so far: process id -> command line.
  std::map<DWORD, std::string> Started() const {
    std::map<DWORD, std::string> started;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(folder_.File("ui_started_*.txt").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return started;
    do {
      const std::string name = found.cFileName;
      const DWORD pid = std::stoul(name.substr(11, name.size() - 15));
      ByteVector bytes = folder_.ReadAll(name);
      started[pid] = std::string(bytes.begin(), bytes.end());
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return started;
  }

  std::map<DWORD, std::string> WaitForStarted(size_t count) {
    WaitUntil([&] { return Started().size() >= count; });
    return Started();
  }

  // The stand-in's own handle, to see whether it still runs.
  static HANDLE Open(DWORD pid) { return OpenProcess(SYNCHRONIZE, FALSE, pid); }
  void End(DWORD pid) { folder_.Touch("ui_end_" + std::to_string(pid) + ".txt"); }

  static DWORD ExitCode(HANDLE process) {
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(process, kBoundMs) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    return code;
  }

  TempFolder folder_;
  std::vector<HANDLE> launchers_;
};

TEST_F(LauncherProgram, StartsTheMainProgramWithTheJoinedArgumentsAndWaitsForIt) {
  HANDLE launcher = StartLauncher("\"a b\" c");
  std::map<DWORD, std::string> started = WaitForStarted(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started.begin()->second, "a b c");
  EXPECT_TRUE(Running(launcher)) << "it waits while the main program runs";
  End(started.begin()->first);
  EXPECT_EQ(ExitCode(launcher), 0u);
}

TEST_F(LauncherProgram, RegserverEndsTheLauncherAtOnce) {
  HANDLE launcher = StartLauncher("regserver");
  EXPECT_EQ(ExitCode(launcher), 0u);
  std::map<DWORD, std::string> started = WaitForStarted(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started.begin()->second, "regserver");
  HANDLE ui = Open(started.begin()->first);
  EXPECT_TRUE(ui && Running(ui)) << "the main program runs on";
  if (ui) CloseHandle(ui);
}

TEST_F(LauncherProgram, ASecondLauncherEndsTheFirstAndWaitsForBothMainPrograms) {
  HANDLE first = StartLauncher("first");
  ASSERT_EQ(WaitForStarted(1).size(), 1u);
  // A launcher ends the others once, a second after its own start; two started closer than that
  // may end each other. The first one is given that second before the next comes.
  Sleep(2000);
  HANDLE second = StartLauncher("second");
  std::map<DWORD, std::string> started = WaitForStarted(2);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(ExitCode(first), kEndedByLauncher);
  EXPECT_TRUE(Running(second));
  for (const auto& ui : started) {
    if (ui.second == "first") End(ui.first);
  }
  EXPECT_TRUE(Running(second)) << "the second main program still runs";
  for (const auto& ui : started) {
    if (ui.second == "second") End(ui.first);
  }
  EXPECT_EQ(ExitCode(second), 0u);
}

// Wine's firewall answers "not authorised" for every path: the main program is started
// elevated, which Wine does as an ordinary start.
TEST_F(LauncherProgram, SilenceWithoutTheEntryStartsTheMainProgramElevated) {
  HANDLE launcher = StartLauncher("silence");
  std::map<DWORD, std::string> started = WaitForStarted(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started.begin()->second, "silence runasadmin");
  End(started.begin()->first);
  EXPECT_EQ(ExitCode(launcher), 0u);
}

}  // namespace
