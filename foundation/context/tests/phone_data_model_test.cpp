/*
 * Checks the phone data model: the download app info it keeps in the file downloadappinfo, the
 * flag saying that such info was reported, and the list of games. Info set on one model is saved
 * explicitly and read back by a second model built on the same folder, which loads the file in its
 * constructor.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/conf_file.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/tests/temp_folder.h"

namespace {

std::string Text(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PhoneDataModel, StartsWithTheDefaultsWithoutAFile) {
  TempFolder dir;
  PhoneDataModel model(dir.path());
  const DownloadAppInfo info = model.GetDownloadAppInfo();
  // -1 stands for no game; the other fields start empty or zero.
  EXPECT_EQ(info.gameId, -1);
  EXPECT_EQ(info.vendorId, "");
  EXPECT_EQ(info.device.brand, "");
  EXPECT_EQ(info.device.platform, 0);
  EXPECT_EQ(info.hallVersion, 0);
  EXPECT_FALSE(model.HasDownloadAppInfo());
}

TEST(PhoneDataModel, SavesTheDownloadAppInfoAndReadsItBack) {
  TempFolder dir;
  {
    PhoneDataModel model(dir.path());
    DownloadAppInfo info;
    info.gameId = 4;
    info.vendorId = "18d1";
    info.productId = "4ee2";
    info.device.brand = "Brand";
    info.device.model = "Model";
    info.device.screenRes = "480_800";
    info.device.platform = 2;
    info.device.osVersion = "4.0.4";
    info.channel = "store";
    info.hallVersion = 35;
    model.SetDownloadAppInfo(info);
    EXPECT_TRUE(model.HasDownloadAppInfo());
    model.SaveDownloadAppInfo();
    // Clears only the flag. The info itself stays in the model.
    model.ClearHasDownloadAppInfo();
    EXPECT_FALSE(model.HasDownloadAppInfo());
  }
  // Pins the exact text: keys in alphabetical order, each line ending in \r\r\n. The spellings
  // gphallVer and venderId are part of the file format, so correcting them would orphan existing
  // files.
  EXPECT_EQ(Text(dir.ReadAll("downloadappinfo")),
            "brand = Brand\r\r\nchannel = store\r\r\ngameId = 4\r\r\ngphallVer = 35\r\r\n"
            "model = Model\r\r\nphoneOsVer = 4.0.4\r\r\nplatform = 2\r\r\nproductId = 4ee2\r\r\n"
            "screenRes = 480_800\r\r\nvenderId = 18d1\r\r\n");
  PhoneDataModel again(dir.path());
  const DownloadAppInfo back = again.GetDownloadAppInfo();
  EXPECT_EQ(back.gameId, 4);
  EXPECT_EQ(back.vendorId, "18d1");
  EXPECT_EQ(back.device.screenRes, "480_800");
  EXPECT_EQ(back.device.platform, 2);
  EXPECT_EQ(back.device.osVersion, "4.0.4");
  EXPECT_EQ(back.hallVersion, 35);
  EXPECT_FALSE(again.HasDownloadAppInfo());  // known from the file, not reported yet
}

TEST(PhoneDataModel, KeepsKeysOfOtherProgramsAndCutsPlatformTo16Bits) {
  TempFolder dir;
  const std::string text = "foreign = kept\r\nplatform = 70000\r\n";
  dir.WriteAll("downloadappinfo", ByteVector(text.begin(), text.end()));
  PhoneDataModel model(dir.path());
  // 70000 does not fit in 16 bits, so 70000 - 65536 = 4464 remains.
  EXPECT_EQ(model.GetDownloadAppInfo().device.platform, 4464);
  // Saving must merge into the existing file: the unknown key survives, and platform is rewritten
  // with the cut value.
  model.SaveDownloadAppInfo();
  ConfFile file(dir.File("downloadappinfo"));
  EXPECT_STREQ(file.GetString("foreign", ""), "kept");
  EXPECT_STREQ(file.GetString("platform", ""), "4464");
}

TEST(PhoneDataModel, FindGameComparesBothHalvesOfTheId) {
  TempFolder dir;
  PhoneDataModel model(dir.path());
  TGameInfo game;
  // High half 2, low half 15. The failing lookups keep the low half and change the high one to 3
  // or 0, so a comparison of the low 32 bits alone would wrongly match.
  game.gameId = (2ll << 32) + 15;
  model.AddGame(game);
  TGameInfo found;
  EXPECT_TRUE(model.FindGame((2ll << 32) + 15, found));
  EXPECT_EQ(found.gameId, (2ll << 32) + 15);
  EXPECT_FALSE(model.FindGame((3ll << 32) + 15, found));
  EXPECT_FALSE(model.FindGame(15, found));
  model.ClearGames();
  EXPECT_FALSE(model.FindGame((2ll << 32) + 15, found));
}

}  // namespace
