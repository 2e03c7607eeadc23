/*
 * Logs the name and computed size of a record that FlatSize::Write refuses.
 */
#include "foundation/flat_size.h"

#include "foundation/debug_log.h"

void ReportRefusedRecord(const char* what, uint64_t bytes) {
  DebugLog("store", "%s of %llu bytes is too large to store\n", what,
           static_cast<unsigned long long>(bytes));
}
