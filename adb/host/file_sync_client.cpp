// The file-sync client ("sync:" service) with push, pull, ls and sync, and the package install
// and uninstall built on it.
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "adb/host/adb_client.h"
#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"
#include "adb/host/zip_directory.h"

// Speaks the "sync:" protocol from the client side: a message opens with a four-letter id and a
// little-endian 32-bit value, and payload follows where the id calls for it. The push, pull, list
// and sync commands each open one connection, reset the shared totals, run their requests over it
// in turn, then log the rate and send QUIT. After a failed transfer they close the descriptor
// without QUIT, since the stream may stand in the middle of a message. Folder transfers first
// build a complete list of files and only then copy them one by one. Install pushes the checked
// package, runs the package manager over a shell service and removes the pushed copy.
int (*adb_push_file_read)(int fd, void* buffer, int length) = fd_read;

namespace {

// Largest DATA payload: the size of one read when sending, and the limit on a received length,
// because the receive buffer is exactly this big.
const uint32_t kSyncDataMax = 65536;
// Compared with >, so a remote path of exactly 1024 bytes still passes.
const size_t kSyncPathMax = 1024;
// The file type sits in the top four of the low 16 mode bits: 0x81A4 & 0xF000 gives 0x8000, a
// regular file with permissions 0644.
const uint32_t kModeTypeMask = 0xF000;
const uint32_t kModeFolder = 0x4000;
const uint32_t kModeRegular = 0x8000;
const uint32_t kModeCharDevice = 0x2000;

// Transfer totals, process-wide: commands run one at a time.
uint32_t total_bytes;
// Set by begin_transfer in microseconds and read back by log_rate.
long long start_time_us;

// FILETIME counts units of 100 ns in two 32-bit halves, so the joined value divided by 10 is
// microseconds. Its epoch doesn't matter here, as only differences are used.
long long now_us() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (long long)((((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime) / 10);
}

// Has to run before the first block of a command is counted; otherwise the rate would include
// bytes and time of the command before it.
void begin_transfer() {
  total_bytes = 0;
  start_time_us = now_us();
}

// Prints nothing when no file data moved. For example, 2048000 bytes in 2000000 us give 2048000 *
// 1000000 / (2000000 * 1024) = 1000 KB/s, shown with "2.000s".
void log_rate() {
  if (total_bytes == 0) return;
  long long elapsed = now_us() - start_time_us;
  // The system clock may not have ticked between the two readings, or may have been set back. One
  // second then stands in, which also avoids a division by zero.
  if (elapsed <= 0) elapsed = 1000000;
  adb_log_write(ADB_LOG_INFO, 0, 0, "%lld KB/s (%d bytes in %lld.%03llds)\n",
                ((long long)total_bytes * 1000000LL) / (elapsed * 1024LL), (int)total_bytes,
                elapsed / 1000000LL, (elapsed % 1000000LL) / 1000LL);
}

// A text for the caller: it goes to the output sink, formatted into at most 256 characters.
void tell(const char* format, ...) {
  char text[257];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  adb_output_sink(text, 0);
}

// Written byte by byte, so neither the host's byte order nor the alignment of p matters:
// 0x00010203 becomes 03 02 01 00.
void put32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}
uint32_t get32(const unsigned char* p) {
  // Each byte is widened to unsigned before its shift; a plain p[3] << 24 would be done in int and
  // could reach the sign bit.
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The value and the payload length are separate because they don't always agree: a path request
// puts its length in both, while DONE carries a modification time and has no payload. The id needs
// at least four characters, and its terminator is not sent.
int send_message(int fd, const char* id, uint32_t value, const void* data, uint32_t length) {
  unsigned char header[8];
  memcpy(header, id, 4);
  put32(header + 4, value);
  if (write_exact(fd, header, 8) != 0) return -1;
  if (length > 0 && write_exact(fd, data, (int)length) != 0) return -1;
  return 0;
}

// The path travels without its terminator; the length in the header marks its end. The path limit
// is not tested here, so callers do that first.
int send_path_request(int fd, const char* id, const char* path) {
  uint32_t length = (uint32_t)strlen(path);
  return send_message(fd, id, length, path, length);
}

// Takes over the descriptor and closes it. Whether QUIT got through is ignored, since nothing more
// is read from this connection.
void send_quit(int fd) {
  send_message(fd, "QUIT", 0, nullptr, 0);
  fd_close(fd);
}

// The first call measures and the second converts. With a length of -1 both count the terminator,
// so "ab" measures 3 and the string is cut back to 2. A failed conversion yields an empty string.
std::wstring widen(const char* utf8) {
  std::wstring wide;
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n > 0) {
    wide.resize(n);
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], n);
    wide.resize(n - 1);
  }
  return wide;
}

