// What the tests of Pindle.dll share: the DLL beside the test program, loaded or named by path,
// registry reads, a child program run to its end with its output, and an apartment per test.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <string>

#include <gtest/gtest.h>

#include "comobject/pindle_idl.h"

namespace pindle_test {

inline std::wstring TestProgramDir() {
  wchar_t path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, path, ARRAYSIZE(path));
  std::wstring dir(path, length);
  return dir.substr(0, dir.find_last_of(L'\\'));
}

inline std::wstring PindlePath() { return TestProgramDir() + L"\\Pindle.dll"; }

inline std::wstring GuidText(REFGUID guid) {
  wchar_t text[64];
  StringFromGUID2(guid, text, ARRAYSIZE(text));
  return text;
}

// The default value (name nullptr) or a named string value of HKCR\<path>; false when missing.
inline bool ReadClassesString(const std::wstring& path, const wchar_t* name, std::wstring& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t data[1024];
  DWORD size = sizeof(data) - sizeof(wchar_t);
  DWORD type = 0;
  LONG error = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || type != REG_SZ) return false;
  data[size / sizeof(wchar_t)] = L'\0';  // the stored text may lack its terminator
  out = data;
  return true;
}

inline bool ClassesKeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Runs a command line to its end (a minute at most) with its standard output captured. The exit
// code, or -1 when it could not be started or did not end.
inline long RunProgram(const std::wstring& commandLine, std::string* output = nullptr) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process = {};
  std::wstring line = commandLine;
  BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return -1;
  }
  std::string captured;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    captured.append(buffer, got);
  }
  CloseHandle(readEnd);
  long code = -1;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    code = static_cast<long>(exitCode);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (output != nullptr) *output = captured;
  return code;
}

// "<system folder>\<program>": a 32-bit caller gets the 32-bit programs there.
inline std::wstring SystemProgram(const wchar_t* program) {
  wchar_t dir[MAX_PATH];
  GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(L"\"") + dir + L"\\" + program + L"\"";
}

// A single-threaded apartment for the test's body.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override { CoUninitialize(); }
};

// Pindle.dll loaded by path, with its exports.
class LoadedPindle {
 public:
  using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  using NoArgumentFn = HRESULT(WINAPI*)();

  explicit LoadedPindle(const std::wstring& path = PindlePath())
      : module_(LoadLibraryW(path.c_str())) {}
  ~LoadedPindle() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedPindle(const LoadedPindle&) = delete;
  LoadedPindle& operator=(const LoadedPindle&) = delete;

  HMODULE module() const { return module_; }
  void* Export(const char* name) const {
    return module_ ? reinterpret_cast<void*>(GetProcAddress(module_, name)) : nullptr;
  }

  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** out) const {
    auto fn = reinterpret_cast<GetClassObjectFn>(Export("DllGetClassObject"));
    return fn ? fn(clsid, riid, out) : E_NOTIMPL;
  }
  HRESULT Call(const char* name) const {
    auto fn = reinterpret_cast<NoArgumentFn>(Export(name));
    return fn ? fn() : E_NOTIMPL;
  }
  HRESULT CanUnloadNow() const { return Call("DllCanUnloadNow"); }
  HRESULT RegisterServer() const { return Call("DllRegisterServer"); }
  HRESULT UnregisterServer() const { return Call("DllUnregisterServer"); }

 private:
  HMODULE module_;
};

}  // namespace pindle_test
