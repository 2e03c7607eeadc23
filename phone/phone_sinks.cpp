/*
 * Passes what the phone codec and the adb manager report on to the session state or, as a
 * JobEvent, to the job engine. One PhoneSinks object serves both sources, and RegisterPhoneSinks
 * has to run before their reports can arrive here.
 */
#include "phone/phone_sinks.h"

#include "phone/job_engine.h"
#include "phone/phone_session_state.h"

// The codec names the engine's kinds without depending on it.
static_assert(kPhoneEventGameList == kJobEventGameList, "event kinds");
static_assert(kPhoneEventHallInfo == kJobEventHallInfo, "event kinds");
static_assert(kPhoneEventInstalledApps == kJobEventInstalledApps, "event kinds");
static_assert(kPhoneEventUninstallReport == kJobEventUninstallReport, "event kinds");
static_assert(CAdbMgr::kAdbFlagSlots == PhoneSessionState::kAdbFlagCount, "adb flag slots");

void PhoneSinks::SetInstalledApps(const std::vector<InstalledAppInfo>& apps) {
  state_.SetInstalledApps(apps);
}

void PhoneSinks::SetHallInfo(const TBodyHallInfo2PCRsp& info) { state_.SetHallInfo(info); }

void PhoneSinks::OnPhoneGameAdded(const TGameBrief& brief) { state_.onPhoneGameAdded(brief); }

void PhoneSinks::OnPhoneGameRemoved(int64_t gameId) {
  // Splits the id into the halves that onPhoneGameRemoved joins again: 4294967301 becomes low 5,
  // high 1.
  const uint64_t id = static_cast<uint64_t>(gameId);
  state_.onPhoneGameRemoved(static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32));
}

void PhoneSinks::PostJobEvent(int32_t requestId, PhoneReplyEvent kind) {
  JobEvent event;
  event.id = requestId;
  // Copied without translation, which is right only while the asserts above hold.
  event.kind = kind;
  postEvent_(event);
}

void PhoneSinks::SetAdbFlag(int slot) {
  // A slot outside the array is ignored. Flags are only set here; clearing is left to reset.
  if (slot >= 0 && slot < PhoneSessionState::kAdbFlagCount) state_.adbFlags[slot] = true;
}

void PhoneSinks::PostAdbJobResult(int32_t jobId, uint32_t status, const std::string& output) {
  JobEvent event;
  event.id = jobId;
  event.kind = kJobEventAdbResult;
  event.data.value = status;
  event.data.text = output;
  postEvent_(event);
}

void RegisterPhoneSinks() {
  // Static because both registrations receive its address, which must stay valid after this
  // function returns.
  static PhoneSinks sinks(GetPhoneSessionState(),
                          [](const JobEvent& event) { GetJobManager().postEvent(event); });
  SetPhoneCodecSink(&sinks);
  SetAdbManagerSink(&sinks);
}
