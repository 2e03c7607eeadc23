// The system layer: descriptor table, files and long paths, socket pairs, loopback sockets and
// the TCP table lookup (the read of the system's own table: tcp_table_test.cpp).
#include "adb/host/sysdeps.h"

#include <process.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/host/sysdeps_internal.h"
#include "adb/tests/test_support.h"

namespace {

// The returned path ends in a backslash, so callers append a file name directly. Process id and
// tick count in the name keep runs apart, but two calls within one tick of the same process would
// give the same folder.
std::wstring temp_dir() {
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, path);
  wchar_t unique[64];
  swprintf(unique, 64, L"adbhost-%lu-%lu\\", GetCurrentProcessId(), GetTickCount());
  std::wstring dir = std::wstring(path) + unique;
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

std::string to_utf8(const std::wstring& text) {
  // A source length of -1 makes the count include the terminating null, which the resize below
  // takes off again.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

// The function returns void because a fatal gtest assertion needs that. A failed ASSERT leaves
// only this helper, and the calling test goes on.
void write_file(const std::wstring& path, const std::string& content) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(nullptr, f);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

// A missing file gives the same empty string as an empty file, so callers compare the content with
// what they expect.
std::string read_file(const std::wstring& path) {
  std::string content;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return content;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) content.append(buffer, n);
  fclose(f);
  return content;
}

// ---- descriptor table ----

TEST(DescriptorTable, Holds128ThenRefusesAndReusesAFreedEntry) {
  std::wstring dir = temp_dir();
  std::wstring file = dir + L"f.txt";
  // The file is made through the C runtime, which takes no entry of the descriptor table, and it
  // has to exist before the table is full.
  write_file(file, "abc");

  std::vector<int> fds;
  // Each pair takes two entries, so 64 pairs fill all 128, numbered 100 to 227. The numbers hold
  // only if the table is empty when the test begins.
  for (int i = 0; i < 64; i++) {
    int pair[2];
    ASSERT_EQ(0, adb_socketpair(pair)) << "pair " << i;
    fds.push_back(pair[0]);
    fds.push_back(pair[1]);
  }
  EXPECT_EQ(100, fds.front());
  EXPECT_EQ(227, fds.back());

  int pair[2];
  EXPECT_EQ(-1, adb_socketpair(pair));
  errno = 0;
  // A pair needs two entries but a file only one, so this refusal shows that not even a single
  // entry is left.
  EXPECT_EQ(-1, adb_open(to_utf8(file).c_str(), ADB_O_RDONLY));
  EXPECT_EQ(ENOMEM, errno);

  // 150 lies in the middle of the table and is now the only free entry, so the next open has to
  // find it by searching.
  ASSERT_EQ(0, fd_close(150));
  int reused = adb_open(to_utf8(file).c_str(), ADB_O_RDONLY);
  EXPECT_EQ(150, reused);
}

TEST(DescriptorTable, UnknownAndReleasedDescriptorsAreBad) {
  char byte;
  // 99 is below the first descriptor, 100 is the first but not handed out yet, and 5000 is far
  // beyond the last.
  for (int fd : {99, 100, 5000}) {
    errno = 0;
    EXPECT_EQ(-1, fd_read(fd, &byte, 1)) << fd;
    EXPECT_EQ(EBADF, errno) << fd;
  }
  int pair[2];
  ASSERT_EQ(0, adb_socketpair(pair));
  ASSERT_EQ(0, fd_close(pair[0]));
  errno = 0;
  EXPECT_EQ(-1, fd_write(pair[0], "x", 1));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(-1, fd_close(pair[0]));
}

// ---- files ----

TEST(Files, OpenFailuresGiveTheirErrorNumbers) {
  std::wstring dir = temp_dir();
  write_file(dir + L"there.txt", "x");
  // The last case names a file that exists, so its EINVAL can only come from the options value.
  // The first two tell a missing file from a missing folder.
  struct Case {
    std::wstring path;
    int options;
    int error;
  } cases[] = {
      {dir + L"missing.txt", ADB_O_RDONLY, ENOENT},
      {dir + L"no-such-folder\\f.txt", ADB_O_RDONLY, ENOTDIR},
      {dir + L"there.txt", 3, EINVAL},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the number left by the case before cannot pass for this one.
    errno = 0;
    EXPECT_EQ(-1, adb_open(to_utf8(c.path).c_str(), c.options));
    EXPECT_EQ(c.error, errno);
  }
  errno = 0;
  EXPECT_EQ(-1, adb_creat(to_utf8(dir + L"no-such-folder\\new.txt").c_str(), 0644));
  EXPECT_EQ(ENOTDIR, errno);
}

TEST(Files, AnOpenPathLongerThanTheBufferFailsCleanly) {
  // The path has 303 characters, more than the 260 of MAX_PATH.
  std::string path = "C:\\" + std::string(300, 'a');
  errno = 0;
  EXPECT_EQ(-1, adb_open(path.c_str(), ADB_O_RDONLY));
  EXPECT_EQ(ENOENT, errno);
  // In a fresh table a leaked entry would be number 100, and reading it would not end in EBADF.
  char byte;
  errno = 0;
  EXPECT_EQ(-1, fd_read(100, &byte, 1)) << "the failed open released its descriptor";
  EXPECT_EQ(EBADF, errno);
}

TEST(Files, WriteSeekReadAndEndOfFile) {
  std::wstring dir = temp_dir();
  std::string path = to_utf8(dir + L"rw.bin");
  int fd = adb_creat(path.c_str(), 0644);
  ASSERT_GE(fd, 100);
  EXPECT_EQ(0, write_exact(fd, "hello world", 11));
  ASSERT_EQ(0, fd_close(fd));

  fd = adb_open(path.c_str(), ADB_O_RDONLY);
  ASSERT_GE(fd, 100);
  std::string prefix = std::to_string(fd) + "(";
  EXPECT_EQ(0, strncmp(_fh_from_int(fd)->name, prefix.c_str(), prefix.size()));
  // A seek returns the new position, so seeking to the end gives the length, 11. Position 6 is the
  // "w" of "world".
  EXPECT_EQ(11, fd_seek(fd, 0, SEEK_END));
  EXPECT_EQ(6, fd_seek(fd, 6, SEEK_SET));
  char buffer[16] = {};
  // 16 bytes are asked for and 5 are left: the short count is a success, and it sets the eof mark
  // that the next seek clears. The zeroed buffer ends the string.
  EXPECT_EQ(5, fd_read(fd, buffer, sizeof(buffer)));
  EXPECT_STREQ("world", buffer);
  EXPECT_EQ(1, _fh_from_int(fd)->eof);
  EXPECT_EQ(0, fd_seek(fd, 0, SEEK_SET));
  EXPECT_EQ(0, _fh_from_int(fd)->eof);
  EXPECT_EQ(0, read_exact(fd, buffer, 5));
  EXPECT_EQ(0, memcmp(buffer, "hello", 5));
  // After "hello" only 6 bytes remain, so read_exact fails where fd_read would return a short
  // count.
  EXPECT_EQ(-1, read_exact(fd, buffer, 16)) << "the file ends before 16 more bytes";
  errno = 0;
  EXPECT_EQ(-1, fd_seek(fd, 0, 7));
  EXPECT_EQ(EINVAL, errno);
  fd_close(fd);
}

TEST(Files, NonAsciiUtf8NamesOpen) {
  std::wstring dir = temp_dir();
  // The file is made under its wide name and opened by its UTF-8 name, so the open fails if the
  // bytes are taken for the ANSI code page.
  std::wstring name = dir + L"\x6d4b\x8bd5-\x00e9.txt";
  write_file(name, "content");
  int fd = adb_open(to_utf8(name).c_str(), ADB_O_RDONLY);
  ASSERT_GE(fd, 100);
  char buffer[8] = {};
  EXPECT_EQ(0, read_exact(fd, buffer, 7));
  EXPECT_STREQ("content", buffer);
  fd_close(fd);
}

// The last line of the map file, as UTF-16 code units, and whether the file is plain UTF-16LE.
std::wstring last_map_line(bool* starts_plain) {
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  // The first three characters are the drive root, such as "C:\", so the map is looked for on the
  // drive that holds Windows.
  std::wstring map = std::wstring(windows, 3) + L"ruka\\map";
  std::string bytes = read_file(map);
  *starts_plain = bytes.size() >= 2 && bytes[0] != '\xff' && bytes[1] == 0;
  // wchar_t is two bytes on Windows, so the byte count is halved. An odd last byte would be
  // dropped.
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
  if (text.empty() || text.back() != L'\n') return L"(no line end)";
  // The search starts before the final line end, or it would find that one. For "a\nb\n", of size
  // 4, it starts at index 2, finds the line end at 1 and returns "b\n".
  size_t start = text.rfind(L'\n', text.size() - 2);
  return text.substr(start == std::wstring::npos ? 0 : start + 1);
}

TEST(Files, ALongPathWithSdcardIsRedirectedAndMapped) {
  std::wstring dir = temp_dir();
  std::wstring tail = L"sdcard\\game\\";
  std::wstring path = dir + tail;
  // Pads the path to exactly 261 characters, one more than MAX_PATH. The subtraction is unsigned,
  // so the temporary folder's path must be at most 245 characters: 245 + 12 for the tail + 4 for
  // ".apk" is 261.
  path += std::wstring(261 - path.size() - 4, L'n') + L".apk";
  ASSERT_EQ(261u, path.size());

  // The folders sdcard and game were not created under dir, so the call can only succeed by
  // putting the file somewhere else.
  int fd = adb_creat(to_utf8(path).c_str(), 0644);
  ASSERT_GE(fd, 100);
  EXPECT_EQ(0, write_exact(fd, "data", 4));
  fd_close(fd);

  bool plain = false;
  std::wstring line = last_map_line(&plain);
  EXPECT_TRUE(plain) << "no byte-order mark";
  size_t bar = line.find(L'|');
  ASSERT_NE(std::wstring::npos, bar) << to_utf8(line);
  // A map line holds the redirected file name, a bar, then the device path. The name is used below
  // to read the data back.
  std::wstring new_name = line.substr(0, bar);
  // dir ends in a backslash, and size() - 1 keeps it, so the device path begins with
  // "/sdcard/game/" once the separators are turned.
  std::wstring device = path.substr(dir.size() - 1);
  for (wchar_t& c : device) {
    if (c == L'\\') c = L'/';
  }
  EXPECT_EQ(device + L"\n", line.substr(bar + 1)) << "from the separator before sdcard, LF only";
  // Skips the drive letter and colon, then compares the six characters of the folder name with its
  // separators.
  EXPECT_EQ(L"\\ruka\\", new_name.substr(2, 6));
  EXPECT_EQ("data", read_file(new_name));
}

TEST(Files, ALongPathWithoutSdcardIsRefused) {
  std::wstring dir = temp_dir();
  // The same length of 261, but with no sdcard folder added, so there is nothing to redirect by.
  std::wstring path = dir + std::wstring(261 - dir.size(), L'x');
  errno = 0;
  EXPECT_EQ(-1, adb_creat(to_utf8(path).c_str(), 0644));
  EXPECT_EQ(ENOTDIR, errno);
}

TEST(Files, DirectoriesShortLongAndParents) {
  std::wstring dir = temp_dir();
  std::string made = to_utf8(dir + L"made");
  EXPECT_EQ(0, make_directory(made.c_str()));
  errno = 0;
  EXPECT_EQ(-1, make_directory(made.c_str()));
  EXPECT_EQ(EEXIST, errno);

  std::wstring long_dir = dir + std::wstring(261 - dir.size(), L'd');
  // For a path this long the result is 0 although no directory appears, so 0 does not prove that
  // the directory exists.
  EXPECT_EQ(0, make_directory(to_utf8(long_dir).c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(long_dir.c_str())) << "nothing is made";

  std::string nested = to_utf8(dir) + "p/q/r.txt";
  for (char& c : nested) {
    if (c == '\\') c = '/';
  }
  // The path is changed in place, so the caller must pass a writable buffer. The part after the
  // last separator counts as a file name and is not created: p and p\q are made, r.txt is not.
  EXPECT_EQ(0, make_parent_directories(&nested[0]));
  EXPECT_EQ(std::string::npos, nested.find('/')) << "every separator becomes a backslash";
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir + L"p\\q").c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir + L"p\\q\\r.txt").c_str()));
}

