/*
 * Runs the adb steps of the phone jobs: each job command is mapped to one handler, which writes
 * the step's outcome back into the packet it was given. Request handlers queue an adb run or pass
 * a copy of the packet to the phone link, and answer as soon as the request is handed over.
 * Response handlers judge the text and status that come back in the step data. The session's flags
 * link the steps: the forward, service and connection flags let a later step skip its work, wait
 * or go ahead, and a failed game-list job can clear them again.
 */
#include "phone/adb_jobs.h"

#include <cstdio>

#include "adb/command/adb_commands.h"
#include "foundation/command_ids.h"
#include "foundation/general.h"
#include "foundation/unhandled.h"
#include "foundation/window_messages.h"
#include "phone/check_install.h"
#include "phone/job_builders.h"
#include "phone/job_records.h"
#include "phone/phone_session_state.h"

namespace {

constexpr int32_t kAdbSubId = 0;
// A step value equal to this fails the step in parseAdbJobResult, whatever the text says.
constexpr uint32_t kAdbFailedStatus = 1;
const std::wstring kCurrentDevice;  // empty serial: the current device

void Answer(KVPacketPtr& packet, const ActionResult& result) {
  packet->SetRecord(kKeyActionResult, result);
}

void AnswerCode(KVPacketPtr& packet, int32_t code) {
  ActionResult result;
  result.code = code;
  Answer(packet, result);
}

void Done(KVPacketPtr& packet) { AnswerCode(packet, kActionDone); }
// Answers a step whose work a session flag shows to be done already, with a code distinct from
// Done.
void Skip(KVPacketPtr& packet) { AnswerCode(packet, kActionDoneSkip); }

// The calls without a finishId are those where the job or step record could not be read; the
// others name the reason and can carry adb's text.
void Failed(KVPacketPtr& packet, int32_t finishId = 0, const std::string& text = std::string()) {
  ActionResult result;
  result.code = kActionFailed;
  result.finishId = finishId;
  result.text = text;
  Answer(packet, result);
}

// Keeps the step, ready to run again in a later pass; a step without a time-out of its own takes
// this one.
void Wait(KVPacketPtr& packet, int64_t timeoutMs) {
  ActionResult result;
  result.code = kActionWait;
  result.ready = 1;
  result.timeout = timeoutMs;
  Answer(packet, result);
}

// Both keys the engine always writes; the step data's index is the id of the step that waits.
bool ReadKeys(KVPacketPtr& packet, JobData& job, JobData& step) {
  return packet->GetRecord(kKeyJobData, job) && packet->GetRecord(kKeyStepData, step);
}

PhoneSessionState& Session() { return GetPhoneSessionState(); }

// PostMessageW with a null window would post to the calling thread's own queue, so a window not
// yet known drops the message instead. The call does not wait for the window to handle it.
void PostToWindow(HWND window, UINT message, WPARAM wParam) {
  if (window) PostMessageW(window, message, wParam, 0);
}

// adb's "devices" listing names a phone ready for use.
bool ListsReadyDevice(const std::string& output) {
  // Splits at newlines and compares the second tab-separated field exactly. For "List of devices
  // attached\nabc\tdevice" the first line has no tab and is passed over; the second has its tab at
  // 3, so the field is "device". A phone listed as "offline" or "unauthorized" has a tab too but
  // yields another word.
  size_t start = 0;
  for (;;) {
    const size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end == std::string::npos ? end : end - start);
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      const size_t next = line.find('\t', tab + 1);
      // With "abc\tdevice\tx" the tabs are at 3 and 10, so 10 - 3 - 1 = 6 characters are taken.
      // Without a second tab, npos as the count takes the rest of the line; subtracting from npos
      // is avoided.
      const std::string second =
          line.substr(tab + 1, next == std::string::npos ? next : next - tab - 1);
      if (second == adbjobs::kDeviceState) return true;
    }
    // Tested after the line is examined, so a last line without a newline still counts. Empty
    // output is one empty line and gives false.
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

// The window argument is not kept: the response steps read the windows from the session at the
// moment they post.
CAdbJobs::CAdbJobs(BusContext* context, HWND /*logicWindow*/)
    : CChannel(context, CMD_JOB_ADB_BEG, CMD_JOB_ADB_END) {
  InitTransitions();
}

void CAdbJobs::InitTransitions() {
  struct Row {
    uint32_t command;
    void (CAdbJobs::*handler)(KVPacketPtr&);
  };
  static const Row kRows[] = {
      {CMD_JOB_ADB_WAIT_FOR_ADB_ENVIRONMENT_AVAILABLE, &CAdbJobs::waitForAdbEnvironmentAvailable},
      {CMD_JOB_ADB_REQUEST_DEVICE_LIST, &CAdbJobs::requestDeviceList},
      {CMD_JOB_ADB_REQUEST_DEVICE_MODEL, &CAdbJobs::requestDeviceModel},
      {CMD_JOB_ADB_REQUEST_DEVICE_STORAGE, &CAdbJobs::requestDeviceStorage},
      {CMD_JOB_ADB_REQUEST_KEEPALIVE, &CAdbJobs::requestKeepalive},
      {CMD_JOB_ADB_REQUEST_FORWARD, &CAdbJobs::requestForward},
      {CMD_JOB_ADB_REQUEST_START_SERVICE, &CAdbJobs::requestStartService},
      {CMD_JOB_ADB_WAIT_FOR_LEGACY_SERVICE_CONNECTION, &CAdbJobs::waitForLegacyServiceConnection},
      {CMD_JOB_ADB_CREATE_SERVICE_CONNECTION, &CAdbJobs::createServiceConnection},
      {CMD_JOB_ADB_REQUEST_GAME_LIST, &CAdbJobs::requestGameList},
      {CMD_JOB_ADB_REQUEST_HALLINFO_2_TRY, &CAdbJobs::requestHallInfo2Try},
      {CMD_JOB_ADB_REQUEST_HALLINFO_2, &CAdbJobs::requestHallInfo2},
      {CMD_JOB_ADB_REQUEST_CHECK_INSTALL_APP_TRY, &CAdbJobs::requestCheckInstallAppTry},
      {CMD_JOB_ADB_REQUEST_CHECK_INSTALL_APP, &CAdbJobs::requestCheckInstallApp},
      {CMD_JOB_ADB_REQUEST_UNINSTALL_PKG_APP, &CAdbJobs::requestUninstallPkgApp},
      {CMD_JOB_ADB_REQUEST_UNINSTALL_COMPRESS_APP, &CAdbJobs::requestUninstallCompressApp},
      {CMD_JOB_ADB_REQUEST_REPORT_UNINSTALL_APP, &CAdbJobs::requestReportUninstallApp},

      {CMD_JOB_ADB_RESPONSE_DEVICE_LIST, &CAdbJobs::responseDeviceList},
      {CMD_JOB_ADB_RESPONSE_DEVICE_MODEL, &CAdbJobs::responseDeviceModel},
      {CMD_JOB_ADB_RESPONSE_DEVICE_STORAGE, &CAdbJobs::responseDeviceStorage},
      {CMD_JOB_ADB_RESPONSE_FORWARD, &CAdbJobs::responseForward},
      {CMD_JOB_ADB_RESPONSE_START_SERVICE, &CAdbJobs::responseStartService},
      {CMD_JOB_ADB_RESPONSE_UNINSTALL_PKG_APP, &CAdbJobs::responseUninstallPkgApp},
      {CMD_JOB_ADB_RESPONSE_UNINSTALL_COMPRESS_APP, &CAdbJobs::responseUninstallCompressApp},
      {CMD_JOB_ADB_RESPONSE_CHECK_INSTALL_APP, &CAdbJobs::responseCheckInstallApp},
      {CMD_JOB_ADB_RESPONSE_KEEPALIVE, &CAdbJobs::responseDone},
      {CMD_JOB_ADB_RESPONSE_GAME_LIST, &CAdbJobs::responseDone},
      {CMD_JOB_ADB_RESPONSE_HALLINFO_2, &CAdbJobs::responseDone},
      {CMD_JOB_ADB_RESPONSE_REPORT_UNINSTALL_APP, &CAdbJobs::responseDone},

      {CMD_JOB_ADB_GET_GAME_LIST_FINISH, &CAdbJobs::getGameListFinish},
      {CMD_JOB_ADB_TRY_TO_GET_INSTALLED_APPS_FINISH, &CAdbJobs::tryToGetInstalledAppsFinish},
      {CMD_JOB_ADB_GET_DEVICE_INFO_FINISH, &CAdbJobs::finishNothingFurther},
      {CMD_JOB_ADB_UNINSTALL_PKG_APP_FINISH, &CAdbJobs::finishNothingFurther},
      {CMD_JOB_ADB_UNINSTALL_COMPRESS_APP_FINISH, &CAdbJobs::finishNothingFurther},
  };
  // The end command is the one way out of the working state; after it OnPacket returns false.
  fsm_.add_transition(kWorking, CMD_END, kEnded);
  // Every handler starts and ends in the working state, so the machine imposes no order on the
  // steps, and a step that answered Wait can be run again with the same command.
  for (const Row& row : kRows) fsm_.add_handler(kWorking, row.command, this, row.handler, kWorking);
}

// The return value follows the machine's state alone, not what the handler answered; a failed step
// still counts as taken.
bool CAdbJobs::OnPacket(const ConnInfo&, uint32_t commandId, KVPacketPtr& packet) {
  // A handler that throws leaves its step unanswered: the engine fails the job.
  mimsa::CallGuarded("adb jobs", [&] { fsm_.post(commandId, packet); });
  // Ended, the machine takes nothing more: every later step counts as not taken.
  return fsm_.current_state() != kEnded;
}

// The copy is made at the call, so anything the phone link needs, such as the request id, must be
// in the packet beforehand.
void CAdbJobs::PostToPhoneLink(uint32_t command, KVPacketPtr& packet) {
  // The bus thread reads the posted packet later, while this thread still writes the answer
  // into the step's own: the phone link gets a copy.
  Post(command, CopyKVPacket(*packet));
}

// ---- request steps ------------------------------------------------------------------------------

void CAdbJobs::waitForAdbEnvironmentAvailable(KVPacketPtr& packet) {
  if (Session().adbFlags[PhoneSessionState::kAdbReadySlot].load()) {
    Done(packet);
  } else {
    Wait(packet, 0);
  }
}

void CAdbJobs::requestDeviceList(KVPacketPtr& packet) {
  JobData job, step;
  if (!ReadKeys(packet, job, step)) return Failed(packet);
  // The step's index goes along as the id by which adb's result finds the waiting step. Done below
  // means only that the run was queued; its outcome is judged in the matching response step.
  QueueAdbJobDevices(step.index, kAdbSubId);
  Done(packet);
}

void CAdbJobs::requestDeviceModel(KVPacketPtr& packet) {
  JobData job, step;
  if (!ReadKeys(packet, job, step)) return Failed(packet);
  QueueAdbJobGetModel(step.index, kAdbSubId, kCurrentDevice);
  Done(packet);
}

void CAdbJobs::requestDeviceStorage(KVPacketPtr& packet) {
  JobData job, step;
  if (!ReadKeys(packet, job, step)) return Failed(packet);
  QueueAdbJobDf(step.index, kAdbSubId, kCurrentDevice);
  Done(packet);
}

void CAdbJobs::requestKeepalive(KVPacketPtr& packet) {
  JobData job, step;
  if (!ReadKeys(packet, job, step)) return Failed(packet);
  Done(packet);
}

void CAdbJobs::requestForward(KVPacketPtr& packet) {
  // responseForward sets this flag after a successful forward, so later jobs skip the run until
  // getGameListFinish clears it.
  if (Session().forwardFlag.load()) return Skip(packet);
  JobData job, step;
  if (!ReadKeys(packet, job, step)) return Failed(packet);
  QueueAdbJobForward(step.index, kAdbSubId, adbjobs::kForwardLocalPort,
                     adbjobs::kForwardRemotePort, kCurrentDevice);
  Done(packet);
}

// Queues no adb run of its own. Besides the places named below, responseStartService and a
// successful installed-apps job also set the flag it waits for.
void CAdbJobs::requestStartService(KVPacketPtr& packet) {
  // The service is started by the hall bring-up or the logic window.
  if (Session().serviceStartedFlag.load()) {
    Skip(packet);
  } else {
    Wait(packet, 0);
  }
}

void CAdbJobs::waitForLegacyServiceConnection(KVPacketPtr& packet) {
  if (Session().serviceConnectionFlag.load()) {
    Done(packet);
  } else {
    Wait(packet, 0);
  }
}

void CAdbJobs::createServiceConnection(KVPacketPtr& packet) {
  if (Session().connectionRequestedFlag.load()) return Done(packet);
  // Set before the dispatch because the receiver is given this very packet, not a copy.
  packet->SetInt32(adbjobs::kKeyFromJob, 1);
  Dispatch(CMD_CREATE_CONNECTION, packet);
  // Stored only after the dispatch returns: if that throws, the flag stays clear and a later job
  // can ask again. Once set, further steps answer Done without a second request.
  Session().connectionRequestedFlag.store(true);
  Done(packet);
}

void CAdbJobs::requestGameList(KVPacketPtr& packet) {
  // Asking needs an open link, so the step stays in place until the connection flag is set. Done
  // means the request was posted, not that the list has arrived.
  if (!Session().serviceConnectionFlag.load()) return Wait(packet, adbjobs::kGameListLinkWaitMs);
  PostToPhoneLink(CMD_REQUEST_GAMELIST, packet);
  Done(packet);
}

void CAdbJobs::requestHallInfo2Try(KVPacketPtr& packet) {
  // Connects and asks at once, without waiting for the link flag.
  packet->SetInt32(adbjobs::kKeyFromJob, 1);
  Dispatch(CMD_CREATE_CONNECTION, packet);
  // The connection request must go first. This path neither reads nor sets the
  // connection-requested flag, so createServiceConnection still makes its own request afterwards.
  Dispatch(CMD_REQUEST_HALLINFO_2, packet);
  Done(packet);
}

void CAdbJobs::requestHallInfo2(KVPacketPtr& packet) {
  if (!Session().serviceConnectionFlag.load()) return Wait(packet, adbjobs::kHallInfoLinkWaitMs);
  PostToPhoneLink(CMD_REQUEST_HALLINFO_2, packet);
  Done(packet);
}

void CAdbJobs::requestCheckInstallAppTry(KVPacketPtr& packet) {
  JobData job, step;
  if (!ReadKeys(packet, job, step)) return Failed(packet);
  // Ties the phone's reply to the step that waits for it; it has to be written before the packet
  // is copied for the link.
  packet->SetInt32(adbjobs::kKeyRequestId, step.index);
  PostToPhoneLink(CMD_REQUEST_CHECK_INSTALL_APP, packet);
  Done(packet);
}

void CAdbJobs::requestCheckInstallApp(KVPacketPtr& packet) {
  if (!Session().serviceConnectionFlag.load()) {
    return Wait(packet, adbjobs::kCheckInstallLinkWaitMs);
  }
  // From here both variants are the same; only the wait for the link sets them apart.
  requestCheckInstallAppTry(packet);
}

void CAdbJobs::requestUninstallPkgApp(KVPacketPtr& packet) {
  JobData job, step;
  if (!ReadKeys(packet, job, step)) return Failed(packet);
  // A name outside Android's package syntax is refused there with a failed result at once.
  QueueAdbJobUninstall(step.index, kAdbSubId, AnsiToCString(job.text), kCurrentDevice);
  Done(packet);
}

void CAdbJobs::requestUninstallCompressApp(KVPacketPtr& packet) {
  JobData job, step;
  if (!ReadKeys(packet, job, step)) return Failed(packet);
  char command[adbjobs::kRemoveCommandBuffer];
  // snprintf cuts off a command that does not fit, so the buffer must hold the format's text, the
  // folder and the longest number. The format must take the folder first and an int second, which
  // is why the value is cast.
  std::snprintf(command, sizeof command, adbjobs::kRemoveCompressedAppFormat,
                adbjobs::kCompressedAppsFolder, static_cast<int>(job.value));
  QueueAdbJobCommand(step.index, kAdbSubId, AnsiToCString(command), kCurrentDevice);
  Done(packet);
}

void CAdbJobs::requestReportUninstallApp(KVPacketPtr& packet) {
  if (!Session().serviceConnectionFlag.load()) {
    return Wait(packet, adbjobs::kReportUninstallLinkWaitMs);
  }
  JobData job, step;
  if (!ReadKeys(packet, job, step)) return Failed(packet);
  packet->SetInt32(adbjobs::kKeyRequestId, step.index);
  PostToPhoneLink(CMD_REQUEST_REPORT_UNINSTALL_APP, packet);
  Done(packet);
}

// ---- response steps -----------------------------------------------------------------------------

bool CAdbJobs::parseAdbJobResult(KVPacketPtr& packet, std::string& output) {
  // On false the Failed answer is already in the packet, so callers must not answer Done
  // afterwards. The output is still filled on failure if the records were readable, and is empty
  // if they were not.
  output.clear();
  JobData job, step;
  bool ok = ReadKeys(packet, job, step);
  if (ok) {
    output = step.text;
    // Two independent signs of failure: the status, and the error marker anywhere in the text. A
    // run with a good status whose text holds the marker fails too.
    ok = step.value != kAdbFailedStatus && output.find(adbjobs::kAdbErrorMarker) == std::string::npos;
  }
  if (!ok) Failed(packet, adbjobs::kFinishAdbFailed, output);
  return ok;
}

void CAdbJobs::responseDeviceList(KVPacketPtr& packet) {
  std::string output;
  if (!parseAdbJobResult(packet, output)) return;
  if (ListsReadyDevice(output)) {
    Done(packet);
  } else {
    // The adb run itself worked but listed no usable phone, which gets its own finish id, apart
    // from a failed run.
    Failed(packet, adbjobs::kFinishNoDevice, output);
  }
}

void CAdbJobs::responseDeviceModel(KVPacketPtr& packet) {
  std::string output;
  if (!parseAdbJobResult(packet, output)) return;
  if (output.empty()) return Failed(packet, adbjobs::kFinishNoModel, adbjobs::kNoModelText);
  // Posted only once a non-empty model text has arrived, so a failed query does not announce a
  // connecting phone.
  PostToWindow(Session().mainWindow.load(), WM_MAIN_PHONE_CONNECTING, 0);
  Done(packet);
}

void CAdbJobs::responseDeviceStorage(KVPacketPtr& packet) {
  std::string output;
  // Only the success of the run matters here; the storage text is not examined.
  if (!parseAdbJobResult(packet, output)) return;
  Done(packet);
}

void CAdbJobs::responseForward(KVPacketPtr& packet) {
  std::string output;
  if (!parseAdbJobResult(packet, output)) return;
  // A forward counts as done only when adb prints nothing; any text fails the step, even without
  // the error marker.
  if (!output.empty()) return Failed(packet, adbjobs::kFinishAdbFailed, output);
  Session().forwardFlag.store(true);
  Done(packet);
}

void CAdbJobs::responseStartService(KVPacketPtr& packet) {
  std::string output;
  if (!parseAdbJobResult(packet, output)) return;
  Session().serviceStartedFlag.store(true);
  Done(packet);
}

void CAdbJobs::responseUninstallPkgApp(KVPacketPtr& packet) {
  std::string output;
  const bool ok = parseAdbJobResult(packet, output);
  // A failed run is told too (wParam 0), so the page always learns the outcome.
  const bool removed = ok && output.find(adbjobs::kUninstallSuccess) != std::string::npos;
  PostToWindow(Session().logicWindow.load(), CMD_WM_JOB_UNINSTALL_APP_FINISH, removed ? 1 : 0);
  // When the run failed, the Failed answer is already written and Done would replace it. A run
  // that worked but did not report success tells the window 0 and still ends the step as Done.
  if (ok) Done(packet);
}

void CAdbJobs::responseUninstallCompressApp(KVPacketPtr& packet) {
  std::string output;
  const bool ok = parseAdbJobResult(packet, output);
  // Success is silence here, unlike the package uninstall, which looks for a success text: any
  // output gives 0, though the step itself still ends as Done.
  PostToWindow(Session().logicWindow.load(), CMD_WM_JOB_UNINSTALL_APP_FINISH,
               ok && output.empty() ? 1 : 0);
  if (ok) Done(packet);
}

void CAdbJobs::responseCheckInstallApp(KVPacketPtr& packet) {
  // The reply comes over the phone link, not from adb, so it bypasses parseAdbJobResult, and no
  // answer is written in this handler.
  RespondCheckInstallApp(GetContext(), *packet);
}

// Shared by the keepalive, game-list, hall-info and uninstall-report responses: the arrival of the
// reply is enough, and its content is not checked.
void CAdbJobs::responseDone(KVPacketPtr& packet) { Done(packet); }

// ---- finish commands ----------------------------------------------------------------------------

void CAdbJobs::getGameListFinish(KVPacketPtr& packet) {
  ActionResult outcome;
  if (!packet->GetRecord(kKeyActionResult, outcome)) return;
  // Only a failed job with a positive parameter goes on to reset the session; a success, or a
  // parameter of 0 or less, leaves the flags alone.
  if (outcome.finishId == kFinishSuccess || outcome.jobParameter <= 0) return;
  // The next game-list job sets up the forward and the hall connection again.
  PhoneSessionState& state = Session();
  // All four are cleared together. With the forward flag left set, requestForward would skip; with
  // the requested flag left set, createServiceConnection would answer Done without connecting; and
  // the link waits would pass on a connection that is gone.
  state.forwardFlag.store(false);
  state.serviceStartedFlag.store(false);
  state.connectionRequestedFlag.store(false);
  state.serviceConnectionFlag.store(false);
}

void CAdbJobs::tryToGetInstalledAppsFinish(KVPacketPtr& packet) {
  ActionResult outcome;
  if (!packet->GetRecord(kKeyActionResult, outcome)) return;
  if (outcome.finishId != kFinishSuccess) {
    // Without the installed apps, a game-list job is started instead, and the service flag is left
    // as it is.
    StartGetGameListJob(1, false);
  } else {
    // Lets requestStartService in a later job skip instead of waiting.
    Session().serviceStartedFlag.store(true);
  }
  // Posted after success and failure alike, since the hall bring-up holds at device ready while an
  // installed-apps job is present. It gets a copy because the post is read later.
  Post(CMD_ADB2PHONE_DEVICE_READY, CopyKVPacket(*packet));
}

// Gives three finish commands a handler although no work is left: the uninstall outcomes were
// already posted to the window by their response steps.
void CAdbJobs::finishNothingFurther(KVPacketPtr&) {}
