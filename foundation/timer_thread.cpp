#include "foundation/timer_thread.h"

#include <process.h>

#include <algorithm>
#include <atomic>

#include "foundation/unhandled.h"

// One started thread. Each thread has its own stop flag, so a thread told to stop stays stopped
// when the object is started again before it has left. The object and the thread each hold a
// reference; whoever drops the last one frees it.
struct TimerThreadState {
  ITimerThread* owner;
  HANDLE handle;
  DWORD threadId;
  std::atomic<LONG> stop;
  std::atomic<LONG> refs;
  bool orphaned;  // the object was destroyed on this thread, inside Run
  HANDLE stopEvent;  // manual reset; set together with stop
};

namespace {

thread_local TimerThreadState* t_state = nullptr;

void Release(TimerThreadState* state) {
  if (state->refs.fetch_sub(1) == 1) {
    if (state->stopEvent != nullptr) CloseHandle(state->stopEvent);
    delete state;
  }
}

// Waits for a thread to end while serving messages sent to the calling thread: the thread may
// be inside a tick that sends to a window of the caller (a repaint), and would never end else.
// The wait wakes for any sent message waiting in the queue, also one the caller's thread has
// already looked at (a plain wait wakes only for messages newer than the last look).
void WaitServingSentMessages(HANDLE thread) {
  for (;;) {
    DWORD r = MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) return;
    if (r == WAIT_OBJECT_0 + 1) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      continue;
    }
    WaitForSingleObject(thread, INFINITE);
    return;
  }
}

}  // namespace

ITimerThread::ITimerThread() : stopFlag_(false), current_(nullptr) {
  InitializeCriticalSection(&lock_);
}

ITimerThread::~ITimerThread() {
  Stop();
  DWORD self = GetCurrentThreadId();
  for (RunState* state : TakeStates(true)) {
    if (state->threadId == self) {
      // Destroyed from inside its own tick: the thread cannot wait for itself. It touches
      // nothing of the object once Run returns and closes its own handle.
      state->orphaned = true;
    } else {
      WaitServingSentMessages(state->handle);
      CloseHandle(state->handle);
    }
    Release(state);
  }
  DeleteCriticalSection(&lock_);
}

HANDLE ITimerThread::Start() {
  for (RunState* state : TakeStates(false)) {
    CloseHandle(state->handle);
    Release(state);
  }
  EnterCriticalSection(&lock_);
  if (current_ != nullptr) {
    HANDLE running = current_->handle;
    LeaveCriticalSection(&lock_);
    return running;
  }
  HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent == nullptr) {
    LeaveCriticalSection(&lock_);
    return nullptr;
  }
  RunState* state = new RunState{this, nullptr, 0, 0, 2, false, stopEvent};
  unsigned id = 0;
  uintptr_t h = _beginthreadex(nullptr, 0, &ITimerThread::ThreadMain, state, CREATE_SUSPENDED, &id);
  if (h == 0) {
    LeaveCriticalSection(&lock_);
    CloseHandle(stopEvent);
    delete state;
    return nullptr;
  }
  state->handle = reinterpret_cast<HANDLE>(h);
  state->threadId = id;
  stopFlag_ = false;
  current_ = state;
  threads_.push_back(state);
  LeaveCriticalSection(&lock_);
  ResumeThread(state->handle);
  return state->handle;
}

int ITimerThread::Stop() {
  EnterCriticalSection(&lock_);
  stopFlag_ = true;
  RunState* state = current_;
  if (state == nullptr) {
    LeaveCriticalSection(&lock_);
    return -1;
  }
  state->stop.store(1);
  SetEvent(state->stopEvent);
  current_ = nullptr;
  LeaveCriticalSection(&lock_);
  return 1;
}

bool ITimerThread::IsStopped() const {
  if (t_state != nullptr && t_state->owner == this) return t_state->stop != 0;
  EnterCriticalSection(&lock_);
  bool stopped = stopFlag_;
  LeaveCriticalSection(&lock_);
  return stopped;
}

bool ITimerThread::WaitForStop(DWORD ms) const {
  // Elsewhere there is no thread's own stop to wait for: the flag as it is.
  if (t_state == nullptr || t_state->owner != this) return IsStopped();
  if (t_state->stop != 0) return true;
  return WaitForSingleObject(t_state->stopEvent, ms) == WAIT_OBJECT_0;
}

void ITimerThread::Join() {
  Stop();
  DWORD self = GetCurrentThreadId();
  EnterCriticalSection(&lock_);
  std::vector<HANDLE> others;
  for (RunState* state : threads_) {
    if (state->threadId != self) others.push_back(state->handle);
  }
  LeaveCriticalSection(&lock_);
  // The handles stay open: only Start and the destructor close them, on the object's side.
  for (HANDLE h : others) WaitServingSentMessages(h);
}

// Threads that have ended (all of them when all is set), taken out of the list.
std::vector<TimerThreadState*> ITimerThread::TakeStates(bool all) {
  std::vector<RunState*> taken;
  EnterCriticalSection(&lock_);
  auto keep = std::stable_partition(threads_.begin(), threads_.end(), [all](RunState* s) {
    return !all && WaitForSingleObject(s->handle, 0) != WAIT_OBJECT_0;
  });
  taken.assign(keep, threads_.end());
  threads_.erase(keep, threads_.end());
  LeaveCriticalSection(&lock_);
  return taken;
}

void ITimerThread::Finished(RunState* state) {
  EnterCriticalSection(&lock_);
  if (current_ == state) current_ = nullptr;
  LeaveCriticalSection(&lock_);
}

unsigned __stdcall ITimerThread::ThreadMain(void* arg) {
  RunState* state = static_cast<RunState*>(arg);
  t_state = state;
  // No exception may leave a thread entry: report it and end the thread normally.
  mimsa::CallGuarded("ITimerThread::Run", [state] {
    if (state->stop == 0) state->owner->Run();
  });
  if (state->orphaned) {
    CloseHandle(state->handle);
  } else {
    state->owner->Finished(state);
  }
  t_state = nullptr;
  Release(state);
  return 0;
}
