// The client's connection to the server: the adb host protocol's framing, the transport switch,
// the server start when none answers, and the shell services.
#include "adb/host/adb_client.h"

#include <io.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"

// Talks to the server over one loopback connection per request: a four-digit hex length and the
// text go out, then OKAY or FAIL comes back. connect_service_once makes a single attempt, and
// connect_service puts a version probe in front of it and starts a server when the probe finds
// none. The command, query and shell functions build on connect_service. Target and error text are
// kept per thread, so set_default_target has to run on the same thread before a device service is
// opened.
int adb_device_wait_attempts = 15;

namespace {

const int kMaxService = 1024;
const int kMaxErrorText = 255;

// The state of the running command belongs to its thread: the server thread parses a command
// line of its own when it starts, which must not change the target of the command that started
// it.
struct ClientState {
  // A thread that has not called set_default_target yet works with this target and no serial.
  int kind = kTargetAny;
  bool has_serial = false;
  std::string serial;
  char error[kMaxErrorText + 1] = "";
};

ClientState& state() {
  static thread_local ClientState s;
  return s;
}

// Reads exactly four digits, upper or lower case, and needs no terminator: "001a" gives 26 and the
// range is 0 to 65535. The value is left untouched on failure.
int hex4(const char* text, int* value) {
  int v = 0;
  for (int i = 0; i < 4; i++) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  *value = v;
  return 0;
}

int send_request(int fd, const char* text) {
  // Four digits and the terminator; "host:version" has 12 characters and so goes out as "000c" and
  // the text.
  char prefix[5];
  int length = (int)strlen(text);
  snprintf(prefix, sizeof(prefix), "%04x", length);
  if (write_exact(fd, prefix, 4) != 0 || write_exact(fd, text, length) != 0) return -1;
  return 0;
}

}  // namespace

void set_default_target(int kind, const char* serial) {
  ClientState& s = state();
  s.kind = kind;
  // Kept apart from the text so that a null serial and an empty one stay different.
  s.has_serial = serial != nullptr;
  s.serial = serial ? serial : "";
}

int default_target_kind(void) { return state().kind; }

// The pointer belongs to this thread's state and can become invalid with the next
// set_default_target call.
const char* default_target_serial(void) {
  const ClientState& s = state();
  return s.has_serial ? s.serial.c_str() : nullptr;
}

const char* last_error_text(void) { return state().error; }

void set_last_error_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(state().error, sizeof(state().error), format, args);
  va_end(args);
}

void format_host_command(char* buffer, size_t size, const char* command, int kind,
                         const char* serial) {
  // A serial wins over the kind: "get-state" for emulator-5554 becomes
  // "host-serial:emulator-5554:get-state". Without one, kTargetAny and kTargetHost both give the
  // plain "host" prefix.
  if (serial) {
    snprintf(buffer, size, "host-serial:%s:%s", serial, command);
    return;
  }
  const char* prefix = "host";
  if (kind == kTargetUsb) prefix = "host-usb";
  else if (kind == kTargetLocal) prefix = "host-local";
  snprintf(buffer, size, "%s:%s", prefix, command);
}

int read_status(int fd) {
  char buffer[kMaxErrorText + 1];
  if (read_exact(fd, buffer, 4) != 0) {
    set_last_error_text("protocol fault (no status)");
    return -1;
  }
  // The four status bytes carry no terminator, hence memcmp. Success leaves the previous error
  // text in place.
  if (memcmp(buffer, "OKAY", 4) == 0) return 0;
  if (memcmp(buffer, "FAIL", 4) != 0) {
    set_last_error_text("protocol fault (status %02x %02x %02x %02x?!)", (unsigned char)buffer[0],
                        (unsigned char)buffer[1], (unsigned char)buffer[2],
                        (unsigned char)buffer[3]);
    return -1;
  }
  int length = 0;
  if (read_exact(fd, buffer, 4) != 0 || hex4(buffer, &length) != 0) {
    set_last_error_text("protocol fault (status len)");
    return -1;
  }
  // A longer message is cut to fit the buffer, and its rest stays unread on the connection; the
  // callers here close it after a failure.
  if (length > kMaxErrorText) length = kMaxErrorText;
  if (length > 0 && read_exact(fd, buffer, length) != 0) {
    set_last_error_text("protocol fault (status read)");
    return -1;
  }
  buffer[length] = 0;
  // Passed through "%s" so that percent signs in the server's message are not taken as formats.
  set_last_error_text("%s", buffer);
  return -1;
}

