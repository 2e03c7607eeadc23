/*
 * Brings a phone that adb can reach to the ready state through a state machine: it reads storage,
 * model and brand, sees to the hall app, forwards a port, starts the service, opens the link and
 * asks for the phone's data. A step gives an adb command, and the answer enters through OnPacket,
 * which keeps its text in output_ for the handler. The handler judges the text and posts success
 * or failure, and that packet moves the machine on. Timeouts run a step again through Restart, and
 * the steps share one retry budget in retryCount_. A disconnect returns a running machine to kIdle
 * through OnReset.
 */
#include "phone/adb2phone.h"

#include "adb/command/adb_command_queue.h"
#include "adb/command/adb_commands.h"
#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/process_values.h"
#include "foundation/window_messages.h"
#include "phone/hall_bringup_parse.h"
#include "phone/hall_app.h"
#include "phone/job_engine.h"
#include "phone/phone_session_state.h"

namespace {

// Keys of the adb result packets and of the window commands.
enum Adb2PhoneKey : int32_t {
  // These numbers travel inside packets, so sender and receiver must agree on them. Keys 0 and 1
  // are read from adb's answers; the others are written here for the logic window.
  kKeyStatus = 0,
  kKeyOutput = 1,
  kKeyModel = 44,
  kKeyMemoryText = 45,
  kKeyCardText = 46,
  kKeyBrand = 47,
  kKeyHallOnPhone = 48,
  kKeyHallFetch = 49,
  kKeyState = 50,
  kKeyStateOutput = 51,
};

constexpr int32_t kAdbStatusFailed = 1;

// Delay of the two timers set in this code, for the run information and the download-app
// information.
constexpr uint32_t kRepeatMs = 3000;

}  // namespace

CAdb2Phone::CAdb2Phone(BusContext* context, HWND logicWindow, HWND mainWindow)
    : CChannel(context, CMD_ADB2PHONE_BEG, CMD_ADB2PHONE_END),
      logicWindow_(logicWindow),
      mainWindow_(mainWindow) {
  InitTransitions();
}

