// General functions every subsystem calls: the Windows version test, the program and per-user
// data folders, code-page conversions, small string helpers, Base64 and percent-decoding,
// hexadecimal text and finding or ending processes by executable name.
#pragma once

#include <windows.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "foundation/code_page.h"
#include "foundation/text_helpers.h"

// ---- Windows version ----

// True on the NT family with a major version above 5 (Vista and later).
bool IsVistaOrLater();

// ---- Program folder and paths (wide unless said) ----

// The running program's folder, no trailing backslash. The text is computed once and never cut,
// however long the install path is; the pointer stays valid for the life of the process.
const wchar_t* GetExeDirW();

// Writes "<program folder>\<name>" into out (size in characters). False, leaving out empty, when
// the result would not fit; false, writing nothing, when name or out is missing or size < 2.
bool MakeExePath(const wchar_t* name, wchar_t* out, size_t size);

// True when the name, up to its first dot and in any case, is a Windows device name (CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9): a file of that name would open the device instead.
bool IsDeviceName(const std::wstring& name);

// A name (ANSI code page) that is safe to open as a plain file in a folder of ours: not empty, no
// control character and none of \ / : * ? < > | ", not ending in a blank or a dot (Windows would
// drop them, and ".." names the parent), not a device name; with `requireExtension`, a dot that
// has text after it.
bool IsPlainFileName(const std::string& name, bool requireExtension);

// False when the path holds ':' or begins with '\'; a missing path counts as relative.
bool IsRelativePath(const wchar_t* path);

// A relative path goes through MakeExePath, any other is copied. False when it does not fit.
bool ResolveExePath(const wchar_t* path, wchar_t* out, size_t size);

// Resolves the path as ResolveExePath does and tests that it exists.
bool ExePathExists(const wchar_t* path);

// The program folder from the narrow (ANSI) module path, no trailing backslash.
std::string GetExeDirA();

// The text after the last backslash, the whole path when there is none.
std::string GetFileName(const std::string& path);

// "<program folder>\config\MorvaneCfg.ini".
std::wstring GetConfigIniPath();

// The user download folder followed by name: "<AppData>\PelmarMorvane\" on Vista and later,
// "<program folder>\Download\" otherwise. The folder itself is created when missing (one level).
std::wstring GetDownloadFilePath(const std::wstring& name);

// "<AppData><subPath>", every missing level created; the program folder when that cannot be done.
std::string GetAppDataSubDir(const char* subPath);
std::string GetAppDataDownloadDir();  // ...\Halvorn\PelmarMorvane\Download
std::string GetAppDataDriverDir();    // ...\Halvorn\PelmarMorvane\Driver
std::string GetAppDataConfigDir();    // ...\Halvorn\PelmarMorvane\Config
std::string GetAppDataFaceDir();      // ...\Halvorn\PelmarMorvane\Face
inline std::string GetFacePictureDir() { return GetAppDataFaceDir(); }

// ---- Folders (narrow paths) ----

// "C:" tests "C:\"; "C:\dir\" tests "C:\dir". False for an empty path.
bool DirectoryExists(const std::string& path);
// True when the path already is a folder; otherwise creates it (an existing file gives false).
bool MakeDirectory(const std::string& path);
// MakeDirectory on every prefix that ends before a backslash, shortest first.
bool CreateDirectoryTree(const std::string& path);
// Creates each missing level below an existing drive root; false when the drive is missing.
bool CreateDirectoryPath(const std::string& path);
// Removes the folder with everything below it, read-only files too; a link to a folder is
// removed, never followed.
void RemoveFolderTree(const std::wstring& path);

// ---- Code pages ----

// Whole-text conversions with the given code page (CP_ACP = the system code page). False, the
// output unchanged, when the converter reports no length.
bool MultiByteToWideString(const char* text, std::wstring& out, UINT codePage);
bool WideToMultiByteString(const wchar_t* text, std::string& out, UINT codePage);
// The conversions between UTF-8, the ANSI code page and wide text are in code_page.h.

// The string helpers, Base64 and percent-decoding are in text_helpers.h (included above).

// ---- Processes ----

// Counts (and, when ids is given, collects) the running processes whose executable file name,
// lower-cased, equals name byte for byte; callers pass lower-case names.
int FindProcessesByName(const char* name, std::set<DWORD>* ids = nullptr);
// Ends every such process with exit code -1, in ascending id order; answers the number found.
int KillProcessesByName(const char* name);
// True when the file name part of path, lower-cased, equals name.
bool IsExeBaseName(const char* path, const char* name);
