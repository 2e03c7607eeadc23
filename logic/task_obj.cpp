/*
 * Takes one package from download to installed, as a state machine around state_. Begin reuses a
 * complete file or requests a download; PrepareInstall and CheckPhone then pick what the task
 * still has to wait for, and the On...Step methods end those waits. StartInstall queues the first
 * install step, and OnStepResult follows the results until OnInstalled or FailStep closes the
 * attempt. Along the way report_ collects what happened, and SendReport passes it on once per
 * attempt, so fields and state have to be set before it is called. Bool results mostly tell the
 * list whether to update the page.
 */
#include "logic/task_obj.h"

#include <windows.h>

#include <map>

#include "adb/command/adb_commands.h"
#include "devices/device_helper_event.h"
#include "foundation/code_page.h"
#include "foundation/command_ids.h"
#include "foundation/context/context_stores.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/debug_log.h"
#include "foundation/flat_size.h"
#include "foundation/md5.h"
#include "foundation/process_values.h"
#include "foundation/text_helpers.h"
#include "logic/task_host.h"

const char kDataPackageFolder[] = "/sdcard/.Pelmar";

namespace {

constexpr uint64_t kNoExtendedId = ~0ull;
// Such a package is pushed into a folder on the phone instead of being installed as an app.
constexpr int32_t kInstallTypeDataPackage = 3;
// A file with this ending beside the package marks a download that has not finished.
constexpr const char kDownloadingSuffix[] = ".downloading";

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// These codes switch the retry to the other install location, and after the final failure they
// raise the storage notice.
bool IsStorageCode(int32_t code) {
  return code == kInstallPushNoSpace || code == kInstallNoStorage ||
         code == kInstallMediaUnavailable;
}

// False for an empty path, a missing file or a folder; data may be used only after true.
bool FileAttributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return !path.empty() && GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
         !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

uint64_t FileSize(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  // The two halves are joined so that files of 4 GB and more keep their size: high 1 and low 5
  // give 4294967301.
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

uint64_t WriteTime(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
         data.ftLastWriteTime.dwLowDateTime;
}

// The verdicts of this run: a restored 100 MB package is hashed once, not at every restart of its
// task. A file that changed since (size or write time) is hashed again.
struct Md5Verdict {
  // The MD5 that was asked for, not the computed one, so a record that names another MD5 for the
  // same path is hashed anew.
  std::string md5;
  uint64_t size = 0;
  uint64_t writeTime = 0;
  bool matches = false;
};

std::map<std::string, Md5Verdict>& Md5Verdicts() {
  // Created at the first call and kept until the program ends. There is no lock, which suits tasks
  // used on one thread.
  static std::map<std::string, Md5Verdict> verdicts;
  return verdicts;
}

bool FileMatchesMd5(const std::string& path, const std::string& md5,
                    const WIN32_FILE_ATTRIBUTE_DATA& data) {
  // Windows paths ignore case and hex digits may come in either, so both are lowered before they
  // are compared or stored.
  const std::string key = ToLowerAscii(path);
  const std::string want = ToLowerAscii(md5);
  auto found = Md5Verdicts().find(key);
  // The MD5, the size and the write time must all agree. A negative verdict is reused in the same
  // way, until the file or the wanted MD5 changes.
  if (found != Md5Verdicts().end() && found->second.md5 == want &&
      found->second.size == FileSize(data) && found->second.writeTime == WriteTime(data)) {
    return found->second.matches;
  }
  std::string hex;
  Md5Verdict verdict;
  verdict.md5 = want;
  verdict.size = FileSize(data);
  verdict.writeTime = WriteTime(data);
  // A file that cannot be read counts as not matching.
  verdict.matches = Md5FileHex(path, hex) && hex == want;
  if (!verdict.matches) DebugLog("task", "%s does not match its MD5\n", path.c_str());
  Md5Verdicts()[key] = verdict;
  return verdict.matches;
}

}  // namespace

// Folds the detailed raw states into the groups shown outside: 23 becomes waiting, 41 stopped, 65
// failed and 82 installing. Codes outside the ranges pass unchanged. Code that needs the exact
// step has to compare state_ itself.
int32_t DisplayStateOf(int32_t raw) {
  if (raw >= 20 && raw <= 26) return kTaskWaiting;
  if (raw >= 40 && raw <= 43) return kTaskStopped;
  if (raw >= 60 && raw <= 73) return kTaskFailed;
  if (raw >= 80 && raw <= 85) return kTaskInstalling;
  return raw;
}

// For tasks about to be filled from a saved record. They start as listed, since SaveFile keeps no
// hidden ones.
CTaskObj::CTaskObj(TaskHost* host) : host_(host), listed_(true) {}

CTaskObj::CTaskObj(TaskHost* host, const DlFileInfo& info, bool listed)
    : host_(host), info_(info), listed_(listed) {}

// ---- derived values ----

int64_t CTaskObj::EffectiveId() const {
  return info_.secondId != -1 ? static_cast<int64_t>(info_.secondId)
                              : static_cast<int64_t>(info_.gameId);
}

bool CTaskObj::IsWebTask() const {
  return info_.gameId == -1 && info_.secondId == -1 && info_.extendedId == kNoExtendedId &&
         (info_.kind == kDlKindGame || info_.kind == kDlKindHall);
}

// Runs the cheap tests first and the hash last.
bool CTaskObj::FileComplete() const {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!FileAttributes(info_.localPath, data)) return false;
  if (GetFileAttributesA((info_.localPath + kDownloadingSuffix).c_str()) != INVALID_FILE_ATTRIBUTES)
    return false;
  // An empty file would otherwise pass when the record has no MD5.
  if (FileSize(data) == 0) return false;
  // A package is installed only as the file its record names; without an MD5 the phone's
  // signature check is all there is.
  if (IsMd5Text(info_.md5) && !FileMatchesMd5(info_.localPath, info_.md5, data)) return false;
  return true;
}

