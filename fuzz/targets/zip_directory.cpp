// The package archive check: the end record search, the central directory and the local headers,
// once over the archive in memory and once through a source that copies what it reads, as the
// check of a file does. Both must agree, and every entry must lie inside the archive.
#include <cstring>
#include <string>
#include <vector>

#include "adb/host/zip_directory.h"
#include "fuzz_input.h"

namespace {

struct CopySource {
  std::vector<unsigned char> bytes;
};

int CopyReadAt(void* context, uint32_t offset, void* out, uint32_t length) {
  const CopySource* s = static_cast<const CopySource*>(context);
  if (static_cast<uint64_t>(offset) + length > s->bytes.size()) return -1;
  if (length) memcpy(out, s->bytes.data() + offset, length);
  return 0;
}

const unsigned char* CopyTail(void* context, uint32_t offset, std::vector<unsigned char>* owned) {
  const CopySource* s = static_cast<const CopySource*>(context);
  if (offset > s->bytes.size()) return nullptr;
  owned->assign(s->bytes.begin() + offset, s->bytes.end());
  // An empty tail still needs a pointer the directory can hold.
  if (owned->empty()) owned->reserve(1);
  return owned->data();
}

void CheckEntries(const ZipDirectory* dir, uint32_t length) {
  FUZZ_CHECK(dir->length == length);
  for (const ZipDirEntry* e = dir->entries; e; e = e->next) {
    FUZZ_CHECK(static_cast<uint64_t>(e->data_offset) + e->compressed_size <= length);
    if (e->name_length == 0) continue;
    std::string name(e->name, e->name_length);
    if (name.find('\0') != std::string::npos) continue;
    const ZipDirEntry* found = find_zip_entry(dir, name.c_str());
    FUZZ_CHECK(found && found->name_length == e->name_length &&
               memcmp(found->name, e->name, e->name_length) == 0);
  }
  if (dir->comment_length != 0) {
    // Every comment byte is read, so a comment that runs past the archive is seen.
    unsigned char sum = 0;
    for (uint32_t i = 0; i < dir->comment_length; ++i) sum ^= dir->comment[i];
    FUZZ_CHECK(sum == sum);
  }
}

uint32_t Count(const ZipDirectory* dir) {
  uint32_t n = 0;
  for (const ZipDirEntry* e = dir->entries; e; e = e->next) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so a read past the archive is seen.
  CopySource source{std::vector<unsigned char>(data, data + size)};
  const uint32_t length = static_cast<uint32_t>(size);
  ZipDirectory* memory = open_zip_directory(source.bytes.data(), length);
  ZipSource through = {&source, length, CopyReadAt, CopyTail};
  ZipDirectory* copied = open_zip_source(through);
  FUZZ_CHECK((memory == nullptr) == (copied == nullptr));
  if (memory) {
    CheckEntries(memory, length);
    CheckEntries(copied, length);
    FUZZ_CHECK(Count(memory) == Count(copied));
    FUZZ_CHECK(Count(memory) == memory->total_entries);
  }
  FUZZ_CHECK(find_zip_entry(memory, nullptr) == nullptr);
  free_zip_directory(memory);
  free_zip_directory(copied);
  return 0;
}