// A row names a state, a command, its handler and the next state. Rows that name their own state
// again leave the decision to the handler: in kModel the answer GETMODEL runs OnModel and stays,
// and the SUCC that OnModel posts then runs OnQueueBrand and leads to kBrand.
void CAdb2Phone::InitTransitions() {
  using C = CAdb2Phone;
  Machine& m = fsm_;
  m.add_transition(kIdle, CMD_END, kEnded);
  m.add_handler(kIdle, CMD_ADB2PHONE_START, this, &C::OnQueueDevices, kDeviceCheck);

  // Every state of a run takes the disconnect, the failed hall install's too: the next phone
  // must not resume with this one's serial and texts.
  const FSM_STATE running[] = {kDeviceCheck, kDeviceReady,     kInternalStorage, kMemoryCard,
                               kModel,       kBrand,           kHallCheck,       kHallInstalling,
                               kForward,     kHallService,     kPhoneLink,       kHallRunInfo,
                               kDownloadAppInfo, kHallActivity, kHallInstallFailed, kPhoneReady};
  for (FSM_STATE s : running) m.add_handler(s, CMD_ADB2PHONE_DISCONNECT, this, &C::OnReset, kIdle);
  // The retried states; state 2 redoes the device check.
  const FSM_STATE retried[] = {kDeviceCheck, kInternalStorage, kMemoryCard, kModel,
                               kBrand,       kHallCheck,       kHallInstalling, kForward,
                               kHallService, kPhoneLink,       kHallRunInfo, kDownloadAppInfo,
                               kHallActivity};
  for (FSM_STATE s : retried) m.add_handler(s, CMD_TIMEOUT, this, &C::OnRestart, s);
  m.add_handler(kDeviceReady, CMD_TIMEOUT, this, &C::OnRestart, kDeviceCheck);

  m.add_handler(kDeviceCheck, CMD_ADB2PHONE_DEVICES, this, &C::OnDeviceList, kDeviceCheck);
  m.add_handler(kDeviceCheck, CMD_ADB2PHONE_FAIL, this, &C::OnFailDevices, kDeviceCheck);
  m.add_handler(kDeviceCheck, CMD_ADB2PHONE_SUCC, this, &C::OnDeviceReady, kDeviceReady);

  m.add_handler(kDeviceReady, CMD_ADB2PHONE_DEVICE_READY, this, &C::OnQueueInternalStorage,
                kInternalStorage);

  m.add_handler(kInternalStorage, CMD_ADB2PHONE_MEMSIZE, this, &C::OnInternalStorage,
                kInternalStorage);
  m.add_handler(kInternalStorage, CMD_ADB2PHONE_FAIL, this, &C::OnFailInternalStorage,
                kInternalStorage);
  m.add_handler(kInternalStorage, CMD_ADB2PHONE_SUCC, this, &C::OnQueueMemoryCard, kMemoryCard);

  m.add_handler(kMemoryCard, CMD_ADB2PHONE_SDSIZE, this, &C::OnMemoryCard, kMemoryCard);
  m.add_handler(kMemoryCard, CMD_ADB2PHONE_FAIL, this, &C::OnFailMemoryCard, kMemoryCard);
  m.add_handler(kMemoryCard, CMD_ADB2PHONE_SUCC, this, &C::OnQueueModel, kModel);

  m.add_handler(kModel, CMD_ADB2PHONE_GETMODEL, this, &C::OnModel, kModel);
  m.add_handler(kModel, CMD_ADB2PHONE_FAIL, this, &C::OnFailModel, kModel);
  m.add_handler(kModel, CMD_ADB2PHONE_SUCC, this, &C::OnQueueBrand, kBrand);

  m.add_handler(kBrand, CMD_ADB2PHONE_PHONETYPE, this, &C::OnBrand, kBrand);
  m.add_handler(kBrand, CMD_ADB2PHONE_FAIL, this, &C::OnFailBrand, kBrand);
  m.add_handler(kBrand, CMD_ADB2PHONE_SUCC, this, &C::OnQueueHallCheck, kHallCheck);
  // Goes past the hall check straight to the forward.
  m.add_handler(kBrand, CMD_ADB2PHONE_SKIP_HALLCHECK, this, &C::OnQueueForward, kForward);

  m.add_handler(kHallCheck, CMD_ADB2PHONE_CHECKKIWOHALL, this, &C::OnHallCheck, kHallCheck);
  m.add_handler(kHallCheck, CMD_ADB2PHONE_FAIL, this, &C::OnFailHallCheck, kHallCheck);
  m.add_handler(kHallCheck, CMD_ADB2PHONE_SUCC, this, &C::OnQueueForward, kForward);
  m.add_handler(kHallCheck, CMD_ADB2PHONE_INSTALLHALL, this, &C::OnHallFirstInstall,
                kHallInstalling);

  m.add_handler(kHallInstalling, CMD_ADB2PHONE_INSTALLHALLFAIL, this, &C::OnNothing,
                kHallInstallFailed);
  m.add_handler(kHallInstalling, CMD_ADB2PHONE_INSTALLHALLSUCC, this, &C::OnQueueForward, kForward);

  // A start after a failed install resumes at the hall check, as device, storage, model and brand
  // are already known; from kIdle it begins with the device check.
  m.add_handler(kHallInstallFailed, CMD_ADB2PHONE_START, this, &C::OnQueueHallCheck, kHallCheck);

  m.add_handler(kForward, CMD_ADB2PHONE_FORWARD_PORT, this, &C::OnForwardResult, kForward);
  // A failed forward is redone by its timer rather than waiting for a disconnect.
  m.add_handler(kForward, CMD_ADB2PHONE_FAIL, this, &C::OnFailForward, kForward);
  m.add_handler(kForward, CMD_ADB2PHONE_SUCC, this, &C::OnStartService, kHallService);

  m.add_handler(kHallService, CMD_ADB2PHONE_START_SEVICE, this, &C::OnBroadcastResult,
                kHallService);
  // A refused broadcast goes back to the forward state, so the retry redoes the forward before the
  // service is tried again.
  m.add_handler(kHallService, CMD_ADB2PHONE_FAIL, this, &C::OnFailForward, kForward);
  m.add_handler(kHallService, CMD_ADB2PHONE_SUCC, this, &C::OnCreateConnection, kPhoneLink);
  m.add_handler(kHallService, CMD_ADB2PHONE_SERVICE_STARTED, this, &C::OnCreateConnection,
                kPhoneLink);

  // A link that failed to connect is redone from the forward, by its timer.
  m.add_handler(kPhoneLink, CMD_ADB2PHONE_LINKFAIL, this, &C::OnFailForward, kForward);
  m.add_handler(kPhoneLink, CMD_ADB2PHONE_LINKOPENED, this, &C::OnLinkOpened, kHallRunInfo);

  m.add_handler(kHallRunInfo, CMD_ADB2PHONE_HALLRUNINFO, this, &C::OnHallVersionCheck, kHallRunInfo);
  m.add_handler(kHallRunInfo, CMD_ADB2PHONE_HALL_NOT_RUNNING, this, &C::OnStartHallActivity,
                kHallActivity);
  m.add_handler(kHallRunInfo, CMD_ADB2PHONE_HALL_RUNNING, this, &C::OnAskDownloadAppInfo,
                kDownloadAppInfo);
  m.add_handler(kHallRunInfo, CMD_ADB2PHONE_INSTALLHALL, this, &C::OnHallUpdate, kHallInstalling);
  // Without run information in time, forward, service and link are all gone through again.
  m.add_handler(kHallRunInfo, CMD_ADB2PHONE_HALLINFO_TIMEOUT, this, &C::OnQueueForward, kForward);

  m.add_handler(kHallActivity, CMD_ADB2PHONE_START_HALL, this, &C::OnHallActivityStarted,
                kHallActivity);
  m.add_handler(kHallActivity, CMD_ADB2PHONE_FAIL, this, &C::OnFailHallActivity, kHallActivity);
  m.add_handler(kHallActivity, CMD_ADB2PHONE_SUCC, this, &C::OnAskDownloadAppInfo,
                kDownloadAppInfo);

  // This state is entered whether or not the readiness check passes. Being in kPhoneReady
  // therefore does not mean that the window was told so; readySent_ does.
  m.add_handler(kDownloadAppInfo, CMD_ADB2PHONE_DOWNLOADAPPINFO, this, &C::OnReadinessCheck,
                kPhoneReady);

  m.add_handler(kPhoneReady, CMD_ADB2PHONE_INSTALLHALLSUCC, this, &C::OnQueueForward, kForward);
  // Until the phone is ready its download-app information is asked for again, within the retry
  // budget; afterwards neither changes anything.
  m.add_handler(kPhoneReady, CMD_TIMEOUT, this, &C::OnReadyTimeout, kPhoneReady);
  m.add_handler(kPhoneReady, CMD_ADB2PHONE_DOWNLOADAPPINFO, this, &C::OnReadyRecheck, kPhoneReady);
}

