// The native build's foundation lock: a recursive mutex in the lock's own storage, re-entrant as
// the Windows critical section is.
#include <mutex>
#include <new>

#include "foundation/mimsa_lock.h"

namespace mimsa {
namespace lock {

static_assert(sizeof(std::recursive_mutex) <= 48, "lock storage too small");

#define MUTEX (*reinterpret_cast<std::recursive_mutex*>(storage_))

critical_section::critical_section() { new (storage_) std::recursive_mutex(); }
critical_section::~critical_section() { MUTEX.~recursive_mutex(); }
void critical_section::enter() { MUTEX.lock(); }
void critical_section::leave() { MUTEX.unlock(); }
bool critical_section::try_enter() { return MUTEX.try_lock(); }

#undef MUTEX

}  // namespace lock
}  // namespace mimsa
