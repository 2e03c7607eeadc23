// Command lines through the in-process client, end to end: the server on port 5037 (Debian's or
// our own, see client_against_servers.py, which starts the peers and sets the environment) and
// the simulated phone behind it. The two servers differ in texts and in a few host requests; the
// tests compare behaviour.
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/host/adb_client.h"
#include "adb/host/adb_host.h"
#include "adb/host/recording_output.h"
#include "adb/host/sysdeps.h"
#include "adb/tests/test_support.h"
#include "adb/transport/transport.h"
#include "adb/tests/zip_fixture.h"
#include "foundation/md5.h"

namespace {

// An unset variable and an empty one both read as "", which lets SetUp() test for either with
// empty().
std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

bool against_ours() { return env("ADBTEST_SERVER") == "ours"; }

// ---- the simulated phone's control port ----

std::string pct(const std::string& s) {
  if (s.empty()) return "-";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive. isalnum() has no defined result for other
  // negative values, and a sign-extended byte would not fit the two hex digits. A space becomes
  // "%20".
  for (unsigned char c : s) {
    if (isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
      out += (char)c;
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string unpct(const std::string& s) {
  if (s == "-") return "";
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // Decodes where two more characters follow the percent sign: in "%41" index 0 passes, since 0
    // + 2 < 3. A cut-off "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += (char)strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Talks to the simulated phone over one socket, opened by the first request and kept until
// destruction. Each request is one line and waits for a one-line reply, so replies stay matched to
// requests as long as one thread uses the object.
class Sim {
 public:
  explicit Sim(int port) : port_(port) {}
  ~Sim() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }

  // The reply's words after "OK"; a failed request fails the test.
  std::vector<std::string> req(const std::string& line) {
    std::vector<std::string> words;
    if (!ensure()) {
      ADD_FAILURE() << "no control connection to the simulated phone on " << port_;
      return words;
    }
    std::string l = line + "\n";
    send(s_, l.data(), (int)l.size(), 0);
    std::string reply;
    // Reading byte by byte stops exactly at the line end. A closed connection ends the loop too,
    // with whatever had come so far.
    char c;
    while (recv(s_, &c, 1, 0) == 1 && c != '\n') reply += c;
    size_t start = 0;
    // The <= keeps a last empty word: "OK " gives "OK" and "". An empty reply gives one empty
    // word, which then fails the check for "OK".
    while (start <= reply.size()) {
      size_t end = reply.find(' ', start);
      if (end == std::string::npos) end = reply.size();
      words.push_back(reply.substr(start, end - start));
      start = end + 1;
    }
    if (words.empty() || words[0] != "OK") {
      last_error_ = reply;
      words.clear();
      words.push_back("ERR");
      return words;
    }
    words.erase(words.begin());
    return words;
  }

  std::vector<std::string> log() {
    std::vector<std::string> out;
    for (const std::string& w : req("log")) {
      // A reply of "OK " with nothing behind it leaves one empty word, which is no command.
      if (!w.empty()) out.push_back(unpct(w));
    }
    return out;
  }
  bool logged(const std::string& command) {
    for (const std::string& c : log()) {
      if (c == command) return true;
    }
    return false;
  }
  bool logged_containing(const std::string& part) {
    for (const std::string& c : log()) {
      if (c.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // "<size> <md5>" of a file on the phone, or "missing".
  std::string file(const std::string& path) {
    // The path is encoded because spaces in it would split the request. A reply with fewer than
    // two words, the single "ERR" included, counts as a missing file.
    std::vector<std::string> w = req("file " + pct(path));
    if (w.size() < 2 || w[0] == "ERR") return "missing";
    return w[0] + " " + w[1];
  }

 private:
  // Connects on demand and starts Winsock itself, because a Sim in the fixture is constructed
  // before SetUp() runs. After a failed connect s_ is reset, so the next request tries again and
  // the destructor does not close the socket twice.
  bool ensure() {
    if (s_ != INVALID_SOCKET) return true;
    adbtest::start_winsock();
    s_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((u_short)port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s_, (sockaddr*)&a, sizeof(a)) != 0) {
      closesocket(s_);
      s_ = INVALID_SOCKET;
      return false;
    }
    return true;
  }

  int port_;
  SOCKET s_ = INVALID_SOCKET;
  std::string last_error_;
};

// ---- running command lines ----

struct Outcome {
  int code;
  std::string text;
  std::vector<RecordingAdbOutput::Post> posts;
};

// Runs one command line in this process. adb() takes writable char pointers, so the words are
// copied first; the pointers refer into copy, which must not change afterwards. No shell sees the
// words, so blanks, quotes and empty words arrive exactly as given.
Outcome adb_words(const std::vector<std::string>& words) {
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  static char word0[] = "\"C:\\program\\norb.exe\"";
  argv.push_back(word0);
  for (std::string& w : copy) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  RecordingAdbOutput output;
  Outcome r;
  // The closing null is not counted: for {"devices"} argv has three entries and argc is 2.
  r.code = adb((int)argv.size() - 1, argv.data());
  r.text = output.text();
  r.posts = output.posts();
  return r;
}

std::string serial() { return env("ADBTEST_SERIAL"); }

Outcome on_phone(std::vector<std::string> words) {
  // Both inserts go to the front, so the serial goes in first and "-s" then lands before it:
  // {"shell", "x"} becomes -s, serial, shell, x.
  words.insert(words.begin(), serial());
  words.insert(words.begin(), "-s");
  return adb_words(words);
}

// What the command printed to the C standard output.
Outcome capturing_stdout(const std::vector<std::string>& words, std::string* printed) {
  // Flushed before the capture so that earlier buffered output stays out of it, and again after
  // the command so that its last bytes are included.
  fflush(stdout);
  testing::internal::CaptureStdout();
  Outcome r = adb_words(words);
  fflush(stdout);
  *printed = testing::internal::GetCapturedStdout();
  return r;
}

// ---- local files ----

std::string temp_dir() {
  // Made on the first call and shared by all tests of the process, so a file name used twice means
  // the same file. The process id keeps two runs apart.
  static std::string dir;
  if (dir.empty()) {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char name[MAX_PATH];
    // GetTempPathA ends its result with a backslash, so none is added between the two parts.
    snprintf(name, sizeof(name), "%sadb-e2e-%lu", base, GetCurrentProcessId());
    CreateDirectoryA(name, nullptr);
    dir = name;
  }
  return dir;
}

std::string write_file(const std::string& name, const std::string& bytes) {
  std::string path = temp_dir() + "\\" + name;
  // UTF-8 never needs more UTF-16 units than it has bytes, so the byte count plus one for the
  // terminator is enough room.
  std::wstring wide(path.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], (int)wide.size());
  // With a length of -1 the returned count includes the terminator, which is cut off here. A
  // failed conversion returns 0 and leaves an empty name.
  wide.resize(n > 0 ? n - 1 : 0);
  FILE* f = _wfopen(wide.c_str(), L"wb");
  // If the file cannot be opened, nothing is written and the path is returned all the same; the
  // command that uses the file then shows the failure.
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

std::string read_file(const std::string& path) {
  std::string content;
  FILE* f = fopen(path.c_str(), "rb");
  // Tests compare with this text to prove that a file does not exist. An empty file gives ""
  // instead.
  if (!f) return "(none)";
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof(b), f)) > 0) content.append(b, n);
  fclose(f);
  return content;
}

// Repeatable bytes from a linear congruential generator that wraps at 32 bits; the same size and
// seed give the same content. Bits 16 to 23 are used because the lowest bits of such a generator
// repeat after short periods. With seed 7 the first state is 3429651764 and the first byte 0x6C.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = (char)(x >> 16);
  }
  return s;
}

// Uses the same "<size> <md5>" form as Sim::file(), so local bytes and a file on the phone compare
// as plain strings.
std::string size_and_md5(const std::string& bytes) {
  unsigned char d[16];
  Md5Digest(bytes.data(), bytes.size(), d);
  char hex[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands in hex[32], hence 33 bytes.
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::to_string(bytes.size()) + " " + hex;
}

// Either way the result is a real zip archive, and the manifest entry makes the difference. The
// vanish test builds it twice and compares size and digest, so equal arguments have to give equal
// bytes.
std::string package(bool with_manifest) {
  ziptest::Archive a = ziptest::make_archive(
      with_manifest ? std::vector<std::string>{"AndroidManifest.xml", "classes.dex"}
                    : std::vector<std::string>{"classes.dex", "resources.arsc"});
  return std::string(a.bytes.begin(), a.bytes.end());
}

class ClientE2E : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp() keeps the test body from running, so a plain start of the test program
    // touches neither server nor phone.
    if (env("ADBTEST_SERVER").empty()) GTEST_SKIP() << "run through client_against_servers.py";
    adbtest::start_winsock();
    adb_install_server_parts();
  }
  // Built even when the test is skipped. atoi("") then gives port 0, but no connection is tried
  // before the first request.
  Sim sim_{atoi(env("ADBTEST_SIM_CONTROL").c_str())};
};

