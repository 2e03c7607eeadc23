// A recording host and page sink for the task list and its tasks: every call the list and the
// tasks make of the logic window, the bus, the main window and the pages is kept in order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adb/command/adb_command_queue.h"
#include "devices/device_helper_event.h"
#include "foundation/context/context_stores.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/md5.h"
#include "foundation/text_helpers.h"
#include "foundation/process_values.h"
#include "foundation/tests/temp_folder.h"
#include "logic/task_host.h"
#include "logic/task_list.h"
#include "logic/task_obj.h"

// Converts each wide character by itself, so the result is meant for ASCII text; other characters
// do not survive.
inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Keeps page commands and a few notices as text lines a test can compare whole. The notices with
// empty bodies leave no trace, so their absence from the list proves nothing.
class RecordingSink : public IDeviceHelperEvent {
 public:
  std::vector<std::string> pages;    // "selector name a1 a2 a3"
  std::vector<std::string> notices;  // the other notices by name

  void OnNotifyDeviceNotConnected() override { notices.push_back("NotConnected"); }
  void OnNotifyDriverInstalling() override {}
  void OnNotifyDriverDownloading() override {}
  void OnNotifyDriverDownloadFailed() override {}
  void OnNotifyChooseDevice(const std::vector<std::wstring>&) override {}
  void OnNotifyDeviceConnected(const std::vector<std::wstring>&, const std::wstring&,
                               const std::wstring&) override {}
  void OnNotifyDeviceDisconnected() override {}
  void OnNotifyDriverLoading() override {}
  void OnNotifyDriverLoaded() override {}
  void OnNotifyDriverInstallFailed() override {}
  void OnNotifySelectedDeviceRemoved() override {}
  void OnNotifyStorageFull() override { notices.push_back("StorageFull"); }
  void OnNotifyInstallAborted() override {}
  void OnNotifyGameInstalled(const std::string& name) override {
    notices.push_back("GameInstalled " + name);
  }
  void OnNotifyAppStatus(int appId, int status) override {
    notices.push_back("AppStatus " + std::to_string(appId) + " " + std::to_string(status));
  }
  void OnNotifyNextTask() override {}
  void OnNotifyUninstallSucceeded() override {}
  void OnNotifyUninstallFailed() override {}
  void OnNotifyUninstallResult(int, const std::string&) override {}
  void OnNotifyGameListReady() override {}
  void OnNotifyUsbNotConnected() override {}
  bool OnNotifyPageCommand(int selector, const std::wstring& a1, const std::wstring& a2,
                           const std::wstring& a3, const std::wstring& a4) override {
    // The parts are joined with single blanks, and an empty argument still gets its blank.
    // Selector 5 with "a", "", "c" and "" becomes "5 a  c " with two blanks in the middle.
    pages.push_back(std::to_string(selector) + " " + Narrow(a1) + " " + Narrow(a2) + " " +
                    Narrow(a3) + " " + Narrow(a4));
    return true;
  }
  void OnNotifyWifiConnect(int) override {}

  // Counts by the beginning of the line. The prefix "1" would also count selector 12, so end a
  // selector with a blank.
  size_t CountPages(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& p : pages) n += p.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

// The arguments of one ReportInstallResult call. It holds the task's id and not the task, so it
// stays valid after the task is gone.
struct InstallResultCall {
  int64_t id;
  int32_t code;
  std::string text;
  bool listed;
  bool overWifi;
  int32_t wifiReady;
};

// Stands in for the logic window. It performs nothing: calls are stored in the order they come,
// and tests set the public values that the tasks ask for.
class RecordingHost : public TaskHost {
 public:
  explicit RecordingHost(const std::string& dir) : stores(dir), phone(dir) {}

  AppContextStores stores;
  PhoneDataModel phone;
  RecordingSink sink;
  // Set to false, it makes EventSink return null, as when no page is attached.
  bool sinkSet = true;
  bool usbConnected = true;
  // A clock in milliseconds that stands still until a test moves it, so time limits can be checked
  // to the millisecond.
  uint64_t now = 100000;

  std::vector<std::pair<uint32_t, ByteVector>> commands;
  std::vector<std::pair<uint32_t, KVPacketPtr>> packets;
  std::vector<std::pair<uint32_t, KVPacketPtr>> windowCommands;
  std::vector<GameDownloadRecord> downloads;
  std::vector<InstallResultCall> installResults;
  std::vector<PhoneInfoReport> reports;
  std::vector<int64_t> gamesInstalled;
  std::vector<int32_t> taskCounts;
  std::vector<WebDownloadNotice> webNotices;
  int rechecks = 0;
  int hallRequired = 0;

