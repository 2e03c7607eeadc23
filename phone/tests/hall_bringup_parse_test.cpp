// The readers of the hall bring-up over the adb outputs phones really give: device lists, every
// df layout met (old toolbox lines, the toolbox table, toybox), the instrumentation listing, the
// broadcast and the hall versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone/hall_bringup_parse.h"

namespace {

// One adb output with the verdict and the serial expected from it; the serial is empty in each row
// whose verdict is not ready.
struct DeviceCase {
  const char* name;
  std::string output;
  DeviceListVerdict verdict;
  std::string serial;
};

// A line yields a phone only when a non-empty serial stands before the state word. The serial ends
// at its first blank, so "SER 1\tdevice" gives "SER". Recovery counts as offline, while
// unauthorized counts as failed just like an empty list.
TEST(HallBringupParse, DeviceLists) {
  const std::vector<DeviceCase> cases = {
      {"empty", "", DeviceListVerdict::kFailed, ""},
      {"only a device line", "emulator-5554\tdevice", DeviceListVerdict::kReady, "emulator-5554"},
      {"adb's listing", "List of devices attached \r\n127.0.0.1:5601\tdevice\r\n\r\n",
       DeviceListVerdict::kReady, "127.0.0.1:5601"},
      {"blank before tab", "SER 1\tdevice\n", DeviceListVerdict::kReady, "SER"},
      {"first device line wins", "List of devices attached\nA1\tdevice\nB2\tdevice\n",
       DeviceListVerdict::kReady, "A1"},
      {"offline", "List of devices attached\nA1\toffline\n", DeviceListVerdict::kOffline, ""},
      {"recovery", "A1\trecovery\n", DeviceListVerdict::kOffline, ""},
      {"no phone", "List of devices attached\n\n", DeviceListVerdict::kFailed, ""},
      {"unauthorized", "List of devices attached\nA1\tunauthorized\n",
       DeviceListVerdict::kFailed, ""},
      {"no separator", "device\n", DeviceListVerdict::kFailed, ""},
      {"empty serial", "\tdevice\n", DeviceListVerdict::kFailed, ""},
  };
  // The checks are EXPECT, so one bad row does not stop the rest, and the trace puts the row's
  // name on its failures.
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceListResult r = ParseDeviceList(c.output);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.serial, c.serial);
  }
}

// Two negative outcomes are kept apart: an entirely empty output is a failure, while an output
// that merely holds no usable row is neither failed nor found.
struct StorageCase {
  const char* name;
  std::string output;
  StorageKind kind;
  bool failed;
  bool found;
  // The free column as the reader keeps it, in lower case: "1000000K" in the listing becomes
  // "1000000k" here.
  std::string figure;
  std::string text;  // after the prefix when withPrefix
  bool withPrefix;
  // Filled only for internal storage; the card rows expect 0 even when their figure is found.
  uint64_t freeBytes;
};

TEST(HallBringupParse, StorageListings) {
  // This layout has no header line; the figure is found by the word after it, "available".
  const std::string oldStyle =
      "/data: 1048576K total, 48576K used, 1000000K available (block size 4096)\r\n";
  // Here the header names the columns, and the card's row is "/mnt/sdcard", whereas the simulated
  // listing below calls it "/sdcard". Both must be taken as the card.
  const std::string table =
      "Filesystem             Size   Used   Free   Blksize\r\n"
      "/dev                   414M    48K   414M   4096\r\n"
      "/system                1.2G   1.1G   106M   4096\r\n"
      "/data                 12.5G   3.2G   9.3G   4096\r\n"
      "/mnt/sdcard            7.4G   2.0G   5.4G   32768\r\n";
  const std::string simulated =
      "Filesystem               Size     Used     Free   Blksize\n"
      "/data                    2.0G     1.2G   800.0M   4096\n"
      "/sdcard                  4.0G     1.0G     3.0G   4096\n";
  const std::string oldCard =
      "/sdcard: 7733248K total, 2097152K used, 5636096K available (block size 32768)\n";
  // The header says "1K-blocks" where the others say "Size", so nothing is found although a /data
  // row is present.
  const std::string toybox =
      "Filesystem     1K-blocks    Used Available Use% Mounted on\n"
      "/dev/block/dm-0  24912148 6127364  18653712  25% /data\n";
  // One gigabyte in bytes. The table row expects 9 * g for "9.3g", so the fraction is dropped,
  // while "800.0m" gives 800 * 1048576 = 838860800.
  const uint64_t g = 1ull << 30;
  const std::vector<StorageCase> cases = {
      {"empty", "", StorageKind::kInternal, true, false, "", "", false, 0},
      {"only blanks", " \r\n", StorageKind::kInternal, false, false, "", "", false, 0},
      // A kilobyte figure is stored in bytes like the others.
      {"old style, internal", oldStyle, StorageKind::kInternal, false, true, "1000000k", "976M",
       false, 1024000000ull},
      {"table, internal", table, StorageKind::kInternal, false, true, "9.3g", "9.3g", true, 9 * g},
      {"megabytes, internal", simulated, StorageKind::kInternal, false, true, "800.0m", "800.0m",
       true, 838860800ull},
      {"table, card", table, StorageKind::kCard, false, true, "5.4g", "5.4g", true, 0},
      {"simulated, card", simulated, StorageKind::kCard, false, true, "3.0g", "3.0g", true, 0},
      {"old style, card", oldCard, StorageKind::kCard, false, true, "5636096k", "5504M", true, 0},
      {"no card row", oldStyle, StorageKind::kCard, false, false, "", "", false, 0},
      {"toybox has no size word", toybox, StorageKind::kInternal, false, false, "", "", false, 0},
      {"no free column", "/data size 10g used 2g\n", StorageKind::kInternal, false, false, "", "",
       false, 0},
      {"row past the end", "size free\n/data\n", StorageKind::kInternal, false, false, "", "",
       false, 0},
  };
  for (const StorageCase& c : cases) {
    SCOPED_TRACE(c.name);
    StorageResult r = ParseStorageListing(c.output, c.kind);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.figure, c.figure);
    // The prefix comes from StorageTextPrefix, so the rows hold just the part after it. A row that
    // is not found expects an empty text, without even the prefix.
    EXPECT_EQ(r.text, c.found ? (c.withPrefix ? StorageTextPrefix() : "") + c.text : "");
    EXPECT_EQ(r.freeBytes, c.freeBytes);
  }
}

