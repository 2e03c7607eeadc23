// What the login window hands to the sign-on component for a typed password.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The password in the GBK code page (936): ASCII characters as they are up to the first other
// character, the rest through the system's conversion (each character below 128 as it is and any
// other as '?' when that conversion fails).
std::string PasswordToGbk(const std::wstring& password);

// The MD5 of the password's first 16 GBK bytes. The converted bytes are wiped before returning.
std::array<uint8_t, 16> LoginPasswordDigest(const std::wstring& password);