// Ours only, and first: the client's kill-server stops Debian's server, and the next command
// finds no server and starts the program's own.
TEST_F(ClientE2E, A_KillServerThenTheNextCommandStartsOurServer) {
  if (!against_ours()) GTEST_SKIP() << "Debian's server stays up in this run";
  EXPECT_EQ(0, adb_words({"kill-server"}).code);
  int probe = 0;
  // Waits up to about five seconds (50 rounds of 100 ms) for -2, the result for a port where no
  // server answers. A result of 0 or more is an open descriptor and is closed before the next
  // round.
  for (int i = 0; i < 50 && (probe = connect_service_once("host:version")) != -2; i++) {
    if (probe >= 0) fd_close(probe);
    Sleep(100);
  }
  ASSERT_EQ(-2, probe) << "Debian's server is still answering";

  // Our server takes the process's standard streams for its log; the test keeps its own.
  int saved_out = _dup(1), saved_err = _dup(2);
  // No server is left at this point, so this command has to start one before it can list anything.
  Outcome r = adb_words({"devices"});
  _dup2(saved_out, 1);
  _dup2(saved_err, 2);
  // The run holds 5037's lock: another server that took the port after Debian's went away is
  // a fault of the machine, and no later case may run against it.
  int version = connect_service_once("host:version");
  if (version >= 0) {
    char answer[9] = {};
    read_exact(version, answer, 8);
    fd_close(version);
    // The answer is a four-digit hex length followed by that many characters: "0004", then "001a",
    // which is 26. The ninth byte of the zeroed buffer ends the string.
    if (strcmp(answer, "0004001a") != 0) {
      printf("FAILED: %s (its version answer: %s)\n", adbtest::held_by_another(5037).c_str(),
             answer);
      // ExitProcess() does not go through the C library's exit(), so buffered output is flushed by
      // hand or the message could be lost.
      fflush(nullptr);
      ExitProcess(1);
    }
  }
  EXPECT_EQ(0, r.code);
  // The phone listens on a port of its own, outside the emulator probe's: the server is told.
  int named = connect_service_once(("host:emulator:" + env("ADBTEST_SIM_PORT")).c_str());
  if (named >= 0) fd_close(named);
  // The phone may not be listed at once, so the listing is repeated for up to ten seconds (40
  // rounds of 250 ms). The final check then prints the last listing if the phone did not appear.
  for (int i = 0; i < 40 && r.text.find(serial() + "\tdevice\n") == std::string::npos; i++) {
    Sleep(250);
    r = adb_words({"devices"});
  }
  EXPECT_NE(std::string::npos, r.text.find(serial() + "\tdevice\n")) << r.text;
  int fd = connect_service_once("host:version");
  ASSERT_GE(fd, 0);
  char answer[12] = {};
  EXPECT_EQ(0, read_exact(fd, answer, 8));
  EXPECT_STREQ("0004001a", answer) << "our server (protocol 26) answers";
  fd_close(fd);
}

