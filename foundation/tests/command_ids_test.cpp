/*
 * Pins down the command numbers and the texts CommandNameTable gives for them, so that a
 * renumbered command or a changed text shows up here. A number without a text yields an empty
 * string. Sample rows check single texts, a sweep checks the table as a whole, and direct
 * comparisons cover constants whose numbers the texts cannot confirm.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/command_ids.h"

namespace {

// Texts must match exactly, so a row has to repeat the table's spelling letter for letter.
TEST(CommandIds, NameTexts) {
  struct Case {
    uint32_t number;
    const char* text;
  };
  const Case cases[] = {
      {257, "CMD_TIMEOUT"},
      {CMD_COMMON_BEG, "CMD_COMMON_BEG"},
      {777, "CMD_DOWNLOADMGR_END"},  // named, though no channel range holds it
      {1005, "CMD_IE_SHOW_MYSELF"},
      {1283, "NOTIFY_RUU_PROGRESS"},
      {1284, "FILE_SYNC_PROGRESS"},
      {2052, "CMD_WIFI_INSTALLResult"},
      {2098, "REQ_CMD_WIFI_BEG"},
      {2595, "CMD_JOB_ADB_END"},
      {2825, "CMD_ADB2PHONE_START_SEVICE"},
      {3857, "CMD_WIN_REQUEST_RESULUTION"},
      {3874, "CMD_ON_DEVICE_CONNECTED"},
      {3894, "CMD_WINDOWS_END"},
      {3895, "CMD_WM_JOB_ACQUIRED_GAME_LSIT"},
      {3899, "CMD_WM_JOB_DELETE_DUPLICATE_APPS"},
      // Numbers without a name text.
      {0, ""},
      {1, ""},
      {100, ""},
      {301, ""},
      {2055, ""},
      {2056, ""},
      {2102, ""},
      {2818, ""},
      {2836, ""},
      {2837, ""},
      {2847, ""},
      {3875, ""},
      {3887, ""},
      {3892, ""},
      {3900, ""},
      {65534, ""},
      {0xFFFFFFFFu, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandNameTable(c.number), c.text) << c.number;
}

TEST(CommandIds, ExactlyTheNamedNumbersEachInItsBlock) {
  struct Block {
    uint32_t first, last;
  };
  // Both ends belong to the block. A block may hold numbers without a text, such as 2055 in 2048
  // to 2104.
  const Block blocks[] = {{256, 259},   {512, 513},   {768, 777},   {1000, 1009}, {1024, 1040},
                          {1280, 1285}, {1536, 1542}, {1792, 1795}, {2048, 2104}, {2304, 2305},
                          {2560, 2595}, {2816, 2848}, {3840, 3899}};
  std::set<std::string> names;
  int count = 0;
  // Runs from 0 to 65536 inclusive, so a text outside the blocks is found as well.
  for (uint32_t n = 0; n <= 0x10000; ++n) {
    std::string text = CommandNameTable(n);
    if (text.empty()) continue;
    ++count;
    names.insert(text);
    bool inBlock = false;
    for (const Block& b : blocks) inBlock |= (n >= b.first && n <= b.last);
    EXPECT_TRUE(inBlock) << n << " " << text;
  }
  // Adding or removing a named command changes both totals. Equal totals mean that no two numbers
  // share a text.
  EXPECT_EQ(count, 171);
  EXPECT_EQ(names.size(), 171u) << "names are unique";
}

// The table returns an empty text for numbers such as 2055, so a shifted constant would go
// unnoticed there. Comparing the constants themselves catches it.
TEST(CommandIds, NumbersOfTheUnnamedCommands) {
  EXPECT_EQ(CMD_SOCKET_CLOSED, 301u);
  EXPECT_EQ(CMD_WIFI_DISCONNECT, 2055u);
  EXPECT_EQ(CMD_WIFI_KEEPALIVE, 2056u);
  EXPECT_EQ(REQ_CMD_WIFI_UNINSTALL, 2102u);
  EXPECT_EQ(CMD_ADB2PHONE_DEVICE_READY, 2836u);
  EXPECT_EQ(CMD_ADB2PHONE_HALLINFO_TIMEOUT, 2837u);
  EXPECT_EQ(CMD_ADB2PHONE_SERVICE_STARTED, 2838u);
  EXPECT_EQ(CMD_ADB2PHONE_SKIP_HALLCHECK, 2839u);
  EXPECT_EQ(CMD_ADB2PHONE_LINKOPENED, 2840u);
  EXPECT_EQ(CMD_ADB2PHONE_LINKFAIL, 2841u);
  EXPECT_EQ(CMD_ADB2PHONE_HALLRUNINFO, 2842u);
  EXPECT_EQ(CMD_ADB2PHONE_DOWNLOADAPPINFO, 2844u);
  EXPECT_EQ(CMD_ADB2PHONE_HALL_RUNNING, 2846u);
  EXPECT_EQ(CMD_ADB2PHONE_HALL_NOT_RUNNING, 2847u);
  EXPECT_EQ(CMD_WIN_HALL_DOWNLOAD, 3875u);
  EXPECT_EQ(CMD_WIN_START_SWITCH_ON, 3887u);
  EXPECT_EQ(CMD_WIN_WIFI_FILE_SENT, 3892u);
}

}  // namespace