// The reverse of widen, with the same measuring call, the same cut of the counted terminator and
// the same empty result on failure.
std::string narrow(const wchar_t* wide) {
  std::string out;
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n > 0) {
    out.resize(n);
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, nullptr, nullptr);
    out.resize(n - 1);
  }
  return out;
}

// Stats a local path given as UTF-8 (260 UTF-16 characters at most).
int local_stat(const char* path, struct _stat64* st) {
  std::wstring wide = widen(path);
  // The size leaves out the terminator, so 259 units is the longest path that passes. errno is set
  // by hand because callers print strerror(errno) after a failure.
  if (wide.size() >= MAX_PATH) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return _wstat64(wide.c_str(), st);
}

// Returns a pointer into path, not a copy, and accepts either separator: "C:\x/a.apk" gives
// "a.apk". A path that ends in a separator gives an empty string.
const char* last_part(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* back = strrchr(path, '\\');
  if (back > slash) slash = back;
  return slash ? slash + 1 : path;
}

// Remote STAT: 0 with mode, size and time, or -1.
int remote_stat(int fd, const char* path, uint32_t* mode, uint32_t* size, uint32_t* time) {
  // Tested before anything is sent. A reply with mode 0 still counts as success here; pull_path is
  // the one that reads it as a missing object.
  if (strlen(path) > kSyncPathMax) return -1;
  if (send_path_request(fd, "STAT", path) != 0) return -1;
  unsigned char reply[16];
  if (read_exact(fd, reply, 16) != 0 || memcmp(reply, "STAT", 4) != 0) return -1;
  *mode = get32(reply + 4);
  *size = get32(reply + 8);
  *time = get32(reply + 12);
  return 0;
}

// Sends the file's bytes in DATA messages; with progress, a "[SYNC]" line with the total after
// each block. 0, -1 when the connection failed, -2 when the local file could not be read (the
// stream must then end without DONE, so that the device keeps no truncated file).
int send_file_data(const char* path, int fd, bool progress) {
  int file = adb_open(path, ADB_O_RDONLY);
  if (file < 0) {
    // Saved at once, since the logging and output calls in between may change errno.
    int error = errno;
    adb_log_trace("cannot open '%s': %s\n", path, strerror(error));
    tell("cannot open '%s': %s\n", path, strerror(error));
    return -2;
  }
  // Eight bytes are kept free ahead of the data, so header and block go out in a single
  // write_exact call.
  std::vector<unsigned char> buffer(8 + kSyncDataMax);
  int result = 0;
  for (;;) {
    // A short read is fine, because each block is sent with its own length; only 0 means the end
    // of the file.
    int n = adb_push_file_read(file, buffer.data() + 8, (int)kSyncDataMax);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      adb_log_trace("cannot read '%s': %s\n", path, strerror(error));
      tell("cannot read '%s': %s\n", path, strerror(error));
      result = -2;
      break;
    }
    memcpy(buffer.data(), "DATA", 4);
    put32(buffer.data() + 4, (uint32_t)n);
    if (write_exact(fd, buffer.data(), 8 + n) != 0) {
      result = -1;
      break;
    }
    total_bytes += (uint32_t)n;
    if (progress) {
      char line[32];
      snprintf(line, sizeof(line), "[SYNC]%u", total_bytes);
      adb_output_sink(line, 0);
    }
  }
  fd_close(file);
  return result;
}

