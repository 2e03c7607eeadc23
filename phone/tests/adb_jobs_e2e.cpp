// The phone jobs end to end under Wine, driven by adb_jobs_end_to_end.py. The job engine, the
// adb jobs channel, the adb manager (with the phone sinks) and the worker with the real client
// and the server of the test's norb.exe copy, connected to the simulated phone:
//   adb_jobs_e2e uninstall PHONE_PORT   four uninstall jobs one after the other: the package
//                                       "com.pelmar.two", the package "com.pelmar.gone", the
//                                       compressed game of file number 5 and the package
//                                       "com.x;reboot"; a stand-in takes the phone link's part
//   adb_jobs_e2e connect PHONE_PORT SERVER   with the phone link and the game-hall server SERVER
//                                       ("127.0.0.1:port"): the installed-apps job as at a USB
//                                       connect, then a game-list job
//   adb_jobs_e2e silent PHONE_PORT SERVER   the same while the hall app does not answer its hall
//                                       information: both jobs time out
//   adb_jobs_e2e end                    ends the copy's processes (this test's name only)
// Prints what it saw as key=value lines.
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adb/command/adb_command_queue.h"
#include "adb/command/adb_commands.h"
#include "adb/command/tests/adb_server_probe.h"
#include "adb/manager/adb_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/comm_mgr.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/deployment_settings.h"
#include "foundation/general.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/recording_window.h"
#include "phone/adb_jobs.h"
#include "phone/job_builders.h"
#include "phone/job_engine.h"
#include "phone/pc2phone.h"
#include "phone/phone_session_state.h"
#include "phone/phone_sinks.h"

namespace {

const char kCopyName[] = "norb_jobs_e2e.exe";

std::string ConfigFolder() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  const std::string path = std::string(base) + "pm_adb_jobs_e2e_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(path.c_str(), nullptr);
  return path;
}

wintest::RecordingWindows::Options WindowOptions() {
  wintest::RecordingWindows::Options options;
  options.names = {L"logic", L"main"};
  options.messages = {CMD_WM_JOB_ACQUIRED_GAME_LSIT, CMD_WM_JOB_UNINSTALL_APP_FINISH,
                      WM_MAIN_PHONE_CONNECTING};
  return options;
}

// The program's channels on a bus whose dispatcher runs on a thread of its own.
struct Harness {
  explicit Harness(bool withPhoneLink) {
    commMgr.reset(new CCommMgr(0, "", 0, "", ""));
    context.reset(new AppContext(commMgr.get(), ConfigFolder()));
    commMgr->SetContext(context.get());
    ChannelKernelParams params;
    params.notifyWindow = windows.Window(0);
    params.mainWindow = windows.Window(1);
    context->SetStartParams(params);
    manager.reset(new CAdbMgr(context.get(), windows.Window(0)));
    jobs.reset(new CAdbJobs(context.get(), windows.Window(0)));
    if (withPhoneLink) {
      phoneLink.reset(new CPC2Phone(context.get(), windows.Window(0)));
    } else {
      linkStandIn.reset(new bustest::RecordingChannel(context.get(), CMD_PC2PHONE_BEG, CMD_PC2PHONE_END));
    }
    bringUp.reset(new bustest::RecordingChannel(context.get(), CMD_ADB2PHONE_BEG, CMD_ADB2PHONE_END));
    RegisterPhoneSinks();
    SetCurrentAppContext(context.get());
    PhoneSessionState& state = GetPhoneSessionState();
    state.logicWindow.store(windows.Window(0));
    state.mainWindow.store(windows.Window(1));
    dispatcher = std::thread([this] { commMgr->DispatchLoop(); });
  }
  ~Harness() {
    AdbWorkerStopFlag() = 1;
    WaitAdbCommandThread(10000);
    GetJobManager().clear();
    commMgr->RequestStop();
    dispatcher.join();
  }

