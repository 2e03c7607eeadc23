// Starts the main program and ends it the way its user does, for scripts/run.sh.
//   program_control.exe start HANDLE_FILE PROGRAM [ARGUMENTS]
//     starts PROGRAM in its own folder, waits (up to two minutes) for its visible window
//     "Morvane", writes the window's handle into HANDLE_FILE, prints "window shown", then waits
//     for the program to end and ends with the program's exit code (2 when the window never
//     showed: the program is then ended).
//   program_control.exe exit HANDLE_FILE
//     posts the tray menu's exit command (32785) to that window, as the menu does.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cwchar>
#include <string>

namespace {

constexpr UINT kTrayExitCommand = 32785;
constexpr DWORD kWindowWaitMs = 120000;

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindProgramWindow(HWND window, LPARAM param) {
  Search* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  if (pid == search->pid && IsWindowVisible(window) && std::wcscmp(title, L"Morvane") == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

int Start(const wchar_t* handleFile, const wchar_t* program, int argc, wchar_t** argv) {
  std::wstring line = std::wstring(L"\"") + program + L"\"";
  for (int i = 0; i < argc; ++i) line += std::wstring(L" ") + argv[i];
  std::wstring folder = program;
  folder = folder.substr(0, folder.find_last_of(L"\\/"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process)) {
    std::fprintf(stderr, "cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  Search search{process.dwProcessId, nullptr};
  for (DWORD waited = 0; !search.found && waited < kWindowWaitMs; waited += 50) {
    EnumWindows(&FindProgramWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found || WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  if (!search.found) {
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 2);
      std::fprintf(stderr, "the program's window did not show\n");
    } else {
      GetExitCodeProcess(process.hProcess, &code);
      std::fprintf(stderr, "the program ended with %lu before its window showed\n", code);
    }
    CloseHandle(process.hProcess);
    return 2;
  }
  FILE* file = _wfopen(handleFile, L"w");
  if (file) {
    std::fprintf(file, "%lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(search.found)));
    std::fclose(file);
  }
  std::printf("window shown\n");
  std::fflush(stdout);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  std::printf("the program ended with %lu\n", code);
  std::fflush(stdout);
  return static_cast<int>(code);
}

int Exit(const wchar_t* handleFile) {
  FILE* file = _wfopen(handleFile, L"r");
  unsigned long value = 0;
  const bool read = file && std::fscanf(file, "%lu", &value) == 1;
  if (file) std::fclose(file);
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  if (!read || !IsWindow(window)) {
    std::fprintf(stderr, "no program window to end\n");
    return 1;
  }
  return PostMessageW(window, WM_COMMAND, MAKEWPARAM(kTrayExitCommand, 0), 0) ? 0 : 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 64;
  if (argc >= 4 && std::wcscmp(argv[1], L"start") == 0) return Start(argv[2], argv[3], argc - 4, argv + 4);
  if (argc == 3 && std::wcscmp(argv[1], L"exit") == 0) return Exit(argv[2]);
  std::fprintf(stderr, "usage: program_control start HANDLE_FILE PROGRAM [ARGUMENTS] | exit HANDLE_FILE\n");
  return 64;
}
