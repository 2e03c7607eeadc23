/*
 * Runs a list of download-and-install tasks. A request or event finds its task or offers a step to
 * the whole list, CTaskObj chooses the new state, and the pages are told before the next install
 * is tried. Facts about the phone go into conditions_ before the tasks are stepped, so that tasks
 * added later start from the same facts. One install runs at a time and listed downloads are
 * limited by kMaxDownloads; both are worked out from the tasks' states, not from separate
 * counters. Open listed tasks other than web tasks are saved and come back stopped if they were
 * under way.
 */
#include "logic/task_list.h"

#include <windows.h>

#include <algorithm>

#include "devices/device_helper_event.h"
#include "foundation/code_page.h"
#include "foundation/command_ids.h"
#include "foundation/context/context_stores.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/process_values.h"
#include "foundation/replace_file.h"
#include "logic/task_host.h"

const char kTaskListFileName[] = "newtasklist.conf";
const char kLegacyTaskFileName[] = "dltasklist.conf";

namespace {

// As a signed 64-bit number this is -1, the same mark that gameId and secondId use for "no id".
constexpr uint64_t kNoExtendedId = ~0ull;

bool IsListKind(int32_t kind) { return kind == kDlKindGame || kind == kDlKindHall; }

// Has to stay in step with CTaskObj::IsWebTask: FindSame sorts the record by this test and the
// tasks by that one, and a difference would add the same download twice.
bool IsWebInfo(const DlFileInfo& info) {
  return info.gameId == -1 && info.secondId == -1 && info.extendedId == kNoExtendedId &&
         IsListKind(info.kind);
}

// The same rule as CTaskObj::EffectiveId: a record with secondId 501 and gameId 77 is known as
// 501, and with secondId -1 as 77.
int64_t EffectiveIdOf(const DlFileInfo& info) {
  return info.secondId != -1 ? info.secondId : info.gameId;
}

std::wstring Decimal(int64_t value) { return std::to_wstring(value); }

// A restored task that was on its way (downloading, queued, waiting, installing, sent over
// Wi-Fi) comes back stopped: none of that survives the program.
void StopIfUnderWay(CTaskObj& task) {
  // The display state is tested, not the raw one, so that the sub-states of waiting and installing
  // are caught by one comparison each.
  const int32_t shown = task.DisplayState();
  if (shown == kTaskDownloading || shown == kTaskQueued || shown == kTaskWaiting ||
      shown == kTaskInstalling || shown == kTaskWifiSent) {
    task.SetState(kTaskStopped);
  }
}

}  // namespace

CTaskList::CTaskList(TaskHost* host, std::string configDir)
    : host_(host), configDir_(std::move(configDir)) {}

std::string CTaskList::TaskListPath() const {
  return (configDir_.empty() ? GetAppDataConfigDir() : configDir_) + "\\" + kTaskListFileName;
}

std::string CTaskList::LegacyTaskListPath() const {
  return (configDir_.empty() ? GetAppDataConfigDir() : configDir_) + "\\" + kLegacyTaskFileName;
}

// ---- lookups and counters ----

TaskPtr CTaskList::FindSame(const DlFileInfo& info) const {
  // Web records carry no ids, so they are matched by package name; the others are matched by
  // effective id. A web record and a game with the same package name stay two separate tasks.
  const bool web = IsWebInfo(info);
  for (const TaskPtr& task : tasks_) {
    if (web) {
      if (task->IsWebTask() && task->Info().packageName == info.packageName) return task;
    } else if (!task->IsWebTask() && task->EffectiveId() == EffectiveIdOf(info)) {
      return task;
    }
  }
  return TaskPtr();
}

TaskPtr CTaskList::FindById(int64_t id) const {
  // Without this exit, -1 would match the first task that lacks one of its ids.
  if (id == -1) return TaskPtr();
  // A short id is also tried with the base added: with a base of 1000000, id 7 finds the task
  // whose extendedId is 1000007. StartWifiInstall subtracts the same base when it names a game to
  // the phone.
  const uint64_t base = host_->Stores()->GetStartRsp().gameIdBase;
  for (const TaskPtr& task : tasks_) {
    const DlFileInfo& info = task->Info();
    if (info.gameId == id || info.secondId == id || static_cast<int64_t>(info.extendedId) == id ||
        info.extendedId == static_cast<uint64_t>(id) + base) {
      return task;
    }
  }
  return TaskPtr();
}