// Closes the descriptor itself on failure, so the caller must not close it again.
int select_transport(int fd) {
  const ClientState& s = state();
  char request[kMaxService + 32];
  if (s.has_serial) {
    snprintf(request, sizeof(request), "host:transport:%s", s.serial.c_str());
  } else if (s.kind == kTargetHost) {
    return 0;
  } else {
    const char* which = "transport-any";
    if (s.kind == kTargetUsb) which = "transport-usb";
    else if (s.kind == kTargetLocal) which = "transport-local";
    snprintf(request, sizeof(request), "host:%s", which);
  }
  if (send_request(fd, request) != 0) {
    set_last_error_text("write failure during connection");
    fd_close(fd);
    return -1;
  }
  if (read_status(fd) != 0) {
    fd_close(fd);
    adb_log_trace("Switch transport failed\n");
    return -1;
  }
  return 0;
}

int connect_service_once(const char* service) {
  int length = (int)strlen(service);
  if (length == 0 || length > kMaxService) {
    set_last_error_text("service name too long");
    return -1;
  }
  int fd = socket_loopback_client(adb_server_port, SOCK_STREAM);
  // -2 is kept for a missing server, because connect_service starts one only on that value.
  if (fd < 0) {
    set_last_error_text("cannot connect to daemon");
    return -2;
  }
  // Services starting with "host" are answered by the server itself; others, such as "shell:",
  // need the connection switched to a device first.
  if (strncmp(service, "host", 4) != 0 && select_transport(fd) != 0) return -1;
  if (send_request(fd, service) != 0) {
    set_last_error_text("write failure during connection");
    fd_close(fd);
    return -1;
  }
  if (read_status(fd) != 0) {
    fd_close(fd);
    return -1;
  }
  return fd;
}

int connect_service(const char* service) {
  int fd = connect_service_once("host:version");
  if (fd == -2) {
    adb_log_write(ADB_LOG_INFO, 0, 0, "* daemon not running. starting it now on port %d *\n",
                  adb_server_port);
    if (start_server_thread() != 0) {
      adb_log_trace("* failed to start daemon *\n");
      return -1;
    }
    adb_log_trace("* daemon started successfully *\n");
    // The second connection below is a single attempt, so the new server thread gets three seconds
    // to begin listening.
    Sleep(3000);
  } else if (fd >= 0) {
    char buffer[101];
    int length = 0;
    if (read_exact(fd, buffer, 4) != 0 || hex4(buffer, &length) != 0) {
      fd_close(fd);
      return -1;
    }
    if (length > 100) length = 100;
    if (length > 0 && read_exact(fd, buffer, length) != 0) {
      fd_close(fd);
      return -1;
    }
    buffer[length] = 0;
    fd_close(fd);
    // Any server version is used as it is; the answer must only be a version.
    unsigned version = 0;
    // Four hex digits are expected, as in "001a" for 26. The number is not compared with anything.
    if (length < 4 || sscanf(buffer, "%04x", &version) != 1) return -1;
  } else if (strcmp(last_error_text(), "unknown host service") != 0) {
    return -1;
  }

  // The probe or the start above has already done this job, so nothing is sent and no descriptor
  // is returned.
  if (strcmp(service, "host:start-server") == 0) return 0;
  fd = connect_service_once(service);
  if (fd == -2) adb_log_trace("** daemon still not running");
  return fd;
}

int command_service(const char* service) {
  int fd = connect_service(service);
  if (fd < 0) return -1;
  // connect_service_once has consumed the first status, which accepted the request; this second
  // one reports its outcome.
  int result = read_status(fd);
  fd_close(fd);
  return result == 0 ? 0 : -1;
}

char* query_service(const char* service) {
  int fd = connect_service(service);
  if (fd < 0) {
    adb_log_trace("error: %s\n", last_error_text());
    return nullptr;
  }
  char prefix[4];
  int length = 0;
  char* text = nullptr;
  // Every length the four digits can announce is taken: a server lists many phones in more than
  // a request's 1024 bytes.
  if (read_exact(fd, prefix, 4) == 0 && hex4(prefix, &length) == 0) {
    // One byte more than announced, for the terminator. An empty answer gives an empty string,
    // while null means failure.
    text = static_cast<char*>(malloc(length + 1));
    if (text && length > 0 && read_exact(fd, text, length) != 0) {
      free(text);
      text = nullptr;
    }
    if (text) text[length] = 0;
  }
  fd_close(fd);
  return text;
}

