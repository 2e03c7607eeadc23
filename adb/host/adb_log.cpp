// The host log and the fatal exits.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "adb/host/adb_host.h"

namespace {

// Nothing in the program opens the log, so log lines go nowhere.
HANDLE log_handle = INVALID_HANDLE_VALUE;

std::atomic<AdbUnhandledReporter> unhandled_reporter{nullptr};

const char* level_name(int level) {
  switch (level) {
    case ADB_LOG_NONE: return "NONE";
    case ADB_LOG_ERROR: return "ERROR";
    case ADB_LOG_WARN: return "WARN";
    case ADB_LOG_DEBUG: return "DEBUG";
    case ADB_LOG_INFO: return "INFO";
    case ADB_LOG_VERB: return "VERB";
    default: return ">VERB";
  }
}

[[noreturn]] void end_process(void) {
  // ExitProcess does not flush the C streams, so buffered output would be lost without this.
  fflush(nullptr);
  ExitProcess((UINT)-1);
}

}  // namespace

void adb_set_unhandled_reporter(AdbUnhandledReporter reporter) { unhandled_reporter.store(reporter); }

void adb_report_unhandled(const char* what) {
  // The pointer is loaded once, so a reporter removed by another thread between the test and the
  // call cannot turn this into a call through null.
  if (AdbUnhandledReporter reporter = unhandled_reporter.load()) {
    reporter(what);
    return;
  }
  fprintf(stderr, "adb: %s ended with an exception\n", what);
}

int adb_log_format(char* out, size_t size, int level, int with_time, int line_end,
                   const SYSTEMTIME* now, const char* format, va_list args) {
  if (size == 0) return 0;
  char message[1024];
  vsnprintf(message, sizeof(message), format, args);
  message[sizeof(message) - 1] = 0;
  size_t len = strlen(message);
  // A lone trailing "\n" is dropped because "\r\n" is appended below: "abc\n" ends up as
  // "abc\r\n", not with two line ends.
  if (line_end && len > 0 && message[len - 1] == '\n' && (len < 2 || message[len - 2] != '\r')) {
    message[--len] = 0;
  }
  int written = 0;
  if (with_time && now) {
    written = snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d [%s] ", now->wYear, now->wMonth,
                       now->wDay, now->wHour, now->wMinute, now->wSecond, level_name(level));
    if (written < 0) written = 0;
    // snprintf returns the length it wanted, not what fitted. With size 10 and a 28-character
    // prefix, written becomes 9, which leaves one byte for the NUL below and keeps size - written
    // from wrapping around.
    if ((size_t)written >= size) written = (int)size - 1;
  }
  int more = snprintf(out + written, size - written, "%s%s", message, line_end ? "\r\n" : "");
  if (more > 0) written += more;
  if ((size_t)written >= size) written = (int)size - 1;
  return written;
}

void adb_log_write(int level, int with_time, int line_end, const char* format, ...) {
  if (log_handle == INVALID_HANDLE_VALUE || level > 100) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Room for the longest line: a 28-character prefix, 1023 characters of message, "\r\n" and the
  // NUL.
  char line[1100];
  va_list args;
  va_start(args, format);
  int n = adb_log_format(line, sizeof(line), level, with_time, line_end, &now, format, args);
  va_end(args);
  DWORD put = 0;
  WriteFile(log_handle, line, (DWORD)n, &put, nullptr);
}

void adb_fatal(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  // The formatted text goes in as an argument, so a percent sign in it is not read as a format
  // again.
  adb_log_error("error: %s", message);
  end_process();
}

void adb_fatal_errno(const char* format, ...) {
  char message[1024];
  // Taken before anything else runs, since the formatting and logging calls may change errno.
  const char* reason = strerror(errno);
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  adb_log_error("error: %s: %s", reason, message);
  end_process();
}
