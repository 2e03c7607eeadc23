// The check-install request: once a job has the phone's installed apps, it asks the game-hall
// server which games it offers for that phone and those apps, keeps the answer as the session's
// server game list and rebuilds the phone's game list from the games marked for update, closed
// or grey. Runs on the job thread; the POST blocks it until the exchange ends.
#pragma once

#include <cstdint>

#include "foundation/kv_packet.h"
#include "protocol/yvo.h"

class AppContext;

// The fixed values of the request, kept here and nowhere else. They name this client to the
// server and stand in for what the phone has not reported.
namespace checkinstall {

constexpr char kPath[] = "/trelohall/m";
constexpr uint16_t kCommand = 6;       // request head, tag 0
constexpr uint32_t kHeadTag5 = 999;    // request head, tag 5

constexpr int16_t kDefaultHallNumber = 3;      // client tag 0
constexpr int16_t kDefaultPlatform = 5;        // client tag 1
constexpr char kDefaultIdentifier[] = "1213621180";   // client tag 2
constexpr char kReplacedIdentifier[] = "1213621173";  // sent as kDefaultIdentifier
constexpr char kDefaultSecondText[] = "20003";        // client tag 4
constexpr char kDefaultScreenRes[] = "480_800";       // client tag 5
constexpr int64_t kClientNumber = 12345678;           // client tag 6
constexpr char kClientName[] = "pcHelper";            // client tag 7
constexpr char kDefaultModel[] = "Nexus One";         // device tag 0
constexpr char kDefaultOsVersion[] = "10";            // device tag 1
constexpr char kDeviceText4[] = "160_160";            // device tag 4

// The step's failure when the server could not be asked or answered nothing usable.
constexpr int32_t kFinishId = 7777777;
constexpr char kFailedText[] = "checkInstalled_fetchGameList() Failed.";

}  // namespace checkinstall

// The request body (a HallPacket) from the phone session's hall information and installed apps.
void BuildCheckInstallRequest(ramo::YvoBytes& body);

// Posts the request to the game-hall server and decodes its game list into the phone session's
// server game list (names converted from UTF-8 to the system code page). True on success,
// which includes a status-200 reply that is empty or no reply packet at all (no games).
bool checkInstalled_fetchGameList();

// The check-install step: asks the server, rebuilds the phone's game list in the context's
// phone data model on success, tells the logic window (CMD_WM_JOB_ACQUIRED_GAME_LSIT) either
// way and answers under key 38. While the logic window does not exist it returns at once and
// answers nothing.
void RespondCheckInstallApp(AppContext* context, KVPacket& packet);
