// A running bus with the shared context, a phone data model and two recording windows (the logic
// window, index 0, and the main window, index 1) for tests of the Wi-Fi channel. The main
// window's hall-information records are taken over and kept as copies.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/context/phone_data_model.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/tests/recording_window.h"
#include "foundation/window_messages.h"
#include "phone/wifi2phone.h"
#include "protocol/wifi_records.h"

namespace wifitest {

// Drives a CWifi2Phone the way the program does: tests post commands to a live bus, a second
// thread dispatches them to the channel, and the windows record what the channel posts back. The
// channel exists only after Start, so a test can first set up the model and the context. The
// record getters return copies under the lock, so a test may hold on to a result while more
// records arrive.
class WifiRig {
 public:
  WifiRig() : windows_(WindowOptions(this)), bus_(false) {
    static WinsockInit winsock;
    // The channel's constructor reads its main window from these parameters, so they are in place
    // before Start can run.
    ChannelKernelParams params;
    params.notifyWindow = windows_.Window(0);
    params.mainWindow = windows_.Window(1);
    bus_.context->SetStartParams(params);
    bus_.context->SetPhoneDataModel(&model_);
    dispatcher_ = std::thread([this] { bus_.commMgr->DispatchLoop(); });
  }
  // The dispatch thread is stopped and joined before the channel goes, so no packet can be inside
  // the channel while it is destroyed. The bus and the windows are members and outlive both.
  ~WifiRig() {
    bus_.commMgr->RequestStop();
    dispatcher_.join();
    channel.reset();
  }
  WifiRig(const WifiRig&) = delete;
  WifiRig& operator=(const WifiRig&) = delete;

  // A second call builds the new channel before the old one is destroyed.
  void Start(const WifiOptions& options) { channel.reset(new CWifi2Phone(bus_.context.get(), options)); }

  // Takes ownership of packet. The default ConnInfo marks it as coming from the program itself,
  // not from a network peer.
  void Post(uint32_t command, KVPacket* packet) {
    bus_.commMgr->Post(ConnInfo(), command, KVPacketPtr(packet));
  }
  void Connect(const std::string& code) {
    KVPacket* request = new KVPacket;
    request->SetString(CWifi2Phone::kKeyVerifyCode, code);
    Post(REQ_CMD_WIFI_CONNECT, request);
  }

  // The int32 values of key 34 of every 3890 the logic window got, in order.
  std::vector<int32_t> HallInfoNotices() {
    std::vector<int32_t> out;
    for (const wintest::WindowCall& call : windows_.Commands(CMD_WIN_WIFI_HALLINFO)) {
      // A notice without a packet or without the key shows up as -1, distinct from the 1 and 0 the
      // channel sends.
      int32_t value = -1;
      if (call.packet) call.packet->GetInt32(CWifi2Phone::kKeyHallInfo, value);
      out.push_back(value);
    }
    return out;
  }
  // The wParam of every 1064 at the main window, in order.
  std::vector<WPARAM> GameListNotices() {
    std::vector<WPARAM> out;
    for (const wintest::WindowCall& call : windows_.Calls()) {
      if (call.window == windows_.Window(1) && call.message == WM_MAIN_PHONE_GAMELIST) out.push_back(call.wParam);
    }
    return out;
  }
  std::vector<WifiHallInfoRsp> HallInfos() {
    std::lock_guard<std::mutex> guard(mutex_);
    return hallInfos_;
  }
  std::vector<WifiInstallResult> InstallResults() {
    std::lock_guard<std::mutex> guard(mutex_);
    return installResults_;
  }
  std::vector<WifiUninstallText> UninstallTexts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return uninstallTexts_;
  }
  // The packets of every window command `command` the logic window got, in order.
  std::vector<KVPacketPtr> Notices(uint32_t command) {
    std::vector<KVPacketPtr> out;
    for (const wintest::WindowCall& call : windows_.Commands(command)) out.push_back(call.packet);
    return out;
  }

  PhoneDataModel& Model() { return model_; }
  AppContext& Context() { return *bus_.context; }
  wintest::RecordingWindows& Windows() { return windows_; }
  CCommMgr& Bus() { return *bus_.commMgr; }

  std::unique_ptr<CWifi2Phone> channel;

 private:
  static wintest::RecordingWindows::Options WindowOptions(WifiRig* self) {
    wintest::RecordingWindows::Options options;
    options.names = {L"logic", L"main"};
    options.messages = {WM_UIDLG_COMMAND, WM_MAIN_PHONE_GAMELIST, WM_MAIN_PHONE_GAME_CHANGED, WM_UIDLG_WIFI_TEXT};
    options.onCall = [self](wintest::WindowCall& call) { self->TakeRecord(call); };
    return options;
  }
  // The posted pointer is owned here: unique_ptr frees the record once its copy is stored. A
  // game-list message with wParam 1 carries no record and is left alone.
  void TakeRecord(wintest::WindowCall& call) {
    if (call.message == WM_MAIN_PHONE_GAMELIST && call.wParam == 0 && call.lParam != 0) {
      std::unique_ptr<WifiHallInfoRsp> record(reinterpret_cast<WifiHallInfoRsp*>(call.lParam));
      std::lock_guard<std::mutex> guard(mutex_);
      hallInfos_.push_back(*record);
    } else if (call.message == WM_MAIN_PHONE_GAME_CHANGED && call.wParam != 0) {
      std::unique_ptr<WifiInstallResult> record(reinterpret_cast<WifiInstallResult*>(call.wParam));
      std::lock_guard<std::mutex> guard(mutex_);
      installResults_.push_back(*record);
    } else if (call.message == WM_UIDLG_WIFI_TEXT && call.wParam != 0) {
      std::unique_ptr<WifiUninstallText> record(reinterpret_cast<WifiUninstallText*>(call.wParam));
      std::lock_guard<std::mutex> guard(mutex_);
      uninstallTexts_.push_back(*record);
    }
  }

  // Order matters: windows_ calls back into mutex_ and the three lists, so they are declared
  // before it and destroyed after it.
  PhoneDataModel model_{std::string(".")};
  std::mutex mutex_;
  std::vector<WifiHallInfoRsp> hallInfos_;
  std::vector<WifiInstallResult> installResults_;
  std::vector<WifiUninstallText> uninstallTexts_;
  wintest::RecordingWindows windows_;
  bustest::ContextBus bus_;
  std::thread dispatcher_;
};

}  // namespace wifitest
