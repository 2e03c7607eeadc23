// The client's command line: options, the output file of a ">" word, and the command table.
#include <direct.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "adb/host/adb_client.h"
#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"

namespace {

// Turns a list of words into one handler call. run_command_words cuts off a ">" word and opens its
// file, parse_and_run reads the environment and the leading options and stores the target for this
// thread, and run_command looks the next word up in kCommands. Most handlers then open a service
// through the client's connection functions and copy the answer to the output file, the output
// sink or the standard output. Some commands run a further command line from inside, so the output
// file is saved and restored around each run and, like the product folder, belongs to the thread.
const int kUsageResult = 1;

// The ">" file of the running command line; a command line run again from inside a command
// (wait-for, bugreport, a shell's device wait) without a ">" of its own keeps writing there.
thread_local FILE* output_file;
// Stays set after a command line ends, until ANDROID_PRODUCT_OUT or a later "-p" on the same
// thread replaces it.
thread_local std::string product_folder;

const char kHelp[] =
    "Android Debug Bridge version 1.0.26\n"
    "\n"
    " -d                            - direct the command to the only USB device\n"
    " -e                            - direct the command to the only emulator\n"
    " -s <serial number>            - direct the command to the device with that serial\n"
    " -p <product name or path>     - the product folder used by sync\n"
    " devices                       - list the connected devices\n"
    " connect <host>[:<port>]       - connect to a device over TCP (port 5555 by default)\n"
    " disconnect [<host>[:<port>]]  - disconnect from a TCP device, or from all of them\n"
    " push <local> <remote>         - copy a file or folder to the device\n"
    " pull <remote> [<local>]       - copy a file or folder from the device\n"
    " sync [ -l ] [ <folder> ]      - copy the product's system and data folders to the device\n"
    " ls <remote>                   - list a device folder\n"
    " shell                         - run an interactive shell on the device\n"
    " shell <command>               - run a shell command on the device\n"
    " emu <command>                 - send a command to the emulator console\n"
    " logcat [ <filter> ]           - show the device log\n"
    " forward <local> <remote>      - forward a local socket to a device socket (tcp:<port>)\n"
    " jdwp                          - list the processes that host a JDWP transport\n"
    " install [-l] [-r] [-s] <file> - push a package to the device and install it\n"
    " uninstall [-k] <package>      - remove a package from the device\n"
    " bugreport                     - print the device's bug report\n"
    " help                          - show this help\n"
    " version                       - show the version number\n"
    " wait-for-device               - wait until the device is online\n"
    " start-server                  - make sure a server is running\n"
    " kill-server                   - stop the server\n"
    " kill-ruka-server              - stop the program's own server\n"
    " get-state                     - print offline | bootloader | device\n"
    " get-serialno                  - print <serial-number>\n"
    " status-window                 - show the device state continuously\n"
    " remount | reboot [bootloader|recovery] | reboot-bootloader | root | usb | tcpip <port>\n";

// Writes to the standard error, not to the output sink, and gives the result of a badly formed
// line.
int usage() {
  fputs(kHelp, stderr);
  return kUsageResult;
}

// Sends the text, cut to 511 characters, to the trace log. The result is 0 even though an error
// was reported, so callers return their own code.
int print_error(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  adb_log_trace("%s", line);
  return 0;
}

bool is_folder(const std::string& path) {
  struct _stat st;
  return _stat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFDIR);
}

// The presence of this one file marks the top of a build tree.
bool is_build_top(const std::string& top) {
  struct _stat st;
  return _stat((top + "\\config\\envsetup.make").c_str(), &st) == 0;
}

// The folder that holds the build tree, searched up from start.
std::string find_top_from(std::string start) {
  while (!start.empty()) {
    if (is_build_top(start)) return start;
    size_t cut = start.find_last_of("\\/");
    if (cut == std::string::npos || cut < 3) break;
    start.resize(cut);
  }
  return std::string();
}

