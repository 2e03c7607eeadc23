// Links of the program's own URL scheme, "PELMARMORVANE://" and the Base64 form of a download
// address and descriptor.
#pragma once

#include <string>

// "PELMARMORVANE://", compared without regard to case.
extern const char kSchemePrefix[];

// True when the text begins with the prefix, at its first or (after one quote) second character;
// then one leading and one trailing double quote are removed from the text itself.
bool IsProtocolUrl(std::string& text);
