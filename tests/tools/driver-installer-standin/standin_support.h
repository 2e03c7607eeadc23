// For tests that use the stand-in driver installer: plant it under the installer's names with a
// plan, start it, and wait (bounded) for what it records. PM_OSTREL_STANDIN_PATH is the built
// program's path on the build machine (see this folder's CMakeLists.txt).
#pragma once

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/driver-installer-standin/standin_files.h"

namespace standin {

// The program's path as Windows sees it (the build tree through drive Z:).
inline std::string BuiltProgram() {
  std::string path = std::string("Z:") + PM_OSTREL_STANDIN_PATH;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Copies the stand-in into folder as each of names (for example "Ostrel32.exe", "Ostrel64.exe")
// and writes its plan beside them.
inline bool Plant(const std::string& folder, const std::vector<std::string>& names,
                  const std::vector<StandinPlanLine>& plan) {
  for (const std::string& name : names)
    if (!CopyFileA(BuiltProgram().c_str(), (folder + "\\" + name).c_str(), FALSE)) return false;
  std::ofstream out(folder + "\\" + kStandinPlanFile, std::ios::binary | std::ios::trunc);
  out << StandinPlanText(plan);
  return static_cast<bool>(out);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The record's lines, in order.
inline std::vector<std::string> RecordLines(const std::string& currentFolder) {
  std::vector<std::string> lines;
  std::istringstream in(ReadText(currentFolder + "\\" + kStandinRecordFile));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline size_t CountRecorded(const std::string& currentFolder, const std::string& line) {
  size_t n = 0;
  for (const std::string& l : RecordLines(currentFolder)) n += l == line;
  return n;
}

// Waits until the record holds the line at least `times` times; false after timeoutMs.
inline bool WaitForRecord(const std::string& currentFolder, const std::string& line, size_t times = 1,
                          DWORD timeoutMs = 10000) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (CountRecorded(currentFolder, line) >= times) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(20);
  }
}

// A started installer; the process is ended when the object goes and it still runs.
class Process {
 public:
  // Starts program with the two quoted arguments, in currentFolder.
  Process(const std::string& program, const std::string& arguments, const std::string& currentFolder) {
    std::string line = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, currentFolder.c_str(),
                       &startup, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
  }
  ~Process() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return process_ != nullptr; }
  bool running() const { return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // The exit code once it ended within timeoutMs, -1 otherwise.
  long WaitForExit(DWORD timeoutMs = 10000) const {
    if (process_ == nullptr || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
  }

 private:
  HANDLE process_ = nullptr;
};

}  // namespace standin