// Resolves the "-p" value into a product folder; false after the failure's message.
bool resolve_product(const char* hint, std::string* out) {
  // A full path with a drive letter is taken as it stands, without a check that it exists.
  if (((hint[0] >= 'a' && hint[0] <= 'z') || (hint[0] >= 'A' && hint[0] <= 'Z')) &&
      hint[1] == ':' && hint[2] == '\\') {
    *out = hint;
    return true;
  }
  // A value with a separator but no drive is joined to the current folder; its existence is not
  // checked either.
  if (strchr(hint, '/') || strchr(hint, '\\')) {
    char cwd[512];
    if (!_getcwd(cwd, sizeof(cwd))) {
      fprintf(stderr, "adb: Couldn't get CWD: %s\n", strerror(errno));
      return false;
    }
    std::string path = std::string(cwd) + "\\" + hint;
    if (path.size() >= 512) {
      fprintf(stderr, "adb: Couldn't assemble path\n");
      return false;
    }
    *out = path;
    return true;
  }
  std::string top;
  const char* env = getenv("ANDROID_BUILD_TOP");
  const char* name = "ANDROID_BUILD_TOP";
  // An empty variable counts as unset, so TOP gets its turn.
  if (!env || !*env) {
    env = getenv("TOP");
    name = "TOP";
  }
  if (env && *env) {
    // A variable that is set but names no build tree ends the search with an error instead of
    // falling back to the folders below.
    if (!is_build_top(env)) {
      fprintf(stderr, "adb: bad %s value \"%s\"\n", name, env);
      return false;
    }
    top = env;
  } else {
    char cwd[512];
    // The current folder and its parents come first; the program's own folder is tried only when
    // they hold no build tree.
    if (_getcwd(cwd, sizeof(cwd))) top = find_top_from(cwd);
    if (top.empty()) {
      char exe[MAX_PATH];
      DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
      // A result equal to MAX_PATH means that the path was cut, so it is not used.
      if (n > 0 && n < MAX_PATH) {
        std::string dir(exe, n);
        top = find_top_from(dir.substr(0, dir.find_last_of("\\/")));
      }
    }
    if (top.empty()) {
      fprintf(stderr, "adb: Couldn't find top of build tree\n");
      return false;
    }
  }
  // A bare name such as generic becomes out\target\product\generic below the top. Of the three
  // forms, only this one must name an existing folder.
  std::string product = top + "\\out\\target\\product\\" + hint;
  if (!is_folder(product)) {
    fprintf(stderr, "adb: Couldn't find a product dir based on \"-p %s\"; \"%s\" doesn't exist\n",
            hint, product.c_str());
    return false;
  }
  *out = product;
  return true;
}

std::string product_file(const char* name) { return product_folder + "\\" + name; }

// "shell:" with the first word, then each further word after a space, in double quotes when it
// is empty or holds a space.
std::string shell_service_text(int count, char** words) {
  std::string service = "shell:";
  // The first word is never quoted, so a whole command passed as one word reaches the device shell
  // unchanged.
  service += words[0];
  for (int i = 1; i < count; i++) {
    service += ' ';
    const char* w = words[i];
    // The words ls, "my dir" and an empty word give shell:ls "my dir" "". Without the quotes the
    // device shell would split the one and lose the other.
    if (*w == 0 || strchr(w, ' ')) {
      service += '"';
      service += w;
      service += '"';
    } else {
      service += w;
    }
  }
  return service;
}