// Lets the zip reader work on an open descriptor, which it borrows and does not close. The failed
// flag separates a read error from a malformed archive, so that verify_package_file can report the
// right one.
struct FileSource {
  int fd;
  bool failed;
  static int read_at(void* c, uint32_t offset, void* out, uint32_t length) {
    FileSource* s = static_cast<FileSource*>(c);
    // fd_seek takes an int, so an offset above 0x7FFFFFFF would turn negative in the cast; it is
    // refused before that.
    if (offset > 0x7FFFFFFFu || fd_seek(s->fd, (int)offset, SEEK_SET) != (int)offset ||
        read_exact(s->fd, out, (int)length) != 0) {
      s->failed = true;
      return -1;
    }
    return 0;
  }
  // Loads everything from offset to the end of the file into owned and returns its buffer, so the
  // pointer holds only while owned is left unchanged. Running out of memory becomes a null result,
  // without setting failed.
  static const unsigned char* tail(void* c, uint32_t offset, std::vector<unsigned char>* owned) {
    FileSource* s = static_cast<FileSource*>(c);
    int end = fd_seek(s->fd, 0, SEEK_END);
    if (end < 0 || (uint32_t)end < offset) return nullptr;
    try {
      owned->resize((uint32_t)end - offset);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    if (owned->empty()) return owned->data();
    if (read_at(c, offset, owned->data(), (uint32_t)owned->size()) != 0) return nullptr;
    return owned->data();
  }
};

// Sends one file: 0, 1 when the package check refused it, -1 on failure. The connection is left
// to the caller, which closes it on failure.
int send_one_file(const char* local, int fd, const char* remote, uint32_t time, uint32_t mode,
                  bool verify) {
  // Measures the bare path; the mode suffix added further down is not counted.
  if (strlen(remote) > kSyncPathMax) {
    tell("protocol failure\n");
    return -1;
  }
  // Checked before SEND goes out, so a refused package leaves nothing begun on the connection.
  // verify_package_file has already told the caller why.
  if (verify && verify_package_file(local) != 0) return 1;

  // The mode rides in the request itself as a decimal suffix: a file with mode 0x81A4 bound for
  // /sdcard/a is requested as "/sdcard/a,33188".
  std::string request = remote;
  char mode_text[16];
  snprintf(mode_text, sizeof(mode_text), ",%d", (int)mode);
  request += mode_text;
  if (send_path_request(fd, "SEND", request.c_str()) != 0) {
    tell("protocol failure\n");
    return -1;
  }
  if (!verify && (mode & kModeTypeMask) != kModeRegular) {
    tell("protocol failure\n");
    return -1;
  }
  // A package was checked from its central directory; it is now streamed like any file, without
  // progress lines.
  int sent = send_file_data(local, fd, !verify);
  if (sent != 0) {
    // A result of -2 was already explained by send_file_data, so only a lost connection gets a
    // message here.
    if (sent == -1) tell("protocol failure\n");
    return -1;
  }
  // The value field of DONE holds the file's modification time, which a later sync compares to
  // decide whether to skip the file.
  if (send_message(fd, "DONE", time, nullptr, 0) != 0) {
    tell("protocol failure\n");
    return -1;
  }
  unsigned char reply[8];
  if (read_exact(fd, reply, 8) != 0) return -1;
  if (memcmp(reply, "OKAY", 4) == 0) return 0;
  char reason[257];
  if (memcmp(reply, "FAIL", 4) == 0) {
    uint32_t length = get32(reply + 4);
    // Leaves room for the terminator in reason. Whatever lies beyond 256 bytes stays unread, which
    // does no harm because the -1 result makes the callers close the connection.
    if (length > 256) length = 256;
    if (length > 0 && read_exact(fd, reason, (int)length) != 0) length = 0;
    reason[length] = 0;
  } else {
    snprintf(reason, sizeof(reason), "unknown reason");
  }
  adb_output_sink(reason, 0);
  adb_log_trace("failed to copy '%s' to '%s': %s\n", local, remote, reason);
  return -1;
}

// The message of a remote error whose first 8 bytes are in header.
std::string remote_error(int fd, const unsigned char* header) {
  // With an unexpected id, the four id bytes themselves serve as the message and nothing more is
  // read.
  if (memcmp(header, "FAIL", 4) != 0) return std::string(reinterpret_cast<const char*>(header), 4);
  uint32_t length = get32(header + 4);
  if (length > 256) length = 256;
  char text[257];
  if (length > 0 && read_exact(fd, text, (int)length) != 0) length = 0;
  return std::string(text, length);
}

// Receives one file into local: 0, or -1 (a remote error fails the file after its local copy
// is removed).
int receive_one_file(int fd, const char* remote, const char* local) {
  if (strlen(remote) > kSyncPathMax) return -1;
  if (send_path_request(fd, "RECV", remote) != 0) return -1;
  unsigned char header[8];
  if (read_exact(fd, header, 8) != 0) return -1;
  // The local file is created only after the first header shows that data is coming. DONE as the
  // first header is valid too: the loop below then never runs and an empty file results.
  if (memcmp(header, "DATA", 4) != 0 && memcmp(header, "DONE", 4) != 0) {
    remove_file(local);
    std::string reason = remote_error(fd, header);
    adb_log_trace("failed to copy '%s' to '%s': %s\n", remote, local, reason.c_str());
    tell("failed to copy '%s' to '%s': %s\n", remote, local, reason.c_str());
    return -1;
  }
  remove_file(local);
  // A separate writable copy, so that local keeps its text whatever is done to this buffer.
  std::string parents = local;
  make_parent_directories(&parents[0]);
  int file = adb_creat(local, 0644);
  if (file < 0) {
    adb_log_trace("cannot create '%s': %s\n", local, strerror(errno));
    return -1;
  }
  std::vector<unsigned char> buffer(kSyncDataMax);
  // On each turn header holds a message not yet handled; the read at the end of the body fetches
  // the next one.
  while (memcmp(header, "DONE", 4) != 0) {
    if (memcmp(header, "DATA", 4) != 0) {
      fd_close(file);
      remove_file(local);
      std::string reason = remote_error(fd, header);
      adb_log_trace("failed to copy '%s' to '%s': %s\n", remote, local, reason.c_str());
      tell("failed to copy '%s' to '%s': %s\n", remote, local, reason.c_str());
      return -1;
    }
    uint32_t length = get32(header + 4);
    // Has to come before the read below, which would otherwise run past the end of buffer.
    if (length > kSyncDataMax) {
      adb_log_trace("data overrun\n");
      fd_close(file);
      return -1;
    }
    if (length > 0 && read_exact(fd, buffer.data(), (int)length) != 0) {
      fd_close(file);
      return -1;
    }
    if (length > 0 && write_exact(file, buffer.data(), (int)length) != 0) {
      adb_log_trace("cannot write '%s': %s\n", local, strerror(errno));
      fd_close(file);
      return -1;
    }
    total_bytes += length;
    char line[32];
    snprintf(line, sizeof(line), "[SYNC]%u", total_bytes);
    adb_output_sink(line, 0);
    if (read_exact(fd, header, 8) != 0) {
      fd_close(file);
      return -1;
    }
  }
  fd_close(file);
  return 0;
}

// One planned copy, in either direction. Only push_tree sets skip, after comparing time and size
// with the remote file; the size plays no part in the transfer itself.
struct CopyItem {
  std::string source;
  std::string destination;
  uint32_t time;
  uint32_t mode;
  uint32_t size;
  bool skip;
};

// The path must not be empty, since back() needs a last character; pull_tree and push_tree test
// for that first.
void with_slash(std::string* path) {
  if (path->back() != '/' && path->back() != '\\') *path += '/';
}

struct RemoteEntry {
  std::string name;
  uint32_t mode, size, time;
};

// LIST of a remote folder: 0, or -1.
int list_remote(int fd, const char* path, std::vector<RemoteEntry>* out) {
  if (strlen(path) > kSyncPathMax) return -1;
  if (send_path_request(fd, "LIST", path) != 0) return -1;
  for (;;) {
    // The closing DONE is read as a full 20-byte record as well, so the read comes before the look
    // at the id. An entry holds id, mode, size, time and name length, four bytes each, and then
    // the name.
    unsigned char dent[20];
    if (read_exact(fd, dent, 20) != 0) return -1;
    if (memcmp(dent, "DONE", 4) == 0) return 0;
    if (memcmp(dent, "DENT", 4) != 0) return -1;
    uint32_t length = get32(dent + 16);
    // Cutting the name short is no option here: its unread rest would be taken for the next
    // record.
    if (length > 256) return -1;
    char name[257];
    if (length > 0 && read_exact(fd, name, (int)length) != 0) return -1;
    out->push_back(RemoteEntry{std::string(name, length), get32(dent + 4), get32(dent + 8),
                               get32(dent + 12)});
  }
}

// Reads the whole listing of a folder before going into its sub-folders, because their LIST
// requests use the same connection. Both paths must end in a separator, as names are appended to
// them directly. One failed listing ends the whole walk.
int collect_remote_files(int fd, const std::string& remote, const std::string& local,
                         std::vector<CopyItem>* files, int* refused) {
  std::vector<RemoteEntry> entries;
  if (list_remote(fd, remote.c_str(), &entries) != 0) return -1;
  for (const RemoteEntry& e : entries) {
    // These come first because "." would list the same folder again without end, and ".." would be
    // counted as a refused name.
    if (e.name == "." || e.name == "..") continue;
    if (!safe_remote_name(e.name.c_str())) {
      adb_log_write(ADB_LOG_WARN, 0, 0, "skipping unsafe name '%s'\n", e.name.c_str());
      (*refused)++;
      continue;
    }
    uint32_t type = e.mode & kModeTypeMask;
    if (type == kModeFolder) {
      if (collect_remote_files(fd, remote + e.name + "/", local + e.name + "/", files, refused)) {
        return -1;
      }
    } else if (type == kModeRegular) {
      files->push_back(CopyItem{remote + e.name, local + e.name, e.time, e.mode, e.size, false});
    } else {
      adb_log_write(ADB_LOG_WARN, 0, 0, "skipping special file '%s'\n", (remote + e.name).c_str());
    }
  }
  return 0;
}

int pull_tree(int fd, const char* remote_folder, const char* local_folder) {
  std::string remote = remote_folder, local = local_folder;
  if (remote.empty() || local.empty()) return -1;
  with_slash(&remote);
  with_slash(&local);
  adb_log_write(ADB_LOG_INFO, 0, 0, "pull: building file list...\n");
  std::vector<CopyItem> files;
  // Counts the names turned down by safe_remote_name; special files are logged but not included.
  int refused = 0;
  if (collect_remote_files(fd, remote, local, &files, &refused) != 0) return 1;
  int pulled = 0;
  for (const CopyItem& item : files) {
    adb_log_write(ADB_LOG_INFO, 0, 0, "pull: %s -> %s\n", item.source.c_str(),
                  item.destination.c_str());
    // The first failure ends the pull, and files already received stay in place.
    if (receive_one_file(fd, item.source.c_str(), item.destination.c_str()) != 0) return 1;
    pulled++;
  }
  char summary[50];
  snprintf(summary, sizeof(summary), "%d file%s pulled. %d file%s skipped.\n", pulled,
           pulled == 1 ? "" : "s", refused, refused == 1 ? "" : "s");
  adb_log_write(ADB_LOG_INFO, 0, 0, "%s", summary);
  adb_output_sink(summary, 0);
  return 0;
}

// Lists a local folder (UTF-8) into files, sub-folders after the folder itself.
int collect_local_files(const std::string& local, const std::string& remote,
                        std::vector<CopyItem>* files) {
  // The folder must end in a separator. On Windows "*.*" matches names without a dot too.
  std::wstring pattern = widen(local.c_str()) + L"*.*";
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    adb_log_trace("cannot open '%s': %s\n", local.c_str(), strerror(ENOENT));
    return -1;
  }
  // Sub-folders wait here until the search handle is closed, so the recursion holds no more than
  // one open at a time.
  std::vector<std::pair<std::string, std::string>> folders;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    std::wstring wide_path = widen(local.c_str()) + found.cFileName;
    if (wide_path.size() > 261) continue;
    std::string name = narrow(found.cFileName);
    // Counted in UTF-8 bytes, unlike the path above: a name of 100 characters at three bytes each
    // makes 300 and is left out, without failing the listing.
    if (name.size() > 260) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders.push_back({local + name + "/", remote + name + "/"});
      continue;
    }
    struct _stat64 st;
    std::string path = local + name;
    if (_wstat64(wide_path.c_str(), &st) != 0) {
      adb_log_trace("cannot stat '%s': %s\n", path.c_str(), strerror(errno));
      FindClose(h);
      return -1;
    }
    if ((st.st_mode & kModeTypeMask) == kModeRegular) {
      files->push_back(CopyItem{path, remote + name, (uint32_t)st.st_mtime, (uint32_t)st.st_mode,
                                (uint32_t)st.st_size, false});
    } else {
      adb_log_write(ADB_LOG_WARN, 0, 0, "skipping special file '%s'\n", path.c_str());
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
  for (const auto& f : folders) {
    if (collect_local_files(f.first, f.second, files) != 0) return -1;
  }
  return 0;
}