// Enters a positive verdict without hashing, so it may be called only for a file whose content has
// already been checked. A record without a usable MD5 leaves no entry.
void CTaskObj::MarkFileChecked(const DlFileInfo& info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!IsMd5Text(info.md5) || !FileAttributes(info.localPath, data)) return;
  Md5Verdict verdict;
  verdict.md5 = ToLowerAscii(info.md5);
  verdict.size = FileSize(data);
  verdict.writeTime = WriteTime(data);
  verdict.matches = true;
  Md5Verdicts()[ToLowerAscii(info.localPath)] = verdict;
}

bool CTaskObj::ScreenCheckPossible() const {
  // A screen list of ".*" accepts every phone, so waiting for the phone's data would gain nothing.
  return info_.noCheckFlag != 1 && info_.screenSizes != ".*" && !IsHallTask() && !IsWebTask();
}

bool CTaskObj::SuitsPhone() const {
  if (IsWebTask()) return true;
  PhoneDataModel* model = host_->PhoneData();
  const std::string screen = model ? model->GetDownloadAppInfo().device.screenRes : std::string();
  // While the screen is unknown the package counts as suitable; lack of data must not block a task
  // or trigger another download.
  if (screen.empty()) return true;
  const size_t at = info_.screenSizes.find(screen);
  // The match must end where an entry ends. In "480x800|720x1280", "720x1280" starts at 8 and ends
  // at 16, the end of the list, and fits. "480x80" ends at 6, before a 0 and not a bar, and is
  // refused.
  if (at != std::string::npos) {
    const size_t end = at + screen.size();
    if (end == info_.screenSizes.size() || info_.screenSizes[end] == '|') return true;
  }
  return !info_.altScreenSize.empty() && info_.altScreenSize == screen;
}

// Over Wi-Fi there is no cable to ask about; readiness of the hall app takes its place.
bool CTaskObj::PhoneReachable() const { return wifi_ ? wifiReady_ : host_->UsbConnected(); }

bool CTaskObj::IsStateOneOf(std::initializer_list<int32_t> states) const {
  // The arguments are display states: a raw code such as 23 would find no match, because the task
  // shows as waiting.
  const int32_t shown = DisplayState();
  for (int32_t s : states) {
    if (s == shown) return true;
  }
  return false;
}

// ---- the download ----

void CTaskObj::Begin(const PhoneConditions& conditions, bool connected, int32_t downloading) {
  // A new attempt gets an empty report that may be sent again, one install retry and one change of
  // package for the screen.
  report_ = PhoneInfoReport();
  reportSent_ = false;
  installRetried_ = false;
  screenRefetched_ = false;
  if (IsHallTask()) report_.hallReady = 0;

  if (FileComplete()) {
    // The finished file is used unless a reachable phone is known to need another package. With no
    // phone in reach nothing can be judged yet, and StartInstall looks again later.
    if (IsHallTask() || !PhoneReachable() || SuitsPhone() || IsWebTask()) {
      PrepareInstall(info_, conditions, connected);
    } else if (downloading < kMaxDownloads) {
      // The flag marks the one change of package as spent, so StartInstall will not ask for
      // another in this attempt.
      screenRefetched_ = true;
      RequestDownload();
    } else {
      state_ = kTaskQueued;
    }
    return;
  }
  // Only listed tasks are queued here. With a limit of 3, three running downloads give 3 > 2 and
  // the task waits for StartQueuedDownloads.
  if (downloading > kMaxDownloads - 1 && listed_) {
    state_ = kTaskQueued;
  } else {
    RequestDownload();
  }
}

