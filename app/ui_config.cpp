/*
 * Reads and writes single settings in one section of the program's ini file.
 */
#include "app/ui_config.h"

#include <windows.h>

#include <string>

#include "foundation/general.h"

namespace app {

namespace {
constexpr wchar_t kSection[] = L"UIConfig";
}

int ReadUIConfigInt(const wchar_t* key, int defaultValue) {
  // The system call returns UINT; the cast turns a default of -1 back into -1.
  return static_cast<int>(
      GetPrivateProfileIntW(kSection, key, defaultValue, GetConfigIniPath().c_str()));
}

bool WriteUIConfigString(const wchar_t* key, const wchar_t* value) {
  std::wstring path = GetConfigIniPath();
  // Fails harmlessly when the folder already exists.
  CreateDirectoryW(path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
  return WritePrivateProfileStringW(kSection, key, value, path.c_str()) != FALSE;
}

}  // namespace app