int push_tree(const char* local_folder, int fd, const char* remote_folder, bool check_timestamps,
              bool list_only) {
  std::string local = local_folder, remote = remote_folder;
  if (local.empty() || remote.empty()) return -1;
  with_slash(&local);
  with_slash(&remote);
  std::vector<CopyItem> files;
  if (collect_local_files(local, remote, &files) != 0) return -1;
  // All STAT requests go out before the first reply is read, which saves waiting a round trip per
  // file. The replies are matched to files purely by position, so both loops must walk the same
  // unchanged list.
  if (check_timestamps) {
    for (const CopyItem& item : files) {
      if (item.destination.size() > kSyncPathMax ||
          send_path_request(fd, "STAT", item.destination.c_str()) != 0) {
        return 1;
      }
    }
    for (CopyItem& item : files) {
      unsigned char reply[16];
      if (read_exact(fd, reply, 16) != 0 || memcmp(reply, "STAT", 4) != 0) return 1;
      uint32_t mode = get32(reply + 4), size = get32(reply + 8), time = get32(reply + 12);
      // Time must be equal, not merely newer, so a remote file with a later time is also sent
      // again. A reply with mode 0 has no regular type and thus never causes a skip.
      if (time == item.time && size == item.size && (mode & kModeTypeMask) == kModeRegular &&
          (item.mode & kModeTypeMask) == kModeRegular) {
        item.skip = true;
      }
    }
  }
  int pushed = 0, skipped = 0;
  for (const CopyItem& item : files) {
    if (item.skip) {
      skipped++;
      continue;
    }
    adb_log_write(ADB_LOG_INFO, 0, 0, "%spush: %s -> %s\n", list_only ? "would " : "",
                  item.source.c_str(), item.destination.c_str());
    if (!list_only) {
      if (send_one_file(item.source.c_str(), fd, item.destination.c_str(), item.time, item.mode,
                        false) != 0) {
        return 1;
      }
    }
    // With list_only this counts the files that would have been sent.
    pushed++;
  }
  adb_log_write(ADB_LOG_INFO, 0, 0, "%d file%s pushed. %d file%s skipped.\n", pushed,
                pushed == 1 ? "" : "s", skipped, skipped == 1 ? "" : "s");
  return 0;
}