// Chooses one of three ways: a bare command for the hall app, a complete record for a web task, or
// a game id from which the host starts the download.
void CTaskObj::RequestDownload() {
  if (IsHallTask()) {
    host_->PostCommand(CMD_DL_HALL, nullptr, 0);
  } else if (IsWebTask()) {
    GameDownloadRecord record;
    record.gameId = -1;
    record.kind = kDlKindGame;
    record.packageName = info_.packageName;
    record.url = info_.url;
    record.size = info_.size;
    record.version = info_.version;
    record.gameName = info_.gameName;
    record.sourceTag = info_.sourceTag;
    // The download channel checks the file against it before the task may install it.
    record.md5 = info_.md5;
    ByteVector flat;
    // The length travels in 16 bits, so a record above kFlatFieldMax is not posted.
    if (record.Serialize(flat) && flat.size() <= kFlatFieldMax) {
      // Two length bytes come before the record: 260 bytes make a buffer of 262 that starts with
      // 01 04.
      ByteVector buffer(2 + flat.size());
      StoreBigEndian16(buffer.data(), static_cast<uint16_t>(flat.size()));
      std::copy(flat.begin(), flat.end(), buffer.begin() + 2);
      host_->PostCommand(CMD_STARTDL, buffer.data(), static_cast<int>(buffer.size()));
    }
  } else {
    GameDownloadRecord record;
    record.gameId = static_cast<int32_t>(EffectiveId());
    record.kind = static_cast<uint32_t>(info_.kind);
    record.gameName = info_.gameName;
    record.sourceTag = info_.sourceTag;
    host_->StartGameDownload(record, wifi_, wifiReady_);
  }
  // Clears the time of the last page update, so the new download shows up at once instead of
  // waiting out the interval.
  lastUpdateTick_ = 0;
  percent_ = 0;
  state_ = kTaskDownloading;
}

void CTaskObj::SetProgress(const DlFileInfo& info, int32_t percent) {
  // The record is replaced whole, so the caller has to pass a complete one. The state is not
  // touched.
  info_ = info;
  percent_ = percent;
}

void CTaskObj::MarkDownloadFailed(const DlFileInfo& info, int32_t error) {
  info_ = info;
  state_ = (error == kTransferErrorFourteen && !IsHallTask()) ? kTaskTransferError
                                                               : kTaskDownloadFailed;
  // Set before SendReport, which sends a single report per attempt and would leave a later value
  // out.
  report_.downloadError = error;
  SendReport();
}

// ---- waiting for the phone ----

bool CTaskObj::PrepareInstall(const DlFileInfo& info, const PhoneConditions& conditions,
                              bool connected) {
  info_ = info;
  const int32_t shown = DisplayState();
  // A task that is already installing or further along in its waiting is not set back.
  // kTaskWaitUsb is let through because RetryPrepare resumes such a task by this very method.
  if (shown == kTaskInstalling || shown == kTaskWifiSent ||
      (shown == kTaskWaiting && state_ != kTaskWaitUsb)) {
    return false;
  }
  percent_ = 100;
  report_.downloadError = 0;
  report_.usbConnected = connected;

  // Wi-Fi skips the USB, driver and hall waits below. A hall task counts as installed at once; a
  // game is ready, or waits until SetWifiReady moves it on.
  if (wifi_) {
    if (IsHallTask()) {
      state_ = kTaskInstalled;
    } else {
      report_.wifiTask = 1;
      state_ = wifiReady_ ? kTaskReady : kTaskWaitWifiHall;
    }
    return true;
  }
  if (IsHallTask()) {
    report_.hallDownloadResult = 0;
    // A listed hall task is finished if the app was already installed during this connection. A
    // hidden one goes on only if its download was requested and no install has happened yet;
    // otherwise it keeps its present state.
    if (listed_) {
      if (GetHallInstalledThisConnection()) {
        state_ = kTaskInstalled;
        return true;
      }
    } else if (!(GetHallDownloadRequested() && !GetHallInstalledThisConnection())) {
      return true;
    }
  }
  if (!connected) {
    // The state goes in before the report, which copies state_ when it is sent.
    state_ = kTaskNoPhone;
    NotifyNotConnected();
    SendReport();
    return true;
  }
  if (conditions.phoneReady) {
    report_.phoneUsable = 1;
    CheckPhone(conditions);
  } else {
    report_.phoneUsable = 0;
    // The list calls RetryPrepare when the phone turns out to be usable, and the task passes
    // through this method again.
    state_ = kTaskWaitUsb;
    host_->RequestUsbRecheck();
  }
  report_.driverDownloadResult = conditions.driverDownloadResult;
  report_.driverResult = conditions.driverResult;
  report_.hallDownloadResult = conditions.hallDownloadResult;
  report_.hallInstallCondition = conditions.spare;
  return true;
}

