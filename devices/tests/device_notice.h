// What the device-change tests need: a UI thread with a message loop that runs the code under
// test, and device-interface notices laid out as Windows sends them.
#pragma once

#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/unhandled.h"

namespace devtest {

// Bound for every wait on the UI thread; a hung thread fails the test instead of stalling it.
constexpr DWORD kWaitMs = 10000;

// A thread with a message loop, as the UI thread is: code put on it with Run creates its windows
// there, and messages sent to them are delivered by its loop.
class UiThread {
 public:
  UiThread() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] {
      MSG msg;
      PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
      threadId_ = GetCurrentThreadId();
      SetEvent(ready);
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kRunMessage) {
          auto* job = reinterpret_cast<Job*>(msg.lParam);
          mimsa::CallGuarded("test UI thread", job->work);
          SetEvent(job->done);
          continue;
        }
        DispatchMessageW(&msg);
      }
    });
    WaitForSingleObject(ready, kWaitMs);
    CloseHandle(ready);
  }
  ~UiThread() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Runs work on the thread and waits for it; false when it did not finish within the bound.
  bool Run(std::function<void()> work) {
    Job job{std::move(work), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    bool done = PostThreadMessageW(threadId_, kRunMessage, 0, reinterpret_cast<LPARAM>(&job)) &&
                WaitForSingleObject(job.done, kWaitMs) == WAIT_OBJECT_0;
    // A job still queued would point at this frame: wait it out.
    if (!done) WaitForSingleObject(job.done, INFINITE);
    CloseHandle(job.done);
    return done;
  }

 private:
  static constexpr UINT kRunMessage = WM_APP + 1;
  struct Job {
    std::function<void()> work;
    HANDLE done;
  };
  std::thread thread_;
  std::atomic<DWORD> threadId_{0};
};

// A device-interface notice whose size field covers `nameChars` characters of the name (all of
// it and its terminator by default). The buffer behind that always holds the whole name, its
// terminator and more text, so that a reader past the size would be seen.
class DeviceNotice {
 public:
  static constexpr size_t kWholeName = static_cast<size_t>(-1);

  explicit DeviceNotice(const std::wstring& name, size_t nameChars = kWholeName,
                        DWORD deviceType = DBT_DEVTYP_DEVICEINTERFACE) {
    const std::wstring tail = name + L'\0' + L"#TAIL#BEYOND#THE#RECORD";
    storage_.resize((kNameOffset + tail.size() * sizeof(wchar_t)) / sizeof(uint32_t) + 1);
    auto* record = Record();
    record->dbcc_devicetype = deviceType;
    std::copy(tail.begin(), tail.end(), record->dbcc_name);
    const size_t chars = nameChars == kWholeName ? name.size() + 1 : nameChars;
    record->dbcc_size = static_cast<DWORD>(kNameOffset + chars * sizeof(wchar_t));
  }

  // A size field of its own (smaller than the header, or than the name field's start).
  DeviceNotice& WithSize(DWORD size) {
    Record()->dbcc_size = size;
    return *this;
  }

  DEV_BROADCAST_DEVICEINTERFACE_W* Record() {
    return reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage_.data());
  }
  LPARAM Param() { return reinterpret_cast<LPARAM>(Record()); }

 private:
  static constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  std::vector<uint32_t> storage_;
};

// The detector windows of this process, as another part of the process finds them by class and
// title (test programs running side by side each have their own).
inline std::vector<HWND> DetectorWindows() {
  std::vector<HWND> windows;
  for (HWND found = nullptr; (found = FindWindowExW(nullptr, found, L"USBDETECTOR_RECV_WINDOW",
                                                    L"USBDETECTOR_RECV_WINDOW")) != nullptr;) {
    DWORD process = 0;
    GetWindowThreadProcessId(found, &process);
    if (process == GetCurrentProcessId()) windows.push_back(found);
  }
  return windows;
}

inline HWND FindDetectorWindow() {
  const std::vector<HWND> windows = DetectorWindows();
  return windows.empty() ? nullptr : windows.front();
}

inline int CountDetectorWindows() { return static_cast<int>(DetectorWindows().size()); }

// Sends WM_DEVICECHANGE as Windows does (the window's own thread handles it); false when the
// window did not answer within the bound.
inline bool SendDeviceChange(HWND window, WPARAM event, LPARAM record, LRESULT* result = nullptr) {
  DWORD_PTR answer = 0;
  const bool sent = SendMessageTimeoutW(window, WM_DEVICECHANGE, event, record, SMTO_NORMAL,
                                        kWaitMs, &answer) != 0;
  if (result) *result = static_cast<LRESULT>(answer);
  return sent;
}

// Well-formed paths of a phone's USB interfaces.
constexpr const wchar_t* kPhonePath =
    L"\\\\?\\USB#VID_18D1&PID_4EE2#0123456789ABCDEF#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr const wchar_t* kPhoneId = L"USB\\VID_18D1&PID_4EE2\\0123456789ABCDEF";

}  // namespace devtest
