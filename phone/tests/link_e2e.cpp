// The hall bring-up end to end through the real phone link, under Wine, driven by
// link_end_to_end.py:
//   link_e2e run PHONE_PORT CONFIG_DIR   the bring-up channel, the phone link channel and the
//                                        worker with the real client and the server of the test's
//                                        norb.exe copy, connected to the simulated phone, whose
//                                        "tcp:13411" the driver relays to the simulated hall app;
//                                        "downloadappinfo" goes to CONFIG_DIR
//   link_e2e end                         ends the copy's processes (this test's name only)
// The run ends when the phone is ready, the hall download was asked for or the bring-up gave up,
// or after 90 s, and prints what it saw as key=value lines.
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adb/command/adb_command_queue.h"
#include "adb/command/adb_commands.h"
#include "adb/command/tests/adb_server_probe.h"
#include "foundation/command_ids.h"
#include "foundation/comm_mgr.h"
#include "foundation/context/app_context.h"
#include "foundation/general.h"
#include "foundation/process_values.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/recording_window.h"
#include "phone/adb2phone.h"
#include "phone/pc2phone.h"
#include "phone/phone_session_state.h"

namespace {

const char kCopyName[] = "norb_link_e2e.exe";

std::string Joined(const std::vector<uint32_t>& values) {
  std::string out;
  for (uint32_t v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

int Run(int phonePort, const std::string& configDir) {
  wintest::RecordingWindows::Options options;
  options.names = {L"logic", L"main"};
  options.messages = {WM_UIDLG_COMMAND, WM_MAIN_DEVICE_OFFLINE};
  wintest::RecordingWindows windows(options);
  CCommMgr bus(0, "", 0, "", "");
  AppContext context(&bus, configDir);
  bus.SetContext(&context);
  ChannelKernelParams params;
  params.notifyWindow = windows.Window(0);
  params.mainWindow = windows.Window(1);
  context.SetStartParams(params);
  StartRspInfo rsp;
  rsp.hallVersionText = "30";  // the simulated hall app reports 30: recent
  context.SetStartRsp(rsp);
  SetPhoneSdkLevel(0);

  CPC2Phone link(&context, windows.Window(0));
  bustest::RecordingChannel download(&context, 768, 777);
  CAdb2Phone channel(&context, windows.Window(0), windows.Window(1));

  auto pump = [&](const std::function<bool()>& done, DWORD ms) {
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < ms) {
      for (int i = 0; i < 8; i++) bus.DispatchPass();
      Sleep(5);
    }
    return done();
  };

  StartAdbCommandThread(&context);
  if (!pump([] { return AdbServerAnswers(5037); }, 30000)) {
    printf("FAILED no server answers on 5037\n");
    return 1;
  }
  // The connect runs before the devices query of the start: the worker keeps the order.
  QueueAdbCommand(GetQuotedAdbPath() + " connect 127.0.0.1:" + std::to_string(phonePort), 0, 0, 1,
                  "", "", kAdbRouteNormal, -1);
  bus.Post(ConnInfo(), CMD_ADB2PHONE_START, KVPacketPtr(new KVPacket));
  const bool ended = pump(
      [&] {
        return !windows.Commands(CMD_WIN_PHONE_READY).empty() || download.Count() > 0 ||
               !windows.Commands(CMD_WIN_PHONE_RETRY).empty();
      },
      90000);
  Sleep(200);  // what the window thread still has to take in
  AdbWorkerStopFlag() = 1;
  WaitAdbCommandThread(10000);

  std::vector<uint32_t> commands;
  for (const wintest::WindowCall& c : windows.Calls()) {
    if (c.window != windows.Window(0) || c.message != WM_UIDLG_COMMAND) continue;
    if (c.wParam == CMD_WIN_ADB_OUTPUT) continue;
    commands.push_back(static_cast<uint32_t>(c.wParam));
  }
  PhoneDataModel* model = context.GetPhoneDataModel();
  int32_t runValue = -1;
  uint8_t runFlag = 9;
  model->GetHallRunInfo(runValue, runFlag);
  const DownloadAppInfo info = model->GetDownloadAppInfo();
  printf("ended=%d\n", ended ? 1 : 0);
  printf("state=%d\n", static_cast<int>(channel.State()));
  printf("windows=%s\n", Joined(commands).c_str());
  printf("downloads=%u\n", static_cast<unsigned>(download.Count()));
  printf("linked=%d\n", link.MainLink() != 0 ? 1 : 0);
  printf("run=%d:%d\n", runValue, runFlag);
  printf("screen=%s\n", info.device.screenRes.c_str());
  printf("sdk=%d\n", GetPhoneSdkLevel());
  fflush(stdout);
  return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  SetAdbExecutableName(kCopyName);
  if (argc >= 4 && strcmp(argv[1], "run") == 0) return Run(atoi(argv[2]), argv[3]);
  if (argc >= 2 && strcmp(argv[1], "end") == 0) {
    printf("ended %d\n", EndAdbServerProcesses());
    return 0;
  }
  return 100;
}