// Decides what is left to wait for once the phone can be used. Web and hall tasks are sorted out
// first because they do not depend on the hall app being on the phone.
void CTaskObj::CheckPhone(const PhoneConditions& conditions) {
  if (IsWebTask()) {
    state_ = kTaskReady;
  } else if (IsHallTask()) {
    report_.hallReady = 0;
    state_ = kTaskReady;
  } else if (conditions.hallReady == 1) {
    report_.hallReady = 1;
    report_.hallUpdating = conditions.hallUpdating;
    // The wait is for tasks whose package depends on the screen, and only while the phone's data
    // has not arrived. OnPhoneInfoStep ends it.
    if (!conditions.phoneInfoReady && ScreenCheckPossible()) {
      state_ = kTaskWaitPhoneInfo;
      report_.phoneCheck = 0;
      host_->PostCommand(CMD_REQUEST_DOWNLOADAPPINFO, nullptr, 0);
    } else {
      state_ = kTaskReady;
      report_.phoneCheck = 1;
    }
  } else {
    // The hall app is needed first. OnHallCheckStep runs this method again with newer conditions,
    // so the task may come back to this branch.
    state_ = kTaskWaitHall;
    report_.hallReady = conditions.hallReady;
    report_.hallUpdating = conditions.hallUpdating;
    host_->PostCommand(CMD_ADB2PHONE_START, nullptr, 0);
  }
  report_.hallDownloadResult = conditions.hallDownloadResult;
  report_.hallInstallCondition = conditions.spare;
}

bool CTaskObj::RetryPrepare(const PhoneConditions& conditions, bool connected) {
  if (state_ != kTaskWaitUsb) return false;
  return PrepareInstall(info_, conditions, connected);
}

bool CTaskObj::OnHallCheckStep(const PhoneConditions& conditions) {
  if (state_ != kTaskWaitHall) return false;
  CheckPhone(conditions);
  // True even if the task still waits, since its report fields may have changed.
  return true;
}

bool CTaskObj::OnDriverDownloadStep(int32_t error) {
  if (state_ != kTaskWaitUsb) return false;
  report_.driverDownloadResult = error;
  // A successful download is just noted: the task stays in kTaskWaitUsb until the result of the
  // driver's installation arrives.
  if (error != 0) {
    report_.driverResult = kDriverDownloadFailedMark;
    state_ = kTaskDriverFailed;
    SendReport();
  }
  return true;
}

bool CTaskObj::OnDriverResultStep(int32_t result, const PhoneConditions& conditions) {
  if (state_ != kTaskWaitUsb) return false;
  // A driver that gave an install result must have been downloaded.
  report_.driverDownloadResult = 0;
  report_.driverResult = result;
  if (result != 1) {
    state_ = kTaskDriverFailed;
    SendReport();
  } else if (IsHallTask()) {
    state_ = kTaskReady;
  } else {
    CheckPhone(conditions);
  }
  return true;
}

bool CTaskObj::OnHallDownloadStep(int32_t error) {
  if (IsHallTask()) {
    report_.hallDownloadResult = 0;
    // A hall task notes the value but does not change state, so the page needs no update.
    return false;
  }
  if (state_ != kTaskWaitHall) return false;
  report_.hallDownloadResult = error;
  // On success the task goes on waiting, because the hall app still has to be installed;
  // OnHallInstallStep brings that result.
  if (error != 0) {
    state_ = kTaskHallDownloadFailed;
    SendReport();
  }
  return true;
}

bool CTaskObj::OnHallInstallStep(int32_t result) {
  if (IsHallTask()) {
    report_.hallInstallCondition = result;
    return false;
  }
  if (state_ != kTaskWaitHall) return false;
  report_.hallDownloadResult = 0;
  report_.hallInstallCondition = result;
  if (result != 1) {
    state_ = kTaskHallInstallFailed;
    SendReport();
  } else if (ScreenCheckPossible()) {
    state_ = kTaskWaitPhoneInfo;
    report_.phoneCheck = 0;
  } else {
    report_.phoneCheck = 1;
    state_ = kTaskReady;
  }
  return true;
}

bool CTaskObj::OnPhoneInfoStep() {
  if (state_ != kTaskWaitPhoneInfo) return false;
  // The data has arrived, but whether the package fits is decided in StartInstall.
  report_.phoneCheck = 1;
  state_ = kTaskReady;
  return true;
}

bool CTaskObj::OnLinkRetryStep() {
  // Only waits that depend on the link to the phone are ended this way.
  if (state_ != kTaskWaitHall && state_ != kTaskWaitPhoneInfo) return false;
  report_.linkRestarted = kLinkRestartedMark;
  state_ = kTaskLinkRestarted;
  SendReport();
  return true;
}

// ---- the install ----

bool CTaskObj::RequestScreenDownload() {
  // One new package per cycle: when the server has no better one the task installs what it has.
  if (screenRefetched_) return false;
  // Begin clears the flag for the next attempt. True tells StartInstall that the task is
  // downloading again and must not be installed now.
  screenRefetched_ = true;
  RequestDownload();
  return true;
}

