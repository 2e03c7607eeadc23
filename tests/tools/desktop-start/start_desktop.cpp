// Brings up the Wine prefix's desktop process before any test runs and keeps it up for the run.
//
// Wine starts the desktop (explorer.exe /desktop) from the first program that needs a window, and
// that process inherits the program's standard error: a desktop started by a window test keeps
// the test's output pipe open for as long as it lives, and CTest, waiting for the end of that
// pipe, counts the passed test as timed out. Wine also ends the desktop about a second after the
// last program attached to it has ended, so a desktop brought up once before the tests is gone by
// the next gap between window tests, and the window test after that gap starts a new one.
// Started by the test script with its streams sent to /dev/null, this program brings the desktop
// up, tells the script by creating the file named on its command line, and then stays attached to
// the desktop until the script's end stops the prefix's programs.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"PmStartDesktop";
  RegisterClassW(&windowClass);
  // A top-level window (not message-only) is what makes the desktop process start.
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr,
                                instance, nullptr);
  const bool desktop = GetDesktopWindow() != nullptr;
  // No window of ours stays for the tests to come across; the process alone keeps the desktop.
  if (window != nullptr) DestroyWindow(window);
  if (!desktop || window == nullptr) return 1;
  if (commandLine == nullptr || *commandLine == L'\0') return 0;
  HANDLE ready = CreateFileW(commandLine, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  Sleep(INFINITE);
  return 0;
}
