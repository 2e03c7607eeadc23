// The native build's stand-in for the few Windows declarations that the byte-stream readers
// (the HTTP head and the chunked body) use: its types and a clock of its own. Only the readers
// built over the memory socket see this folder.
#pragma once

#include <stdint.h>

typedef uint32_t DWORD;
typedef unsigned int UINT;

// The clock: a count that only Sleep moves, so a reader's time limits are reached at once and
// every run takes the same path.
namespace fuzzclock {
inline DWORD& Now() {
  static DWORD now = 0;
  return now;
}
}  // namespace fuzzclock

inline DWORD GetTickCount() { return fuzzclock::Now(); }
inline void Sleep(DWORD ms) { fuzzclock::Now() += ms; }
