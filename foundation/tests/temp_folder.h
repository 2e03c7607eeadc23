// A fresh folder per test case (CTest runs the cases of one program side by side), removed with
// its files when the test ends.
#pragma once

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/flat_record.h"
#include "foundation/general.h"

// Removes the folder with everything below it (foundation's RemoveFolderTree).
inline void RemoveTree(const std::wstring& path) { RemoveFolderTree(path); }

// Gives a test its own folder on disk and converts between bytes and hexadecimal text. The
// constructor makes the folder, and its path is the one thing an object stores; the file methods
// go through File, which joins a name to that path, and the destructor removes the tree. Create an
// object only while a test is running, since the folder name is built from the current test. Hex
// and FromHex stand apart from the class and let tests print and spell out byte data.
class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::string(base) + "pm_" + info->test_suite_name() + "_" + info->name() + "_" +
            std::to_string(GetCurrentProcessId()) + "_" + std::to_string(NextNumber());
    // Parameterised tests carry '/' in their names. Windows would read it as a folder separator,
    // and CreateDirectoryA makes only the last level of a path.
    for (char& c : path_) {
      if (c == '/') c = '_';
    }
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() { RemoveTree(Wide(path_)); }
  // A copy would remove the same folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::wstring wpath() const { return Wide(path_); }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

  // Creates a file with some content and answers its path.
  std::string Touch(const std::string& name) const {
    WriteAll(name, ByteVector{'x'});
    return File(name);
  }

  void WriteAll(const std::string& name, const ByteVector& bytes) const {
    HANDLE f = CreateFileA(File(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    if (!bytes.empty()) WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(f);
  }

  ByteVector ReadAll(const std::string& name) const {
    ByteVector bytes;
    HANDLE f = CreateFileA(File(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened gives the same empty result as an empty file; Exists tells a
    // missing one apart.
    if (f == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(GetFileSize(f, nullptr));
    DWORD done = 0;
    if (!bytes.empty()) ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(f);
    return bytes;
  }

  bool Exists(const std::string& name) const {
    return GetFileAttributesA(File(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

 private:
  // Several folders in one test case each get their own.
  static int NextNumber() {
    static int next = 0;
    return ++next;
  }

  static std::wstring Wide(const std::string& text) {
    // One wide character per byte is the upper bound; the resize then cuts to the count really
    // converted.
    std::wstring out(text.size(), L'\0');
    out.resize(MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0],
                                   static_cast<int>(out.size())));
    return out;
  }

  std::string path_;
};

inline std::string Hex(const ByteVector& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline ByteVector FromHex(const std::string& text) {
  ByteVector out;
  int high = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    // Separators are skipped even between the two digits of a pair, so "4A" and "4 A" both give
    // 74. A single digit left at the end is dropped.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}