// Entry for the channel's packets. output_ belongs to the packet at hand: it is emptied first and
// filled only for commands up to CMD_ADB2PHONE_START_HALL, so a handler must not count on text
// from an earlier step.
bool CAdb2Phone::OnPacket(const ConnInfo&, uint32_t commandId, KVPacketPtr& packet) {
  output_.clear();
  if (commandId <= CMD_ADB2PHONE_START_HALL) {
    packet->GetString(kKeyOutput, output_);
    int32_t status = 0;
    // A failed adb command reaches the machine as CMD_ADB2PHONE_FAIL instead of its own command:
    // GETMODEL with status 1 runs OnFailModel, not OnModel. An answer without a status does not
    // count as failed.
    if (packet->GetInt32(kKeyStatus, status) && status == kAdbStatusFailed) {
      Post(CMD_ADB2PHONE_FAIL, packet);
      return true;
    }
  }
  switch (commandId) {
    case CMD_ADB2PHONE_DOWNLOADAPPINFO:
      // In phone ready the answers to its own asking must not refill the budget that ends it.
      if (State() == kPhoneReady) break;
      // fall through
    case CMD_ADB2PHONE_SUCC:
    case CMD_ADB2PHONE_INSTALLHALL:
    case CMD_ADB2PHONE_SERVICE_STARTED:
    case CMD_ADB2PHONE_SKIP_HALLCHECK:
    case CMD_ADB2PHONE_HALL_RUNNING:
    case CMD_ADB2PHONE_HALL_NOT_RUNNING:
      // These commands mean progress, so the next step starts with the full retry budget.
      retryCount_ = 0;
      break;
    default:
      break;
  }
  fsm_.post(commandId, packet);
  if (commandId < CMD_ADB2PHONE_START_HALL) {
    KVPacket* notice = new KVPacket;
    // Read after the packet was given to the machine, so the notice does not carry the state from
    // before it.
    notice->SetInt32(kKeyState, static_cast<int32_t>(State()));
    notice->SetString(kKeyStateOutput, output_);
    PostWindow(CMD_WIN_ADB_OUTPUT, notice);
  }
  return true;
}

