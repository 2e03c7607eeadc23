// The main program run as users and the PC game hall start it, each run in a folder of its own
// beside its pipe library, with the build prefix's one configuration folder, mutex and hand-off
// port (the tests take turns on them).
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "foundation/general.h"
#include "foundation/md5.h"
#include "foundation/socket_helpers.h"
#include "foundation/tests/temp_folder.h"
#include "tests/tools/hall-stub/stand_in_hall.h"

namespace {

using halltest::WindowsPath;

// Thirty seconds bounds the waits for things that have to happen, so a slow machine still passes
// and a hang ends as a failed test. Checks that something does not happen pass shorter limits.
constexpr DWORD kBoundMs = 30000;

// Polls about every 20 ms and counts its sleeps instead of reading a clock, so the real wait can
// run past limitMs. The extra call after the loop catches a condition that came true during the
// last sleep, and makes a limit of 0 test once.
bool WaitUntil(const std::function<bool()>& ready, DWORD limitMs = kBoundMs) {
  for (DWORD waited = 0; waited < limitMs; waited += 20) {
    if (ready()) return true;
    Sleep(20);
  }
  return ready();
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ConfigFile(const char* name) { return GetAppDataConfigDir() + "\\" + name; }

// A file that can't be opened reads the same as an empty one: both give "".
std::string ReadText(const std::string& path) {
  std::string text;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return text;
  // The text is sized to the whole file first and cut to the bytes really read at the end, so a
  // short read leaves no trailing zero bytes.
  text.resize(GetFileSize(f, nullptr));
  DWORD done = 0;
  if (!text.empty()) ReadFile(f, &text[0], static_cast<DWORD>(text.size()), &done, nullptr);
  CloseHandle(f);
  text.resize(done);
  return text;
}

// Replaces any earlier content, and shares the file with nobody until it is closed. Calling this
// before Start means the program finds the complete text.
void WriteText(const std::string& path, const std::string& text) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  if (!text.empty()) WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  CloseHandle(f);
}

// Carries the wanted process id into the window enumeration and the match back out; found stays
// null when nothing matches.
struct WindowSearch {
  DWORD pid;
  HWND found;
};

// Enumeration covers hidden top-level windows too, which is how a silent start's window is found.
// The process id keeps out another program's window of the same title, and the title keeps out
// other windows of this process. Returning FALSE stops at the first match.
BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lp) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t title[32] = {};
  GetWindowTextW(hwnd, title, 32);
  if (pid == search->pid && std::wstring(title) == L"Morvane") {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND MainWindowOf(DWORD pid) {
  WindowSearch search{pid, nullptr};
  // EnumWindows also answers FALSE when the callback stops it early, so the result is taken from
  // search and not from the return value.
  EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The one instance's hand-off listener, as the running program holds it.
class HandOffListener {
 public:
  // Has to be built after WinsockInit and before the program starts. From listen on, the system
  // queues a connection by itself, so Receive may be called later, even after the sender has
  // ended.
  HandOffListener() {
    s_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    address.sin_port = htons(13806);
    // A constructor returns no value and so can't use a fatal ASSERT; a failed bind is recorded
    // here and the test goes on.
    EXPECT_EQ(bind(s_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << "another program holds 127.0.0.1:13806";
    listen(s_, 4);
  }
  ~HandOffListener() { closesocket(s_); }

  // One connection's bytes until its sender closes; false when nobody came within the bound.
  bool Receive(ByteVector& bytes, DWORD limitMs = kBoundMs) {
    bytes.clear();
    // accept would block without end if nobody connected, so the listener is first waited on with
    // the limit.
    if (!Readable(s_, limitMs)) return false;
    SOCKET c = accept(s_, nullptr, nullptr);
    if (c == INVALID_SOCKET) return false;
    char chunk[4096];
    // TCP may deliver one frame in several pieces, so reading goes on until recv answers 0 for a
    // closed connection or an error. The limit applies to each wait for more bytes, not to the
    // whole transfer; a sender that stalls ends the loop with what has arrived.
    while (Readable(c, limitMs)) {
      const int n = recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    closesocket(c);
    return true;
  }

 private:
  static bool Readable(SOCKET s, DWORD limitMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // select wants seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval wait{static_cast<long>(limitMs / 1000), static_cast<long>(limitMs % 1000) * 1000};
    // A listening socket counts as readable when a connection is pending, and a connected one also
    // when its peer has closed. Windows ignores the first argument.
    return select(0, &set, nullptr, nullptr, &wait) == 1;
  }
  SOCKET s_;
};

// Owns whatever a test starts or holds: the process handles stay in started_ until TearDown, which
// ends the programs before folder_ and the other members are destroyed.
class MainProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WinsockInit(); }

  void SetUp() override { ClearStateFiles(); }
  void TearDown() override {
    for (HANDLE process : started_) {
      // A program still running here, for instance after an ASSERT left the test early, is ended
      // by force. TerminateProcess returns before the process is gone, hence the second wait; the
      // state files are cleared last, when no program of the test should be left to write them.
      if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 9);
      WaitForSingleObject(process, kBoundMs);
      CloseHandle(process);
    }
    if (mutex_) CloseHandle(mutex_);
    ClearStateFiles();
  }

  // Run before and after each test because the configuration folder outlives the test's own
  // folder. Deleting a file that isn't there just fails and is ignored.
  static void ClearStateFiles() {
    DeleteFileA(ConfigFile("commandline.conf").c_str());
    DeleteFileA(ConfigFile("autoupdate.conf").c_str());
  }

  // As a running instance holds it.
  void HoldTheMutex() {
    // CreateMutexW succeeds on an existing mutex too and tells the difference only through
    // GetLastError, which therefore has to be read before another call can change it.
    mutex_ = CreateMutexW(nullptr, TRUE, kSingleInstanceMutexName);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "a program of an earlier run still runs";
  }

  // Starts the program from its folder (or from `currentFolder`) with the arguments.
  HANDLE Start(const std::string& arguments, const std::string& currentFolder = std::string()) {
    const std::string exe = folder_.File("PelmarMorvaneUI.exe");
    if (!Exists(exe)) {
      EXPECT_TRUE(CopyFileA(WindowsPath(PM_MAIN_PROGRAM).c_str(), exe.c_str(), FALSE));
      EXPECT_TRUE(CopyFileA(WindowsPath(PM_PIPE_LIBRARY).c_str(), folder_.File("PelmarProcMsgHelper.dll").c_str(), FALSE));
      // The program's servers on the loopback discard port: nothing leaves the machine.
      const std::string hosts =
          "[Deployment]\r\ngameHallServer=127.0.0.1:9\r\nstatisticsHost=127.0.0.1:9\r\n"
          "supportSite=127.0.0.1:9\r\nwebServer=127.0.0.1:9\r\nappsServer=127.0.0.1:9\r\n"
          "imageServer=127.0.0.1:9\r\nstatisticsReferrer=http://127.0.0.1:9/\r\n"
          "portalUrl=http://127.0.0.1:9/\r\nmakerHomeUrl=http://127.0.0.1:9/\r\n";
      folder_.WriteAll("deployment.ini", ByteVector(hosts.begin(), hosts.end()));
    }
    // The program's path is quoted so that a blank in the folder's name can't split it; the
    // arguments follow exactly as given, with their own quotes. CreateProcessA takes a writable
    // buffer, hence the local string.
    std::string line = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                               currentFolder.empty() ? folder_.path().c_str() : currentFolder.c_str(), &startup,
                               &process));
    CloseHandle(process.hThread);
    started_.push_back(process.hProcess);
    // Only the latest start's id is kept, so the window searches in ExitCode and WaitForMainWindow
    // look at that program alone.
    pid_ = process.dwProcessId;
    return process.hProcess;
  }

  // The exit code after a bounded wait; a window of the program seen meanwhile is reported.
  DWORD ExitCode(HANDLE process, bool* sawWindow = nullptr) {
    // Neither this value nor the 259 (STILL_ACTIVE) that Windows answers for a running process
    // equals the 0 or 1 the tests expect, so a timeout shows up as a wrong exit code.
    DWORD code = 0xDEAD;
    for (DWORD waited = 0; waited < kBoundMs; waited += 10) {
      // The flag is only ever set, never cleared, so the caller starts it at false. A hidden
      // window counts as well, and one that lives for less than a polling step can be missed.
      if (sawWindow && MainWindowOf(pid_)) *sawWindow = true;
      if (WaitForSingleObject(process, 10) == WAIT_OBJECT_0) break;
    }
    GetExitCodeProcess(process, &code);
    return code;
  }

  // The window is returned as soon as it exists, which may be before it is shown; null means it
  // never came within the bound.
  HWND WaitForMainWindow() {
    HWND window = nullptr;
    WaitUntil([&] { return (window = MainWindowOf(pid_)) != nullptr; });
    return window;
  }

  // Ends the program as the user does, with the tray menu's exit, and answers the exit code.
  DWORD Close(HANDLE process, HWND window) {
    // Posted and not sent, so the test isn't held up by the program's own shutdown.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(32785, 0), 0);
    return ExitCode(process);
  }

  void WriteAutoUpdate(long version, const std::string& file, const std::string& md5) {
    WriteText(ConfigFile("autoupdate.conf"), "update_file = " + file + "\r\nupdate_md5 = " + md5 +
                                                 "\r\nupdate_ver = " + std::to_string(version) + "\r\n");
  }

  TempFolder folder_;
  std::vector<HANDLE> started_;
  DWORD pid_ = 0;
  HANDLE mutex_ = nullptr;
};

