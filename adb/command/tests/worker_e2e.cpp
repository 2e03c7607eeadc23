// The worker, the real in-process client and norb.exe under Wine, driven by
// worker_end_to_end.py:
//   worker_e2e run PHONE_PORT APK_PATH   the idle check starts norb.exe (a copy of its own name,
//                                        beside this program), then command lines run through
//                                        the server it left behind against the simulated phone
//   worker_e2e idle SECONDS              the worker idles; exit 0 when it started no norb.exe
//                                        while something else holds the server port
//   worker_e2e end                       ends the copy's processes (this test's own name only)
// Prints one line per check; exit code 0 when all held.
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
#include "foundation/general.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/window_messages.h"

namespace {

const char kCopyName[] = "norb_e2e.exe";
int g_failures = 0;

// CR and LF shown as text in the check lines.
std::string Visible(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

void Check(bool ok, const std::string& what) {
  printf("%s %s\n", ok ? "ok" : "FAILED", what.c_str());
  fflush(stdout);
  if (!ok) g_failures++;
}

struct WindowResult {
  WPARAM command;
  int32_t status = -1;
  std::string text;
};
std::vector<WindowResult> g_window;

LRESULT CALLBACK LogicWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    if (message == WM_UIDLG_COMMAND) {
      KVPacketPtr packet = TakeWindowPacket(lParam);
      WindowResult r;
      r.command = wParam;
      if (packet) {
        packet->GetInt32(0, r.status);
        packet->GetString(1, r.text);
      }
      g_window.push_back(r);
      return 0;
    }
  } catch (...) {
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateLogicWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = LogicWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"WorkerE2eLogicWindow";
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, L"WorkerE2eLogicWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

struct Harness {
  bustest::ContextBus bus{false};
  HWND window = CreateLogicWindow();
  bustest::RecordingChannel results{bus.context.get(), 1, 3840};

  Harness() {
    ChannelKernelParams params;
    params.notifyWindow = window;
    bus.context->SetStartParams(params);
  }

  bool WaitFor(const std::function<bool()>& done, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      for (int i = 0; i < 8; i++) bus.commMgr->DispatchPass();
      if (done()) return true;
      if (GetTickCount() - start > ms) return false;
      Sleep(10);
    }
  }

  // The text of the first bus result with this command, or null.
  bool BusText(uint32_t command, std::string* text, int32_t* status = nullptr) {
    for (const KVPacketPtr& p : results.Packets()) {
      if (p->commandId != command) continue;
      p->GetString(1, *text);
      if (status) p->GetInt32(0, *status);
      return true;
    }
    return false;
  }
};

DWORD WINAPI QueueFromAnotherThread(void* apk) {
  QueueAdbJobCommand(5, 0, L"shell echo from-another-thread", L"");
  QueueAdbInstall(AnsiToCString(static_cast<const char*>(apk)), true, L"");
  return 0;
}

int Run(int phonePort, const char* apk) {
  Harness h;
  StartAdbCommandThread(h.bus.context.get());

  // Nothing holds 5037: the idle check starts the executable within about 1.6 s; its
  // start-server leaves a detached server, which answers on the port.
  bool started = h.WaitFor([] { return AdbServerAnswers(5037); }, 20000);
  Check(started, "the idle check started norb.exe and a server answers on 5037");
  if (!started) return 1;

  std::string connectLine = GetQuotedAdbPath() + " connect 127.0.0.1:" + std::to_string(phonePort);
  QueueAdbCommand(connectLine, 2900, 0, 1, "", "", -1, -1);
  std::string text;
  // The client prints the connect answer to its standard output, not to the worker.
  int32_t connectStatus = -1;
  bool connected = h.WaitFor([&] { return h.BusText(2900, &text, &connectStatus); }, 20000);
  Check(connected && connectStatus == 0,
        "connect ran through the worker");

  std::string serial = "127.0.0.1:" + std::to_string(phonePort);
  SetAdbDeviceSerialA(serial);
  bool listed = false;
  for (int attempt = 0; attempt < 10 && !listed; attempt++) {
    QueueAdbDevices(-1);
    std::string list;
    size_t before = h.results.Count();
    h.WaitFor([&] { return h.results.Count() > before; }, 15000);
    for (const KVPacketPtr& p : h.results.Packets()) {
      if (p->commandId == CMD_ADB2PHONE_DEVICES && p->GetString(1, list) &&
          list.find(serial + "\tdevice") != std::string::npos) {
        listed = true;
      }
    }
    if (!listed) Sleep(500);
  }
  Check(listed, "devices lists the phone with its serial " + serial);

  // getprop answers blanks only: the value comes from build.prop.
  QueueAdbGetProductModel(L"");
  std::string model;
  bool gotModel = h.WaitFor([&] { return h.BusText(CMD_ADB2PHONE_GETMODEL, &model); }, 30000);
  Check(gotModel && (model == "SimPhone" || model == "SimPhone\r"),
        "model through the build.prop fallback: [" + Visible(model) + "]");

  bustest::RecordingChannel manager(h.bus.context.get(), 1280, 1285);
  HANDLE thread = CreateThread(nullptr, 0, QueueFromAnotherThread, const_cast<char*>(apk), 0,
                               nullptr);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  bool jobDone = h.WaitFor(
      [&] {
        for (const KVPacketPtr& p : manager.Packets())
          if (p->commandId == CMD_JOB_ADB_RESULT) return true;
        return false;
      },
      30000);
  std::string jobText;
  int32_t job = -1;
  if (jobDone) {
    manager.Packets()[0]->GetString(1, jobText);
    manager.Packets()[0]->GetInt32(39, job);
  }
  Check(jobDone && job == 5 && jobText.find("from-another-thread") != std::string::npos,
        "job shell result on the adb manager's route: [" + Visible(jobText) + "]");
  bool installed = h.WaitFor(
      [&] {
        for (const WindowResult& r : g_window)
          if (r.command == CMD_WIN_ADB_INSTALL_DONE) return true;
        return false;
      },
      60000);
  std::string installText;
  for (const WindowResult& r : g_window)
    if (r.command == CMD_WIN_ADB_INSTALL_DONE) installText = r.text;
  Check(installed && installText.find("Success") != std::string::npos,
        "install result at the logic window: [" + Visible(installText) + "]");

  AdbWorkerStopFlag() = 1;
  WaitAdbCommandThread(10000);
  return g_failures == 0 ? 0 : 1;
}

int Idle(int seconds) {
  Harness h;
  StartAdbCommandThread(h.bus.context.get());
  h.WaitFor([] { return false; }, (DWORD)seconds * 1000);
  AdbWorkerStopFlag() = 1;
  WaitAdbCommandThread(5000);
  Check(IsAdbServerRunning(), "the server port counts as a running server");
  Check(FindProcessesByName(kCopyName) == 0, "no norb.exe was started");
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  SetAdbExecutableName(kCopyName);
  if (argc >= 4 && strcmp(argv[1], "run") == 0) return Run(atoi(argv[2]), argv[3]);
  if (argc >= 3 && strcmp(argv[1], "idle") == 0) return Idle(atoi(argv[2]));
  if (argc >= 2 && strcmp(argv[1], "count") == 0) {
    printf("running %d\n", FindProcessesByName(kCopyName));
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "end") == 0) {
    printf("ended %d\n", EndAdbServerProcesses());
    return 0;
  }
  return 100;
}
