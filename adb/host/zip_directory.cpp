// The package archive check (ZIP, little-endian). Messages go to the C standard error.
#include "adb/host/zip_directory.h"

#include <stdio.h>
#include <string.h>

namespace {

// Both signatures are the values get32 makes of the bytes: P, K, 5, 6 in file order give
// 0x06054B50.
const uint32_t kEndSignature = 0x06054B50;
const uint32_t kEntrySignature = 0x02014B50;
const uint32_t kEndRecordSize = 22;
const uint32_t kEntryHeaderSize = 46;
const uint32_t kLocalHeaderSize = 30;
const uint32_t kSearchSpan = kEndRecordSize + 65535;  // the record and the largest comment

uint16_t get16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
  // Each byte is widened before the shift, since p[3] << 24 as an int could reach the sign bit.
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void free_entries(ZipDirEntry* entry) {
  while (entry) {
    ZipDirEntry* next = entry->next;
    delete entry;
    entry = next;
  }
}

// Reads the entry at *position of the central directory bytes (span bytes from the directory's
// offset to the end of the archive) and moves *position to the next one.
bool read_central_directory_entry(const ZipSource& source, const unsigned char* directory,
                                  uint32_t span, uint32_t* position, ZipDirEntry* entry) {
  // Does not wrap: *position starts at 0 and grows by a size already checked against left.
  uint32_t left = span - *position;
  if (left < kEntryHeaderSize) {
    fprintf(stderr, "cde entry not large enough\n");
    return false;
  }
  const unsigned char* p = directory + *position;
  if (get32(p) != kEntrySignature) {
    fprintf(stderr, "Whoops: didn't find expected signature\n");
    return false;
  }
  uint32_t name_length = get16(p + 28);
  uint32_t extra_length = get16(p + 30);
  uint32_t comment_length = get16(p + 32);
  // At most 46 + 3 * 65535 = 196651, so the sum cannot overflow.
  uint32_t size = kEntryHeaderSize + name_length + extra_length + comment_length;
  if (size > left) {
    fprintf(stderr, "cde entry runs past the end (%u > %u)\n", size, left);
    return false;
  }
  entry->name_length = name_length;
  // Points into the directory bytes and has no terminating zero, so it must be used with
  // name_length.
  entry->name = name_length ? reinterpret_cast<const char*>(p + kEntryHeaderSize) : nullptr;
  entry->compression_method = get16(p + 10);
  entry->compressed_size = get32(p + 20);
  entry->uncompressed_size = get32(p + 24);

  uint32_t local_offset = get32(p + 42);
  unsigned char local[kLocalHeaderSize];
  // The sum is taken in 64 bits: in 32 bits, an offset of 0xFFFFFFF0 plus 30 would wrap to 14 and
  // pass.
  if ((uint64_t)local_offset + kLocalHeaderSize > source.length ||
      source.read_at(source.context, local_offset, local, kLocalHeaderSize) != 0) {
    fprintf(stderr, "local header at %u outside the archive\n", local_offset);
    return false;
  }
  // The extra field's length comes from the local header, as it may differ from the central one.
  // Offset 100, a name of 19 bytes and 4 extra bytes put the data at 100 + 30 + 19 + 4 = 153.
  uint64_t data = (uint64_t)local_offset + kLocalHeaderSize + name_length + get16(local + 28);
  if (data + entry->compressed_size > source.length) {
    fprintf(stderr, "entry data at %llu (%u bytes) outside the archive\n",
            (unsigned long long)data, entry->compressed_size);
    return false;
  }
  entry->data_offset = (uint32_t)data;
  *position += size;
  return true;
}

// Parses the archive around the end record found at end_position; none when it is not valid.
ZipDirectory* parse_from_end_record(const ZipSource& source, const unsigned char* record,
                                    uint32_t end_position) {
  uint32_t left = source.length - end_position;
  // The search starts 4 bytes before the end, so a signature may turn up with less than a whole
  // record after it; the fields below must not be read then.
  if (left < kEndRecordSize) {
    fprintf(stderr, " Zip EOCD: expected >= %d bytes, found %d\n", (int)kEndRecordSize, (int)left);
    return nullptr;
  }
  ZipDirectory* dir = new ZipDirectory();
  dir->length = source.length;
  dir->disk_number = get16(record + 4);
  dir->central_directory_disk = get16(record + 6);
  dir->entries_on_disk = get16(record + 8);
  dir->total_entries = get16(record + 10);
  dir->central_directory_size = get32(record + 12);
  dir->central_directory_offset = get32(record + 16);
  dir->comment_length = get16(record + 20);
  // The order of the checks matters: the offset is known to be at or before end_position when it
  // is subtracted from the length, and the size limit is tested before tail may copy the bytes.
  bool ok = true;
  if (dir->comment_length != 0 && kEndRecordSize + dir->comment_length > left) {
    fprintf(stderr, "EOCD(%d) + comment(%d) exceeds len (%d)\n", (int)end_position,
            (int)dir->comment_length, (int)source.length);
    ok = false;
  } else if (dir->disk_number != 0 || dir->central_directory_disk != 0 ||
             dir->entries_on_disk != dir->total_entries) {
    fprintf(stderr, "Archive spanning not supported\n");
    ok = false;
  } else if (dir->central_directory_offset > end_position) {
    fprintf(stderr, "central directory at %u after the end record at %u\n",
            dir->central_directory_offset, end_position);
    ok = false;
  } else if (source.length - dir->central_directory_offset > kZipMaxDirectoryBytes) {
    fprintf(stderr, "central directory too large\n");
    ok = false;
  }
  const unsigned char* directory = nullptr;
  uint32_t span = 0;
  if (ok) {
    // The span runs to the end of the archive, so it also holds the end record and its comment.
    // Entry names point into these bytes and are valid no longer than they are.
    directory = source.tail(source.context, dir->central_directory_offset, &dir->owned);
    span = source.length - dir->central_directory_offset;
    if (!directory) {
      fprintf(stderr, "cannot read the central directory\n");
      ok = false;
    } else {
      dir->comment = directory + (end_position - dir->central_directory_offset) + kEndRecordSize;
    }
  }
  uint32_t position = 0;
  for (uint32_t i = 0; ok && i < dir->total_entries; i++) {
    ZipDirEntry* entry = new ZipDirEntry();
    if (!read_central_directory_entry(source, directory, span, &position, entry)) {
      fprintf(stderr, "read_central_directory_entry failed\n");
      // Not linked into the list yet, so free_zip_directory would not reach it.
      delete entry;
      ok = false;
      break;
    }
    // Put at the front, so of entries with the same name find_zip_entry returns the one listed
    // last in the central directory.
    entry->next = dir->entries;
    dir->entries = entry;
  }
  if (!ok) {
    free_zip_directory(dir);
    return nullptr;
  }
  return dir;
}

int memory_read_at(void* context, uint32_t offset, void* out, uint32_t length) {
  const ZipDirectory* view = static_cast<const ZipDirectory*>(context);
  if ((uint64_t)offset + length > view->length) return -1;
  memcpy(out, view->buffer + offset, length);
  return 0;
}

const unsigned char* memory_tail(void* context, uint32_t offset, std::vector<unsigned char>*) {
  const ZipDirectory* view = static_cast<const ZipDirectory*>(context);
  return offset <= view->length ? view->buffer + offset : nullptr;
}

}  // namespace

