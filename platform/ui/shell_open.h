// Opening a web address or file with the system's handler, behind a seam: under Wine the real
// one would start the host's browser, so tests put their own handler in its place.
#pragma once

namespace ui {

using ShellOpenHandler = bool (*)(const wchar_t* target);

// Opens target ("open" verb, shown normally); true when the handler started it.
bool ShellOpen(const wchar_t* target);

// Replaces the handler (null restores the system's) and answers the previous one.
ShellOpenHandler SetShellOpenHandler(ShellOpenHandler handler);

}  // namespace ui
