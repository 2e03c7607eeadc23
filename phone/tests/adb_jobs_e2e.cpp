// The uninstall jobs end to end under Wine, driven by adb_jobs_end_to_end.py:
//   adb_jobs_e2e uninstall PHONE_PORT   the job engine, the adb jobs channel, the adb manager and
//                                       the worker with the real client and the server of the
//                                       test's norb.exe copy, connected to the simulated phone;
//                                       four uninstall jobs one after the other: the package
//                                       "com.pelmar.two", the package "com.pelmar.gone", the
//                                       compressed game of file number 5 and the package
//                                       "com.x;reboot"
//   adb_jobs_e2e end                    ends the copy's processes (this test's name only)
// Prints what it saw as key=value lines.
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "adb/command/adb_command_queue.h"
#include "adb/command/adb_commands.h"
#include "adb/manager/adb_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/general.h"
#include "foundation/tests/recording_window.h"
#include "phone/adb_jobs.h"
#include "phone/job_builders.h"
#include "phone/job_engine.h"
#include "phone/phone_session_state.h"
#include "phone/phone_sinks.h"

namespace {

const char kCopyName[] = "norb_jobs_e2e.exe";

// A debug-bridge server answers "host:version" (a bare connect could meet the idle check's own
// probe of the port).
bool ServerAnswers(int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  DWORD timeout = 2000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  char status[4] = {};
  int got = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(s, "000chost:version", 16, 0) == 16) {
    while (got < 4) {
      const int n = recv(s, status + got, 4 - got, 0);
      if (n <= 0) break;
      got += n;
    }
  }
  closesocket(s);
  return got == 4 && memcmp(status, "OKAY", 4) == 0;
}

int Uninstall(int phonePort) {
  wintest::RecordingWindows::Options options;
  options.messages = {CMD_WM_JOB_UNINSTALL_APP_FINISH};
  wintest::RecordingWindows windows(options);
  bustest::ContextBus bus(false);
  ChannelKernelParams params;
  params.notifyWindow = windows.Window(0);
  bus.context->SetStartParams(params);
  CAdbMgr manager(bus.context.get(), windows.Window(0));
  CAdbJobs jobs(bus.context.get(), windows.Window(0));
  bustest::RecordingChannel link(bus.context.get(), CMD_PC2PHONE_BEG, CMD_PC2PHONE_END);
  bustest::RecordingChannel results(bus.context.get(), CMD_ADB2PHONE_BEG, CMD_ADB2PHONE_END);
  RegisterPhoneSinks();
  SetCurrentAppContext(bus.context.get());
  PhoneSessionState& state = GetPhoneSessionState();
  state.logicWindow.store(windows.Window(0));

  auto pump = [&](const std::function<bool()>& done, DWORD ms) {
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < ms) {
      for (int i = 0; i < 8; i++) bus.commMgr->DispatchPass();
      Sleep(5);
    }
    return done();
  };

  StartAdbCommandThread(bus.context.get());
  if (!pump([] { return ServerAnswers(5037); }, 30000)) {
    printf("FAILED no server answers on 5037\n");
    return 1;
  }
  QueueAdbCommand(GetQuotedAdbPath() + " connect 127.0.0.1:" + std::to_string(phonePort), 0, 0, 1,
                  "", "", kAdbRouteNormal, -1);
  const std::string serial = "127.0.0.1:" + std::to_string(phonePort);
  SetAdbDeviceSerialA(serial);
  bool listed = false;
  for (int attempt = 0; attempt < 20 && !listed; attempt++) {
    const size_t before = results.Count();
    QueueAdbDevices(kAdbRouteNormal);
    pump([&] { return results.Count() > before; }, 15000);
    std::string list;
    for (const KVPacketPtr& p : results.Packets()) {
      if (p->commandId == CMD_ADB2PHONE_DEVICES && p->GetString(1, list) &&
          list.find(serial + "\tdevice") != std::string::npos) {
        listed = true;
      }
    }
    if (!listed) Sleep(250);
  }
  printf("listed=%d\n", listed ? 1 : 0);

  // The phone is seen and its link is up: each job runs straight through.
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
  bool ended = listed;
  for (const Job& run : runs) {
    if (!ended) break;
    const size_t before = windows.Count(CMD_WM_JOB_UNINSTALL_APP_FINISH);
    run.start();
    ended = pump([&] { return windows.Count(CMD_WM_JOB_UNINSTALL_APP_FINISH) > before; }, 60000);
    // The job's last step reports the removed game to the hall app.
    pump([&] { return !GetJobManager().hasJobOfType(kJobUninstallPkgApp) &&
                      !GetJobManager().hasJobOfType(kJobUninstallCompressApp); },
         10000);
    const std::vector<wintest::WindowCall> calls = windows.Calls();
    outcomes += std::string(outcomes.empty() ? "" : ",") + run.name + ":" +
                (ended ? std::to_string(calls.back().wParam) : std::string("none"));
  }
  std::string reports;
  for (const KVPacketPtr& p : link.Packets()) {
    JobData job;
    if (p->commandId == CMD_REQUEST_REPORT_UNINSTALL_APP && p->GetRecord(kKeyJobData, job)) {
      reports += (reports.empty() ? "" : ",") + std::to_string(job.id);
    }
  }
  AdbWorkerStopFlag() = 1;
  WaitAdbCommandThread(10000);
  printf("ended=%d\n", ended ? 1 : 0);
  printf("outcomes=%s\n", outcomes.c_str());
  printf("reports=%s\n", reports.c_str());
  fflush(stdout);
  return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  SetAdbExecutableName(kCopyName);
  if (argc >= 3 && strcmp(argv[1], "uninstall") == 0) return Uninstall(atoi(argv[2]));
  if (argc >= 2 && strcmp(argv[1], "end") == 0) {
    printf("ended %d\n", EndAdbServerProcesses());
    return 0;
  }
  return 100;
}