// The caller owns the returned descriptor and ends it with send_quit or fd_close; a negative value
// means there is nothing to close.
int open_sync() {
  int fd = connect_service("sync:");
  if (fd < 0) adb_log_trace("error: %s\n", last_error_text());
  return fd;
}

}  // namespace

// Names from the device become parts of local paths, where a backslash, a drive colon or ".."
// could lead out of the target folder. The test looks for ".." anywhere, so a name like "a..b" is
// refused as well.
bool safe_remote_name(const char* name) {
  return !strchr(name, '\\') && !strchr(name, ':') && !strstr(name, "..");
}

// Returns 0 if the file opens as a zip and lists AndroidManifest.xml, otherwise 1 after telling
// the caller the reason.
int verify_package_file(const char* path) {
  int fd = adb_open(path, ADB_O_RDONLY);
  if (fd < 0) {
    tell("cannot open '%s': %s\n", path, strerror(errno));
    return 1;
  }
  int length = fd_seek(fd, 0, SEEK_END);
  if (length < 0 || fd_seek(fd, 0, SEEK_SET) != 0) {
    fd_close(fd);
    tell("error seeking in file '%s'\n", path);
    return 1;
  }
  FileSource file = {fd, false};
  ZipSource source = {&file, (uint32_t)length, FileSource::read_at, FileSource::tail};
  ZipDirectory* dir = open_zip_source(source);
  // The lookup below runs after this close, so it depends on the directory already loaded and not
  // on the file.
  fd_close(fd);
  int result = 0;
  if (!dir) {
    if (file.failed) {
      tell("error reading from file: '%s'\n", path);
    } else {
      tell("file '%s' is not a valid zip file\n", path);
    }
    result = 1;
  } else if (!find_zip_entry(dir, "AndroidManifest.xml")) {
    tell("file '%s' does not contain AndroidManifest.xml\n", path);
    result = 1;
  }
  free_zip_directory(dir);
  return result;
}

