// A re-entrant lock over a Windows critical section and its scope guard. The critical section is
// kept in storage of its own so that users of the lock need not see <windows.h>.
#pragma once

#include "foundation/mimsa_memory.h"

namespace mimsa {
namespace lock {

class critical_section : public noncopyable {
 public:
  critical_section();
  ~critical_section() override;

  void enter();
  void leave();
  bool try_enter();
  // The same under the standard names, so standard guards work too.
  void lock() { enter(); }
  void unlock() { leave(); }

 private:
  alignas(8) unsigned char storage_[48];
};

template <class L = critical_section>
class scoped_lock : public noncopyable {
 public:
  explicit scoped_lock(L& l) : lock_(&l) { lock_->enter(); }
  ~scoped_lock() override { lock_->leave(); }

 private:
  L* lock_;
};

}  // namespace lock
}  // namespace mimsa