// Runs two copies at once: a new thread sends the standard input to the device while this thread
// writes the device's output to the sink. The function returns when the output ends, without
// waiting for the input thread.
int run_interactive_shell() {
  int fd = connect_service("shell:");
  if (fd < 0) {
    print_error("error: %s\n", last_error_text());
    return 1;
  }
  // The connection is closed by whichever of the two ends last: the input copy may sit in a
  // read of the standard input long after the device ended the shell.
  struct Shared {
    int fd;
    std::atomic<LONG> users;
  };
  // One user is this function, the other the input thread.
  Shared* shared = new Shared{fd, 2};
  auto release = [](Shared* s) {
    // fetch_sub gives the count before the subtraction, so 1 marks the last user, who closes the
    // connection and frees the block.
    if (s->users.fetch_sub(1) == 1) {
      fd_close(s->fd);
      delete s;
    }
  };
  struct Start {
    Shared* shared;
    void (*release)(Shared*);
  };
  // The plus sign turns the lambda, which captures nothing, into the plain function pointer that
  // the field needs. The new thread owns this block once it has started.
  Start* start = new Start{shared, +release};
  auto input_thread = [](void* argument) -> void* {
    Start* s = static_cast<Start*>(argument);
    // An exception must not leave the thread's function, and the release below has to run in
    // either case.
    try {
      copy_shell_input(0, s->shared->fd);
    } catch (...) {
      adb_report_unhandled("the shell input copy");
    }
    // Has to come before the delete, since the pointer to the shared block is read from s.
    s->release(s->shared);
    delete s;
    return nullptr;
  };
  // No thread took over, so its start block is freed and its use of the connection given back
  // here; otherwise the count would never reach zero. The output is still copied.
  if (start_thread(input_thread, start) != 0) {
    delete start;
    release(shared);
  }
  dump_stream(nullptr, fd);
  release(shared);
  return 0;
}

// The emulator console command: the words after "emu", then "quit".
int run_emulator_console(int count, char** words) {
  int port = 0;
  const char* serial = default_target_serial();
  if (serial) {
    // The console port is part of the serial: emulator-5554 gives 5554. A serial of another form
    // fails without a message.
    if (strncmp(serial, "emulator-", 9) != 0) return -1;
    port = atoi(serial + 9);
  } else {
    char* list = query_service("host:devices");
    int found = 0;
    if (list) {
      for (char* line = list; *line;) {
        char* end = strchr(line, '\n');
        if (strncmp(line, "emulator-", 9) == 0) {
          // The port of the last emulator seen is kept, but it is used only when exactly one was
          // found.
          found++;
          port = atoi(line + 9);
        }
        if (!end) break;
        line = end + 1;
      }
      free(list);
    }
    if (found == 0) {
      print_error("error: no emulator detected\n");
      return 1;
    }
    if (found > 1) {
      print_error("error: more than one emulator detected. use -s option\n");
      return 1;
    }
  }
  // Connects straight to the emulator's console port, not through the server.
  int fd = socket_loopback_client(port, SOCK_STREAM);
  if (fd < 0) {
    print_error("error: could not connect to TCP port %d\n", port);
    return 1;
  }
  std::string text;
  // Starts after the word "emu": emu geo fix 1 2 sends "geo fix 1 2", a line end and "quit".
  for (int i = 1; i < count; i++) {
    if (i > 1) text += ' ';
    text += words[i];
  }
  // The added "quit" ends the console session; its answer is not read.
  text += "\nquit\n";
  write_exact(fd, text.data(), (int)text.size());
  fd_close(fd);
  return 0;
}

// Has no way out of its loop: it asks four times a second until the process or thread is ended.
int run_status_window(int kind, const char* serial) {
  char request[1100];
  format_host_command(request, sizeof(request), "get-state", kind, serial);
  std::string last;
  bool shown = false;
  for (;;) {
    Sleep(250);
    char* state = query_service(request);
    // Redraws on the first pass, when the state changed, and on each pass without an answer.
    if (!state || !shown || last != state) {
      // 27 is the escape character: the first sequence clears the screen, the second moves the
      // cursor to the top left.
      printf("%c[2J%c[2H", 27, 27);
      printf("Android Debug Bridge\n");
      printf("State: %s\n", state ? state : "offline");
      fflush(stdout);
      shown = true;
      // A missing answer is remembered as empty text, so the next real state differs from it and
      // is drawn.
      last = state ? state : "";
    }
    free(state);
  }
}

