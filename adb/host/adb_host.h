// The debug-bridge host as it runs inside the program: the client entry, the output sink that
// stands in for a console, the host log and fatal exits, the trace tags, the host locks and the
// start of the server thread.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <stdarg.h>
#include <stddef.h>

struct DeviceTransport;

// ---- entry ----

// The in-process client. Word 0 is ignored (the caller puts the adb program's path there); the
// other words are an adb command line. Returns the command's result.
int adb(int argc, char** argv);

// The command-line parser of the client layer; `adb` hands it the words after word 0.
int run_command_words(int count, char** words);

// ---- host locks ----

// Six process-wide locks, made once and never destroyed. `adb_host_locks_init` may be called
// from any thread any number of times.
extern CRITICAL_SECTION adb_dns_lock;              // name resolution
extern CRITICAL_SECTION adb_socket_list_lock;      // local socket lists
extern CRITICAL_SECTION adb_transport_lock;        // transport list
extern CRITICAL_SECTION adb_local_transports_lock; // emulator table
extern CRITICAL_SECTION adb_usb_lock;              // known USB handles
extern CRITICAL_SECTION adb_fh_lock;               // descriptor table
void adb_host_locks_init(void);

// Set when the server starts (and by every USB transport's setup): the host side speaks.
extern int adb_host_role;

// ---- trace tags ----

enum AdbTraceTag {
  TRACE_ADB = 0,
  TRACE_SOCKETS = 1,
  TRACE_PACKETS = 2,
  TRACE_TRANSPORT = 3,
  TRACE_RWX = 4,
  TRACE_USB = 5,
  TRACE_SYNC = 6,
  TRACE_SYSDEPS = 7,
  TRACE_JDWP = 8,
};

extern unsigned int adb_trace_mask;
// The bits a value of "ADB_TRACE" selects.
unsigned int adb_trace_parse(const char* value);
// ORs the bits of the environment's "ADB_TRACE" into the mask.
void adb_trace_init(void);
#define ADB_TRACING(tag) ((adb_trace_mask & (1u << (tag))) != 0)

// ---- output sink ----

// Result ids of the two progress notices the sink posts.
enum {
  ADB_NOTIFY_RUU_PROGRESS = 1283,
  ADB_FILE_SYNC_PROGRESS = 1284,
};

// Where command output goes. The adb worker owns both ends: its result poster (progress notices,
// posted with status 0 and status number -1) and the shared command output text (everything
// else). The worker installs its own; tests install a recording one.
struct AdbOutputTarget {
  void* context;
  void (*post_result)(void* context, int status, const wchar_t* output, int status_number,
                      int result_id);
  void (*append_output)(void* context, const char* text, size_t length);
};

// Installs the target (copied); none drops all output.
void adb_set_output_target(const AdbOutputTarget* target);

// Takes one piece of a command's output: a line the client composed or a block of a device
// stream. A length of 0 means the text up to its NUL. Returns 0.
int adb_output_sink(const char* text, int length);

// ---- log and fatal exits ----

// Called inside the catch-all of a host thread entry with what ended (for example "the server
// thread"). Whoever links the host and keeps a log installs its reporter (the program: the
// foundation's unhandled-exception log); none writes "adb: <what> ended with an exception" to
// the standard error.
typedef void (*AdbUnhandledReporter)(const char* what);
void adb_set_unhandled_reporter(AdbUnhandledReporter reporter);
void adb_report_unhandled(const char* what);

#include "adb/host/adb_log.h"

// Formats one log line as the host log writes it, into out (NUL-terminated); returns its length.
// now may be null when with_time is 0.
int adb_log_format(char* out, size_t size, int level, int with_time, int line_end,
                   const SYSTEMTIME* now, const char* format, va_list args);

// End the whole process with exit code -1 after logging the message.
[[noreturn]] void adb_fatal(const char* format, ...);
[[noreturn]] void adb_fatal_errno(const char* format, ...);

// ---- server ----

// The pieces the server start calls that live in the transport, USB, TCP and service layers.
// Absent pieces are skipped; without a listener piece the server cannot listen.
struct AdbServerParts {
  void (*init_transport_registration)(void);
  void (*start_usb)(void);                 // loads the vendor ids, starts the USB poll thread
  void (*start_emulator_probe)(void);      // starts the one-shot emulator probe thread
  int (*add_forward_listener)(const char* local_name, const char* connect_to,
                              DeviceTransport* transport);
};
void adb_set_server_parts(const AdbServerParts* parts);

// Starts the server as a thread of this process and waits for its "OK\n": 0 when it reported
// readiness, -1 otherwise. Each of the 5 attempts is bounded.
int start_server_thread(void);

// A program whose server must outlive it (the adb executable shipped beside the program) starts
// the server as a process of its own instead: start_server_thread then calls the starter, which
// answers the same way. Null restores the thread.
typedef int (*AdbServerStarter)(void);
void adb_set_server_starter(AdbServerStarter starter);

// The server thread's body: returns 1 when it cannot listen on the port, else never returns.
int run_server(int is_daemon, int server_port);

// Replaces C standard input with the null device and appends C standard output and error to
// "adb.log" in the temporary folder.
void redirect_standard_streams(void);
