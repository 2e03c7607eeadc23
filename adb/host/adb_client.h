// The client half of the debug-bridge host: the connection to the server on the server port (adb
// host protocol), the command line, and the file-sync commands with install and uninstall.
// Everything runs on the thread that calls `adb`, one command at a time.
#pragma once

#include <stdio.h>

enum ClientTargetKind {
  kTargetUsb = 0,
  kTargetLocal = 1,
  kTargetAny = 2,
  kTargetHost = 3,
};

// Host version 1.0.26, host protocol version 26.
enum { ADB_VERSION_MAJOR = 1, ADB_VERSION_MINOR = 0, ADB_SERVER_VERSION = 26 };

// ---- connection ----

// The target of the running command (kind and serial, which may be null).
void set_default_target(int kind, const char* serial);
int default_target_kind(void);
const char* default_target_serial(void);
// The latest failure: a server FAIL message or a protocol fault text (at most 255 characters).
const char* last_error_text(void);
void set_last_error_text(const char* format, ...);

// A connection for the service: descriptor, -1 (failure, error text set) or -2 (no server).
int connect_service_once(const char* service);
// As connect_service_once, after making sure a server answers (starting one when none does).
// "host:start-server" gives 0 without connecting.
int connect_service(const char* service);
int command_service(const char* service);
// The one length-prefixed answer of the service (up to 65535 bytes); free with free().
char* query_service(const char* service);
int read_status(int fd);
int select_transport(int fd);
void format_host_command(char* buffer, size_t size, const char* command, int kind,
                         const char* serial);

// Copies the connection's data to the file when there is one, else to the output sink.
void dump_stream(FILE* file, int fd);
// Runs a shell service on the device, waiting a bounded time for the device to answer; the
// output goes to the output sink. 0, or -1 when the device never answered (the error text is
// then in the output).
int run_shell_service(int kind, const char* serial, const char* service);
// Runs the command line again with the target's option ("-s" serial, "-e", "-d") in front.
int rerun_with_target(int kind, const char* serial, int count, const char** words);
// "\" before every space, double quote, "(", ")" and "\"; free with free().
char* escape_for_shell(const char* text);
// The text in single quotes, each single quote in it written as '\'' ; free with free().
char* quote_for_shell(const char* text);

// Attempts (one a second) of a shell service's wait for its device.
extern int adb_device_wait_attempts;

// The input copy of the interactive shell: copies the C runtime descriptor's bytes to the
// connection, 1024 at a time, until the input ends or "~." follows a line end. On "~." it prints
// "\n* disconnect *\n" to the C standard error, shuts the connection down (which ends the shell
// command, not the program) and returns 1; else 0.
int copy_shell_input(int input_crt_fd, int connection_fd);

// ---- the command line ----

// The output file of the running command line (named after its ">" word), or null.
FILE* adb_output_file(void);

// ---- file sync, install, uninstall ----

int list_remote_dir(const char* path);
int push_path(const char* local, const char* remote, int verify_package);
int pull_path(const char* remote, const char* local);
int sync_directory(const char* local, const char* remote, int list_only);
int install_package(int kind, const char* serial, int count, const char** words);
int uninstall_package(int kind, const char* serial, int count, const char** words);
int run_pm_command(int kind, const char* serial, int count, const char** words);
int remove_remote_file(int kind, const char* serial, const char* path);

// Reads a block of the local file being pushed (fd_read; tests replace it to fail midway).
extern int (*adb_push_file_read)(int fd, void* buffer, int length);

// A device-listed name that is safe to join to a local folder: no "\", ":" or "..".
bool safe_remote_name(const char* name);

// Checks that the local file is a package archive holding "AndroidManifest.xml", reading only its
// end, its central directory and its local headers. 0, or 1 with the reason in the output sink.
int verify_package_file(const char* path);
