// General functions: decoding tables, strings, code pages under GBK, program and data folders.
#include "foundation/general.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// One row of the decoding table. Because 0 stands for strlen, a row cannot ask for a length of 0
// on a longer text; the short-length test covers that.
struct Base64Case {
  const char* text;
  size_t length;        // the length argument; 0 means strlen(text)
  bool null;            // expected null result
  const char* decoded;  // expected bytes
  size_t decodedLength;
};

// Runs one decode and copies the bytes into a string, so the buffer is released here and the
// caller owns nothing. On null it returns an empty string and leaves outLen as the decoder left
// it, which is why the table skips both checks for null rows.
std::string DecodeOrNull(const Base64Case& c, bool* isNull, size_t* outLen) {
  size_t len = c.length ? c.length : strlen(c.text);
  *outLen = 12345;
  unsigned char* buf = Base64Decode(c.text, len, outLen);
  *isNull = buf == nullptr;
  if (!buf) return std::string();
  // Built with the reported length, not up to a zero, so a wrong outLen shows up as wrong text.
  std::string s(reinterpret_cast<char*>(buf), *outLen);
  // The decoder's buffer belongs to its caller and goes back through free, not delete.
  free(buf);
  return s;
}

TEST(Base64Decode, Table) {
  // Each character carries 6 bits and only whole bytes come out: "Zw" holds 12 bits and gives the
  // single byte 'g', a lone "Q" holds 6 and gives none. A pad is judged by how many characters
  // came before it in its group of four: two or three are fine, none or one makes the result null.
  const Base64Case cases[] = {
      {"QUJD", 0, false, "ABC", 3},
      {"QUJDREU=", 0, false, "ABCDE", 5},
      {"Zw==", 0, false, "g", 1},
      {"QUI=", 0, false, "AB", 2},
      {"QUJD=", 0, true, "", 0},     // remainder 0 before the pad
      {"Q=", 0, true, "", 0},        // remainder 1 before the pad
      {"Q", 0, false, "", 0},        // no pad: never rejected
      {"", 0, false, "", 0},
      {"QU\r\nJD", 0, false, "ABC", 3},  // line breaks are skipped
      {"Q*U#J!D", 0, false, "ABC", 3},   // so is every other stray character
      {"+/+/", 0, false, "\xfb\xff\xbf", 3},
      {" / /", 0, false, "\xfb\xff\xbf", 3},  // a blank reads as '+'
      {"QUJDREVG", 4, false, "ABC", 3},       // length shorter than the text: only 4 read
      {"QUJDREVG", 2, false, "A", 1},
      {"QUJD", 40, false, "ABC", 3},          // the terminating zero ends the walk first
  };
  for (const Base64Case& c : cases) {
    bool isNull;
    size_t outLen;
    std::string got = DecodeOrNull(c, &isNull, &outLen);
    EXPECT_EQ(isNull, c.null) << c.text;
    if (!c.null) {
      EXPECT_EQ(outLen, c.decodedLength) << c.text;
      EXPECT_EQ(got, std::string(c.decoded, c.decodedLength)) << c.text;
    }
  }
}

TEST(Base64Decode, ShortLengthNeverWritesPastItsBuffer) {
  // A long text with a short length: the buffer is sized by the length, so decoding must stop
  // there. The heap check of the C run time catches a write past the block on free.
  std::string text(4000, 'A');
  text += "==";
  // Lengths 0 to 11 cover every remainder of four several times. The pads at the end of the text
  // lie far beyond them and are never reached.
  for (size_t len = 0; len < 12; ++len) {
    size_t outLen = 0;
    unsigned char* buf = Base64Decode(text.c_str(), len, &outLen);
    ASSERT_NE(buf, nullptr) << len;
    EXPECT_LE(outLen, len) << len;
    // Whole bytes in len * 6 bits, rounded down: 5 characters give 3 bytes, 6 give 4 and 7 give 5.
    // Length 0 gives 0 bytes but still a buffer that is not null.
    EXPECT_EQ(outLen, len * 3 / 4) << len;
    free(buf);
  }
  // Padding inside the given length on the smallest buffers that hold it.
  for (const char* t : {"Zw=", "QUI=", "QUJDRA=", "QUJDREU="}) {
    size_t outLen = 0;
    // Only success and the heap check on free matter here. "Zw=" has one pad where two would be
    // usual and is accepted all the same.
    unsigned char* buf = Base64Decode(t, strlen(t), &outLen);
    ASSERT_NE(buf, nullptr) << t;
    free(buf);
  }
}