int list_remote_dir(const char* path) {
  int fd = open_sync();
  if (fd < 0) return 1;
  begin_transfer();
  // Gathered in full before printing, so a listing that breaks off midway prints no entries.
  std::vector<RemoteEntry> entries;
  if (list_remote(fd, path, &entries) != 0) {
    fd_close(fd);
    return 1;
  }
  for (const RemoteEntry& e : entries) {
    adb_log_write(ADB_LOG_INFO, 0, 0, "%08x %08x %08x %s\n", e.mode, e.size, e.time,
                  e.name.c_str());
  }
  // Listing adds nothing to total_bytes, so this prints no line after a plain listing.
  log_rate();
  send_quit(fd);
  return 0;
}

// The package check applies to a single file only; a folder is sent as a tree without it. Returns
// 0, or 1 for a failure of either kind, including a refused package.
int push_path(const char* local, const char* remote, int verify_package) {
  int fd = open_sync();
  if (fd < 0) return 1;
  begin_transfer();
  struct _stat64 st;
  if (local_stat(local, &st) != 0) {
    adb_log_trace("cannot stat '%s': %s\n", local, strerror(errno));
    // No request is under way yet, so the connection can still be ended properly with QUIT.
    send_quit(fd);
    return 1;
  }
  if (st.st_mode & _S_IFDIR) {
    if (push_tree(local, fd, remote, false, false) != 0) {
      fd_close(fd);
      return 1;
    }
  } else {
    uint32_t mode = 0, size = 0, time = 0;
    if (remote_stat(fd, remote, &mode, &size, &time) != 0) {
      fd_close(fd);
      return 1;
    }
    std::string target = remote;
    if ((mode & kModeTypeMask) == kModeFolder) {
      target += "/";
      target += last_part(local);
    }
    if (send_one_file(local, fd, target.c_str(), (uint32_t)st.st_mtime, (uint32_t)st.st_mode,
                      verify_package != 0) != 0) {
      fd_close(fd);
      return 1;
    }
  }
  log_rate();
  send_quit(fd);
  return 0;
}