bool CTaskObj::StartInstall() {
  if (state_ != kTaskReady) return false;
  if (IsHallTask() && !listed_) {
    // A hidden hall task waits for the switch that CTaskList turns on with the first real game. It
    // stays ready and is tried again at the next StartNextInstall.
    if (!host_->Stores()->GetStartRsp().switchFlag) {
      DebugText("kaiguan: StartAdbInstall false\n");
      return false;
    }
    DebugText("kaiguan: StartAdbInstall true\n");
  }
  if (wifi_) {
    if (!SuitsPhone() && RequestScreenDownload()) return false;
    StartWifiInstall();
    return true;
  }
  // RequestScreenDownload changes the task, so it has to stand last: it runs only when the check
  // applies and the package does not fit.
  if (ScreenCheckPossible() && !SuitsPhone() && RequestScreenDownload()) return false;
  // A data package takes three steps: make the common folder, make the game's folder, push the
  // file. The result of one queues the next in OnStepResult. Other packages need a single install
  // step.
  QueueStep(info_.installType == kInstallTypeDataPackage ? CMD_WIN_ADB_MKDIR_DONE
                                                        : CMD_WIN_ADB_INSTALL_DONE,
            true);
  if (IsHallTask() && !listed_) host_->NotifyHallRequired();
  state_ = kTaskInstalling;
  return true;
}

void CTaskObj::StartWifiInstall() {
  state_ = kTaskInstalling;
  KVPacketPtr packet(new KVPacket);
  // Just the file name is sent: a path ending in \dl\a.apk gives a.apk, and a path without a
  // backslash gives an empty name.
  const size_t slash = info_.localPath.rfind('\\');
  packet->SetString(4, slash == std::string::npos ? std::string()
                                                  : info_.localPath.substr(slash + 1));
  // The phone's hall app knows a game by its local id: the 64-bit id minus the base.
  uint32_t localId = static_cast<uint32_t>(info_.gameId);
  if (info_.extendedId != kNoExtendedId) {
    // With a base of 1000000, extendedId 1000007 is sent as 7. CTaskList::FindById adds the base
    // again when it looks up such an id.
    localId = static_cast<uint32_t>(info_.extendedId - host_->Stores()->GetStartRsp().gameIdBase);
  }
  packet->SetUInt32(13, localId);
  WIN32_FILE_ATTRIBUTE_DATA data;
  packet->SetUInt32(20, FileAttributes(info_.localPath, data)
                            ? static_cast<uint32_t>(FileSize(data))
                            : 0u);
  packet->SetString(29, info_.packageName);
  packet->SetInt8(12, static_cast<int8_t>(info_.installType));
  packet->SetInt32(30, info_.wifiValueA);
  packet->SetInt32(31, info_.wifiValueB);
  host_->PostPacket(REQ_CMD_WIFI_INSTALLAPK, packet);
}

// Uses the number stored for the id, or the id itself if there is none. The folder step and the
// push both call this and must get the same path, or the file would go to a folder that was not
// made.
std::string CTaskObj::GameFolder() const {
  DownloadIdEntry entry;
  const int32_t id = static_cast<int32_t>(EffectiveId());
  const std::string number = host_->Stores()->FindDownloadId(id, entry)
                                 ? std::to_string(entry.number)
                                 : std::to_string(EffectiveId());
  return std::string(kDataPackageFolder) + "/" + number;
}

// The id of the expected result also names the step, so FailStep can repeat a step by handing back
// the id it received. The location choice matters to the install step alone; an unknown id queues
// nothing.
void CTaskObj::QueueStep(int32_t resultId, bool preferredLocation) {
  const std::wstring none;
  switch (resultId) {
    case CMD_WIN_ADB_INSTALL_DONE:
      QueueAdbInstall(AnsiToCString(info_.localPath), preferredLocation, none);
      break;
    case CMD_WIN_ADB_MKDIR_DONE:
      QueueAdbMkdir(AnsiToCString(kDataPackageFolder), CMD_WIN_ADB_MKDIR_DONE, none);
      break;
    case CMD_WIN_ADB_MKDIR_GAME_DONE:
      QueueAdbMkdir(AnsiToCString(GameFolder()), CMD_WIN_ADB_MKDIR_GAME_DONE, none);
      break;
    case CMD_WIN_ADB_PUSH_DONE:
      QueueAdbPush(AnsiToCString(info_.localPath), AnsiToCString(GameFolder()), none);
      break;
    default:
      break;
  }
}

void CTaskObj::OnStepResult(const std::string& output, bool ok, int32_t resultId) {
  if (!ok) {
    OnStepFailed(output, resultId);
    return;
  }
  // Relies on the folder and push ids being consecutive, with the push as the last.
  if (resultId >= static_cast<int32_t>(CMD_WIN_ADB_MKDIR_DONE) &&
      resultId <= static_cast<int32_t>(CMD_WIN_ADB_PUSH_DONE)) {
    const std::string lower = ToLowerAscii(output);
    // A step can end without the error flag and still say "failed" in its text. "File exists" is
    // forgiven, because the folder may be there from an earlier install.
    if (Contains(lower, "failed") && !Contains(lower, "file exists")) {
      // Set before FailStep, which puts the task back to installing for a retry and otherwise
      // leaves this state standing.
      state_ = kTaskFolderFailed;
      FailStep(kInstallMediaUnavailable, output, resultId);
    } else if (resultId == CMD_WIN_ADB_MKDIR_DONE) {
      QueueStep(CMD_WIN_ADB_MKDIR_GAME_DONE, true);
    } else if (resultId == CMD_WIN_ADB_MKDIR_GAME_DONE) {
      QueueStep(CMD_WIN_ADB_PUSH_DONE, true);
    } else {
      OnInstalled();
    }
    return;
  }
  if (resultId == CMD_WIN_ADB_INSTALL_DONE) ParseInstallOutput(output);
}

