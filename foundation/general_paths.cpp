// Windows version, program folder, per-user data folders and folder creation.
#include "foundation/general.h"

#include <shlobj.h>
#include <sys/stat.h>

#include <cwchar>
#include <cwctype>
#include <io.h>

namespace {

// Module file names can exceed MAX_PATH (long install paths); grow until the name fits.
template <typename Char, typename GetName>
std::basic_string<Char> ModuleFileName(GetName getName) {
  std::basic_string<Char> buf(MAX_PATH, Char());
  for (;;) {
    DWORD n = getName(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return std::basic_string<Char>();
    // The call returns the buffer size when it had to cut the name, so only a smaller value proves
    // that the whole name is there.
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    // The sizes run 260, 520, 1040 and so on up to 66560; if that is still too small, the result
    // is empty, as it is when the call fails.
    if (buf.size() >= 65536) return std::basic_string<Char>();
    buf.resize(buf.size() * 2);
  }
}

// The backslash itself is dropped as well; a path without one comes back whole, and an empty one
// stays empty.
template <typename Char>
std::basic_string<Char> CutAtLastBackslash(const std::basic_string<Char>& path) {
  size_t pos = path.find_last_of(Char('\\'));
  return pos == std::basic_string<Char>::npos ? path : path.substr(0, pos);
}

bool IsFolder(const std::string& path) {
  struct _stat st;
  return _stat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

// Another thread or process may create the same folder at the same moment; that is no failure.
bool CreateFolder(const std::string& path) {
  // The second test also gives false when a plain file already has that name.
  return CreateDirectoryA(path.c_str(), nullptr) != 0 || IsFolder(path);
}

std::string WithTrailingBackslash(const std::string& path) {
  if (!path.empty() && path.back() == '\\') return path;
  return path + '\\';
}

}  // namespace

bool IsVistaOrLater() {
  OSVERSIONINFOEXW ex = {};
  ex.dwOSVersionInfoSize = sizeof(ex);
  OSVERSIONINFOW* info = reinterpret_cast<OSVERSIONINFOW*>(&ex);
  // The size field tells the call which structure it was given, so it is set first. If the
  // extended form is refused, the basic one is tried before answering false.
  if (!GetVersionExW(info)) {
    OSVERSIONINFOW basic = {};
    basic.dwOSVersionInfoSize = sizeof(basic);
    if (!GetVersionExW(&basic)) return false;
    return basic.dwPlatformId == VER_PLATFORM_WIN32_NT && basic.dwMajorVersion > 5;
  }
  return ex.dwPlatformId == VER_PLATFORM_WIN32_NT && ex.dwMajorVersion > 5;
}

const wchar_t* GetExeDirW() {
  // Initialised on the first call and not changed afterwards, which is what keeps the returned
  // pointer valid.
  static const std::wstring dir = CutAtLastBackslash(ModuleFileName<wchar_t>(GetModuleFileNameW));
  return dir.c_str();
}

bool MakeExePath(const wchar_t* name, wchar_t* out, size_t size) {
  if (name == nullptr || out == nullptr || size < 2) return false;
  const wchar_t* dir = GetExeDirW();
  size_t dirLen = wcslen(dir);
  size_t nameLen = wcslen(name);
  // Counts the joining backslash, and `>=` leaves room for the terminator. A folder of 10
  // characters and a name of 5 need a size of 17; with 16 the call is refused.
  if (dirLen + 1 + nameLen >= size) {
    out[0] = L'\0';
    return false;
  }
  wmemcpy(out, dir, dirLen);
  out[dirLen] = L'\\';
  // The extra character copied is the terminator.
  wmemcpy(out + dirLen + 1, name, nameLen + 1);
  return true;
}

bool IsDeviceName(const std::wstring& name) {
  // Without a dot, find gives npos and the whole name is taken. "nul.txt" becomes "nul" and,
  // upper-cased, matches NUL.
  std::wstring base = name.substr(0, name.find(L'.'));
  for (wchar_t& c : base) c = static_cast<wchar_t>(towupper(c));
  static const wchar_t* const kFixed[] = {L"CON", L"PRN", L"AUX", L"NUL"};
  for (const wchar_t* d : kFixed)
    if (base == d) return true;
  // Exactly one digit from 1 to 9 must follow, so COM0 and COM10 count as ordinary names.
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
      base[3] >= L'1' && base[3] <= L'9')
    return true;
  return false;
}

bool IsPlainFileName(const std::string& name, bool requireExtension) {
  if (name.empty()) return false;
  wchar_t wide[MAX_PATH * 2];
  // The length is passed explicitly, so a zero byte inside the name is converted too and then
  // refused as a control character. A name that needs more than the 520 characters makes the
  // conversion fail and is refused.
  const int n = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide, MAX_PATH * 2);
  if (n <= 0) return false;
  const std::wstring w(wide, n);
  for (wchar_t c : w) {
    if (c < 0x20 || wcschr(L"\\/:*?<>|\"", c)) return false;
  }
  if (requireExtension) {
    // The last dot decides: "a.b." is refused because nothing follows it, while ".txt" passes.
    const size_t dot = w.rfind(L'.');
    if (dot == std::wstring::npos || dot + 1 >= w.size()) return false;
  }
  if (w.back() == L' ' || w.back() == L'.') return false;
  return !IsDeviceName(w);
}

