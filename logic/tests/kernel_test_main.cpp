// Entry of the test programs that start the channel kernel. The kernel and its channels' threads
// run for the rest of the process; nothing stops them, and the program itself ends by terminating
// its process. Returning from main instead runs the C run time's exit while those threads still
// work, and that exit unregisters the tables the i686 exception unwinder searches: a thread that
// throws after it, even into a catch of its own (a transfer retrying a refused connect throws on
// every attempt), finds no handler and the process dies in std::terminate after "[  PASSED  ]".
// So these programs end as the program does, once the run's result is printed.
#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
