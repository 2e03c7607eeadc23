// The message loop of a UI thread, with the filters and idle handlers that windows add and
// remove, and the module object that finds a thread's loop.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

namespace ui {

// Sees each message before it is dispatched; true means it was consumed.
class MessageFilter {
 public:
  virtual ~MessageFilter() = default;
  virtual bool PreTranslateMessage(MSG* msg) = 0;
};

// Runs when the queue has become empty.
class IdleHandler {
 public:
  virtual ~IdleHandler() = default;
  virtual void OnIdle() = 0;
};

class MessageLoop {
 public:
  // Filters run newest first; adding one that is present, or removing one that is not, does
  // nothing. Both may be called from a filter or handler while the loop runs.
  void AddMessageFilter(MessageFilter* filter);
  void RemoveMessageFilter(MessageFilter* filter);
  void AddIdleHandler(IdleHandler* handler);
  void RemoveIdleHandler(IdleHandler* handler);

  // Gets and dispatches messages until WM_QUIT; answers its exit code.
  int Run();

  // The filter chain for one message, for loops that are not Run (modal ones).
  bool PreTranslateMessage(MSG* msg);
  // Runs every idle handler once.
  void RunIdleHandlers();

 private:
  std::vector<MessageFilter*> filters_;
  std::vector<IdleHandler*> idleHandlers_;
};

// The process's module: the message loop of each UI thread.
class AppModule {
 public:
  static AppModule& Instance();
  // One loop per thread; false when the thread already has one.
  bool AddMessageLoop(MessageLoop* loop);
  bool RemoveMessageLoop();
  // The calling thread's loop, null when it has none.
  MessageLoop* GetMessageLoop(DWORD threadId = GetCurrentThreadId());

 private:
  std::mutex lock_;
  std::map<DWORD, MessageLoop*> loops_;
};

}  // namespace ui