// Web tasks and games are searched alike here, and the first match in list order wins.
TaskPtr CTaskList::FindByKey(const std::string& packageName) const {
  for (const TaskPtr& task : tasks_) {
    if (task->Info().packageName == packageName) return task;
  }
  return TaskPtr();
}

TaskPtr CTaskList::FindByDisplayState(int32_t state) const {
  for (const TaskPtr& task : tasks_) {
    if (task->DisplayState() == state) return task;
  }
  return TaskPtr();
}

TaskPtr CTaskList::GetTaskAt(uint32_t index) const {
  return index < tasks_.size() ? tasks_[index] : TaskPtr();
}

int32_t CTaskList::CountByDisplayState(int32_t state) const {
  return static_cast<int32_t>(std::count_if(tasks_.begin(), tasks_.end(), [&](const TaskPtr& t) {
    return t->DisplayState() == state;
  }));
}

// Hidden tasks take no download slot, which is why CTaskObj::Begin does not queue them for an
// unfinished file either.
int32_t CTaskList::CountDownloading() const {
  return static_cast<int32_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const TaskPtr& t) {
    return t->Listed() && t->DisplayState() == kTaskDownloading;
  }));
}

bool CTaskList::HasHallTask() const {
  return std::any_of(tasks_.begin(), tasks_.end(), [](const TaskPtr& t) { return t->IsHallTask(); });
}

int32_t CTaskList::CountListedTasks() const {
  return static_cast<int32_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const TaskPtr& t) {
    return t->Listed() && !t->IsWebTask();
  }));
}

// The number NotifyTaskCount passes on: an installed task stays in the list but is no longer open.
int32_t CTaskList::CountOpenListedTasks() const {
  return static_cast<int32_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const TaskPtr& t) {
    return t->Listed() && !t->IsWebTask() && t->DisplayState() != kTaskInstalled;
  }));
}

// An id that no task has gives 0.
int32_t CTaskList::GetDisplayStateById(int64_t id) {
  TaskPtr task = FindById(id);
  return task ? task->DisplayState() : 0;
}

// Builds three parallel lists in which the same position belongs to the same task: tasks 7 and 9
// at 40 and 100 percent give ids "7|9" and percents "40|100".
void CTaskList::GetTaskLists(std::wstring& ids, std::wstring& states, std::wstring& percents) {
  ids.clear();
  states.clear();
  percents.clear();
  for (const TaskPtr& task : tasks_) {
    if (!task->Listed()) continue;
    ids += std::to_wstring(task->EffectiveId()) + L"|";
    states += std::to_wstring(task->DisplayState()) + L"|";
    percents += std::to_wstring(task->Percent()) + L"|";
  }
  for (std::wstring* text : {&ids, &states, &percents}) {
    // With no listed task the texts are empty, and pop_back on an empty string is undefined.
    if (!text->empty()) text->pop_back();
  }
}

void CTaskList::ForEachWebTask(
    const std::function<void(const DlFileInfo& record, int32_t percent)>& visit) {
  // Goes by index and holds its own TaskPtr, because the callback may change tasks_: an append
  // could invalidate an iterator, and a removal could free the task still in use. The other index
  // loops in these methods follow the same pattern.
  for (size_t i = 0; i < tasks_.size(); ++i) {
    TaskPtr task = tasks_[i];
    if (task->IsWebTask()) visit(task->Info(), task->Percent());
  }
}

// ---- the page mirror ----

bool CTaskList::PageCommand(int selector, const wchar_t* name, const std::wstring& a1,
                            const std::wstring& a2, const std::wstring& a3) {
  IDeviceHelperEvent* sink = host_->EventSink();
  // Without a sink the command is dropped; the page catches up when RefreshPage is run.
  if (!sink) return false;
  return sink->OnNotifyPageCommand(selector, name, a1, a2, a3);
}

void CTaskList::PageAppend(CTaskObj& task) {
  if (!task.Listed()) return;
  // Relies on the task being in tasks_ and marked as listed already: a count of 1 then means it is
  // the first row, and the page has to leave its empty view before the row arrives.
  if (CountListedTasks() == 1) PageCommand(kTaskPage, L"phone.status", L"showlist");
  PageCommand(kTaskPage, L"list.append", Decimal(task.Info().gameId),
              Decimal(task.DisplayState()), Decimal(task.Percent()));
}

