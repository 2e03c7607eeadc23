// The windows' settings: section "UIConfig" of "\config\MorvaneCfg.ini" beside the program, read
// and written with the system's profile functions, whose key names match without surrounding
// blanks.
#pragma once

namespace app {

// The key's value as a decimal number; defaultValue when the file or the key is missing.
int ReadUIConfigInt(const wchar_t* key, int defaultValue);
// Writes the key ("1", "0", ...); the config folder is made when it is missing. Not checked by
// the callers: a setting that cannot be written is simply not kept.
bool WriteUIConfigString(const wchar_t* key, const wchar_t* value);

}  // namespace app