int pull_path(const char* remote, const char* local) {
  int fd = open_sync();
  if (fd < 0) return 1;
  begin_transfer();
  uint32_t mode = 0, size = 0, time = 0;
  if (remote_stat(fd, remote, &mode, &size, &time) != 0) {
    fd_close(fd);
    return 1;
  }
  int failed = 0;
  uint32_t type = mode & kModeTypeMask;
  // The remote mode picks the path through the rest: 0 is a missing object, regular files and
  // character devices are received as one stream, and folders are walked.
  if (mode == 0) {
    adb_log_trace("remote object '%s' does not exist\n", remote);
    tell("remote object '%s' does not exist", remote);
    failed = 1;
  } else if (type == kModeRegular || type == kModeCharDevice) {
    std::string target = local;
    struct _stat64 st;
    // An existing local folder receives the file under its remote name; otherwise local is taken
    // as the file name itself.
    if (local_stat(local, &st) == 0 && (st.st_mode & _S_IFDIR)) {
      with_slash(&target);
      target += last_part(remote);
    }
    failed = receive_one_file(fd, remote, target.c_str()) != 0;
  } else if (type == kModeFolder) {
    // The remote folder's own name is not appended: pulling /sdcard/d to out puts /sdcard/d/a at
    // out/a.
    failed = pull_tree(fd, remote, local) != 0;
  } else {
    adb_log_trace("remote object '%s' not a file or directory\n", remote);
    failed = 1;
  }
  if (failed) {
    fd_close(fd);
    return 1;
  }
  log_rate();
  send_quit(fd);
  return 0;
}

