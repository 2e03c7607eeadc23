// The program's debug lines, all through one road to the system debug output (as Wine's debug
// channels: an area and a printf format). The format carries its own line end.
#pragma once

// "Morvane <area>: " and the formatted text, at most 511 characters in all.
void DebugLog(const char* area, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line as it is: the few lines whose text is fixed without the area prefix.
void DebugText(const char* line);

// Where the lines also go (tests watch them); returns the previous sink.
using DebugSink = void (*)(const char* line);
DebugSink SetDebugSink(DebugSink sink);