  // Starts the worker, connects the phone and waits until adb lists it as a device.
  bool ConnectPhone(int phonePort) {
    StartAdbCommandThread(context.get());
    if (!bustest::WaitUntil([] { return AdbServerAnswers(5037); }, 30000)) {
      printf("FAILED no server answers on 5037\n");
      return false;
    }
    QueueAdbCommand(GetQuotedAdbPath() + " connect 127.0.0.1:" + std::to_string(phonePort), 0, 0, 1,
                    "", "", kAdbRouteNormal, -1);
    const std::string serial = "127.0.0.1:" + std::to_string(phonePort);
    SetAdbDeviceSerialA(serial);
    for (int attempt = 0; attempt < 20; attempt++) {
      const size_t before = bringUp->Count();
      QueueAdbDevices(kAdbRouteNormal);
      bustest::WaitUntil([&] { return bringUp->Count() > before; }, 15000);
      std::string list;
      for (const KVPacketPtr& p : bringUp->Packets()) {
        if (p->commandId == CMD_ADB2PHONE_DEVICES && p->GetString(1, list) &&
            list.find(serial + "\tdevice") != std::string::npos) {
          printf("listed=1\n");
          return true;
        }
      }
      Sleep(250);
    }
    printf("listed=0\n");
    return false;
  }

  size_t Count(UINT message, size_t window = 0) { return windows.Count(message, window); }
  std::vector<KVPacketPtr> BringUp(uint32_t command) {
    std::vector<KVPacketPtr> out;
    for (const KVPacketPtr& p : bringUp->Packets()) {
      if (p->commandId == command) out.push_back(p);
    }
    return out;
  }
  bool JobsIdle() {
    CJobManager& engine = GetJobManager();
    for (int32_t type : {kJobGetGameList, kJobTryToGetInstalledApps, kJobUninstallPkgApp,
                         kJobUninstallCompressApp}) {
      if (engine.hasJobOfType(type)) return false;
    }
    return true;
  }

  wintest::RecordingWindows windows{WindowOptions()};
  std::unique_ptr<CCommMgr> commMgr;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<CAdbMgr> manager;
  std::unique_ptr<CAdbJobs> jobs;
  std::unique_ptr<CPC2Phone> phoneLink;
  std::unique_ptr<bustest::RecordingChannel> linkStandIn;
  std::unique_ptr<bustest::RecordingChannel> bringUp;
  std::thread dispatcher;
};

std::string Flags() {
  PhoneSessionState& s = GetPhoneSessionState();
  return std::to_string(s.forwardFlag.load()) + std::to_string(s.serviceStartedFlag.load()) +
         std::to_string(s.connectionRequestedFlag.load()) + std::to_string(s.serviceConnectionFlag.load());
}

int Uninstall(int phonePort) {
  Harness h(false);
  if (!h.ConnectPhone(phonePort)) return 1;
  // The phone is seen and its link is up: each job runs straight through.
  PhoneSessionState& state = GetPhoneSessionState();
  state.adbFlags[PhoneSessionState::kAdbReadySlot].store(true);
  state.serviceConnectionFlag.store(true);
  struct Job {
    const char* name;
    std::function<void()> start;
  } runs[] = {
      {"present", [] { StartUninstallPkgAppJob(0, true, 7, 1, "com.pelmar.two"); }},
      {"absent", [] { StartUninstallPkgAppJob(0, true, 8, 1, "com.pelmar.gone"); }},
      {"compressed", [] { StartUninstallCompressAppJob(0, true, 5, 9, 1); }},
      {"hostile", [] { StartUninstallPkgAppJob(0, true, 10, 1, "com.x;reboot"); }},
  };
  std::string outcomes;
  bool ended = true;
  for (const Job& run : runs) {
    const size_t before = h.Count(CMD_WM_JOB_UNINSTALL_APP_FINISH);
    run.start();
    ended = bustest::WaitUntil([&] { return h.Count(CMD_WM_JOB_UNINSTALL_APP_FINISH) > before; }, 60000);
    // The job's last step reports the removed game to the hall app.
    bustest::WaitUntil([&] { return h.JobsIdle(); }, 10000);
    if (!ended) break;
    outcomes += std::string(outcomes.empty() ? "" : ",") + run.name + ":" +
                std::to_string(h.windows.Calls().back().wParam);
  }
  std::string reports;
  for (const KVPacketPtr& p : h.linkStandIn->Packets()) {
    JobData job;
    if (p->commandId == CMD_REQUEST_REPORT_UNINSTALL_APP && p->GetRecord(kKeyJobData, job)) {
      reports += (reports.empty() ? "" : ",") + std::to_string(job.id);
    }
  }
  printf("ended=%d\n", ended ? 1 : 0);
  printf("outcomes=%s\n", outcomes.c_str());
  printf("reports=%s\n", reports.c_str());
  fflush(stdout);
  return ended ? 0 : 1;
}

