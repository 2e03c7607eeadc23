// ConfFile: parsing rules, byte-exact saves, ';' in values, over-long lines, atomic replace.
// RawFile: open modes, seek origins, sizes.
#include "foundation/conf_file.h"
#include "foundation/raw_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Each test gets a folder of its own, named after the test and the process id, so that runs side
// by side do not touch each other's files. path_ names a file that does not exist until WriteBytes
// or a Save creates it, which the missing-file tests rely on.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, tmp), 0u);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(tmp) + "pm_conf_" + info->name() + "_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    path_ = dir_ + "\\test.conf";
  }
  // RemoveDirectoryA removes only an empty folder, so the files a test may leave go first. A test
  // that creates a file under another name has to delete it itself.
  void TearDown() override {
    DeleteFileA(path_.c_str());
    DeleteFileA((path_ + ".tmp").c_str());
    DeleteFileA((dir_ + "\\raw.bin").c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  // Binary mode keeps the line ends exactly as the test spells them. An empty path stands for
  // path_. A failed ASSERT here leaves only this helper, and the calling test goes on.
  void WriteBytes(const std::string& bytes, const std::string& path = "") {
    FILE* f = fopen((path.empty() ? path_ : path).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // The "<missing>" text lets a test tell a file that is absent from one that is there but empty.
  std::string ReadBytes(const std::string& path = "") {
    FILE* f = fopen((path.empty() ? path_ : path).c_str(), "rb");
    if (!f) return "<missing>";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
  }
  std::string dir_;
  std::string path_;
};

using ConfFileTest = TempFolder;
using RawFileTest = TempFolder;

TEST_F(ConfFileTest, ParsingRules) {
  WriteBytes(
      "  name = value ; note\r\n"
      "url = a?b=1;c=2\r\n"
      "list = a;b;c\n"
      "; comment = skipped\r\n"
      "   \t; indented comment = skipped\r\n"
      "= no key\r\n"
      "empty =\r\n"
      "tabs\t=\tv 1\t \r\n"
      "dup = first\r\n"
      "dup = second\r\n"
      "[net]\r\n"
      "port=80\r\n"
      "host = h ; [x]\r\n"
      "[]\r\n"
      "top = 1\r\n"
      "no equals sign here\r\n"
      "\r\n"
      "[a] [b]\r\n"
      "k = v\r\n");
  ConfFile conf(path_);
  // Blanks and tabs around key and value are trimmed, while those inside stay, as in "v 1" below.
  // The first '=' splits the line, so later ones belong to the value.
  EXPECT_STREQ(conf.GetString("name", "?"), "value");
  EXPECT_STREQ(conf.GetString("url", "?"), "a?b=1");  // the comment begins at the last ';'
  EXPECT_STREQ(conf.GetString("list", "?"), "a;b");
  EXPECT_STREQ(conf.GetString("; comment", "?"), "?");
  EXPECT_STREQ(conf.GetString("", "?"), "?");
  EXPECT_STREQ(conf.GetString("empty", "?"), "");
  EXPECT_STREQ(conf.GetString("tabs", "?"), "v 1");
  EXPECT_STREQ(conf.GetString("dup", "?"), "second");
  // A section name is put before the key with a dot, so plain "port" finds nothing. "[]" ends the
  // prefix, which is why "top" is found under its bare name.
  EXPECT_STREQ(conf.GetString("net.port", "?"), "80");
  EXPECT_STREQ(conf.GetString("net.host", "?"), "h");
  EXPECT_STREQ(conf.GetString("port", "?"), "?");
  EXPECT_STREQ(conf.GetString("top", "?"), "1");
  EXPECT_STREQ(conf.GetString("a.k", "?"), "v");
  // The ten are name, url, list, empty, tabs, dup, net.port, net.host, top and a.k. The two "dup"
  // lines count once, as the later one replaces the earlier.
  EXPECT_EQ(conf.Load(path_), 10);  // a second load of the same file adds nothing
}

TEST_F(ConfFileTest, TypedGettersAndSetters) {
  WriteBytes("n = 42x\r\nneg = -7\r\nbig = 4294967295\r\nword = abc\r\nsp =   12\r\n");
  ConfFile conf(path_);
  EXPECT_EQ(conf.GetInt("n", 0), 42);
  EXPECT_EQ(conf.GetInt("neg", 0), -7);
  // The default stands in only for a missing key. Text that does not start with a number gives 0,
  // and "42x" above gives the digits before the first other character.
  EXPECT_EQ(conf.GetInt("word", 5), 0);
  EXPECT_EQ(conf.GetInt("missing", 5), 5);
  EXPECT_EQ(conf.GetUInt("big", 0), 4294967295ul);
  EXPECT_EQ(conf.GetUInt("sp", 0), 12ul);
  EXPECT_EQ(conf.GetUInt("missing", 9), 9ul);
  EXPECT_STREQ(conf.GetString("missing", nullptr), nullptr);

  // Written as a subtraction because the literal 2147483648 does not fit an int.
  conf.SetInt("i", -2147483647 - 1);
  // SetShort keeps the low 16 bits as a signed value: 40000 - 65536 = -25536, and 70000 - 65536 =
  // 4464.
  conf.SetShort("s", 40000);
  conf.SetShort("s2", 70000);
  conf.SetString("t", "text");
  EXPECT_STREQ(conf.GetString("i", ""), "-2147483648");
  EXPECT_STREQ(conf.GetString("s", ""), "-25536");
  EXPECT_STREQ(conf.GetString("s2", ""), "4464");
  EXPECT_STREQ(conf.GetString("t", ""), "text");
}

// The inner block makes the destructor run before the file is looked for. A change lives only in
// memory until Save is called.
TEST_F(ConfFileTest, MissingFileGivesAnEmptyMapAndTheDestructorDoesNotSave) {
  {
    ConfFile conf(path_);
    EXPECT_EQ(conf.Load(path_), 0);
    conf.SetString("k", "v");
  }
  EXPECT_EQ(ReadBytes(), "<missing>");
}

// Entries come out sorted by the bytes of their keys, not in the order they were set, so "Brand"
// with its capital letter precedes the lower-case keys.
TEST_F(ConfFileTest, SaveWritesKeyOrderWithDoubleCarriageReturns) {
  ConfFile conf(path_);
  conf.SetString("venderId", "12d1");
  conf.SetInt("gameId", -1);
  conf.SetShort("platform", 2);
  conf.SetString("Brand", "\xbb\xaa\xce\xaa");  // GBK text stays as its bytes
  conf.SetString("empty", "");
  conf.Save();
  EXPECT_EQ(ReadBytes(),
            "Brand = \xbb\xaa\xce\xaa\r\r\n"
            "empty = \r\r\n"
            "gameId = -1\r\r\n"
            "platform = 2\r\r\n"
            "venderId = 12d1\r\r\n");
  // Loading must drop both carriage returns, or every value would come back with a '\r' at its
  // end.
  ConfFile back(path_);
  EXPECT_STREQ(back.GetString("Brand", "?"), "\xbb\xaa\xce\xaa");
  EXPECT_STREQ(back.GetString("empty", "?"), "");
  EXPECT_EQ(back.GetInt("gameId", 0), -1);
  EXPECT_STREQ(back.GetString("venderId", "?"), "12d1");
  EXPECT_EQ(ReadBytes(path_ + ".tmp"), "<missing>");
}

// Section headers are not written back. The full key "version.version" goes on a line without a
// section, and loading that line gives the same key again.
TEST_F(ConfFileTest, SectionsAreSavedAsPrefixedKeys) {
  WriteBytes("[version]\r\nversion = 20027\r\n[]\r\nz = 1\r\n");
  ConfFile conf(path_);
  conf.Save();
  EXPECT_EQ(ReadBytes(), "version.version = 20027\r\r\nz = 1\r\r\n");
  ConfFile back(path_);
  EXPECT_EQ(back.GetUInt("version.version", 0), 20027ul);
}

// Loading cuts a line at its last ';', so Save adds " ;" after a value that holds one. "a;b;c" is
// written as "a;b;c ;", the cut takes off only the added mark, and trimming removes the blank
// before it.
TEST_F(ConfFileTest, SemicolonsInValuesSurviveSaveAndLoad) {
  const char* values[] = {"a;b;c", "http://h/p?x=1;y=2", ";", "end;", "a ; b"};
  {
    ConfFile conf(path_);
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
      conf.SetString("k" + std::to_string(i), values[i]);
    }
    // A ';' in the key needs care too: if it were the last on the line, the cut would fall inside
    // the key and take the '=' with it.
    conf.SetString("key;with", "v");
    conf.SetString("plain", "v");
    conf.Save();
  }
  std::string bytes = ReadBytes();
  EXPECT_NE(bytes.find("k0 = a;b;c ;\r\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("plain = v\r\r\n"), std::string::npos) << bytes;  // no guard needed
  ConfFile back(path_);
  for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
    EXPECT_STREQ(back.GetString("k" + std::to_string(i), "?"), values[i]);
  }
  EXPECT_STREQ(back.GetString("key;with", "?"), "v");
  EXPECT_STREQ(back.GetString("plain", "?"), "v");
}

TEST_F(ConfFileTest, OverLongLineIsIgnoredWhole) {
  // A 20000-byte line whose tail looks like an entry of its own.
  std::string longLine = "long = " + std::string(20000 - 7 - 11, 'x') + "inject = 1";
  ASSERT_EQ(longLine.size(), 19999u);
  WriteBytes("before = 1\r\n" + longLine + "\r\nafter = 2\r\n");
  ConfFile conf(path_);
  EXPECT_STREQ(conf.GetString("long", "?"), "?");
  EXPECT_STREQ(conf.GetString("inject", "?"), "?");
  EXPECT_STREQ(conf.GetString("after", "?"), "2");
  EXPECT_STREQ(conf.GetString("before", "?"), "1");
  // Looking up "inject" alone is not enough, since a piece cut among the x's would be stored under
  // a key such as "xxinject". The count catches a piece under any key. The object starts from a
  // file that does not exist, so only entries of path_ are counted.
  EXPECT_EQ(ConfFile(dir_ + "\\none").Load(path_), 2);  // no piece of the long line is an entry

  // The longest line the format holds still loads, also as Save writes it.
  std::string value(ConfFile::kMaxLine - 4, 'v');
  // "k = " takes 4 characters, so the line is exactly kMaxLine long without its line end.
  ConfFile conf2(path_ + "2");
  conf2.SetString("k", value);
  conf2.Save();
  ConfFile back(path_ + "2");
  EXPECT_EQ(std::string(back.GetString("k", "?")), value);
  // An over-long last line without a line end is ignored too.
  WriteBytes("a = 1\n" + longLine, path_ + "2");
  ConfFile tail(path_ + "2");
  EXPECT_STREQ(tail.GetString("a", "?"), "1");
  EXPECT_EQ(ConfFile(dir_ + "\\none").Load(path_ + "2"), 1);
  // TearDown does not know this name, and the folder could not be removed with the file still in
  // it.
  DeleteFileA((path_ + "2").c_str());
}

TEST_F(ConfFileTest, SaveReplacesTheFileAndLeavesNoTemporary) {
  WriteBytes("old = 1\r\n");
  ConfFile conf(path_);
  conf.SetString("new", "2");
  conf.Save();
  EXPECT_EQ(ReadBytes(), "new = 2\r\r\nold = 1\r\r\n");
  EXPECT_EQ(ReadBytes(path_ + ".tmp"), "<missing>");
  // A file that cannot be written keeps the old text.
  ConfFile bad(dir_ + "\\no-such-folder\\x.conf");
  // Save must come back without creating the missing folder.
  bad.SetString("k", "v");
  bad.Save();
  EXPECT_EQ(GetFileAttributesA((dir_ + "\\no-such-folder").c_str()), INVALID_FILE_ATTRIBUTES);
}

// One RawFile goes through all the modes on the same file, so each block starts from the bytes the
// block before it left. The order of the blocks matters.
TEST_F(RawFileTest, ModesSeekOriginsAndSize) {
  std::string path = dir_ + "\\raw.bin";
  RawFile f;
  // Without an open file each call reports failure in its own way: -1 for the size, false for seek
  // and write, 0 bytes for read.
  EXPECT_FALSE(f.Open("", 2));
  EXPECT_EQ(f.GetSize(), -1);
  EXPECT_FALSE(f.Seek(0, 0));
  EXPECT_FALSE(f.Write("x", 1));
  char buf[64] = {};
  EXPECT_EQ(f.Read(buf, 1), 0u);
  EXPECT_FALSE(f.Open(path, 2));  // read only: never creates

  ASSERT_TRUE(f.Open(path, 6));
  EXPECT_TRUE(f.Write("0123456789", 10));
  EXPECT_EQ(f.GetSize(), 10);
  EXPECT_TRUE(f.WriteAt(2, "ab", 2));
  f.Close();
  EXPECT_EQ(ReadBytes(path), "01ab456789");

  ASSERT_TRUE(f.Open(path, 11));  // read-write, neither truncate nor append
  EXPECT_EQ(f.GetSize(), 10);
  EXPECT_FALSE(f.Seek(0, 3));
  ASSERT_TRUE(f.Seek(-3, 1));  // origin 1 is the end
  EXPECT_EQ(f.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  ASSERT_TRUE(f.Seek(2, 0));
  ASSERT_TRUE(f.Seek(2, 2));  // origin 2 is the current position
  EXPECT_EQ(f.Read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "45");
  // The reads ended at offset 6. If GetSize left the position at the end, the next read would give
  // 0 bytes, not the 4 of "6789".
  EXPECT_EQ(f.GetSize(), 10);  // and the position is kept
  EXPECT_EQ(f.Read(buf, 64), 4u);
  EXPECT_EQ(f.ReadAt(8, buf, 64), 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_FALSE(f.Seek(-20, 0));
  EXPECT_EQ(f.ReadAt(-1, buf, 4), 0u);
  f.Close();

  ASSERT_TRUE(f.Open(path, 4));  // append
  // In append mode the offset is ignored, and the byte lands at the end.
  EXPECT_TRUE(f.WriteAt(0, "Z", 1));
  f.Close();
  EXPECT_EQ(ReadBytes(path), "01ab456789Z");

  ASSERT_TRUE(f.Open(path, 10));  // truncate
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_TRUE(f.Write("a\nb", 3));
  f.Close();
  EXPECT_EQ(ReadBytes(path), "a\nb");

  ASSERT_TRUE(f.Open(path, 5));  // text: line feeds become CR LF
  EXPECT_TRUE(f.Write("a\nb", 3));
  f.Close();
  EXPECT_EQ(ReadBytes(path), "a\r\nb");
  ASSERT_TRUE(f.Open(path, 0));  // any other mode reads text
  EXPECT_EQ(f.Read(buf, 64), 3u);
  EXPECT_EQ(std::string(buf, 3), "a\nb");
  EXPECT_FALSE(f.Write("x", 1));
}

}  // namespace