TEST(Files, RemoveFileAlsoRemovesReadOnlyFiles) {
  std::wstring dir = temp_dir();
  std::wstring file = dir + L"ro.txt";
  write_file(file, "x");
  // Windows refuses to delete a read-only file, so remove_file has to clear the attribute first.
  // The second removal below shows that a missing file is an error.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(0, remove_file(to_utf8(file).c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.c_str()));
  EXPECT_EQ(-1, remove_file(to_utf8(file).c_str()));
}

// ---- socket pairs ----

TEST(SocketPair, AWriteOf6000Takes4096) {
  int fds[2];
  ASSERT_EQ(0, adb_socketpair(fds));
  std::string data(6000, 'z');
  // One direction buffers 4096 bytes. The write takes what fits and returns that count instead of
  // waiting for room for the other 1904, so callers must handle short writes.
  EXPECT_EQ(4096, fd_write(fds[0], data.data(), (int)data.size()));
  std::string got(5000, '\0');
  EXPECT_EQ(4096, fd_read(fds[1], &got[0], 5000));
  // The comma operator runs the seek first and only then reads errno.
  EXPECT_EQ(ESPIPE, (fd_seek(fds[0], 0, SEEK_SET), errno));
  EXPECT_STREQ("100(pair:101)", _fh_from_int(fds[0])->name);
}

