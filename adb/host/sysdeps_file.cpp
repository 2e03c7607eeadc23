// Files by UTF-8 path, folders, and the redirection of over-long local file names.
#include "adb/host/sysdeps_internal.h"

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#include <string>

#include "adb/host/adb_host.h"

namespace {

const int kPathChars = 260;

// Marks the entry as holding no file, so releasing it after a failed open closes nothing.
void file_init(FhEntry* fh) { fh->u.handle = INVALID_HANDLE_VALUE; }

int file_close(FhEntry* fh) {
  if (fh->u.handle != INVALID_HANDLE_VALUE) CloseHandle(fh->u.handle);
  fh->u.handle = INVALID_HANDLE_VALUE;
  return 0;
}

int file_read(FhEntry* fh, void* buffer, int length) {
  DWORD got = 0;
  if (!ReadFile(fh->u.handle, buffer, (DWORD)length, &got, nullptr)) {
    adb_log_trace("adb_read: could not read %d bytes from %s\n", length, fh->name);
    errno = EIO;
    return -1;
  }
  // A short read marks the end: asking for 100 bytes with 40 left returns 40 and sets eof. At the
  // end itself the result is 0, not an error.
  if (got < (DWORD)length) fh->eof = 1;
  return (int)got;
}

int file_write(FhEntry* fh, const void* buffer, int length) {
  DWORD put = 0;
  if (!WriteFile(fh->u.handle, buffer, (DWORD)length, &put, nullptr)) {
    adb_log_trace("adb_file_write: could not write %d bytes from %s\n", length, fh->name);
    errno = EIO;
    return -1;
  }
  if (put < (DWORD)length) fh->eof = 1;
  return (int)put;
}

int file_seek(FhEntry* fh, int offset, int whence) {
  DWORD method;
  switch (whence) {
    case SEEK_SET: method = FILE_BEGIN; break;
    case SEEK_CUR: method = FILE_CURRENT; break;
    case SEEK_END: method = FILE_END; break;
    default:
      errno = EINVAL;
      return -1;
  }
  DWORD position = SetFilePointer(fh->u.handle, offset, nullptr, method);
  // INVALID_SET_FILE_POINTER can also be a genuine position, so only the last error tells a
  // failure from a success.
  if (position == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    errno = EIO;
    return -1;
  }
  fh->eof = 0;
  return (int)position;
}

// UTF-8 to UTF-16 of any length; empty on a conversion failure.
std::wstring utf8_to_wide(const char* text) {
  // The length -1 makes the count include the terminator: "abc" gives n = 4, and the final resize
  // drops the result to 3 characters.
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
  out.resize(n - 1);
  return out;
}

// The result serves only for descriptor names and trace messages; files are opened by the wide
// path, so characters the ANSI code page lacks do no harm to the open.
std::string wide_to_ansi(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

// Logs the reason of a failed open and sets errno from the system error.
void report_open_failure(DWORD error) {
  // Only a missing folder is told apart, as ENOTDIR. Any other error, such as access denied,
  // reaches the caller as ENOENT.
  if (error == ERROR_FILE_NOT_FOUND) {
    adb_log_trace("file not found\n");
    errno = ENOENT;
  } else if (error == ERROR_PATH_NOT_FOUND) {
    adb_log_trace("path not found\n");
    errno = ENOTDIR;
  } else {
    adb_log_trace("unknown error\n");
    errno = ENOENT;
  }
}

}  // namespace

const FhClass fh_file_class = {
    file_init, file_close, file_seek, file_read, file_write, fh_file_hook,
};

int adb_open(const char* path, int options) {
  DWORD access;
  switch (options) {
    case ADB_O_RDONLY: access = GENERIC_READ; break;
    case ADB_O_WRONLY: access = GENERIC_WRITE; break;
    case ADB_O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default:
      adb_log_trace("adb_open: invalid options (0x%0x)\n", options);
      errno = EINVAL;
      return -1;
  }
  // The entry is taken before the file is opened, so each failure below has to release it.
  FhEntry* fh = _fh_alloc(&fh_file_class);
  if (!fh) {
    errno = ENOMEM;
    return -1;
  }
  // A path that does not fit the conversion buffer fails the conversion instead of overrunning.
  wchar_t wide[kPathChars];
  // The limit of 260 units includes the terminator, so at most 259 UTF-16 units of path fit.
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, kPathChars) == 0) {
    fh_release(fh);
    adb_log_trace("adb_open: could not open '%s':", path);
    report_open_failure(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  // OPEN_EXISTING never creates a file; adb_creat is the call for that.
  fh->u.handle = CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (fh->u.handle == INVALID_HANDLE_VALUE) {
    // The error is saved first because releasing the entry makes further system calls that could
    // replace it.
    DWORD error = GetLastError();
    fh_release(fh);
    adb_log_trace("adb_open: could not open '%s':", path);
    report_open_failure(error);
    return -1;
  }
  fh_set_name(fh, "%d(%s)", fh_number(fh), path);
  return fh_number(fh);
}

int adb_creat(const char* path, int /*mode*/) {
  FhEntry* fh = _fh_alloc(&fh_file_class);
  if (!fh) {
    errno = ENOMEM;
    return -1;
  }
  std::wstring wide = utf8_to_wide(path);
  std::string name;
  // The length is counted in UTF-16 units, not UTF-8 bytes, so a long path of multi-byte
  // characters may still be used directly.
  if (wide.size() <= (size_t)kPathChars) {
    name = wide_to_ansi(wide);
  } else {
    wchar_t* redirected = redirect_long_path(path);
    if (!redirected) {
      fh_release(fh);
      errno = ENOTDIR;
      return -1;
    }
    wide = redirected;
    free(redirected);
    name = wide_to_ansi(wide);
  }
  // CREATE_ALWAYS empties a file that already exists.
  fh->u.handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fh->u.handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    fh_release(fh);
    adb_log_trace("adb_creat: could not open '%s': %u", name.c_str(), (unsigned)error);
    report_open_failure(error);
    return -1;
  }
  fh_set_name(fh, "%d(%s)", fh_number(fh), name.c_str());
  return fh_number(fh);
}

