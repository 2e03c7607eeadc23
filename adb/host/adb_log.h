// The host log's levels and its writer, without <windows.h>: the packet checks and request
// parsing that also build natively (fuzz/) write through it.
#pragma once

enum AdbLogLevel {
  ADB_LOG_NONE = 0,
  ADB_LOG_ERROR = 1,
  ADB_LOG_WARN = 2,
  ADB_LOG_DEBUG = 3,
  ADB_LOG_INFO = 4,
  ADB_LOG_VERB = 5,
};

// Writes a line to the host log. The log has no output handle, so nothing is written.
void adb_log_write(int level, int with_time, int line_end, const char* format, ...);
#define adb_log_error(...) adb_log_write(ADB_LOG_ERROR, 1, 1, __VA_ARGS__)
#define adb_log_trace(...) adb_log_write(ADB_LOG_DEBUG, 0, 0, __VA_ARGS__)
