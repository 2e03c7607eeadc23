// The command lines of every builder, the install location rule, the serial option, the package
// name check and the splitter. The worker is not running: the queued commands are taken straight
// out of the ring.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adb/command/adb_command_queue.h"
#include "adb/command/adb_commands.h"
#include "foundation/command_ids.h"
#include "foundation/general.h"
#include "foundation/process_values.h"

namespace {

// Checks the command builders without a worker: a test calls a builder, takes what landed in the
// shared ring and compares the line, the route ids and the flags. The ring and the phone values
// (serial, SDK level, card flag, free storage, status number) belong to the process, so the
// fixture resets the values before a test and the ring is emptied before a builder's output is
// counted. Expected lines are made from the quoted executable path plus literal text, so they hold
// in whatever folder the test program runs. The splitter tests at the end use none of this state.
std::vector<AdbCommand> Drain() {
  std::vector<AdbCommand> all;
  AdbCommand command;
  while (PopAdbCommand(command)) all.push_back(command);
  return all;
}

// Runs one builder and gives the one command it queued.
AdbCommand QueuedBy(const std::function<void()>& builder) {
  // Anything left in the ring would be counted as output of this builder and would come out ahead
  // of it.
  Drain();
  builder();
  std::vector<AdbCommand> queued = Drain();
  // A failed count does not stop the test. With nothing queued the caller gets a default command,
  // so its comparisons fail instead of reading the first element of an empty vector.
  EXPECT_EQ(queued.size(), 1u);
  return queued.empty() ? AdbCommand() : queued[0];
}

class AdbCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Drain();
    // With no current serial and none given, the builders leave the -s option out, which the tests
    // with bare lines rely on.
    SetAdbDeviceSerial(L"");
    SetPhoneSdkLevel(0);
    SetPhoneSdCardFlag(0);
    SetPhoneFreeInternalStorage(0);
    // An arbitrary number that the builder table expects to find again in each queued command.
    SetStatusNumber(3);
  }
  void TearDown() override {
    Drain();
    // The serial outlives the fixture object, so it is cleared again for whatever runs next in
    // this process.
    SetAdbDeviceSerial(L"");
  }
  // Holds the quotes too. Expected text is appended directly and therefore starts with its own
  // blank.
  const std::string q = GetQuotedAdbPath();
};

TEST_F(AdbCommandsTest, QuotedPathIsTheProgramFolderAndTheExecutable) {
  EXPECT_EQ(q, "\"" + GetExeDirA() + "\\norb.exe\"");
  // The builders put the backslash between folder and name themselves; a folder ending in one
  // would give a doubled separator.
  EXPECT_NE(GetExeDirA().back(), '\\');
}

struct BuilderCase {
  const char* name;
  std::function<void()> build;
  std::string line;  // after the quoted path
  int resultId;
  // Chooses the route of the result: -1 is the ordinary one, -2 the driver's, and the job builders
  // put their job id here with the step in subId.
  int sequenceId;
  int subId;
  // 0 for the property queries, whose output is reduced to a value. The job model row has 1
  // although it runs getprop as well, because a job gets the raw output.
  int rawRun;
};