TEST_F(ClientE2E, DevicesGoToTheOutputOrToTheNamedFile) {
  Outcome r = adb_words({"devices"});
  EXPECT_EQ(0, r.code);
  EXPECT_NE(std::string::npos, r.text.find(serial() + "\tdevice\n")) << r.text;

  std::string path = temp_dir() + "\\devices.txt";
  // The ">" reaches the client as an ordinary word, since no shell is involved. The client itself
  // opens the file, and nothing goes to the output target.
  Outcome to_file = adb_words({"devices", ">", path});
  EXPECT_EQ(0, to_file.code);
  EXPECT_EQ("", to_file.text);
  EXPECT_NE(std::string::npos, read_file(path).find(serial() + "\tdevice\n"));
}

TEST_F(ClientE2E, ShellOutputArrivesByteForByte) {
  // Over 4096 bytes (several stream blocks), CR LF pairs and every byte value but NUL.
  std::string output;
  // 40 rounds of 255 byte values plus CR LF make 10280 bytes.
  for (int i = 0; i < 40; i++) {
    for (int b = 1; b < 256; b++) output += (char)b;
    output += "\r\n";
  }
  const std::string command = "cat /proc/x \"a b\" \"\"";
  // Sets the reply for exactly this command text. The client has to quote "a b" and the empty word
  // for the texts to match. Both arguments are encoded because they contain spaces and line ends.
  sim_.req("shell " + pct(command) + " " + pct(output));
  Outcome r = on_phone({"shell", "cat", "/proc/x", "a b", ""});
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(r.text == output) << r.text.size() << " bytes, wanted " << output.size();
  EXPECT_TRUE(r.posts.empty());
  EXPECT_TRUE(sim_.logged(command));

  Outcome line = on_phone({"shell", "echo hello"});
  EXPECT_EQ("hello\r\n", line.text);
}