TEST(SocketPair, DataWrapsIntoRegionBAndComesOutInOrder) {
  int fds[2];
  ASSERT_EQ(0, adb_socketpair(fds));
  std::string stream(6000, '\0');
  // i * 7 alone repeats every 256 bytes. Adding i / 256 shifts each block by one, so index 0 gives
  // 0 and index 256 gives 1, and a block delivered in the wrong place shows.
  for (size_t i = 0; i < stream.size(); i++) stream[i] = (char)(i * 7 + i / 256);

  ASSERT_EQ(3000, fd_write(fds[0], stream.data(), 3000));
  std::string got(2000, '\0');
  // This leaves 1000 unread bytes at positions 2000 to 2999 and 2000 free in front of them. The
  // next 3000 therefore fit whole: 4000 of 4096 are used.
  ASSERT_EQ(2000, fd_read(fds[1], &got[0], 2000));
  // 1096 bytes fill region A to the end, 1904 go to region B in front of A's start.
  ASSERT_EQ(3000, fd_write(fds[0], stream.data() + 3000, 3000));
  std::string rest(5000, '\0');
  // One read crosses the wrap: 1000 + 1096 bytes from region A, then 1904 from region B.
  ASSERT_EQ(4000, fd_read(fds[1], &rest[0], 5000));
  rest.resize(4000);
  EXPECT_EQ(stream.substr(0, 2000), got);
  EXPECT_EQ(stream.substr(2000), rest);

  // The other direction is its own buffer.
  ASSERT_EQ(3, fd_write(fds[1], "abc", 3));
  char back[4] = {};
  ASSERT_EQ(3, fd_read(fds[0], back, 4));
  EXPECT_STREQ("abc", back);
}

