// CAdbJobs: the channel that carries out the steps of the phone jobs. The job engine hands it each
// step and finish command with Dispatch, so every handler runs on the job thread inside the
// engine's pass. Request steps check a flag of the phone session, queue an adb job call or hand a
// request to the phone link; response steps read the adb result the engine delivered; finish
// commands receive a whole job's outcome. Every step answers with an ActionResult under key 38.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/channel.h"
#include "foundation/statemachine.h"

// Fixed values of the handlers.
namespace adbjobs {

constexpr wchar_t kForwardLocalPort[] = L"13628";
constexpr wchar_t kForwardRemotePort[] = L"13411";
constexpr char kCompressedAppsFolder[] = "/sdcard/.Pelmar";
constexpr char kRemoveCompressedAppFormat[] = " shell rm -R %s/%d";
constexpr size_t kRemoveCommandBuffer = 128;

// Packet keys besides the engine's 36-38.
constexpr int32_t kKeyRequestId = 35;   // the phone link's request id: the waiting step's id
constexpr int32_t kKeyFromJob = 41;     // 1: the phone link posts no notice of the opened link

// Finish ids of this channel.
constexpr int32_t kFinishAdbFailed = 3;        // status 1, "error:" in the output, no result
constexpr int32_t kFinishNoDevice = 333;       // no device in the "device" state
constexpr int32_t kFinishNoModel = 66666;      // the model query printed nothing
constexpr char kNoModelText[] = "responseDeviceModel() adbResultString empty.";
constexpr char kAdbErrorMarker[] = "error:";
constexpr char kUninstallSuccess[] = "Success";
constexpr char kDeviceState[] = "device";

// How long a request step waits for the hall app's link (ms).
constexpr int64_t kGameListLinkWaitMs = 3000;
constexpr int64_t kHallInfoLinkWaitMs = 2000;
constexpr int64_t kCheckInstallLinkWaitMs = 2000;
constexpr int64_t kReportUninstallLinkWaitMs = 3000;

}  // namespace adbjobs

class CAdbJobs : public CChannel {
 public:
  enum FSM_STATE { kWorking = 0, kEnded = 1 };
  using Machine = mimsa::flowcontrol::packet_statemachine<CAdbJobs>;

  // The logic window handle is taken and not used: the handlers read the windows of the phone
  // session state.
  explicit CAdbJobs(BusContext* context, HWND logicWindow = nullptr);

  // Hands the command to the state machine; false once the machine has ended. Nothing thrown
  // inside gets out.
  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override;

  FSM_STATE State() const { return fsm_.current_state(); }

 private:
  void InitTransitions();

  // Request steps.
  void waitForAdbEnvironmentAvailable(KVPacketPtr& packet);
  void requestDeviceList(KVPacketPtr& packet);
  void requestDeviceModel(KVPacketPtr& packet);
  void requestDeviceStorage(KVPacketPtr& packet);
  void requestKeepalive(KVPacketPtr& packet);
  void requestForward(KVPacketPtr& packet);
  void requestStartService(KVPacketPtr& packet);
  void waitForLegacyServiceConnection(KVPacketPtr& packet);
  void createServiceConnection(KVPacketPtr& packet);
  void requestGameList(KVPacketPtr& packet);
  void requestHallInfo2Try(KVPacketPtr& packet);
  void requestHallInfo2(KVPacketPtr& packet);
  void requestCheckInstallAppTry(KVPacketPtr& packet);
  void requestCheckInstallApp(KVPacketPtr& packet);
  void requestUninstallPkgApp(KVPacketPtr& packet);
  void requestUninstallCompressApp(KVPacketPtr& packet);
  void requestReportUninstallApp(KVPacketPtr& packet);

  // Response steps.
  void responseDeviceList(KVPacketPtr& packet);
  void responseDeviceModel(KVPacketPtr& packet);
  void responseDeviceStorage(KVPacketPtr& packet);
  void responseForward(KVPacketPtr& packet);
  void responseStartService(KVPacketPtr& packet);
  void responseUninstallPkgApp(KVPacketPtr& packet);
  void responseUninstallCompressApp(KVPacketPtr& packet);
  void responseCheckInstallApp(KVPacketPtr& packet);
  // The hall app's replies, stored by the phone codec: nothing to read.
  void responseDone(KVPacketPtr& packet);

  // Finish commands.
  void getGameListFinish(KVPacketPtr& packet);
  void tryToGetInstalledAppsFinish(KVPacketPtr& packet);
  void finishNothingFurther(KVPacketPtr& packet);

  // The adb result of a response step: ok, or the step answered failed (finish id 3, the output
  // or empty as the text). The output is the delivered text.
  bool parseAdbJobResult(KVPacketPtr& packet, std::string& output);
  // Posts the command to the phone link with a copy of the step's packet.
  void PostToPhoneLink(uint32_t command, KVPacketPtr& packet);

  Machine fsm_{kWorking, kEnded};
};
