/*
 * Runs a thread's message loop and keeps a process-wide map from thread id to loop. Run offers
 * each message to the filters, dispatches what none consumed, and calls the idle handlers when the
 * queue runs dry. The filter and handler lists hold plain pointers, so an object must be removed
 * before it is destroyed. Those lists have no lock and belong to the loop's thread; AppModule's
 * map is guarded by a mutex.
 */
#include "platform/ui/message_loop.h"

#include <algorithm>

namespace ui {

namespace {

template <class T>
void AddOnce(std::vector<T*>& list, T* item) {
  if (item != nullptr && std::find(list.begin(), list.end(), item) == list.end()) {
    list.push_back(item);
  }
}

template <class T>
void RemoveIfPresent(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Messages that do not mean the user or the program did something: they do not make the loop
// run the idle handlers again.
bool IsIdleMessage(const MSG& msg) {
  return msg.message != WM_PAINT && msg.message != 0x0118 /* the caret's blink timer */;
}

}  // namespace

void MessageLoop::AddMessageFilter(MessageFilter* filter) { AddOnce(filters_, filter); }
void MessageLoop::RemoveMessageFilter(MessageFilter* filter) { RemoveIfPresent(filters_, filter); }
void MessageLoop::AddIdleHandler(IdleHandler* handler) { AddOnce(idleHandlers_, handler); }
void MessageLoop::RemoveIdleHandler(IdleHandler* handler) {
  RemoveIfPresent(idleHandlers_, handler);
}

bool MessageLoop::PreTranslateMessage(MSG* msg) {
  // A copy: a filter may remove itself or another while the chain runs.
  std::vector<MessageFilter*> chain(filters_.rbegin(), filters_.rend());
  for (MessageFilter* filter : chain) {
    // Skips a filter that an earlier one removed and that may no longer exist; one added meanwhile
    // first runs at the next message.
    if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end()) continue;
    if (filter->PreTranslateMessage(msg)) return true;
  }
  return false;
}

void MessageLoop::RunIdleHandlers() {
  std::vector<IdleHandler*> handlers = idleHandlers_;
  for (IdleHandler* handler : handlers) {
    if (std::find(idleHandlers_.begin(), idleHandlers_.end(), handler) == idleHandlers_.end()) {
      continue;
    }
    handler->OnIdle();
  }
}

int MessageLoop::Run() {
  MSG msg = {};
  bool idle = true;
  for (;;) {
    // Peeks without removing, so GetMessageW still gets the message. Once the queue is empty after
    // a mouse move the handlers run once; a WM_PAINT alone does not run them again.
    if (idle && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      RunIdleHandlers();
      idle = false;
    }
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) continue;
    if (got == 0) break;
    if (!PreTranslateMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (IsIdleMessage(msg)) idle = true;
  }
  return static_cast<int>(msg.wParam);
}

AppModule& AppModule::Instance() {
  static AppModule module;
  return module;
}

bool AppModule::AddMessageLoop(MessageLoop* loop) {
  std::lock_guard<std::mutex> hold(lock_);
  // emplace keeps an existing entry, so a second loop on the same thread is refused and the first
  // stays.
  return loops_.emplace(GetCurrentThreadId(), loop).second;
}

bool AppModule::RemoveMessageLoop() {
  std::lock_guard<std::mutex> hold(lock_);
  return loops_.erase(GetCurrentThreadId()) > 0;
}

MessageLoop* AppModule::GetMessageLoop(DWORD threadId) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = loops_.find(threadId);
  return it == loops_.end() ? nullptr : it->second;
}

}  // namespace ui
