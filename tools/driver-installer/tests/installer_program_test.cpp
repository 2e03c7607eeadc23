// The installer programs run as the driver flow runs them: each in a folder of its own, over
// Wine's device tree (the shipped build) or a fixture tree (the test build).
#include <winsock2.h>
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/data_packet.h"
#include "foundation/socket_helpers.h"
#include "foundation/stop_channel.h"
#include "foundation/tests/temp_folder.h"

namespace {

// Both builds come from this configuration's own output folders (Unix paths from the build).
std::string WindowsPath(std::string unixPath) {
  for (char& c : unixPath)
    if (c == '/') c = '\\';
  return "Z:" + unixPath;
}

const char* ProgramName() { return sizeof(void*) == 8 ? "Ostrel64.exe" : "Ostrel32.exe"; }

constexpr DWORD kExitBoundMs = 60000;

class InstallerProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WinsockInit(); }

  // Copies the program into the folder under its shipped name and starts it there.
  HANDLE Start(const TempFolder& folder, const char* build, const std::string& arguments) {
    std::string exe = folder.File(ProgramName());
    EXPECT_TRUE(CopyFileA(WindowsPath(build).c_str(), exe.c_str(), FALSE)) << build;
    std::string line = "\"" + exe + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.path().c_str(),
                               &startup, &process));
    CloseHandle(process.hThread);
    return process.hProcess;
  }

  static DWORD ExitCode(HANDLE process) {
    DWORD code = 0xDEAD;
    EXPECT_EQ(WaitForSingleObject(process, kExitBoundMs), WAIT_OBJECT_0) << "the installer did not end";
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
  }

  static std::string Text(const TempFolder& folder, const char* name) {
    ByteVector bytes = folder.ReadAll(name);
    return std::string(bytes.begin(), bytes.end());
  }

  // Waits until the test build's call log holds the text.
  static bool WaitForCall(const TempFolder& folder, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (Text(folder, "ostrel_calls.txt").find(text) != std::string::npos) return true;
      Sleep(50);
    }
    return false;
  }

  // Repeats until the installer's channel takes it (it opens a moment after the start).
  static bool SendStopUntilTaken() {
    for (int i = 0; i < 200; ++i) {
      if (SendStopPacket()) return true;
      Sleep(50);
    }
    return false;
  }

  static void WaitingFixture(const TempFolder& folder) {
    folder.WriteAll("ostrel_fixture.txt", Bytes("node USB\\VID_1\\X\nhwid USB\\VID_1\\X HW\nupdate * wait\n"));
    folder.Touch("a.inf");
  }

  static ByteVector Bytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

  static std::string Arguments(const TempFolder& folder) { return "\"" + folder.path() + "\" \"USB\\VID_1\\X\""; }
};

TEST_F(InstallerProgram, TwoRunsLeaveOnlyTheSecondCommandLineInTheLog) {
  TempFolder folder;
  EXPECT_EQ(ExitCode(Start(folder, OSTREL_TEST_BUILD, "\"C:\\first\\longer\" \"USB\\VID_1\\A\"")), 1u);
  EXPECT_EQ(ExitCode(Start(folder, OSTREL_TEST_BUILD, "\"C:\\second\" \"USB\\VID_1\\B\"")), 1u);
  EXPECT_EQ(Text(folder, "ulog.txt"), "\"C:\\second\" \"USB\\VID_1\\B\"");
}

TEST_F(InstallerProgram, TheShippedProgramAnswersByWhatTheSystemOffers) {
  TempFolder folder;
  // Wine's device tree has no such device: nothing is installed.
  EXPECT_EQ(ExitCode(Start(folder, OSTREL_SHIPPED_BUILD, Arguments(folder))), 1u);
  // Without the driver-update library the answer is 2: a test of its own, run from the shell
  // (WINEDLLOVERRIDES acts only on programs that Wine starts from outside).
}

// Connects to the installer's channel, retrying while it is not open yet, and sends the bytes.
SOCKET SendRaw(const ByteVector& bytes) {
  for (int i = 0; i < 200; ++i) {
    SOCKET s = TcpConnect(htonl(INADDR_LOOPBACK), htons(kStopChannelPort), 0, false, false);
    if (s != INVALID_SOCKET) {
      if (!bytes.empty()) SocketSend(s, bytes.data(), static_cast<int>(bytes.size()));
      return s;
    }
    Sleep(50);
  }
  return INVALID_SOCKET;
}

ByteVector Frame(uint32_t command, size_t length) {
  DataPacket header;
  header.commandId = command;
  ByteVector bytes(kDataPacketHeaderSize);
  header.ToNetwork(bytes.data());
  bytes.resize(length);
  return bytes;
}

TEST_F(InstallerProgram, OnlyTheStopFrameEndsAWaitingInstallation) {
  TempFolder folder;
  WaitingFixture(folder);
  HANDLE process = Start(folder, OSTREL_TEST_BUILD, Arguments(folder));
  ASSERT_TRUE(WaitForCall(folder, "waiting"));
  // A cut stop frame, another command and a connection that says nothing: each is read and
  // dropped, one per poll.
  SOCKET cut = SendRaw(Frame(kStopPacketCommand, 16));
  ASSERT_NE(cut, INVALID_SOCKET);
  closesocket(cut);
  closesocket(SendRaw(Frame(0x1234, 17)));
  SOCKET silent = SendRaw({});
  Sleep(3 * 2000 + 1000);
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a frame other than the stop ended it";
  // The stop frame written out by hand, as any sender would.
  const uint8_t stop[17] = {0xFE, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0};
  closesocket(SendRaw(ByteVector(stop, stop + sizeof stop)));
  EXPECT_EQ(ExitCode(process), 0u);
  closesocket(silent);
  EXPECT_TRUE(WaitForCall(folder, "stop"));
}

TEST_F(InstallerProgram, ASecondInstallerStopsTheHolderOfThePortAndTakesIt) {
  TempFolder first, second;
  WaitingFixture(first);
  WaitingFixture(second);
  HANDLE holder = Start(first, OSTREL_TEST_BUILD, Arguments(first));
  ASSERT_TRUE(WaitForCall(first, "waiting"));
  HANDLE later = Start(second, OSTREL_TEST_BUILD, Arguments(second));
  EXPECT_EQ(ExitCode(holder), 0u);
  EXPECT_TRUE(WaitForCall(first, "stop"));
  ASSERT_TRUE(WaitForCall(second, "waiting"));
  // The later one now holds the channel, and the driver flow's own sender stops it.
  ASSERT_TRUE(SendStopUntilTaken());
  EXPECT_EQ(ExitCode(later), 0u);
}

}  // namespace
