// The phone layer's side of the sinks that the phone codec (protocol/) and the adb manager
// (adb/) report to: their results go into the phone session state and, as events, to the job
// engine, both of which live here above them.
#pragma once

#include <functional>

#include "adb/manager/adb_mgr.h"
#include "phone/job_records.h"
#include "protocol/phone_codec.h"

class PhoneSessionState;

class PhoneSinks : public PhoneCodecSink, public AdbManagerSink {
 public:
  using PostEvent = std::function<void(const JobEvent&)>;
  PhoneSinks(PhoneSessionState& state, PostEvent postEvent)
      : state_(state), postEvent_(std::move(postEvent)) {}

  // Phone codec.
  void SetInstalledApps(const std::vector<InstalledAppInfo>& apps) override;
  void SetHallInfo(const TBodyHallInfo2PCRsp& info) override;
  void OnPhoneGameAdded(const TGameBrief& brief) override;
  void OnPhoneGameRemoved(int64_t gameId) override;
  void PostJobEvent(int32_t requestId, PhoneReplyEvent kind) override;

  // Adb manager.
  void SetAdbFlag(int slot) override;
  void PostAdbJobResult(int32_t jobId, uint32_t status, const std::string& output) override;

 private:
  PhoneSessionState& state_;
  PostEvent postEvent_;
};

// Registers the sinks of the process (GetPhoneSessionState, GetJobManager) with the codec and the
// adb manager. Whoever starts the phone channels calls it once, before they run.
void RegisterPhoneSinks();
