// The window's faces towards its task list (TaskHost) and its USB/driver thread
// (UsbDriverWindow), over the window's own operations.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/code_page.h"
#include "foundation/comm_mgr.h"
#include "foundation/window_messages.h"
#include "logic/logic_window.h"
#include "logic/task_host.h"
#include "logic/task_obj.h"
#include "logic/task_requests.h"

// What the task list and its tasks ask of the window.
class LogicWindowTaskHost : public TaskHost {
 public:
  // Keeps a reference and owns nothing; the window creates this host in MakeParts and holds it in
  // taskHost_.
  explicit LogicWindowTaskHost(CPelmarUIDlg& window) : window_(window) {}

  IDeviceHelperEvent* EventSink() override { return window_.GetEventSink(); }
  AppContextStores* Stores() override { return Context(); }
  // Yields null while the window has no kernel or the kernel has no context, so callers have to
  // test the result.
  PhoneDataModel* PhoneData() override {
    return Context() ? Context()->GetPhoneDataModel() : nullptr;
  }
  bool UsbConnected() override { return GetUIStateFlags().usbConnected != 0; }
  // Counts milliseconds on the steady clock, so a change of the system time cannot make it run
  // backwards. The value suits measuring intervals, not telling the date.
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
  }
  // Without a kernel the command is dropped, and the caller is not told.
  void PostCommand(uint32_t commandId, const void* data, int length) override {
    if (window_.GetKernel()) window_.GetKernel()->PostCommand(commandId, data, length);
  }
  // The packet goes out on a default-constructed ConnInfo. If the context or its communication
  // manager is absent, it is dropped without notice.
  void PostPacket(uint32_t commandId, KVPacketPtr packet) override {
    if (Context() && Context()->GetCommMgr()) {
      Context()->GetCommMgr()->Post(ConnInfo(), commandId, packet);
    }
  }
  void PostToLogicWindow(uint32_t windowCommand, KVPacket* packet) override {
    window_.PostWindowCommand(windowCommand, packet);
  }
  // Wifi and readiness travel as the hasValue and value pair: true and true become true and 1,
  // while false and false become false and 0.
  void StartGameDownload(const GameDownloadRecord& record, bool wifi, bool wifiReady) override {
    window_.StartGameDownload(record, wifi, wifiReady ? 1 : 0);
  }
  // The text is converted from the ANSI code page to a wide string. Both flags become 1 or 0, but
  // wifiReady keeps its full integer value.
  void ReportInstallResult(const CTaskObj& task, int32_t code, const std::string& text,
                           bool listed, bool overWifi, int32_t wifiReady) override {
    window_.ReportInstallResult(task.Info(), code, AnsiToCString(text), listed ? 1 : 0,
                                overWifi ? 1 : 0, wifiReady);
  }
  void ReportPhoneInfo(const PhoneInfoReport& report) override { window_.ReportPhoneInfo(report); }
  void OnGameInstalled(const CTaskObj& task) override {
    window_.OnGameInstalled(task.Info().extendedId, task.EffectiveId(), task.Info().packageName,
                            task.Info().gameName);
  }
  // Only raises a flag in the window's shared flags, the same object the thread face hands out
  // through Flags(); no check runs inside this call.
  void RequestUsbRecheck() override { window_.Flags().recheckUsb = true; }
  void NotifyTaskCount(int32_t openTasks) override {
    PostNotice(window_.GetMainWindow(), WM_MAIN_TASK_COUNT, static_cast<WPARAM>(openTasks));
  }
  // The notice is copied to the heap because the message is handled after this call returns, when
  // the caller's object may be gone. This method keeps no pointer to the copy.
  void NotifyWebDownload(const WebDownloadNotice& notice) override {
    PostRecordAsLParam(window_.GetMainWindow(), WM_MAIN_WEBDL_NOTIFY, 0,
                       new WebDownloadNotice(notice));
  }
  void NotifyHallRequired() override { PostNotice(window_.GetMainWindow(), WM_MAIN_HALL_REQUIRED); }

 private:
  // Looks the context up anew on each call and can return null, which is why the methods above
  // test it before use.
  AppContext* Context() { return window_.GetKernel() ? window_.GetKernel()->GetContext() : nullptr; }
  CPelmarUIDlg& window_;
};

