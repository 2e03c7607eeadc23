#include "devices/zip_archive.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

// unzip.h brings the zlib and ioapi declarations iowin32.h needs.
#include <unzip.h>
#include <iowin32.h>

#include "foundation/general.h"

namespace {

constexpr size_t kReadBufferSize = 16384;
// Host systems (high byte of version-made-by) whose external attributes are read as DOS bits;
// every other host's as Unix mode bits.
constexpr int kHostsWithDosAttributes[] = {0, 7, 11, 14};
// Unix mode bits in the high half of the external attributes.
constexpr uLong kUnixFolderBit = 1UL << 30;      // S_IFDIR
constexpr uLong kUnixOwnerWriteBit = 1UL << 23;  // S_IWUSR
constexpr uLong kEncryptedFlag = 1;              // general purpose flag bit 0
// The extended-timestamp block of the extra field and its flag bits.
constexpr uint16_t kExtendedTimestampId = 0x5455;  // "UT"
constexpr uint8_t kTimestampModification = 0x01;
constexpr uint8_t kTimestampAccess = 0x02;
constexpr uint8_t kTimestampCreation = 0x04;
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ULL;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ULL;

bool IsSeparator(wchar_t c) { return IsNameSeparator(c); }

// A path the caller gives whole, not below the base folder.
bool IsAbsoluteTarget(const std::wstring& path) {
  return (!path.empty() && IsSeparator(path[0])) || (path.size() > 1 && path[1] == L':');
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (valid()) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

struct ArchiveReader {
  unzFile core = nullptr;
  int32_t currentEntry = 0;  // the core's current entry; kLost after a failed move
  int32_t entryCount = 0;
  int32_t openEntry = -1;  // entry whose data is open, -1 none
  ArchiveEntryInfo cachedEntry;
  int32_t cachedIndex = -1;
  bool encryptedEntry = false;  // of the cached entry
  bool hasPassword = false;
  std::string password;
  std::vector<char> readBuffer;
  std::wstring baseFolder;

  static constexpr int32_t kLost = INT32_MAX;
};

namespace {

std::wstring WithSeparator(std::wstring folder) {
  if (folder.empty() || !IsSeparator(folder.back())) folder += L'\\';
  return folder;
}

std::wstring CurrentFolder() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(size, L'\0');
  DWORD got = GetCurrentDirectoryW(size, &folder[0]);
  folder.resize(got < size ? got : 0);
  return folder;
}

std::wstring FullPathName(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  DWORD got = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  if (got == 0 || got >= size) return std::wstring();
  full.resize(got);
  return full;
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint32_t CheckHandle(const ArchiveHandle* handle) {
  if (handle == nullptr) return kArchiveBadArguments;
  if (handle->kind != kArchiveReaderTag || handle->reader == nullptr) return kArchiveNotReader;
  return kArchiveOk;
}

void CloseOpenEntry(ArchiveReader& reader) {
  if (reader.openEntry < 0) return;
  unzCloseCurrentFile(reader.core);
  reader.openEntry = -1;
}

bool MoveToEntry(ArchiveReader& reader, int32_t index) {
  if (index < reader.currentEntry) {
    if (unzGoToFirstFile(reader.core) != UNZ_OK) {
      reader.currentEntry = ArchiveReader::kLost;
      return false;
    }
    reader.currentEntry = 0;
  }
  while (reader.currentEntry < index) {
    if (unzGoToNextFile(reader.core) != UNZ_OK) {
      reader.currentEntry = ArchiveReader::kLost;
      return false;
    }
    ++reader.currentEntry;
  }
  return true;
}

uint32_t Attributes(const unz_file_info64& core) {
  const int host = static_cast<int>(core.version >> 8);
  for (int dosHost : kHostsWithDosAttributes)
    if (host == dosHost) return static_cast<uint32_t>(core.external_fa) & kArchiveAttributeMask;
  uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE;
  if (core.external_fa & kUnixFolderBit) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(core.external_fa & kUnixOwnerWriteBit)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

FILETIME UnixTimeToFileTime(int32_t seconds) {
  const uint64_t units = (static_cast<uint64_t>(static_cast<int64_t>(seconds) + kSecondsFrom1601To1970)) *
                         kFileTimeUnitsPerSecond;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(units);
  t.dwHighDateTime = static_cast<DWORD>(units >> 32);
  return t;
}

uint16_t ReadLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t ReadLe32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

// The DOS date and time, taken as local time, for all three times; then the first "UT" block of
// the extra field overrides the times its flags name.
void FillTimes(const unz_file_info64& core, const std::vector<unsigned char>& extra,
               ArchiveEntryInfo& info) {
  FILETIME local{}, utc{};
  DosDateTimeToFileTime(static_cast<WORD>(core.dosDate >> 16), static_cast<WORD>(core.dosDate),
                        &local);
  LocalFileTimeToFileTime(&local, &utc);
  info.accessTime = info.creationTime = info.modificationTime = utc;

  const size_t length = extra.size();
  for (size_t offset = 0; offset + 4 < length;) {
    const uint16_t id = ReadLe16(&extra[offset]);
    const size_t size = ReadLe16(&extra[offset + 2]);
    if (id == kExtendedTimestampId) {
      const uint8_t flags = extra[offset + 4];
      size_t at = offset + 5;
      const struct {
        uint8_t flag;
        FILETIME* time;
      } fields[] = {{kTimestampModification, &info.modificationTime},
                    {kTimestampAccess, &info.accessTime},
                    {kTimestampCreation, &info.creationTime}};
      for (const auto& field : fields) {
        if (!(flags & field.flag)) continue;
        if (at + 4 > length) break;
        *field.time = UnixTimeToFileTime(ReadLe32(&extra[at]));
        at += 4;
      }
      return;
    }
    offset += size + 4;
  }
}

// Moves the core to the entry and reads its information, the local header and the extra field.
uint32_t LoadEntry(ArchiveReader& reader, int32_t index) {
  if (index == reader.cachedIndex) return kArchiveOk;
  reader.cachedIndex = -1;  // the core moves: the cache no longer names its current entry
  if (!MoveToEntry(reader, index)) return kArchiveOpenFailed;

  unz_file_info64 core{};
  char storedName[kArchiveNameLimit + 1] = {};
  if (unzGetCurrentFileInfo64(reader.core, &core, storedName, kArchiveNameLimit, nullptr, 0,
                              nullptr, 0) != UNZ_OK)
    return kArchiveOpenFailed;
  storedName[core.size_filename < kArchiveNameLimit ? core.size_filename : kArchiveNameLimit] = 0;

  // Opening the entry raw checks its local header against the central record and finds the
  // local extra field, without starting decompression or decryption.
  int method = 0, level = 0;
  if (unzOpenCurrentFile2(reader.core, &method, &level, 1) != UNZ_OK) return kArchiveHeaderMismatch;
  std::vector<unsigned char> extra;
  const int extraSize = unzGetLocalExtrafield(reader.core, nullptr, 0);
  bool extraRead = extraSize >= 0;
  if (extraSize > 0) {
    extra.resize(static_cast<size_t>(extraSize));
    extraRead = unzGetLocalExtrafield(reader.core, extra.data(), static_cast<unsigned>(extraSize)) ==
                extraSize;
  }
  unzCloseCurrentFile(reader.core);
  if (!extraRead) return kArchiveExtraFieldFailed;

  ArchiveEntryInfo info;
  info.index = index;
  std::wstring wide;
  if (storedName[0] != 0 && MultiByteToWideString(storedName, wide, CP_UTF8)) {
    if (wide.size() > kArchiveNameLimit) wide.resize(kArchiveNameLimit);
    info.name = CleanEntryName(wide);
  }
  info.attributes = Attributes(core);
  FillTimes(core, extra, info);
  info.compressedSize = static_cast<int32_t>(core.compressed_size);
  info.uncompressedSize = static_cast<int32_t>(core.uncompressed_size);

  reader.cachedEntry = info;
  reader.cachedIndex = index;
  reader.encryptedEntry = (core.flag & kEncryptedFlag) != 0;
  return kArchiveOk;
}

// Every part of the target is checked for a device name, and the written path, made canonical,
// must lie below the base folder: entry names come from outside, and a name that Windows
// normalises (trailing dots or blanks, a device) could otherwise escape or open a device.
bool ResolveTarget(const ArchiveReader& reader, const std::wstring& target, std::wstring& full) {
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = start;
    while (end < target.size() && !IsSeparator(target[end])) ++end;
    if (end > start && IsDeviceName(target.substr(start, end - start))) return false;
    start = end + 1;
  }
  full = IsAbsoluteTarget(target) ? target : reader.baseFolder + target;
  std::wstring base = FullPathName(reader.baseFolder);
  std::wstring canonical = FullPathName(full);
  if (base.empty() || canonical.empty()) return false;
  base = WithSeparator(base);
  if (canonical.size() < base.size() - 1) return false;
  // The base folder itself (a cleaned name that is empty) counts as below it.
  if (canonical.size() == base.size() - 1) return _wcsnicmp(canonical.c_str(), base.c_str(), canonical.size()) == 0;
  return _wcsnicmp(canonical.c_str(), base.c_str(), base.size()) == 0;
}

uint32_t ExtractFolderEntry(ArchiveReader& reader, const std::wstring& target) {
  std::wstring full;
  if (!ResolveTarget(reader, target, full)) return kArchiveOpenFailed;
  if (IsAbsoluteTarget(target))
    MakeFolderLevels(nullptr, target);
  else
    MakeFolderLevels(reader.baseFolder.c_str(), target);
  return kArchiveOk;
}

uint32_t WriteEntryData(ArchiveReader& reader, HANDLE file) {
  // Debian's minizip is built without decryption (NOUNCRYPT): an encrypted entry cannot be read
  // whatever password was given, and a password handed to the core is refused even for a plain
  // entry. So plain entries are opened without one.
  if (reader.encryptedEntry) return kArchivePasswordNeeded;
  if (unzOpenCurrentFile(reader.core) != UNZ_OK) return kArchiveDataCorrupt;
  reader.openEntry = reader.cachedIndex;
  if (reader.readBuffer.empty()) reader.readBuffer.resize(kReadBufferSize);

  uint32_t code = kArchiveOk;
  for (;;) {
    const int got = unzReadCurrentFile(reader.core, reader.readBuffer.data(),
                                       static_cast<unsigned>(reader.readBuffer.size()));
    if (got < 0 || (got == 0 && unzeof(reader.core) == 0)) {
      code = kArchiveDataCorrupt;
      break;
    }
    if (got == 0) {
      const ArchiveEntryInfo& info = reader.cachedEntry;
      SetFileTime(file, &info.creationTime, &info.accessTime, &info.modificationTime);
      break;
    }
    DWORD written = 0;
    if (!WriteFile(file, reader.readBuffer.data(), static_cast<DWORD>(got), &written, nullptr) ||
        written != static_cast<DWORD>(got)) {
      code = kArchiveWriteFailed;
      break;
    }
  }
  // The CRC is checked when the entry is closed: a corrupt entry must not count as written.
  const int closed = unzCloseCurrentFile(reader.core);
  reader.openEntry = -1;
  if (code == kArchiveOk && closed == UNZ_CRCERROR) code = kArchiveDataCorrupt;
  return code;
}

uint32_t ExtractFileEntry(ArchiveReader& reader, const std::wstring& target) {
  std::wstring full;
  if (!ResolveTarget(reader, target, full)) return kArchiveOpenFailed;
  size_t cut = target.find_last_of(L"\\/");
  const std::wstring folderPart = cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
  if (IsAbsoluteTarget(folderPart))
    MakeFolderLevels(nullptr, folderPart);
  else
    MakeFolderLevels(reader.baseFolder.c_str(), folderPart);
  DWORD attributes = reader.cachedEntry.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  FileHandle file(CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr));
  if (!file.valid()) return kArchiveOpenFailed;
  return WriteEntryData(reader, file.get());
}

// An archive of no entries is its end record alone, at offset 0. minizip's search for that record
// takes offset 0 for "not found" and refuses such an archive, which is still a valid, empty one.
bool IsEmptyArchive(const wchar_t* fileName) {
  constexpr DWORD kEndRecordSize = 22;
  constexpr DWORD kLongestComment = 0xFFFF;
  FileHandle file(CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return false;
  const DWORD size = GetFileSize(file.get(), nullptr);
  if (size == INVALID_FILE_SIZE || size < kEndRecordSize || size > kEndRecordSize + kLongestComment) return false;
  unsigned char record[kEndRecordSize];
  DWORD got = 0;
  if (!ReadFile(file.get(), record, kEndRecordSize, &got, nullptr) || got != kEndRecordSize) return false;
  static const unsigned char kEndSignature[] = {'P', 'K', 5, 6};
  if (memcmp(record, kEndSignature, sizeof kEndSignature) != 0) return false;
  // Disk numbers, entry counts, directory size and offset: all zero.
  for (size_t i = 4; i < 20; ++i)
    if (record[i] != 0) return false;
  return ReadLe16(&record[20]) == size - kEndRecordSize;
}

// Every entry point answers a code; what is thrown (memory running out) ends as that code.
template <class F>
uint32_t Guarded(uint32_t failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace

ArchiveHandle* OpenArchiveFile(const wchar_t* fileName, const char* password) {
  if (fileName == nullptr) return nullptr;
  try {
    auto reader = std::make_unique<ArchiveReader>();
    if (password != nullptr) {
      reader->hasPassword = true;
      reader->password = password;
    }
    reader->baseFolder = WithSeparator(CurrentFolder());
    zlib_filefunc64_def files;
    fill_win32_filefunc64W(&files);  // CreateFileW: shared for reading, existing only
    reader->core = unzOpen2_64(fileName, &files);
    if (reader->core != nullptr) {
      unz_global_info64 global{};
      if (unzGetGlobalInfo64(reader->core, &global) != UNZ_OK || global.number_entry > INT32_MAX) {
        unzClose(reader->core);
        return nullptr;
      }
      reader->entryCount = static_cast<int32_t>(global.number_entry);
    } else if (!IsEmptyArchive(fileName)) {
      return nullptr;
    }
    auto handle = std::make_unique<ArchiveHandle>();
    handle->kind = kArchiveReaderTag;
    handle->reader = reader.release();
    return handle.release();
  } catch (...) {
    return nullptr;
  }
}

uint32_t SetExtractFolder(ArchiveHandle* handle, const wchar_t* folder) {
  if (uint32_t code = CheckHandle(handle)) return code;
  if (folder == nullptr) return kArchiveBadArguments;
  return Guarded(kArchiveBadArguments, [&] {
    handle->reader->baseFolder = WithSeparator(folder);
    return kArchiveOk;
  });
}

uint32_t GetArchiveEntry(ArchiveHandle* handle, int32_t index, ArchiveEntryInfo* info) {
  if (info != nullptr) {
    info->index = 0;
    info->name.clear();
    info->uncompressedSize = 0;
  }
  if (uint32_t code = CheckHandle(handle)) return code;
  ArchiveReader& reader = *handle->reader;
  if (info == nullptr || index < -1 || index >= reader.entryCount) return kArchiveBadArguments;
  return Guarded(kArchiveOpenFailed, [&] {
    CloseOpenEntry(reader);
    if (index == -1) {
      *info = ArchiveEntryInfo();
      info->index = reader.entryCount;
      return kArchiveOk;
    }
    const uint32_t code = LoadEntry(reader, index);
    if (code == kArchiveOk) *info = reader.cachedEntry;
    return code;
  });
}

uint32_t ExtractArchiveEntry(ArchiveHandle* handle, int32_t index, const wchar_t* target) {
  if (uint32_t code = CheckHandle(handle)) return code;
  ArchiveReader& reader = *handle->reader;
  if (target == nullptr || index < 0 || index >= reader.entryCount) return kArchiveBadArguments;
  return Guarded(kArchiveOpenFailed, [&] {
    CloseOpenEntry(reader);
    const uint32_t code = LoadEntry(reader, index);
    if (code != kArchiveOk) return code;
    if (reader.cachedEntry.attributes & FILE_ATTRIBUTE_DIRECTORY) return ExtractFolderEntry(reader, target);
    return ExtractFileEntry(reader, target);
  });
}

uint32_t CloseArchive(ArchiveHandle* handle) {
  if (uint32_t code = CheckHandle(handle)) return code;
  ArchiveReader* reader = handle->reader;
  CloseOpenEntry(*reader);
  if (reader->core != nullptr) unzClose(reader->core);
  delete reader;
  delete handle;
  return kArchiveOk;
}

void MakeFolderLevels(const wchar_t* base, const std::wstring& path) {
  try {
    const std::wstring prefix = base != nullptr ? base : L"";
    if (base != nullptr && !PathExists(prefix)) CreateDirectoryW(prefix.c_str(), nullptr);
    size_t cut = path.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut > 0) MakeFolderLevels(base, path.substr(0, cut));
    const std::wstring level = prefix + path;
    if (!path.empty() && !PathExists(level)) CreateDirectoryW(level.c_str(), nullptr);
  } catch (...) {
    // Creation failures are ignored; so is memory running out on the way.
  }
}