int run_logcat(int kind, const char* serial, int count, char** words) {
  const char* tags = getenv("ANDROID_LOG_TAGS");
  // The filter variable of this computer is handed to the device, where logcat reads it. An unset
  // one is sent as empty text.
  char* quoted = escape_for_shell(tags ? tags : "");
  std::string service = "shell:export ANDROID_LOG_TAGS=\"";
  service += quoted;
  // exec lets logcat take the place of the shell, so no extra shell process stays on the device.
  service += "\" ; exec logcat";
  free(quoted);
  for (int i = 1; i < count; i++) {
    char* w = escape_for_shell(words[i]);
    service += ' ';
    service += w;
    free(w);
  }
  // The result is dropped and the command gives 0 even when no device answered; the error text is
  // then in the output sink.
  run_shell_service(kind, serial, service.c_str());
  return 0;
}

// Declared ahead because command_wait_for runs the rest of its line through it.
int run_commands(int count, char** words, bool persist, bool no_daemon, bool fork_server,
                 int env_port);

// One command line from the command word on, with the options before it and the default target.
struct CommandLine {
  int count;
  char** words;
  // Acted on by command_shell alone; command_wait_for only passes it on.
  bool persist;
  bool no_daemon;
  bool fork_server;
  // 0 when ANDROID_ADB_SERVER_PORT is not set.
  int env_port;
  int kind;
  // Points into the thread's client state; null when no serial was given.
  const char* serial;
};

// Prints a host query's answer as a line; 1 when there is none.
int print_query(const char* request) {
  char* reply = query_service(request);
  if (!reply) return 1;
  // Goes to the C standard output, even when the line has a ">" file or an output sink is in use.
  printf("%s\n", reply);
  fflush(stdout);
  free(reply);
  return 0;
}

// Copies a device service's stream to the output; `failed` when the service cannot be opened.
int dump_service(const char* service, int failed) {
  int fd = connect_service(service);
  if (fd < 0) {
    // The caller picks the failure result: 1 for the device services and -1 for jdwp.
    print_error("error: %s\n", last_error_text());
    return failed;
  }
  dump_stream(output_file, fd);
  fd_close(fd);
  return 0;
}

int command_server(const CommandLine& c) {
  int result;
  // Without "nodaemon" or "fork-server" the server becomes a thread of this process. The port from
  // the environment is used only in the run_server branch.
  if (c.no_daemon || c.fork_server) {
    result = run_server(c.fork_server ? 1 : 0, c.env_port > 0 ? c.env_port : adb_server_port);
  } else {
    result = start_server_thread();
  }
  if (result != 0) print_error("* could not start server *\n");
  return result;
}

int command_devices(const CommandLine&) {
  char* list = query_service("host:devices");
  // Null means that the query failed. With no device the list is an empty string, which counts as
  // success.
  if (!list) return 1;
  if (output_file) {
    fwrite(list, 1, strlen(list), output_file);
    fflush(output_file);
  } else {
    adb_output_sink(list, 0);
  }
  free(list);
  return 0;
}

// connect and disconnect.
int command_connect(const CommandLine& c) {
  const char* cmd = c.words[0];
  // The first letter tells the two words apart.
  bool is_connect = cmd[0] == 'c';
  // connect needs its address, while disconnect may stand alone; its request is then
  // "host:disconnect:" with nothing after the last colon.
  if (is_connect ? c.count != 2 : c.count > 2) {
    print_error(is_connect ? "Usage: adb connect <host>[:<port>]\n"
                           : "Usage: adb disconnect [<host>[:<port>]]\n");
    return 1;
  }
  char request[2200];
  snprintf(request, sizeof(request), "host:%s:%s", cmd, c.count == 2 ? c.words[1] : "");
  return print_query(request);
}

int command_emu(const CommandLine& c) { return run_emulator_console(c.count, c.words); }