// What the USB/driver thread asks of the window; called on that thread.
class LogicWindowThreadFace : public UsbDriverWindow {
 public:
  explicit LogicWindowThreadFace(CPelmarUIDlg& window) : window_(window) {}

  // Returns the window's own flags by reference, so a change made on the thread is seen by the
  // window and the other way round.
  UsbThreadFlags& Flags() override { return window_.Flags(); }
  void PostMessageToWindow(UINT message, WPARAM wParam, LPARAM lParam) override {
    PostNotice(window_.hwnd(), message, wParam, lParam);
  }
  void PostWindowCommand(uint32_t command) override { window_.PostWindowCommand(command, nullptr); }
  void RequestDriverInfo(bool downloadOnAnswer) override {
    window_.RequestDriverInfo(downloadOnAnswer ? 1 : 0);
  }
  // The answer's own timeout (the server channel answers an empty list) ends the wait.
  void EndDriverInfoTimer() override {}
  // The thread's downloads carry no wifi value, hence false and 0.
  void StartGameDownload(const GameDownloadRecord& record) override {
    window_.StartGameDownload(record, false, 0);
  }
  std::vector<TUrlInfo> DriverLinks() override { return window_.DriverLinks(); }
  std::string DriverPackageUrl() override { return window_.GetDriverPackageUrl(); }
  void SetDriverPackageUrl(const std::string& url) override { window_.SetDriverPackageUrl(url); }
  // Repacks the ids in their given order, duplicates included, and sends the report even when the
  // list is empty. A nonzero adbFlag becomes true.
  void ReportUsbCheck(const std::vector<UsbDeviceId>& ids, uint8_t first, uint8_t lParamValue,
                      uint8_t usable, const std::string& deviceText, uint8_t adbFlag) override {
    UsbIdPairList pairs;
    for (const UsbDeviceId& id : ids) {
      // The casts keep the low 16 bits of each id: 0x1234 stays as it is, while 0x12345 would
      // become 0x2345.
      pairs.emplace_back(static_cast<uint16_t>(id.vendorId), static_cast<uint16_t>(id.productId));
    }
    window_.ReportUsbCheck(pairs, first, lParamValue, usable, deviceText, adbFlag != 0);
  }
  void ArmTimer(UINT_PTR id, UINT milliseconds) override { window_.RequestTimer(id, milliseconds); }
  void ShowInstallingDriver() override { window_.NotifyDriverInstalling(); }
  // The labels are the UI thread's: the window resets them there.
  void ResetPhoneLabels() override { PostNotice(window_.hwnd(), WM_UIDLG_RESET_LABELS); }
  bool UsbConnected() override { return GetUIStateFlags().usbConnected != 0; }
  void StoreUsbIds() override { window_.StoreUsbIds(); }
  // Returned by value, so the thread works on its own object. Without a kernel or context it gets
  // a default-constructed one and cannot tell the two cases apart by a null.
  StartRspInfo GetStartRsp() override {
    AppContext* context = window_.GetKernel() ? window_.GetKernel()->GetContext() : nullptr;
    return context ? context->GetStartRsp() : StartRspInfo();
  }
  // Does nothing when there is no kernel or context.
  void RemoveDlFileInfo(const DlFileInfo& record) override {
    AppContext* context = window_.GetKernel() ? window_.GetKernel()->GetContext() : nullptr;
    if (context) context->RemoveDlFileInfo(record);
  }

 private:
  CPelmarUIDlg& window_;
};

// What the scheme links and the page's requests ask of the window.
class LogicWindowTaskRequests : public TaskRequestTarget {
 public:
  explicit LogicWindowTaskRequests(CPelmarUIDlg& window) : window_(window) {}
  // Asks the window for its task list on each call instead of keeping a pointer, so it uses
  // whichever list the window holds at that moment.
  void AddTask(const DlFileInfo& record, bool listed) override {
    window_.GetTaskList().AddTask(record, listed);
  }
  void PostCommand(uint32_t commandId, const void* data, int length) override {
    if (window_.GetKernel()) window_.GetKernel()->PostCommand(commandId, data, length);
  }

 private:
  CPelmarUIDlg& window_;
};
