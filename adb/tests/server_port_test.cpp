// Port 5037: the server start in a process of its own, and the takeover of the port from a
// process that holds it. Only child programs these tests start are ever named as a holder.
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "adb/host/sysdeps.h"
#include "adb/host/sysdeps_internal.h"
#include "adb/tests/test_support.h"

namespace {

const int kServerPort = 5037;

DWORD g_named_pid;

// The TCP table as the tests want it: the named process listens on 5037.
int table_naming_holder(DWORD** table, int* row_words) {
  *table = static_cast<DWORD*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 7 * sizeof(DWORD)));
  (*table)[0] = 1;
  (*table)[1] = 2;  // listening
  (*table)[2] = htonl(INADDR_LOOPBACK);
  (*table)[3] = htons(kServerPort);
  (*table)[6] = g_named_pid;
  *row_words = 6;
  return 0;
}

std::string read_text_file(const char* path) {
  std::string content;
  FILE* f = fopen(path, "rb");
  if (!f) return content;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) content.append(buffer, n);
  fclose(f);
  return content;
}

TEST(PortTakeover, EndsTheHolderAndBinds) {
  adbtest::start_winsock();
  adbtest::Child holder;
  if (!adbtest::hold_port(holder, kServerPort)) FAIL() << adbtest::held_by_another(kServerPort);
  g_named_pid = holder.pid();
  set_tcp_table_reader(table_naming_holder);

  testing::internal::CaptureStderr();
  int fd = loopback_listen(kServerPort, SOCK_STREAM);
  std::string note = testing::internal::GetCapturedStderr();
  set_tcp_table_reader(nullptr);

  ASSERT_GE(fd, 100);
  EXPECT_EQ(0, holder.wait(5000)) << "the holder was ended with exit code 0";
  EXPECT_NE(std::string::npos, note.find("adbhost_port_holder.exe")) << note;
  EXPECT_EQ(kServerPort, adb_server_port);
  EXPECT_STREQ("100(lo-server:5037)", _fh_from_int(fd)->name);

  int client = socket_loopback_client(kServerPort, SOCK_STREAM);
  EXPECT_GE(client, 100);
  EXPECT_GE(adb_socket_accept(fd, nullptr, nullptr), 100) << "the port is ours now";
}

int g_table_reads;
int counting_empty_table(DWORD** table, int* row_words) {
  ++g_table_reads;
  *table = static_cast<DWORD*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DWORD)));
  *row_words = 6;
  return 0;
}

// The system's table is slow to read (Wine scans every process): a free port is bound at once.
TEST(PortTakeover, AFreePortIsBoundWithoutReadingTheTable) {
  adbtest::start_winsock();
  SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServerPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  closesocket(probe);
  if (!free) FAIL() << adbtest::held_by_another(kServerPort);

  g_table_reads = 0;
  set_tcp_table_reader(counting_empty_table);
  int fd = loopback_listen(kServerPort, SOCK_STREAM);
  set_tcp_table_reader(nullptr);
  ASSERT_GE(fd, 100);
  EXPECT_EQ(0, g_table_reads);
  fd_close(fd);
}

TEST(PortTakeover, NeverEndsItsOwnProcessAndGivesUpAfterTheRetries) {
  adbtest::start_winsock();
  adbtest::Child holder;
  if (!adbtest::hold_port(holder, kServerPort)) FAIL() << adbtest::held_by_another(kServerPort);
  g_named_pid = GetCurrentProcessId();
  set_tcp_table_reader(table_naming_holder);
  DWORD start = GetTickCount();
  EXPECT_EQ(-1, loopback_listen(kServerPort, SOCK_STREAM));
  DWORD elapsed = GetTickCount() - start;
  set_tcp_table_reader(nullptr);
  EXPECT_TRUE(holder.running()) << "nothing was ended";
  EXPECT_GE(elapsed, 9000u) << "102 attempts, 100 ms apart";
  char byte;
  EXPECT_EQ(-1, fd_read(100, &byte, 1)) << "the failed listen released its descriptor";
}

// The program is a Windows (GUI) program: it has no standard streams of its own until the
// server gives it "adb.log"; the console build shows the same for a console.
class ServerStart : public testing::TestWithParam<const wchar_t*> {};

TEST_P(ServerStart, ReportsReadinessServesAndLogsToAdbLog) {
  adbtest::Child probe;
  if (!adbtest::hold_port(probe, kServerPort)) FAIL() << adbtest::held_by_another(kServerPort);
  TerminateProcess(probe.handle(), 0);  // our own child: it only showed the port was free
  probe.wait(5000);

  adbtest::Child server;
  ASSERT_TRUE(server.start(GetParam(), L"server"));
  EXPECT_EQ(0, server.wait(30000)) << "3 no readiness, 4 no service, 5 stdout left changed";

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string log = read_text_file((std::string(temp) + "adb.log").c_str());
  char banner[64];
  snprintf(banner, sizeof(banner), "--- adb starting (pid %lu) ---", server.pid());
  EXPECT_NE(std::string::npos, log.find(banner)) << log.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Programs, ServerStart,
                         testing::Values(L"adbhost_test_child.exe", L"adbhost_test_child_gui.exe"),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                           return std::string(info.index == 0 ? "Console" : "Windows");
                         });

// The client gives up on a server that is slow to listen; its next start must not run a second
// server over the first one's state (which left both unable to answer).
TEST(ServerStartSlow, TheNextStartWaitsForTheRunningServerInsteadOfStartingAnother) {
  adbtest::Child probe;
  if (!adbtest::hold_port(probe, kServerPort)) FAIL() << adbtest::held_by_another(kServerPort);
  TerminateProcess(probe.handle(), 0);
  probe.wait(5000);

  adbtest::Child server;
  ASSERT_TRUE(server.start(L"adbhost_test_child.exe", L"slow-server"));
  EXPECT_EQ(0, server.wait(60000))
      << "7 the first start succeeded, 8 the second failed, 9 a second server was started, "
         "4 no service";
}

TEST(ServerStartHeld, AHeldPortGivesABoundedFailureAndTheProcessLives) {
  adbtest::Child holder;
  if (!adbtest::hold_port(holder, kServerPort)) FAIL() << adbtest::held_by_another(kServerPort);
  adbtest::Child server;
  ASSERT_TRUE(server.start(L"adbhost_test_child.exe", L"server"));
  EXPECT_EQ(3, server.wait(40000)) << "start_server_thread returned -1 and the program went on";
  EXPECT_TRUE(holder.running());
}

}  // namespace