TEST_F(ClientE2E, ShellToAMissingDeviceFailsWithTheErrorText) {
  Outcome r = adb_words({"-s", "nosuchphone", "shell", "true"});
  // A failed shell command returns -1, while the failing push, pull, install and forward commands
  // in these tests return 1.
  EXPECT_EQ(-1, r.code);
  EXPECT_EQ(0u, r.text.find("error: ")) << r.text;
}

TEST_F(ClientE2E, PushStoresTheBytesWithProgressNotices) {
  struct Case {
    size_t size;
    std::vector<std::wstring> notices;
  } cases[] = {
      {0, {}},
      {65536, {L"[SYNC]65536"}},
      {150000, {L"[SYNC]65536", L"[SYNC]131072", L"[SYNC]150000"}},
  };
  // Each notice carries the running total after a block of at most 65536 bytes. 150000 is two full
  // blocks and 18928 bytes, so three notices come. An exact 65536 has no extra one at the end, and
  // an empty file has none.
  for (const Case& c : cases) {
    std::string bytes = pattern(c.size, (unsigned)c.size);
    std::string name = "push" + std::to_string(c.size) + ".bin";
    std::string local = write_file(name, bytes);
    Outcome r = on_phone({"push", local, "/sdcard/" + name});
    EXPECT_EQ(0, r.code) << c.size << ": " << r.text;
    EXPECT_EQ("", r.text);
    EXPECT_EQ(size_and_md5(bytes), sim_.file("/sdcard/" + name)) << c.size;
    std::vector<std::wstring> got;
    for (const auto& p : r.posts) {
      EXPECT_EQ(ADB_FILE_SYNC_PROGRESS, p.result_id);
      EXPECT_EQ(0, p.status);
      EXPECT_EQ(-1, p.status_number);
      got.push_back(p.output);
    }
    EXPECT_EQ(c.notices, got) << c.size;
  }
  // Into a folder: the local file's name is kept.
  std::string local = write_file("into-folder.bin", "abc");
  sim_.req("mkdir " + pct("/sdcard/folder"));
  EXPECT_EQ(0, on_phone({"push", local, "/sdcard/folder"}).code);
  EXPECT_EQ(size_and_md5("abc"), sim_.file("/sdcard/folder/into-folder.bin"));
}

int reads_before_failure;
// Stands in for the client's file read. The counter is the number of reads that still go through:
// with 2, the first two reach fd_read() and the third and later ones fail with EIO.
int failing_read(int fd, void* buffer, int length) {
  if (reads_before_failure-- <= 0) {
    errno = EIO;
    return -1;
  }
  return fd_read(fd, buffer, length);
}

