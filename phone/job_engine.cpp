/*
 * Runs queued jobs step by step on one thread, in passes separated by a short sleep. A pass merges
 * new jobs, drops ended ones, feeds waiting steps the events that arrived, gives the jobs their
 * periodic turn and last moves the front-queued jobs in. A step is handed over the bus as a
 * packet, and the ActionResult found in it decides whether the job goes on, waits, repeats or
 * ends. Other threads touch only the incoming, pending and event queues, the type counts and the
 * clear flag; jobs_ belongs to the job thread.
 */
#include "phone/job_engine.h"

#include <windows.h>

#include <iterator>

#include "foundation/command_ids.h"
#include "foundation/comm_mgr.h"
#include "foundation/context/app_context.h"
#include "foundation/unhandled.h"
#include "phone/phone_session_state.h"

namespace {

int64_t PerformanceCount() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

int64_t PerformanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // The frequency is a divisor in ElapsedMs, so it must never be 0.
  return frequency.QuadPart > 0 ? frequency.QuadPart : 1;
}

bool HandOver(AppContext* context, int32_t command, KVPacketPtr& packet) {
  CCommMgr* bus = context ? context->GetCommMgr() : nullptr;
  return bus && bus->Dispatch(ConnInfo(), static_cast<uint32_t>(command), packet);
}

}  // namespace

// ---- CJobAction -------------------------------------------------------------------------------

CJobAction::CJobAction(int32_t command) : context_(CurrentAppContext()) {
  info.command = command;
  info.actionId = GetPhoneSessionState().NextActionId();
}

CJobAction::CJobAction(const JobActionInfo& info_, const JobData& data_, AppContext* context)
    : info(info_), data(data_), context_(context) {
  // Replaces the id that came along with the copied info, so the retry step has its own.
  info.actionId = GetPhoneSessionState().NextActionId();
}

CJobAction CJobAction::MakeRetryStep() const { return CJobAction(retryInfo, retryData, context_); }

// Sends the step's command with the job's and the step's data, then reads the answer from the same
// packet, so the handler must have written it before Dispatch returns. The answer may also change
// how this step goes on.
ActionResult CJobAction::execute(const JobData& jobData, int32_t nextActionId) {
  KVPacketPtr packet(new KVPacket);
  packet->SetRecord(kKeyJobData, jobData);
  // Tells a request handler the id of the step that will wait for the reply, so that the event can
  // carry it back.
  data.index = nextActionId;
  packet->SetRecord(kKeyStepData, data);
  ActionResult result;
  result.code = kActionFailed;
  // This preset failure is what the job gets when the bus is absent, refuses the command or
  // returns without an answer.
  result.finishId = kFinishNotTaken;
  if (!HandOver(context_, info.command, packet)) return result;
  ActionResult answer;
  if (!packet->GetRecord(kKeyActionResult, answer)) return result;
  result = answer;
  // In these three fields -1 means leave as it is. A new command replaces the step's own in place,
  // so the step goes on under the same action id.
  if (result.nextCommand != -1) info.command = result.nextCommand;
  if (result.awaitedKind != -1) info.awaitedKind = result.awaitedKind;
  if (result.ready != -1) info.ready = result.ready != 0;
  // A time-out from the job's table wins, and the first one a handler gives stays; later answers
  // cannot stretch it.
  if (info.timeout == 0) info.timeout = result.timeout;
  return result;
}

// ---- CJob -------------------------------------------------------------------------------------

CJob::CJob() : finishStep(-1) {}

void CJob::finish(ActionResult result) {
  result.jobParameter = parameter;
  KVPacketPtr packet(new KVPacket);
  packet->SetRecord(kKeyActionResult, result);
  HandOver(finishStep.context_, finishStep.info.command, packet);
}

// ---- CJobManager ------------------------------------------------------------------------------

CJobManager::CJobManager() : now_(&PerformanceCount), frequency_(PerformanceFrequency()) {}

CJobManager::~CJobManager() {
  // The flag must be set before Join, or the loop would not end. A pass already running is
  // finished first.
  stop_.store(true);
  thread_.Join();
}

void CJobManager::SetClock(ClockCount now, int64_t frequency) {
  // The job thread reads both values without a lock, so they have to be set before start().
  now_ = now;
  frequency_ = frequency > 0 ? frequency : 1;
}

void CJobManager::start() {
  // The exchange lets one caller through even when several start at once. A failed thread start
  // takes the mark back, so a later call can try again.
  if (started_.exchange(true)) return;
  if (!thread_.Start(this)) started_.store(false);
}

void CJobManager::threadProc(void* self) {
  CJobManager* manager = static_cast<CJobManager*>(self);
  while (!manager->stop_.load()) {
    mimsa::CallGuarded("job pass", [manager] { manager->runOnce(); });
    Sleep(kPassSleepMs);
  }
}

void CJobManager::addJob(const CJob& job) {
  mimsa::lock::scoped_lock<> guard(incomingLock_);
  incoming_.push_back(job);
  incoming_.back().counted_ = true;
  // Counted under the same lock that queues it, so hasJobOfType sees the job before the engine has
  // picked it up.
  ++unfinishedByType_[job.type];
}

