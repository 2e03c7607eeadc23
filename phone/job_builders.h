// The phone jobs of the program: reading the game list the game-hall server offers for the
// phone, trying to read the phone's installed apps (which also fetches that list), and the two
// uninstalls (a game installed as a package, a game copied to the phone as a compressed file).
// Each builder starts the job engine's thread and queues one exclusive job whose steps are
// commands of the adb jobs channel. Any thread.
#pragma once

#include <cstdint>
#include <string>

// Job types; exclusive jobs of one type run one at a time.
enum PhoneJobType : int32_t {
  kJobGetGameList = 2,
  kJobTryToGetInstalledApps = 3,
  kJobUninstallPkgApp = 4,
  kJobUninstallCompressApp = 5,
};

// append true: behind the queued jobs; false: ahead of them at the end of the engine's next pass.
void StartGetGameListJob(int32_t parameter, bool append);
// queue false starts the job thread and queues nothing.
void StartTryToGetInstalledAppsJob(int32_t parameter, bool queue);
// The game id comes as its two 32-bit halves; the package name in the system code page.
void StartUninstallPkgAppJob(int32_t parameter, bool append, uint32_t gameIdLow,
                             uint32_t gameIdHigh, const std::string& packageName);
// fileNumber: the compressed game's file number in the phone's folder of compressed apps.
void StartUninstallCompressAppJob(int32_t parameter, bool append, int32_t fileNumber,
                                  uint32_t gameIdLow, uint32_t gameIdHigh);