void CTaskObj::ParseInstallOutput(const std::string& output) {
  // Assume failure first: the FailStep exits keep this state unless they retry, and OnInstalled
  // replaces it.
  state_ = kTaskInstallFailed;
  static const struct {
    const char* text;
    int32_t code;
  } kFailures[] = {
      {"INSTALL_FAILED_INSUFFICIENT_STORAGE", kInstallNoStorage},
      {"No space left on device", kInstallNoStorage},
      {"INSTALL_PARSE_FAILED_UNEXPECTED_EXCEPTION", kInstallParseException},
      {"INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES", kInstallInconsistentCertificates},
      {"INSTALL_PARSE_FAILED_NO_CERTIFICATES", kInstallNoCertificates},
      {"INSTALL_FAILED_MEDIA_UNAVAILABLE", kInstallMediaUnavailable},
  };
  // The failure texts are searched before the success text, and the first hit in table order
  // decides the code.
  for (const auto& failure : kFailures) {
    if (Contains(output, failure.text)) {
      FailStep(failure.code, output, CMD_WIN_ADB_INSTALL_DONE);
      return;
    }
  }
  // The word has to begin a new line after earlier output; without that the result counts as a
  // failure.
  if (Contains(output, "\r\nSuccess")) {
    OnInstalled();
  } else {
    FailStep(kInstallNoSuccess, output, CMD_WIN_ADB_INSTALL_DONE);
  }
}

void CTaskObj::OnStepFailed(const std::string& output, int32_t resultId) {
  state_ = kTaskInstallFailed;
  const bool install = resultId == CMD_WIN_ADB_INSTALL_DONE;
  const bool push = resultId == CMD_WIN_ADB_PUSH_DONE;
  int32_t code = 0;
  // Specific causes are tested before the general ones, so the catch-all codes are used when
  // nothing else fits.
  if (output.empty()) {
    code = kInstallEmptyOutput;
  } else if ((install || push) && Contains(output, "cannot open")) {
    code = kInstallCannotOpen;
  } else if ((install || push) &&
             (Contains(output, "error seeking in file") ||
              Contains(output, "error reading from file") ||
              Contains(output, "is not a valid zip file") ||
              Contains(output, "does not contain AndroidManifest.xml"))) {
    code = kInstallBadPackage;
  } else if ((install || push) && Contains(output, "protocol failure")) {
    code = kInstallProtocolFailure;
  } else if (install) {
    code = Contains(output, "No space left on device") ? kInstallNoStorage : kInstallOtherFailure;
  } else if (push) {
    // Push output is compared in lower case, whatever case the phone uses for these messages.
    const std::string lower = ToLowerAscii(output);
    code = (Contains(lower, "no space left on device") ||
            Contains(lower, "install_failed_media_unavailable"))
               ? kInstallPushNoSpace
               : kInstallPushOtherFailure;
  } else {
    // A folder step that failed with output: the folder cannot be made, as a failed push.
    state_ = kTaskFolderFailed;
    code = kInstallPushOtherFailure;
  }
  FailStep(code, output, resultId);
}

void CTaskObj::FailStep(int32_t code, const std::string& output, int32_t resultId) {
  // The first failure is not reported; the step is simply run again. The retry is shared by all
  // steps of one attempt: if making a folder failed once and was repeated, a later failed push is
  // final.
  if (!installRetried_) {
    installRetried_ = true;
    state_ = kTaskInstalling;
    // The storage codes try the other install location.
    QueueStep(resultId, !IsStorageCode(code));
    return;
  }
  report_.installResult = code;
  report_.installOutput = output;
  host_->ReportInstallResult(*this, code, output, listed_, false, -1);
  if (IsHallTask()) ReportHallInstall(code);
  // Hidden tasks fail without a notice. For a listed one the web page or the window is told that
  // the storage is full.
  if (IsStorageCode(code) && listed_) {
    if (IsWebTask()) {
      SendWebNotice(kWebNoticeStorageFull);
    } else if (IDeviceHelperEvent* sink = host_->EventSink()) {
      sink->OnNotifyStorageFull();
    }
  }
  SendReport();
}