TEST_F(AdbCommandsTest, EveryBuilderQueuesItsLineAndRoute) {
  // A serial is set so that the table separates the lines that name a device from those that do
  // not: the two storage listings, kill-server and both kinds of devices have no -s even now.
  SetAdbDeviceSerial(L"127.0.0.1:5601");
  const std::string s = " -s 127.0.0.1:5601";
  // The job command row expects two blanks before "shell": the builder adds one and the caller's
  // text brings its own.
  const std::vector<BuilderCase> cases = {
      {"install", [] { QueueAdbInstall(L"C:\\games\\a b.apk", true, L""); },
       s + " install -r \"C:\\games\\a b.apk\"", CMD_WIN_ADB_INSTALL_DONE, -1, -1, 1},
      {"start activity", [] { QueueAdbStartActivity(L"com.halvorn.pelmar/.Hall", L"", true); },
       s + " shell am start -n com.halvorn.pelmar/.Hall", CMD_ADB2PHONE_START_HALL, -1, -1, 1},
      {"mem size", [] { QueueAdbMemSize(); }, " shell df", CMD_ADB2PHONE_MEMSIZE, -1, -1, 1},
      {"sd size", [] { QueueAdbSdSize(); }, " shell df", CMD_ADB2PHONE_SDSIZE, -1, -1, 1},
      {"forward", [] { QueueAdbForward(L"13628", L"13411", L"", true); },
       s + " forward tcp:13628 tcp:13411", CMD_ADB2PHONE_FORWARD_PORT, -1, -1, 1},
      {"push", [] { QueueAdbPush(L"C:\\my games\\x.apk", L"/sdcard/.Pelmar/7", L""); },
       s + " push \"C:\\my games\\x.apk\" \"/sdcard/.Pelmar/7\"", CMD_WIN_ADB_PUSH_DONE, -1, -1,
       1},
      {"list packages", [] { QueueAdbListPackages(L""); }, s + " shell pm list packages -3", 2818,
       -1, -1, 1},
      {"instrumentation", [] { QueueAdbListInstrumentation(L"com.halvorn.pelmar", L""); },
       s + " shell pm list instrumentation com.halvorn.pelmar", CMD_ADB2PHONE_CHECKKIWOHALL, -1,
       -1, 1},
      {"broadcast", [] { QueueAdbBroadcast(L"com.halvorn.START", L"com.halvorn.pelmar/.Svc", L""); },
       s + " shell am broadcast -a com.halvorn.START -n com.halvorn.pelmar/.Svc",
       CMD_ADB2PHONE_START_SEVICE, -1, -1, 1},
      {"mkdir", [] { QueueAdbMkdir(L"/sdcard/.Pelmar", 3881, L""); },
       s + " shell mkdir /sdcard/.Pelmar", 3881, -1, -1, 1},
      {"kill server", [] { QueueAdbKillServer(true); }, " kill-server", 0, -1, -1, 1},
      {"devices", [] { QueueAdbDevices(-1); }, " devices", CMD_ADB2PHONE_DEVICES, -1, -1, 1},
      {"devices, driver route", [] { QueueAdbDevices(-2); }, " devices", CMD_ADB2PHONE_DEVICES,
       -2, -1, 1},
      {"getprop", [] { QueueAdbGetProp(L"ro.build.version.sdk", L"", 3879); },
       s + " shell getprop ro.build.version.sdk", 3879, -1, -1, 0},
      {"product device", [] { QueueAdbGetProductDevice(L""); },
       s + " shell getprop ro.product.device", 0, -1, -1, 0},
      {"product model", [] { QueueAdbGetProductModel(L""); },
       s + " shell getprop ro.product.model", CMD_ADB2PHONE_GETMODEL, -1, -1, 0},
      {"product brand", [] { QueueAdbGetProductBrand(L""); },
       s + " shell getprop ro.product.brand", CMD_ADB2PHONE_PHONETYPE, -1, -1, 0},
      {"job model", [] { QueueAdbJobGetModel(7, 0, L""); }, s + " shell getprop ro.product.model",
       0, 7, 0, 1},
      {"job df", [] { QueueAdbJobDf(8, 1, L""); }, s + " shell df", 0, 8, 1, 1},
      {"job forward", [] { QueueAdbJobForward(9, 2, L"13628", L"13411", L""); },
       s + " forward tcp:13628 tcp:13411", CMD_ADB2PHONE_FORWARD_PORT, 9, 2, 1},
      {"job uninstall", [] { QueueAdbJobUninstall(10, 0, L"com.example.game_2", L""); },
       s + " uninstall \"com.example.game_2\"", 0, 10, 0, 1},
      {"job command", [] { QueueAdbJobCommand(11, 0, L" shell rm -R /sdcard/.Pelmar/5", L""); },
       s + "  shell rm -R /sdcard/.Pelmar/5", 0, 11, 0, 1},
      {"job devices", [] { QueueAdbJobDevices(12, 0); }, " devices", 0, 12, 0, 1},
      {"wrapper activity", [] { AdbStartActivity("p/.A"); }, s + " shell am start -n p/.A",
       CMD_ADB2PHONE_START_HALL, -1, -1, 1},
      {"wrapper packages", [] { AdbListPackages(); }, s + " shell pm list packages -3", 2818, -1,
       -1, 1},
      {"wrapper forward", [] { AdbForward("1", "2"); }, s + " forward tcp:1 tcp:2",
       CMD_ADB2PHONE_FORWARD_PORT, -1, -1, 1},
      {"wrapper instrumentation", [] { AdbListInstrumentation("a.b"); },
       s + " shell pm list instrumentation a.b", CMD_ADB2PHONE_CHECKKIWOHALL, -1, -1, 1},
      {"wrapper brand", [] { AdbGetProductBrand(); }, s + " shell getprop ro.product.brand",
       CMD_ADB2PHONE_PHONETYPE, -1, -1, 0},
      {"wrapper model", [] { AdbGetProductModel(); }, s + " shell getprop ro.product.model",
       CMD_ADB2PHONE_GETMODEL, -1, -1, 0},
      {"wrapper broadcast", [] { AdbBroadcast("x.Y", "a.b/.C"); },
       s + " shell am broadcast -a x.Y -n a.b/.C", CMD_ADB2PHONE_START_SEVICE, -1, -1, 1},
  };
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.name);
    AdbCommand command = QueuedBy(c.build);
    EXPECT_EQ(command.commandLine, q + c.line);
    EXPECT_EQ(command.resultId, c.resultId);
    EXPECT_EQ(command.sequenceId, c.sequenceId);
    EXPECT_EQ(command.subId, c.subId);
    EXPECT_EQ(command.rawRun, c.rawRun);
    EXPECT_EQ(command.keepLineEnds, 0);
    // The number set in SetUp is stored in the command at queue time, so a later change of the
    // status number does not alter the result's number.
    EXPECT_EQ(command.statusNumber, 3);
  }
}