TEST_F(ClientE2E, PushOfAFileThatCannotBeReadMidwayLeavesNothingOnThePhone) {
  std::string local = write_file("unreadable.bin", pattern(300000, 7));
  adb_push_file_read = failing_read;
  reads_before_failure = 2;
  Outcome r = on_phone({"push", local, "/sdcard/unreadable.bin"});
  // The push has used up the counter, so it is set again for the install.
  reads_before_failure = 1;
  Outcome install = on_phone({"install", "-r", write_file("unreadable.apk", package(true))});
  // The hook is global. It is put back before the checks so that later pushes read normally.
  adb_push_file_read = fd_read;
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.text.find("cannot read '" + local + "': ")) << r.text;
  EXPECT_EQ(1, install.code);
  EXPECT_NE(std::string::npos, install.text.find("cannot read '")) << install.text;
  EXPECT_EQ(std::string::npos, install.text.find("Success")) << install.text;
  // The removal on the phone may come after the client has returned, so it gets a moment before
  // the files are asked for.
  Sleep(300);
  EXPECT_EQ("missing", sim_.file("/sdcard/unreadable.bin"));
  EXPECT_EQ("missing", sim_.file("/data/local/tmp/unreadable.apk"));
  // The phone is still there for what follows.
  EXPECT_EQ("hello\r\n", on_phone({"shell", "echo hello"}).text);
}

TEST_F(ClientE2E, PullCopiesBackAndReportsWhatIsMissing) {
  std::string bytes = pattern(70000, 3);
  std::string local = write_file("roundtrip.bin", bytes);
  ASSERT_EQ(0, on_phone({"push", local, "/sdcard/roundtrip.bin"}).code);
  std::string back = temp_dir() + "\\pulled";
  CreateDirectoryA(back.c_str(), nullptr);
  Outcome r = on_phone({"pull", "/sdcard/roundtrip.bin", back});
  EXPECT_EQ(0, r.code) << r.text;
  EXPECT_TRUE(read_file(back + "\\roundtrip.bin") == bytes);
  // Pull posts the same kind of notices as push: 70000 bytes are one full block of 65536 and a
  // rest of 4464, so two.
  EXPECT_EQ(2u, r.posts.size());

  Outcome missing = on_phone({"pull", "/sdcard/nothing-here", back});
  EXPECT_EQ(1, missing.code);
  EXPECT_EQ("remote object '/sdcard/nothing-here' does not exist", missing.text);
}

TEST_F(ClientE2E, PulledFolderNamesCannotLeaveTheTargetFolder) {
  sim_.req("put " + pct("/sdcard/tree/ok.txt") + " " + pct("fine"));
  sim_.req("put " + pct("/sdcard/tree/..\\..\\evil.txt") + " " + pct("bad"));
  sim_.req("put " + pct("/sdcard/tree/c:evil.txt") + " " + pct("bad"));
  sim_.req("put " + pct("/sdcard/tree/sub/deep.txt") + " " + pct("deep"));
  // The target lies two folders deep so that an escape would land where the test can look:
  // "..\\..\\evil.txt" from here would be evil.txt directly in temp_dir().
  std::string target = temp_dir() + "\\tree\\inner";
  CreateDirectoryA((temp_dir() + "\\tree").c_str(), nullptr);
  CreateDirectoryA(target.c_str(), nullptr);
  Outcome r = on_phone({"pull", "/sdcard/tree", target});
  // Skipped names do not fail the pull. The two names with a backslash or a drive colon are
  // counted as skipped, and the other two files arrive, one of them in a subfolder.
  EXPECT_EQ(0, r.code) << r.text;
  EXPECT_NE(std::string::npos, r.text.find("2 files pulled. 2 files skipped.\n")) << r.text;
  EXPECT_EQ("fine", read_file(target + "\\ok.txt"));
  EXPECT_EQ("deep", read_file(target + "\\sub\\deep.txt"));
  EXPECT_EQ("(none)", read_file(temp_dir() + "\\evil.txt"));
  EXPECT_EQ("(none)", read_file(temp_dir() + "\\tree\\evil.txt"));
}