TEST(SocketPair, AClosedOtherEndBreaksThePipeOnceDrained) {
  int fds[2];
  ASSERT_EQ(0, adb_socketpair(fds));
  ASSERT_EQ(5, fd_write(fds[0], "hello", 5));
  ASSERT_EQ(0, fd_close(fds[0]));

  char buffer[8] = {};
  // Bytes written before the close are still delivered. After them the read fails with EPIPE; it
  // does not return 0 as at the end of a file.
  EXPECT_EQ(5, fd_read(fds[1], buffer, sizeof(buffer)));
  errno = 0;
  EXPECT_EQ(-1, fd_read(fds[1], buffer, sizeof(buffer)));
  EXPECT_EQ(EPIPE, errno);
  errno = 0;
  EXPECT_EQ(-1, fd_write(fds[1], "x", 1));
  EXPECT_EQ(EPIPE, errno);
  EXPECT_EQ(0, fd_close(fds[1]));
}

// One call to make on another thread after a pause. The object lives on the test's stack, so the
// test must wait for the thread before it reads result or returns.
struct Delayed {
  int fd;
  DWORD delay_ms;
  enum { kWrite, kRead, kClose } action;
  int length;
  int result;
};

unsigned __stdcall run_delayed(void* raw) {
  Delayed* d = static_cast<Delayed*>(raw);
  Sleep(d->delay_ms);
  std::string buffer(d->length, 'w');
  if (d->action == Delayed::kWrite) d->result = fd_write(d->fd, buffer.data(), d->length);
  if (d->action == Delayed::kRead) d->result = fd_read(d->fd, &buffer[0], d->length);
  if (d->action == Delayed::kClose) d->result = fd_close(d->fd);
  return 0;
}