int command_shell(const CommandLine& c) {
  // The word alone opens the interactive shell; anything after it is one command for the device.
  if (c.count == 1) return run_interactive_shell();
  std::string service = shell_service_text(c.count - 1, c.words + 1);
  for (;;) {
    int fd = connect_service(service.c_str());
    // A failed connection ends the command at once, unlike run_shell_service, which keeps trying.
    // With "persist" this is also the only way out of the loop.
    if (fd < 0) {
      char line[300];
      snprintf(line, sizeof(line), "error: %s\n", last_error_text());
      adb_log_trace("%s", line);
      adb_output_sink(line, 0);
      return -1;
    }
    dump_stream(output_file, fd);
    fd_close(fd);
    if (!c.persist) return 0;
    fprintf(stderr, "\n- waiting for device -\n");
    Sleep(1000);
    const char* wait[] = {"wait-for-device"};
    // Runs the wait as a command line of its own, with the same target option in front. Its result
    // is not looked at, because the next connect_service shows whether the device is back.
    rerun_with_target(c.kind, c.serial, 1, wait);
  }
}

// kill-server and kill-ruka-server.
int command_kill_server(const CommandLine& c) {
  // Index 5 is the "s" of kill-server or the "r" of kill-ruka-server. connect_service_once is used
  // because connect_service would start a server just to stop it.
  int fd = connect_service_once(c.words[0][5] == 's' ? "host:kill" : "host:killruka");
  if (fd == -1) {
    print_error("* server not running *\n");
    return 1;
  }
  if (fd >= 0) fd_close(fd);
  return 0;
}

// remount, reboot, reboot-bootloader, tcpip, usb and root: a device service with one optional
// argument.
int command_device_service(const CommandLine& c) {
  const char* cmd = c.words[0];
  char request[2200];
  // This word is the one whose service has another name; it asks for the same service as "reboot
  // bootloader".
  if (strcmp(cmd, "reboot-bootloader") == 0) {
    snprintf(request, sizeof(request), "reboot:bootloader");
  } else if (c.count == 2) {
    // tcpip 5555 becomes "tcpip:5555", and remount alone becomes "remount:" with the colon kept.
    snprintf(request, sizeof(request), "%s:%s", cmd, c.words[1]);
  } else {
    snprintf(request, sizeof(request), "%s:", cmd);
  }
  return dump_service(request, 1);
}

int command_bugreport(const CommandLine& c) {
  const char* again[] = {"shell", "bugreport"};
  // The same as "shell bugreport" for this target. The nested line has no ">" of its own, so a
  // file opened for the outer line still receives the report.
  rerun_with_target(c.kind, c.serial, 2, again);
  return 0;
}

// Every word that starts with "wait-for-"; the rest of the line runs once the wait is over.
int command_wait_for(const CommandLine& c) {
  const char* service = c.words[0];
  // The generic word is narrowed to the kind of target. With a serial and no kind it is
  // "wait-for-any", and the "host-serial:" prefix names the device. Other words, such as
  // wait-for-usb, go to the server as typed.
  if (strcmp(service, "wait-for-device") == 0) {
    service = c.kind == kTargetUsb     ? "wait-for-usb"
              : c.kind == kTargetLocal ? "wait-for-local"
                                       : "wait-for-any";
  }
  char request[2200];
  format_host_command(request, sizeof(request), service, c.kind, c.serial);
  // The first status accepts the request; command_service then blocks on the second one, which
  // arrives when the wait is over.
  if (command_service(request) != 0) {
    print_error("error: %s\n", last_error_text());
    return 1;
  }
  if (c.count > 1) {
    // Skips the option parser, so the target, the options and the output file of the outer line
    // stay in force for the rest.
    return run_commands(c.count - 1, c.words + 1, c.persist, c.no_daemon, c.fork_server,
                        c.env_port);
  }
  return 0;
}