  IDeviceHelperEvent* EventSink() override { return sinkSet ? &sink : nullptr; }
  AppContextStores* Stores() override { return &stores; }
  PhoneDataModel* PhoneData() override { return &phone; }
  bool UsbConnected() override { return usbConnected; }
  uint64_t NowMs() override { return now; }
  void PostCommand(uint32_t commandId, const void* data, int length) override {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Copies the bytes, since the caller's buffer need not outlive the call. Null data is kept as
    // an empty vector.
    commands.emplace_back(commandId, bytes ? ByteVector(bytes, bytes + length) : ByteVector());
  }
  void PostPacket(uint32_t commandId, KVPacketPtr packet) override {
    // Keeps the pointer and not a copy of the content, so a later change to the packet would show
    // here too.
    packets.emplace_back(commandId, packet);
  }
  void PostToLogicWindow(uint32_t windowCommand, KVPacket* packet) override {
    // The raw pointer is handed to a KVPacketPtr, which owns it from here on; the caller must not
    // delete it.
    windowCommands.emplace_back(windowCommand, KVPacketPtr(packet));
  }
  void StartGameDownload(const GameDownloadRecord& record, bool, bool) override {
    // The two flags are not kept, so a test cannot tell from the recording how they were set.
    downloads.push_back(record);
  }
  void ReportInstallResult(const CTaskObj& task, int32_t code, const std::string& text,
                           bool listed, bool overWifi, int32_t wifiReady) override {
    installResults.push_back({task.EffectiveId(), code, text, listed, overWifi, wifiReady});
  }
  void ReportPhoneInfo(const PhoneInfoReport& report) override { reports.push_back(report); }
  void OnGameInstalled(const CTaskObj& task) override { gamesInstalled.push_back(task.EffectiveId()); }
  void RequestUsbRecheck() override { ++rechecks; }
  void NotifyTaskCount(int32_t openTasks) override { taskCounts.push_back(openTasks); }
  void NotifyWebDownload(const WebDownloadNotice& notice) override { webNotices.push_back(notice); }
  void NotifyHallRequired() override { ++hallRequired; }

  size_t CountCommands(uint32_t id) const {
    size_t n = 0;
    // The comparison yields 0 or 1, which is added up.
    for (const auto& c : commands) n += c.first == id;
    return n;
  }
  size_t CountPackets(uint32_t id) const {
    size_t n = 0;
    for (const auto& p : packets) n += p.first == id;
    return n;
  }
};

// The command lines queued on the adb worker since the last call (no worker runs in these tests).
inline std::vector<AdbCommand> TakeAdbCommands() {
  std::vector<AdbCommand> lines;
  AdbCommand command;
  while (PopAdbCommand(command)) lines.push_back(command);
  return lines;
}

// The text after the quoted adb path.
inline std::string AdbArguments(const AdbCommand& command) {
  // The search starts at 1 to pass over the opening quote of the path. From "C:\adb.exe" install
  // -r "x", with the path in quotes, it returns what follows the second quote, including the
  // leading blank. A line without a second quote comes back whole.
  const size_t close = command.commandLine.find('"', 1);
  return close == std::string::npos ? command.commandLine : command.commandLine.substr(close + 1);
}

inline std::string Md5Of(const std::string& content) {
  unsigned char digest[16];
  Md5Digest(content.data(), content.size(), digest);
  // 16 bytes give 32 hex digits, the form a record's md5 field takes.
  return BytesToHex(digest, 16);
}

// A game's download record; with `content` its package file exists in `dir`.
inline DlFileInfo GameRecord(const TempFolder& dir, int32_t gameId, const std::string& content = "") {
  DlFileInfo info;
  info.gameId = gameId;
  info.kind = kDlKindGame;
  info.gameName = "Game" + std::to_string(gameId);
  info.packageName = "com.example.game" + std::to_string(gameId);
  info.url = "http://127.0.0.1/game" + std::to_string(gameId) + ".apk";
  // Names no sizes; tests of the screen check replace it with a list such as "480_800|540_960".
  info.screenSizes = ".*";
  info.localPath = dir.File("game" + std::to_string(gameId) + ".apk");
  if (!content.empty()) {
    dir.WriteAll("game" + std::to_string(gameId) + ".apk", ByteVector(content.begin(), content.end()));
    // The size must match the file just written, as the record describes the finished package.
    info.size = static_cast<uint32_t>(content.size());
  }
  return info;
}

// A game record with id 0 and the hall's kind and names put over it. Its file and address
// therefore still say game0.apk.
inline DlFileInfo HallRecord(const TempFolder& dir, const std::string& content = "") {
  DlFileInfo info = GameRecord(dir, 0, content);
  info.kind = kDlKindHall;
  info.gameName = "Hall";
  info.packageName = "com.halvorn.pelmar";
  return info;
}

// Conditions of a phone that is usable with its hall app up and its information known.
inline PhoneConditions ReadyPhone() {
  PhoneConditions c;
  c.phoneReady = 1;
  c.hallReady = 1;
  c.phoneInfoReady = 1;
  return c;
}

// Process values the install location depends on, back to their start.
inline void ResetProcessValues() {
  SetPhoneSdkLevel(0);
  SetPhoneSdCardFlag(0);
  SetPhoneFreeInternalStorage(0);
  SetHallDownloadRequested(false);
  SetHallInstalledThisConnection(false);
}
