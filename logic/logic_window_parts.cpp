// The program's parts of the logic window: the task list with the window as its host, the
// USB/driver thread with the window as its face, and the server's driver-information exchange.
#include <windows.h>

#include <chrono>
#include <memory>

#include "foundation/code_page.h"
#include "foundation/comm_mgr.h"
#include "foundation/unhandled.h"
#include "foundation/window_messages.h"
#include "logic/driver_info.h"
#include "logic/logic_window.h"
#include "logic/logic_window_parts.h"
#include "logic/task_host.h"
#include "logic/task_list.h"
#include "logic/task_obj.h"

namespace {

// Creates the window's helper objects and routes its driver-information and task requests to them.
// MakeParts has to run before a call that reaches one of these parts, because the methods
// dereference them without a null test. Driver-information requests and events go to
// seams_.driverInfo when it is set and otherwise to serverDriverInfo_, while the package URL and
// link accessors use serverDriverInfo_ in both cases. ProgramTaskList, a plain forwarder around a
// CTaskList, and ProgramThreadStarter, which launches the USB/driver thread, are defaults that
// MakeParts installs only where seams_ has nothing yet.
class ProgramTaskList : public LogicTaskList {
 public:
  explicit ProgramTaskList(TaskHost* host) : list_(host) {}
  void Load() override { list_.Load(); }
  void Save() override { list_.Save(); }
  void AddTask(const DlFileInfo& r, bool listed) override { list_.AddTask(r, listed); }
  void OnDownloadBegun(const DlFileInfo& r) override { list_.OnDownloadBegun(r); }
  void OnDownloadProgress(const DlFileInfo& r, int32_t p) override { list_.OnDownloadProgress(r, p); }
  void OnDownloadFailed(const DlFileInfo& r, int32_t e) override { list_.OnDownloadFailed(r, e); }
  void OnDownloadComplete(const DlFileInfo& r) override { list_.OnDownloadComplete(r); }
  void OnHallDownloadResult(const DlFileInfo& r, int32_t e) override {
    list_.OnHallDownloadResult(r, e);
  }
  void OnDriverDownloadResult(int32_t e) override { list_.OnDriverDownloadResult(e); }
  void OnHallInstallResult(int32_t r) override { list_.OnHallInstallResult(r); }
  void OnHallCheck(bool ready, bool updating) override { list_.OnHallCheck(ready, updating); }
  void OnPhoneLinkRetry() override { list_.OnPhoneLinkRetry(); }
  void OnAdbResult(const KVPacket& packet) override { list_.OnAdbResult(packet); }
  void OnPhoneInfo() override { list_.OnPhoneInfo(); }
  void StartNextInstall() override { list_.StartNextInstall(); }
  void RestartFailedTasks() override { list_.RestartFailedTasks(); }
  void OnPhoneGone() override { list_.OnPhoneGone(); }
  void OnPhoneUsable(int32_t v) override { list_.OnPhoneUsable(v); }
  void OnDriverResult(int32_t r) override { list_.OnDriverResult(r); }
  void RefreshPage() override { list_.RefreshPage(); }
  void OnWifiInstallResult(int64_t id, bool ok, const std::string& text) override {
    list_.OnWifiInstallResult(id, ok, text);
  }
  void OnWifiHallReady() override { list_.OnWifiHallReady(); }
  void OnWifiFileSent(int64_t id) override { list_.OnWifiFileSent(id); }
  void EnterWifiMode() override { list_.EnterWifiMode(); }
  void LeaveWifiMode() override { list_.LeaveWifiMode(); }
  void StopTask(int64_t id) override { list_.StopTask(id); }
  void DeleteTask(int64_t id) override { list_.DeleteTask(id); }
  void RestartTask(int64_t id) override { list_.RestartTask(id); }
  int32_t GetDisplayStateById(int64_t id) override { return list_.GetDisplayStateById(id); }
  void GetTaskLists(std::wstring& ids, std::wstring& states, std::wstring& percents) override {
    list_.GetTaskLists(ids, states, percents);
  }
  void CancelWifiInstall(int64_t id) override { list_.CancelWifiInstall(id); }
  void RetryTask(const std::string& name) override { list_.RetryTask(name); }
  void ForEachWebTask(const std::function<void(const DlFileInfo&, int32_t)>& visit) override {
    list_.ForEachWebTask(visit);
  }

 private:
  // Held by value, so it lives and dies with this wrapper. It is built on a raw host pointer, and
  // the wrapper does not own that host.
  CTaskList list_;
};

// The program's USB/driver thread: a worker of normal priority over the window's face.
class ProgramThreadStarter : public UsbDriverThreadStarter {
 public:
  // Returns true once the thread exists, not once its work is done. The arguments live on the heap
  // because this call can return before the new thread reads them. The second parameter is
  // ignored.
  bool Start(CPelmarUIDlg& window, bool) override {
    // The generation is read here, on the caller's side, so the thread carries the number current
    // at its start even if the counter moves on before it runs.
    Args* args = new Args{&window.ThreadFace(), window.Flags().usbThreadGeneration.load()};
    HANDLE thread = CreateThread(nullptr, 0, &ThreadProc, args, 0, nullptr);
    // Ownership of args passes to the thread only when creation succeeds; on failure ThreadProc
    // never runs, so they are freed here.
    if (!thread) {
      delete args;
      return false;
    }
    // Closing the handle does not end the thread. It only gives up the means to wait on it, and
    // keeping it open would leak one handle per start.
    CloseHandle(thread);
    return true;
  }