void CTaskList::PageUpdate(CTaskObj& task) {
  // Web tasks have no page row. Their state goes out as a notice, without the listed test and
  // without the limit on update frequency.
  if (task.IsWebTask()) {
    WebDownloadNotice notice;
    notice.kind = kWebDownloadState;
    notice.packageName = task.Info().packageName;
    notice.percent = task.Percent();
    notice.statusCode = task.DisplayState();
    notice.size = static_cast<int32_t>(task.Info().size);
    notice.version = task.Info().version;
    notice.gameName = task.Info().gameName;
    host_->NotifyWebDownload(notice);
    return;
  }
  // AllowPageUpdate stamps the time of the update, so it is asked last and once for both pages. A
  // second call for the other page could be refused by the first one's stamp.
  if (!task.Listed() || !task.AllowPageUpdate()) return;
  // Rows are keyed by gameId in append, update and delete alike; another id here would miss the
  // row.
  const std::wstring id = Decimal(task.Info().gameId);
  const std::wstring state = Decimal(task.DisplayState());
  const std::wstring percent = Decimal(task.Percent());
  PageCommand(kPhonePage, L"list.update", id, state, percent);
  PageCommand(kTaskPage, L"list.update", id, state, percent);
}

void CTaskList::PageDelete(CTaskObj& task) {
  if (!task.Listed()) return;
  PageCommand(kTaskPage, L"list.delete", Decimal(task.Info().gameId));
  // The task is still in the list: a count of 1 means it was the last one.
  if (CountListedTasks() == 1) PageCommand(kTaskPage, L"phone.status", L"nogame");
}

void CTaskList::RefreshPage() {
  const int32_t n = CountListedTasks();
  if (n < 1) {
    PageCommand(kTaskPage, L"phone.status", L"nogame");
    return;
  }
  // With exactly one listed task PageAppend sends "showlist" itself. With two or more it finds a
  // count above 1 and stays silent, so the command has to come from here.
  if (n > 1) PageCommand(kTaskPage, L"phone.status", L"showlist");
  for (const TaskPtr& task : tasks_) PageAppend(*task);
}

void CTaskList::NotifyTaskCount() { host_->NotifyTaskCount(CountOpenListedTasks()); }

void CTaskList::SendCreateNotice(const CTaskObj& task) {
  WebDownloadNotice notice;
  notice.kind = kWebDownloadCreate;
  notice.packageName = task.Info().packageName;
  notice.localPath = task.Info().localPath;
  notice.version = task.Info().version;
  notice.gameName = task.Info().gameName;
  notice.size = static_cast<int32_t>(task.Info().size);
  notice.percent = task.Percent();
  notice.statusCode = task.DisplayState();
  host_->NotifyWebDownload(notice);
}

// ---- adding, removing, restarting ----

void CTaskList::SetStartSwitch() {
  // The record is read, changed and stored whole, so its other fields survive.
  // CTaskObj::StartInstall holds back a hidden hall task until this switch is on.
  StartRspInfo start = host_->Stores()->GetStartRsp();
  start.switchFlag = 1;
  host_->Stores()->SetStartRsp(start);
}

void CTaskList::BeginTask(CTaskObj& task) {
  task.Begin(conditions_, host_->UsbConnected(), CountDownloading());
}

