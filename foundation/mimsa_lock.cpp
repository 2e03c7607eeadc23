/*
 * Runs a Windows critical section inside the lock object's own raw storage, initialised by the
 * constructor and deleted by the destructor, when no thread may still hold it.
 */
#include "foundation/mimsa_lock.h"

#include <windows.h>

namespace mimsa {
namespace lock {

static_assert(sizeof(CRITICAL_SECTION) <= 48, "critical section storage too small");

#define CS reinterpret_cast<CRITICAL_SECTION*>(storage_)

critical_section::critical_section() { InitializeCriticalSection(CS); }
critical_section::~critical_section() { DeleteCriticalSection(CS); }
void critical_section::enter() { EnterCriticalSection(CS); }
void critical_section::leave() { LeaveCriticalSection(CS); }
// Does not wait; it also succeeds when the calling thread already holds the lock, and then needs
// its own leave.
bool critical_section::try_enter() { return TryEnterCriticalSection(CS) != FALSE; }

#undef CS

}  // namespace lock
}  // namespace mimsa