bool IsRelativePath(const wchar_t* path) {
  if (path == nullptr) return true;
  if (path[0] == L'\\') return false;
  return wcschr(path, L':') == nullptr;
}

bool ResolveExePath(const wchar_t* path, wchar_t* out, size_t size) {
  // A null path counts as relative and is turned down by MakeExePath, so the code below sees only
  // a real pointer.
  if (IsRelativePath(path)) return MakeExePath(path, out, size);
  if (out == nullptr || size == 0) return false;
  size_t len = wcslen(path);
  if (len >= size) {
    out[0] = L'\0';
    return false;
  }
  wmemcpy(out, path, len + 1);
  return true;
}

bool ExePathExists(const wchar_t* path) {
  // Large enough for any path Windows can name, so long install folders are not cut.
  std::wstring buf(32768, L'\0');
  if (!ResolveExePath(path, &buf[0], buf.size())) return false;
  // Mode 0 asks only whether the path exists, so a folder passes as well as a file.
  return _waccess(buf.c_str(), 0) == 0;
}

std::string GetExeDirA() {
  return CutAtLastBackslash(ModuleFileName<char>(GetModuleFileNameA));
}

std::string GetFileName(const std::string& path) {
  size_t pos = path.find_last_of('\\');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::wstring GetConfigIniPath() {
  return std::wstring(GetExeDirW()) + L"\\config\\MorvaneCfg.ini";
}

std::wstring GetDownloadFilePath(const std::wstring& name) {
  std::wstring folder;
  wchar_t appData[MAX_PATH] = {};
  // FALSE means a missing application data folder is not created; the program folder is used then,
  // as it is on older Windows.
  if (IsVistaOrLater() && SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE)) {
    folder = std::wstring(appData) + L"\\PelmarMorvane\\";
  } else {
    folder = std::wstring(GetExeDirW()) + L"\\Download\\";
  }
  // `folder` is absolute, so it is tested as it stands. The path is returned even when the
  // creation fails, so success only shows when the caller opens the file.
  if (!ExePathExists(folder.c_str())) CreateDirectoryW(folder.c_str(), nullptr);
  return folder + name;
}

std::string GetAppDataSubDir(const char* subPath) {
  char appData[MAX_PATH] = {};
  if (SHGetSpecialFolderPathA(nullptr, appData, CSIDL_APPDATA, TRUE)) {
    // Nothing is put between the two parts, so `subPath` has to begin with its own backslash.
    std::string path = std::string(appData) + (subPath ? subPath : "");
    if (DirectoryExists(path) || CreateDirectoryPath(path)) return path;
  }
  return GetExeDirA();
}