// Picks an unused numbered name in the "ruka" folder and appends the pair of new name and device
// path to the "map" file there. The file itself is not created here, so the number stays free
// until the caller creates it.
wchar_t* redirect_long_path(const char* path) {
  std::wstring wide = utf8_to_wide(path);
  for (wchar_t& c : wide) {
    if (c == L'\\') c = L'/';
  }

  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const wchar_t* first_separator = wcschr(windows, L'\\');
  if (!first_separator) return nullptr;
  // Keeps everything through the first backslash: "C:\Windows" yields "C:\", and the folder
  // becomes "C:\ruka\".
  std::wstring folder(windows, (size_t)(first_separator + 1 - windows));
  folder += L"ruka\\";
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return nullptr;
  }

  std::wstring new_name;
  for (unsigned number = 1;; number++) {
    wchar_t digits[16];
    swprintf(digits, 16, L"%u", number);
    new_name = folder + digits;
    // A name without attributes is taken as free: if 1 and 2 exist, the result ends in 3.
    if (GetFileAttributesW(new_name.c_str()) == INVALID_FILE_ATTRIBUTES) break;
  }

  size_t at = wide.find(L"sdcard");
  if (at == std::wstring::npos) return nullptr;
  // Starts one character before "sdcard" to keep its slash: in "C:/out/sdcard/a" the match is at
  // 7, so the part is "/sdcard/a". A path without "sdcard" cannot be mapped and fails above.
  std::wstring device_part = wide.substr(at > 0 ? at - 1 : 0);

  std::wstring map_path = folder + L"map";
  // Binary mode matters because the line is written as raw UTF-16 units; text mode would insert a
  // carriage return byte at each newline byte.
  FILE* map = _wfopen(map_path.c_str(), L"ab");
  if (!map) return nullptr;
  std::wstring line = new_name + L"|" + device_part + L"\n";
  fwrite(line.data(), sizeof(wchar_t), line.size(), map);
  fclose(map);

  wchar_t* result = static_cast<wchar_t*>(malloc((new_name.size() + 1) * sizeof(wchar_t)));
  if (!result) return nullptr;
  memcpy(result, new_name.c_str(), (new_name.size() + 1) * sizeof(wchar_t));
  return result;
}

int make_directory(const char* path) {
  std::wstring wide = utf8_to_wide(path);
  // Windows cannot hold such a folder; the files under it are redirected one by one instead.
  if (wide.size() > (size_t)kPathChars) return 0;
  if (CreateDirectoryW(wide.c_str(), nullptr)) return 0;
  // An existing folder is reported as a failure with EEXIST, which make_parent_directories relies
  // on to carry on.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    errno = EEXIST;
    return -1;
  }
  errno = ENOENT;
  return -1;
}

int make_parent_directories(char* path) {
  // Cuts the path at each separator in turn: "out/a/b.txt" makes "out" and then "out\a", while the
  // last component is never created. Starting at the second character keeps a leading separator
  // from producing an empty folder name.
  for (char* p = path + (path[0] ? 1 : 0); *p; p++) {
    if (*p != '/' && *p != '\\') continue;
    *p = 0;
    int result = make_directory(path);
    *p = '\\';
    // The separator is already restored at this point, so the caller's path is whole again even on
    // failure.
    if (result < 0 && errno != EEXIST) return result;
  }
  return 0;
}

int remove_file(const char* path) {
  std::wstring wide = utf8_to_wide(path);
  int result = _wunlink(wide.c_str());
  // Windows refuses to delete a read-only file with EACCES, so the attribute is cleared and the
  // deletion tried once more.
  if (result < 0 && errno == EACCES) {
    _wchmod(wide.c_str(), _S_IREAD | _S_IWRITE);
    result = _wunlink(wide.c_str());
  }
  return result;
}
