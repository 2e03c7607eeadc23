// The package archive check over archives made here byte by byte: well-formed ones, and hostile
// ones whose counts, lengths and offsets lie.
#include "adb/host/zip_directory.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/tests/zip_fixture.h"

namespace {

using namespace ziptest;

// The caller releases the result with free_zip_directory. It is null when the archive is refused.
ZipDirectory* open(const Bytes& b) { return open_zip_directory(b.data(), (uint32_t)b.size()); }

// Takes the name by its length, so no terminating null is needed.
std::string name_of(const ZipDirEntry* e) { return std::string(e->name, e->name_length); }

// Reads the archive through a source that counts what it reads, like a file.
struct CountingSource {
  const Bytes* bytes;
  // Counts the bytes handed out by both callbacks, so the test can limit the total.
  uint64_t read = 0;
  static int read_at(void* c, uint32_t offset, void* out, uint32_t length) {
    CountingSource* self = static_cast<CountingSource*>(c);
    // The sum is made in 64 bits because 32 would wrap: offset 0xFFFFFFF0 plus 0x20 would become
    // 0x10 and pass the check.
    if ((uint64_t)offset + length > self->bytes->size()) return -1;
    memcpy(out, self->bytes->data() + offset, length);
    self->read += length;
    return 0;
  }
  // Copies everything from offset to the end into the caller's buffer. The returned pointer is
  // valid only while that buffer lives and is not changed.
  static const unsigned char* tail(void* c, uint32_t offset, Bytes* owned) {
    CountingSource* self = static_cast<CountingSource*>(c);
    owned->assign(self->bytes->begin() + offset, self->bytes->end());
    self->read += owned->size();
    return owned->data();
  }
};

TEST(ZipDirectory, ReadsEntriesInReverseWithTheirFields) {
  Archive a = make_archive({"classes.dex", "AndroidManifest.xml"}, std::string(100, 'c'));
  ZipDirectory* dir = open(a.bytes);
  ASSERT_NE(nullptr, dir);
  EXPECT_EQ(2, dir->total_entries);
  EXPECT_EQ(a.directory, dir->central_directory_offset);
  EXPECT_EQ(100, dir->comment_length);
  ASSERT_NE(nullptr, dir->entries);
  // The last entry of the directory stands at the head of the list, so the order is the reverse of
  // the names given to make_archive.
  EXPECT_EQ("AndroidManifest.xml", name_of(dir->entries));
  ASSERT_NE(nullptr, dir->entries->next);
  EXPECT_EQ("classes.dex", name_of(dir->entries->next));
  EXPECT_EQ(nullptr, dir->entries->next->next);

  ZipDirEntry* manifest = find_zip_entry(dir, "AndroidManifest.xml");
  ASSERT_NE(nullptr, manifest);
  // The entry is marked as deflated, yet its 19 data bytes are simply its own name. Opening
  // therefore cannot depend on unpacking the data, and data_offset must point just past the local
  // header.
  EXPECT_EQ(8, manifest->compression_method);
  EXPECT_EQ(19u, manifest->compressed_size);
  EXPECT_EQ(20u, manifest->uncompressed_size);
  EXPECT_EQ("AndroidManifest.xml",
            std::string(reinterpret_cast<const char*>(a.bytes.data()) + manifest->data_offset, 19));
  free_zip_directory(dir);
}

TEST(ZipDirectory, LooksUpWholeNamesWithCase) {
  // "Android" is only the beginning of the name looked up and the second name differs only in
  // case, so a prefix match or a caseless one would wrongly find an entry.
  Archive a = make_archive({"Android", "androidmanifest.xml", ""});
  ZipDirectory* dir = open(a.bytes);
  ASSERT_NE(nullptr, dir);
  EXPECT_EQ(nullptr, find_zip_entry(dir, "AndroidManifest.xml"));
  EXPECT_NE(nullptr, find_zip_entry(dir, "Android"));
  ZipDirEntry* empty = find_zip_entry(dir, "");
  ASSERT_NE(nullptr, empty);
  // An empty name is stored as a null pointer, so code that reads names must check for it or go by
  // the length.
  EXPECT_EQ(nullptr, empty->name);
  free_zip_directory(dir);
}

TEST(ZipDirectory, EmptyArchiveOpensWithNoEntries) {
  Archive a = make_archive({});
  // An end record without a comment is 22 bytes, the smallest archive there can be. The next test
  // uses 21 to fall just below it.
  ASSERT_EQ(22u, a.bytes.size());
  ZipDirectory* dir = open(a.bytes);
  ASSERT_NE(nullptr, dir);
  EXPECT_EQ(nullptr, dir->entries);
  EXPECT_EQ(nullptr, find_zip_entry(dir, "AndroidManifest.xml"));
  free_zip_directory(dir);
}

TEST(ZipDirectory, TooShortOrWithoutEndRecordFails) {
  testing::internal::CaptureStderr();
  Bytes b21(21, 0);
  EXPECT_EQ(nullptr, open(b21));
  Bytes text(5000, 'x');
  EXPECT_EQ(nullptr, open(text));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Length is 21 -- too small\n")) << err;
  EXPECT_NE(std::string::npos, err.find("EOCD not found, not Zip\n")) << err;
}

// Archives whose values lie: each must be refused without reading outside the archive.
TEST(ZipDirectory, HostileArchivesAreRefused) {
  // Each spoil function changes one archive in place. Positions count from a.end for the end
  // record and from a.directory for the entry; the plain 28 is in the local header, which starts
  // the archive.
  struct Case {
    const char* what;
    void (*spoil)(Archive& a);
  } cases[] = {
      {"total entries larger than the directory holds",
       [](Archive& a) {
         // Both counts are changed together, because counts that differ are refused for that
         // reason alone, as a later case shows, and this case would then not test the total.
         put16(a.bytes, a.end + 8, 3);
         put16(a.bytes, a.end + 10, 3);
       }},
      {"entry count of 65535 with one entry",
       [](Archive& a) {
         put16(a.bytes, a.end + 8, 0xFFFF);
         put16(a.bytes, a.end + 10, 0xFFFF);
       }},
      {"name running past the end", [](Archive& a) { put16(a.bytes, a.directory + 28, 0xFFF0); }},
      {"extra field running past the end",
       [](Archive& a) { put16(a.bytes, a.directory + 30, 0xFFF0); }},
      {"entry comment running past the end",
       [](Archive& a) { put16(a.bytes, a.directory + 32, 0xFFF0); }},
      {"central directory offset beyond the archive",
       [](Archive& a) { put32(a.bytes, a.end + 16, 0x7FFFFFF0); }},
      {"central directory offset of 0xFFFFFFFF",
       [](Archive& a) { put32(a.bytes, a.end + 16, 0xFFFFFFFF); }},
      {"central directory offset inside the end record",
       [](Archive& a) { put32(a.bytes, a.end + 16, (uint32_t)a.end + 10); }},
      {"local header offset beyond the archive",
       [](Archive& a) { put32(a.bytes, a.directory + 42, 0xFFFFFFF0); }},
      {"local header cut by the end",
       [](Archive& a) { put32(a.bytes, a.directory + 42, (uint32_t)a.bytes.size() - 10); }},
      {"local extra length pushing the data out",
       [](Archive& a) { put16(a.bytes, 28, 0xFFFF); }},
      {"compressed size past the end",
       [](Archive& a) { put32(a.bytes, a.directory + 20, 0xFFFFFF00); }},
      {"comment length beyond the archive", [](Archive& a) { put16(a.bytes, a.end + 20, 200); }},
      {"spanning disks", [](Archive& a) { put16(a.bytes, a.end + 4, 1); }},
      {"entries on this disk differ", [](Archive& a) { put16(a.bytes, a.end + 8, 0); }},
      {"wrong entry signature", [](Archive& a) { a.bytes[a.directory] = 'Q'; }},
      {"truncated in the central directory",
       [](Archive& a) {
         // The end record is saved before the cut and put back behind the first 20 bytes of the
         // directory entry, so the record is still found but the entry is incomplete.
         Bytes end(a.bytes.begin() + a.end, a.bytes.end());
         a.bytes.resize(a.directory + 20);
         a.bytes.insert(a.bytes.end(), end.begin(), end.end());
       }},
  };
  for (const Case& c : cases) {
    // A fresh archive for each case, so that no damage carries over to the next one.
    Archive a = make_archive({"AndroidManifest.xml"}, "note");
    c.spoil(a);
    testing::internal::CaptureStderr();
    ZipDirectory* dir = open(a.bytes);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, dir) << c.what;
    // In the expected case dir is null here, so free_zip_directory has to accept null.
    free_zip_directory(dir);
  }
}