// ---- posting ----

void CAdb2Phone::PostNew(uint32_t commandId) { Post(commandId, KVPacketPtr(new KVPacket)); }

// Callers create the packet with new and neither use nor delete it after this call. Without a bus
// context the message goes directly to the logic window.
void CAdb2Phone::PostWindow(uint32_t windowCommand, KVPacket* packet) {
  if (m_context) {
    m_context->PostToWindow(windowCommand, packet);
  } else {
    PostPacketToWindow(logicWindow_, windowCommand, packet);
  }
}

// The pairs in use are 1 and 0 for a hall that is there with nothing to fetch, 0 and -1 for one
// that is absent, and 1 and 1 for one that is there but gets an update.
void CAdb2Phone::PostHallDownload(int32_t onPhone, int32_t fetching) {
  KVPacket* packet = new KVPacket;
  packet->SetInt32(kKeyHallOnPhone, onPhone);
  packet->SetInt32(kKeyHallFetch, fetching);
  PostWindow(CMD_WIN_HALL_DOWNLOAD, packet);
}

// ---- reset and the restart driver ----

void CAdb2Phone::OnReset(KVPacketPtr&) {
  // These three values belong to one connection. Left as they are, the next phone would start with
  // a partly used budget or without its offline notice.
  retryCount_ = 0;
  offlineReported_ = false;
  readySent_ = false;
  // All ten: a repeating timer of this run would otherwise count against the next one.
  for (uint16_t id = kTimerDevices; id <= kTimerDownloadAppInfo; ++id) KillTimer(id);
}

// A timeout packet carries the id of its timer in sequence.
void CAdb2Phone::OnRestart(KVPacketPtr& packet) { Restart(packet->sequence); }

// Counts before comparing: with a limit of 5, five timeouts run the step again and the sixth gives
// up. Giving up tells the window, stops the timer and clears the count, so a later attempt has the
// whole budget.
void CAdb2Phone::Restart(uint16_t timerId) {
  if (++retryCount_ > kRetryLimit) {
    PostWindow(CMD_WIN_PHONE_RETRY);
    retryCount_ = 0;
    // True only if a device was reported offline and has not become ready since; adb's server is
    // then stopped as well.
    if (offlineReported_) QueueAdbKillServer(true);
    KillTimer(timerId);
    return;
  }
  // A hall check that keeps failing is finally treated as an absent hall. With a threshold of 3
  // the fourth timeout posts the install command, and its arrival in OnPacket clears the count.
  // The check is still run once more below.
  if (retryCount_ > kHallCheckRetriesBeforeMissing && State() == kHallCheck) {
    PostNew(CMD_ADB2PHONE_INSTALLHALL);
  }
  RunStep(timerId);
}

// The timer id doubles as the step number. Most ids give their adb command again; the last two
// post a packet instead, one sending the machine back to the forward and one asking for the
// download-app information again.
void CAdb2Phone::RunStep(uint16_t step) {
  switch (step) {
    case kTimerDevices: QueueAdbDevices(kAdbRouteNormal); break;
    case kTimerInternalStorage: QueueAdbMemSize(); break;
    case kTimerMemoryCard: QueueAdbSdSize(); break;
    case kTimerModel: AdbGetProductModel(); break;
    case kTimerBrand: AdbGetProductBrand(); break;
    case kTimerHallCheck: QueueHallCheck(); break;
    case kTimerForward: QueueForward(); break;
    case kTimerHallActivity: StartHallActivity(); break;
    case kTimerHallRunInfo: PostNew(CMD_ADB2PHONE_HALLINFO_TIMEOUT); break;
    case kTimerDownloadAppInfo: PostNew(CMD_REQUEST_DOWNLOADAPPINFO); break;
    default: break;
  }
}

