/*
 * Describes each phone job as a table of steps and hands the finished job to the job engine. A
 * Start function starts the engine's thread, packs its arguments into the job's data, lets MakeJob
 * turn the table's rows into steps in order, and queues the result. The tables are constant and
 * shared by all calls, while each call builds a job of its own. What a step does is decided by the
 * handler of its command; the tables fix only order, waiting and time-outs.
 */
#include "phone/job_builders.h"

#include <initializer_list>

#include "foundation/command_ids.h"
#include "phone/job_engine.h"

namespace {

// One step of a job: its command, what it waits for, its time-out (ms), how often that time-out
// may run out, and the command that takes its place when it does (-1: the step itself).
struct StepRow {
  int32_t command;
  int32_t awaitedKind;
  int64_t timeout;
  int32_t maxRetries;
  int32_t retryCommand;
};

constexpr int32_t kNoRetryStep = -1;

// Awaits nothing and has no time-out, so the step runs as soon as it reaches the front of its job.
constexpr StepRow Plain(int32_t command) {
  return {command, kJobEventNone, 0, 0, kNoRetryStep};
}
// With time-out 0 the step has no deadline: it stays at the front until the adb result arrives.
constexpr StepRow AdbResult(int32_t command) {
  return {command, kJobEventAdbResult, 0, 0, kNoRetryStep};
}

// The hall app answers within the time-outs below or the job ends.
constexpr int64_t kHallInfoTimeoutMs = 3000;
constexpr int64_t kGameListAppsTimeoutMs = 4000;
constexpr int64_t kInstalledAppsTimeoutMs = 3000;

// Each request stands directly before its response, because the engine hands a running step the
// action id of the step behind it. A step put between the two would receive that id instead. The
// hall information may take 3000 ms and has no retry, so the first expiry ends the job with
// kFinishTimedOut.
const std::initializer_list<StepRow> kGetGameListSteps = {
    Plain(CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE),
    Plain(CMD_JOB_ADB_REQUEST_DEVICE_MODEL),
    {CMD_JOB_ADB_RESPONSE_DEVICE_MODEL, kJobEventAdbResult, 0, 1, CMD_JOB_ADB_REQUEST_DEVICE_MODEL},
    Plain(CMD_JOB_ADB_REQUEST_DEVICE_STORAGE),
    {CMD_JOB_ADB_RESPONSE_DEVICE_STORAGE, kJobEventAdbResult, 0, 1, CMD_JOB_ADB_REQUEST_DEVICE_STORAGE},
    Plain(CMD_JOB_ADB_REQUEST_START_SERVICE),
    {CMD_JOB_ADB_RESPONSE_START_SERVICE, kJobEventAdbResult, 0, 1, CMD_JOB_ADB_REQUEST_START_SERVICE},
    Plain(CMD_JOB_ADB_WAIT_FOR_LEGACY_SERVICE_CONNECTION),
    Plain(CMD_JOB_ADB_REQUEST_HALLINFO_2),
    {CMD_JOB_ADB_RESPONSE_HALLINFO_2, kJobEventHallInfo, kHallInfoTimeoutMs, 0, CMD_JOB_ADB_REQUEST_HALLINFO_2},
    Plain(CMD_JOB_ADB_REQUEST_CHECK_INSTALL_APP),
    {CMD_JOB_ADB_RESPONSE_CHECK_INSTALL_APP, kJobEventInstalledApps, kGameListAppsTimeoutMs, 0,
     CMD_JOB_ADB_REQUEST_CHECK_INSTALL_APP},
};

// This job sets up the adb forward itself and uses the TRY forms of the two hall requests, but
// waits with the same response commands as the game list job. The first row leaves its time-out at
// 0, which the handler's answer can fill in; three expiries then run the step again and a fourth
// ends the job.
const std::initializer_list<StepRow> kTryToGetInstalledAppsSteps = {
    {CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE, kJobEventNone, 0, 3, kNoRetryStep},
    Plain(CMD_JOB_ADB_REQUEST_DEVICE_MODEL),
    {CMD_JOB_ADB_RESPONSE_DEVICE_MODEL, kJobEventAdbResult, 0, 2, CMD_JOB_ADB_REQUEST_DEVICE_MODEL},
    Plain(CMD_JOB_ADB_REQUEST_FORWARD),
    {CMD_JOB_ADB_RESPONSE_FORWARD, kJobEventAdbResult, 0, 1, CMD_JOB_ADB_REQUEST_FORWARD},
    Plain(CMD_JOB_ADB_REQUEST_HALLINFO_2_TRY),
    {CMD_JOB_ADB_RESPONSE_HALLINFO_2, kJobEventHallInfo, kHallInfoTimeoutMs, 0, kNoRetryStep},
    Plain(CMD_JOB_ADB_REQUEST_CHECK_INSTALL_APP_TRY),
    {CMD_JOB_ADB_RESPONSE_CHECK_INSTALL_APP, kJobEventInstalledApps, kInstalledAppsTimeoutMs, 0,
     kNoRetryStep},
};

// The report stands last, so it is reached only when the uninstall's response step answered done;
// a failed response ends the job before it.
const std::initializer_list<StepRow> kUninstallPkgAppSteps = {
    Plain(CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE),
    Plain(CMD_JOB_ADB_REQUEST_UNINSTALL_PKG_APP),
    AdbResult(CMD_JOB_ADB_RESPONSE_UNINSTALL_PKG_APP),
    Plain(CMD_JOB_ADB_REQUEST_REPORT_UNINSTALL_APP),
};

const std::initializer_list<StepRow> kUninstallCompressAppSteps = {
    Plain(CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE),
    Plain(CMD_JOB_ADB_REQUEST_UNINSTALL_COMPRESS_APP),
    AdbResult(CMD_JOB_ADB_RESPONSE_UNINSTALL_COMPRESS_APP),
    Plain(CMD_JOB_ADB_REQUEST_REPORT_UNINSTALL_APP),
};

CJob MakeJob(PhoneJobType type, int32_t parameter, int32_t finishCommand, const JobData& data,
             const std::initializer_list<StepRow>& rows) {
  CJob job;
  job.type = type;
  // Exclusive jobs of one type take turns in the engine's periodic phase, the one nearest the
  // front of the list first.
  job.exclusive = true;
  job.parameter = parameter;
  // The engine puts this data into the packet of every step, so any handler of the job can read
  // the game id, the package name or the file number.
  job.data = data;
  // The finish step is kept apart from the list: it runs once the job's outcome is known, not as a
  // step in the sequence.
  job.finishStep.info.command = finishCommand;
  for (const StepRow& row : rows) {
    CJobAction step(row.command);
    step.info.awaitedKind = row.awaitedKind;
    step.info.timeout = row.timeout;
    step.info.maxRetries = row.maxRetries;
    // Only the command is set; the action id of a retry step is drawn when the engine makes one.
    step.retryInfo.command = row.retryCommand;
    job.steps.push_back(step);
  }
  return job;
}

void Queue(const CJob& job, bool append) {
  if (append) {
    // A job added here counts for hasJobOfType at once. One added at the front is counted only
    // when the engine moves it into its list at the end of a pass.
    GetJobManager().addJob(job);
  } else {
    GetJobManager().addJobFirst(job);
  }
}

uint64_t GameId(uint32_t low, uint32_t high) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Low 5 and high 1 give 4294967301.
  return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

void StartGetGameListJob(int32_t parameter, bool append) {
  // Calling start from every builder is harmless: once the thread runs, further calls return at
  // once.
  GetJobManager().start();
  Queue(MakeJob(kJobGetGameList, parameter, CMD_JOB_ADB_GET_GAME_LIST_FINISH, JobData(),
                kGetGameListSteps),
        append);
}

void StartTryToGetInstalledAppsJob(int32_t parameter, bool queue) {
  GetJobManager().start();
  const CJob job = MakeJob(kJobTryToGetInstalledApps, parameter,
                           CMD_JOB_ADB_TRY_TO_GET_INSTALLED_APPS_FINISH, JobData(),
                           kTryToGetInstalledAppsSteps);
  if (queue) GetJobManager().addJob(job);
}

void StartUninstallPkgAppJob(int32_t parameter, bool append, uint32_t gameIdLow,
                             uint32_t gameIdHigh, const std::string& packageName) {
  GetJobManager().start();
  JobData data;
  data.id = GameId(gameIdLow, gameIdHigh);
  data.text = packageName;
  Queue(MakeJob(kJobUninstallPkgApp, parameter, CMD_JOB_ADB_UNINSTALL_PKG_APP_FINISH, data,
                kUninstallPkgAppSteps),
        append);
}

void StartUninstallCompressAppJob(int32_t parameter, bool append, int32_t fileNumber,
                                  uint32_t gameIdLow, uint32_t gameIdHigh) {
  GetJobManager().start();
  JobData data;
  data.value = static_cast<uint32_t>(fileNumber);
  data.id = GameId(gameIdLow, gameIdHigh);
  // Both uninstalls end through the same finish command.
  Queue(MakeJob(kJobUninstallCompressApp, parameter, CMD_JOB_ADB_UNINSTALL_PKG_APP_FINISH, data,
                kUninstallCompressAppSteps),
        append);
}