 private:
  struct Args {
    UsbDriverWindow* face;
    uint32_t generation;
  };
  static DWORD WINAPI ThreadProc(void* param) {
    // Takes ownership first, so the arguments are freed when ThreadProc returns. The lambda below
    // captures them by reference and therefore has to finish before that.
    std::unique_ptr<Args> args(static_cast<Args*>(param));
    mimsa::CallGuarded("USB/driver thread", [&] {
      UsbDriverThread thread(*args->face, DefaultUsbDeviceServices(), args->generation);
      thread.Run();
    });
    return 0;
  }
};

// Static lifetime matters: seams_.usbThread keeps a plain pointer to this object, and one instance
// can serve every start because the class adds no data of its own.
ProgramThreadStarter g_programThreads;

}  // namespace

void CPelmarUIDlg::MakeParts() {
  // The callback reads kernel_ when a command is posted, not now, so kernel_ has to be set by the
  // first post rather than before MakeParts.
  serverDriverInfo_.reset(new ServerDriverInfo(flags_, [this](uint32_t command, const void* data,
                                                              int length) {
    kernel_->PostCommand(command, data, length);
  }));
  threadFace_.reset(new LogicWindowThreadFace(*this));
  taskHost_.reset(new LogicWindowTaskHost(*this));
  taskRequests_.reset(new LogicWindowTaskRequests(*this));
  // A starter that was put in place earlier is kept; the default only fills an empty slot.
  if (!seams_.usbThread) seams_.usbThread = &g_programThreads;
  if (!seams_.taskList) {
    // Only stores the factory. The list is built when the factory is called, with the raw
    // taskHost_ pointer of that moment, so taskHost_ has to exist by then and outlast the list.
    seams_.taskList = [](CPelmarUIDlg& window) {
      return std::unique_ptr<LogicTaskList>(new ProgramTaskList(window.taskHost_.get()));
    };
  }
}

// ---- driver information: the test's exchange, else the server's ----

void CPelmarUIDlg::RequestDriverInfo(uint8_t downloadOnAnswer) {
  if (seams_.driverInfo) {
    seams_.driverInfo->RequestDriverInfo(*this, downloadOnAnswer);
  } else {
    serverDriverInfo_->RequestDriverInfo(downloadOnAnswer != 0);
  }
}

void CPelmarUIDlg::OnDriverInfo(KVPacketPtr& packet) {
  // An empty packet is dropped for both routes; the first one dereferences it. The caller's
  // pointer keeps ownership, as the routes get a reference or a raw pointer.
  if (!packet) return;
  if (seams_.driverInfo) {
    seams_.driverInfo->OnDriverInfo(*this, *packet);
  } else {
    serverDriverInfo_->OnDriverInfo(packet.get());
  }
}

void CPelmarUIDlg::StartDriverPackageDownload(const DriverInfo& entry) {
  if (seams_.driverInfo) {
    seams_.driverInfo->StartDriverPackageDownload(*this, entry);
  } else {
    serverDriverInfo_->StartDriverPackageDownload(entry);
  }
}

// The task host passes its wifi flag as hasValue and its ready flag as a value of 1 or 0; the
// thread face passes false and 0.
void CPelmarUIDlg::StartGameDownload(const GameDownloadRecord& record, bool hasValue,
                                     uint8_t value) {
  if (seams_.driverInfo) {
    seams_.driverInfo->StartGameDownload(*this, record, hasValue, value);
  } else {
    serverDriverInfo_->StartGameDownload(record, hasValue, value);
  }
}

void CPelmarUIDlg::OnDriverPackageDownloaded(const DlFileInfo& record) {
  if (seams_.driverInfo) {
    seams_.driverInfo->OnDriverPackageDownloaded(*this, record);
  } else {
    serverDriverInfo_->OnDriverPackageDownloaded(record);
  }
}

void CPelmarUIDlg::OnDriverPackageDownloadFailed() {
  if (seams_.driverInfo) {
    seams_.driverInfo->OnDriverPackageDownloadFailed(*this);
  } else {
    serverDriverInfo_->OnDriverPackageDownloadFailed();
  }
}

std::string CPelmarUIDlg::GetDriverPackageUrl() const { return serverDriverInfo_->DriverPackageUrl(); }

void CPelmarUIDlg::SetDriverPackageUrl(const std::string& url) {
  serverDriverInfo_->SetDriverPackageUrl(url);
}

std::vector<TUrlInfo> CPelmarUIDlg::DriverLinks() const { return serverDriverInfo_->DriverLinks(); }

// Valid only after MakeParts. The thread starter stores the address of this object, so replacing
// threadFace_ would leave a running thread with a dangling pointer.
UsbDriverWindow& CPelmarUIDlg::ThreadFace() { return *threadFace_; }

void CPelmarUIDlg::HandleProtocolUrl(const std::string& text) {
  ::HandleProtocolUrl(*taskRequests_, text);
}

// The leading :: picks the free function. Without it, name lookup would stop at this member, whose
// parameters do not match. The result goes back to the caller unchanged.
int CPelmarUIDlg::AddHallOrGameTask(int gameId, const std::string& address,
                                    const std::string& source) {
  return ::AddHallOrGameTask(*taskRequests_, gameId, address, source);
}