TEST(Base64Decode, LengthOutputIsOptional) {
  unsigned char* buf = Base64Decode("QUJD", 4, nullptr);
  ASSERT_NE(buf, nullptr);
  // Without the length output the caller must know the size itself, so exactly three bytes are
  // compared.
  EXPECT_EQ(memcmp(buf, "ABC", 3), 0);
  free(buf);
}

// The options are bits that can be combined. The last row contains a zero byte, which must be
// encoded like any other: FF FE 00 splits into 63, 63, 56 and 0, giving "//4A".
TEST(Base64Encode, TableWithOptions) {
  struct Case {
    std::string bytes;
    int options;
    std::string text;
  } cases[] = {
      {"", 0, ""},
      {"abc", 0, "YWJj"},
      {"ab", 0, "YWI="},
      {"a", 0, "YQ=="},
      {"ab", kBase64NoPadding, "YWI"},
      {"a", kBase64NoPadding | kBase64NoLineBreaks, "YQ"},
      {"user:", kBase64NoLineBreaks, "dXNlcjo="},
      {std::string("\xff\xfe\x00", 3), 0, "//4A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes.data(), c.bytes.size(), c.options), c.text) << c.bytes;
  }
  // 58 bytes give 80 characters: a line break after the 76th unless suppressed, none at the end.
  const std::string long_(58, 'x');
  // 57 bytes fill 19 groups, which is 76 characters; the 58th byte adds a padded group of 4. With
  // the two characters of the line break that makes 82.
  const std::string broken = Base64Encode(long_.data(), long_.size());
  ASSERT_EQ(broken.size(), 82u);
  EXPECT_EQ(broken.substr(76, 2), "\r\n");
  const std::string flat = Base64Encode(long_.data(), long_.size(), kBase64NoLineBreaks);
  // Taking out characters 76 and 77, the CR and LF, must leave the flat form, so the option
  // changes nothing else.
  EXPECT_EQ(flat, broken.substr(0, 76) + broken.substr(78));
  const std::string exact(57, 'y');
  // 57 bytes end exactly at the 76th character. Nothing follows, so no line break is written.
  EXPECT_EQ(Base64Encode(exact.data(), exact.size()).size(), 76u);
  // What the decoder reads back.
  size_t n = 0;
  // The decoder skips the CR LF in the middle, so wrapped text can be passed to it as it is.
  unsigned char* back = Base64Decode(broken.c_str(), broken.size(), &n);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), long_);
  free(back);
}