int command_forward(const CommandLine& c) {
  char request[2200];
  if (c.serial) {
    // forward tcp:6100 tcp:7100 gives "host:forward:tcp:6100;tcp:7100", or the same after
    // "host-serial:" and the serial. The command table admits exactly three words, so both
    // arguments are present.
    snprintf(request, sizeof(request), "host-serial:%s:forward:%s;%s", c.serial, c.words[1],
             c.words[2]);
  } else {
    const char* prefix = c.kind == kTargetUsb     ? "host-usb"
                         : c.kind == kTargetLocal ? "host-local"
                                                  : "host";
    snprintf(request, sizeof(request), "%s:forward:%s;%s", prefix, c.words[1], c.words[2]);
  }
  if (command_service(request) != 0) {
    print_error("error: %s\n", last_error_text());
    return 1;
  }
  return 0;
}

int command_ls(const CommandLine& c) { return list_remote_dir(c.words[1]); }

// The 0 switches off the package check that push_path can make.
int command_push(const CommandLine& c) { return push_path(c.words[1], c.words[2], 0); }

int command_pull(const CommandLine& c) {
  // Without a local name the copy goes to the current folder.
  return pull_path(c.words[1], c.count == 3 ? c.words[2] : ".");
}

int command_install(const CommandLine& c) {
  return install_package(c.kind, c.serial, c.count, const_cast<const char**>(c.words));
}

int command_uninstall(const CommandLine& c) {
  return uninstall_package(c.kind, c.serial, c.count, const_cast<const char**>(c.words));
}

int command_sync(const CommandLine& c) {
  bool list_only = false;
  const char* which = nullptr;
  for (int i = 1; i < c.count; i++) {
    // "-l" is taken once and only before the folder name: "sync -l data" is accepted, "sync data
    // -l" gets the help.
    if (strcmp(c.words[i], "-l") == 0 && !list_only && which == nullptr) {
      list_only = true;
    } else if (which == nullptr &&
               (strcmp(c.words[i], "system") == 0 || strcmp(c.words[i], "data") == 0)) {
      which = c.words[i];
    } else {
      return usage();
    }
  }
  if (product_folder.empty()) {
    fprintf(stderr, "adb: product directory not specified; use -p or define "
                    "ANDROID_PRODUCT_OUT\n");
    return 1;
  }
  // With no folder named, both are copied, system first; a failure there returns before data is
  // touched.
  if (!which || strcmp(which, "system") == 0) {
    if (sync_directory(product_file("system").c_str(), "/system", list_only) != 0) return 1;
  }
  if (!which || strcmp(which, "data") == 0) {
    if (sync_directory(product_file("data").c_str(), "/data", list_only) != 0) return 1;
  }
  return 0;
}

// get-state and get-serialno.
int command_get_state(const CommandLine& c) {
  char request[2200];
  // The command word is itself the name of the host query.
  format_host_command(request, sizeof(request), c.words[0], c.kind, c.serial);
  return print_query(request);
}

int command_status_window(const CommandLine& c) { return run_status_window(c.kind, c.serial); }

int command_logcat(const CommandLine& c) { return run_logcat(c.kind, c.serial, c.count, c.words); }

int command_ppp(const CommandLine& c) {
  print_error("error: adb %s not implemented on Win32\n", c.words[0]);
  return -1;
}

// For this service connect_service gives 0 or a negative value, never a descriptor, so there is
// nothing to close.
int command_start_server(const CommandLine&) { return connect_service("host:start-server"); }

int command_jdwp(const CommandLine&) { return dump_service("jdwp", -1); }

int command_help(const CommandLine&) {
  // Help that was asked for is a success, so the failure result of usage is dropped.
  usage();
  return 0;
}

int command_version(const CommandLine&) {
  printf("Android Debug Bridge version %d.%d.%d\n", ADB_VERSION_MAJOR, ADB_VERSION_MINOR,
         ADB_SERVER_VERSION);
  fflush(stdout);
  return 0;
}

