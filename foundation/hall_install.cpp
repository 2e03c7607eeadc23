#include "foundation/hall_install.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "foundation/conf_file.h"

namespace {

const char kHallKey[] = "Software\\Halvorn\\Pelmar\\SYS";
const char kHallDirectoryValue[] = "HallDirectory";
const char kVersionFile[] = "\\config\\Original\\version.ini";
const char kVersionKey[] = "version.version";
constexpr DWORD kMaxDirectoryBytes = 260;

// The value as stored, up to its first NUL: a value written without one is not read past its
// length.
std::string HallDirectory() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHallKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::string();
  }
  char buffer[kMaxDirectoryBytes];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const LONG result = RegQueryValueExA(key, kHallDirectoryValue, nullptr, &type,
                                       reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
  std::string text(buffer, size > sizeof buffer ? sizeof buffer : size);
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace

bool IsNewHallInstalled() {
  std::string folder = HallDirectory();
  if (folder.empty()) return false;
  if (folder.back() == '\\' || folder.back() == '/') folder.pop_back();
  ConfFile version(folder + kVersionFile);
  // Digits only: strtoul would turn "-1" into the largest number.
  const char* text = version.GetString(kVersionKey, "0");
  if (*text < '0' || *text > '9') return false;
  return std::strtoul(text, nullptr, 10) >= kNewHallVersion;
}
