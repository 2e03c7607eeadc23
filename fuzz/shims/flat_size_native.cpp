// The native build's stand-in for foundation/flat_size.cpp, whose debug line goes through the
// program's log: a refused record says nothing here.
#include "foundation/flat_size.h"

void ReportRefusedRecord(const char*, uint64_t) {}
