/*
 * Prepares the machine for a sign-on test and records what comes back. Install and WriteFile put a
 * component copy and its data into a folder, and SetHklm sets or clears a registry value. Sign-in
 * messages then reach a ResultWindow, whose Proc stores them while WaitFor pumps the queue.
 * Writing to HKLM and to the common program-files folder needs an elevated process.
 */
#include "brevo_test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdio>

#include "foundation/md5.h"
#include "foundation/window_messages.h"
#include "platform/ui/testing/ui_test_helpers.h"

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
    // The size is in bytes and counts the terminating null, as REG_SZ expects: "ab" is 3
    // characters, so 6 bytes.
    RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                   static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  } else {
    // The result is ignored, so a test may clear a value that was never set.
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
  // CopyFileW creates no folders, so MakeFolders has to run first. FALSE lets this copy replace
  // one installed earlier.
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
  // A missing file reads as empty, so callers cannot tell the two apart.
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

ResultWindow::ResultWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &ResultWindow::Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SignInTestMain";
  RegisterClassW(&wc);
  window_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            wc.hInstance, nullptr);
  // Messages sent during CreateWindowExW reach Proc before this pointer is stored, which is why
  // Proc tests it for null. The object must stay at this address while the window lives.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ResultWindow::~ResultWindow() { DestroyWindow(window_); }

bool ResultWindow::WaitFor(size_t n) {
  // Counts results since construction, not since the last wait: after one result, the next wait is
  // WaitFor(2).
  return ui::testing::PumpUntil([&] { return results.size() >= n; });
}

LRESULT CALLBACK ResultWindow::Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto* me = reinterpret_cast<ResultWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  if (me && (m == WM_MAIN_LOGGED_IN || m == WM_MAIN_LOGGED_OUT || m == WM_MAIN_LOGIN_RESULT)) {
    me->messages.push_back(m);
    // The message hands over ownership of the pointer in wp, so the sender must allocate it with
    // new and not delete it.
    if (m == WM_MAIN_LOGIN_RESULT) me->results.emplace_back(reinterpret_cast<LoginResult*>(wp));
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace brevotest