TEST_F(MainProgram, ASecondStartHandsItsCommandLineOverAndEnds) {
  // With the mutex taken by the test, the started program finds itself to be the second instance.
  HoldTheMutex();
  const std::string link = "\"PELMARMORVANE://QUJD\" silence";
  const std::string longLine(9000, 'x');
  const struct {
    const char* name;
    std::string arguments;
    // A frame without text is 17 bytes; text adds 2 bytes and its own length. The link line has 30
    // characters, so 17 + 2 + 30 = 49. The 9000-character line is left out, and 17 remain.
    size_t frameSize;
  } cases[] = {
      {"a scheme link", link, 17 + 2 + link.size()},
      {"a line longer than the listener takes", longLine, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new listener for each case; its destructor frees the port at the end of the pass, which is
    // also why nobody listens after the loop.
    HandOffListener listener;
    HANDLE process = Start(c.arguments);
    ByteVector frame;
    ASSERT_TRUE(listener.Receive(frame));
    EXPECT_EQ(frame, BuildHandOffFrame(c.arguments));
    // Fatal, because the 13-byte header comparison below would read past the end of a shorter
    // frame.
    ASSERT_EQ(frame.size(), c.frameSize);
    // Spelled out by hand, since the comparison with BuildHandOffFrame would still hold if program
    // and function changed their layout together. Bytes 3 and 4 are the frame's whole size, high
    // byte first: 49 gives 0x00 0x31.
    const uint8_t header[13] = {0xFE, 0, 0, uint8_t(c.frameSize >> 8), uint8_t(c.frameSize), 0, 0, 0x03, 0xED, 0, 0, 0, 0};
    EXPECT_EQ(ByteVector(frame.begin(), frame.begin() + 13), ByteVector(header, header + 13));
    bool sawWindow = false;
    EXPECT_EQ(ExitCode(process, &sawWindow), 0u);
    EXPECT_FALSE(sawWindow);
  }
  // Nobody listening: the hand-off is dropped and the start still ends with 0.
  bool sawWindow = false;
  EXPECT_EQ(ExitCode(Start("PELMARMORVANE://QUJD"), &sawWindow), 0u);
  EXPECT_FALSE(sawWindow);
}

TEST_F(MainProgram, OnlyANewerUpdateThatMatchesItsMd5IsStarted) {
  const std::string update = folder_.File("update.exe");
  ASSERT_TRUE(CopyFileA(WindowsPath(PM_UPDATE_MARKER).c_str(), update.c_str(), FALSE));
  std::string md5;
  ASSERT_TRUE(Md5FileHex(update, md5));
  std::string upperMd5 = md5;
  for (char& ch : upperMd5) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  // The running build counts as 20026, so an entry of that version is not newer even with the
  // right MD5, while 20027 is. The capitals row requires the MD5 comparison to ignore case.
  const struct {
    const char* name;
    long version;
    std::string md5;
    bool started;
  } cases[] = {
      {"this build", 20026, md5, false},
      {"newer, its MD5", 20027, md5, true},
      {"newer, its MD5 in capitals", 20027, upperMd5, true},
      {"newer, another MD5", 20027, std::string(32, 'a'), false},
      {"newer, no MD5", 20027, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The update marker leaves a file named after itself with ".ran" added; one from an earlier
    // case would count as a start in this one.
    DeleteFileA((update + ".ran").c_str());
    WriteAutoUpdate(c.version, update, c.md5);
    HoldTheMutex();
    HandOffListener listener;
    HANDLE process = Start("silence abc");
    // A started update is proved by silence on the port, so that case waits only 2 seconds; the
    // others wait for a frame that has to come.
    ByteVector frame;
    // A start that goes on past the update reaches the single-instance test and hands off.
    EXPECT_EQ(listener.Receive(frame, c.started ? 2000 : kBoundMs), !c.started);
    EXPECT_EQ(ExitCode(process), 0u);
    if (c.started) {
      EXPECT_TRUE(WaitUntil([&] { return Exists((update + ".ran")); }));
      EXPECT_FALSE(Exists(ConfigFile("autoupdate.conf")));
      // The command line is saved for the program that runs after the update; a start without
      // arguments picks it up, as AnEmptyCommandLineTakesTheSavedWord shows.
      EXPECT_EQ(ReadText(ConfigFile("commandline.conf")), "silence abc");
    } else {
      EXPECT_FALSE(Exists((update + ".ran")));
      // A newer entry that does not match is removed; one of this build stays for a later build.
      EXPECT_EQ(Exists(ConfigFile("autoupdate.conf")), c.version == 20026);
    }
    // Without this the next pass would meet its own mutex and HoldTheMutex would report a running
    // program. Setting it to null keeps TearDown from closing the handle twice.
    CloseHandle(mutex_);
    mutex_ = nullptr;
    ClearStateFiles();
  }
}

TEST_F(MainProgram, StartsByLinkOrSilenceAreHidden) {
  // The word counts anywhere in the line, as "a-silence-b" shows, but only in lower case:
  // "Silence" opens a visible window.
  const struct {
    const char* arguments;
    bool visible;
  } cases[] = {
      {"silence", false},
      {"a-silence-b", false},
      {"\"pelmarmorvane://QUJD\"", false},
      {"Silence", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    HANDLE process = Start(c.arguments);
    HWND window = WaitForMainWindow();
    ASSERT_TRUE(window);
    if (c.visible) {
      EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; }));
    }
    Sleep(200);  // a hidden window would have been shown by now
    EXPECT_EQ(IsWindowVisible(window) != FALSE, c.visible);
    // A program that got as far as its window ends with 1 on this exit; starts that end earlier
    // answer 0 in the other tests.
    EXPECT_EQ(Close(process, window), 1u);
  }
}

