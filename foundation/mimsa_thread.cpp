/*
 * Wraps the Windows calls that the thread object needs and keeps one process-wide creator pointer,
 * which can be swapped at run time.
 */
#include "foundation/mimsa_thread.h"

#include <windows.h>
#include <process.h>

#include <atomic>

namespace mimsa {
namespace detail {

namespace {
std::atomic<ThreadCreator> g_creator{nullptr};
}

bool CreateRuntimeThread(ThreadEntry entry, void* argument, void** handle, unsigned* id) {
  uintptr_t h = _beginthreadex(nullptr, 0, entry, argument, 0, id);
  // _beginthreadex reports failure as 0; the handle output is then left unwritten.
  if (h == 0) return false;
  *handle = reinterpret_cast<void*>(h);
  return true;
}

ThreadCreator SetThreadCreator(ThreadCreator creator) { return g_creator.exchange(creator); }

ThreadCreator CurrentThreadCreator() {
  // Loaded once, so a concurrent exchange cannot turn the tested pointer null before it is
  // returned.
  ThreadCreator c = g_creator.load();
  return c ? c : &CreateRuntimeThread;
}

void SleepMilliseconds(unsigned ms) { Sleep(ms); }
void CloseThreadHandle(void* handle) { CloseHandle(static_cast<HANDLE>(handle)); }
unsigned CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace detail
}  // namespace mimsa
