// Whether a recent PC game hall is installed: the self-update then takes the hall's own update
// package and may start it at once, and the shell's hall link relies on its messages.
#pragma once

#include <cstdint>

// The first hall build whose update package and messages the program relies on.
constexpr uint32_t kNewHallVersion = 30110710;

// HKLM "Software\Halvorn\Pelmar\SYS" "HallDirectory" names the hall's folder; its
// "config\Original\version.ini" holds the build under "version.version".
bool IsNewHallInstalled();