int PhoneJobs(int phonePort, const char* server, bool silent) {
  DeploymentSettings settings;
  settings.gameHallServer = server;
  SetDeploymentSettings(settings);
  Harness h(true);
  if (!h.ConnectPhone(phonePort)) return 1;

  // As the logic window at a USB connect, once adb sees the phone.
  PhoneSessionState& state = GetPhoneSessionState();
  state.reset();
  state.adbFlags[PhoneSessionState::kAdbReadySlot].store(true);
  StartTryToGetInstalledAppsJob(0, true);
  bool ended = bustest::WaitUntil([&] { return !h.BringUp(CMD_ADB2PHONE_DEVICE_READY).empty(); }, 60000);
  ActionResult outcome;
  if (ended) h.BringUp(CMD_ADB2PHONE_DEVICE_READY)[0]->GetRecord(kKeyActionResult, outcome);
  printf("installed_finish=%d\n", outcome.finishId);
  printf("installed_flags=%s\n", Flags().c_str());
  printf("connecting=%u\n", static_cast<unsigned>(h.Count(WM_MAIN_PHONE_CONNECTING, 1)));
  printf("game_list_notices=%u\n", static_cast<unsigned>(h.Count(CMD_WM_JOB_ACQUIRED_GAME_LSIT)));
  std::string games;
  for (const TGameInfo& game : h.context->GetPhoneDataModel()->GetGames()) {
    games += (games.empty() ? "" : ",") + std::to_string(game.gameId) + ":" + game.pkgName;
  }
  printf("games=%s\n", games.c_str());

  // The bring-up goes on as it does after the device-ready notice: the hall service started and
  // its link up. A failed installed-apps job has queued a game-list job of its own; otherwise the
  // main window's timer asks for one.
  state.serviceStartedFlag.store(true);
  state.serviceConnectionFlag.store(true);
  const size_t notices = h.Count(CMD_WM_JOB_ACQUIRED_GAME_LSIT);
  if (!silent) StartGetGameListJob(1, true);
  // Silent: the game-list job the failure queued (not counted while it waits to go in front)
  // ends by its time-out, which clears the link flag set just now.
  const bool listEnded = bustest::WaitUntil(
      [&] {
        return h.JobsIdle() && (silent ? !state.serviceConnectionFlag.load()
                                       : h.Count(CMD_WM_JOB_ACQUIRED_GAME_LSIT) > notices);
      },
      60000);
  printf("list_ended=%d\n", listEnded ? 1 : 0);
  printf("list_notices=%u\n", static_cast<unsigned>(h.Count(CMD_WM_JOB_ACQUIRED_GAME_LSIT) - notices));
  printf("list_flags=%s\n", Flags().c_str());
  fflush(stdout);
  return ended && listEnded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  SetAdbExecutableName(kCopyName);
  if (argc >= 3 && strcmp(argv[1], "uninstall") == 0) return Uninstall(atoi(argv[2]));
  if (argc >= 4 && strcmp(argv[1], "connect") == 0) return PhoneJobs(atoi(argv[2]), argv[3], false);
  if (argc >= 4 && strcmp(argv[1], "silent") == 0) return PhoneJobs(atoi(argv[2]), argv[3], true);
  if (argc >= 2 && strcmp(argv[1], "end") == 0) {
    printf("ended %d\n", EndAdbServerProcesses());
    return 0;
  }
  return 100;
}