TEST_F(AdbCommandsTest, SerialOptionGivenCurrentOrNone) {
  // Neither known: the command's own text follows the path directly.
  EXPECT_EQ(QueuedBy([] { QueueAdbListPackages(L""); }).commandLine,
            q + " shell pm list packages -3");
  // The option is empty as a whole, without a stray blank, so it can be put between path and
  // command unconditionally.
  EXPECT_EQ(BuildAdbSerialOption(L""), L"");
  SetAdbDeviceSerialA("SIM001");
  EXPECT_EQ(GetAdbDeviceSerial(), L"SIM001");
  EXPECT_EQ(BuildAdbSerialOption(L""), L" -s SIM001");
  // A given serial wins over the current one.
  EXPECT_EQ(QueuedBy([] { QueueAdbForward(L"13628", L"13411", L"emulator-5554", true); })
                .commandLine,
            q + " -s emulator-5554 forward tcp:13628 tcp:13411");
  // The storage listings never name a device.
  EXPECT_EQ(QueuedBy([] { QueueAdbMemSize(); }).commandLine, q + " shell df");
  EXPECT_EQ(QueuedBy([] { QueueAdbSdSize(); }).commandLine, q + " shell df");
}

// The line may carry the current serial, but the serial field keeps only what the caller passed,
// here nothing. The worker uses the serial and property fields when it has to look the value up in
// build.prop.
TEST_F(AdbCommandsTest, PropertyQueryKeepsTheSerialAsGivenAndTheName) {
  SetAdbDeviceSerial(L"SIM001");
  AdbCommand current = QueuedBy([] { QueueAdbGetProductModel(L""); });
  EXPECT_EQ(current.serial, "");
  EXPECT_EQ(current.property, "ro.product.model");
  AdbCommand given = QueuedBy([] { QueueAdbGetProp(L"ro.x", L"127.0.0.1:5555", 3879); });
  EXPECT_EQ(given.serial, "127.0.0.1:5555");
  EXPECT_EQ(given.property, "ro.x");
  EXPECT_EQ(given.commandLine, q + " -s 127.0.0.1:5555 shell getprop ro.x");
}

