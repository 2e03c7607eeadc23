// The server's start as a thread of this process, its main routine, and the redirection of the
// C standard streams to the server's log file.
#include <process.h>
#include <stdio.h>
#include <string.h>

#include "adb/host/adb_host.h"
#include "adb/host/fdevent.h"
#include "adb/host/sysdeps.h"

namespace {

const int kReadinessAttempts = 5;
const DWORD kReadinessWaitMs = 1000;
const DWORD kReadinessPollMs = 10;

AdbServerParts server_parts;
AdbServerStarter server_starter = nullptr;
// The server thread once started. Its event loop and transport registration are the whole
// process's: while it still runs (a slow start the client gave up waiting for), a second start
// waits for its readiness instead of starting a second server over the same state.
HANDLE server_thread = nullptr;

unsigned __stdcall server_thread_main(void*) {
  static char word0[] = "adb";
  static char word1[] = "fork-server";
  static char word2[] = "server";
  static char* words[] = {word0, word1, word2, nullptr};
  try {
    adb(3, words);
  } catch (...) {
    adb_report_unhandled("the server thread");
  }
  return 0;
}

// One readiness attempt: waits at most a second for three bytes. The starting thread holds the
// pipe's write end itself, so a plain read would never end when the server fails to listen.
// 1 on "OK\n", 0 on other bytes, -1 on a failed read, a time-out or an ended server.
int read_readiness(HANDLE pipe, HANDLE thread, bool* server_ended) {
  DWORD waited = 0;
  DWORD available = 0;
  for (;;) {
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      adb_log_trace("could not read ok from ADB Server, error = %ld\n", (long)GetLastError());
      return -1;
    }
    if (available >= 3) break;
    if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) {
      *server_ended = true;
      if (available == 0) {
        adb_log_trace("could not read ok from ADB Server, error = %ld\n", (long)ERROR_BROKEN_PIPE);
        return -1;
      }
      break;
    }
    if (waited >= kReadinessWaitMs) {
      if (available == 0) {
        adb_log_trace("could not read ok from ADB Server, error = %ld\n", (long)WAIT_TIMEOUT);
        return -1;
      }
      break;
    }
    Sleep(kReadinessPollMs);
    waited += kReadinessPollMs;
  }
  char reply[3];
  DWORD got = 0;
  DWORD want = available < 3 ? available : 3;
  if (!ReadFile(pipe, reply, want, &got, nullptr)) {
    adb_log_trace("could not read ok from ADB Server, error = %ld\n", (long)GetLastError());
    return -1;
  }
  if (got != 3 || memcmp(reply, "OK\n", 3) != 0) {
    adb_log_trace("ADB server didn't ACK\n");
    return 0;
  }
  return 1;
}

BOOL WINAPI console_break(DWORD) {
  ExitProcess(0xC000013A);
  return TRUE;
}

}  // namespace

void adb_set_server_parts(const AdbServerParts* parts) {
  server_parts = parts ? *parts : AdbServerParts();
}

void adb_set_server_starter(AdbServerStarter starter) { server_starter = starter; }

int start_server_thread(void) {
  if (server_starter) return server_starter();
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    adb_log_trace("CreatePipe failed with: %u", (unsigned)GetLastError());
    return -1;
  }
  HANDLE previous_output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, write_end);

  if (server_thread && WaitForSingleObject(server_thread, 0) != WAIT_TIMEOUT) {
    CloseHandle(server_thread);
    server_thread = nullptr;
  }
  if (!server_thread) {
    uintptr_t raw = _beginthreadex(nullptr, 0, server_thread_main, nullptr, 0, nullptr);
    if (raw == 0) {
      adb_log_trace("cannot create main adb thread, error %ld\n", (long)GetLastError());
      SetStdHandle(STD_OUTPUT_HANDLE, previous_output);
      CloseHandle(read_end);
      CloseHandle(write_end);
      return -1;
    }
    server_thread = reinterpret_cast<HANDLE>(raw);
  }
  HANDLE thread = server_thread;

  int result = -1;
  bool server_ended = false;
  for (int attempt = 0; attempt < kReadinessAttempts && !server_ended; attempt++) {
    if (read_readiness(read_end, thread, &server_ended) == 1) {
      result = 0;
      break;
    }
    if (!server_ended) Sleep(kReadinessWaitMs);
  }

  // The write end is closed here; standard output must not keep naming a closed handle, whose
  // value the system may hand out again for something else.
  SetStdHandle(STD_OUTPUT_HANDLE, previous_output);
  CloseHandle(read_end);
  CloseHandle(write_end);
  return result;
}

int run_server(int is_daemon, int server_port) {
  SetConsoleCtrlHandler(console_break, TRUE);

  if (server_parts.init_transport_registration) server_parts.init_transport_registration();
  adb_host_role = 1;
  if (server_parts.start_usb) server_parts.start_usb();
  if (server_parts.start_emulator_probe) server_parts.start_emulator_probe();

  char local_name[32];
  snprintf(local_name, sizeof(local_name), "tcp:%d", server_port);
  if (!server_parts.add_forward_listener ||
      server_parts.add_forward_listener(local_name, "*smartsocket*", nullptr) != 0) {
    return 1;
  }

  if (is_daemon) {
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "OK\n", 3, &put, nullptr);
    redirect_standard_streams();
  }
  run_event_loop();
}

void redirect_standard_streams(void) {
  char path[MAX_PATH + 16];
  DWORD n = GetTempPathA(252, path);
  if (n == 0 || n >= 252) path[0] = 0;
  strcat(path, "adb.log");

  freopen("NUL", "rt", stdin);
  if (!freopen(path, "at", stdout)) freopen("NUL", "wt", stdout);
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (!freopen(path, "at", stderr)) freopen("NUL", "wt", stderr);
  setvbuf(stderr, nullptr, _IONBF, 0);
  fprintf(stderr, "--- adb starting (pid %d) ---\n", (int)GetCurrentProcessId());
}