// ---- the steps ----

void CAdb2Phone::QueueHallCheck() { AdbListInstrumentation(kHallPackage); }

void CAdb2Phone::QueueForward() { AdbForward(kHallLinkLocalPort, kHallLinkRemotePort); }

// The window hears of the start as soon as the command is given, and again with each retry; adb's
// answer is handled in OnHallActivityStarted.
void CAdb2Phone::StartHallActivity() {
  AdbStartActivity(kHallActivityComponent);
  PostWindow(CMD_WIN_HALL_STARTED);
}

void CAdb2Phone::OnQueueDevices(KVPacketPtr&) { QueueAdbDevices(kAdbRouteNormal); }

void CAdb2Phone::OnDeviceList(KVPacketPtr& packet) {
  DeviceListResult list = ParseDeviceList(output_);
  if (list.verdict == DeviceListVerdict::kReady) {
    // Stored before the success is posted, so that the steps which follow find this phone's
    // serial.
    SetAdbDeviceSerialA(list.serial);
    Post(CMD_ADB2PHONE_SUCC, packet);
    return;
  }
  // The main window gets one notice per offline spell, although the check repeats; OnDeviceReady
  // and OnReset allow the next one.
  if (list.verdict == DeviceListVerdict::kOffline && !offlineReported_) {
    PostNotice(mainWindow_, WM_MAIN_DEVICE_OFFLINE);
    offlineReported_ = true;
  }
  Post(CMD_ADB2PHONE_FAIL, packet);
}

void CAdb2Phone::OnDeviceReady(KVPacketPtr& packet) {
  // A timeout arriving in kDeviceReady would send the machine back to the device check, so this
  // timer has to stop first.
  KillTimer(kTimerDevices);
  offlineReported_ = false;
  GetPhoneSessionState().adbFlags[PhoneSessionState::kAdbReadySlot] = true;
  // The installed-apps job reads the phone first; it moves the bring-up on when it is done.
  if (!GetJobManager().hasJobOfType(kInstalledAppsJobType)) Post(CMD_ADB2PHONE_DEVICE_READY, packet);
}

void CAdb2Phone::OnQueueInternalStorage(KVPacketPtr&) { QueueAdbMemSize(); }

void CAdb2Phone::OnInternalStorage(KVPacketPtr& packet) {
  StorageResult result = ParseStorageListing(output_, StorageKind::kInternal);
  if (result.failed) {
    Post(CMD_ADB2PHONE_FAIL, packet);
    return;
  }
  // Both texts start again from the bare prefix, so a value that is not found does not leave the
  // previous phone's text in place. The card step relies on this too.
  memoryText_ = cardText_ = StorageTextPrefix();
  tokens_ = result.tokens;
  if (result.found) {
    memoryText_ = result.text;
    SetPhoneFreeInternalStorage(result.freeBytes);
  }
  Post(CMD_ADB2PHONE_SUCC, packet);
}

void CAdb2Phone::OnQueueMemoryCard(KVPacketPtr&) { QueueAdbSdSize(); }

void CAdb2Phone::OnMemoryCard(KVPacketPtr& packet) {
  StorageResult result = ParseStorageListing(output_, StorageKind::kCard);
  if (result.failed) {
    Post(CMD_ADB2PHONE_FAIL, packet);
    return;
  }
  tokens_ = result.tokens;
  // A listing without a card is no failure: cardText_ keeps the prefix set by the internal storage
  // step and the bring-up goes on.
  if (result.found) cardText_ = result.text;
  Post(CMD_ADB2PHONE_SUCC, packet);
}

void CAdb2Phone::OnQueueModel(KVPacketPtr&) { AdbGetProductModel(); }

