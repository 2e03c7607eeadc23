/*
 * Formats debug lines and passes each one to the system debug output and then to an optional sink,
 * held in an atomic so it can be swapped while other threads log.
 */
#include "foundation/debug_log.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<DebugSink> g_sink{nullptr};
}  // namespace

DebugSink SetDebugSink(DebugSink sink) { return g_sink.exchange(sink); }

void DebugText(const char* line) {
  if (!line) return;
  OutputDebugStringA(line);
  if (DebugSink sink = g_sink.load()) sink(line);
}

void DebugLog(const char* area, const char* format, ...) {
  char line[512];
  // snprintf returns the length it wanted, so a long area can give 512 or more; the message is
  // then skipped.
  int used = std::snprintf(line, sizeof line, "Morvane %s: ", area ? area : "?");
  if (used < 0) used = 0;
  if (static_cast<size_t>(used) < sizeof line) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + used, sizeof line - used, format, args);
    va_end(args);
  }
  DebugText(line);
}