void CTaskList::AddTask(const DlFileInfo& info, bool show) {
  // Id 0 and the -1 of web records are no games and leave the switch as it is.
  if (info.gameId != 0 && info.gameId != -1) SetStartSwitch();
  TaskPtr task = FindSame(info);
  if (task) {
    // Taken before SetListed changes it: a hidden task that becomes visible needs a new row, not
    // an update of one.
    const bool wasListed = task->Listed();
    if (show) task->SetListed(true);
    if (task->IsWebTask()) SendCreateNotice(*task);
    const int32_t shown = task->DisplayState();
    // Restarts a task from a resting or failed state. One that is downloading, queued or
    // installing is left alone, so adding it twice does no harm to the work in hand. An installed
    // task is run again when the caller wants it shown.
    if (shown == kTaskCreated || shown == kTaskStopped || shown == kTaskDownloadFailed ||
        shown == kTaskFailed || shown == kTaskNoPhone || shown == kTaskTransferError ||
        (shown == kTaskInstalled && show)) {
      BeginTask(*task);
    }
    // The task had its row already or stays hidden, so an update is enough. Past this point a
    // hidden task has just become listed and has to be saved and appended.
    if (wasListed || !show) {
      PageUpdate(*task);
      StartNextInstall();
      return;
    }
    Save();
  } else {
    task = TaskPtr(new CTaskObj(host_, info, show));
    // SetWifiReady returns at once for a task that is not in Wi-Fi mode, so SetWifi goes first.
    // Both precede BeginTask, which uses these settings to judge whether the phone is reachable
    // and to request the download.
    if (wifiMode_) task->SetWifi();
    if (wifiHallReady_) task->SetWifiReady();
    // The state is chosen before the task is saved and shown, so its first row already says queued
    // or downloading.
    BeginTask(*task);
    tasks_.push_back(task);
    // The phone's hall app comes with the first game.
    if (!task->IsHallTask() && !std::any_of(tasks_.begin(), tasks_.end(), [](const TaskPtr& t) {
          return t->IsHallTask();
        })) {
      host_->PostCommand(CMD_DL_HALL, nullptr, 0);
    }
    NotifyTaskCount();
    if (task->IsWebTask()) SendCreateNotice(*task);
    Save();
  }
  PageAppend(*task);
  StartNextInstall();
}

void CTaskList::Remove(const TaskPtr& task) {
  // The argument must not be a reference into tasks_: std::remove moves elements while it still
  // compares against it. DeleteTask passes a pointer of its own.
  tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), task), tasks_.end());
}

void CTaskList::RemoveInstalledTasks() {
  bool removed = false;
  for (size_t i = 0; i < tasks_.size();) {
    TaskPtr task = tasks_[i];
    if (task->State() != kTaskInstalled) {
      ++i;
      continue;
    }
    // Before the erase, because PageDelete counts this task too when it looks for the last one.
    // After the erase the next task sits at index i, so i stays as it is.
    PageDelete(*task);
    tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
    NotifyTaskCount();
    removed = true;
  }
  if (removed) Save();
}

void CTaskList::StopTask(int64_t id) {
  TaskPtr task = FindById(id);
  if (!task) return;
  task->Stop();
  PageUpdate(*task);
  StartNextInstall();
}

void CTaskList::DeleteTask(int64_t id) {
  TaskPtr task;
  // Unlike FindById, this search does not try the base offset: the id has to be one the record
  // itself holds.
  for (const TaskPtr& t : tasks_) {
    const DlFileInfo& info = t->Info();
    if (info.gameId == id || info.secondId == id || static_cast<int64_t>(info.extendedId) == id) {
      task = t;
      break;
    }
  }
  if (!task) return;
  // The order matters: stop the work, take the row away while the task still counts, drop it from
  // the list, and then report and save the shorter list.
  task->Stop();
  PageDelete(*task);
  Remove(task);
  NotifyTaskCount();
  Save();
}

void CTaskList::RestartTask(int64_t id) {
  if (id != 0 && id != -1) SetStartSwitch();
  TaskPtr task = FindById(id);
  if (!task) return;
  BeginTask(*task);
  PageUpdate(*task);
  StartNextInstall();
}

void CTaskList::RetryTask(const std::string& packageName) {
  TaskPtr task = FindByKey(packageName);
  if (!task) return;
  // Sent before BeginTask, which can send state notices of its own, such as the one for a missing
  // phone.
  if (task->IsWebTask()) SendCreateNotice(*task);
  BeginTask(*task);
  PageUpdate(*task);
  StartNextInstall();
}

void CTaskList::RestartFailedTasks() {
  for (size_t i = 0; i < tasks_.size(); ++i) {
    TaskPtr task = tasks_[i];
    const int32_t shown = task->DisplayState();
    // kTaskFailed stands for the whole raw range 60 to 73. Failed downloads and stopped tasks are
    // not picked up here.
    if (shown != kTaskFailed && shown != kTaskNoPhone) continue;
    // The connection is passed as given instead of being asked for. A Wi-Fi task has no cable, and
    // PrepareInstall merely notes the value in its report.
    task->Begin(conditions_, true, CountDownloading());
    PageUpdate(*task);
  }
  StartNextInstall();
}

// ---- downloads ----