TEST(ZipDirectory, EndRecordBytesInsideTheCommentDoNotHideTheArchive) {
  // A comment holding the record's signature, once as a record cut short by the end and once as
  // a full record whose fields point nowhere.
  for (size_t cut : {0u, 12u}) {
    // The fake record is 22 bytes long. Without a cut it ends exactly at the end of the archive
    // with a comment length of 0, so only its counts and offsets give it away; a cut of 12 leaves
    // 10 bytes.
    Bytes fake;
    add32(fake, 0x06054B50);
    add16(fake, 0);
    add16(fake, 0);
    add16(fake, 9);
    add16(fake, 9);
    add32(fake, 1000);
    add32(fake, 0x7FFFFFFF);
    add16(fake, 0);
    fake.resize(fake.size() - cut);
    Archive a = make_archive({"AndroidManifest.xml"}, "x" + std::string(fake.begin(), fake.end()));
    testing::internal::CaptureStderr();
    ZipDirectory* dir = open(a.bytes);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, dir) << cut;
    EXPECT_NE(nullptr, find_zip_entry(dir, "AndroidManifest.xml"));
    // Shows that the real end record was used and not the one in the comment, which a search from
    // the end meets first.
    EXPECT_EQ(a.directory, dir->central_directory_offset);
    free_zip_directory(dir);
  }
}

