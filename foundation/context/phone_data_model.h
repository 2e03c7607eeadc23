// What the game-hall app on the connected phone has reported: its game list, hall-run and start
// information, and its download-app information, which also survives restarts in the file
// "downloadappinfo". Every operation holds the model lock and hands out copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/mimsa_lock.h"
#include "protocol/phone_records.h"

// The hall app's start information (its reply of body type 2).
using PhoneStartInfo = TBodyStartPCRsp;

// The phone's identity for downloads (its reply of body type 4).
struct DownloadAppInfo {
  int32_t gameId = -1;
  std::string vendorId;
  std::string productId;
  PhoneDeviceInfo device;
  std::string channel;
  int32_t hallVersion = 0;
};

class PhoneDataModel {
 public:
  // `configDir` is the folder of "downloadappinfo"; empty means GetAppDataConfigDir().
  explicit PhoneDataModel(std::string configDir = std::string());
  PhoneDataModel(const PhoneDataModel&) = delete;
  PhoneDataModel& operator=(const PhoneDataModel&) = delete;

  void LoadDownloadAppInfo();
  // Keeps the keys of other programs that the file holds.
  void SaveDownloadAppInfo();
  // Replaces the information and marks it as reported since the last clear.
  void SetDownloadAppInfo(const DownloadAppInfo& info);
  DownloadAppInfo GetDownloadAppInfo();
  bool HasDownloadAppInfo() const { return hasDownloadAppInfo_.load(); }
  void ClearHasDownloadAppInfo() { hasDownloadAppInfo_.store(false); }

  void SetHallRunInfo(int32_t value, uint8_t flag);
  void GetHallRunInfo(int32_t& value, uint8_t& flag);
  void SetStartInfo(const PhoneStartInfo& info);
  PhoneStartInfo GetStartInfo();

  void ClearGames();
  void AddGame(const TGameInfo& game);
  // The first game whose 64-bit id equals `gameId` (both halves).
  bool FindGame(int64_t gameId, TGameInfo& game);
  std::vector<TGameInfo> GetGames();
  // For the phone-session code: runs `access` on the game list under the model lock (taken
  // inside the session's game-list lock).
  void WithGames(const std::function<void(std::vector<TGameInfo>&)>& access);

  std::string DownloadAppInfoPath() const;

 private:
  mimsa::lock::critical_section lock_;
  std::string configDir_;
  std::vector<TGameInfo> games_;
  int32_t hallRunValue_ = 0;
  uint8_t hallRunFlag_ = 0;
  PhoneStartInfo startInfo_;
  DownloadAppInfo downloadAppInfo_;
  std::atomic<bool> hasDownloadAppInfo_{false};
};