void CTaskList::OnDownloadBegun(const DlFileInfo& info) {
  if (!IsListKind(info.kind)) return;
  if (TaskPtr task = FindSame(info)) {
    task->TakeInfo(info);
  } else {
    // A download that was started elsewhere joins as a hidden task, so its later events find it.
    AddTask(info, false);
  }
}

void CTaskList::OnDownloadProgress(const DlFileInfo& info, int32_t percent) {
  TaskPtr task = FindSame(info);
  if (!task) return;
  task->SetProgress(info, percent);
  PageUpdate(*task);
}

void CTaskList::OnDownloadFailed(const DlFileInfo& info, int32_t error) {
  if (!IsListKind(info.kind)) return;
  if (TaskPtr task = FindSame(info)) {
    task->MarkDownloadFailed(info, error);
    PageUpdate(*task);
  }
  // A finished or failed download frees a slot, so a queued one may move up, whether or not the
  // record matched a task.
  StartQueuedDownloads();
  StartNextInstall();
}

void CTaskList::OnDownloadComplete(const DlFileInfo& info) {
  if (!IsListKind(info.kind)) return;
  // Keeps a later Begin from hashing the whole package again. It is done even when no task
  // matches.
  CTaskObj::MarkFileChecked(info);
  if (TaskPtr task = FindSame(info)) {
    task->PrepareInstall(info, conditions_, host_->UsbConnected());
    PageUpdate(*task);
  }
  StartQueuedDownloads();
  StartNextInstall();
}

void CTaskList::StartQueuedDownloads() {
  if (CountDownloading() >= kMaxDownloads) return;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    TaskPtr task = tasks_[i];
    if (task->State() != kTaskQueued) continue;
    // The running downloads are counted anew for each task. With a limit of 3 and two running, the
    // first queued task sees 2 and starts; the next sees 3 and is queued again.
    BeginTask(*task);
    PageUpdate(*task);
  }
}

void CTaskList::StartNextInstall() {
  for (const TaskPtr& task : tasks_) {
    const int32_t shown = task->DisplayState();
    if (shown == kTaskInstalling || shown == kTaskWifiSent) return;  // one install at a time
  }
  for (size_t i = 0; i < tasks_.size(); ++i) {
    TaskPtr task = tasks_[i];
    if (task->State() != kTaskReady) continue;
    // False means the task did not start, for instance because it went back to downloading a
    // package for the phone's screen. The row is updated in either case, and the next ready task
    // gets its turn.
    const bool started = task->StartInstall();
    PageUpdate(*task);
    if (started) return;
  }
}

// ---- the phone ----

template <class Step>
void CTaskList::ForEachStep(Step step) {
  for (size_t i = 0; i < tasks_.size(); ++i) {
    TaskPtr task = tasks_[i];
    if (step(*task)) PageUpdate(*task);
  }
}

void CTaskList::ResetConditions() { conditions_ = PhoneConditions(); }

void CTaskList::OnHallDownloadResult(const DlFileInfo& info, int32_t error) {
  // Kept for tasks that reach PrepareInstall later; the steps below reach those waiting now.
  conditions_.hallDownloadResult = error;
  ForEachStep([&](CTaskObj& t) { return t.OnHallDownloadStep(error); });
  // Comes after the steps, so the new hall task is not offered the result that created it.
  if (!HasHallTask() && error == 0) AddTask(info, false);
  StartNextInstall();
}

void CTaskList::OnDriverDownloadResult(int32_t error) {
  conditions_.driverDownloadResult = error;
  ForEachStep([&](CTaskObj& t) { return t.OnDriverDownloadStep(error); });
  StartNextInstall();
}

void CTaskList::OnPhoneUsable(int32_t value) {
  conditions_.phoneReady = value;
  // Asked once, so that all waiting tasks are judged by the same answer.
  const bool connected = host_->UsbConnected();
  ForEachStep([&](CTaskObj& t) { return t.RetryPrepare(conditions_, connected); });
  StartNextInstall();
}

void CTaskList::OnDriverResult(int32_t result) {
  if (result == 1) {
    // A working driver means the phone can be used. This is set before the steps, and phoneReady
    // spares later tasks the wait for USB.
    conditions_.driverDownloadResult = -1;
    conditions_.driverResult = -1;
    conditions_.phoneReady = 1;
  } else {
    conditions_.driverResult = result;
  }
  ForEachStep([&](CTaskObj& t) { return t.OnDriverResultStep(result, conditions_); });
  StartNextInstall();
}

