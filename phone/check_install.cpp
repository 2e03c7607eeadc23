/*
 * Asks the game-hall server about the phone's installed apps and turns the reply into the phone's
 * game list. RespondCheckInstallApp drives the exchange: checkInstalled_fetchGameList posts the
 * body that BuildCheckInstallRequest encodes from the phone session, then decodes the reply in two
 * layers, first the packet and then the game list inside its body. The list lands in the session's
 * serverGameList, and only a successful fetch lets RebuildPhoneGames carry it into the data model.
 * The logic window is told after that, and the step's answer goes into the packet last.
 */
#include "phone/check_install.h"

#include <windows.h>

#include <ctime>

#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/debug_log.h"
#include "foundation/deployment_settings.h"
#include "foundation/general.h"
#include "phone/job_records.h"
#include "phone/phone_session_state.h"
#include "protocol/hall_records.h"
#include "protocol/web/web_access.h"

namespace {

std::string OrDefault(const std::string& value, const char* fallback) {
  return value.empty() ? std::string(fallback) : value;
}

HallClientInfo ClientInfoFrom(const TBodyHallInfo2PCRsp& hall) {
  HallClientInfo client;
  client.firstClientNumber =
      hall.number != 0 ? static_cast<int16_t>(hall.number) : checkinstall::kDefaultHallNumber;
  client.secondClientNumber =
      hall.device.platform != 0 ? hall.device.platform : checkinstall::kDefaultPlatform;
  // Two cases send the default identifier: an empty one and the one value that is replaced. Any
  // other passes through unchanged.
  client.identifier = hall.firstText == checkinstall::kReplacedIdentifier
                          ? std::string(checkinstall::kDefaultIdentifier)
                          : OrDefault(hall.firstText, checkinstall::kDefaultIdentifier);
  client.number3 = 0;
  client.text4 = OrDefault(hall.secondText, checkinstall::kDefaultSecondText);
  client.screenRes = OrDefault(hall.device.screenRes, checkinstall::kDefaultScreenRes);
  client.number6 = checkinstall::kClientNumber;
  client.clientName = checkinstall::kClientName;
  HallDeviceInfo device;
  device.model = OrDefault(hall.device.model, checkinstall::kDefaultModel);
  device.osVersion = OrDefault(hall.device.osVersion, checkinstall::kDefaultOsVersion);
  device.text4 = checkinstall::kDeviceText4;
  client.devices.push_back(device);
  return client;
}

bool IsListedUpdateType(int16_t updateType) {
  return updateType == UPDATETYPE_UPDATE || updateType == UPDATETYPE_CLOSE ||
         updateType == UPDATETYPE_GREY;
}

TGameInfo PhoneGameFrom(const HallGameInfo& game) {
  TGameInfo info;
  info.gameId = game.gameId;
  info.gameName = game.gameName;
  info.number6 = game.number4;
  info.pkgName = game.pkgName;
  return info;
}

// The phone's game list becomes the server's games that the phone should show.
void RebuildPhoneGames(PhoneSessionState& state, PhoneDataModel* model) {
  if (!model) return;
  mimsa::lock::scoped_lock<> guard(state.gameListLock);
  model->WithGames([&state](std::vector<TGameInfo>& games) {
    // Emptied first, so a server list without games leaves the phone with none instead of the
    // games of an earlier answer.
    games.clear();
    for (const HallGameInfo& game : state.serverGameList.games) {
      if (IsListedUpdateType(game.updateType)) games.push_back(PhoneGameFrom(game));
    }
  });
}

}  // namespace

void BuildCheckInstallRequest(ramo::YvoBytes& body) {
  PhoneSessionState& state = GetPhoneSessionState();
  HallRequest request;
  request.body = EncodeCheckInstallBody(state.GetInstalledApps());
  request.head.command = checkinstall::kCommand;
  // Seconds since 1970, cut to their low 32 bits by the unsigned cast before they take the field's
  // signed type.
  request.head.time = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  request.head.number5 = checkinstall::kHeadTag5;

  HallPacket packet;
  packet.clientInfo = ClientInfoFrom(state.GetHallInfo());
  packet.request = request;
  ramo::YvoWriter writer;
  packet.encode(writer);
  body = writer.getBytes();
}

bool checkInstalled_fetchGameList() {
  CWebAccess web(nullptr, 1, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ramo::YvoBytes body;
  BuildCheckInstallRequest(body);
  std::vector<uint8_t> reply;
  const int32_t result = web.PostForm(GameHallServerUrl(checkinstall::kPath), body, reply);
  // A failed POST returns before serverGameList is touched, so the list of the previous fetch
  // stays.
  if (result != CWebAccess::kOk) {
    DebugLog("jobs", "check-install request failed: %d\n", static_cast<int>(result));
    return false;
  }

  HallGameList& list = GetPhoneSessionState().serverGameList;
  list = HallGameList();
  // An empty reply, or one that is no reply packet, lists no games.
  HallRspPacket rsp;
  if (!reply.empty()) {
    try {
      ramo::YvoReader reader(reply);
      rsp.decode(reader);
    } catch (const ramo::YvoException&) {
      // A decode that throws midway may leave a half-filled packet; a fresh one makes sure the
      // test of the body below finds it empty.
      rsp = HallRspPacket();
    }
  }
  if (rsp.response.body.empty()) return true;
  try {
    ramo::YvoReader reader(rsp.response.body);
    list.decode(reader);
  } catch (const ramo::YvoException& error) {
    // Unlike a reply that is no packet, a body that is present but does not decode fails the step,
    // so the phone's games are not rebuilt from it.
    DebugLog("jobs", "check-install game list does not decode: %s\n", error.what());
    return false;
  }
  // Done once per fetch, on names fresh from the decoder; converting a name a second time would
  // garble characters outside ASCII.
  for (HallGameInfo& game : list.games) Utf8ToAnsi(game.gameName);
  return true;
}

void RespondCheckInstallApp(AppContext* context, KVPacket& packet) {
  PhoneSessionState& state = GetPhoneSessionState();
  const HWND logicWindow = state.logicWindow.load();
  // No record is written on this path, and CJobAction::execute takes a missing record as failed
  // with kFinishNotTaken.
  if (!logicWindow || !IsWindow(logicWindow)) return;

  const bool ok = checkInstalled_fetchGameList();
  if (ok) RebuildPhoneGames(state, context ? context->GetPhoneDataModel() : nullptr);
  // Posted after the rebuild, so on success the new games are in place by the time the window
  // handles the message.
  PostMessageW(logicWindow, CMD_WM_JOB_ACQUIRED_GAME_LSIT, 0, 0);

  ActionResult answer;
  if (ok) {
    answer.code = kActionDone;
  } else {
    answer.code = kActionFailed;
    answer.finishId = checkinstall::kFinishId;
    answer.text = checkinstall::kFailedText;
  }
  packet.SetRecord(kKeyActionResult, answer);
}
