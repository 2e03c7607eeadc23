// Conversions between UTF-8, the system (ANSI) code page and wide text, declared without
// <windows.h> (general.h includes this; general_text.cpp implements them), so that parsers which
// convert also build natively.
#pragma once

#include <string>

// UTF-8 to the ANSI code page, in place; unchanged and false when the text cannot be converted.
bool Utf8ToAnsi(std::string& text);
std::string CStringToUtf8(const std::wstring& text);
std::string CStringToAnsi(const std::wstring& text);   // converts the whole stored length
std::wstring AnsiToCString(const std::string& text);   // converts the whole stored length
