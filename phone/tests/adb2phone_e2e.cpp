// The hall bring-up end to end under Wine, driven by adb2phone_end_to_end.py:
//   adb2phone_e2e run PHONE_PORT HALL_VERSION   the worker with the real client and the server of
//                                               the test's norb.exe copy, connected to the
//                                               simulated phone; the phone link is a stand-in that
//                                               opens at once and reports HALL_VERSION (the server
//                                               demands 30) and the screen "720_1280"
//   adb2phone_e2e end                           ends the copy's processes (this test's name only)
// The run ends when the phone is ready or the hall download was asked for, or after 90 s, and
// prints what it saw as key=value lines.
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
#include "adb/command/tests/adb_server_probe.h"
#include "foundation/command_ids.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/general.h"
#include "foundation/process_values.h"
#include "foundation/tests/recording_window.h"
#include "phone/adb2phone.h"

namespace {

const char kCopyName[] = "norb_hall_e2e.exe";

std::string Joined(const std::vector<uint32_t>& values) {
  std::string out;
  for (uint32_t v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

int Run(int phonePort, int hallVersion) {
  wintest::RecordingWindows::Options options;
  options.names = {L"logic", L"main"};
  options.messages = {WM_UIDLG_COMMAND, WM_MAIN_DEVICE_OFFLINE};
  wintest::RecordingWindows windows(options);
  bustest::ContextBus bus(false);
  ChannelKernelParams params;
  params.notifyWindow = windows.Window(0);
  params.mainWindow = windows.Window(1);
  bus.context->SetStartParams(params);
  PhoneDataModel model(".");
  bus.context->SetPhoneDataModel(&model);
  StartRspInfo rsp;
  rsp.hallVersionText = "30";
  bus.context->SetStartRsp(rsp);

  bustest::RecordingChannel link(bus.context.get(), CMD_PC2PHONE_BEG, CMD_PC2PHONE_END);
  link.onPacket = [&](uint32_t command, KVPacketPtr&) {
    if (command == CMD_CREATE_CONNECTION) {
      link.Post(CMD_ADB2PHONE_LINKOPENED, KVPacketPtr(new KVPacket));
    } else if (command == CMD_REQUEST_HALLRUNINFO) {
      model.SetHallRunInfo(hallVersion, 0);
      link.Post(CMD_ADB2PHONE_HALLRUNINFO, KVPacketPtr(new KVPacket));
    } else if (command == CMD_REQUEST_DOWNLOADAPPINFO) {
      DownloadAppInfo info;
      info.device.screenRes = "720_1280";
      info.device.osVersion = "19";
      model.SetDownloadAppInfo(info);
      link.Post(CMD_ADB2PHONE_DOWNLOADAPPINFO, KVPacketPtr(new KVPacket));
    }
  };
  bustest::RecordingChannel download(bus.context.get(), 768, 777);
  CAdb2Phone channel(bus.context.get(), windows.Window(0), windows.Window(1));

  auto pump = [&](const std::function<bool()>& done, DWORD ms) {
    DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < ms) {
      for (int i = 0; i < 8; i++) bus.commMgr->DispatchPass();
      Sleep(5);
    }
    return done();
  };

  StartAdbCommandThread(bus.context.get());
  // With 5037 free the idle check starts the copy's server; a server of an earlier run answers
  // at once.
  if (!pump([] { return AdbServerAnswers(5037); }, 30000)) {
    printf("FAILED no server answers on 5037\n");
    return 1;
  }
  // The connect runs before the devices query of the start: the worker keeps the order.
  QueueAdbCommand(GetQuotedAdbPath() + " connect 127.0.0.1:" + std::to_string(phonePort), 0, 0, 1,
                  "", "", kAdbRouteNormal, -1);
  bus.commMgr->Post(ConnInfo(), CMD_ADB2PHONE_START, KVPacketPtr(new KVPacket));
  bool ended = pump(
      [&] {
        return !windows.Commands(CMD_WIN_PHONE_READY).empty() || download.Count() > 0 ||
               !windows.Commands(CMD_WIN_PHONE_RETRY).empty();
      },
      90000);
  // What the window thread still has to take in.
  Sleep(200);
  AdbWorkerStopFlag() = 1;
  WaitAdbCommandThread(10000);

  std::vector<uint32_t> commands;
  std::string hallNotices;
  for (const wintest::WindowCall& c : windows.Calls()) {
    if (c.window != windows.Window(0) || c.message != WM_UIDLG_COMMAND) continue;
    if (c.wParam == CMD_WIN_ADB_OUTPUT) continue;
    commands.push_back(static_cast<uint32_t>(c.wParam));
    if (c.wParam == CMD_WIN_HALL_DOWNLOAD && c.packet) {
      int32_t onPhone = -9, fetch = -9;
      c.packet->GetInt32(48, onPhone);
      c.packet->GetInt32(49, fetch);
      hallNotices += (hallNotices.empty() ? "" : ",") + std::to_string(onPhone) + ":" +
                     std::to_string(fetch);
    }
  }
  std::vector<uint32_t> linkCommands;
  for (const bustest::Call& c : link.Calls()) linkCommands.push_back(c.command);
  std::vector<uint32_t> downloads;
  for (const bustest::Call& c : download.Calls()) downloads.push_back(c.command);
  printf("ended=%d\n", ended ? 1 : 0);
  printf("state=%d\n", static_cast<int>(channel.State()));
  printf("windows=%s\n", Joined(commands).c_str());
  printf("hall=%s\n", hallNotices.c_str());
  printf("link=%s\n", Joined(linkCommands).c_str());
  printf("download=%s\n", Joined(downloads).c_str());
  printf("storage=%llu\n", static_cast<unsigned long long>(GetPhoneFreeInternalStorage()));
  printf("present=%d requested=%d\n", GetHallAppPresent() ? 1 : 0,
         GetHallDownloadRequested() ? 1 : 0);
  printf("model=%s brand=%s\n", channel.Model().c_str(), channel.Brand().c_str());
  printf("serial=%s\n", CStringToAnsi(GetAdbDeviceSerial()).c_str());
  fflush(stdout);
  return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  SetAdbExecutableName(kCopyName);
  if (argc >= 4 && strcmp(argv[1], "run") == 0) return Run(atoi(argv[2]), atoi(argv[3]));
  if (argc >= 2 && strcmp(argv[1], "end") == 0) {
    printf("ended %d\n", EndAdbServerProcesses());
    return 0;
  }
  return 100;
}
