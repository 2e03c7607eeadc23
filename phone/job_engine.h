// The job engine: multi-step phone jobs (read the installed apps, read the game list, uninstall
// a game) run on a thread of their own. Each step names a command of the adb jobs channel, which
// the engine hands over synchronously; the step's answer (an ActionResult under key 38) says
// whether to drop it, run it again, wait, skip the next step or end the job. Steps wait for
// events that the adb manager and the phone codec post from the bus thread, with time-outs and
// retries; when a job ends its finish command gets the outcome.
//
// Threads: builders call addJob/addJobFirst on any thread (the job thread too, from a handler);
// postEvent comes from the bus thread; clear and hasJobOfType from the UI and bus threads. Each
// of these holds only a short lock of its own. The job list itself belongs to the job thread,
// and no engine lock is held while a step's or a finish command's handler runs, so a handler
// that blocks (the check-install request) stops only the job thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>

#include "foundation/kv_packet.h"
#include "foundation/mimsa_lock.h"
#include "foundation/mimsa_thread.h"
#include "phone/job_records.h"

class AppContext;
class PhoneSessionState;

// One step. It keeps the context that the channel kernel published when it was made and hands
// its commands to the bus's Dispatch; it is no channel of its own, so nothing from the bus or the
// network ever reaches it.
class CJobAction {
 public:
  // Both parts at their defaults, the current part's command set and its action id taken from
  // the phone session's counter.
  explicit CJobAction(int32_t command);

  // Hands the step's command over with the job's data (key 36) and the step's data, whose index
  // becomes `nextActionId` (key 37); the handler answers under key 38. The step takes from the
  // answer its next command, awaited kind, ready flag and (when it has none) its time-out. No
  // channel taking the command, or no answer, gives code 1 with finish id 2.
  ActionResult execute(const JobData& jobData, int32_t nextActionId);

  // A new step from the retry part, with an id of its own.
  CJobAction MakeRetryStep() const;

  JobActionInfo info;
  JobData data;
  JobActionInfo retryInfo;  // retryInfo.command -1: the retry runs this step again
  JobData retryData;

 private:
  friend struct CJob;
  CJobAction(const JobActionInfo& info, const JobData& data, AppContext* context);

  AppContext* context_;
};

struct CJob {
  CJob();

  // Hands the finish step's command R, with the job's parameter, under key 38.
  void finish(ActionResult result);

  std::list<CJobAction> steps;  // the front step is the current one
  bool done = false;
  int32_t type = 0;        // 2 game list, 3 installed apps, 4 package uninstall, 5 compressed uninstall
  bool exclusive = false;  // in a periodic phase only the first job of its type runs
  int64_t delay = 0;       // ms before the next step
  int64_t delayStart = 0;
  int32_t parameter = 0;
  JobData data;
  CJobAction finishStep;

 private:
  friend class CJobManager;
  bool counted_ = false;  // counted by hasJobOfType until it ends
};

class CJobManager {
 public:
  // The clock of every wait: a count and its frequency per second.
  using ClockCount = int64_t (*)();

  // Flags clear, queues empty, the performance counter as the clock.
  CJobManager();
  // Stops and joins the job thread, when one was started.
  ~CJobManager();
  CJobManager(const CJobManager&) = delete;
  CJobManager& operator=(const CJobManager&) = delete;

  // The first call starts the job thread; later calls do nothing.
  void start();
  // Queues a copy behind the jobs already listed.
  void addJob(const CJob& job);
  // Queues a copy to go in front of the listed jobs at the end of the next pass.
  void addJobFirst(const CJob& job);
  // Queues an event for the waiting steps; kept until a pass with a job in the list offers it.
  void postEvent(const JobEvent& event);
  // Whether an unfinished job of the type is queued by addJob or listed; jobs still waiting to
  // go in front are not counted.
  bool hasJobOfType(int32_t type);
  // Empties the event queue and the job list; the jobs go without being finished and run no
  // further step. Jobs queued by addJobFirst stay.
  void clear();

  // One pass of the job thread.
  void runOnce();

  // Tests put their own clock; `frequency` is counts per second.
  void SetClock(ClockCount now, int64_t frequency);

  static constexpr unsigned kPassSleepMs = 10;

 private:
  static void threadProc(void* self);
  void runJobStep(CJob& job, bool periodic);
  bool isCanExecuteJobByCheckType(CJob& job);
  bool isCanExecuteJobByCheckDelay(CJob& job);
  bool isCanExecuteActionByCheckTimeout(CJob& job);

  int64_t ElapsedMs(int64_t since) const;
  bool ClearRequested() const { return clearRequested_.load(std::memory_order_acquire); }
  // Takes the incoming jobs into the list, after dropping the list when a clear came.
  void MergeIncoming();
  void MovePendingToFront();
  // The job has ended: it no longer counts for hasJobOfType.
  void Uncount(CJob& job);
  // Ends the job unless a clear came: uncounted, then its finish command handed over.
  void FinishJob(CJob& job, const ActionResult& result);

  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  mimsa::Thread<void (*)(void*)> thread_{&CJobManager::threadProc};

  mimsa::lock::critical_section eventLock_;
  std::list<JobEvent> events_;

  // Guards the incoming list, the per-type counts and the clear flag together.
  mimsa::lock::critical_section incomingLock_;
  std::list<CJob> incoming_;
  std::map<int32_t, int32_t> unfinishedByType_;
  std::atomic<bool> clearRequested_{false};

  mimsa::lock::critical_section pendingLock_;
  std::list<CJob> pending_;

  std::list<CJob> jobs_;  // the job thread's alone
  std::set<int32_t> typesRun_;  // exclusive types that ran a periodic step in this pass

  ClockCount now_;
  int64_t frequency_;
};

// The one CJobManager of the program.
CJobManager& GetJobManager();