HANDLE start_delayed(Delayed* d) {
  // The C runtime does not close a handle from _beginthreadex, so each caller waits on it and then
  // closes it.
  return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_delayed, d, 0, nullptr));
}

// The 200 ms pause gives the main thread time to block first. On a slow machine the call may find
// the work already done, and the results are still the same.
TEST(SocketPair, BlockedReaderAndWriterWakeAcrossThreads) {
  int fds[2];
  ASSERT_EQ(0, adb_socketpair(fds));

  // A reader of an empty buffer waits for the writer's bytes.
  Delayed writer{fds[0], 200, Delayed::kWrite, 10, 0};
  HANDLE t = start_delayed(&writer);
  char buffer[4096];
  // The reader returns with the 10 bytes that arrived and does not wait to fill its 4096.
  EXPECT_EQ(10, fd_read(fds[1], buffer, sizeof(buffer)));
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);

  // A writer of a full buffer waits until the reader takes some.
  ASSERT_EQ(4096, fd_write(fds[0], buffer, 4096));
  Delayed reader{fds[1], 200, Delayed::kRead, 1000, 0};
  t = start_delayed(&reader);
  EXPECT_EQ(1000, fd_write(fds[0], buffer, 1000)) << "the room the reader made";
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_EQ(1000, reader.result);
}

TEST(SocketPair, ClosingWakesABlockedReaderAndABlockedWriter) {
  int a[2], b[2];
  ASSERT_EQ(0, adb_socketpair(a));
  ASSERT_EQ(0, adb_socketpair(b));
  char buffer[4096] = {};

  Delayed close_a{a[0], 200, Delayed::kClose, 0, 0};
  HANDLE t = start_delayed(&close_a);
  // errno belongs to each thread, so the close on the helper thread cannot disturb the value
  // checked here.
  errno = 0;
  EXPECT_EQ(-1, fd_read(a[1], buffer, 1));
  EXPECT_EQ(EPIPE, errno);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);

  // The buffer is filled first, so that the write of a single byte below has to block.
  ASSERT_EQ(4096, fd_write(b[0], buffer, 4096));
  Delayed close_b{b[1], 200, Delayed::kClose, 0, 0};
  t = start_delayed(&close_b);
  errno = 0;
  EXPECT_EQ(-1, fd_write(b[0], buffer, 1));
  EXPECT_EQ(EPIPE, errno);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
}

// ---- loopback and network sockets ----

TEST(Sockets, LoopbackListenConnectAcceptAndTalk) {
  adbtest::start_winsock();
  // Port 0 lets the system choose a free port, which local_port then reads back.
  int server = loopback_listen(0, SOCK_STREAM);
  ASSERT_GE(server, 100);
  int port = adbtest::local_port(server);
  ASSERT_GT(port, 0);
  EXPECT_EQ(1, _fh_from_int(server)->listening);

  for (int use_network_connect = 0; use_network_connect < 2; use_network_connect++) {
    int client = use_network_connect ? network_connect("127.0.0.1", port, SOCK_STREAM)
                                     : socket_loopback_client(port, SOCK_STREAM);
    ASSERT_GE(client, 100);
    no_delay_on(client);
    // The system completes a connection to a listening socket before it is accepted, so one thread
    // can connect first and accept afterwards.
    int accepted = adb_socket_accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 100);
    EXPECT_NE(nullptr, strstr(_fh_from_int(accepted)->name, "(accept:"));
    EXPECT_NE(nullptr, strstr(_fh_from_int(client)->name,
                              use_network_connect ? "(net-client:" : "(lo-client:"));
    set_receive_buffer(accepted, 65536);

    // TCP may deliver the bytes in pieces, so both sides use the exact calls, which go on until
    // the whole length has passed.
    EXPECT_EQ(0, write_exact(client, "0004ping", 8));
    char buffer[9] = {};
    EXPECT_EQ(0, read_exact(accepted, buffer, 8));
    EXPECT_STREQ("0004ping", buffer);
    EXPECT_EQ(0, write_exact(accepted, "OKAY", 4));
    EXPECT_EQ(0, read_exact(client, buffer, 4));

    errno = 0;
    EXPECT_EQ(-1, fd_seek(client, 0, SEEK_SET));
    // A seek on a network socket gives EPIPE, while a socket pair gives ESPIPE.
    EXPECT_EQ(EPIPE, errno);
    EXPECT_EQ(0, fd_shutdown(accepted));
    EXPECT_EQ(-1, read_exact(client, buffer, 1)) << "the peer shut the connection down";
    fd_close(client);
    fd_close(accepted);
  }
}

