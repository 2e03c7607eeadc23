// The client's command line against a fake server on a port of its own: the requests each command
// line sends, the replies it accepts, and the texts it hands to its caller.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/host/adb_client.h"
#include "adb/host/adb_host.h"
#include "adb/host/recording_output.h"
#include "adb/host/sysdeps.h"
#include "adb/tests/test_support.h"

namespace {

// Answers each request by a table: "host:version" with version 26, forward requests with two
// statuses, other requests not in the table with "OKAY". A reply may hold more than the status (the rest of the stream); the connection closes
// after it.
class FakeServer {
 public:
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname reads
  // it back. The socket listens before adb_server_port points to it, so a client that connects
  // early waits in the queue instead of being refused.
  FakeServer() {
    adbtest::start_winsock();
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, (sockaddr*)&a, sizeof(a));
    int len = sizeof(a);
    getsockname(listener_, (sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    listen(listener_, 16);
    thread_ = (HANDLE)_beginthreadex(nullptr, 0, &FakeServer::serve, this, 0, nullptr);
    saved_port_ = adb_server_port;
    adb_server_port = port_;
  }
  // Closing the listener makes the blocked accept fail, which is the only way out of serve. The
  // wait lets that thread leave before the members it uses are destroyed.
  ~FakeServer() {
    adb_server_port = saved_port_;
    closesocket(listener_);
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
  }

  // The key is the request text without its four length digits. The bytes go out as given, so they
  // must bring their own status and length; a second call for the same request replaces the first.
  void reply(const std::string& request, const std::string& bytes) {
    std::lock_guard<std::mutex> l(lock_);
    replies_[request] = bytes;
  }
  // Returns a copy made under the lock, because the serving thread may still be appending.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> l(lock_);
    return requests_;
  }
  // Forgets the requests but keeps the replies, so one server can run through a whole table of
  // cases.
  void clear() {
    std::lock_guard<std::mutex> l(lock_);
    requests_.clear();
  }

