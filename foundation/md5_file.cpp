/*
 * Checks the text form of an MD5 and computes it for a file, feeding the file to the digest in
 * chunks so that memory use does not grow with its size.
 */
#include <vector>

#include "foundation/general.h"
#include "foundation/md5.h"
#include "foundation/raw_file.h"

namespace {
constexpr uint32_t kMd5ChunkSize = 1 << 20;
}  // namespace

bool IsMd5Text(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!IsHexDigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool Md5FileHex(const std::string& path, std::string& hex) {
  RawFile file;
  if (!file.Open(path, 2)) return false;
  const int64_t size = file.GetSize();
  if (size < 0) return false;
  Md5Context context;
  Md5Init(&context);
  std::vector<unsigned char> chunk(kMd5ChunkSize);
  int64_t done = 0;
  while (done < size) {
    const uint32_t n = file.Read(chunk.data(), kMd5ChunkSize);
    // No bytes before the measured size is reached counts as failure. An empty file skips the loop
    // and gets the digest of empty input.
    if (n == 0) return false;
    Md5Update(&context, chunk.data(), n);
    done += n;
  }
  unsigned char digest[16];
  Md5Final(&context, digest);
  hex = BytesToHex(digest, sizeof digest);
  return true;
}
