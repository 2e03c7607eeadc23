// Test doubles of the program's windows: message-only windows on a thread of their own that
// record what is posted or sent to them, so that a test (or the code under test) can post from
// any thread and wait for the result. The window procedure finds its object through the pointer
// stored at WM_NCCREATE.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kv_packet.h"
#include "foundation/unhandled.h"
#include "foundation/window_messages.h"

namespace wintest {

struct WindowCall {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;       // as it arrived (for WM_UIDLG_COMMAND the packet is in `packet`)
  KVPacketPtr packet;  // WM_UIDLG_COMMAND: the packet the window took over, or none
};

class RecordingWindows {
 public:
  // Which messages to record (the others go to DefWindowProc). `onCall` runs on the window
  // thread for each recorded message before it is stored, for example to take over an lParam
  // the message hands to the window.
  struct Options {
    std::vector<std::wstring> names{L"logic"};
    std::vector<UINT> messages{WM_UIDLG_COMMAND};
    std::function<void(WindowCall&)> onCall;
  };

  RecordingWindows() : RecordingWindows(Options()) {}
  explicit RecordingWindows(Options options) : options_(std::move(options)) {
    handles_.assign(options_.names.size(), nullptr);
    thread_ = std::thread([this] { Run(); });
    while (!ready_.load()) Sleep(1);
  }
  ~RecordingWindows() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  RecordingWindows(const RecordingWindows&) = delete;
  RecordingWindows& operator=(const RecordingWindows&) = delete;

  // The window made for options.names[index].
  HWND Window(size_t index = 0) const { return handles_[index]; }

  std::vector<WindowCall> Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  // The WM_UIDLG_COMMAND calls with this window command (to the first window unless told).
  std::vector<WindowCall> Commands(uint32_t windowCommand, size_t index = 0) {
    std::vector<WindowCall> out;
    for (const WindowCall& c : Calls()) {
      if (c.window == handles_[index] && c.message == WM_UIDLG_COMMAND && c.wParam == windowCommand) {
        out.push_back(c);
      }
    }
    return out;
  }
  size_t Count(UINT message, size_t index = 0) {
    size_t n = 0;
    for (const WindowCall& c : Calls()) n += c.window == handles_[index] && c.message == message;
    return n;
  }
  // Polls until `count` calls are recorded or the time is up; true when they are.
  bool WaitForCalls(size_t count, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
      if (Calls().size() >= count) return true;
      Sleep(5);
    }
    return Calls().size() >= count;
  }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    RecordingWindows* self = reinterpret_cast<RecordingWindows*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->Records(message)) {
      mimsa::CallGuarded("recording test window",
                         [&] { self->Record(WindowCall{window, message, wParam, lParam, KVPacketPtr()}); });
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  bool Records(UINT message) const {
    for (UINT m : options_.messages) {
      if (m == message) return true;
    }
    return false;
  }

  void Record(WindowCall call) {
    if (call.message == WM_UIDLG_COMMAND) call.packet = TakeWindowPacket(call.lParam);
    if (options_.onCall) options_.onCall(call);
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(std::move(call));
  }

  void Run() {
    threadId_ = GetCurrentThreadId();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PmRecordingTestWindow";
    RegisterClassW(&wc);  // fails harmlessly when another instance registered it
    for (size_t i = 0; i < options_.names.size(); ++i) {
      handles_[i] = CreateWindowExW(0, wc.lpszClassName, options_.names[i].c_str(), 0, 0, 0, 0, 0,
                                    HWND_MESSAGE, nullptr, wc.hInstance, this);
    }
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts
    ready_ = true;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    for (HWND window : handles_) DestroyWindow(window);
  }

  Options options_;
  std::vector<HWND> handles_;
  std::thread thread_;
  DWORD threadId_ = 0;
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  std::vector<WindowCall> calls_;
};

}  // namespace wintest
