// The package archive check: finds a ZIP archive's end record, reads its central directory and
// looks entries up by name. Nothing is inflated and no checksum is checked.
//
// Every offset and length taken from the archive is checked against the archive before it is
// followed; an archive whose values point outside it is not valid.
#pragma once

#include <stdint.h>

#include <vector>

struct ZipDirEntry {
  uint32_t name_length;
  const char* name;  // inside the directory's bytes; null for an empty name
  uint16_t compression_method;
  uint32_t uncompressed_size;
  uint32_t compressed_size;
  uint32_t data_offset;  // where the entry's data starts in the archive
  ZipDirEntry* next;
};

struct ZipDirectory {
  const unsigned char* buffer;  // the archive in memory (not owned); null for a file
  uint32_t length;              // the archive's length
  uint16_t disk_number;
  uint16_t central_directory_disk;
  uint16_t entries_on_disk;
  uint16_t total_entries;
  uint32_t central_directory_size;
  uint32_t central_directory_offset;
  uint16_t comment_length;
  const unsigned char* comment;
  ZipDirEntry* entries;  // in reverse order of the central directory
  std::vector<unsigned char> owned;  // for a file: the bytes from the central directory on
};

// The archive as the reader sees it: its length and reads at an offset.
struct ZipSource {
  void* context;
  uint32_t length;
  // Copies length bytes at offset into out; 0 or -1.
  int (*read_at)(void* context, uint32_t offset, void* out, uint32_t length);
  // The bytes from offset to the end, kept alive with the directory: either a view into an
  // archive in memory or a copy into owned. Null when they cannot be had.
  const unsigned char* (*tail)(void* context, uint32_t offset, std::vector<unsigned char>* owned);
};

// An archive held whole in memory.
ZipDirectory* open_zip_directory(const unsigned char* buffer, uint32_t length);
// An archive read through a source: only the end of the archive, its central directory and each
// entry's local header are read.
ZipDirectory* open_zip_source(const ZipSource& source);
ZipDirEntry* find_zip_entry(const ZipDirectory* directory, const char* name);
// Frees the entries and the record, not the archive.
void free_zip_directory(ZipDirectory* directory);

// Largest span from the central directory to the end of the archive that a file's check keeps in
// memory.
const uint32_t kZipMaxDirectoryBytes = 64u << 20;
