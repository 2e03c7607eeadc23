// Conversions between charset names, narrow texts (system code page unless named) and wide texts
// (UTF-16), and the guesses that decide which conversion a file name or a text needs.
// A conversion that yields nothing gives a text of one NUL character; callers treat it as empty.
#pragma once

#include <string>

namespace Ondrel {

// The code page a charset name selects (letters compared without case); 0 is the system's.
unsigned CodePageOf(const std::string& charset);

void WideToCharset(const std::string& charset, const std::wstring& wide, std::string& narrow);
// Returns the number of wide characters produced (0 when nothing came out).
int CharsetToWide(const std::string& charset, const std::string& narrow, std::wstring& wide);
void WideToUtf8(const std::wstring& wide, std::string& narrow);

void WideToSystem(const std::wstring& wide, std::string& narrow);
void WideToGb2312(const std::wstring& wide, std::string& narrow);
void WideToGbk(const std::wstring& wide, std::string& narrow);
void WideToBig5(const std::wstring& wide, std::string& narrow);
int SystemToWide(const std::string& narrow, std::wstring& wide);
std::string Utf8ToSystem(const std::string& utf8);

// The platform's statistics test for UTF-16 text.
bool LooksLikeUtf16(const std::string& bytes);
// Empty, or every byte between 33 and 127.
bool IsPrintableAscii(const std::string& bytes);
// UTF-8 that was read as Latin-1 and encoded again: many C2 and C3 bytes among the high ones.
bool LooksDoubleEncoded(const std::string& bytes);
// Well-formed UTF-8 with at least one multi-byte sequence; with checkTwoByte, a text made only of
// two-byte sequences counts only when its conversion to the system code page looks clean.
bool IsUtf8(const std::string& bytes, bool checkTwoByte);
std::string UndoDoubleEncoding(const std::string& bytes);

// A text with a declared charset (compared case-sensitively) into the system code page.
std::string DecodeTextByCharset(const std::string& bytes, const std::string& charset);
// A file name or path part of unknown encoding into the system code page.
std::string DecodeFileNamePart(const std::string& bytes);

}  // namespace Ondrel
