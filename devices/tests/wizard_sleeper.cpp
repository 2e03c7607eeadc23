// A process that waits, copied as "rundll32.exe" for the wizard closer's tests; with the argument
// "wizard" it shows a top-level window titled as the system's wizard for newly found hardware.
#include <windows.h>

#include <cstring>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR line, int) {
  if (line && std::strstr(line, "wizard")) {
    HWND window = CreateWindowExW(0, L"STATIC", L"\x627e\x5230\x65b0\x7684\x786c\x4ef6\x5411\x5bfc",
                                  WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, instance, nullptr);
    (void)window;
    MSG msg;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(10);
    }
    return 0;
  }
  Sleep(60000);
  return 0;
}