// The command table: the command word (or, for a prefix entry, its start), how many words the
// line may have with the command word, and the handler. A line outside its counts gets the help.
const int kAnyCount = -1;
// The handlers read their words without checking how many there are, except where a count is
// optional, so min_words must cover each index a handler uses unconditionally.
struct CommandEntry {
  const char* word;
  bool prefix;
  int min_words;
  int max_words;  // kAnyCount for no limit
  int (*run)(const CommandLine&);
};
// Searched from the top, and the first match decides. A new prefix entry would hide any later word
// that starts the same way.
const CommandEntry kCommands[] = {
    {"server", false, 1, kAnyCount, command_server},
    {"devices", false, 1, kAnyCount, command_devices},
    {"connect", false, 1, kAnyCount, command_connect},
    {"disconnect", false, 1, kAnyCount, command_connect},
    {"emu", false, 1, kAnyCount, command_emu},
    {"shell", false, 1, kAnyCount, command_shell},
    {"kill-server", false, 1, kAnyCount, command_kill_server},
    {"kill-ruka-server", false, 1, kAnyCount, command_kill_server},
    {"remount", false, 1, 2, command_device_service},
    {"reboot", false, 1, 2, command_device_service},
    {"reboot-bootloader", false, 1, 2, command_device_service},
    {"tcpip", false, 1, 2, command_device_service},
    {"usb", false, 1, 2, command_device_service},
    {"root", false, 1, 2, command_device_service},
    {"bugreport", false, 1, 1, command_bugreport},
    {"wait-for-", true, 1, kAnyCount, command_wait_for},
    {"forward", false, 3, 3, command_forward},
    {"ls", false, 2, 2, command_ls},
    {"push", false, 3, 3, command_push},
    {"pull", false, 2, 3, command_pull},
    {"install", false, 2, kAnyCount, command_install},
    {"uninstall", false, 2, kAnyCount, command_uninstall},
    {"sync", false, 1, 3, command_sync},
    {"get-state", false, 1, kAnyCount, command_get_state},
    {"get-serialno", false, 1, kAnyCount, command_get_state},
    {"status-window", false, 1, kAnyCount, command_status_window},
    {"logcat", false, 1, kAnyCount, command_logcat},
    {"lolcat", false, 1, kAnyCount, command_logcat},
    {"ppp", false, 1, kAnyCount, command_ppp},
    {"start-server", false, 1, kAnyCount, command_start_server},
    {"jdwp", false, 1, kAnyCount, command_jdwp},
    {"help", false, 1, kAnyCount, command_help},
    {"/?", false, 1, kAnyCount, command_help},
    {"version", false, 1, kAnyCount, command_version},
};

int run_command(int count, char** words, bool persist, bool no_daemon, bool fork_server,
                int env_port) {
  // The line held nothing but options, or nothing at all.
  if (count == 0) return usage();
  // The target comes from the thread's client state, where parse_and_run has just stored it, so a
  // nested run from command_wait_for sees the same one.
  const CommandLine line{count,    words,    persist, no_daemon, fork_server,
                         env_port, default_target_kind(), default_target_serial()};
  const char* cmd = words[0];
  for (const CommandEntry& entry : kCommands) {
    const bool matches = entry.prefix ? strncmp(cmd, entry.word, strlen(entry.word)) == 0
                                      : strcmp(cmd, entry.word) == 0;
    if (!matches) continue;
    if (count < entry.min_words || (entry.max_words != kAnyCount && count > entry.max_words)) {
      return usage();
    }
    return entry.run(line);
  }
  return usage();
}

int run_commands(int count, char** words, bool persist, bool no_daemon, bool fork_server,
                 int env_port) {
  // Handlers build strings and may run out of memory; this turns that into a failed command
  // instead of an exception in the caller.
  try {
    return run_command(count, words, persist, no_daemon, fork_server, env_port);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "adb: out of memory\n");
    return 1;
  }
}

