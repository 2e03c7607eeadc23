/*
 * Loads the saved accounts from disk in one pass, reading the whole file into memory, decoding it
 * into a local list and publishing that list only when every step succeeded.
 */
#include "phone/login_manager.h"

#include <vector>

#include "foundation/general.h"
#include "protocol/yvo_fields.h"

void LoginManager::LoadSavedAccounts() {
  wchar_t path[MAX_PATH] = {};
  if (!MakeExePath(L"dlc", path, MAX_PATH)) {
    savedAccounts = SavedAccountList{};
    return;
  }
  LoadSavedAccountsFrom(path);
}

void LoginManager::LoadSavedAccountsFrom(const std::wstring& path) {
  // Emptied first, so a failed reload cannot leave the previous accounts behind.
  savedAccounts = SavedAccountList{};
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  std::vector<char> bytes;
  bool read = false;
  // A file of 64 MiB (67108864 bytes) or more is refused, which also keeps the size within a DWORD
  // for ReadFile.
  if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart < (64 << 20)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    read = bytes.empty() ||
           (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
            got == bytes.size());
  }
  CloseHandle(file);
  if (!read) return;
  SavedAccountList decoded;
  try {
    ramo::yvoDecodeBare(bytes.data(), static_cast<uint32_t>(bytes.size()), decoded);
  } catch (const std::exception&) {
    OutputDebugStringA("saved accounts: \"dlc\" does not decode; none are kept");
    return;
  }
  savedAccounts = std::move(decoded);
}
