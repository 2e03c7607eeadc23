// What the tests of the sign-in facade and the sign-in dialog share: our sign-on component
// installed where a user's PC has it (the common program-files folder, the hall's folder named in
// HKLM), its script and log files, and the digests the component accepts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/sso_data_provider.h"

namespace brevotest {

std::wstring ExeFolder();
std::wstring CommonFiles();
std::wstring CommonBin();
std::wstring VersionedBin();
std::wstring HallFolder();
std::wstring HallBin();
// Sets the HKLM value, or deletes it when value is null.
void SetHklm(const wchar_t* key, const wchar_t* name, const std::wstring* value);
void MakeFolders(const std::wstring& path);
// Removes the component, its script, log and store from the folder.
void RemoveFolderFiles(const std::wstring& folder);
// copy: "v1", "v2" or "bare".
void Install(const std::wstring& copy, const std::wstring& folder);
void WriteFile(const std::wstring& path, const std::string& bytes);
std::string ReadFile(const std::wstring& path);
std::vector<uint8_t> Md5Of(const std::string& bytes);
std::string Hex(const std::vector<uint8_t>& bytes);

// The main window's stand-in: the sign-in messages in the order they arrive, and the results it
// takes over.
class ResultWindow {
 public:
  ResultWindow();
  ~ResultWindow();
  HWND window() const { return window_; }
  std::vector<UINT> messages;  // 1075, 1076 and 1077
  std::vector<std::unique_ptr<LoginResult>> results;

  // Dispatches this thread's messages until the n-th result has come (a bounded wait).
  bool WaitFor(size_t n);

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp);
  HWND window_ = nullptr;
};

}  // namespace brevotest
