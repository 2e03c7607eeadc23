#include "brevo_test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdio>

#include "foundation/md5.h"

namespace brevotest {

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring CommonFiles() {
  wchar_t folder[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, folder);
  return folder;
}

std::wstring CommonBin() { return CommonFiles() + L"\\Halvorn\\Brevo\\Bin"; }
std::wstring VersionedBin() { return CommonFiles() + L"\\Halvorn\\Brevo\\2.1.0.0\\Bin"; }
std::wstring HallFolder() { return ExeFolder() + L"\\hall"; }
std::wstring HallBin() { return HallFolder() + L"\\Brevo\\Bin"; }

void SetHklm(const wchar_t* key, const wchar_t* name, const std::wstring* value) {
  HKEY handle = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &handle, nullptr));
  if (value) {
    RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                   static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(handle, name);
  }
  RegCloseKey(handle);
}

void MakeFolders(const std::wstring& path) {
  SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
}

void RemoveFolderFiles(const std::wstring& folder) {
  for (const wchar_t* name : {L"BrevoCore.dll", L"BrevoScript.txt", L"BrevoCalls.log",
                              L"BrevoStore.dat", L"brevo_sender.exe"}) {
    DeleteFileW((folder + L"\\" + name).c_str());
  }
}

// copy: "v1", "v2" or "bare".
void Install(const std::wstring& copy, const std::wstring& folder) {
  MakeFolders(folder);
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"\\brevo-" + copy + L"\\BrevoCore.dll").c_str(),
                        (folder + L"\\BrevoCore.dll").c_str(), FALSE));
}

void WriteFile(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(nullptr, f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string ReadFile(const std::wstring& path) {
  std::string all;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return all;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) all.append(chunk, n);
  fclose(f);
  return all;
}

std::vector<uint8_t> Md5Of(const std::string& bytes) {
  std::vector<uint8_t> digest(16);
  Md5Digest(bytes.data(), bytes.size(), digest.data());
  return digest;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace brevotest
