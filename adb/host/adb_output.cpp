// The output sink: what a command prints for its caller. Progress lines become notices, the
// rest is appended to the shared command output text.
#include <string.h>

#include <string>

#include "adb/host/adb_host.h"

namespace {

AdbOutputTarget output_target;

// Device-stream blocks carry no NUL: every search stays within the given length.
bool contains(const char* text, size_t length, const char* needle) {
  size_t n = strlen(needle);
  if (n > length) return false;
  for (size_t i = 0; i + n <= length; i++) {
    if (memcmp(text + i, needle, n) == 0) return true;
  }
  return false;
}

void post_notice(const char* text, size_t length, int result_id) {
  if (!output_target.post_result) return;
  const void* nul = memchr(text, 0, length);
  if (nul) length = static_cast<const char*>(nul) - text;
  std::wstring wide;
  if (length > 0) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, (int)length, nullptr, 0);
    if (n > 0) {
      wide.resize(n);
      MultiByteToWideChar(CP_ACP, 0, text, (int)length, &wide[0], n);
    }
  }
  output_target.post_result(output_target.context, 0, wide.c_str(), -1, result_id);
}

}  // namespace

void adb_set_output_target(const AdbOutputTarget* target) {
  if (target) {
    output_target = *target;
  } else {
    output_target = AdbOutputTarget();
  }
}

int adb_output_sink(const char* text, int length) {
  if (!text) return 0;
  size_t n = length > 0 ? (size_t)length : strlen(text);
  if (contains(text, n, "[RUU]")) {
    post_notice(text, n, ADB_NOTIFY_RUU_PROGRESS);
  } else if (contains(text, n, "[SYNC]")) {
    post_notice(text, n, ADB_FILE_SYNC_PROGRESS);
  } else if (output_target.append_output && n > 0) {
    output_target.append_output(output_target.context, text, n);
  }
  return 0;
}