TEST_F(ClientE2E, InstallPushesRunsTheQuotedPackageManagerAndRemovesThePackage) {
  // A name with shell characters: each word reaches the phone's shell in single quotes.
  const std::string name = "game;echo $(id)`x`&1.apk";
  std::string local = write_file(name, package(true));
  // Empties the phone's command log, so the comparison below covers this install alone, including
  // the order: pm first, then rm.
  sim_.req("log-clear");
  Outcome r = on_phone({"install", "-r", local});
  EXPECT_EQ(0, r.code) << r.text;
  EXPECT_NE(std::string::npos, r.text.find("\r\nSuccess")) << r.text;
  EXPECT_TRUE(r.posts.empty()) << "a package goes without progress notices";
  const std::string destination = "/data/local/tmp/" + name;
  std::vector<std::string> ran = {"pm 'install' '-r' '" + destination + "'",
                                  "rm '" + destination + "'"};
  EXPECT_EQ(ran, sim_.log()) << "nothing else ran";
  EXPECT_EQ("missing", sim_.file(destination)) << "the package was removed after the install";

  std::string plain = write_file("plain.apk", package(true));
  // This "-s" comes after "install" and belongs to the package manager, unlike the one on_phone()
  // puts in front. It moves the destination from /data/local/tmp to /sdcard/tmp.
  Outcome to_sdcard = on_phone({"install", "-r", "-s", plain});
  EXPECT_EQ(0, to_sdcard.code) << to_sdcard.text;
  EXPECT_TRUE(sim_.logged("pm 'install' '-r' '-s' '/sdcard/tmp/plain.apk'"));
}

TEST_F(ClientE2E, InstallRefusesFilesThatAreNoPackage) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"notzip.apk", pattern(100000, 9), "is not a valid zip file\n"},
      {"nomanifest.apk", package(false), "does not contain AndroidManifest.xml\n"},
  };
  // The first file is no zip at all, the second a good zip without the manifest. Both have to be
  // refused before anything reaches the phone, so the log stays empty and no file is stored.
  for (const Case& c : cases) {
    sim_.req("log-clear");
    std::string local = write_file(c.name, c.bytes);
    Outcome r = on_phone({"install", "-r", local});
    EXPECT_EQ(1, r.code) << c.name;
    EXPECT_EQ("file '" + local + "' " + c.message, r.text) << c.name;
    EXPECT_TRUE(sim_.log().empty()) << c.name << ": no shell command ran";
    EXPECT_EQ("missing", sim_.file(std::string("/data/local/tmp/") + c.name)) << c.name;
  }
}

TEST_F(ClientE2E, UninstallRunsThePackageManager) {
  // Makes the package known to the phone. The first uninstall removes it, which is why the same
  // command reports a failure the second time.
  sim_.req("package com.pelmar.game");
  Outcome r = on_phone({"uninstall", "com.pelmar.game"});
  EXPECT_EQ(0, r.code);
  EXPECT_EQ("Success\r\n", r.text);
  EXPECT_TRUE(sim_.logged("pm 'uninstall' 'com.pelmar.game'"));
  Outcome again = on_phone({"uninstall", "com.pelmar.game"});
  EXPECT_EQ("Failure\r\n", again.text);
}

TEST_F(ClientE2E, ForwardRelaysALocalPortToThePhone) {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the address makes the system pick a free port. getsockname() reads it back into a,
  // which later serves as the address to connect to, and the probe is closed so that the server
  // can listen there.
  bind(probe, (sockaddr*)&a, sizeof(a));
  int len = sizeof(a);
  getsockname(probe, (sockaddr*)&a, &len);
  int port = ntohs(a.sin_port);
  closesocket(probe);

  Outcome r = on_phone({"forward", "tcp:" + std::to_string(port), "tcp:13411"});
  ASSERT_EQ(0, r.code);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(s, (sockaddr*)&a, sizeof(a)));
  std::string message = pattern(20000, 5);
  ASSERT_EQ((int)message.size(), send(s, message.data(), (int)message.size(), 0));
  std::string echoed;
  char b[4096];
  // If part of the echo is lost, recv() gives up after ten seconds. The loop then ends and the
  // check reports how many bytes came, instead of the test hanging.
  DWORD timeout = 10000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof(timeout));
  while (echoed.size() < message.size()) {
    // TCP keeps no message boundaries, so the 20000 bytes can come back in pieces of any size and
    // are collected until complete.
    int n = recv(s, b, sizeof(b), 0);
    if (n <= 0) break;
    echoed.append(b, n);
  }
  closesocket(s);
  EXPECT_TRUE(echoed == message) << echoed.size() << " bytes came back";

  Outcome bad = adb_words({"-s", "nosuchphone", "forward", "tcp:1", "tcp:2"});
  EXPECT_EQ(1, bad.code);
}