void CAdb2Phone::OnModel(KVPacketPtr& packet) {
  // An empty answer counts as a failure even when adb reported none, so the model is not stored as
  // an empty text.
  if (output_.empty()) {
    Post(CMD_ADB2PHONE_FAIL, packet);
    return;
  }
  model_ = output_;
  Post(CMD_ADB2PHONE_SUCC, packet);
}

void CAdb2Phone::OnQueueBrand(KVPacketPtr&) { AdbGetProductBrand(); }

void CAdb2Phone::OnBrand(KVPacketPtr& packet) {
  if (output_.empty()) {
    Post(CMD_ADB2PHONE_FAIL, packet);
    return;
  }
  brand_ = output_;
  // Brand is the last of the four values to arrive, so the window gets model, brand and both
  // storage texts together in one packet.
  KVPacket* connected = new KVPacket;
  connected->SetString(kKeyModel, model_);
  connected->SetString(kKeyBrand, brand_);
  connected->SetString(kKeyMemoryText, memoryText_);
  connected->SetString(kKeyCardText, cardText_);
  PostWindow(CMD_ON_DEVICE_CONNECTED, connected);
  // A service started before in this run of the program means the hall is there.
  Post(GetPhoneSessionState().serviceStartedFlag ? CMD_ADB2PHONE_SKIP_HALLCHECK : CMD_ADB2PHONE_SUCC,
       packet);
}

void CAdb2Phone::OnQueueHallCheck(KVPacketPtr&) { QueueHallCheck(); }

// An unreachable package manager proves nothing about the hall, so that verdict fails the step and
// leaves the stored presence as it was. Only a real listing changes it.
void CAdb2Phone::OnHallCheck(KVPacketPtr& packet) {
  switch (ParseHallCheck(output_)) {
    case HallCheckVerdict::kPackageManagerDown:
      Post(CMD_ADB2PHONE_FAIL, packet);
      return;
    case HallCheckVerdict::kPresent:
      SetHallAppPresent(true);
      Post(CMD_ADB2PHONE_SUCC, packet);
      return;
    case HallCheckVerdict::kAbsent:
      break;
  }
  SetHallAppPresent(false);
  if (GetHallInstalledThisConnection()) {
    // Installed moments ago: the listing may not show it yet.
    Post(CMD_ADB2PHONE_SUCC, packet);
    PostHallDownload(1, 0);
  } else {
    // The values 0 and -1 report the absent hall before the install is requested.
    PostHallDownload(0, -1);
    Post(CMD_ADB2PHONE_INSTALLHALL, packet);
  }
}

void CAdb2Phone::OnHallFirstInstall(KVPacketPtr& packet) {
  // Told again here because Restart can also request the install, and that way does not pass
  // through the branch in OnHallCheck.
  PostHallDownload(0, -1);
  SetHallDownloadRequested(true);
  Post(CMD_DL_HALL, packet);
}

// Differs from the first install in what the window is told: a hall is on the phone and another is
// being fetched. In both cases the machine then waits in kHallInstalling for the install result.
void CAdb2Phone::OnHallUpdate(KVPacketPtr& packet) {
  SetHallDownloadRequested(true);
  Post(CMD_DL_HALL, packet);
  PostHallDownload(1, 1);
}

void CAdb2Phone::OnQueueForward(KVPacketPtr&) { QueueForward(); }

// The forward's output says nothing reliable; the link shows whether it worked.
void CAdb2Phone::OnForwardResult(KVPacketPtr& packet) { Post(CMD_ADB2PHONE_SUCC, packet); }

// A service known to be started needs no second broadcast; its own command then leads to the link
// just as a success would.
void CAdb2Phone::OnStartService(KVPacketPtr& packet) {
  if (GetPhoneSessionState().serviceStartedFlag) {
    Post(CMD_ADB2PHONE_SERVICE_STARTED, packet);
  } else {
    AdbBroadcast(kHallServiceAction, kHallServiceReceiver);
  }
}

void CAdb2Phone::OnBroadcastResult(KVPacketPtr& packet) {
  if (!BroadcastAccepted(output_)) {
    Post(CMD_ADB2PHONE_FAIL, packet);
    return;
  }
  // Set only for an accepted broadcast. Later bring-ups then skip both the hall check in OnBrand
  // and the broadcast in OnStartService.
  GetPhoneSessionState().serviceStartedFlag = true;
  Post(CMD_ADB2PHONE_SUCC, packet);
}

