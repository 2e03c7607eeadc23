/*
 * Writes a whole file by way of a temporary one and reads a whole file into memory.
 */
#include "foundation/replace_file.h"

#include <windows.h>

bool WriteFileReplacing(const std::string& path, const ByteVector& bytes) {
  if (path.empty()) return false;
  const std::string temp = path + ".tmp";
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty vector skips WriteFile and produces an empty file, which ReadWholeFile answers with
  // false.
  const bool ok = bytes.empty() ||
                  (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                             nullptr) &&
                   written == bytes.size());
  const bool flushed = FlushFileBuffers(file) != 0;
  // The handle was opened without sharing, so it has to be closed before the move or the delete
  // can succeed.
  CloseHandle(file);
  if (!ok || !flushed ||
      !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, ByteVector& bytes) {
  bytes.clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  // Sizes from 1 byte up to just under 1 GiB pass, which also keeps the DWORD cast below from
  // cutting the size.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < 0x40000000;
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
         read == bytes.size();
  }
  CloseHandle(file);
  // A short read leaves no partial content behind.
  if (!ok) bytes.clear();
  return ok;
}
