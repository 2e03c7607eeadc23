// Runs the stand-in hall (pelmarhall.cpp) for a test: copied into the test's folder under a name
// of the test's choosing, with a script, and read back through its log.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/tests/temp_folder.h"

namespace halltest {

// A Unix path of the build as Wine sees it.
inline std::string WindowsPath(std::string unixPath) {
  for (char& c : unixPath)
    if (c == '/') c = '\\';
  return "Z:" + unixPath;
}

// A pipe name no other run uses.
inline std::string UniquePipeName() {
  static int next = 0;
  return "pm_hall_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount()) + "_" +
         std::to_string(++next);
}

class StandInHall {
 public:
  // `program` is the built stand-in (a Unix path), `exeName` the name it runs under.
  StandInHall(const TempFolder& folder, const char* program, const std::string& script,
              const std::string& exeName = "pelmarhall.exe")
      : folder_(folder), pipe_(UniquePipeName()), log_(folder.File(pipe_ + ".log")) {
    const std::string exe = folder.File(exeName);
    CopyFileA(WindowsPath(program).c_str(), exe.c_str(), FALSE);
    const std::string scriptPath = folder.File(pipe_ + ".script");
    folder.WriteAll(pipe_ + ".script", ByteVector(script.begin(), script.end()));
    std::string line = "\"" + exe + "\" " + pipe_ + " \"" + log_ + "\" \"" + scriptPath + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               folder.path().c_str(), &startup, &process))
        << exe;
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    pid_ = process.dwProcessId;
    EXPECT_TRUE(WaitForLine("listening")) << Log();
  }
  ~StandInHall() {
    if (process_) {
      if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 9);
      WaitForSingleObject(process_, 10000);
      CloseHandle(process_);
    }
  }
  StandInHall(const StandInHall&) = delete;
  StandInHall& operator=(const StandInHall&) = delete;

  const std::string& pipe() const { return pipe_; }
  DWORD pid() const { return pid_; }

  std::string Log() const {
    HANDLE f = CreateFileA(log_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::string();
    std::string text(GetFileSize(f, nullptr), '\0');
    DWORD done = 0;
    if (!text.empty()) ReadFile(f, &text[0], static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(f);
    text.resize(done);
    return text;
  }

  // The log's lines, without line ends.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string text = Log();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  // A bounded wait for a whole log line.
  bool WaitForLine(const std::string& line, DWORD limitMs = 30000) const {
    for (DWORD waited = 0; waited < limitMs; waited += 20) {
      for (const std::string& l : Lines())
        if (l == line) return true;
      Sleep(20);
    }
    return false;
  }

  // Lets a "waitfile" line of the script go on.
  void Release(const std::string& step) const { folder_.Touch(step); }
  std::string StepPath(const std::string& step) const { return folder_.File(step); }

  // The hall's exit code after a bounded wait, 0xDEAD when it still runs.
  DWORD ExitCode(DWORD limitMs = 30000) const {
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(process_, limitMs) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  const TempFolder& folder_;
  std::string pipe_;
  std::string log_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

}  // namespace halltest
