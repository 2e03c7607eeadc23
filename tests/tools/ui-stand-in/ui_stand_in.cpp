// Stands in for PelmarMorvaneUI.exe beside the launcher: writes its command line (the text after
// its own path) to "ui_started_<pid>.txt" beside itself, then runs until "ui_end_<pid>.txt" or
// "ui_end_all.txt" appears there (at most two minutes).
#include <windows.h>

#include <string>

namespace {

std::wstring Folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring file(path, n);
  return file.substr(0, file.find_last_of(L'\\') + 1);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  const std::wstring folder = Folder();
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const std::wstring started = folder + L"ui_started_" + pid + L".txt";
  const std::wstring text = commandLine ? commandLine : L"";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
  const std::wstring partial = started + L".part";
  HANDLE f = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  if (!bytes.empty()) WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(f);
  MoveFileW(partial.c_str(), started.c_str());
  for (int i = 0; i < 2400; ++i) {
    if (Exists(folder + L"ui_end_" + pid + L".txt") || Exists(folder + L"ui_end_all.txt")) return 0;
    Sleep(50);
  }
  return 1;
}
