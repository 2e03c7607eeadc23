// The native build's host log: the debug-bridge host's log writes nothing in the program either.
#include "adb/host/adb_log.h"

void adb_log_write(int, int, int, const char*, ...) {}
