// The system's own TCP table. Wine's read of it scans every process of the machine: about 15 s on
// a quiet machine and a minute on a busy one, so it runs alone in this program with a time limit
// of its own; every other test gives the host a table of its own.
#include "adb/host/sysdeps.h"

#include <gtest/gtest.h>

#include "adb/tests/test_support.h"

namespace {

TEST(PortOwner, TheSystemTableCanBeRead) {
  adbtest::start_winsock();
  int server = loopback_listen(0, SOCK_STREAM);
  DWORD* table = nullptr;
  int words = 0;
  const int read = read_system_tcp_table(&table, &words);
  const DWORD error = GetLastError();
  ASSERT_EQ(0, read) << "the read's last error: " << error;
  EXPECT_GE(words, 6);
  bool seen = false;
  for (DWORD i = 0; i < table[0]; i++) {
    const DWORD* row = table + 1 + i * words;
    if (row[0] == 2 && ntohs((u_short)row[2]) == adbtest::local_port(server)) seen = true;
  }
  HeapFree(GetProcessHeap(), 0, table);
  EXPECT_TRUE(seen) << "our own listener is in the table";
  fd_close(server);
}

}  // namespace