ZipDirectory* open_zip_source(const ZipSource& source) {
  if (source.length <= 21) {
    fprintf(stderr, "Length is %d -- too small\n", (int)source.length);
    return nullptr;
  }
  // A 100000-byte archive is read from 100000 - 65557 = 34443; one of 65557 bytes or less is read
  // whole.
  uint32_t window_start = source.length > kSearchSpan ? source.length - kSearchSpan : 0;
  std::vector<unsigned char> window(source.length - window_start);
  if (source.read_at(source.context, window_start, window.data(), (uint32_t)window.size()) != 0) {
    fprintf(stderr, "cannot read the end of the archive\n");
    return nullptr;
  }
  // The end record is searched from the end backwards. A candidate that does not make a valid
  // archive (for example bytes "PK\5\6" inside a comment) does not end the search: the next one
  // further back may be the real record.
  bool found = false;
  // Starting 4 bytes from the end keeps get32 inside the window. The test for window_start stands
  // before the decrement, as pos would wrap below 0 in a short archive.
  for (uint32_t pos = source.length - 4;; pos--) {
    const unsigned char* p = window.data() + (pos - window_start);
    if (p[0] == 'P' && get32(p) == kEndSignature) {
      found = true;
      ZipDirectory* dir = parse_from_end_record(source, p, pos);
      if (dir) {
        // An archive in memory is known by its read function. Its context is the temporary view of
        // open_zip_directory, so the pointer to the archive is copied out of it.
        if (source.read_at == memory_read_at) {
          dir->buffer = static_cast<const ZipDirectory*>(source.context)->buffer;
        }
        return dir;
      }
    }
    if (pos == window_start) break;
  }
  // Otherwise each candidate has already printed why it failed.
  if (!found) fprintf(stderr, "EOCD not found, not Zip\n");
  return nullptr;
}

// The view lives only for this call; the archive itself must outlive the result, whose names and
// comment point into it.
ZipDirectory* open_zip_directory(const unsigned char* buffer, uint32_t length) {
  ZipDirectory view = ZipDirectory();
  view.buffer = buffer;
  view.length = length;
  ZipSource source = {&view, length, memory_read_at, memory_tail};
  return open_zip_source(source);
}

ZipDirEntry* find_zip_entry(const ZipDirectory* directory, const char* name) {
  if (!directory || !name) return nullptr;
  size_t length = strlen(name);
  for (ZipDirEntry* e = directory->entries; e; e = e->next) {
    // An empty name is stored as null, so memcmp is not called for length 0.
    if (e->name_length == length && (length == 0 || memcmp(e->name, name, length) == 0)) return e;
  }
  return nullptr;
}

void free_zip_directory(ZipDirectory* directory) {
  if (!directory) return;
  free_entries(directory->entries);
  delete directory;
}