TEST_F(ClientE2E, StateSerialAndVersionArePrinted) {
  std::string printed;
  // These commands print to the C standard output instead of the output target, so Outcome::text
  // would not show their answers.
  EXPECT_EQ(0, capturing_stdout({"-s", serial(), "get-state"}, &printed).code);
  EXPECT_EQ("device\n", printed);
  EXPECT_EQ(0, capturing_stdout({"-s", serial(), "get-serialno"}, &printed).code);
  EXPECT_EQ(serial() + "\n", printed);
  EXPECT_EQ(0, capturing_stdout({"version"}, &printed).code);
  EXPECT_EQ("Android Debug Bridge version 1.0.26\n", printed);
}

// Debian's server knows neither the "wait-for-" forms of protocol 26 nor "killruka".
TEST_F(ClientE2E, WaitForDeviceAndKillRukaDependOnTheServer) {
  int expected = against_ours() ? 0 : 1;
  EXPECT_EQ(expected, on_phone({"wait-for-device"}).code);
  // Where the wait fails, the chained shell command must not run, so its text is empty there.
  Outcome chained = on_phone({"wait-for-device", "shell", "echo chained"});
  EXPECT_EQ(against_ours() ? "chained\r\n" : "", chained.text);
  EXPECT_EQ(expected, adb_words({"kill-ruka-server"}).code);
  Outcome after = adb_words({"devices"});
  EXPECT_EQ(0, after.code) << "the server still answers";
  EXPECT_NE(std::string::npos, after.text.find(serial()));
}

TEST_F(ClientE2E, APhoneThatVanishesAfterThePushFailsTheInstallInBoundedTime) {
  // A second simulated phone with its own control and device ports. It can drop out without taking
  // away the phone that the other tests use.
  Sim vanish(atoi(env("ADBTEST_VANISH_CONTROL").c_str()));
  std::string target = "127.0.0.1:" + env("ADBTEST_VANISH_PORT");
  std::string printed;
  ASSERT_EQ(0, capturing_stdout({"connect", target}, &printed).code);
  EXPECT_NE(std::string::npos, printed.find("connected to " + target)) << printed;
  bool online = false;
  // Being connected is not yet being online: the listing is polled for up to ten seconds until the
  // phone appears as "device".
  for (int i = 0; i < 40 && !online; i++) {
    online = adb_words({"devices"}).text.find(target + "\tdevice") != std::string::npos;
    if (!online) Sleep(250);
  }
  ASSERT_TRUE(online);

  std::string local = write_file("vanish.apk", package(true));
  // The phone drops its connection once this file is stored. The push therefore succeeds, and the
  // package manager step that follows finds no device.
  vanish.req("unplug-on-store " + pct("/data/local/tmp/vanish.apk"));
  int attempts = adb_device_wait_attempts;
  // Fewer attempts keep the wait for the lost device short. The old value is put back before the
  // checks, as the setting is global.
  adb_device_wait_attempts = 3;
  DWORD start = GetTickCount();
  Outcome r = adb_words({"-s", target, "install", "-r", local});
  // Unsigned subtraction gives the right span even if the tick counter wraps to 0 in between.
  DWORD took = GetTickCount() - start;
  adb_device_wait_attempts = attempts;
  EXPECT_EQ(1, r.code) << r.text;
  EXPECT_NE(std::string::npos, r.text.find("error: ")) << r.text;
  EXPECT_EQ(std::string::npos, r.text.find("Success"));
  EXPECT_LT(took, 30000u);
  // The control connection is separate from the device connection, so the phone can still be asked
  // what it stored.
  EXPECT_EQ(size_and_md5(package(true)), vanish.file("/data/local/tmp/vanish.apk"))
      << "the push itself went through";
  // Takes the vanished phone off the server's list, so it does not stay behind for later commands.
  adb_words({"disconnect", target});
}

}  // namespace
