// The hidden logic window's command road: a window command posted as WM_UIDLG_COMMAND (0x0FF0)
// with a new packet, as the channels post them, until its handler runs on the window's thread
// (packet taken over, state machine asked first, then the direct table: CMD_WIN_PHONE_RETRY calls
// the task list). Beside it, in the same run and on the same thread, the platform's floor: a bare
// PostMessageW of a private message to a plain window until its window procedure runs. Samples of
// the two alternate, so both see the same machine load.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "foundation/command_ids.h"
#include "foundation/general.h"
#include "foundation/kv_packet.h"
#include "foundation/window_messages.h"
#include "logic/channel_kernel.h"
#include "logic/logic_window.h"

namespace {

using benchtime::Now;
using benchtime::Percentiles;
using benchtime::Summarise;

// When a handler ran, written on the window thread, read by the posting thread.
struct Arrival {
  std::atomic<double> at{0};
  std::atomic<uint32_t> count{0};
  void Mark() {
    at.store(Now(), std::memory_order_release);
    count.fetch_add(1, std::memory_order_acq_rel);
  }
};

Arrival g_windowCommand;
Arrival g_bareMessage;

constexpr UINT kBareMessage = WM_APP + 1;

// The task list of the measured window: the one operation the timed command reaches marks the
// arrival; the rest do nothing.
class TimingTaskList : public LogicTaskList {
 public:
  void OnPhoneLinkRetry() override { g_windowCommand.Mark(); }

  void Load() override {}
  void Save() override {}
  void OnDownloadBegun(const DlFileInfo&) override {}
  void OnDownloadProgress(const DlFileInfo&, int32_t) override {}
  void OnDownloadFailed(const DlFileInfo&, int32_t) override {}
  void OnDownloadComplete(const DlFileInfo&) override {}
  void OnHallDownloadResult(const DlFileInfo&, int32_t) override {}
  void OnDriverDownloadResult(int32_t) override {}
  void OnHallInstallResult(int32_t) override {}
  void OnHallCheck(bool, bool) override {}
  void OnAdbResult(const KVPacket&) override {}
  void OnPhoneInfo() override {}
  void StartNextInstall() override {}
  void RestartFailedTasks() override {}
  void OnPhoneGone() override {}
  void OnPhoneUsable(int32_t) override {}
  void OnDriverResult(int32_t) override {}
  void RefreshPage() override {}
  void OnWifiInstallResult(int64_t, bool, const std::string&) override {}
  void OnWifiHallReady() override {}
  void OnWifiFileSent(int64_t) override {}
  void EnterWifiMode() override {}
  void LeaveWifiMode() override {}
  void StopTask(int64_t) override {}
  void DeleteTask(int64_t) override {}
  void RestartTask(int64_t) override {}
  int32_t GetDisplayStateById(int64_t) override { return 0; }
  void GetTaskLists(std::wstring&, std::wstring&, std::wstring&) override {}
  void CancelWifiInstall(int64_t) override {}
  void RetryTask(const std::string&) override {}
  void AddTask(const DlFileInfo&, bool) override {}
  void ForEachWebTask(const std::function<void(const DlFileInfo&, int32_t)>&) override {}
};

// The parent of the logic window and the target of the bare message.
LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kBareMessage) {
    g_bareMessage.Mark();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakePlainWindow() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = PlainProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"LogicWindowBenchPlain";
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, L"bench", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                         nullptr, wc.hInstance, nullptr);
}

// One post from this (non-window) thread and a spin until the handler marked its arrival.
double TimeOne(Arrival& arrival, const std::function<void()>& post) {
  const uint32_t before = arrival.count.load(std::memory_order_acquire);
  const double sent = Now();
  post();
  while (arrival.count.load(std::memory_order_acquire) == before) {
  }
  return arrival.at.load(std::memory_order_acquire) - sent;
}

// A burst of `n` posts, then the time until the last handler ran, per message.
double TimeBurst(Arrival& arrival, int n, const std::function<void()>& post) {
  const uint32_t before = arrival.count.load(std::memory_order_acquire);
  const double begin = Now();
  for (int i = 0; i < n; ++i) post();
  while (arrival.count.load(std::memory_order_acquire) - before < static_cast<uint32_t>(n)) {
    Sleep(0);
  }
  return (arrival.at.load(std::memory_order_acquire) - begin) / n;
}

std::string BenchConfigDir() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  std::string dir = std::string(base) + "pm_logic_window_bench_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

}  // namespace

int main() {
  // The window's thread: the plain window, the logic window (made, not started: its one-time
  // start would start the adb server and the USB thread) and a message loop.
  const std::string configDir = BenchConfigDir();
  HWND plain = nullptr;
  HWND logic = nullptr;
  std::atomic<bool> ready{false};
  DWORD windowThreadId = 0;
  std::thread windowThread([&] {
    windowThreadId = GetCurrentThreadId();
    plain = MakePlainWindow();
    LogicWindowSeams seams;
    seams.kernel = [&] {
      // No channels: the timed command never reaches the bus. Never destroyed.
      ChannelKernel* kernel = new ChannelKernel(ChannelFactoryTable(), configDir);
      kernel->Start(ChannelKernelParams());
      return kernel;
    };
    seams.taskList = [](CPelmarUIDlg&) { return std::unique_ptr<LogicTaskList>(new TimingTaskList); };
    CPelmarUIDlg* window = new CPelmarUIDlg(seams);  // lives until the process ends
    if (plain && window->Create(plain)) logic = window->hwnd();
    ready.store(true);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  while (!ready.load()) Sleep(1);
  if (!plain || !logic) {
    std::printf("could not make the windows\n");
    return 1;
  }

  const auto postCommand = [logic] {
    PostMessageW(logic, WM_UIDLG_COMMAND, CMD_WIN_PHONE_RETRY, reinterpret_cast<LPARAM>(new KVPacket));
  };
  const auto postBare = [plain] { PostMessageW(plain, kBareMessage, 0, 0); };

  const int kSamples = 2000;
  std::vector<double> command, bare;
  for (int i = 0; i < kSamples; ++i) {
    // Let the window thread go idle between posts, as it is between events.
    Sleep(1);
    command.push_back(TimeOne(g_windowCommand, postCommand));
    Sleep(1);
    bare.push_back(TimeOne(g_bareMessage, postBare));
  }
  const Percentiles c = Summarise(command);
  const Percentiles b = Summarise(bare);
  std::printf("0x0FF0 window command post-to-handler (%d samples): median %.1f us, p99 %.1f us\n",
              kSamples, c.median, c.p99);
  std::printf("bare PostMessage to a plain window (%d samples): median %.1f us, p99 %.1f us\n",
              kSamples, b.median, b.p99);
  std::printf("ratio (window command / bare): median %.2f, p99 %.2f\n", c.median / b.median,
              c.p99 / b.p99);

  const int kBurst = 5000;
  const double commandEach = TimeBurst(g_windowCommand, kBurst, postCommand);
  const double bareEach = TimeBurst(g_bareMessage, kBurst, postBare);
  std::printf("burst of %d: window command %.2f us each, bare %.2f us each, ratio %.2f\n", kBurst,
              commandEach, bareEach, commandEach / bareEach);

  PostThreadMessageW(windowThreadId, WM_QUIT, 0, 0);
  windowThread.join();
  std::wstring wideDir;
  MultiByteToWideString(configDir.c_str(), wideDir, 0);
  RemoveFolderTree(wideDir);
  // The kernel's dispatcher runs for the rest of the process, as in the program.
  ExitProcess(0);
}
