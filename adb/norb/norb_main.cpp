// norb.exe: the adb executable shipped beside the program, a console build of the same
// debug-bridge host. The program starts it with "start-server" when no adb server runs; that must
// leave a server running after this process ends, so the server is started as a detached process
// of its own ("norb.exe fork-server server") whose readiness "OK" is awaited here. The server
// never ends the process that holds the server port: the port's owner is never looked up.
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"
#include "adb/usb/transport_usb.h"

namespace {

const int kReadinessAttempts = 5;
const DWORD kReadinessWaitMs = 1000;
const DWORD kReadinessPollMs = 10;

// No table: the holder of the server port is never found, so never ended.
int no_tcp_table(DWORD**, int*) { return -1; }

void print_output(void*, const char* text, size_t length) {
  fwrite(text, 1, length, stdout);
  fflush(stdout);
}

void print_notice(void*, int, const wchar_t* text, int, int) {
  if (!text) return;
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return;
  std::string narrow(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], n, nullptr, nullptr);
  fprintf(stderr, "%s\n", narrow.c_str());
}

// 1 on "OK\n", 0 on other bytes, -1 when nothing came within the attempt's time or the pipe ended.
int read_readiness(HANDLE pipe, HANDLE process, bool* ended) {
  DWORD available = 0;
  for (DWORD waited = 0;; waited += kReadinessPollMs) {
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      *ended = true;
      if (available == 0) return -1;
      break;
    }
    if (available >= 3) break;
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) *ended = true;
    if (*ended || waited >= kReadinessWaitMs) {
      if (available == 0) return -1;
      break;
    }
    Sleep(kReadinessPollMs);
  }
  char reply[3];
  DWORD got = 0;
  if (!ReadFile(pipe, reply, available < 3 ? available : 3, &got, nullptr)) return -1;
  return got == 3 && memcmp(reply, "OK\n", 3) == 0 ? 1 : 0;
}

// Starts "<this program> fork-server server" detached, with its standard output on a pipe, and
// waits for its "OK\n". 0 when it came, -1 otherwise.
int start_detached_server(void) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return -1;

  // The server must not keep this program's own standard handles open: whoever reads them
  // would wait for the end of the server instead of the end of this program.
  const DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD which : kStandard) {
    HANDLE handle = GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
  }

  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return -1;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr);

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device;
  startup.hStdOutput = write_end;
  startup.hStdError = null_device;
  std::wstring command_line = L"\"" + std::wstring(self) + L"\" fork-server server";
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessW(self, &command_line[0], nullptr, nullptr, TRUE,
                                DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                                &startup, &process);
  // Only the server keeps the write end: its end of the pipe shows here as a broken pipe.
  CloseHandle(write_end);
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
  if (!started) {
    CloseHandle(read_end);
    fprintf(stderr, "* failed to start daemon (error %lu) *\n", (unsigned long)GetLastError());
    return -1;
  }
  CloseHandle(process.hThread);

  int result = -1;
  bool ended = false;
  for (int attempt = 0; attempt < kReadinessAttempts && !ended; attempt++) {
    int r = read_readiness(read_end, process.hProcess, &ended);
    if (r == 1) {
      result = 0;
      break;
    }
    if (r == 0) break;
  }
  CloseHandle(read_end);
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  set_tcp_table_reader(no_tcp_table);
  adb_install_server_parts_with_usb();
  adb_set_server_starter(start_detached_server);
  AdbOutputTarget target;
  target.context = nullptr;
  target.post_result = print_notice;
  target.append_output = print_output;
  adb_set_output_target(&target);
  try {
    return adb(argc, argv);
  } catch (...) {
    fprintf(stderr, "norb: the command ended with an exception\n");
    return 1;
  }
}
