// The archive reader against archives written by Python's zipfile (make_archives.py); the benign
// archive's output is compared byte for byte with what Debian's unzip made of it.
#include "devices/zip_archive.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "foundation/general.h"
#include "foundation/tests/temp_folder.h"

namespace {

std::wstring W(const std::string& utf8) {
  std::wstring out;
  MultiByteToWideString(utf8.c_str(), out, CP_UTF8);
  return out;
}

std::string Narrow(const std::wstring& text) { return CStringToUtf8(text); }

// A relative path: the tests have to be started in the folder that holds archives.
const std::wstring kArchives = L"archives\\";

// Closes through CloseArchive when the Archive goes out of scope, also when an ASSERT leaves the
// test early. unique_ptr skips the call for null, so a failed open needs no extra care.
struct CloseHandle_ {
  void operator()(ArchiveHandle* h) const { CloseArchive(h); }
};
using Archive = std::unique_ptr<ArchiveHandle, CloseHandle_>;

Archive Open(const std::wstring& name, const char* password = nullptr) {
  return Archive(OpenArchiveFile((kArchives + name).c_str(), password));
}

// Number -1 asks for the archive itself, and the answer's index is then the number of entries.
// Valid entry numbers run from 0 to one below it.
int32_t EntryCount(ArchiveHandle* h) {
  ArchiveEntryInfo info;
  EXPECT_EQ(GetArchiveEntry(h, -1, &info), kArchiveOk);
  return info.index;
}

// The entry number of a cleaned name, -1 when absent.
int32_t FindEntry(ArchiveHandle* h, const std::wstring& name) {
  const int32_t count = EntryCount(h);
  for (int32_t i = 0; i < count; ++i) {
    ArchiveEntryInfo info;
    // An entry whose information cannot be read is passed over, so it looks the same as an absent
    // one.
    if (GetArchiveEntry(h, i, &info) == kArchiveOk && info.name == name) return i;
  }
  return -1;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  bytes.assign(GetFileSize(f, nullptr), '\0');
  DWORD done = 0;
  // An empty file has nothing to read and no first byte to point at, so it succeeds without
  // ReadFile. A short read counts as a failure.
  const bool ok = bytes.empty() || (ReadFile(f, &bytes[0], static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                                    done == bytes.size());
  CloseHandle(f);
  return ok;
}

// The marker keeps a file that is absent or unreadable apart from an empty one, which gives an
// empty text.
std::string Contents(const std::wstring& path) {
  std::string bytes;
  return ReadWholeFile(path, bytes) ? bytes : std::string("<missing>");
}

bool IsFolder(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too, so without the first test a
  // missing path would pass as a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every file and folder below root by its relative path; folders map to "<folder>".
void ListTree(const std::wstring& root, const std::wstring& prefix, std::map<std::wstring, std::string>& out) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((root + L"\\" + prefix + L"*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    // Following these two would walk the same folders again and again.
    if (name == L"." || name == L"..") continue;
    const std::wstring relative = prefix + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out[relative] = "<folder>";
      ListTree(root, relative + L"\\", out);
    } else {
      out[relative] = Contents(root + L"\\" + relative);
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
}

std::map<std::wstring, std::string> Tree(const std::wstring& root) {
  std::map<std::wstring, std::string> out;
  ListTree(root, L"", out);
  return out;
}

std::string Describe(const std::map<std::wstring, std::string>& tree) {
  std::string text;
  for (const auto& item : tree) text += Narrow(item.first) + " (" + std::to_string(item.second.size()) + ")\n";
  return text;
}

uint64_t Units(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Moves the start from 1970 back to 1601, 11644473600 seconds earlier, and turns seconds into the
// 100 ns units of FILETIME. For example 1600000000 gives 13244473600 seconds, or
// 132444736000000000 units.
uint64_t UnixUnits(int64_t seconds) { return (static_cast<uint64_t>(seconds) + 11644473600ULL) * 10000000ULL; }

// What make_archives.py stamps as every entry's DOS date and time, as the reader must give it:
// taken as local time.
uint64_t DosStampUnits() {
  FILETIME local{}, utc{};
  // DOS packs the years since 1980, the month and the day into 7, 4 and 5 bits, and the time into
  // hours, minutes and two-second steps. So 2019 is stored as 39 and second 36 as 18; an odd
  // second could not be represented.
  const WORD date = static_cast<WORD>(((2019 - 1980) << 9) | (6 << 5) | 15);
  const WORD time = static_cast<WORD>((14 << 11) | (22 << 5) | (36 / 2));
  DosDateTimeToFileTime(date, time, &local);
  LocalFileTimeToFileTime(&local, &utc);
  return Units(utc);
}

// A stored entry name and what cleaning makes of it.
struct NameCase {
  const char* stored;
  const char* cleaned;
};

// Opens the archive with entries going below base.
Archive OpenInto(const std::wstring& name, const std::wstring& base) {
  Archive a = Open(name);
  EXPECT_TRUE(a);
  if (a) {
    EXPECT_EQ(SetExtractFolder(a.get(), base.c_str()), kArchiveOk);
  }
  return a;
}

// Everything below root lies in root\out\inner (or is one of those two folders).
void ExpectNothingOutsideTheBase(const std::wstring& root) {
  for (const auto& item : Tree(root)) {
    const std::wstring& path = item.first;
    // The trailing backslash in the last comparison matters: without it a sibling such as
    // out\inner2 would count as lying below the base.
    const bool below = path == L"out" || path == L"out\\inner" || path.rfind(L"out\\inner\\", 0) == 0;
    EXPECT_TRUE(below) << Narrow(path);
  }
}

// A base folder two levels below the test's folder, its parent made, so that a climb of one or
// two levels would show.
std::wstring InnerBase(const TempFolder& dir) {
  // Only out is made here; inner is left for the extraction to create.
  EXPECT_TRUE(CreateDirectoryW((dir.wpath() + L"\\out").c_str(), nullptr));
  return dir.wpath() + L"\\out\\inner";
}

// Opens, extracts every entry under its cleaned name into base, closes: the driver flow's order.
void ExtractAll(const std::wstring& archive, const std::wstring& base) {
  // The target is the cleaned name from GetArchiveEntry, not the stored one. The Archive is closed
  // on return, so callers look at the tree when the reader is done with it. A failing ASSERT ends
  // only this helper, and the calling test goes on.
  Archive a = OpenInto(archive, base);
  ASSERT_TRUE(a);
  const int32_t count = EntryCount(a.get());
  for (int32_t i = 0; i < count; ++i) {
    ArchiveEntryInfo info;
    ASSERT_EQ(GetArchiveEntry(a.get(), i, &info), kArchiveOk) << i;
    EXPECT_EQ(ExtractArchiveEntry(a.get(), i, info.name.c_str()), kArchiveOk) << Narrow(info.name);
  }
}

}  // namespace

TEST(ZipExtraction, BenignArchiveGivesWhatDebianUnzipGives) {
  TempFolder dir;
  const std::wstring out = dir.wpath() + L"\\out";
  ExtractAll(L"nested.zip", out);
  const auto ours = Tree(out);
  const auto reference = Tree(L"archives\\unzip-nested");
  // Without this check a missing reference folder would give an empty tree, and two empty trees
  // would compare equal.
  EXPECT_FALSE(reference.empty());
  EXPECT_TRUE(ours == reference) << "ours:\n" << Describe(ours) << "unzip:\n" << Describe(reference);
}

TEST(ZipExtraction, EntryInformationOfTheBenignArchive) {
  Archive a = Open(L"nested.zip");
  ASSERT_TRUE(a);
  ASSERT_EQ(EntryCount(a.get()), 8);
  const struct {
    const char* name;
    uint32_t attributes;
    int32_t size;
  } cases[] = {
      {"top.txt", FILE_ATTRIBUTE_ARCHIVE, 11},
      {"drivers/", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY, 0},
      {"drivers/x86/", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY, 0},
      {"drivers/x86/android_winusb.inf", FILE_ATTRIBUTE_ARCHIVE, 3000 * 34},
      {"drivers/x86/blob.bin", FILE_ATTRIBUTE_ARCHIVE, 70000},
      {"drivers/amd64/stored.bin", FILE_ATTRIBUTE_ARCHIVE, 20000},
      {"drivers/empty.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
      {"说明/驱动.txt", FILE_ATTRIBUTE_ARCHIVE, 14},
  };
  // Backwards and forwards again: the core goes back to the first entry when asked for an
  // earlier one.
  const int32_t order[] = {0, 1, 2, 3, 4, 5, 6, 7, 5, 2, 2, 0, 7, 3};
  for (int32_t i : order) {
    SCOPED_TRACE(cases[i].name);
    ArchiveEntryInfo info;
    ASSERT_EQ(GetArchiveEntry(a.get(), i, &info), kArchiveOk);
    EXPECT_EQ(info.index, i);
    EXPECT_EQ(info.name, W(cases[i].name));
    EXPECT_EQ(info.attributes, cases[i].attributes);
    EXPECT_EQ(info.uncompressedSize, cases[i].size);
  }
  ArchiveEntryInfo stored;
  ASSERT_EQ(GetArchiveEntry(a.get(), 5, &stored), kArchiveOk);
  // Entry 5 is stored without compression, so its compressed size equals its 20000 bytes of
  // content.
  EXPECT_EQ(stored.compressedSize, 20000);
}

TEST(ZipExtraction, ArchiveNamesAreWide) {
  // The name is outside the ANSI code page (936): only the wide file functions can open it.
  Archive a = Open(W("ไดรเวอร์.zip"));
  ASSERT_TRUE(a);
  EXPECT_EQ(EntryCount(a.get()), 8);
}

// Each of these failures shows at once as a null handle: no name, no such file, a file that is not
// a zip, and a folder.
TEST(ZipExtraction, OpenFailures) {
  EXPECT_EQ(OpenArchiveFile(nullptr, nullptr), nullptr);
  EXPECT_EQ(OpenArchiveFile((kArchives + L"missing.zip").c_str(), nullptr), nullptr);
  EXPECT_EQ(OpenArchiveFile((kArchives + L"not-a-zip.zip").c_str(), nullptr), nullptr);
  EXPECT_EQ(OpenArchiveFile(kArchives.c_str(), nullptr), nullptr);  // a folder
}

TEST(ZipExtraction, TheArchiveIsOpenedSharedForReading) {
  TempFolder dir;
  const std::wstring copy = dir.wpath() + L"\\held.zip";
  ASSERT_TRUE(CopyFileW((kArchives + L"nested.zip").c_str(), copy.c_str(), FALSE));
  // Windows checks sharing in both directions. The exclusive holder shuts the reader out by its
  // own share mode 0. The writer shares reading and writing, yet the open fails, because the
  // reader does not accept a writer beside it.
  const struct {
    const char* holder;
    DWORD access;
    DWORD share;
    bool opens;
  } cases[] = {
      {"another reader", GENERIC_READ, FILE_SHARE_READ, true},
      {"an exclusive holder", GENERIC_READ, 0, false},
      {"a writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    HANDLE held = CreateFileW(copy.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Archive a(OpenArchiveFile(copy.c_str(), nullptr));
    EXPECT_EQ(a != nullptr, c.opens);
    if (a) {
      // While the reader holds it, nobody may write it.
      HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
      if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    }
    a.reset();
    CloseHandle(held);
  }
}

TEST(ZipExtraction, HostileNamesAreCleanedAndLandBelowTheBase) {
  TempFolder dir;
  const std::wstring base = InnerBase(dir);
  Archive a = OpenInto(L"hostile.zip", base);
  ASSERT_TRUE(a);
  const NameCase cases[] = {
      {"../../evil1.txt", "evil1.txt"},
      {"a/../../evil2.txt", "evil2.txt"},
      {"..\\..\\evil3.txt", "evil3.txt"},
      {"C:\\evil4.txt", "evil4.txt"},
      {"C:/x/evil5.txt", "x/evil5.txt"},
      {"/abs/evil6.txt", "abs/evil6.txt"},
      {"\\\\server\\share\\evil7.txt", "server\\share\\evil7.txt"},
      {"C:../D:/..//evil8.txt", "evil8.txt"},
      {"a..b/..c/d..e.txt", "a..b/..c/d..e.txt"},  // no ".." step: left alone
      {"ok/../kept.txt", "kept.txt"},
  };
  // The table is matched to the archive by entry number, so both must have the same length and
  // order.
  ASSERT_EQ(EntryCount(a.get()), static_cast<int32_t>(std::size(cases)));
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].stored);
    ArchiveEntryInfo info;
    ASSERT_EQ(GetArchiveEntry(a.get(), i, &info), kArchiveOk);
    EXPECT_EQ(info.name, W(cases[i].cleaned));
    EXPECT_EQ(ExtractArchiveEntry(a.get(), i, info.name.c_str()), kArchiveOk);
    // Each entry's data holds its number, which shows that the file under the cleaned name came
    // from this entry and not from another.
    EXPECT_EQ(Contents(base + L"\\" + W(cases[i].cleaned)), "entry " + std::to_string(i) + "\r\n");
  }
  ExpectNothingOutsideTheBase(dir.wpath());
}

// Cleaning does not resolve a .. step against the folder before it but drops everything up to the
// last such step: a/b/../c/../d becomes d, not a/d. Drive letters and separators at the front go
// too, so c:d:\/e becomes e. A step counts only when it is exactly two dots between separators or
// at an end of the name.
TEST(ZipExtraction, CleaningRule) {
  const NameCase cases[] = {
      {"", ""},
      {"..", ""},
      {"a/..", ""},
      {"../", ""},
      {"c:d:\\/e", "e"},
      {"a/b/../c/../d", "d"},
      {"a/..b/c", "a/..b/c"},
      {"a/b../c", "a/b../c"},
      {"...", "..."},
      {"x/.../y", "x/.../y"},
      {"1:/x", "1:/x"},  // not a drive letter
      {"dir\\..\\..\\file", "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(CleanEntryName(W(c.stored)), W(c.cleaned));
  }
}

// Extraction checks the target itself, whatever name the caller passes. What counts is the
// resolved path: sub\..\fine.txt is accepted because it ends inside the base, while
// sub/../../escape.txt is refused because it ends one level above.
TEST(ZipExtraction, TargetsThatLeaveTheBaseAreRefused) {
  TempFolder dir;
  const std::wstring base = InnerBase(dir);
  Archive a = OpenInto(L"hostile.zip", base);
  ASSERT_TRUE(a);
  const struct {
    std::wstring target;
    uint32_t code;
  } cases[] = {
      {L"..\\..\\evil1.txt", kArchiveOpenFailed},  // the stored name, uncleaned
      {L"..\\escape.txt", kArchiveOpenFailed},
      {L"sub/../../escape.txt", kArchiveOpenFailed},
      {dir.wpath() + L"\\outside.txt", kArchiveOpenFailed},  // absolute, not below the base
      {base + L"2\\sibling.txt", kArchiveOpenFailed},       // the base's name is only a prefix
      {base + L"\\inside\\absolute.txt", kArchiveOk},
      {L"sub\\..\\fine.txt", kArchiveOk},
      {L"", kArchiveOpenFailed},  // the base folder itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.target));
    EXPECT_EQ(ExtractArchiveEntry(a.get(), 0, c.target.c_str()), c.code);
  }
  // Every target was tried with entry 0, so both accepted files must hold its data.
  EXPECT_EQ(Contents(base + L"\\inside\\absolute.txt"), "entry 0\r\n");
  EXPECT_EQ(Contents(base + L"\\fine.txt"), "entry 0\r\n");
  ExpectNothingOutsideTheBase(dir.wpath());
}

TEST(ZipExtraction, DeviceNamePartsAreRefused) {
  TempFolder dir;
  const std::wstring base = dir.wpath() + L"\\out";
  Archive a = OpenInto(L"devices.zip", base);
  ASSERT_TRUE(a);
  const struct {
    const char* name;
    uint32_t code;
  } cases[] = {
      {"CON", kArchiveOpenFailed},         {"sub/NUL.txt", kArchiveOpenFailed},
      {"com1.log", kArchiveOpenFailed},    {"aux/inner.txt", kArchiveOpenFailed},
      {"LPT9", kArchiveOpenFailed},        {"ok.txt", kArchiveOk},
      {"console.txt", kArchiveOk},
  };
  ASSERT_EQ(EntryCount(a.get()), static_cast<int32_t>(std::size(cases)));
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].name);
    ArchiveEntryInfo info;
    ASSERT_EQ(GetArchiveEntry(a.get(), i, &info), kArchiveOk);
    EXPECT_EQ(info.name, W(cases[i].name));
    EXPECT_EQ(ExtractArchiveEntry(a.get(), i, info.name.c_str()), cases[i].code);
  }
  // Neither sub nor aux is in the tree, so a refused target must be turned down before its folders
  // are made.
  const std::map<std::wstring, std::string> expected = {{L"ok.txt", "data of ok.txt"},
                                                        {L"console.txt", "data of console.txt"}};
  EXPECT_TRUE(Tree(base) == expected) << Describe(Tree(base));
}

TEST(ZipExtraction, EmptyArchive) {
  Archive a = Open(L"empty.zip");
  ASSERT_TRUE(a);
  ArchiveEntryInfo info;
  // Old values are put in to show that the answer overwrites them: asking for -1 must clear the
  // name and set the count to 0.
  info.name = L"stale";
  info.index = 99;
  EXPECT_EQ(GetArchiveEntry(a.get(), -1, &info), kArchiveOk);
  EXPECT_EQ(info.index, 0);
  EXPECT_TRUE(info.name.empty());
  EXPECT_EQ(GetArchiveEntry(a.get(), 0, &info), kArchiveBadArguments);
  EXPECT_EQ(ExtractArchiveEntry(a.get(), 0, L"x"), kArchiveBadArguments);
}

// The archive has 8 entries, so 7 is the last valid number. -1 is a question about the archive as
// a whole, valid for GetArchiveEntry but with nothing to extract.
TEST(ZipExtraction, EntryNumbersOutsideTheArchive) {
  TempFolder dir;
  Archive a = OpenInto(L"nested.zip", dir.wpath());
  ASSERT_TRUE(a);
  const struct {
    int32_t index;
    uint32_t get;
    uint32_t extract;
  } cases[] = {
      {-2, kArchiveBadArguments, kArchiveBadArguments}, {-1, kArchiveOk, kArchiveBadArguments},
      {8, kArchiveBadArguments, kArchiveBadArguments},  {9, kArchiveBadArguments, kArchiveBadArguments},
      {7, kArchiveOk, kArchiveOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    ArchiveEntryInfo info;
    info.name = L"stale";
    info.uncompressedSize = 5;
    EXPECT_EQ(GetArchiveEntry(a.get(), c.index, &info), c.get);
    // A failed call must reset the caller's structure too, so that values of an earlier entry are
    // not taken for this one.
    if (c.get != kArchiveOk) {
      EXPECT_TRUE(info.name.empty());
      EXPECT_EQ(info.uncompressedSize, 0);
    }
    EXPECT_EQ(ExtractArchiveEntry(a.get(), c.index, L"entry.txt"), c.extract);
  }
  EXPECT_EQ(GetArchiveEntry(a.get(), 0, nullptr), kArchiveBadArguments);
  EXPECT_EQ(ExtractArchiveEntry(a.get(), 0, nullptr), kArchiveBadArguments);
}

// Each of the four functions refuses null with one code and a handle with a wrong tag with
// another. The copy has a real reader behind it, so only its tag can be the reason for the
// refusal.
TEST(ZipExtraction, HandleChecks) {
  ArchiveHandle foreign;
  foreign.kind = 2;
  Archive real = Open(L"nested.zip");
  ASSERT_TRUE(real);
  ArchiveHandle retagged = *real;  // a real reader behind another tag
  retagged.kind = 7;
  const struct {
    const char* what;
    ArchiveHandle* handle;
    uint32_t code;
  } cases[] = {
      {"null", nullptr, kArchiveBadArguments},
      {"tag 2", &foreign, kArchiveNotReader},
      {"tag 7", &retagged, kArchiveNotReader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveEntryInfo info;
    EXPECT_EQ(SetExtractFolder(c.handle, L"x"), c.code);
    EXPECT_EQ(GetArchiveEntry(c.handle, -1, &info), c.code);
    EXPECT_EQ(ExtractArchiveEntry(c.handle, 0, L"x"), c.code);
    EXPECT_EQ(CloseArchive(c.handle), c.code);
  }
  EXPECT_EQ(EntryCount(real.get()), 8);  // the retagged copy's close freed nothing
}

TEST(ZipExtraction, FolderEntriesCreateOnlyTheFolder) {
  TempFolder dir;
  const std::wstring base = dir.wpath() + L"\\out";
  Archive a = OpenInto(L"nested.zip", base);
  ASSERT_TRUE(a);
  const int32_t folder = FindEntry(a.get(), L"drivers/x86/");
  ASSERT_GE(folder, 0);
  EXPECT_EQ(ExtractArchiveEntry(a.get(), folder, L"drivers/x86/"), kArchiveOk);
  // For a folder entry too the caller's target decides the name, not the stored one, and the
  // missing levels above it are made.
  EXPECT_EQ(ExtractArchiveEntry(a.get(), folder, L"made\\several\\levels"), kArchiveOk);
  // The archive holds files under drivers/x86, but extracting the folder entry must not bring them
  // along.
  const std::map<std::wstring, std::string> expected = {
      {L"drivers", "<folder>"},        {L"drivers\\x86", "<folder>"},
      {L"made", "<folder>"},           {L"made\\several", "<folder>"},
      {L"made\\several\\levels", "<folder>"},
  };
  EXPECT_TRUE(Tree(base) == expected) << Describe(Tree(base));
}

TEST(ZipExtraction, BaseFolder) {
  TempFolder dir;
  Archive a = Open(L"nested.zip");
  ASSERT_TRUE(a);
  const int32_t top = FindEntry(a.get(), L"top.txt");
  ASSERT_GE(top, 0);
  // The base is given without a separator at the end, with a slash and with a backslash, and the
  // file must land inside it each time. If the first form were simply joined to the name, the file
  // would become plaintop.txt beside the folder, which the last check looks for.
  for (const wchar_t* folder : {L"\\plain", L"\\slash/", L"\\backslash\\"}) {
    const std::wstring base = dir.wpath() + folder;
    SCOPED_TRACE(Narrow(base));
    ASSERT_EQ(SetExtractFolder(a.get(), base.c_str()), kArchiveOk);
    EXPECT_EQ(ExtractArchiveEntry(a.get(), top, L"top.txt"), kArchiveOk);
    std::wstring file = base;
    if (file.back() != L'\\' && file.back() != L'/') file += L'\\';
    EXPECT_EQ(Contents(file + L"top.txt"), "top level\r\n");
  }
  EXPECT_FALSE(Exists(dir.wpath() + L"\\plaintop.txt"));
}

TEST(ZipExtraction, DefaultBaseIsTheCurrentFolderAtOpening) {
  TempFolder dir;
  wchar_t archive[MAX_PATH];
  // The archive path is made absolute first, because the relative one would no longer lead to the
  // archive after the change of folder.
  ASSERT_NE(GetFullPathNameW((kArchives + L"nested.zip").c_str(), MAX_PATH, archive, nullptr), 0u);
  wchar_t previous[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.wpath().c_str()));
  Archive a(OpenArchiveFile(archive, nullptr));
  // The old folder is restored before the handle is checked, so a failed open does not leave the
  // following tests in the temporary folder. It also makes the test meaningful: the file is
  // expected in dir although another folder is current by the time of extraction.
  ASSERT_TRUE(SetCurrentDirectoryW(previous));
  ASSERT_TRUE(a);
  const int32_t top = FindEntry(a.get(), L"top.txt");
  ASSERT_GE(top, 0);
  EXPECT_EQ(ExtractArchiveEntry(a.get(), top, L"top.txt"), kArchiveOk);
  EXPECT_EQ(Contents(dir.wpath() + L"\\top.txt"), "top level\r\n");
}

TEST(ZipExtraction, MakeFolderLevels) {
  TempFolder dir;
  const std::wstring base = dir.wpath() + L"\\new\\";
  // The base does not exist yet and is made as well. Both separators split levels, and the last
  // part becomes a folder even without a separator after it.
  MakeFolderLevels(base.c_str(), L"a\\b/c");
  EXPECT_TRUE(IsFolder(base + L"a\\b\\c"));
  // With no base the second argument is a full path of its own.
  MakeFolderLevels(nullptr, dir.wpath() + L"\\abs\\x\\");
  EXPECT_TRUE(IsFolder(dir.wpath() + L"\\abs\\x"));
  // A file in the way is left alone, and so is everything below it.
  ASSERT_TRUE(IsFolder(base));
  HANDLE f = CreateFileW((base + L"file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  MakeFolderLevels(base.c_str(), L"file\\below");
  EXPECT_FALSE(IsFolder(base + L"file"));
  EXPECT_FALSE(Exists(base + L"file\\below"));
}

TEST(ZipEntryInfo, TimesFromTheDosStampAndTheUtBlock) {
  Archive a = Open(L"attributes.zip");
  ASSERT_TRUE(a);
  const uint64_t dos = DosStampUnits();
  const uint64_t m = UnixUnits(1600000000), ac = UnixUnits(1500000000), cr = UnixUnits(1400000000);
  // The UT field's flag bits 1, 2 and 4 announce the modification, access and creation time. ut03
  // has the first two, so only its creation time falls back to the DOS stamp; ut07 has all three.
  // The fallback is made for each time separately, not for the whole entry.
  const struct {
    const wchar_t* name;
    uint64_t modification, access, creation;
  } cases[] = {
      {L"ut03.txt", m, ac, dos},
      {L"ut07.txt", m, ac, cr},
      {L"ut-after-other.txt", m, dos, dos},
      {L"ut-short.txt", m, dos, dos},  // flags promise three times, the field holds one
      {L"no-ut.txt", dos, dos, dos},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    const int32_t i = FindEntry(a.get(), c.name);
    ASSERT_GE(i, 0);
    ArchiveEntryInfo info;
    ASSERT_EQ(GetArchiveEntry(a.get(), i, &info), kArchiveOk);
    EXPECT_EQ(Units(info.modificationTime), c.modification);
    EXPECT_EQ(Units(info.accessTime), c.access);
    EXPECT_EQ(Units(info.creationTime), c.creation);
  }
}

TEST(ZipEntryInfo, ExtractedFilesCarryTheModificationTime) {
  TempFolder dir;
  Archive a = OpenInto(L"attributes.zip", dir.wpath());
  ASSERT_TRUE(a);
  const int32_t i = FindEntry(a.get(), L"ut03.txt");
  ASSERT_GE(i, 0);
  ASSERT_EQ(ExtractArchiveEntry(a.get(), i, L"ut03.txt"), kArchiveOk);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW((dir.wpath() + L"\\ut03.txt").c_str(), GetFileExInfoStandard, &data));
  // The entry has both a DOS stamp and a UT block; the time from the UT block is the one the file
  // must get.
  EXPECT_EQ(Units(data.ftLastWriteTime), UnixUnits(1600000000));
}

TEST(ZipEntryInfo, AttributesByHostSystem) {
  TempFolder dir;
  Archive a = OpenInto(L"attributes.zip", dir.wpath());
  ASSERT_TRUE(a);
  // The host system stored with an entry decides how its attribute bits are read. In the Unix
  // cases the archive bit is set in each answer, for the folder too, while dos-folder/ comes
  // without it.
  const struct {
    const wchar_t* name;
    uint32_t attributes;
  } cases[] = {
      {L"unix-readonly.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {L"unix-writable.txt", FILE_ATTRIBUTE_ARCHIVE},
      {L"unix-folder/", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY},
      {L"dos-hidden-system.txt",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {L"dos-folder/", FILE_ATTRIBUTE_DIRECTORY},
      // Host 10 is not among the DOS-attribute hosts: its bits are read as Unix mode bits.
      {L"ntfs-host.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    const int32_t i = FindEntry(a.get(), c.name);
    ASSERT_GE(i, 0);
    ArchiveEntryInfo info;
    ASSERT_EQ(GetArchiveEntry(a.get(), i, &info), kArchiveOk);
    EXPECT_EQ(info.attributes, c.attributes);
  }
  const int32_t readOnly = FindEntry(a.get(), L"unix-readonly.txt");
  ASSERT_EQ(ExtractArchiveEntry(a.get(), readOnly, L"unix-readonly.txt"), kArchiveOk);
  const DWORD onDisk = GetFileAttributesW((dir.wpath() + L"\\unix-readonly.txt").c_str());
  ASSERT_NE(onDisk, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(onDisk & FILE_ATTRIBUTE_READONLY);
}

TEST(ZipExtraction, DamagedEntriesAreReportedAndTheReaderGoesOn) {
  TempFolder dir;
  Archive a = OpenInto(L"damaged.zip", dir.wpath());
  ASSERT_TRUE(a);
  const struct {
    const wchar_t* name;
    uint32_t info;
    uint32_t extract;
  } cases[] = {
      {L"crc.bin", kArchiveOk, kArchiveDataCorrupt},  // all bytes arrive, the CRC disagrees
      {L"inflate.bin", kArchiveOk, kArchiveDataCorrupt},
      {L"mismatch.bin", kArchiveHeaderMismatch, kArchiveHeaderMismatch},
      {L"good.txt", kArchiveOk, kArchiveOk},
  };
  // Entries are asked for by number, in archive order. The intact one follows three damaged ones,
  // so it can be read only if each failure leaves the reader able to move on.
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); ++i) {
    SCOPED_TRACE(Narrow(cases[i].name));
    ArchiveEntryInfo info;
    EXPECT_EQ(GetArchiveEntry(a.get(), i, &info), cases[i].info);
    EXPECT_EQ(ExtractArchiveEntry(a.get(), i, cases[i].name), cases[i].extract);
  }
  EXPECT_EQ(Contents(dir.wpath() + L"\\good.txt"), "still readable");
}

TEST(ZipExtraction, EncryptedEntriesNeedAPasswordTheCoreCannotUse) {
  // Debian's minizip is built without decryption: with or without a password the entry is
  // reported as needing one, and nothing is written into the file.
  for (const char* password : {static_cast<const char*>(nullptr), "wrong", "s3cret"}) {
    SCOPED_TRACE(password ? password : "(none)");
    TempFolder dir;
    Archive a = Open(L"encrypted.zip", password);
    ASSERT_TRUE(a);
    ASSERT_EQ(SetExtractFolder(a.get(), dir.wpath().c_str()), kArchiveOk);
    ArchiveEntryInfo info;
    ASSERT_EQ(GetArchiveEntry(a.get(), 0, &info), kArchiveOk);
    EXPECT_EQ(info.name, L"secret.txt");
    EXPECT_EQ(ExtractArchiveEntry(a.get(), 0, info.name.c_str()), kArchivePasswordNeeded);
    // An empty text, not the missing marker: the target file is created and stays behind with
    // nothing in it.
    EXPECT_EQ(Contents(dir.wpath() + L"\\secret.txt"), "");
  }
}

TEST(ZipExtraction, APasswordDoesNotStopPlainEntries) {
  TempFolder dir;
  // A password given at opening must make no difference to entries that are not encrypted.
  Archive a = Open(L"nested.zip", "unused");
  ASSERT_TRUE(a);
  ASSERT_EQ(SetExtractFolder(a.get(), dir.wpath().c_str()), kArchiveOk);
  const int32_t top = FindEntry(a.get(), L"top.txt");
  ASSERT_GE(top, 0);
  EXPECT_EQ(ExtractArchiveEntry(a.get(), top, L"top.txt"), kArchiveOk);
  EXPECT_EQ(Contents(dir.wpath() + L"\\top.txt"), "top level\r\n");
}