int sync_directory(const char* local, const char* remote, int list_only) {
  adb_log_write(ADB_LOG_INFO, 0, 0, "syncing %s...\n", remote);
  int fd = open_sync();
  if (fd < 0) return 1;
  begin_transfer();
  // A list-only run still opens the connection and sends the STAT requests, since they decide
  // which files are named; only the transfers are left out.
  if (push_tree(local, fd, remote, true, list_only != 0) != 0) {
    fd_close(fd);
    return 1;
  }
  log_rate();
  send_quit(fd);
  return 0;
}

int run_pm_command(int kind, const char* serial, int count, const char** words) {
  // Each word reaches the phone's shell in single quotes, so a package file named with shell
  // characters stays one plain word.
  std::string service = "shell:pm";
  for (int i = 0; i < count; i++) {
    // The quoted copy belongs to this function and is released with free once appended.
    char* quoted = quote_for_shell(words[i]);
    service += ' ';
    service += quoted;
    free(quoted);
  }
  // Measured after quoting, so the quotes and spaces count toward the limit; nothing has been sent
  // at this point.
  if (service.size() >= 4096) {
    adb_log_trace("error: pm command too long\n");
    return -1;
  }
  return run_shell_service(kind, serial, service.c_str());
}

int remove_remote_file(int kind, const char* serial, const char* path) {
  char* quoted = quote_for_shell(path);
  std::string service = std::string("shell:rm ") + quoted;
  free(quoted);
  return run_shell_service(kind, serial, service.c_str());
}

// The last word must be the local package file, so count has to be at least 1. The words before it
// are passed on to the package manager unchanged.
int install_package(int kind, const char* serial, int count, const char** words) {
  const char* file = words[count - 1];
  bool to_sdcard = false;
  for (int i = 0; i < count; i++) {
    if (strcmp(words[i], "-s") == 0) to_sdcard = true;
  }
  char destination[513];
  snprintf(destination, sizeof(destination), to_sdcard ? "/sdcard/tmp/%s" : "/data/local/tmp/%s",
           last_part(file));
  struct _stat64 st;
  if (local_stat(file, &st) != 0) {
    adb_log_trace("can't find '%s' to install\n", file);
    return 1;
  }
  // Without this test push_path would take a folder and send it as a tree, skipping the package
  // check.
  if (!(st.st_mode & _S_IFREG)) {
    adb_log_trace("can't install '%s' because it's not a file\n", file);
    return 1;
  }
  int pushed = push_path(file, destination, 1);
  if (pushed != 0) return pushed;
  // The package manager needs the path on the phone in place of the local one; the swap is made in
  // a copy, so the caller's array stays as it was.
  std::vector<const char*> pm_words(words, words + count);
  pm_words[count - 1] = destination;
  // A phone that went away after the push fails the install: the package manager never ran.
  if (run_pm_command(kind, serial, count, pm_words.data()) != 0) return 1;
  // The result is ignored: a copy left behind on the phone does not turn a completed command into
  // a failure.
  remove_remote_file(kind, serial, destination);
  return 0;
}

int uninstall_package(int kind, const char* serial, int count, const char** words) {
  // Recognized only as the second of exactly three words. The user gets the manual command
  // instead, nothing is sent to the phone, and -1 sets this apart from the 1 of a failed command.
  if (count == 3 && strcmp(words[1], "-k") == 0) {
    printf("The -k option keeps the application's data and cache on the device.\n"
           "To uninstall it that way anyway, run 'adb shell pm uninstall -k %s' by hand.\n",
           words[2]);
    fflush(stdout);
    return -1;
  }
  return run_pm_command(kind, serial, count, words) == 0 ? 0 : 1;
}
