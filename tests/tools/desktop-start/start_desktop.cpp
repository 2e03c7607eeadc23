// Brings up the Wine prefix's desktop process before any test runs, then ends.
//
// Wine starts the desktop (explorer.exe /desktop) from the first program that needs a window, and
// that process inherits the program's standard error: when the first window test started it, the
// desktop kept the test's output pipe open for the rest of the run, and CTest, waiting for the end
// of that pipe, counted the passed test as timed out. Started from here, with the test script's
// streams sent to /dev/null, the desktop holds nothing of any test's.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"PmStartDesktop";
  RegisterClassW(&windowClass);
  // A top-level window (not message-only) is what makes the desktop process start.
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr,
                                instance, nullptr);
  const bool desktop = GetDesktopWindow() != nullptr;
  if (window != nullptr) DestroyWindow(window);
  return desktop && window != nullptr ? 0 : 1;
}