void CTaskObj::OnInstalled() {
  state_ = kTaskInstalled;
  report_.installResult = kInstallOk;
  host_->ReportInstallResult(*this, kInstallOk, std::string(), listed_, false, -1);
  if (IsHallTask()) {
    // PrepareInstall reads this mark and will not install the app again during the same
    // connection.
    SetHallInstalledThisConnection(true);
    ReportHallInstall(kInstallOk);
  } else if (!IsWebTask()) {
    // Web tasks are left out: they have no game id under which the host or the phone could record
    // the install.
    host_->OnGameInstalled(*this);
    NotifyPhoneInstalled();
    if (IDeviceHelperEvent* sink = host_->EventSink()) {
      sink->OnNotifyGameInstalled(info_.gameName);
      sink->OnNotifyAppStatus(static_cast<int>(EffectiveId()), kTaskInstalled);
    }
  }
  SendReport();
}

void CTaskObj::ReportHallInstall(int32_t result) {
  // The request is settled by either outcome. A hidden hall task then needs a new request before
  // PrepareInstall takes it further.
  SetHallDownloadRequested(false);
  report_.hallInstallCondition = result;
  host_->PostCommand(result == kInstallOk ? CMD_ADB2PHONE_INSTALLHALLSUCC
                                          : CMD_ADB2PHONE_INSTALLHALLFAIL,
                     nullptr, 0);
  KVPacket* packet = new KVPacket;
  packet->SetInt32(1, result);
  host_->PostToLogicWindow(CMD_WIN_HALL_INSTALL_RESULT, packet);
}

void CTaskObj::NotifyPhoneInstalled() {
  KVPacketPtr packet(new KVPacket);
  packet->SetInt32(1, info_.gameId);
  host_->PostPacket(CMD_NOTIFY_GAMEINSTALL, packet);
}

// ---- Wi-Fi ----

void CTaskObj::SetWifiReady() {
  // Does nothing for a USB task, so Wi-Fi mode has to be set before this call.
  if (!wifi_) return;
  wifiReady_ = true;
  report_.wifiReady = 1;
  if (state_ == kTaskWaitWifiHall) state_ = kTaskReady;
}

void CTaskObj::LeaveWifi() {
  if (!wifi_) return;
  report_.wifiReady = 0;
  // Cleared before SendReport, which copies it into the report of a Wi-Fi task.
  wifiReady_ = false;
  // Tasks in these display states keep them. OnPhoneGoneStep spares the same list, so a change
  // here belongs there too.
  if (!IsStateOneOf({1, 2, 3, 4, 7, 8, 10, 11})) {
    report_.installResult = kInstallWifiLeft;
    report_.usbConnected = false;
    state_ = kTaskNoPhone;
    SendReport();
  }
  // Cleared last: SendReport fills in the Wi-Fi fields only while this is still set.
  wifi_ = false;
}

bool CTaskObj::MarkWifiFileSent() {
  // If the phone's answer came first the task has left kTaskInstalling, and a late "sent" must not
  // undo that result.
  if (!wifi_ || state_ != kTaskInstalling) return false;
  state_ = kTaskWifiSent;
  return true;
}

bool CTaskObj::OnWifiResult(bool ok) {
  if (!wifi_) return false;
  if (ok) {
    // A repeated answer is ignored, so the host records the install once.
    if (state_ == kTaskInstalled) return false;
    report_.usbConnected = true;
    report_.installResult = kInstallOk;
    host_->ReportInstallResult(*this, kInstallOk, std::string(), listed_, true, wifiReady_);
    if (!IsHallTask()) {
      host_->OnGameInstalled(*this);
      if (IDeviceHelperEvent* sink = host_->EventSink())
        sink->OnNotifyAppStatus(static_cast<int>(EffectiveId()), kTaskInstalled);
    }
    state_ = kTaskInstalled;
  } else {
    if (state_ == kTaskWifiFailed) return false;
    host_->ReportInstallResult(*this, kInstallWifiFailed, std::string(), listed_, true,
                               wifiReady_);
    report_.usbConnected = true;
    report_.installResult = kInstallWifiFailed;
    state_ = kTaskWifiFailed;
  }
  SendReport();
  return true;
}

bool CTaskObj::CancelWifi() {
  // Only a file that was sent and not yet answered can be cancelled.
  if (!wifi_ || state_ != kTaskWifiSent) return false;
  state_ = kTaskNoPhone;
  report_.usbConnected = true;
  report_.installResult = kInstallWifiCancelled;
  host_->ReportInstallResult(*this, kInstallWifiCancelled, std::string(), listed_, true,
                             wifiReady_);
  SendReport();
  return true;
}

// ---- other steps ----

bool CTaskObj::OnPhoneGoneStep() {
  if (IsStateOneOf({1, 2, 3, 4, 7, 8, 10, 11})) return false;
  report_.usbConnected = false;
  state_ = kTaskNoPhone;
  NotifyNotConnected();
  SendReport();
  return true;
}

bool CTaskObj::Stop() {
  const int32_t shown = DisplayState();
  if (shown == kTaskDownloading) {
    // The task stays in the list. The download is named to its channel by the bytes of its URL,
    // without a closing zero.
    state_ = kTaskStopRequested;
    host_->PostCommand(CMD_STOPDL, info_.url.data(), static_cast<int>(info_.url.size()));
    return true;
  }
  if (shown == kTaskWaiting) {
    state_ = kTaskStoppedWaiting;
    return true;
  }
  // Other states, a running install among them, are left as they are.
  return false;
}