void CJobManager::addJobFirst(const CJob& job) {
  mimsa::lock::scoped_lock<> guard(pendingLock_);
  pending_.push_back(job);
  pending_.back().counted_ = false;
}

void CJobManager::postEvent(const JobEvent& event) {
  mimsa::lock::scoped_lock<> guard(eventLock_);
  events_.push_back(event);
}

bool CJobManager::hasJobOfType(int32_t type) {
  mimsa::lock::scoped_lock<> guard(incomingLock_);
  auto it = unfinishedByType_.find(type);
  return it != unfinishedByType_.end() && it->second > 0;
}

void CJobManager::clear() {
  {
    mimsa::lock::scoped_lock<> guard(eventLock_);
    // Clearing drops the events, the incoming jobs and the counts, while jobs queued at the front
    // stay in pending_.
    events_.clear();
  }
  // The listed jobs belong to the job thread: the flag has it drop them at the start of its
  // next pass, and stop running them before that.
  mimsa::lock::scoped_lock<> guard(incomingLock_);
  incoming_.clear();
  unfinishedByType_.clear();
  clearRequested_.store(true, std::memory_order_release);
}

void CJobManager::MergeIncoming() {
  mimsa::lock::scoped_lock<> guard(incomingLock_);
  if (clearRequested_.load(std::memory_order_acquire)) {
    // Dropped before the splice: jobs added after the clear are already in incoming_ and must
    // survive it.
    jobs_.clear();
    clearRequested_.store(false, std::memory_order_release);
  }
  jobs_.splice(jobs_.end(), incoming_);
}

void CJobManager::MovePendingToFront() {
  mimsa::lock::scoped_lock<> guard(incomingLock_);
  // A clear that came during this pass drops the listed jobs first; the pending ones, which it
  // keeps, go in front after that.
  if (clearRequested_.load(std::memory_order_acquire)) return;
  // This is the one place that holds both locks, incomingLock_ first; code that takes them the
  // other way round could deadlock with it.
  mimsa::lock::scoped_lock<> pendingGuard(pendingLock_);
  for (CJob& job : pending_) {
    job.counted_ = true;
    ++unfinishedByType_[job.type];
  }
  // Pending jobs keep their own order: C and D ahead of listed A and B give C, D, A, B.
  jobs_.splice(jobs_.begin(), pending_);
}

void CJobManager::Uncount(CJob& job) {
  // A finished job comes here twice, from FinishJob and again when it is erased; the flag makes
  // the second call do nothing.
  if (!job.counted_) return;
  job.counted_ = false;
  mimsa::lock::scoped_lock<> guard(incomingLock_);
  if (clearRequested_.load(std::memory_order_acquire)) return;  // the clear reset the counts
  auto it = unfinishedByType_.find(job.type);
  if (it != unfinishedByType_.end() && it->second > 0) --it->second;
}

void CJobManager::FinishJob(CJob& job, const ActionResult& result) {
  if (ClearRequested()) return;
  // Uncounted before the finish command goes out, so a handler that asks hasJobOfType no longer
  // finds this job.
  Uncount(job);
  job.finish(result);
}

int64_t CJobManager::ElapsedMs(int64_t since) const {
  // Computed in double, so multiplying by 1000 cannot overflow: 30000000 ticks at 10000000 per
  // second give 3000 ms.
  return static_cast<int64_t>(static_cast<double>(now_() - since) * 1000.0 /
                              static_cast<double>(frequency_));
}

void CJobManager::runOnce() {
  MergeIncoming();
  bool pendingEmpty = true;
  {
    mimsa::lock::scoped_lock<> guard(pendingLock_);
    pendingEmpty = pending_.empty();
  }
  // Queued events wait for a listed job; a pass with only pending jobs just moves them in.
  if (jobs_.empty() && pendingEmpty) return;
  if (!jobs_.empty()) {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      // Ended jobs are erased only here, at the start of a pass, because the loops below hold
      // references into jobs_ while steps run.
      if (it->done || it->steps.empty()) {
        Uncount(*it);
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }

    // Event phase: the queue is taken out and the lock let go before any step runs, so the bus
    // thread can post while a handler blocks.
    typesRun_.clear();
    // Repeats until the queue is empty, so an event posted by a step that ran in this phase is
    // still handled in the same pass.
    for (;;) {
      std::list<JobEvent> batch;
      {
        mimsa::lock::scoped_lock<> guard(eventLock_);
        batch.swap(events_);
      }
      if (batch.empty()) break;
      for (const JobEvent& event : batch) {
        // An event is offered to every job and is not used up by the first match; one that is no
        // longer awaited anywhere is lost.
        for (CJob& job : jobs_) {
          if (ClearRequested()) return;
          if (job.steps.empty()) continue;
          JobActionInfo& front = job.steps.front().info;
          // Kinds in this range match any step awaiting them. The others must also carry the
          // waiting step's action id, which keeps a reply to one step from waking another.
          const bool byKind = event.kind >= kJobEventGameList && event.kind <= kJobEventUninstallReport;
          if (front.awaitedKind == kJobEventNone || front.awaitedKind != event.kind) continue;
          if (!byKind && front.actionId != event.id) continue;
          // Awaiting nothing is what lets the time-out check run the step, so this has to come
          // before runJobStep.
          front.awaitedKind = kJobEventNone;
          job.steps.front().data = event.data;
          runJobStep(job, false);
        }
      }
    }

    // Periodic phase.
    typesRun_.clear();
    for (CJob& job : jobs_) {
      if (ClearRequested()) return;
      runJobStep(job, true);
    }
  }
  if (!ClearRequested()) MovePendingToFront();
}