TEST_F(MainProgram, AnEmptyCommandLineTakesTheSavedWord) {
  const std::string saved = ConfigFile("commandline.conf");
  // The leading blanks and the further words must not keep the saved line from hiding the window.
  WriteText(saved, "  silence more words");
  HANDLE process = Start("");
  HWND window = WaitForMainWindow();
  ASSERT_TRUE(window);
  // The saved line serves one start only: it is gone by the time the window exists.
  EXPECT_FALSE(Exists(saved));
  Sleep(200);
  EXPECT_FALSE(IsWindowVisible(window)) << "the saved word decided";
  EXPECT_EQ(Close(process, window), 1u);

  // The saved "regserver" ends the start before the single-instance test: nothing is handed off.
  WriteText(saved, "regserver");
  // Mutex and listener are both in place so that a start which went on to the single-instance test
  // would give itself away by a frame.
  HoldTheMutex();
  HandOffListener listener;
  EXPECT_EQ(ExitCode(Start("")), 0u);
  ByteVector frame;
  // The program has ended by now, and a connection it had made would still be queued at the
  // listener, so one second is enough.
  EXPECT_FALSE(listener.Receive(frame, 1000));
  EXPECT_FALSE(Exists(saved));
}

TEST_F(MainProgram, KeepsItsLinkWithTheHall) {
  // The script and the test advance in lock step: the hall stops at each waitfile until the test
  // releases that name. The account, 4321, comes only after the window has been seen shown.
  halltest::StandInHall hall(folder_, PM_HALL_STUB,
                             "wait 4\nwait 10\nsend 3 int 0\nwaitfile " + folder_.File("hidden") +
                                 "\nsend 3 int 2\nsend 3 int 1\nwaitfile " + folder_.File("shown") +
                                 "\nsend 7 int 4321\nwait 8\n");
  HANDLE process = Start("PROCPARA=" + hall.pipe() + " more");
  HWND window = WaitForMainWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(hall.WaitForLine("recv 10 0")) << hall.Log();
  EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); })) << "message 3 with 0 hides";
  // Released only once the hidden window was seen; otherwise the message that shows it again could
  // arrive between two polls and the hiding would be missed.
  hall.Release("hidden");
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; })) << "message 3 with 1 shows";
  hall.Release("shown");
  // Shown while the account was unknown: the raise goes out as soon as the account arrives.
  EXPECT_TRUE(hall.WaitForLine("recv 8 4 4321")) << hall.Log();
  EXPECT_EQ(Close(process, window), 1u);
  EXPECT_TRUE(hall.WaitForLine("recv 1 0")) << hall.Log();
  EXPECT_EQ(hall.ExitCode(), 0u) << hall.Log();

  std::vector<std::string> received;
  // rfind with position 0 is a prefix test. Only what the hall received is kept, and the exact
  // comparison fails on an extra, repeated or reordered message too.
  for (const std::string& line : hall.Lines())
    if (line.rfind("recv", 0) == 0) received.push_back(line);
  const std::vector<std::string> expected = {"recv 4 0", "recv 10 0", "recv 8 4 4321", "recv 1 0"};
  EXPECT_EQ(received, expected);
}

