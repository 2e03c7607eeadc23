// PelmarMorvane.exe: a program without a window or console.
#include <windows.h>
#include <shellapi.h>

#include "tools/launcher/launcher.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const int result = LauncherMain(argv ? argc : 0, argv);
  LocalFree(argv);
  return result;
}