TEST(Sockets, AFailedConnectReleasesItsDescriptor) {
  adbtest::start_winsock();
  // Listening and closing again yields a port number on which nothing should be listening, so both
  // connects fail.
  int server = loopback_listen(0, SOCK_STREAM);
  int port = adbtest::local_port(server);
  fd_close(server);
  EXPECT_EQ(-1, socket_loopback_client(port, SOCK_STREAM));
  EXPECT_EQ(-1, network_connect("127.0.0.1", port, SOCK_STREAM));
  EXPECT_EQ(-1, adb_socket_accept(server, nullptr, nullptr));
  // New entries start at 100, so three leaked ones would be 100 to 102. The range covers one more.
  for (int fd = 100; fd < 104; fd++) {
    char byte;
    errno = 0;
    EXPECT_EQ(-1, fd_read(fd, &byte, 1)) << "every failure gave its entry back: " << fd;
    EXPECT_EQ(EBADF, errno);
  }
}

// ---- the TCP table ----

std::vector<DWORD> g_table;
int g_row_words;

// The table is handed over as a block of the process heap, as the real reader's is, so this gives
// out a fresh copy and not the vector's own storage.
int fixed_table(DWORD** table, int* row_words) {
  *table = static_cast<DWORD*>(HeapAlloc(GetProcessHeap(), 0, g_table.size() * sizeof(DWORD)));
  memcpy(*table, g_table.data(), g_table.size() * sizeof(DWORD));
  *row_words = g_row_words;
  return 0;
}

TEST(PortOwner, TheFirstListeningRowOfThePortNamesTheOwner) {
  const DWORD kListen = 2, kEstablished = 5;
  // The table keeps ports in network byte order: 5037 is 0x13AD and is stored as 0xAD13 on a
  // little-endian machine.
  DWORD port = htons(5037), other = htons(5038), lo = htonl(INADDR_LOOPBACK);
  for (int words : {6, 7}) {
    g_row_words = words;
    // The process id is the sixth word. Row 11 has the right port but is not listening, 22 listens
    // on another port, 33 is the match, and 44 is a later duplicate that must not win.
    std::vector<std::vector<DWORD>> rows = {
        {kEstablished, lo, port, lo, htons(4000), 11},
        {kListen, lo, other, 0, 0, 22},
        {kListen, lo, port, 0, 0, 33},
        {kListen, lo, port, 0, 0, 44},
    };
    // The row count comes first and the rows follow without gaps, which makes 25 words in all for
    // rows of six and 29 for rows of seven.
    g_table = {(DWORD)rows.size()};
    for (auto& row : rows) {
      // The extra word is added at the end, so the process id stays in place and only the step
      // from row to row changes.
      row.resize(words, 0);
      g_table.insert(g_table.end(), row.begin(), row.end());
    }
    set_tcp_table_reader(fixed_table);
    EXPECT_EQ(33u, find_port_owner_pid(5037)) << words;
    EXPECT_EQ(22u, find_port_owner_pid(5038)) << words;
    // No row has this port, and 0 stands for no owner.
    EXPECT_EQ(0u, find_port_owner_pid(5039)) << words;
  }
  set_tcp_table_reader(nullptr);
}

}  // namespace
