/*
 * Swaps in a sink that collects each line, then checks the area prefix, the text passed through
 * unchanged, and the cut of a long line.
 */
#include "foundation/debug_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_lines;
void Keep(const char* line) { g_lines.push_back(line); }

TEST(DebugLog, LinesCarryTheAreaUnlessWrittenAsTheyAre) {
  g_lines.clear();
  // The earlier sink is put back before the checks, so later output does not reach Keep.
  DebugSink previous = SetDebugSink(&Keep);
  DebugLog("bus", "command %u dropped (%u so far)\n", 7u, 2u);
  DebugText("kaiguan: SetStartRsp Set True.");
  DebugLog("proxy", "%s", std::string(600, 'x').c_str());
  SetDebugSink(previous);

  ASSERT_EQ(g_lines.size(), 3u);
  // The 15 characters of "Morvane proxy: " count towards the limit of 511.
  EXPECT_EQ(g_lines[0], "Morvane bus: command 7 dropped (2 so far)\n");
  EXPECT_EQ(g_lines[1], "kaiguan: SetStartRsp Set True.");
  // A line longer than the buffer is cut, not overrun.
  EXPECT_EQ(g_lines[2], "Morvane proxy: " + std::string(511 - 15, 'x'));
}

}  // namespace