// The card comes first only if the SDK level is at least 8, a card is present and less than
// 104857600 bytes (100 * 1024 * 1024) are free. With SDK 10 and a card, 104857599 free bytes give
// "-r -s" first, and one byte more gives plain "-r" first.
TEST_F(AdbCommandsTest, InstallLocationRule) {
  struct Case {
    int sdk;
    uint8_t card;
    uint64_t freeBytes;
    const char* preferred;
    const char* other;
  };
  const char* plain = " install -r ";
  const char* onCard = " install -r -s ";
  const Case cases[] = {
      {10, 1, 104857599, onCard, plain},  // short of internal storage: the card first
      {10, 1, 104857600, plain, onCard},  // exactly enough
      {10, 1, 500000000, plain, onCard},
      {7, 1, 0, plain, onCard},           // too old for the card option
      {8, 1, 0, onCard, plain},
      {10, 0, 0, plain, onCard},          // no card
      {0, 0, 0, plain, onCard},           // nothing reported yet
  };
  for (const Case& c : cases) {
    // The card flag is a uint8_t and would be printed as a character without the conversion to
    // int.
    SCOPED_TRACE(testing::Message() << "sdk " << c.sdk << " card " << int(c.card) << " free "
                                    << c.freeBytes);
    SetPhoneSdkLevel(c.sdk);
    SetPhoneSdCardFlag(c.card);
    SetPhoneFreeInternalStorage(c.freeBytes);
    EXPECT_EQ(QueuedBy([] { QueueAdbInstall(L"D:\\a.apk", true, L""); }).commandLine,
              q + c.preferred + "\"D:\\a.apk\"");
    // False asks for the location that was not preferred, so the two calls of a row always cover
    // both forms.
    EXPECT_EQ(QueuedBy([] { QueueAdbInstall(L"D:\\a.apk", false, L""); }).commandLine,
              q + c.other + "\"D:\\a.apk\"");
  }
}

TEST_F(AdbCommandsTest, TextEncodingsOfTheArguments) {
  // Paths and the uninstall package are UTF-8; other arguments stay in the ANSI code page.
  const std::wstring name = L"C:\\\x6e38\x620f.apk";  // two CJK characters
  AdbCommand install = QueuedBy([&] { QueueAdbInstall(name, true, L""); });
  EXPECT_EQ(install.commandLine, q + " install -r \"" + CStringToUtf8(name) + "\"");
  AdbCommand push = QueuedBy([&] { QueueAdbPush(name, L"/sdcard/\x6e38", L""); });
  EXPECT_EQ(push.commandLine, q + " push \"" + CStringToUtf8(name) + "\" \"" +
                                  CStringToUtf8(L"/sdcard/\x6e38") + "\"");
  // The expectation goes through the same ANSI conversion as the builder, so it holds on any code
  // page, even one that lacks this character.
  AdbCommand mkdir = QueuedBy([] { QueueAdbMkdir(L"/sdcard/\x6e38", 0, L""); });
  EXPECT_EQ(mkdir.commandLine, q + " shell mkdir " + CStringToAnsi(L"/sdcard/\x6e38"));
}

TEST_F(AdbCommandsTest, PushDropsOneTrailingBackslashOfTheSource) {
  EXPECT_EQ(QueuedBy([] { QueueAdbPush(L"C:\\dir\\", L"/sdcard/d", L""); }).commandLine,
            q + " push \"C:\\dir\" \"/sdcard/d\"");
  // Exactly one backslash goes, not the whole run: of two at the end, one stays in front of the
  // closing quote.
  EXPECT_EQ(QueuedBy([] { QueueAdbPush(L"C:\\dir\\\\", L"/sdcard/d", L""); }).commandLine,
            q + " push \"C:\\dir\\\" \"/sdcard/d\"");
}

