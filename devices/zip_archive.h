// The archive reader the driver flow unpacks driver packages with: numbered entries over minizip's
// unzip core (zlib's inflate underneath), Windows-style entry information, cleaned entry names, a
// base folder below which entries are written, and one result code per call. No call throws.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "devices/zip_entry_name.h"

// Result codes.
constexpr uint32_t kArchiveOk = 0;
// The archive or a target file cannot be opened or created, the archive cannot be read as ZIP,
// or the target would land outside the base folder or name a device.
constexpr uint32_t kArchiveOpenFailed = 0x200;
constexpr uint32_t kArchiveWriteFailed = 0x400;
// More data follows than was taken (extraction into a caller's buffer; counts as success).
constexpr uint32_t kArchiveMoreData = 0x600;
constexpr uint32_t kArchiveHeaderMismatch = 0x700;  // the entry's local header does not match
constexpr uint32_t kArchiveExtraFieldFailed = 0x800;
constexpr uint32_t kArchivePasswordNeeded = 0x1000;
constexpr uint32_t kArchiveBadArguments = 0x10000;
constexpr uint32_t kArchiveNotReader = 0x80000;  // the handle is not an archive reader
// The entry's data cannot be decompressed, ends early or fails its CRC.
constexpr uint32_t kArchiveDataCorrupt = 0x5000000;

// The kind tag of a handle that holds an archive reader.
constexpr int32_t kArchiveReaderTag = 1;

// Windows file attribute bits an entry can carry.
constexpr uint32_t kArchiveAttributeMask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                           FILE_ATTRIBUTE_ARCHIVE;

// The longest entry name kept, in bytes as stored and in characters after conversion.
constexpr size_t kArchiveNameLimit = 260;

struct ArchiveEntryInfo {
  int32_t index = 0;  // for the query of entry -1: the number of entries
  std::wstring name;  // stored name, converted from UTF-8 and cleaned (CleanEntryName)
  uint32_t attributes = 0;
  FILETIME accessTime{};
  FILETIME creationTime{};
  FILETIME modificationTime{};
  int32_t compressedSize = 0;
  int32_t uncompressedSize = 0;
};

struct ArchiveReader;

struct ArchiveHandle {
  int32_t kind = 0;  // kArchiveReaderTag
  ArchiveReader* reader = nullptr;
};

// Opens the archive (shared for reading, existing only). The base folder starts as the process's
// current folder. Null when the file cannot be opened or read as ZIP. password may be null.
ArchiveHandle* OpenArchiveFile(const wchar_t* fileName, const char* password);

// The folder below which entries are written; a backslash is added when it ends in neither "\"
// nor "/".
uint32_t SetExtractFolder(ArchiveHandle* handle, const wchar_t* folder);

// Entry -1 gives the number of entries in info->index; 0 .. count-1 give the entry's information.
uint32_t GetArchiveEntry(ArchiveHandle* handle, int32_t index, ArchiveEntryInfo* info);

// Writes the entry under target, taken below the base folder unless it starts with "\" or "/" or
// has ":" as its second character. Folder entries create the folder. Whatever the target, the
// written path must stay below the base folder and no part of it may be a device name.
uint32_t ExtractArchiveEntry(ArchiveHandle* handle, int32_t index, const wchar_t* target);

// Closes the archive and frees the handle.
uint32_t CloseArchive(ArchiveHandle* handle);

// Creates base (when given and missing) and every missing level of base + path. Failures are
// ignored.
void MakeFolderLevels(const wchar_t* base, const std::wstring& path);

// The cleaning of stored names, CleanEntryName, is in zip_entry_name.h (included above).
