// Entry of every test program. After the last case it flushes what the run printed and ends the
// process at once: the cases have cleaned up after themselves, and under Wine the ordinary exit
// (static destructors while other threads still run, then every DLL's detach) of a process that
// made windows has been seen to hang now and then on a busy machine, long after "[  PASSED  ]".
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
