#include "foundation/flat_size.h"

#include <windows.h>

#include <cstdio>

void ReportRefusedRecord(const char* what, uint64_t bytes) {
  char line[160];
  std::snprintf(line, sizeof line, "Morvane %s of %llu bytes is too large to store\n", what,
                static_cast<unsigned long long>(bytes));
  OutputDebugStringA(line);
}
