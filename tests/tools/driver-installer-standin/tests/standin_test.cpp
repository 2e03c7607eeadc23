// The stand-in driver installer speaks the installer's command line, log, stop port and exit
// codes: what the driver flow's tests rely on.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/data_packet.h"
#include "foundation/general.h"
#include "foundation/socket_helpers.h"
#include "foundation/tests/temp_folder.h"
#include "tests/tools/driver-installer-standin/standin_support.h"

namespace {

const char kArguments[] = "\"C:\\drivers\\pkg\\android_winusb.inf\" \"USB\\VID_18D1&PID_4EE2\\0123456789ABCDEF\"";
const char kInstanceId[] = "USB\\VID_18D1&PID_4EE2\\0123456789ABCDEF";

std::string Arguments(const std::string& instanceId) { return "\"C:\\drivers\\pkg\" \"" + instanceId + "\""; }

std::vector<uint8_t> StopBytes() {
  std::vector<uint8_t> bytes(kDataPacketHeaderSize);
  StopPacket().ToNetwork(bytes.data());
  return bytes;
}

SOCKET ConnectToStopPort() {
  // Static, so Winsock starts with the first connection and stays up for the sockets of later
  // calls.
  static WinsockInit winsock;
  return TcpConnect(htonl(INADDR_LOOPBACK), htons(kStopPacketPort), 0, false, false);
}

// Sends the pieces with a pause before each, then closes.
void SendPieces(const std::vector<std::vector<uint8_t>>& pieces, DWORD pauseMs) {
  SOCKET s = ConnectToStopPort();
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_NE(s, INVALID_SOCKET);
  for (const auto& piece : pieces) {
    Sleep(pauseMs);
    EXPECT_EQ(SocketSend(s, piece.data(), static_cast<int>(piece.size())), static_cast<int>(piece.size()));
  }
  closesocket(s);
}

// Each test's folder holds the programs and their plan and is also the current folder of most
// runs. The stop port is still one per machine: two of these tests running at once would stop each
// other's installers.
class OstrelStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first id is planned with exit code 1, so a 0 from it can only come from a stop packet.
    // With 300 ms and a 200 ms poll, the last id ends on about the third pass, near 400 ms.
    ASSERT_TRUE(standin::Plant(dir.path(), {"Ostrel32.exe", "Ostrel64.exe"},
                               {{kInstanceId, 1, kStandinRunUntilStopped},
                                {"USB\\VID_1&PID_1\\FIRST", 1, 0},
                                {"USB\\VID_1&PID_1\\SECOND", 0, 0},
                                {"USB\\VID_1&PID_1\\NO-LIBRARY", 2, 300}}));
  }
  std::string Program(const char* name = "Ostrel32.exe") const { return dir.File(name); }

  TempFolder dir;
};

}  // namespace

TEST_F(OstrelStandin, LogHoldsOnlyTheLatestCommandLine) {
  // The longer command line runs first, so remains of it would show if the second run did not
  // empty the log.
  const std::string runs[] = {Arguments("USB\\VID_1&PID_1\\FIRST") + " and some text after the quotes",
                              Arguments("USB\\VID_1&PID_1\\SECOND")};
  for (const std::string& arguments : runs) {
    SCOPED_TRACE(arguments);
    standin::Process installer(Program(), arguments, dir.path());
    ASSERT_TRUE(installer.started());
    EXPECT_GE(installer.WaitForExit(), 0);
    EXPECT_EQ(standin::ReadText(dir.File(kStandinLogFile)), arguments);
  }
}