// An escape cut off by the end of the text is dropped, one with a digit that is not hexadecimal
// stays as it is, and a plus sign is not turned into a blank. A decoded percent sign is read again
// with what follows it: "%2541" becomes "%41" and then "A", and "%25" becomes a lone "%", which is
// dropped as cut off.
TEST(UrlDecode, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%41b", "aAb"},  {"ab%4", "ab"},     {"ab%", "ab"},     {"%zz", "%zz"},
      {"%4z", "%4z"},    {"%%41", "%A"},     {"%2541", "A"},    {"a+b", "a+b"},
      {"%e4%B8%ad", "\xe4\xb8\xad"},         {"", ""},          {"100%", "100"},
      {"%25", ""},       {"%41%42", "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}

TEST(HexText, DigitsAndPairs) {
  const char digits[] = "0123456789abcdefABCDEF";
  for (const char* p = digits; *p; ++p) EXPECT_TRUE(IsHexDigit(*p)) << *p;
  // Includes the direct neighbours of the three digit ranges: '/' and ':' around 0-9, '@' and 'G'
  // around A-F, '`' and 'g' around a-f. Zero and a byte above 0x7F must be refused too.
  for (int c : {int('g'), int('G'), int('x'), int(' '), int('/'), int(':'), int('@'), int('`'), 0, 0xd6}) EXPECT_FALSE(IsHexDigit(c)) << c;
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  // A character that is no digit gives 0, the same as '0', so a caller that must tell them apart
  // has to ask IsHexDigit first.
  EXPECT_EQ(HexDigitValue('z'), 0);
  // The first character is the high half: 4 * 16 + 1 = 0x41.
  EXPECT_EQ(HexPairValue('4', '1'), 0x41);
  EXPECT_EQ(HexPairValue('f', 'F'), 0xff);
  const unsigned char bytes[] = {0x00, 0x0f, 0xab, 0xff, 0x10};
  // Two lower-case digits for each byte, leading zeros kept, so the text is always twice as long
  // as the data.
  EXPECT_EQ(BytesToHex(bytes, sizeof(bytes)), "000fabff10");
  EXPECT_EQ(BytesToHex(bytes, 0), "");
}

TEST(Strings, TrimSplitLower) {
  // Trim works in place on both ends and takes a set of characters; blanks inside the text stay,
  // and a text made up only of such characters becomes empty.
  std::string t = " \tx \r\n";
  Trim(t, " \t\r\n");
  EXPECT_EQ(t, "x");
  t = " a b ";
  Trim(t, " ");
  EXPECT_EQ(t, "a b");
  t = " \r\n\t";
  Trim(t, " \t\r\n");
  EXPECT_EQ(t, "");
  std::wstring w = L"\t\xff0cwide \r";
  Trim(w, L" \t\r");
  EXPECT_EQ(w, L"\xff0cwide");

  // Empty parts are dropped, whether they come from a leading, doubled or trailing separator.
  EXPECT_EQ(SplitString(L";a;;b;", L";"), (std::vector<std::wstring>{L"a", L"b"}));
  // The second argument is a set: each of its characters separates by itself.
  EXPECT_EQ(SplitString(L"x|y,z", L"|,"), (std::vector<std::wstring>{L"x", L"y", L"z"}));
  EXPECT_TRUE(SplitString(L";;;", L";").empty());
  EXPECT_TRUE(SplitString(L"", L";").empty());
  EXPECT_EQ(SplitString(L"one", L";"), (std::vector<std::wstring>{L"one"}));

  // GBK bytes stay as they are; only A-Z change.
  std::string mixed = "NORB.Exe\xd6\xd0";
  MakeLower(mixed);
  EXPECT_EQ(mixed, "norb.exe\xd6\xd0");
  EXPECT_EQ(ToLowerAscii("ABC-xyz-\xc4\xe3Z"), "abc-xyz-\xc4\xe3z");
}

// Wine runs these tests with the ANSI code page 936 (GBK).
TEST(CodePages, GbkIsTheAnsiCodePage) { ASSERT_EQ(GetACP(), 936u); }

TEST(CodePages, ConversionsUnderGbk) {
  const char gbk[] = "\xd6\xd0\xce\xc4";            // 中文 in GBK
  const char utf8[] = "\xe4\xb8\xad\xe6\x96\x87";   // 中文 in UTF-8
  const wchar_t wide[] = L"\x4e2d\x6587";

  std::wstring w;
  ASSERT_TRUE(MultiByteToWideString(gbk, w, CP_ACP));
  EXPECT_EQ(w, wide);
  // Naming 936 gives the same result as CP_ACP only because the test above makes sure that this is
  // the ANSI code page.
  ASSERT_TRUE(MultiByteToWideString(gbk, w, 936));
  EXPECT_EQ(w, wide);
  ASSERT_TRUE(MultiByteToWideString(utf8, w, CP_UTF8));
  EXPECT_EQ(w, wide);

  std::string s;
  ASSERT_TRUE(WideToMultiByteString(wide, s, CP_ACP));
  EXPECT_EQ(s, gbk);
  ASSERT_TRUE(WideToMultiByteString(wide, s, CP_UTF8));
  EXPECT_EQ(s, utf8);

  std::string text = std::string("game ") + utf8 + ".apk";
  // Converts in place: the ASCII parts keep their bytes, and the two Chinese characters shrink
  // from six bytes to four. An empty text counts as success.
  ASSERT_TRUE(Utf8ToAnsi(text));
  EXPECT_EQ(text, std::string("game ") + gbk + ".apk");
  text = "";
  EXPECT_TRUE(Utf8ToAnsi(text));
  EXPECT_EQ(text, "");

  EXPECT_EQ(CStringToUtf8(wide), utf8);
  EXPECT_EQ(CStringToAnsi(wide), gbk);
  EXPECT_EQ(AnsiToCString(gbk), wide);
  // The stored length is converted, zeros included.
  EXPECT_EQ(CStringToAnsi(std::wstring(L"a\0\x4e2d", 3)), std::string("a\0\xd6\xd0", 4));
  // Three wide characters correspond to four bytes, as the Chinese one takes two in GBK; the zero
  // in the middle does not end the text in either direction.
  EXPECT_EQ(AnsiToCString(std::string("a\0\xd6\xd0", 4)), std::wstring(L"a\0\x4e2d", 3));
  // Up to the first zero for the others.
  EXPECT_EQ(CStringToUtf8(std::wstring(L"a\0b", 3)), "a");

  // A missing text leaves the output as it was.
  w = L"keep";
  // The return value is the only sign of failure, so a caller that ignores it goes on with the old
  // text.
  EXPECT_FALSE(MultiByteToWideString(nullptr, w, CP_ACP));
  EXPECT_EQ(w, L"keep");
  s = "keep";
  EXPECT_FALSE(WideToMultiByteString(nullptr, s, CP_ACP));
  EXPECT_EQ(s, "keep");
}

// ---- Program folder and paths ----

std::wstring ModuleDirW() {
  // Finds the folder directly through Windows, so the expected value does not depend on the
  // functions under test.
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  // Cuts before the last backslash; the folder therefore has no trailing one, and the callers add
  // it.
  return p.substr(0, p.rfind(L'\\'));
}

TEST(ProgramFolder, ExeDirAndPaths) {
  std::wstring dir = ModuleDirW();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(std::wstring(GetExeDirW()), dir);
  EXPECT_NE(dir.back(), L'\\');
  EXPECT_EQ(GetExeDirA(), CStringToAnsi(dir));
  EXPECT_EQ(GetConfigIniPath(), dir + L"\\config\\MorvaneCfg.ini");

  std::wstring expected = dir + L"\\x.dll";
  wchar_t buf[MAX_PATH];
  ASSERT_TRUE(MakeExePath(L"x.dll", buf, MAX_PATH));
  EXPECT_EQ(std::wstring(buf), expected);
  // Exactly enough room, then one character too few: false and nothing half-written.
  EXPECT_TRUE(MakeExePath(L"x.dll", buf, expected.size() + 1));
  EXPECT_EQ(std::wstring(buf), expected);
  EXPECT_FALSE(MakeExePath(L"x.dll", buf, expected.size()));
  EXPECT_EQ(buf[0], L'\0');
  wcscpy(buf, L"untouched");
  EXPECT_FALSE(MakeExePath(nullptr, buf, MAX_PATH));
  // A null name and a buffer of one character are turned down without touching the buffer, unlike
  // the short buffer above, which is left as an empty string.
  EXPECT_FALSE(MakeExePath(L"x", buf, 1));
  EXPECT_EQ(std::wstring(buf), L"untouched");
  EXPECT_FALSE(MakeExePath(L"x", nullptr, MAX_PATH));

  EXPECT_TRUE(IsRelativePath(L"a\\b.txt"));
  // A null path counts as relative. A drive letter alone is enough to make a path not relative,
  // even without a backslash after the colon, as in "c:a".
  EXPECT_TRUE(IsRelativePath(nullptr));
  EXPECT_FALSE(IsRelativePath(L"C:\\a"));
  EXPECT_FALSE(IsRelativePath(L"\\a"));
  EXPECT_FALSE(IsRelativePath(L"c:a"));

  // A path that is not relative is copied as it stands, a relative one goes below the program
  // folder. The copy needs room too: this path has 8 characters and does not fit into 5.
  ASSERT_TRUE(ResolveExePath(L"Z:\\tmp\\f", buf, MAX_PATH));
  EXPECT_EQ(std::wstring(buf), L"Z:\\tmp\\f");
  ASSERT_TRUE(ResolveExePath(L"f", buf, MAX_PATH));
  EXPECT_EQ(std::wstring(buf), dir + L"\\f");
  EXPECT_FALSE(ResolveExePath(L"Z:\\tmp\\f", buf, 5));

  // The test program looks for itself, so it must be built under this name.
  EXPECT_TRUE(ExePathExists(L"general_test.exe"));
  EXPECT_TRUE(ExePathExists((dir + L"\\general_test.exe").c_str()));
  EXPECT_FALSE(ExePathExists(L"no-such-file.bin"));

  EXPECT_EQ(GetFileName("C:\\a\\b.txt"), "b.txt");
  EXPECT_EQ(GetFileName("b.txt"), "b.txt");
  // The name is whatever follows the last backslash; a path that ends in one has an empty name.
  EXPECT_EQ(GetFileName("C:\\a\\"), "");
}

// What counts is the part before the first dot, in any case: "Nul.tar.gz" is a device, ".con" has
// nothing before its dot and is not. COM and LPT need exactly one digit from 1 to 9, so COM0 and
// COM10 are ordinary names.
TEST(ProgramFolder, DeviceNames) {
  const struct {
    const wchar_t* name;
    bool device;
  } cases[] = {
      {L"CON", true},       {L"con.txt", true},   {L"Nul.tar.gz", true}, {L"aux", true},
      {L"PRN.", true},      {L"COM1", true},      {L"lpt9.log", true},   {L"COM0", false},
      {L"COM10", false},    {L"LPT", false},      {L"CONSOLE", false},   {L"console.txt", false},
      {L"xCON", false},     {L"", false},         {L".con", false},      {L"nul_file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << CStringToUtf8(c.name));
    EXPECT_EQ(IsDeviceName(c.name), c.device);
  }
}

// Refused are empty names, a dot or blank at the end, separators, a colon, wildcards, control
// characters and device names. Asking for an extension only narrows this further: "game" is the
// row that passes without the demand and fails with it.
TEST(ProgramFolder, PlainFileNames) {
  const struct {
    const char* name;
    bool plain;         // without an extension required
    bool withExtension;  // with one
  } cases[] = {
      {"game.apk", true, true},    {"game", true, false},       {"game.", false, false},
      {"game.apk ", false, false}, {"..", false, false},        {".", false, false},
      {"", false, false},          {"CON.apk", false, false},   {"lpt1", false, false},
      {"a/b.apk", false, false},   {"a\\b.apk", false, false}, {"c:x.apk", false, false},
      {"a*b.apk", false, false},   {"tab\t.apk", false, false}, {"console.apk", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainFileName(c.name, false), c.plain);
    EXPECT_EQ(IsPlainFileName(c.name, true), c.withExtension);
  }
}

std::string AppDataA() {
  char buf[MAX_PATH] = {};
  // EXPECT is used because ASSERT cannot leave a function that returns a value. On failure the
  // zeroed buffer gives an empty string, which the caller checks.
  EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, buf, CSIDL_APPDATA, TRUE));
  return buf;
}

TEST(DataFolders, UnderTheRoamingAppDataOfThePrefix) {
  std::string appData = AppDataA();
  ASSERT_FALSE(appData.empty());
  const struct {
    std::string (*get)();
    const char* sub;
  } folders[] = {
      {GetAppDataDownloadDir, "\\Halvorn\\PelmarMorvane\\Download"},
      {GetAppDataDriverDir, "\\Halvorn\\PelmarMorvane\\Driver"},
      {GetAppDataConfigDir, "\\Halvorn\\PelmarMorvane\\Config"},
      {GetAppDataFaceDir, "\\Halvorn\\PelmarMorvane\\Face"},
      {GetFacePictureDir, "\\Halvorn\\PelmarMorvane\\Face"},
  };
  for (const auto& f : folders) {
    std::string dir = f.get();
    EXPECT_EQ(dir, appData + f.sub);
    // The right path is not enough: the folder must be there once the getter has returned.
    EXPECT_TRUE(DirectoryExists(dir)) << dir;
  }
  // A sub-path that cannot be created falls back to the program folder.
  EXPECT_EQ(GetAppDataSubDir("\\bad|name\\x"), GetExeDirA());
}

// Threads that create the same new data folder at once all get it, none the fallback.
TEST(DataFolders, ConcurrentCreationGivesEveryCallerTheFolder) {
  std::string appData = AppDataA();
  std::string top = "\\pm_race_" + std::to_string(GetCurrentProcessId());
  for (int round = 0; round < 20; ++round) {
    // A new path of several missing levels for each round, so the threads race on every level and
    // not only in the first round.
    std::string sub = top + "\\r" + std::to_string(round) + "\\a\\b";
    // A manual-reset event, not yet set: one SetEvent lets all waiting threads go together, where
    // an auto-reset event would release a single one.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Sized before the first thread starts and not changed afterwards, because each thread keeps a
    // reference to its own element.
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (std::string& r : results) {
      threads.emplace_back([&r, &sub, go] {
        WaitForSingleObject(go, INFINITE);
        r = GetAppDataSubDir(sub.c_str());
      });
    }
    SetEvent(go);
    // All threads must have ended before the event is closed and the results are read.
    for (std::thread& t : threads) t.join();
    CloseHandle(go);
    for (const std::string& r : results) EXPECT_EQ(r, appData + sub) << round;
    // Deepest level first, since RemoveDirectoryA removes only empty folders; the empty text
    // stands for the round's own folder.
    for (const char* level : {"\\a\\b", "\\a", ""}) {
      RemoveDirectoryA((appData + top + "\\r" + std::to_string(round) + level).c_str());
    }
  }
  RemoveDirectoryA((appData + top).c_str());
}

TEST(DataFolders, DownloadFilePathOnVistaAndLater) {
  ASSERT_TRUE(IsVistaOrLater());  // Wine's default version is newer than XP
  wchar_t appData[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE));
  std::wstring folder = std::wstring(appData) + L"\\PelmarMorvane";
  // Clears the folder if it is empty, so that the call below has to create it. The result is
  // ignored, as the folder may be missing or in use.
  RemoveDirectoryW(folder.c_str());
  EXPECT_EQ(GetDownloadFilePath(L"game.apk"), folder + L"\\game.apk");
  DWORD attr = GetFileAttributesW(folder.c_str());
  // Must come before the directory test: INVALID_FILE_ATTRIBUTES has all bits set, so a missing
  // folder would pass as a directory.
  ASSERT_NE(attr, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attr & FILE_ATTRIBUTE_DIRECTORY);
}

