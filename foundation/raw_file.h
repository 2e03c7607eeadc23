// A thin handle over a C run-time file descriptor, for the binary files ("dlfileinfo.conf",
// "start.conf", task lists, download side files). Reports failure through its results only.
#pragma once

#include <cstdint>
#include <string>

class RawFile {
 public:
  // Open modes: 2 read binary; 3/4 write, create, append (text/binary); 5/6 write, create,
  // truncate; 7/8 read-write, create, append; 9/10 read-write, create, truncate; 11 read-write,
  // create, binary; any other read text.
  enum Origin { kBegin = 0, kEnd = 1, kCurrent = 2 };

  RawFile() = default;
  ~RawFile() { Close(); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // Keeps the path; false without opening for an empty path. A file already open is closed first.
  bool Open(const std::string& path, int mode);
  // Origin 0 from the beginning, 1 from the end, 2 from the current position.
  bool Seek(int64_t offset, int origin);
  bool Write(const void* bytes, uint32_t length);
  bool WriteAt(int64_t offset, const void* bytes, uint32_t length);
  // Reads until length bytes arrived, the end of the file or an error; answers the bytes read.
  uint32_t Read(void* buffer, uint32_t length);
  uint32_t ReadAt(int64_t offset, void* buffer, uint32_t length);
  // -1 when closed; the position is kept.
  int64_t GetSize();
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};