// A valid name has at least two parts joined by single dots. Each part starts with an ASCII letter
// and goes on with letters, digits or underscores. Quotes, blanks, semicolons and line ends are
// refused because the name becomes part of a shell command on the phone.
TEST_F(AdbCommandsTest, PackageNamesOutsideTheSyntaxAreNeverQueued) {
  struct Case {
    const wchar_t* name;
    bool valid;
  };
  const Case cases[] = {
      {L"com.halvorn.pelmar", true},
      {L"a.b", true},
      {L"com.Example.game_2", true},
      {L"single", false},
      {L"", false},
      {L"com..x", false},
      {L".com.x", false},
      {L"com.x.", false},
      {L"com.1x", false},
      {L"com._x", false},
      {L"com.x;reboot", false},
      {L"com.x\" && rm -r /sdcard", false},
      {L"com.x $(id)", false},
      {L"com.x\nreboot", false},
      {L"com.\x6e38", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CStringToUtf8(c.name));
    EXPECT_EQ(IsValidPackageName(c.name), c.valid);
    Drain();
    QueueAdbJobUninstall(4, 0, c.name, L"");
    // A refused name must leave the ring empty; checking the return value of the name check alone
    // would not show that the builder obeys it.
    EXPECT_EQ(Drain().size(), c.valid ? 1u : 0u);
  }
  // The limit is 255 characters in all: "a." plus 254 makes 256 and is refused, "a." plus 253
  // makes 255 and passes.
  EXPECT_FALSE(IsValidPackageName(L"a." + std::wstring(254, L'b')));
  EXPECT_TRUE(IsValidPackageName(L"a." + std::wstring(253, L'b')));
}

TEST_F(AdbCommandsTest, RingHoldsThirtyTwoInOrderAndDropsTheNext) {
  // The counter runs on for the whole process, so only the difference is compared.
  uint32_t droppedBefore = AdbDroppedCommands();
  for (int i = 0; i < 32; i++) {
    // The loop index doubles as the result id, which lets the order be checked after draining.
    EXPECT_TRUE(QueueAdbCommand("line " + std::to_string(i), i, 0, 1, "", "", -1, -1));
  }
  EXPECT_FALSE(QueueAdbCommand("line 32", 32, 0, 1, "", "", -1, -1));
  EXPECT_EQ(AdbDroppedCommands(), droppedBefore + 1);
  std::vector<AdbCommand> all = Drain();
  ASSERT_EQ(all.size(), 32u);
  for (int i = 0; i < 32; i++) EXPECT_EQ(all[i].resultId, i);
  // Wrapping: the ring takes another full round after being emptied.
  for (int round = 0; round < 3; round++) {
    // 20 does not divide 32, so the rounds begin at different places and the wrap falls in the
    // middle of a round.
    for (int i = 0; i < 20; i++) EXPECT_TRUE(QueueAdbCommand("x", 100 + i, 0, 1, "", "", -1, -1));
    std::vector<AdbCommand> some = Drain();
    ASSERT_EQ(some.size(), 20u);
    EXPECT_EQ(some.front().resultId, 100);
    EXPECT_EQ(some.back().resultId, 119);
  }
}

std::vector<std::string> Split(const char* text, int keep = 0) {
  char** words = nullptr;
  int count = SplitCommandLine(text, &words, keep);
  // The strings are copied before FreeArgv releases the words they come from.
  std::vector<std::string> out(words, words + count);
  FreeArgv(count, words);
  return out;
}

// Blanks and tabs separate words, and runs of them count as one. Quotes keep blanks inside a word,
// a closing quote ends the word even without a blank after it, and empty quotes give no word. With
// keep 0 the first line end stops the splitting; with keep 1 it is an ordinary character, so
// "b\r\nc" stays one word.
TEST(SplitCommandLine, Table) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    int keep;
    V words;
  };
  const Case cases[] = {
      {"\"C:\\Program Files\\P M\\norb.exe\" push \"C:\\a b\\x.apk\" \"/sdcard/my dir\"", 0,
       {"C:\\Program Files\\P M\\norb.exe", "push", "C:\\a b\\x.apk", "/sdcard/my dir"}},
      {"a  b\tc", 0, {"a", "b", "c"}},
      {"  lead and trail  ", 0, {"lead", "and", "trail"}},
      {"a b\r\nc d", 0, {"a", "b"}},
      {"a \"b\nc\" d", 0, {"a", "b"}},  // a line end inside quotes ends the words too
      {"a b\r\nc d", 1, {"a", "b\r\nc", "d"}},
      {"a \"\" b", 0, {"a", "b"}},
      {"abc\"def\"", 0, {"def"}},
      {"\"x\"y z", 0, {"x", "y", "z"}},
      {"a \"unterminated run", 0, {"a", "unterminated run"}},
      {"", 0, {}},
      {"   ", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Split(c.text, c.keep), c.words);
  }
}

}  // namespace