 private:
  // Connections are served one after another; a second client waits in the listen queue until
  // converse returns.
  static unsigned __stdcall serve(void* arg) {
    FakeServer* self = static_cast<FakeServer*>(arg);
    for (;;) {
      SOCKET c = accept(self->listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return 0;
      self->converse(c);
      closesocket(c);
    }
  }

  // recv may deliver less than asked for, so this goes on until n bytes are there. False means the
  // peer closed or the read failed.
  bool read_n(SOCKET c, char* out, int n) {
    while (n > 0) {
      int got = recv(c, out, n, 0);
      if (got <= 0) return false;
      out += got;
      n -= got;
    }
    return true;
  }

  // One connection: requests until one whose reply is not a bare "OKAY" (a transport switch
  // keeps the connection for the next request).
  void converse(SOCKET c) {
    for (;;) {
      char prefix[5] = {};
      // A request is four hex digits of length and then the text: "0008shell:ls" carries 8 bytes.
      // The fifth byte of prefix stays zero and ends the number for strtol.
      if (!read_n(c, prefix, 4)) return;
      int length = (int)strtol(prefix, nullptr, 16);
      std::string text(length, '\0');
      if (length > 0 && !read_n(c, &text[0], length)) return;
      std::string answer = "OKAY";
      {
        std::lock_guard<std::mutex> l(lock_);
        // Recorded before the answer is sent, so a client that has its reply also has its request
        // in the list.
        requests_.push_back(text);
        auto it = replies_.find(text);
        // The table is asked first, so a test can replace even the built-in version answer.
        if (it != replies_.end()) answer = it->second;
        else if (text == "host:version") answer = "OKAY0004001a";
        else if (text.find("forward:") != std::string::npos) answer = "OKAYOKAY";
      }
      send(c, answer.data(), (int)answer.size(), 0);
      // The 14 characters compared cover "host:transport-any", "host:transport-usb" and
      // "host:transport:SER1". A transport request answered with a failure closes the connection
      // like any other request.
      bool keeps = answer == "OKAY" && text.compare(0, 14, "host:transport") == 0;
      if (!keeps) return;
    }
  }

  SOCKET listener_;
  int port_;
  int saved_port_;
  HANDLE thread_;
  // Guards replies_ and requests_, which the test and the serving thread both use.
  std::mutex lock_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> requests_;
};

// The return value of adb() and the text that reached the output target; stderr is not part of it.
struct Outcome {
  int code;
  std::string text;
};

// Runs one command line in this process. The words are taken by value because argv needs writable
// characters that live through the call; an empty word arrives as an empty argument.
Outcome adb_words(std::vector<std::string> words) {
  std::vector<char*> argv;
  static char word0[] = "norb.exe";
  argv.push_back(word0);
  for (std::string& w : words) argv.push_back(&w[0]);
  RecordingAdbOutput output;
  testing::internal::CaptureStderr();
  Outcome r;
  r.code = adb((int)argv.size(), argv.data());
  // Ends the capture and drops the text. The capture must end here, since the next call starts
  // another one and only one can be active.
  testing::internal::GetCapturedStderr();
  r.text = output.text();
  return r;
}

// The lists are compared whole and in order, so an extra request fails a case just as a missing
// one does. "kill-server" must come without a version request before it, and "uninstall -k" must
// send nothing at all.
TEST(ClientCommandLine, SendsTheRequestsOfEachCommand) {
  FakeServer server;
  server.reply("shell:ls", "OKAYlisting");
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> requests;
  } cases[] = {
      {{"shell", "echo", "a b", ""},
       {"host:version", "host:transport-any", "shell:echo \"a b\" \"\""}},
      {{"-s", "SER1", "shell", "ls"}, {"host:version", "host:transport:SER1", "shell:ls"}},
      {{"-s0123", "shell", "ls"}, {"host:version", "host:transport:0123", "shell:ls"}},
      {{"-d", "shell", "ls"}, {"host:version", "host:transport-usb", "shell:ls"}},
      {{"-e", "wait-for-device"}, {"host:version", "host-local:wait-for-local"}},
      {{"-d", "wait-for-device"}, {"host:version", "host-usb:wait-for-usb"}},
      {{"-s", "SER1", "wait-for-device"}, {"host:version", "host-serial:SER1:wait-for-any"}},
      {{"-s", "SER1", "forward", "tcp:13628", "tcp:13411"},
       {"host:version", "host-serial:SER1:forward:tcp:13628;tcp:13411"}},
      {{"-e", "forward", "tcp:1", "tcp:2"}, {"host:version", "host-local:forward:tcp:1;tcp:2"}},
      {{"forward", "tcp:1", "tcp:2"}, {"host:version", "host:forward:tcp:1;tcp:2"}},
      {{"-e", "get-state"}, {"host:version", "host-local:get-state"}},
      {{"kill-server"}, {"host:kill"}},
      {{"kill-ruka-server"}, {"host:killruka"}},
      {{"reboot-bootloader"}, {"host:version", "host:transport-any", "reboot:bootloader"}},
      {{"tcpip", "5555"}, {"host:version", "host:transport-any", "tcpip:5555"}},
      {{"connect", "10.0.0.2:5555"}, {"host:version", "host:connect:10.0.0.2:5555"}},
      {{"disconnect"}, {"host:version", "host:disconnect:"}},
      {{"start-server"}, {"host:version"}},
      {{"uninstall", "-k", "com.x"}, {}},
      {{"bugreport"}, {"host:version", "host:transport-any", "shell:bugreport"}},
      {{"logcat", "*:S", "a(b)"},
       {"host:version", "host:transport-any",
        "shell:export ANDROID_LOG_TAGS=\"\" ; exec logcat *:S a\\(b\\)"}},
  };
  for (const Case& c : cases) {
    server.clear();
    adb_words(c.words);
    EXPECT_EQ(c.requests, server.requests()) << c.words[0] << " " << c.words.size();
  }
}

TEST(ClientCommandLine, ResultsAndOutputOfCommands) {
  FakeServer server;
  // The length 000c is 12, which is exactly "SER1\tdevice\n"; the "SER" after it lies outside the
  // answer and must not be shown.
  server.reply("host:devices", "OKAY000cSER1\tdevice\nSER");
  // Shell output has no length: everything after the status up to the close belongs to it.
  server.reply("shell:ls", "OKAYa b\nc");
  server.reply("shell:bad", "FAIL0005nope!");
  // A forward request gets two statuses. The first is good here and the second fails, so the
  // command must return 1; tcp:3 is not in the table and gets two good ones.
  server.reply("host:forward:tcp:1;tcp:2", "OKAYFAIL0004busy");

  Outcome devices = adb_words({"devices"});
  EXPECT_EQ(0, devices.code);
  EXPECT_EQ("SER1\tdevice\n", devices.text);
  Outcome shell = adb_words({"shell", "ls"});
  EXPECT_EQ(0, shell.code);
  EXPECT_EQ("a b\nc", shell.text);
  Outcome failed = adb_words({"shell", "bad"});
  EXPECT_EQ(-1, failed.code);
  EXPECT_EQ("error: nope!\n", failed.text);
  EXPECT_EQ(1, adb_words({"forward", "tcp:1", "tcp:2"}).code);
  EXPECT_EQ(0, adb_words({"forward", "tcp:3", "tcp:4"}).code);

  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, path);
  std::string file = std::string(path) + "adbclient-devices.txt";
  // No shell runs here, so the client itself must handle ">" and the file name. The text then goes
  // to the file and none of it to the output target.
  Outcome to_file = adb_words({"devices", ">", file});
  EXPECT_EQ(0, to_file.code);
  EXPECT_EQ("", to_file.text);
  // Opened in binary mode so that an added carriage return would show up in the comparison.
  FILE* f = fopen(file.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  char content[64] = {};
  fread(content, 1, sizeof(content) - 1, f);
  fclose(f);
  EXPECT_STREQ("SER1\tdevice\n", content);
  Outcome shell_to_file = adb_words({"shell", "ls", ">", file});
  EXPECT_EQ("", shell_to_file.text);
  remove(file.c_str());

  EXPECT_EQ(1, adb_words({"no-such-command"}).code);
  EXPECT_EQ(1, adb_words({}).code);
  EXPECT_EQ(1, adb_words({"forward", "tcp:1"}).code);
  EXPECT_EQ(0, adb_words({"help"}).code);
}

// A server lists about 30 phones in more than 1024 bytes; the answer is taken whole up to the
// largest length its four digits can give.
TEST(ClientCommandLine, DeviceListsLongerThanARequestArriveWhole) {
  FakeServer server;
  // One byte past 1024, a middle size, and ffff, the most that four hex digits can say.
  for (size_t length : {size_t(1025), size_t(4096), size_t(65535)}) {
    SCOPED_TRACE(length);
    std::string list;
    for (int i = 0; list.size() < length; i++) {
      char line[32];
      snprintf(line, sizeof(line), "PHONE%06d\tdevice\n", i);
      list += line;
    }
    // Each line has 19 characters, so the loop usually overshoots: for 1025 it makes 54 lines,
    // 1026 characters, and the cut takes the last line end away.
    list.resize(length);
    char prefix[5];
    snprintf(prefix, sizeof(prefix), "%04x", (unsigned)length);
    server.reply("host:devices", "OKAY" + std::string(prefix) + list);
    Outcome devices = adb_words({"devices"});
    EXPECT_EQ(0, devices.code);
    EXPECT_EQ(list, devices.text);
  }
}

TEST(ClientCommandLine, LongFailureTextsAreCutAt255) {
  FakeServer server;
  std::string message(300, 'm');
  // 012c is 300, the true length of the message, so the cut to 255 is made by the client and not
  // by the server.
  server.reply("shell:x", "FAIL012c" + message);
  Outcome r = adb_words({"shell", "x"});
  EXPECT_EQ(-1, r.code);
  EXPECT_EQ("error: " + message.substr(0, 255) + "\n", r.text);
}

// "zz1a" is no hex number. Each command must stop there, which the last loop checks: nothing but
// version requests reached the server. The shell reports this with -1, the other two with 1.
TEST(ClientCommandLine, AServerWhoseVersionIsNoNumberFailsEveryCommand) {
  FakeServer server;
  server.reply("host:version", "OKAY0004zz1a");
  EXPECT_EQ(1, adb_words({"devices"}).code);
  EXPECT_EQ(-1, adb_words({"shell", "ls"}).code);
  EXPECT_EQ(1, adb_words({"-s", "X", "forward", "tcp:1", "tcp:2"}).code);
  for (const std::string& r : server.requests()) EXPECT_EQ("host:version", r);
}

// A refused version request is treated differently from a malformed answer: the client goes on and
// sends its real request.
TEST(ClientCommandLine, AServerWithoutVersionRequestIsStillUsed) {
  FakeServer server;
  server.reply("host:version", "FAIL0014unknown host service");
  server.reply("host:devices", "OKAY0004SER\n");
  EXPECT_EQ("SER\n", adb_words({"devices"}).text);
}

TEST(ClientCommandLine, ShellDeviceWaitIsBounded) {
  FakeServer server;
  server.reply("host:transport-any", "FAIL0010device not found");
  int attempts = adb_device_wait_attempts;
  // The global limit is lowered for this test and put back after the call, so later tests keep
  // their own wait.
  adb_device_wait_attempts = 2;
  RecordingAdbOutput output;
  DWORD start = GetTickCount();
  testing::internal::CaptureStderr();
  int result = run_shell_service(kTargetAny, nullptr, "shell:pm 'list'");
  std::string err = testing::internal::GetCapturedStderr();
  adb_device_wait_attempts = attempts;
  EXPECT_EQ(-1, result);
  EXPECT_EQ("error: device not found\n", output.text());
  // The waiting notice goes to stderr and appears once, although two attempts are allowed; the
  // failure text goes to the output target.
  EXPECT_EQ("- waiting for device -\n", err);
  EXPECT_LT(GetTickCount() - start, 5000u);
}

// Escaping puts a backslash before blanks, parentheses, double quotes and backslashes and leaves
// the other characters in these cases as they are. Quoting wraps the text in single quotes; a
// single quote inside closes them, adds \' and opens them again, so it's becomes 'it'\''s'.
TEST(ShellWords, EscapeAndQuote) {
  struct Case {
    const char* text;
    const char* escaped;
    const char* quoted;
  } cases[] = {
      {"plain", "plain", "'plain'"},
      {"a b", "a\\ b", "'a b'"},
      {"(x)\"y\"\\", "\\(x\\)\\\"y\\\"\\\\", "'(x)\"y\"\\'"},
      {"a;b$(c)`d`&|<>", "a;b$\\(c\\)`d`&|<>", "'a;b$(c)`d`&|<>'"},
      {"it's", "it's", "'it'\\''s'"},
      {"", "", "''"},
  };
  for (const Case& c : cases) {
    char* e = escape_for_shell(c.text);
    char* q = quote_for_shell(c.text);
    EXPECT_STREQ(c.escaped, e) << c.text;
    EXPECT_STREQ(c.quoted, q) << c.text;
    // Both functions return heap strings that the caller must free.
    free(e);
    free(q);
  }
}

// Two dots in a row are refused even inside a name, as in "x..y", and so are a backslash and a
// colon; single dots may stand anywhere.
TEST(ShellWords, UnsafeRemoteNames) {
  for (const char* name : {"a.txt", ".hidden", "x.y.z", "sub"}) EXPECT_TRUE(safe_remote_name(name));
  for (const char* name : {"..", "..\\x", "a\\b", "c:x", "x..y"}) {
    EXPECT_FALSE(safe_remote_name(name)) << name;
  }
}

// "~." after a line end ends the shell's input copy and shuts the connection; the program goes
// on.
TEST(InteractiveShell, TildeDotEndsTheShellOnly) {
  // "~." counts only at the start of the input or after \n or \r. In the third case "a~.b" is in
  // mid-line and "~x" is no escape, so both are sent and only the last "~." ends the copy. A lone
  // "~" at the end of the input is still sent. The result is 1 for the escape and 0 for the end of
  // input.
  adbtest::start_winsock();
  struct Case {
    std::string input;
    std::string sent;
    int result;
  } cases[] = {
      {"ls\n~.\nrm -r /\n", "ls\n", 1},
      {"~.", "", 1},
      {"a~.b\n~x\r~.", "a~.b\n~x\r", 1},
      {"echo ~\n~", "echo ~\n~", 0},
  };
  for (const Case& c : cases) {
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, (sockaddr*)&a, sizeof(a));
    int len = sizeof(a);
    getsockname(l, (sockaddr*)&a, &len);
    listen(l, 1);
    int client = socket_loopback_client(ntohs(a.sin_port), SOCK_STREAM);
    ASSERT_GE(client, 100);
    SOCKET device = accept(l, nullptr, nullptr);
    closesocket(l);

    int fds[2];
    // Binary mode keeps \r and \n as they are. The inputs fit into the 4096 bytes, so writing them
    // before anyone reads does not block, and closing the write end marks the end of input.
    ASSERT_EQ(0, _pipe(fds, 4096, _O_BINARY));
    _write(fds[1], c.input.data(), (unsigned)c.input.size());
    _close(fds[1]);
    testing::internal::CaptureStderr();
    int result = copy_shell_input(fds[0], client);
    std::string err = testing::internal::GetCapturedStderr();
    _close(fds[0]);
    EXPECT_EQ(c.result, result) << c.input;
    EXPECT_EQ(c.result ? "\n* disconnect *\n" : "", err) << c.input;
    // A shut-down connection ends the device's read; otherwise the test closes it.
    if (c.result == 0) fd_close(client);
    std::string got;
    char b[256];
    // If the connection were not shut down, the read would fail after five seconds and n would be
    // -1 instead of the test hanging.
    DWORD timeout = 5000;
    setsockopt(device, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof(timeout));
    int n;
    while ((n = recv(device, b, sizeof(b), 0)) > 0) got.append(b, n);
    EXPECT_EQ(0, n) << "the connection ended: " << c.input;
    EXPECT_EQ(c.sent, got) << c.input;
    // Closed only after the read loop, so that the end the device saw came from copy_shell_input
    // and not from this call.
    if (c.result == 1) fd_close(client);
    closesocket(device);
  }
}

}  // namespace
