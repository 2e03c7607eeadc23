// The host locks and the trace tags.
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "adb/host/adb_host.h"

// Holds the process-wide state that the host layers share and sets it up. The locks go through one
// atomic state, so threads that race into the set-up all return with the six locks usable,
// whichever of them made them. Trace tags are parsed from text into a bit mask, and repeated calls
// add bits without clearing any.
CRITICAL_SECTION adb_dns_lock;
CRITICAL_SECTION adb_socket_list_lock;
CRITICAL_SECTION adb_transport_lock;
CRITICAL_SECTION adb_local_transports_lock;
CRITICAL_SECTION adb_usb_lock;
CRITICAL_SECTION adb_fh_lock;

int adb_host_role;
unsigned int adb_trace_mask;

namespace {

std::atomic<LONG> locks_state{0};  // 0 not made, 1 being made, 2 made

}  // namespace

void adb_host_locks_init(void) {
  if (locks_state.load() == 2) return;
  LONG notMade = 0;
  // One thread wins the step from 0 to 1 and makes the locks, since initializing a live critical
  // section again is undefined. The losers yield below until 2, which is stored last.
  if (locks_state.compare_exchange_strong(notMade, 1)) {
    InitializeCriticalSection(&adb_dns_lock);
    InitializeCriticalSection(&adb_socket_list_lock);
    InitializeCriticalSection(&adb_transport_lock);
    InitializeCriticalSection(&adb_local_transports_lock);
    InitializeCriticalSection(&adb_usb_lock);
    InitializeCriticalSection(&adb_fh_lock);
    locks_state.store(2);
    return;
  }
  while (locks_state.load() != 2) Sleep(0);
}

unsigned int adb_trace_parse(const char* value) {
  static const struct {
    const char* tag;
    int bit;
  } kTags[] = {
      {"sockets", TRACE_SOCKETS}, {"packets", TRACE_PACKETS}, {"transport", TRACE_TRANSPORT},
      {"rwx", TRACE_RWX},         {"usb", TRACE_USB},         {"sync", TRACE_SYNC},
      {"sysdeps", TRACE_SYSDEPS}, {"jdwp", TRACE_JDWP},
  };
  unsigned int mask = 0;
  if (!value) return mask;
  const char* p = value;
  while (*p) {
    size_t len = strcspn(p, " ,:;");
    if (len > 0) {
      if ((len == 1 && strncmp(p, "1", 1) == 0) || (len == 3 && strncmp(p, "all", 3) == 0) ||
          (len == 3 && strncmp(p, "adb", 3) == 0)) {
        return ~0u;
      }
      for (const auto& t : kTags) {
        // Comparing lengths first rejects prefixes: "us" selects nothing, while "usb,sync" sets
        // bits 5 and 6, giving 0x60. Unknown words are skipped.
        if (strlen(t.tag) == len && strncmp(p, t.tag, len) == 0) {
          mask |= 1u << t.bit;
          break;
        }
      }
    }
    p += len;
    if (*p) p++;
  }
  return mask;
}

void adb_trace_init(void) { adb_trace_mask |= adb_trace_parse(getenv("ADB_TRACE")); }