void dump_stream(FILE* file, int fd) {
  char buffer[4096];
  for (;;) {
    int n = fd_read(fd, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is tried again; another error ends the copy just as the end of the
      // stream does.
      if (errno == EINTR) continue;
      break;
    }
    if (file) {
      fwrite(buffer, 1, n, file);
      fflush(file);
    } else {
      adb_output_sink(buffer, n);
    }
  }
}

int run_shell_service(int, const char*, const char* service) {
  // The target is the running command's own. A device that went away must not hold the worker for ever: the wait is bounded, and it does
  // not rely on a "wait-for" request, which a server may not know or may never answer.
  int fd;
  int attempts = 0;
  while ((fd = connect_service(service)) < 0) {
    // Every failed connection counts, whatever its cause. The default of 15 attempts means 14
    // pauses of one second between them.
    if (++attempts >= adb_device_wait_attempts) {
      char line[300];
      snprintf(line, sizeof(line), "error: %s\n", last_error_text());
      adb_output_sink(line, 0);
      return -1;
    }
    fprintf(stderr, "- waiting for device -\n");
    Sleep(1000);
  }
  dump_stream(adb_output_file(), fd);
  if (fd_close(fd) != 0) fprintf(stderr, "close: %s\n", strerror(errno));
  return 0;
}

int rerun_with_target(int kind, const char* serial, int count, const char** words) {
  const int kMaxWords = 16;
  char* argv[kMaxWords];
  int n = 0;
  // Writable arrays, because run_command_words takes char pointers that are not const.
  static char dash_s[] = "-s", dash_e[] = "-e", dash_d[] = "-d";
  if (serial) {
    argv[n++] = dash_s;
    argv[n++] = const_cast<char*>(serial);
  } else if (kind == kTargetLocal) {
    argv[n++] = dash_e;
  } else if (kind == kTargetUsb) {
    argv[n++] = dash_d;
  }
  // Words beyond the 16 slots are dropped; with a serial in front, 14 are left for the command.
  for (int i = 0; i < count && n < kMaxWords; i++) argv[n++] = const_cast<char*>(words[i]);
  return run_command_words(n, argv);
}

char* escape_for_shell(const char* text) {
  std::string out;
  for (const char* p = text; *p; p++) {
    if (*p == ' ' || *p == '"' || *p == '(' || *p == ')' || *p == '\\') out += '\\';
    out += *p;
  }
  return strdup(out.c_str());
}

char* quote_for_shell(const char* text) {
  std::string out = "'";
  for (const char* p = text; *p; p++) {
    // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes 'it'\''s'.
    // Empty text gives ''.
    if (*p == '\'') out += "'\\''";
    else out += *p;
  }
  out += "'";
  return strdup(out.c_str());
}

int copy_shell_input(int input_crt_fd, int connection_fd) {
  // 0: inside a line, 1: just after a line end, 2: after a line end and "~".
  int state = 1;
  char in[1024];
  // Room for a full block plus a "~" held back from the block before, 1025 bytes at most.
  char out[1026];
  for (;;) {
    int n = _read(input_crt_fd, in, sizeof(in));
    if (n <= 0) {
      // A "~" still held when the input ends was ordinary input and is sent.
      if (state == 2) write_exact(connection_fd, "~", 1);
      return 0;
    }
    int m = 0;
    for (int i = 0; i < n; i++) {
      char c = in[i];
      if (state == 2) {
        if (c == '.') {
          // Bytes typed before the escape still reach the shell before the shutdown.
          if (m > 0) write_exact(connection_fd, out, m);
          fprintf(stderr, "\n* disconnect *\n");
          fd_shutdown(connection_fd);
          return 1;
        }
        out[m++] = '~';  // the "~" held back was an ordinary byte
        // The current byte is now handled as inside a line, so "~~." passes through unchanged and
        // does not disconnect.
        state = 0;
      }
      if (state == 1 && c == '~') {
        state = 2;
        continue;
      }
      out[m++] = c;
      state = (c == '\n' || c == '\r') ? 1 : 0;
    }
    if (m > 0 && write_exact(connection_fd, out, m) != 0) return 0;
  }
}
