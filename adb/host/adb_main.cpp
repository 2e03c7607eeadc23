// The client entry. It lives alone here so that programs which use only the system layer need
// no command-line parser.
#include "adb/host/adb_host.h"

int adb(int argc, char** argv) {
  adb_trace_init();
  adb_host_locks_init();
  if (argc < 1) return run_command_words(0, argv);
  return run_command_words(argc - 1, argv + 1);
}