// The current folder holds a library of the same name, which writes planted_loaded.txt when it is
// loaded; the real one lies beside the program.
TEST_F(MainProgram, APlantedPipeLibraryInTheCurrentFolderIsNotLoaded) {
  TempFolder current;
  ASSERT_TRUE(CopyFileA(WindowsPath(PM_PLANTED_LIBRARY).c_str(), current.File("PelmarProcMsgHelper.dll").c_str(), FALSE));
  halltest::StandInHall hall(folder_, PM_HALL_STUB, "wait 10\n");
  HANDLE process = Start("PROCPARA=" + hall.pipe() + " silence", current.path());
  HWND window = WaitForMainWindow();
  ASSERT_TRUE(window);
  // Comes before the check for the planted file: a working link proves that a pipe library has
  // been loaded, so the file's absence isn't just a matter of being early.
  EXPECT_TRUE(hall.WaitForLine("recv 10 0")) << "the library beside the program links";
  EXPECT_FALSE(Exists(current.File("planted_loaded.txt")));
  EXPECT_EQ(Close(process, window), 1u);
}

// Whether the tray holds the program's icon 128 of the window: NIM_MODIFY answers TRUE only while
// it exists.
bool TrayIconExists(HWND window) {
  // The shell knows an icon by its window and id together. The modification only sets the tip
  // text, so asking leaves the icon in place.
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 128;
  data.uFlags = NIF_TIP;
  lstrcpynW(data.szTip, L"Morvane", 64);
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST_F(MainProgram, TheMainWindowHidesToTheTrayAndTheTrayBringsItBack) {
  HANDLE process = Start("");
  HWND window = WaitForMainWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; }));
  RECT rect = {};
  GetWindowRect(window, &rect);
  EXPECT_EQ(732, rect.right - rect.left);
  EXPECT_EQ(532, rect.bottom - rect.top);
  EXPECT_NE(nullptr, FindWindowExW(window, nullptr, nullptr, L"test")) << "the logic window is its child";
  // Once the hall watchdog has seen no hall it adds the icon; showing the window removes it.
  EXPECT_TRUE(WaitUntil([&] { return TrayIconExists(window); }));
  // Sent and not posted: the call returns after the window has handled the message, so the icon
  // can be checked at once.
  SendMessageW(window, 1536, 0, 0);
  EXPECT_FALSE(TrayIconExists(window));

  // The close button hides the window: a start without a command line gets the tray icon.
  HWND close = GetDlgItem(window, 1003);
  // Built as a real button's click arrives: the control's id and BN_CLICKED in wParam, its handle
  // in lParam.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1003, BN_CLICKED), reinterpret_cast<LPARAM>(close));
  EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }));
  EXPECT_TRUE(WaitUntil([&] { return TrayIconExists(window); }));
  // A zero wait that times out means the process is still running.
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "closing only hides";

  // A left click on the icon, posted as the tray posts it, restores the window.
  PostMessageW(window, 1065, 128, WM_LBUTTONUP);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; }));
  EXPECT_FALSE(TrayIconExists(window));
  EXPECT_EQ(Close(process, window), 1u);
}

TEST_F(MainProgram, StartedByTheHallTheCloseButtonKeepsTheLinkAndTheMenuExitEndsIt) {
  // The hall's own message 10 goes out after it has received 4 and 10, so "sent 10" in its log
  // marks the link as up in both directions before the button is pressed.
  halltest::StandInHall hall(folder_, PM_HALL_STUB, "wait 4\nwait 10\nsend 10\nwait 9\n");
  HANDLE process = Start("PROCPARA=" + hall.pipe());
  HWND window = WaitForMainWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(hall.WaitForLine("sent 10")) << hall.Log();
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; }));
  HWND close = GetDlgItem(window, 1003);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1003, BN_CLICKED), reinterpret_cast<LPARAM>(close));
  // Closing the window tells the hall 9 and keeps the process alive; message 1 is expected only
  // after the menu's exit.
  EXPECT_TRUE(hall.WaitForLine("recv 9 0")) << hall.Log();
  EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }));
  EXPECT_FALSE(TrayIconExists(window)) << "a start with a command line gets no tray icon";
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(32780, 0), 0);  // the settings menu's exit
  EXPECT_EQ(ExitCode(process), 1u);
  EXPECT_TRUE(hall.WaitForLine("recv 1 0")) << hall.Log();
}

}  // namespace