void CTaskList::OnHallCheck(bool hallReady, bool hallUpdating) {
  // Set first because CheckPhone reads it: at 0 a waiting task stays in kTaskWaitHall and posts
  // the start command again, at 1 it moves on.
  conditions_.hallReady = hallReady ? 1 : 0;
  conditions_.hallUpdating = hallUpdating ? 1 : 0;
  ForEachStep([&](CTaskObj& t) { return t.OnHallCheckStep(conditions_); });
  StartNextInstall();
}

void CTaskList::OnHallInstallResult(int32_t result) {
  if (result == 1) {
    // Games prepared from now on no longer wait for the hall app.
    conditions_.hallReady = 1;
    conditions_.hallUpdating = 0;
  } else {
    conditions_.hallDownloadResult = -1;
    conditions_.spare = -1;
  }
  ForEachStep([&](CTaskObj& t) { return t.OnHallInstallStep(result); });
  StartNextInstall();
}

void CTaskList::OnPhoneInfo() {
  conditions_.phoneInfoReady = 1;
  ForEachStep([](CTaskObj& t) { return t.OnPhoneInfoStep(); });
  StartNextInstall();
}

void CTaskList::OnPhoneLinkRetry() {
  ForEachStep([](CTaskObj& t) { return t.OnLinkRetryStep(); });
  StartNextInstall();
}

void CTaskList::OnPhoneGone() {
  // The facts belong to the phone that left and are dropped before its tasks are touched. Unlike
  // most handlers here, this one starts no install at its end.
  SetHallDownloadRequested(false);
  ResetConditions();
  RemoveInstalledTasks();
  for (size_t i = 0; i < tasks_.size(); ++i) {
    TaskPtr task = tasks_[i];
    task->OnPhoneGoneStep();
    PageUpdate(*task);
  }
}

void CTaskList::OnAdbResult(const KVPacket& packet) {
  int32_t failed = 0;
  int32_t resultId = 0;
  std::string output;
  packet.GetInt32(0, failed);
  packet.GetInt32(43, resultId);
  packet.GetString(1, output);
  // The packet names the step but not the task. The task is found by its state, which works
  // because StartNextInstall lets one install run at a time.
  if (TaskPtr task = FindByDisplayState(kTaskInstalling)) {
    task->OnStepResult(output, failed == 0, resultId);
    PageUpdate(*task);
  }
  NotifyTaskCount();
  // If the task has queued its next step or a retry it is still installing, and this call returns
  // without starting another.
  StartNextInstall();
}

// ---- Wi-Fi ----

void CTaskList::OnWifiInstallResult(int64_t id, bool ok, const std::string& text) {
  TaskPtr task = FindById(id);
  // The text is tried as a package name when the id finds nothing.
  if (!task) task = FindByKey(text);
  if (task) {
    task->OnWifiResult(ok);
    PageUpdate(*task);
  }
  NotifyTaskCount();
  StartNextInstall();
}

void CTaskList::OnWifiFileSent(int64_t id) {
  TaskPtr task = FindById(id);
  // No install is started here: a sent file still occupies the install slot until the phone
  // answers.
  if (task && task->MarkWifiFileSent()) PageUpdate(*task);
}

void CTaskList::CancelWifiInstall(int64_t id) {
  TaskPtr task = FindById(id);
  if (task && task->CancelWifi()) PageUpdate(*task);
}

void CTaskList::EnterWifiMode() {
  // The flag serves tasks added later; the loop converts those already in the list.
  wifiMode_ = true;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    TaskPtr task = tasks_[i];
    task->SetWifi();
    PageUpdate(*task);
  }
  StartNextInstall();
}

void CTaskList::LeaveWifiMode() {
  wifiMode_ = false;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    TaskPtr task = tasks_[i];
    task->LeaveWifi();
    PageUpdate(*task);
  }
  StartNextInstall();
}

void CTaskList::OnWifiHallReady() {
  wifiHallReady_ = true;
  ForEachStep([](CTaskObj& t) {
    // SetWifiReady returns nothing, so the change is found by comparing the raw state; unchanged
    // tasks get no page update.
    const int32_t before = t.State();
    t.SetWifiReady();
    return t.State() != before;
  });
  // Tasks that failed for lack of a phone get a new attempt. The call ends with StartNextInstall,
  // which also serves the tasks made ready above.
  RestartFailedTasks();
}