// The XP branch, in a copy of the probe that Wine alone reports as Windows XP.
TEST(DataFolders, DownloadFilePathOnXpIsBesideTheProgram) {
  wchar_t tmp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
  std::wstring dir = std::wstring(tmp) + L"pm_xp_" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  // Wine looks up AppDefaults by the name of the program file. The copy has its own name, so the
  // version setting reaches neither this test nor the original probe.
  std::wstring exe = dir + L"\\pm_xp_probe.exe";
  ASSERT_TRUE(CopyFileW((ModuleDirW() + L"\\exe_dir_probe.exe").c_str(), exe.c_str(), FALSE));
  const wchar_t key[] = L"Software\\Wine\\AppDefaults\\pm_xp_probe.exe";
  HKEY hk = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hk,
                            nullptr),
            ERROR_SUCCESS);
  const wchar_t xp[] = L"winxp";
  // The size is in bytes and includes the terminating zero. The value must be in place before the
  // probe starts.
  RegSetValueExW(hk, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(xp), sizeof(xp));
  RegCloseKey(hk);

  // The quotes keep a temporary path with blanks in one piece. The text sits in a string variable
  // because CreateProcessW may write into its command line.
  std::wstring cmd = L"\"" + exe + L"\" --xp";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  // Starts with a value other than 0, so a failed query cannot pass for success.
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 0u);
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
  DeleteFileW(exe.c_str());
  // The probe's Download folder has to go before the folder around it can be removed.
  RemoveDirectoryW((dir + L"\\Download").c_str());
  RemoveDirectoryW(dir.c_str());
}