int parse_and_run(int count, char** words) {
  const char* env_product = getenv("ANDROID_PRODUCT_OUT");
  const char* env_serial = getenv("ANDROID_SERIAL");
  const char* env_port_text = getenv("ANDROID_ADB_SERVER_PORT");
  if (env_product && *env_product) product_folder = env_product;
  int env_port = 0;
  if (env_port_text) {
    char* end = nullptr;
    // Base 0 accepts decimal, octal and hex, so 5037 and 0x13ad are the same port.
    long value = strtol(env_port_text, &end, 0);
    // No digits, trailing characters and values below 1 are refused, and the command does not run
    // even if it has no use for the port.
    if (end == env_port_text || *end != 0 || value <= 0) {
      fprintf(stderr,
              "adb: Env var ANDROID_ADB_SERVER_PORT must be a positive number. Got \"%s\"\n",
              env_port_text);
      return usage();
    }
    env_port = (int)value;
  }

  bool no_daemon = false, fork_server = false, persist = false;
  int kind = kTargetAny;
  // The environment gives the default serial; a "-s" below replaces it.
  const char* serial = env_serial;
  // Takes options until the first word that is none of them. In "-s X install -r a.apk" the "-r"
  // is left for the install command.
  while (count > 0) {
    const char* w = words[0];
    if (strcmp(w, "nodaemon") == 0) {
      no_daemon = true;
    } else if (strcmp(w, "fork-server") == 0) {
      fork_server = true;
    } else if (strcmp(w, "persist") == 0) {
      persist = true;
    } else if (strncmp(w, "-p", 2) == 0) {
      const char* hint = w + 2;
      if (*hint == 0) {
        if (count < 2) return usage();
        hint = words[1];
        count--;
        words++;
      }
      std::string resolved;
      if (!resolve_product(hint, &resolved)) {
        fprintf(stderr, "adb: could not resolve \"-p %s\"\n", hint);
        return usage();
      }
      product_folder = resolved;
    } else if (w[0] == '-' && w[1] == 's') {
      // An attached serial must begin with a digit, as in "-s0123"; any other serial has to be a
      // word of its own.
      if (w[2] >= '0' && w[2] <= '9') {
        serial = w + 2;
      } else if (w[2] == 0 && count >= 2) {
        serial = words[1];
        count--;
        words++;
      } else {
        return usage();
      }
    } else if (strcmp(w, "-d") == 0) {
      kind = kTargetUsb;
    } else if (strcmp(w, "-e") == 0) {
      kind = kTargetLocal;
    } else {
      break;
    }
    count--;
    words++;
  }
  // Stored even when nothing was chosen, so the target of the thread's previous command does not
  // carry over. With both a kind and a serial, the serial decides.
  set_default_target(kind, serial);
  return run_commands(count, words, persist, no_daemon, fork_server, env_port);
}

}  // namespace

FILE* adb_output_file(void) { return output_file; }

// The entry for a whole command line, also used by rerun_with_target, so it can be active more
// than once on a thread. Each level puts back the output file it found.
int run_command_words(int count, char** words) {
  FILE* outer_file = output_file;
  FILE* own_file = nullptr;
  for (int i = 0; i < count; i++) {
    // The first word starting with ">" ends the command line; the next word is the file name, and
    // whatever follows is ignored.
    if (words[i][0] == '>') {
      if (i + 1 < count) {
        std::wstring wide;
        // The name is UTF-8. With -1 as the length the count includes the terminator, so n covers
        // the whole converted name.
        int n = MultiByteToWideChar(CP_UTF8, 0, words[i + 1], -1, nullptr, 0);
        if (n > 0) {
          wide.resize(n);
          MultiByteToWideChar(CP_UTF8, 0, words[i + 1], -1, &wide[0], n);
          // Replaces an existing file and writes bytes unchanged, without line end conversion.
          own_file = _wfopen(wide.c_str(), L"w+b");
        }
      }
      // The words from ">" on are hidden from the command even when no file was opened; the output
      // then stays where it went before.
      count = i;
      break;
    }
  }
  // Only a file of its own replaces the current one, so a nested line without ">" goes on writing
  // to the outer file.
  if (own_file) output_file = own_file;
  int result = parse_and_run(count, words);
  if (own_file) {
    fclose(own_file);
    // Put back after the close, so that later output does not go to a closed file.
    output_file = outer_file;
  }
  return result;
}