// Pins the word positions in a line without a header: each figure stands one place before the word
// that names it.
TEST(HallBringupParse, OldStyleColumns) {
  StorageResult r = ParseStorageListing(
      "/data: 1048576K total, 48576K used, 1000000K available (block size 4096)",
      StorageKind::kInternal);
  // Must be an ASSERT, since the next checks index up to 5 and would read past the end of a
  // shorter list.
  ASSERT_EQ(r.tokens.size(), 10u);
  EXPECT_EQ(r.tokens[1], "1048576k");  // the size column, before "total"
  EXPECT_EQ(r.tokens[5], "1000000k");  // the free column, before "available"
}

struct HallCheckCase {
  const char* name;
  std::string output;
  HallCheckVerdict verdict;
};

// Both the package and its instrumentation class have to match: the right package with another
// runner is still absent. An unreachable package manager gets its own verdict, so it is not
// mistaken for a missing hall.
TEST(HallBringupParse, InstrumentationListings) {
  const std::vector<HallCheckCase> cases = {
      {"present",
       "instrumentation:com.halvorn.pelmar/.PelmarPCInstrumentation (target=com.halvorn.pelmar)\r\n",
       HallCheckVerdict::kPresent},
      {"empty: hall missing", "", HallCheckVerdict::kAbsent},
      {"other instrumentation",
       "instrumentation:com.other.app/.Tests (target=com.other.app)\n", HallCheckVerdict::kAbsent},
      {"package without the instrumentation",
       "instrumentation:com.halvorn.pelmar/.OtherRunner (target=com.halvorn.pelmar)\n",
       HallCheckVerdict::kAbsent},
      {"package manager not up",
       "Error: Could not access the Package Manager.  Is the system running?\r\n",
       HallCheckVerdict::kPackageManagerDown},
  };
  for (const HallCheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseHallCheck(c.output), c.verdict);
  }
}

// Silence counts as accepted, so the absence of "Broadcast completed" is not a refusal by itself;
// the exception text is.
TEST(HallBringupParse, BroadcastOutputs) {
  EXPECT_TRUE(BroadcastAccepted("Broadcasting: Intent { act=x }\r\nBroadcast completed: result=0\r\n"));
  EXPECT_TRUE(BroadcastAccepted(""));
  EXPECT_FALSE(BroadcastAccepted(
      "Broadcasting: Intent { act=x }\r\n"
      "java.lang.IllegalStateException: Cannot broadcast before boot completed\r\n"));
}

// The version on the phone against the required text; a phone version of 0 means it is not known.
struct VersionCase {
  const char* name;
  int64_t phone;
  std::string required;
  bool installedThisConnection;
  bool needsUpdate;
};

// The required version is the leading number after blanks: "  31.2 beta" gives 31, and "v31" gives
// 0 because a letter comes first. An update is asked for only when a known phone version is lower,
// and not again after an install in the same connection. "latest" reads as 0, so 26 is not older
// than it.
TEST(HallBringupParse, HallVersions) {
  EXPECT_EQ(RequiredHallVersion("27"), 27);
  EXPECT_EQ(RequiredHallVersion("  31.2 beta"), 31);
  EXPECT_EQ(RequiredHallVersion("v31"), 0);
  EXPECT_EQ(RequiredHallVersion(""), 0);
  const std::vector<VersionCase> cases = {
      {"older", 26, "27", false, true},
      {"equal", 27, "27", false, false},
      {"newer", 28, "27", false, false},
      {"unknown version on the phone", 0, "27", false, false},
      {"installed during this connection", 26, "27", true, false},
      {"required text without digits", 26, "latest", false, false},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HallNeedsUpdate(c.phone, c.required, c.installedThisConnection), c.needsUpdate);
  }
}

}  // namespace
