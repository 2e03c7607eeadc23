// Run from a chosen folder by the tests: checks the program-folder functions from inside.
// "exe_dir_probe FOLDER": exit code 0 when they all give that folder.
// "exe_dir_probe --xp": exit code 0 when the system reads as XP and downloads go beside the program.
#include "foundation/general.h"

#include <shellapi.h>

#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) return 10;
  std::wstring expected = argv[1];
  if (expected == L"--xp") {
    if (IsVistaOrLater()) return 20;
    std::wstring folder = std::wstring(GetExeDirW()) + L"\\Download\\";
    if (GetDownloadFilePath(L"game.apk") != folder + L"game.apk") return 21;
    DWORD attr = GetFileAttributesW(folder.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) return 22;
    return 0;
  }
  if (expected != GetExeDirW()) return 11;
  if (CStringToAnsi(expected) != GetExeDirA()) return 12;
  std::wstring path(expected.size() + 40, L'\0');
  if (!MakeExePath(L"exe_dir_probe.exe", &path[0], path.size())) return 13;
  if (!ExePathExists(L"exe_dir_probe.exe")) return 14;
  if (GetConfigIniPath() != expected + L"\\config\\MorvaneCfg.ini") return 15;
  return 0;
}
