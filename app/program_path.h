// Paths below the running program's folder.
#pragma once

#include <string>

namespace app {

// The program's folder joined to a relative path with exactly one backslash, whether or not the
// path begins with one ("\image\a.png" and "image\a.png" name the same file).
std::wstring MakeProgramPath(const wchar_t* relativePath);

}  // namespace app