void CTaskObj::NotifyNotConnected() {
  // The user did not ask for a hidden task and is not told about it.
  if (!listed_) return;
  if (IsWebTask()) {
    SendWebNotice(kWebNoticeNoPhone);
  } else if (IDeviceHelperEvent* sink = host_->EventSink()) {
    sink->OnNotifyDeviceNotConnected();
  }
}

void CTaskObj::SendWebNotice(int32_t state) {
  WebDownloadNotice notice;
  notice.kind = kWebDownloadState;
  // Carries a notice code in the field where CTaskList::PageUpdate sends the task's display state.
  notice.statusCode = state;
  notice.packageName = info_.packageName;
  notice.percent = percent_;
  notice.size = static_cast<int32_t>(info_.size);
  notice.version = info_.version;
  notice.gameName = info_.gameName;
  host_->NotifyWebDownload(notice);
}

bool CTaskObj::AllowPageUpdate() {
  const uint64_t now = host_->NowMs();
  // Limits the updates of a running download. With an interval of 500 ms and the last update at
  // 10000, one at 10200 is refused and one at 10500 passes. At 100 percent, or in another state,
  // nothing is held back.
  if (state_ == kTaskDownloading && now - lastUpdateTick_ < kPageUpdateIntervalMs &&
      percent_ < 100) {
    return false;
  }
  lastUpdateTick_ = now;
  return true;
}

void CTaskObj::SendReport() {
  // The first outcome of an attempt is the one reported; later calls are ignored until Begin
  // clears the flag. Hidden tasks send nothing.
  if (reportSent_ || !listed_) return;
  report_.packageName = info_.packageName;
  report_.sourceTag = info_.sourceTag;
  report_.appId = info_.extendedId != kNoExtendedId ? static_cast<int64_t>(info_.extendedId)
                                                     : static_cast<int64_t>(info_.gameId);
  if (IsHallTask()) report_.hallInstallCondition = report_.installResult;
  // A Wi-Fi task skipped the USB checks that normally fill these fields, so they are set here,
  // with wifiReady_ standing for the connection.
  if (wifi_) {
    report_.hallReady = 1;
    report_.hallUpdating = 0;
    report_.phoneUsable = 1;
    report_.wifiTask = 1;
    report_.usbConnected = wifiReady_;
    report_.phoneCheck = wifiReady_ ? 1 : report_.phoneCheck;
    report_.wifiReady = wifiReady_ ? 1 : 0;
  }
  report_.rawState = state_;
  reportSent_ = true;
  host_->ReportPhoneInfo(report_);
}

// ---- the saved record ----

bool CTaskObj::Serialize(ByteVector& out) const {
  ByteVector info;
  if (!info_.Serialize(info)) return false;
  FlatSize size;
  // The size must match what is written below: a 100-byte record gives 2 + 100 + 3 * 4 = 114
  // bytes.
  size.U16().U8(static_cast<uint32_t>(info.size())).U32(3);
  return size.Write(out, "task", [&](PacketWriter& w) {
    w.WriteBuffer(info).WriteUInt32(static_cast<uint32_t>(percent_));
    // The raw state is saved, not the display state; CTaskList stops what was under way when it
    // loads the record.
    w.WriteUInt32(static_cast<uint32_t>(state_)).WriteUInt32(listed_ ? 1u : 0u);
  });
}

void CTaskObj::Deserialize(const ByteVector& bytes) {
  PacketReader r(bytes);
  try {
    ByteVector info;
    // The reads follow the order in Serialize, and a change to one needs the same change in the
    // other.
    r.ReadBuffer(info);
    info_.Deserialize(info);
    uint32_t value = 0;
    r.ReadUInt32(value);
    percent_ = static_cast<int32_t>(value);
    r.ReadUInt32(value);
    state_ = static_cast<int32_t>(value);
    r.ReadUInt32(value);
    // A value other than 1 makes the task hidden.
    listed_ = value == 1;
  } catch (const char*) {
    // A short record keeps what it held.
  }
}

void CTaskObj::FromLegacy(const std::string& url, const std::string& gameName, int32_t percent,
                          int32_t rawState, int32_t gameId) {
  // The old format holds few fields, so the full record is looked up by game name. If its id
  // differs from the saved one, the id, kind, name and URL come from the old file, where id 0
  // means the hall app.
  info_ = host_->Stores()->FindDlFileInfoByGameName(gameName);
  if (info_.gameId != gameId) {
    info_.gameId = gameId;
    info_.kind = gameId == 0 ? kDlKindHall : kDlKindGame;
    info_.gameName = gameName;
    info_.url = url;
  }
  percent_ = percent;
  // Taken over as saved; LoadLegacy then stops a task that was under way.
  state_ = rawState;
  listed_ = true;
}
