/*
 * Holds the state of the connected phone that several threads share, and turns its game notices
 * into list changes and page messages. Single flags are atomics, the reported records are copied
 * in and out under reportLock_, and the game list is changed under gameListLock. A notice first
 * fetches the model and id base through the logic window's context, then edits the list, then
 * posts a page command to the main window.
 */
#include "phone/phone_session_state.h"

#include <algorithm>

#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/general.h"
#include "foundation/window_messages.h"

std::wstring PhonePageIdText(int64_t gameId, uint64_t gameIdBase) {
  if (static_cast<uint64_t>(gameId) < gameIdBase) return std::to_wstring(gameId);
  // With a base of 1000, id 1005 gives "5" and id 999 stays "999". The subtraction wraps at 32
  // bits, so an id 0x80000000 above the base gives "-2147483648".
  const int32_t relative = static_cast<int32_t>(static_cast<uint32_t>(gameId) -
                                                static_cast<uint32_t>(gameIdBase));
  return std::to_wstring(relative);
}

PhoneSessionState::PhoneSessionState() {
  // The array has no initialiser in the class, unlike the other flags, so its slots get their
  // first value here.
  for (std::atomic<bool>& flag : adbFlags) flag.store(false);
  // The flags as a reset leaves them; nothing is posted this early.
  adbFlags[0].store(true);
  adbFlags[1].store(true);
}

void PhoneSessionState::SetHallInfo(const TBodyHallInfo2PCRsp& info) {
  mimsa::lock::scoped_lock<> guard(reportLock_);
  hallInfo_ = info;
}

TBodyHallInfo2PCRsp PhoneSessionState::GetHallInfo() {
  mimsa::lock::scoped_lock<> guard(reportLock_);
  // The returned copy is made before the guard is destroyed, so it is still covered by the lock.
  return hallInfo_;
}

void PhoneSessionState::SetInstalledApps(const std::vector<InstalledAppInfo>& apps) {
  mimsa::lock::scoped_lock<> guard(reportLock_);
  installedApps_ = apps;
}

std::vector<InstalledAppInfo> PhoneSessionState::GetInstalledApps() {
  mimsa::lock::scoped_lock<> guard(reportLock_);
  return installedApps_;
}

void PhoneSessionState::SetPhoneModelName(const std::string& name) {
  mimsa::lock::scoped_lock<> guard(reportLock_);
  phoneModelName_ = name;
}

std::string PhoneSessionState::GetPhoneModelName() {
  mimsa::lock::scoped_lock<> guard(reportLock_);
  return phoneModelName_;
}

void PhoneSessionState::reset() {
  adbFlags[0].store(true);
  adbFlags[1].store(true);
  adbFlags[kAdbReadySlot].store(false);
  forwardFlag.store(false);
  serviceStartedFlag.store(false);
  connectionRequestedFlag.store(false);
  serviceConnectionFlag.store(false);
  // The flags are already cleared when the command is posted, so its handler does not run against
  // the old ones.
  AppContext* context = CurrentAppContext();
  if (context && context->GetCommMgr()) {
    context->GetCommMgr()->Post(ConnInfo(), CMD_DESTROY_CONNECTION, KVPacketPtr(new KVPacket));
  }
}

namespace {

// The model and the base of the stored start reply, when the logic window exists.
PhoneDataModel* NoticeModel(uint64_t& gameIdBase) {
  // gameIdBase is written only when a model is returned. The pointer is borrowed from the context
  // and must not be deleted.
  AppContext* context = LogicWindowContext();
  if (!context || !context->GetPhoneDataModel()) return nullptr;
  gameIdBase = context->GetStartRsp().gameIdBase;
  return context->GetPhoneDataModel();
}

PageCmdArgs* NewPageArgs(const std::wstring& pageId, const std::wstring& status) {
  PageCmdArgs* args = new PageCmdArgs;
  args->a1 = pageId;
  args->a2 = status;
  return args;
}

}  // namespace

void PhoneSessionState::onPhoneGameAdded(TGameBrief brief) {
  uint64_t base = 0;
  PhoneDataModel* model = NoticeModel(base);
  if (!model) return;
  mimsa::lock::scoped_lock<> guard(gameListLock);
  TGameInfo game;
  game.gameId = brief.gameId;
  game.gameName = brief.gameName;
  Utf8ToAnsi(game.gameName);
  game.number6 = brief.number;
  game.pkgName = brief.pkgName;
  game.state = 2;
  bool known = false;
  // Lookup and insertion share one WithGames call. A game already known by id or package name
  // keeps its stored entry; only its page row is refreshed.
  model->WithGames([&](std::vector<TGameInfo>& games) {
    known = std::any_of(games.begin(), games.end(), [&](const TGameInfo& g) {
      return g.gameId == brief.gameId || g.pkgName == brief.pkgName;
    });
    if (!known) games.insert(games.begin(), game);
  });
  const std::wstring pageId = PhonePageIdText(brief.gameId, base);
  const std::wstring status = brief.number > 0 ? L"9" : L"0";
  PostRecordAsWParam(mainWindow.load(), known ? WM_MAIN_PAGE_CMD_UPDATE : WM_MAIN_PAGE_CMD_APPEND,
                     NewPageArgs(pageId, status));
}

void PhoneSessionState::onPhoneGameRemoved(uint32_t gameIdLow, uint32_t gameIdHigh) {
  uint64_t base = 0;
  PhoneDataModel* model = NoticeModel(base);
  if (!model) return;
  mimsa::lock::scoped_lock<> guard(gameListLock);
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 5 give 4294967301.
  const int64_t gameId =
      static_cast<int64_t>((static_cast<uint64_t>(gameIdHigh) << 32) | gameIdLow);
  bool found = false;
  model->WithGames([&](std::vector<TGameInfo>& games) {
    auto it = std::find_if(games.begin(), games.end(),
                           [&](const TGameInfo& g) { return g.gameId == gameId; });
    if (it == games.end()) return;
    found = true;
    games.erase(it);
  });
  // Posted only if an entry was erased, so a repeated notice sends no second delete.
  if (found) {
    PostRecordAsWParam(mainWindow.load(), WM_MAIN_PAGE_CMD_DELETE,
                       NewPageArgs(PhonePageIdText(gameId, base), std::wstring()));
  }
}

PhoneSessionState& GetPhoneSessionState() {
  // Built on the first call, so a static initialiser elsewhere that calls this earlier still gets
  // a finished object.
  static PhoneSessionState state;
  return state;
}

namespace {
// Built before the program's entry runs, before any window or channel can reach it.
[[maybe_unused]] PhoneSessionState& g_builtAtStart = GetPhoneSessionState();
}  // namespace
