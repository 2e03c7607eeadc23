// Finding and ending processes by executable file name through a Toolhelp snapshot.
#include "foundation/general.h"

#include <tlhelp32.h>

#include <cstring>

bool IsExeBaseName(const char* path, const char* name) {
  if (path == nullptr || name == nullptr) return false;
  const char* base = strrchr(path, '\\');
  base = base ? base + 1 : path;
  char lowered[256];
  size_t len = strlen(base);
  // The buffer holds 255 characters and the terminator; a longer name counts as no match.
  if (len > 255) return false;
  memcpy(lowered, base, len + 1);
  _strlwr(lowered);
  return strcmp(lowered, name) == 0;
}

int FindProcessesByName(const char* name, std::set<DWORD>* ids) {
  std::set<DWORD> found;
  // Cleared before the snapshot is taken, so the caller gets an empty set rather than old ids if
  // that fails.
  if (ids) ids->clear();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    std::string exe;
    if (!WideToMultiByteString(entry.szExeFile, exe, CP_ACP)) continue;
    if (IsExeBaseName(exe.c_str(), name)) found.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  int count = static_cast<int>(found.size());
  if (ids) ids->swap(found);
  return count;
}

int KillProcessesByName(const char* name) {
  std::set<DWORD> ids;
  int count = FindProcessesByName(name, &ids);
  for (DWORD id : ids) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
    // A process that has ended meanwhile or denies access is skipped but remains in the returned
    // count.
    if (process == nullptr) continue;
    // Termination is only started here; the process may still be closing down when the function
    // returns.
    TerminateProcess(process, static_cast<UINT>(-1));
    CloseHandle(process);
  }
  return count;
}