TEST(ZipDirectory, SearchReachesBackOverTheLargestComment) {
  // 65535 is the largest value of the 16-bit comment length, so the end record starts 65557 bytes
  // before the end, the furthest back a search has to go.
  Archive a = make_archive({"AndroidManifest.xml"}, std::string(65535, 'c'));
  ZipDirectory* dir = open(a.bytes);
  ASSERT_NE(nullptr, dir);
  EXPECT_EQ(65535, dir->comment_length);
  free_zip_directory(dir);
}

TEST(ZipDirectory, SourceReadsOnlyTheEndDirectoryAndLocalHeaders) {
  // A large stored entry: the check reads its local header, not its data.
  Bytes big;
  std::string filler(3 << 20, 'z');
  Archive b = make_archive({"AndroidManifest.xml"});
  // Put 3 MB of data in front of the archive, shifting every offset by hand.
  big.assign(filler.begin(), filler.end());
  uint32_t shift = (uint32_t)big.size();
  // Two offsets count from the start of the file: the entry's local header, which was at 0, and
  // the directory's start. Both are changed before the copy, while b.directory and b.end still
  // index b.bytes.
  put32(b.bytes, b.directory + 42, shift);
  put32(b.bytes, b.end + 16, (uint32_t)b.directory + shift);
  big.insert(big.end(), b.bytes.begin(), b.bytes.end());

  CountingSource counting;
  counting.bytes = &big;
  // The source holds only a pointer to counting, which in turn points to big, so both must outlive
  // the directory's opening.
  ZipSource source = {&counting, (uint32_t)big.size(), CountingSource::read_at,
                      CountingSource::tail};
  ZipDirectory* dir = open_zip_source(source);
  ASSERT_NE(nullptr, dir);
  EXPECT_NE(nullptr, find_zip_entry(dir, "AndroidManifest.xml"));
  // The limit leaves room for the longest possible tail of 65557 bytes and some headers, but is
  // far below the 3145728 bytes of filler.
  EXPECT_LT(counting.read, 200000u) << "bytes read for a " << big.size() << "-byte archive";
  free_zip_directory(dir);
}

}  // namespace