void CTaskList::ShowHallTask(bool show) {
  // False does not hide a hall task that is already shown.
  if (!show) return;
  for (const TaskPtr& task : tasks_) {
    if (task->IsHallTask() && !task->Listed()) {
      task->SetListed(true);
      PageAppend(*task);
      return;
    }
  }
}

// ---- the saved files ----

bool CTaskList::SaveFile() {
  // Sized to the records, so every open listed task is kept and the count matches them.
  ByteVector file(4, 0);
  // The first four bytes are held for the count, which is known after the loop. Records of 10 and
  // 20 bytes give a file of 4 + 12 + 22 = 38 bytes.
  uint32_t count = 0;
  for (const TaskPtr& task : tasks_) {
    if (!task->Listed() || task->IsWebTask() || task->DisplayState() == kTaskInstalled) continue;
    ByteVector record;
    // A record that cannot be written is left out and not counted, so the rest stays readable.
    if (!task->Serialize(record)) continue;
    // An index and not a pointer, since resize may move the buffer.
    const size_t at = file.size();
    file.resize(at + 2 + record.size());
    StoreBigEndian16(&file[at], static_cast<uint16_t>(record.size()));
    std::copy(record.begin(), record.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 2));
    ++count;
  }
  StoreBigEndian32(file.data(), count);
  // Written whole beside the old file and then put in its place: a crash keeps the old list.
  return WriteFileReplacing(TaskListPath(), file);
}

bool CTaskList::ReadTaskFile(const std::string& path, ByteVector& bytes, bool& opened) const {
  bytes.clear();
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // Tells a missing file from an unreadable one. Load turns to the old file only when the new one
  // is missing; otherwise the conversion would write over a list that exists.
  opened = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  return opened && ReadWholeFile(path, bytes);
}

void CTaskList::Load() {
  ByteVector bytes;
  bool opened = false;
  if (ReadTaskFile(TaskListPath(), bytes, opened)) {
    PacketReader reader(bytes);
    try {
      uint32_t count = 0;
      reader.ReadUInt32(count);
      for (uint32_t i = 0; i < count; ++i) {
        ByteVector record;
        reader.ReadBuffer(record);
        TaskPtr task(new CTaskObj(host_));
        // Deserialize handles a short record itself. The catch below is for a count or length that
        // runs past the end of the file.
        task->Deserialize(record);
        StopIfUnderWay(*task);
        tasks_.push_back(task);
      }
    } catch (const char*) {
      // A damaged record ends the list; the tasks read so far stay.
    }
  }
  NotifyTaskCount();
  if (!opened) LoadLegacy();
}

bool CTaskList::LoadLegacy() {
  ByteVector bytes;
  bool opened = false;
  const std::string path = LegacyTaskListPath();
  if (!ReadTaskFile(path, bytes, opened) && !opened) return false;
  PacketReader reader(bytes);
  try {
    uint32_t unused = 0;
    uint32_t count = 0;
    // The old format has one more number ahead of the count.
    reader.ReadUInt32(unused).ReadUInt32(count);
    for (uint32_t i = 0; i < count; ++i) {
      ByteVector record;
      reader.ReadBuffer(record);
      // A reader of its own keeps the fields within their record, so a short one cannot run into
      // the next.
      PacketReader fields(record);
      std::string url;
      std::string gameName;
      uint32_t percent = 0;
      uint32_t state = 0;
      uint8_t spare = 0;
      uint32_t gameId = 0;
      // The order of these reads is the old file's layout and cannot be changed.
      fields.ReadString(url).ReadString(gameName).ReadUInt32(percent).ReadUInt32(state);
      fields.ReadUInt8(spare).ReadUInt32(gameId);
      TaskPtr task(new CTaskObj(host_));
      task->FromLegacy(url, gameName, static_cast<int32_t>(percent), static_cast<int32_t>(state),
                       static_cast<int32_t>(gameId));
      StopIfUnderWay(*task);
      tasks_.push_back(task);
    }
  } catch (const char*) {
    // As in the current file: what was read stays.
  }
  // The old file goes only once its tasks are kept in the new one.
  if (SaveFile()) {
    DeleteFileA(path.c_str());
  } else {
    DebugLog("tasklist", "the converted task list could not be saved; %s kept\n", path.c_str());
  }
  NotifyTaskCount();
  return true;
}
