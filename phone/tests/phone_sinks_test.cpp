// The phone layer's sinks: what the codec and the adb manager report reaches the session state
// and the job engine as the engine's events.
#include <gtest/gtest.h>

#include <vector>

#include "adb/manager/adb_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/tests/bus_test_support.h"
#include "phone/job_engine.h"
#include "phone/phone_session_state.h"
#include "phone/phone_sinks.h"

namespace {

// Checks that replies and adb results passed to the sinks are stored in a session state and come
// out as job events. The first two tests use this harness, which has its own state and collects
// events in a vector; the last goes through the process-wide registration and a real bus message.
// The sinks hold on to the state and a callback capturing this harness, so both members must be
// declared before them and the harness must stay where it was built.
struct Harness {
  PhoneSessionState state;
  std::vector<JobEvent> events;
  PhoneSinks sinks{state, [this](const JobEvent& e) { events.push_back(e); }};
};

TEST(PhoneSinks, RepliesReachTheSessionStateAndTheirEventsTheEngine) {
  Harness h;
  std::vector<InstalledAppInfo> apps = {{"com.a", "1"}, {"com.b", "2.0"}};
  h.sinks.SetInstalledApps(apps);
  ASSERT_EQ(h.state.GetInstalledApps().size(), 2u);
  EXPECT_EQ(h.state.GetInstalledApps()[1].ver, "2.0");
  TBodyHallInfo2PCRsp hall;
  // A negative number shows that the sign survives the trip into the state.
  hall.device.model = "model-x";
  hall.number = -3;
  h.sinks.SetHallInfo(hall);
  EXPECT_EQ(h.state.GetHallInfo().device.model, "model-x");
  EXPECT_EQ(h.state.GetHallInfo().number, -3);

  struct Row {
    PhoneReplyEvent kind;
    int32_t engineKind;
  };
  const Row rows[] = {{kPhoneEventGameList, kJobEventGameList},
                      {kPhoneEventHallInfo, kJobEventHallInfo},
                      {kPhoneEventInstalledApps, kJobEventInstalledApps},
                      {kPhoneEventUninstallReport, kJobEventUninstallReport}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.engineKind);
    // Emptied for each row, so the size check proves one post gives exactly one event.
    h.events.clear();
    h.sinks.PostJobEvent(41, row.kind);
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].id, 41);
    EXPECT_EQ(h.events[0].kind, row.engineKind);
  }
}

TEST(PhoneSinks, AdbResultsSetTheirFlagAndBecomeAdbResultEvents) {
  Harness h;
  // Start from known values, so a flag found true can only come from the calls below.
  for (int slot = 0; slot < PhoneSessionState::kAdbFlagCount; ++slot) h.state.adbFlags[slot] = false;
  h.sinks.SetAdbFlag(1);
  // One past the last slot, then one below the first: neither may disturb a valid flag.
  h.sinks.SetAdbFlag(PhoneSessionState::kAdbFlagCount);
  h.sinks.SetAdbFlag(-1);
  EXPECT_FALSE(h.state.adbFlags[0]);
  EXPECT_TRUE(h.state.adbFlags[1]);
  EXPECT_FALSE(h.state.adbFlags[2]);
  h.sinks.PostAdbJobResult(7, 1, "error: closed");
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0].id, 7);
  EXPECT_EQ(h.events[0].kind, kJobEventAdbResult);
  EXPECT_EQ(h.events[0].data.value, 1u);
  EXPECT_EQ(h.events[0].data.text, "error: closed");
}

// Registered, the process's own session state takes what the adb manager reports.
TEST(PhoneSinks, OnceRegisteredTheAdbManagerSetsTheSessionsFlag) {
  RegisterPhoneSinks();
  // The session state outlives a single test, so an earlier true would make the final check pass
  // by itself.
  GetPhoneSessionState().adbFlags[PhoneSessionState::kAdbReadySlot] = false;
  bustest::Bus bus;
  CAdbMgr mgr(bus.context.get(), nullptr);
  KVPacketPtr p(new KVPacket);
  p->SetInt32(0, 0);
  p->SetString(1, "device");
  p->SetInt32(39, 3);
  // Key 40 carries the slot whose flag is checked after the dispatch pass.
  p->SetInt32(40, PhoneSessionState::kAdbReadySlot);
  bus.commMgr->Post(ConnInfo(), CMD_JOB_ADB_RESULT, p);
  bus.commMgr->DispatchPass();
  EXPECT_TRUE(GetPhoneSessionState().adbFlags[PhoneSessionState::kAdbReadySlot]);
  // Jobs and sinks are process-wide; leaving them set would let this test affect later ones.
  GetJobManager().clear();
  SetPhoneCodecSink(nullptr);
  SetAdbManagerSink(nullptr);
}

}  // namespace
