// The cleaning of an archive entry's stored name before it becomes a path. Kept free of
// <windows.h>, so it also builds natively (fuzz/).
#pragma once

#include <string>

inline bool IsNameSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The cleaning applied to stored names: leading drive letters with their colon and leading
// separators are removed, and everything up to and including the last ".." step with the
// separator after it, repeatedly, so that the name can only land below the base folder.
std::wstring CleanEntryName(std::wstring name);
