// ITimerThread: the base of periodic tick threads. A derived class's Run loops until IsStopped()
// and tests it before every tick.
//
// Stop is cooperative and never blocks: it only tells the running thread to leave, because a
// tick may be busy repainting a window of the very thread that calls Stop. The thread is never
// terminated by force. The destructor waits until the thread has left (serving messages sent to
// the waiting thread meanwhile), except when it runs on that thread itself. A derived class whose
// Run reads its own members calls Join() in its destructor, before those members go.
#pragma once

#include <windows.h>

#include <vector>

struct TimerThreadState;

class ITimerThread {
 public:
  ITimerThread();
  virtual ~ITimerThread();
  ITimerThread(const ITimerThread&) = delete;
  ITimerThread& operator=(const ITimerThread&) = delete;

  // Clears the stop flag and starts a thread that runs Run. Answers the thread's handle (owned by
  // this object; null when the thread could not be created). While a thread runs and has not been
  // told to stop, answers that thread's handle and starts nothing.
  HANDLE Start();
  // -1 when no thread runs; otherwise tells it to stop and answers 1 at once, without waiting.
  int Stop();
  // On a thread of this object: whether that thread was told to stop. Elsewhere: the stop flag.
  bool IsStopped() const;

 protected:
  virtual void Run() = 0;
  // Stops and waits until no thread of this object is left, except the calling thread itself.
  void Join();
  // On a thread of this object: waits up to `ms` milliseconds (INFINITE: without limit) and
  // answers true as soon as that thread is told to stop, false when the time ran out first. So a
  // Run that sleeps until its next due time still leaves at once on Stop. Elsewhere: the stop
  // flag, at once.
  bool WaitForStop(DWORD ms) const;

 private:
  using RunState = TimerThreadState;
  static unsigned __stdcall ThreadMain(void* arg);
  void Finished(RunState* state);
  std::vector<RunState*> TakeStates(bool all);

  mutable CRITICAL_SECTION lock_;
  bool stopFlag_;
  RunState* current_;               // the thread that runs and has not been told to stop
  std::vector<RunState*> threads_;  // every started thread whose handle is still held
};
