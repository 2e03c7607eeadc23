/*
 * Wraps the C run-time's low-level file calls around one owned descriptor, where -1 means closed.
 * Open picks the flags from a mode number, and the other calls work at the descriptor's current
 * position. WriteAt and ReadAt seek first and leave the position after the bytes they moved, so
 * they affect later plain reads and writes.
 */
#include "foundation/raw_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

namespace {

int ModeFlags(int mode) {
  switch (mode) {
    case 2: return _O_RDONLY | _O_BINARY;
    case 3: return _O_WRONLY | _O_CREAT | _O_APPEND | _O_TEXT;
    // _O_APPEND moves to the end before each write, so in modes 3, 4, 7 and 8 an offset given to
    // WriteAt does not decide where the bytes land.
    case 4: return _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY;
    case 5: return _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT;
    case 6: return _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY;
    case 7: return _O_RDWR | _O_CREAT | _O_APPEND | _O_TEXT;
    case 8: return _O_RDWR | _O_CREAT | _O_APPEND | _O_BINARY;
    case 9: return _O_RDWR | _O_CREAT | _O_TRUNC | _O_TEXT;
    case 10: return _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY;
    // Neither truncates nor appends, so existing content can be overwritten in place.
    case 11: return _O_RDWR | _O_CREAT | _O_BINARY;
    default: return _O_RDONLY | _O_TEXT;
  }
}

}  // namespace

bool RawFile::Open(const std::string& path, int mode) {
  // Must precede the assignment, because Close clears path_.
  Close();
  path_ = path;
  if (path.empty()) return false;
  fd_ = _open(path.c_str(), ModeFlags(mode), _S_IREAD | _S_IWRITE);
  return fd_ != -1;
}

bool RawFile::Seek(int64_t offset, int origin) {
  if (fd_ == -1) return false;
  int whence;
  switch (origin) {
    case kBegin: whence = SEEK_SET; break;
    case kEnd: whence = SEEK_END; break;
    case kCurrent: whence = SEEK_CUR; break;
    default: return false;
  }
  return _lseeki64(fd_, offset, whence) != -1;
}

bool RawFile::Write(const void* bytes, uint32_t length) {
  if (fd_ == -1) return false;
  const char* p = static_cast<const char*>(bytes);
  // _write may accept fewer bytes than asked. After a failure the bytes already written stay in
  // the file.
  while (length > 0) {
    int n = _write(fd_, p, length);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<uint32_t>(n);
  }
  return true;
}

bool RawFile::WriteAt(int64_t offset, const void* bytes, uint32_t length) {
  return Seek(offset, kBegin) && Write(bytes, length);
}

uint32_t RawFile::Read(void* buffer, uint32_t length) {
  if (fd_ == -1) return 0;
  char* p = static_cast<char*>(buffer);
  uint32_t total = 0;
  while (total < length) {
    int n = _read(fd_, p + total, length - total);
    if (n <= 0) break;
    total += static_cast<uint32_t>(n);
  }
  return total;
}

uint32_t RawFile::ReadAt(int64_t offset, void* buffer, uint32_t length) {
  if (!Seek(offset, kBegin)) return 0;
  return Read(buffer, length);
}

int64_t RawFile::GetSize() {
  if (fd_ == -1) return -1;
  int64_t pos = _lseeki64(fd_, 0, SEEK_CUR);
  if (pos == -1) return -1;
  int64_t end = _lseeki64(fd_, 0, SEEK_END);
  // Puts the position back after the jump to the end.
  _lseeki64(fd_, pos, SEEK_SET);
  return end;
}

void RawFile::Close() {
  if (fd_ != -1) {
    _close(fd_);
    fd_ = -1;
  }
  path_.clear();
}