TEST_F(OstrelStandin, ExitCodesFollowThePlanPerInstanceId) {
  const struct {
    const char* program;
    const char* instanceId;
    long code;
  } cases[] = {
      {"Ostrel32.exe", "USB\\VID_1&PID_1\\FIRST", 1},      {"Ostrel32.exe", "USB\\VID_1&PID_1\\SECOND", 0},
      {"Ostrel64.exe", "USB\\VID_1&PID_1\\FIRST", 1},      {"Ostrel64.exe", "USB\\VID_1&PID_1\\SECOND", 0},
      {"Ostrel32.exe", "USB\\VID_1&PID_1\\NO-LIBRARY", 2}, {"Ostrel32.exe", "USB\\VID_9&PID_9\\UNPLANNED", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.instanceId);
    standin::Process installer(Program(c.program), Arguments(c.instanceId), dir.path());
    ASSERT_TRUE(installer.started());
    EXPECT_EQ(installer.WaitForExit(), c.code);
  }
  // Its port is open from its start, for each run.
  EXPECT_EQ(standin::CountRecorded(dir.path(), "listening"), std::size(cases));
}

TEST_F(OstrelStandin, StopPort) {
  const std::vector<uint8_t> stop = StopBytes();
  std::vector<uint8_t> otherCommand = stop;
  otherCommand[8] = 0x01;  // command 0xFFFE becomes 0xFF01
  std::vector<uint8_t> longer = stop;
  longer.push_back(0x55);
  const struct {
    const char* what;
    std::vector<std::vector<uint8_t>> pieces;
    DWORD pauseMs;
    bool stops;
  } cases[] = {
      {"the stop packet", {stop}, 0, true},
      {"the stop packet a moment after the connect", {stop}, 400, true},
      {"the stop packet in two pieces", {{stop.begin(), stop.begin() + 10}, {stop.begin() + 10, stop.end()}}, 200,
       true},
      {"eighteen bytes", {longer}, 0, true},
      {"sixteen bytes", {{stop.begin(), stop.end() - 1}}, 0, false},
      {"another command", {otherCommand}, 0, false},
      {"nothing", {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lines left by the previous case would satisfy the waits below before this installer had
    // opened its port.
    DeleteFileA(dir.File(kStandinRecordFile).c_str());
    standin::Process installer(Program(), kArguments, dir.path());
    ASSERT_TRUE(installer.started());
    ASSERT_TRUE(standin::WaitForRecord(dir.path(), "listening"));
    SendPieces(c.pieces, c.pauseMs);
    // An ignored connection must leave the installer running, so a real stop packet then ends it.
    // That adds its own "received" line, which differs from the one counted below.
    if (!c.stops) {
      ASSERT_TRUE(standin::WaitForRecord(dir.path(), "ignored"));
      EXPECT_TRUE(installer.running());
      SendPieces({stop}, 0);
    }
    EXPECT_EQ(installer.WaitForExit(), 0);
    const std::vector<std::string> lines = standin::RecordLines(dir.path());
    std::string sent;
    for (const auto& piece : c.pieces) sent += BytesToHex(piece.data(), piece.size());
    // Pieces of one connection are recorded as one line: 10 and 7 bytes appear as 17. With no
    // pieces the line is "received " with nothing after it.
    EXPECT_EQ(standin::CountRecorded(dir.path(), "received " + sent), 1u);
    EXPECT_EQ(lines.back(), "exit 0");
  }
}

TEST_F(OstrelStandin, ATakenPortAsksItsHolderToStop) {
  // Both installers use the same program and plan, but separate current folders keep their records
  // apart.
  const std::string second = dir.path() + "\\second";
  ASSERT_TRUE(CreateDirectoryA(second.c_str(), nullptr));
  standin::Process holder(Program(), kArguments, dir.path());
  ASSERT_TRUE(standin::WaitForRecord(dir.path(), "listening"));
  standin::Process newcomer(Program(), kArguments, second);
  ASSERT_TRUE(standin::WaitForRecord(second, "port-taken"));
  EXPECT_EQ(holder.WaitForExit(), 0);
  // The newcomer retries the port on each poll, so it starts listening once the holder has gone.
  ASSERT_TRUE(standin::WaitForRecord(second, "listening"));
  SendPieces({StopBytes()}, 0);
  EXPECT_EQ(newcomer.WaitForExit(), 0);
}
