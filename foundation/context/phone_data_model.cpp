/*
 * Holds the phone's reports in memory behind one lock and keeps only the download information on
 * disk, through ConfFile. Construction loads that information; setting it changes memory and
 * raises a flag, and writing it out needs a separate SaveDownloadAppInfo call. Lookups copy out,
 * while WithGames lends the live list for the length of a call.
 */
#include "foundation/context/phone_data_model.h"

#include "foundation/conf_file.h"
#include "foundation/general.h"

PhoneDataModel::PhoneDataModel(std::string configDir) : configDir_(std::move(configDir)) {
  LoadDownloadAppInfo();
}

std::string PhoneDataModel::DownloadAppInfoPath() const {
  const std::string dir = configDir_.empty() ? GetAppDataConfigDir() : configDir_;
  return dir + "\\downloadappinfo";
}

void PhoneDataModel::LoadDownloadAppInfo() {
  mimsa::lock::scoped_lock guard(lock_);
  // A missing file gives an empty map, so each field falls back to its default, such as -1 for the
  // game id. The flag hasDownloadAppInfo_ is left alone: it marks information that was set, not
  // data from disk.
  ConfFile file(DownloadAppInfoPath());
  DownloadAppInfo info;
  info.gameId = static_cast<int32_t>(file.GetInt("gameId", -1));
  info.vendorId = file.GetString("venderId", "");
  info.productId = file.GetString("productId", "");
  info.device.brand = file.GetString("brand", "");
  info.device.model = file.GetString("model", "");
  info.device.screenRes = file.GetString("screenRes", "");
  info.device.platform = static_cast<int16_t>(file.GetInt("platform", 0));
  info.device.osVersion = file.GetString("phoneOsVer", "");
  info.channel = file.GetString("channel", "");
  info.hallVersion = static_cast<int32_t>(file.GetInt("gphallVer", 0));
  downloadAppInfo_ = info;
}

void PhoneDataModel::SaveDownloadAppInfo() {
  mimsa::lock::scoped_lock guard(lock_);
  const DownloadAppInfo& info = downloadAppInfo_;
  // Opening the file loads its present entries, so keys not set below survive the rewrite.
  ConfFile file(DownloadAppInfoPath());
  file.SetInt("gameId", info.gameId);
  file.SetString("venderId", info.vendorId);
  file.SetString("productId", info.productId);
  file.SetString("brand", info.device.brand);
  file.SetString("model", info.device.model);
  file.SetString("screenRes", info.device.screenRes);
  file.SetShort("platform", static_cast<int16_t>(info.device.platform));
  file.SetString("phoneOsVer", info.device.osVersion);
  file.SetString("channel", info.channel);
  file.SetInt("gphallVer", info.hallVersion);
  file.Save();
}

void PhoneDataModel::SetDownloadAppInfo(const DownloadAppInfo& info) {
  mimsa::lock::scoped_lock guard(lock_);
  downloadAppInfo_ = info;
  // Raised after the data and under the lock: a thread that sees true and then calls
  // GetDownloadAppInfo finds the replacement already made.
  hasDownloadAppInfo_.store(true);
}

DownloadAppInfo PhoneDataModel::GetDownloadAppInfo() {
  mimsa::lock::scoped_lock guard(lock_);
  return downloadAppInfo_;
}

void PhoneDataModel::SetHallRunInfo(int32_t value, uint8_t flag) {
  mimsa::lock::scoped_lock guard(lock_);
  // Both values change under one lock, so a reader never gets the value of one report with the
  // flag of another.
  hallRunValue_ = value;
  hallRunFlag_ = flag;
}

void PhoneDataModel::GetHallRunInfo(int32_t& value, uint8_t& flag) {
  mimsa::lock::scoped_lock guard(lock_);
  value = hallRunValue_;
  flag = hallRunFlag_;
}

void PhoneDataModel::SetStartInfo(const PhoneStartInfo& info) {
  mimsa::lock::scoped_lock guard(lock_);
  startInfo_ = info;
}

PhoneStartInfo PhoneDataModel::GetStartInfo() {
  mimsa::lock::scoped_lock guard(lock_);
  return startInfo_;
}

void PhoneDataModel::ClearGames() {
  mimsa::lock::scoped_lock guard(lock_);
  games_.clear();
}

void PhoneDataModel::AddGame(const TGameInfo& game) {
  mimsa::lock::scoped_lock guard(lock_);
  games_.push_back(game);
}

bool PhoneDataModel::FindGame(int64_t gameId, TGameInfo& game) {
  mimsa::lock::scoped_lock guard(lock_);
  for (const auto& g : games_) {
    if (g.gameId == gameId) {
      game = g;
      return true;
    }
  }
  // Without a match the caller's record is left untouched.
  return false;
}

std::vector<TGameInfo> PhoneDataModel::GetGames() {
  mimsa::lock::scoped_lock guard(lock_);
  return games_;
}

void PhoneDataModel::WithGames(const std::function<void(std::vector<TGameInfo>&)>& access) {
  mimsa::lock::scoped_lock guard(lock_);
  // Passes the list itself, so the callback must not keep the reference: the lock that protects it
  // ends with this call.
  access(games_);
}
