// File classes by extension and the trimming helpers.
#include "transfer/ondrel/file_types.h"

#include <gtest/gtest.h>

namespace {

using namespace Ondrel;

TEST(FileTypesTest, Extension) {
  EXPECT_EQ(GetFileExtension("a.b.zip"), "zip");
  EXPECT_EQ(GetFileExtension("game.APK"), "APK");
  EXPECT_EQ(GetFileExtension("README"), "");
  EXPECT_EQ(GetFileExtension("end."), "");
}

// The class as the protocol clients report it, with both optional tests on.
TEST(FileTypesTest, ClassOfNames) {
  struct {
    const char* name;
    int fileClass;
  } cases[] = {
      {"index.html", kFileClassWebPage}, {"INDEX.HTML", kFileClassWebPage},
      {"page.Php", kFileClassWebPage},   {"run.cgi", kFileClassWebPage},
      {"setup.exe", kFileClassArchive},  {"SETUP.EXE", kFileClassNone},
      {"a.b.zip", kFileClassArchive},    {"picture.fif", kFileClassArchive},
      {"notes.txt", kFileClassText},     {"main.cpp", kFileClassText},
      {"photo.jpeg", kFileClassImage},   {"icon.svf", kFileClassImage},
      {"song.mp3", kFileClassMedia},     {"clip.rmvb", kFileClassMedia},
      {"film.torrent", kFileClassTorrent}, {"game.apk", kFileClassNone},
      {"noextension", kFileClassNone},   {"trailingdot.", kFileClassNone},
      {"x.htmlx", kFileClassNone},        {"x.tar.gz", kFileClassNone},
  };
  for (const auto& c : cases) EXPECT_EQ(FileClassOf(c.name, true, true), c.fileClass) << c.name;
}

TEST(FileTypesTest, OptionalTestsAreSkippedWhenTheContentRulesThemOut) {
  EXPECT_EQ(FileClassOf("index.html", false, true), kFileClassNone);
  EXPECT_EQ(FileClassOf("film.torrent", true, false), kFileClassNone);
  EXPECT_EQ(FileClassOf("setup.exe", false, false), kFileClassArchive);
}

TEST(FileTypesTest, ListTestsAreCaseSensitiveAndNeedAnExtension) {
  EXPECT_TRUE(IsArchiveFile("x.zip"));
  EXPECT_FALSE(IsArchiveFile("x.Zip"));
  EXPECT_TRUE(IsImageFile("x.fif"));
  EXPECT_FALSE(IsTextFile("c"));
  EXPECT_FALSE(IsTextFile("x.;c"));
  EXPECT_TRUE(IsTorrentFile("x.torrent"));
  EXPECT_FALSE(IsMediaFile("mp3"));
  EXPECT_FALSE(IsWebPageExt("html"));
  EXPECT_TRUE(IsWebPageExt(".htm"));
}

TEST(FileTypesTest, Trimming) {
  const std::string blanks = " \t";
  EXPECT_EQ(TrimLeftOf("\t  value  ", blanks), "value  ");
  EXPECT_EQ(TrimRightOf("  value \t", blanks), "  value");
  EXPECT_EQ(TrimLeftOf(" \t ", blanks), "");
  EXPECT_EQ(TrimRightOf("", blanks), "");
  EXPECT_EQ(TrimLeftOf("xxyx", "x"), "yx");
  EXPECT_EQ(TrimRightOf("value", ""), "value");
}

}  // namespace
