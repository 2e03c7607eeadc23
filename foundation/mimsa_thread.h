// The thread object. Its body is a plain function or an object with one of its members; its start
// routine catches and reports anything the body throws, so no exception leaves the thread.
#pragma once

#include <atomic>
#include <utility>

#include "foundation/mimsa_bind.h"
#include "foundation/mimsa_memory.h"
#include "foundation/unhandled.h"

namespace mimsa {

namespace detail {

using ThreadEntry = unsigned(__stdcall*)(void*);
// Creates a thread through the C run time at normal priority with the default stack; the handle
// and id go to the outputs. False when no thread was created.
using ThreadCreator = bool (*)(ThreadEntry entry, void* argument, void** handle, unsigned* id);

bool CreateRuntimeThread(ThreadEntry entry, void* argument, void** handle, unsigned* id);
// Tests put a failing creator here; null restores the real one. Returns the previous one.
ThreadCreator SetThreadCreator(ThreadCreator creator);
ThreadCreator CurrentThreadCreator();

void SleepMilliseconds(unsigned ms);
void CloseThreadHandle(void* handle);
unsigned CurrentThreadId();

}  // namespace detail

// B is void (*)(void*) or BindMember0<C, void (C::*)(void*)>.
template <class B>
class Thread : public noncopyable {
 public:
  explicit Thread(B body) : body_(std::move(body)) {}
  ~Thread() override { Join(); }

  // Starts the body with the argument. False, with done set again, when no thread could be
  // created or a started thread is still running.
  bool Start(void* argument) {
    if (handle_) {
      if (!done_.load(std::memory_order_acquire)) return false;
      detail::CloseThreadHandle(handle_);
      handle_ = nullptr;
    }
    argument_ = argument;
    block_.self = this;
    block_.argument = argument;
    done_.store(false, std::memory_order_release);
    void* handle = nullptr;
    unsigned id = 0;
    if (!detail::CurrentThreadCreator()(&Thread::StartRoutine, &block_, &handle, &id)) {
      done_.store(true, std::memory_order_release);
      return false;
    }
    threadId_ = id;
    handle_ = handle;
    return true;
  }

  // Waits in 10 ms steps, with no time-out, until the body has returned, then lets the handle
  // go. Returns at once when nothing was started; on the thread itself it does not wait.
  void Join() {
    if (!handle_) return;
    if (detail::CurrentThreadId() != threadId_) {
      while (!done_.load(std::memory_order_acquire)) detail::SleepMilliseconds(10);
    }
    detail::CloseThreadHandle(handle_);
    handle_ = nullptr;
  }

  // True before the first start and once the body has returned.
  bool IsDone() const { return done_.load(std::memory_order_acquire); }
  bool IsStarted() const { return handle_ != nullptr; }
  void* Handle() const { return handle_; }

 private:
  struct StartBlock {
    Thread* self = nullptr;
    void* argument = nullptr;
  };

  static unsigned __stdcall StartRoutine(void* raw) {
    StartBlock* block = static_cast<StartBlock*>(raw);
    Thread* self = block->self;
    try {
      self->body_(block->argument);
    } catch (...) {
      LogUnhandledException("thread body");
    }
    self->done_.store(true, std::memory_order_release);
    return 0;
  }

  void* handle_ = nullptr;
  unsigned threadId_ = 0;
  StartBlock block_;
  void* argument_ = nullptr;
  B body_;
  std::atomic<bool> done_{true};
};

}  // namespace mimsa
