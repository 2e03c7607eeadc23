/*
 * Turns the exception in flight into one line of text, which goes to the debugger output first and
 * then to a replaceable sink.
 */
#include "foundation/unhandled.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "foundation/debug_log.h"

namespace mimsa {

namespace {
std::atomic<UnhandledSink> g_sink{nullptr};
}

UnhandledSink SetUnhandledSink(UnhandledSink sink) noexcept { return g_sink.exchange(sink); }

void LogUnhandledException(const char* where) noexcept {
  char what[256] = "unknown exception";
  try {
    std::exception_ptr current = std::current_exception();
    // Rethrowing recovers the type, which the handlers below sort out; the last one keeps the
    // default text.
    if (current) std::rethrow_exception(current);
  } catch (const char* text) {
    std::snprintf(what, sizeof what, "%s", text ? text : "(null)");
  } catch (const std::exception& e) {
    std::snprintf(what, sizeof what, "%s", e.what());
  } catch (...) {
  }
  char line[512];
  std::snprintf(line, sizeof line, "unhandled exception in %s: %s\n", where ? where : "?", what);
  DebugText(line);
  // One load serves both test and call, so a concurrent reset to null cannot slip between them.
  if (UnhandledSink sink = g_sink.load()) sink(line);
}

}  // namespace mimsa