std::string GetAppDataDownloadDir() { return GetAppDataSubDir("\\Halvorn\\PelmarMorvane\\Download"); }
std::string GetAppDataDriverDir() { return GetAppDataSubDir("\\Halvorn\\PelmarMorvane\\Driver"); }
std::string GetAppDataConfigDir() { return GetAppDataSubDir("\\Halvorn\\PelmarMorvane\\Config"); }
std::string GetAppDataFaceDir() { return GetAppDataSubDir("\\Halvorn\\PelmarMorvane\\Face"); }

bool DirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  std::string p = path;
  size_t n = p.size();
  // "C:\" must keep its backslash, because "C:" alone would mean the current folder of that drive.
  // Other paths lose one trailing backslash.
  bool driveRoot = n >= 2 && p[n - 2] == ':' && p[n - 1] == '\\';
  if (!driveRoot) {
    // The C run time's stat rejects "C:" (the current folder of C:) and a trailing backslash.
    if (p[n - 1] == ':') {
      p += '\\';
    } else if (n > 1 && p[n - 1] == '\\') {
      p.erase(n - 1);
    }
  }
  return IsFolder(p);
}

bool MakeDirectory(const std::string& path) {
  if (_access(path.c_str(), 0) == 0) {
    struct _stat st;
    // A path that exists but that stat rejects counts as a folder. "C:", the first prefix
    // CreateDirectoryTree passes for a drive path, depends on this. A plain file goes on to
    // CreateFolder, which fails.
    if (_stat(path.c_str(), &st) != 0 || (st.st_mode & _S_IFDIR) != 0) return true;
  }
  return CreateFolder(path);
}

bool CreateDirectoryTree(const std::string& path) {
  if (path.empty()) return false;
  std::string p = WithTrailingBackslash(path);
  // The added trailing backslash makes the full path the last prefix: "C:\a\b" is handled as "C:",
  // "C:\a" and "C:\a\b".
  for (size_t pos = p.find('\\'); pos != std::string::npos; pos = p.find('\\', pos + 1)) {
    if (pos == 0 || p[pos - 1] == '\\') continue;  // leading "\" or "\\" of a UNC name
    if (!MakeDirectory(p.substr(0, pos))) return false;
  }
  return true;
}

// For "C:\a\b" the drive is "C:" and the rest becomes "a\b\", so `level` grows from "C:\" to
// "C:\a" and then "C:\a\b". Without a drive letter the levels start at the root of the current
// drive. Levels made before a failure are left in place.
bool CreateDirectoryPath(const std::string& path) {
  std::string p = WithTrailingBackslash(path);
  std::string drive;
  std::string dir = p;
  if (p.size() >= 2 && p[1] == ':') {
    drive = p.substr(0, 2);
    dir = p.substr(2);
  }
  if (!DirectoryExists(drive + "\\") || dir.empty()) return false;
  if (dir[0] == '\\') dir.erase(0, 1);
  std::string level = drive + "\\";
  size_t start = 0;
  for (size_t pos = dir.find('\\'); pos != std::string::npos; pos = dir.find('\\', start)) {
    level += dir.substr(start, pos - start);
    start = pos + 1;
    if (!DirectoryExists(level) && !CreateFolder(level)) return false;
    // Added only after the test, so that the level is checked and created without a trailing
    // backslash.
    level += '\\';
  }
  return true;
}

// Works depth first, because Windows removes a folder only when it is empty. Failures are not
// reported; anything that cannot be deleted stays, together with the folders above it.
void RemoveFolderTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      // Must come before the plain folder case: recursing into a link would delete the contents of
      // its target. RemoveDirectoryW takes away the link alone.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!RemoveDirectoryW(child.c_str())) DeleteFileW(child.c_str());
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveFolderTree(child);
      } else {
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(h, &found));
    // The search handle is closed before the folder is removed, since an open one can keep the
    // folder from going away.
    FindClose(h);
  }
  RemoveDirectoryW(path.c_str());
}