void CJobManager::runJobStep(CJob& job, bool periodic) {
  if (job.done || job.steps.empty()) return;
  // The type's turn is taken before the delay and time-out checks, so a job that is only waiting
  // still holds back later exclusive jobs of its type. Steps woken by an event skip this check.
  if (periodic && !isCanExecuteJobByCheckType(job)) return;
  for (;;) {
    if (job.steps.empty() || ClearRequested()) return;
    if (!isCanExecuteJobByCheckDelay(job)) return;
    if (!isCanExecuteActionByCheckTimeout(job)) return;
    // Read before the step runs; -1 says that no step follows.
    const int32_t nextId = job.steps.size() >= 2 ? std::next(job.steps.begin())->info.actionId : -1;
    ActionResult result = job.steps.front().execute(job.data, nextId);
    // A clear while the step ran: the job runs no further step and is not finished.
    if (ClearRequested()) return;
    // Applies whatever the code is, so after a done step the delay holds back the next step of the
    // job.
    if (result.delay > 0) {
      job.delay = result.delay;
      job.delayStart = 0;
    }
    switch (result.code) {
      case kActionDone:
      case kActionDoneSkip:
        job.steps.pop_front();
        // Also drops the following step: with request, response and report listed, a skip by the
        // request goes straight to the report.
        if (result.code == kActionDoneSkip && !job.steps.empty()) job.steps.pop_front();
        if (job.steps.empty()) {
          // Running out of steps is success, and it overwrites any finish id or text the last step
          // gave. The job, now without steps, is erased in the next pass.
          result.finishId = kFinishSuccess;
          result.text = kJobFinishSuccessText;
          FinishJob(job, result);
          return;
        }
        break;
      case kActionFailed:
        job.done = true;
        FinishJob(job, result);
        return;
      // The same step runs again within this loop, unless a delay or the time-out check stops it.
      case kActionAgain:
        break;
      case kActionWait:
        return;
      default:
        result.finishId = kFinishBadCode;
        job.done = true;
        FinishJob(job, result);
        return;
    }
  }
}

bool CJobManager::isCanExecuteJobByCheckType(CJob& job) {
  if (!job.exclusive) return true;
  return typesRun_.insert(job.type).second;
}

bool CJobManager::isCanExecuteJobByCheckDelay(CJob& job) {
  if (job.delay <= 0) return true;
  // The delay is counted from this first check. With 500 ms, an elapsed 500 still waits and 501
  // goes on.
  if (job.delayStart == 0) job.delayStart = now_();
  if (ElapsedMs(job.delayStart) <= job.delay) return false;
  job.delay = 0;
  return true;
}

bool CJobManager::isCanExecuteActionByCheckTimeout(CJob& job) {
  if (job.done || job.steps.empty()) return false;
  CJobAction& step = job.steps.front();
  JobActionInfo& s = step.info;
  // A step that awaits nothing runs at once. A ready step runs as well, but under its time-out, so
  // it can be polled in each pass until the time is up.
  if (!s.ready && s.awaitedKind == kJobEventNone) return true;
  if (s.timeout == 0) return s.ready;
  // The clock starts when the step is first checked at the front of its job, so time spent behind
  // other steps does not count.
  if (s.startTime == 0) s.startTime = now_();
  if (ElapsedMs(s.startTime) <= s.timeout) return s.ready;
  if (s.retryCount < s.maxRetries) {
    ++s.retryCount;
    // Gives the step its full time-out again. With 3000 ms and one retry, the first expiry retries
    // and the second ends the job.
    s.startTime = 0;
    if (step.retryInfo.command == -1) return true;
    // The retry step goes ahead of the waiting one, which keeps its action id and receives the new
    // reply. Returning true makes runJobStep run the new front step at once.
    job.steps.push_front(step.MakeRetryStep());
    return true;
  }
  job.done = true;
  ActionResult result;
  result.finishId = kFinishTimedOut;
  result.failedCommand = s.command;
  result.text = CommandNameTable(static_cast<uint32_t>(s.command)) + kJobTimeoutSuffix;
  FinishJob(job, result);
  return false;
}

CJobManager& GetJobManager() {
  static CJobManager manager;
  return manager;
}

namespace {
// Built before the program's entry runs, as every builder and the logic window expect.
[[maybe_unused]] CJobManager& g_builtAtStart = GetJobManager();
}  // namespace
