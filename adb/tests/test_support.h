// Shared pieces of the host's tests: WinSock start, child programs beside the test program,
// and a child that holds a TCP port.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "adb/host/sysdeps_internal.h"

namespace adbtest {

inline void start_winsock() {
  static bool started = false;
  if (started) return;
  WSADATA data;
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  started = true;
}

// The local port of a socket descriptor.
inline int local_port(int fd) {
  sockaddr_in addr;
  int len = sizeof(addr);
  getsockname(_fh_from_int(fd)->u.socket, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

inline std::wstring exe_dir() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

// A child program of this test; only processes started here are ever ended by the tests.
class Child {
 public:
  Child() = default;
  ~Child() {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool start(const std::wstring& program, const std::wstring& arguments) {
    std::wstring path = exe_dir() + program;
    std::wstring line = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(path.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
      return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    return true;
  }

  // The exit code, or -2 when it did not end within the time.
  long wait(DWORD ms) {
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -2;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return (long)code;
  }

  bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  DWORD pid() const { return pid_; }
  HANDLE handle() const { return process_; }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Starts "adbhost_port_holder.exe", which listens on 127.0.0.1 at the port for at most a minute.
// False when the port could not be held (another program has it).
inline bool hold_port(Child& child, int port) {
  wchar_t event_name[64];
  swprintf(event_name, 64, L"adbhost-holder-%lu-%d", GetCurrentProcessId(), port);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event_name);
  wchar_t arguments[128];
  swprintf(arguments, 128, L"%d %ls", port, event_name);
  bool held = false;
  if (child.start(L"adbhost_port_holder.exe", arguments)) {
    HANDLE both[2] = {ready, child.handle()};
    held = WaitForMultipleObjects(2, both, FALSE, 20000) == WAIT_OBJECT_0;
  }
  CloseHandle(ready);
  return held;
}

// A port these tests lock for themselves (CTest and machine-wide) that something else holds:
// the tests fail rather than run against a server they did not start.
inline std::string held_by_another(int port) {
  return "port " + std::to_string(port) +
         " is held by a program this test did not start, although the test holds the port's lock";
}

}  // namespace adbtest
