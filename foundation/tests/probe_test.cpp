/*
 * Checks that probe() returns 1, a std::thread runs and the code page is 936.
 */
#include <gtest/gtest.h>
#include <thread>
#include <windows.h>
int probe();
TEST(Probe, Runs) { EXPECT_EQ(probe(), 1); }
TEST(Probe, Thread) { int x = 0; std::thread t([&]{ x = 2; }); t.join(); EXPECT_EQ(x, 2); }
TEST(Probe, CodePage) { EXPECT_EQ(GetACP(), 936u); }