// The connection's outcome comes back as LINKOPENED or LINKFAIL, and the machine waits in
// kPhoneLink until then.
void CAdb2Phone::OnCreateConnection(KVPacketPtr& packet) { Post(CMD_CREATE_CONNECTION, packet); }

// The timer bounds the wait for the answer. Its timeout counts against the retry budget and,
// through Restart and RunStep, posts CMD_ADB2PHONE_HALLINFO_TIMEOUT, which leads back to the
// forward.
void CAdb2Phone::OnLinkOpened(KVPacketPtr& packet) {
  Post(CMD_REQUEST_HALLRUNINFO, packet);
  SetTimer(kTimerHallRunInfo, kRepeatMs, false);
}

void CAdb2Phone::OnHallVersionCheck(KVPacketPtr& packet) {
  // The answer is here; a timer left running would still send the bring-up back to the forward.
  KillTimer(kTimerHallRunInfo);
  GetPhoneSessionState().serviceConnectionFlag = true;
  // Without a phone data model the version and the running mark stay 0, and without a context the
  // required version is an empty text; HallNeedsUpdate has to cope with both.
  int32_t version = 0;
  uint8_t running = 0;
  if (m_context && m_context->GetPhoneDataModel()) {
    m_context->GetPhoneDataModel()->GetHallRunInfo(version, running);
  }
  const std::string required = m_context ? m_context->GetStartRsp().hallVersionText : std::string();
  if (HallNeedsUpdate(version, required, GetHallInstalledThisConnection())) {
    Post(CMD_ADB2PHONE_INSTALLHALL, packet);
    return;
  }
  PostHallDownload(1, 0);
  // A running hall leads directly to the download-app information; otherwise its activity is
  // started first.
  Post(running ? CMD_ADB2PHONE_HALL_RUNNING : CMD_ADB2PHONE_HALL_NOT_RUNNING, packet);
}

void CAdb2Phone::OnStartHallActivity(KVPacketPtr&) { StartHallActivity(); }

void CAdb2Phone::OnHallActivityStarted(KVPacketPtr& packet) {
  PostWindow(CMD_WIN_PHONE_LINKED);
  Post(CMD_ADB2PHONE_SUCC, packet);
}

void CAdb2Phone::OnAskDownloadAppInfo(KVPacketPtr& packet) {
  // Each pass through here must earn the ready message anew, also after a second forward within
  // the same connection.
  readySent_ = false;
  Post(CMD_REQUEST_DOWNLOADAPPINFO, packet);
  SetTimer(kTimerDownloadAppInfo, kRepeatMs, false);
}

// A filled screen resolution is taken as the sign that the phone's information has arrived. No
// context or no model means not ready.
bool CAdb2Phone::ReadinessPassed() {
  PhoneDataModel* model = m_context ? m_context->GetPhoneDataModel() : nullptr;
  return model && !model->GetDownloadAppInfo().device.screenRes.empty();
}

// Without the needed data the timer is set again and the asking goes on in kPhoneReady: timeout,
// OnReadyTimeout, Restart, a new request, its answer, OnReadyRecheck and back here. The retry
// budget ends that circle.
void CAdb2Phone::OnReadinessCheck(KVPacketPtr&) {
  KillTimer(kTimerDownloadAppInfo);
  if (ReadinessPassed()) {
    readySent_ = true;
    PostWindow(CMD_WIN_PHONE_READY);
  } else {
    SetTimer(kTimerDownloadAppInfo, kRepeatMs, false);
  }
}

void CAdb2Phone::OnReadyTimeout(KVPacketPtr& packet) {
  // Only the download-app timer counts here; a late timeout from an earlier step must not use up
  // the budget or run that step again.
  if (!readySent_ && packet->sequence == kTimerDownloadAppInfo) Restart(kTimerDownloadAppInfo);
}

void CAdb2Phone::OnReadyRecheck(KVPacketPtr& packet) {
  if (!readySent_) OnReadinessCheck(packet);
}