// Gives each test an empty folder of its own below the temporary folder and removes it afterwards.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, tmp), 0u);
    // GetTempPathA returns a path ending in a backslash, so the name follows directly. The process
    // id keeps parallel runs apart, and a folder left from before makes the setup fail.
    root_ = std::string(tmp) + "pm_general_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
  }
  void TearDown() override {
    // Small trees only; remove deepest first.
    for (const char* p : {"\\t\\a\\b\\c", "\\t\\a\\b", "\\t\\a", "\\t", "\\p\\x\\y", "\\p\\x",
                          "\\p", "\\made"}) {
      // Each test makes only some of these; removing one that is missing fails without harm.
      RemoveDirectoryA((root_ + p).c_str());
    }
    // The file must go first, as a folder that still holds something cannot be removed.
    DeleteFileA((root_ + "\\file").c_str());
    RemoveDirectoryA(root_.c_str());
  }
  std::string root_;
};

TEST_F(Folders, DirectoryExistsRules) {
  EXPECT_TRUE(DirectoryExists("C:"));  // tests C:\ (not the current folder of C:)
  EXPECT_TRUE(DirectoryExists("C:\\"));
  EXPECT_TRUE(DirectoryExists(root_));
  EXPECT_TRUE(DirectoryExists(root_ + "\\"));
  EXPECT_FALSE(DirectoryExists(""));
  EXPECT_FALSE(DirectoryExists(root_ + "\\missing"));
  HANDLE f = CreateFileA((root_ + "\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  // An existing path is not enough: a plain file is no directory.
  EXPECT_FALSE(DirectoryExists(root_ + "\\file"));

  EXPECT_TRUE(MakeDirectory(root_));               // already a folder
  EXPECT_FALSE(MakeDirectory(root_ + "\\file"));   // a plain file is in the way
  EXPECT_TRUE(MakeDirectory(root_ + "\\made"));
  EXPECT_TRUE(DirectoryExists(root_ + "\\made"));
}

TEST_F(Folders, CreateTreeAndPath) {
  EXPECT_FALSE(CreateDirectoryTree(""));
  EXPECT_TRUE(CreateDirectoryTree(root_ + "\\t\\a\\b\\c"));
  EXPECT_TRUE(DirectoryExists(root_ + "\\t\\a\\b\\c"));
  // A trailing backslash and levels that are already there both count as success.
  EXPECT_TRUE(CreateDirectoryTree(root_ + "\\t\\a\\b\\c\\"));  // all there already

  EXPECT_TRUE(CreateDirectoryPath(root_ + "\\p\\x\\y"));
  EXPECT_TRUE(DirectoryExists(root_ + "\\p\\x\\y"));
  EXPECT_TRUE(CreateDirectoryPath(root_ + "\\p\\x\\y\\"));
  EXPECT_TRUE(CreateDirectoryPath("C:\\"));

  // Guards the next check, which would mean nothing if the drive existed.
  ASSERT_FALSE(DirectoryExists("Q:\\"));  // a drive the prefix does not map
  EXPECT_FALSE(CreateDirectoryPath("Q:\\pm_nodrive\\x"));
  HANDLE f = CreateFileA((root_ + "\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  // The file stands where a parent folder is needed, so the tree cannot be completed.
  EXPECT_FALSE(CreateDirectoryTree(root_ + "\\file\\sub"));
}

}  // namespace
