// Whether a recent PC game hall is installed: the test writes the hall's registry value from
// this 32-bit process (so it lands in the view the program reads) and the hall's version file.
#include "foundation/hall_install.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "foundation/tests/temp_folder.h"

namespace {

const char kKey[] = "Software\\Halvorn\\Pelmar\\SYS";

// Removes the hall's key when the test ends, whatever a case left there.
struct HallKey {
  HallKey() { Remove(); }
  ~HallKey() { Remove(); }
  static void Remove() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey); }
  // Writes "HallDirectory" with `bytes` bytes of the text (its NUL counted when included).
  static bool Write(const std::string& text, DWORD bytes) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const LONG result = RegSetValueExA(key, "HallDirectory", 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }
};

void WriteVersionFile(const std::string& hall, const char* content) {
  CreateDirectoryA((hall + "\\config").c_str(), nullptr);
  CreateDirectoryA((hall + "\\config\\Original").c_str(), nullptr);
  const std::string path = hall + "\\config\\Original\\version.ini";
  DeleteFileA(path.c_str());
  if (!content) return;
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(content, f);
  std::fclose(f);
}

TEST(HallInstall, TheHallsVersionFileDecides) {
  HallKey key;
  TempFolder folder;
  const std::string hall = folder.path() + "\\hall";
  CreateDirectoryA(hall.c_str(), nullptr);

  EXPECT_FALSE(IsNewHallInstalled()) << "no key";

  struct Case {
    const char* label;
    std::string directory;
    bool withNul;              // the value's length counts its NUL
    const char* versionFile;   // null: no file
    bool expected;
  };
  const Case cases[] = {
      {"the first new build", hall, true, "[version]\r\nversion = 30110710\r\n", true},
      {"a later build", hall, true, "[version]\r\nversion = 40000000\r\n", true},
      {"the build before", hall, true, "[version]\r\nversion = 30110709\r\n", false},
      {"a trailing backslash", hall + "\\", true, "[version]\r\nversion = 30110710\r\n", true},
      {"a trailing slash", hall + "/", true, "[version]\r\nversion = 30110710\r\n", true},
      {"stored without its NUL", hall, false, "[version]\r\nversion = 30110710\r\n", true},
      {"no version key", hall, true, "[version]\r\nother = 30110710\r\n", false},
      {"version outside its section", hall, true, "version = 30110710\r\n", false},
      {"a negative version", hall, true, "[version]\r\nversion = -1\r\n", false},
      {"no version file", hall, true, nullptr, false},
      {"an empty directory", "", true, "[version]\r\nversion = 30110710\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteVersionFile(hall, c.versionFile);
    const DWORD bytes = static_cast<DWORD>(c.directory.size() + (c.withNul ? 1 : 0));
    ASSERT_TRUE(HallKey::Write(c.directory, bytes));
    EXPECT_EQ(IsNewHallInstalled(), c.expected);
  }
}

}  // namespace
