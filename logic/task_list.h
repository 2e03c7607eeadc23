// The logic window's ordered list of download-and-install tasks: the one place where tasks are
// made, found, driven by events and removed. It mirrors itself into the pages' task lists through
// the sink's page commands, tells the main window how many tasks are open, and keeps itself in
// "newtasklist.conf" (an older "dltasklist.conf" is read once, converted and removed). UI thread
// only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/dl_file_info.h"
#include "foundation/kv_packet.h"
#include "foundation/mimsa_memory.h"
#include "logic/task_obj.h"

class TaskHost;

using TaskPtr = mimsa::stshared_ptr<CTaskObj>;

// The page selectors of OnNotifyPageCommand.
constexpr int kPhonePage = 1;
constexpr int kTaskPage = 2;

extern const char kTaskListFileName[];    // "newtasklist.conf"
extern const char kLegacyTaskFileName[];  // "dltasklist.conf"

class CTaskList {
 public:
  // `configDir` holds the saved files; empty means the user's configuration folder.
  explicit CTaskList(TaskHost* host, std::string configDir = std::string());
  CTaskList(const CTaskList&) = delete;
  CTaskList& operator=(const CTaskList&) = delete;

  // ---- the saved files ----
  void Load();
  void Save() { SaveFile(); }
  // False when the file could not be written.
  bool SaveFile();

  // ---- events ----
  void AddTask(const DlFileInfo& info, bool show);
  void OnDownloadBegun(const DlFileInfo& info);
  void OnDownloadProgress(const DlFileInfo& info, int32_t percent);
  void OnDownloadFailed(const DlFileInfo& info, int32_t error);
  void OnDownloadComplete(const DlFileInfo& info);
  void OnHallDownloadResult(const DlFileInfo& info, int32_t error);
  void OnDriverDownloadResult(int32_t error);
  void OnPhoneUsable(int32_t value);
  void OnDriverResult(int32_t result);
  void OnHallCheck(bool hallReady, bool hallUpdating);
  void OnHallInstallResult(int32_t result);
  void OnPhoneInfo();
  void OnPhoneLinkRetry();
  void OnPhoneGone();
  void RemoveInstalledTasks();
  void StartNextInstall();
  void StartQueuedDownloads();
  void RestartFailedTasks();
  void StopTask(int64_t id);
  void DeleteTask(int64_t id);
  void RestartTask(int64_t id);
  void RetryTask(const std::string& packageName);
  // Window commands 3880-3883: key 0 the client's error flag, key 43 the result id, key 1 the
  // output.
  void OnAdbResult(const KVPacket& packet);
  void OnWifiInstallResult(int64_t id, bool ok, const std::string& text);
  void OnWifiFileSent(int64_t id);
  void CancelWifiInstall(int64_t id);
  void EnterWifiMode();
  void LeaveWifiMode();
  void OnWifiHallReady();
  void ShowHallTask(bool show);
  void RefreshPage();

  // ---- lookups and counters ----
  int32_t GetDisplayStateById(int64_t id);
  void GetTaskLists(std::wstring& ids, std::wstring& states, std::wstring& percents);
  // The download record and percent of every web task, in list order.
  void ForEachWebTask(const std::function<void(const DlFileInfo& record, int32_t percent)>& visit);
  TaskPtr GetTaskAt(uint32_t index) const;
  TaskPtr FindById(int64_t id) const;
  TaskPtr FindByKey(const std::string& packageName) const;
  TaskPtr FindByDisplayState(int32_t state) const;
  size_t Size() const { return tasks_.size(); }
  int32_t CountListedTasks() const;
  int32_t CountOpenListedTasks() const;
  int32_t CountDownloading() const;
  int32_t CountByDisplayState(int32_t state) const;
  bool HasHallTask() const;

  const PhoneConditions& Conditions() const { return conditions_; }
  bool WifiMode() const { return wifiMode_; }
  bool WifiHallReady() const { return wifiHallReady_; }

  std::string TaskListPath() const;
  std::string LegacyTaskListPath() const;

 private:
  TaskPtr FindSame(const DlFileInfo& info) const;
  void BeginTask(CTaskObj& task);
  bool PageCommand(int selector, const wchar_t* name, const std::wstring& a1 = std::wstring(),
                   const std::wstring& a2 = std::wstring(), const std::wstring& a3 = std::wstring());
  void PageAppend(CTaskObj& task);
  void PageUpdate(CTaskObj& task);
  void PageDelete(CTaskObj& task);
  void NotifyTaskCount();
  void SendCreateNotice(const CTaskObj& task);
  void Remove(const TaskPtr& task);
  void ResetConditions();
  void SetStartSwitch();
  // Offers a step to every task in list order; the page entry of each task that reacted is
  // updated.
  template <class Step>
  void ForEachStep(Step step);
  bool ReadTaskFile(const std::string& path, ByteVector& bytes, bool& opened) const;
  bool LoadLegacy();

  TaskHost* host_;
  std::string configDir_;
  PhoneConditions conditions_;
  std::vector<TaskPtr> tasks_;
  bool wifiMode_ = false;
  bool wifiHallReady_ = false;
};
