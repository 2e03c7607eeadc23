// Test doubles of the hidden logic window and the main window: two message-only windows on a
// thread of their own that record every application message posted to them. Payloads whose
// owner is the receiver are taken as the real windows take them: the packet of WM_UIDLG_COMMAND
// is kept under a shared pointer, the PageCmdArgs of the page list commands is copied and freed.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/kv_packet.h"
#include "foundation/window_messages.h"

namespace windowtest {

struct WindowCall {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  KVPacketPtr packet;  // WM_UIDLG_COMMAND only
  bool hasPage;        // WM_MAIN_PAGE_CMD_APPEND/UPDATE/DELETE with a record
  PageCmdArgs page;
};

class RecordingWindows {
 public:
  RecordingWindows() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> guard(mutex_);
    readyChanged_.wait(guard, [this] { return ready_; });
  }
  ~RecordingWindows() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  RecordingWindows(const RecordingWindows&) = delete;
  RecordingWindows& operator=(const RecordingWindows&) = delete;

  HWND logic = nullptr;
  HWND main = nullptr;

  std::vector<WindowCall> Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  // What `window` got as `message`, in order.
  std::vector<WindowCall> Messages(HWND window, UINT message) {
    std::vector<WindowCall> out;
    for (const WindowCall& c : Calls()) {
      if (c.window == window && c.message == message) out.push_back(c);
    }
    return out;
  }
  // The window commands the logic window got with this code.
  std::vector<WindowCall> Commands(uint32_t code) {
    std::vector<WindowCall> out;
    for (const WindowCall& c : Messages(logic, WM_UIDLG_COMMAND)) {
      if (c.wParam == code) out.push_back(c);
    }
    return out;
  }
  // Returns once every message posted before the call has been recorded: a marker posted
  // behind them comes out of the queue after them. (A sent message would overtake them.)
  void Drain() {
    std::unique_lock<std::mutex> guard(mutex_);
    const unsigned target = drained_ + 1;
    PostMessageW(main, kDrainMarker, 0, 0);
    readyChanged_.wait(guard, [&] { return drained_ >= target; });
  }
  void Forget() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
  }

 private:
  static constexpr UINT kDrainMarker = WM_APP + 0x3FFF;

  static bool IsPageCommand(UINT message) {
    return message == WM_MAIN_PAGE_CMD_APPEND || message == WM_MAIN_PAGE_CMD_UPDATE ||
           message == WM_MAIN_PAGE_CMD_DELETE;
  }

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    RecordingWindows* self =
        reinterpret_cast<RecordingWindows*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || message < WM_USER) return DefWindowProcW(window, message, wParam, lParam);
    if (message == kDrainMarker) {
      {
        std::lock_guard<std::mutex> guard(self->mutex_);
        ++self->drained_;
      }
      self->readyChanged_.notify_all();
      return 0;
    }
    WindowCall call{window, message, wParam, lParam, KVPacketPtr(), false, PageCmdArgs()};
    if (message == WM_UIDLG_COMMAND) call.packet = TakeWindowPacket(lParam);
    if (IsPageCommand(message) && wParam) {
      PageCmdArgs* args = reinterpret_cast<PageCmdArgs*>(wParam);
      call.hasPage = true;
      call.page = *args;
      delete args;
    }
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->calls_.push_back(call);
    return 0;
  }

  void Run() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"RecordingTestWindow";
    RegisterClassW(&wc);
    HWND logicWindow = CreateWindowExW(0, wc.lpszClassName, L"logic", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, wc.hInstance, nullptr);
    HWND mainWindow = CreateWindowExW(0, wc.lpszClassName, L"main", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(logicWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(mainWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
    {
      std::lock_guard<std::mutex> guard(mutex_);
      threadId_ = GetCurrentThreadId();
      logic = logicWindow;
      main = mainWindow;
      ready_ = true;
    }
    readyChanged_.notify_all();
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(logicWindow);
    DestroyWindow(mainWindow);
  }

  std::thread thread_;
  DWORD threadId_ = 0;
  bool ready_ = false;
  unsigned drained_ = 0;
  std::condition_variable readyChanged_;
  std::mutex mutex_;
  std::vector<WindowCall> calls_;
};

}  // namespace windowtest
