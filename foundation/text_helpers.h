// The general functions that are pure text: small string helpers, hexadecimal text, Base64 and
// percent-decoding. Kept free of <windows.h> (general.h includes this), so the parsers that use
// them also build natively.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// ---- Strings ----

// Cuts at every character of delimiters and drops the empty pieces.
std::vector<std::wstring> SplitString(const std::wstring& text, const std::wstring& delimiters);
// Removes the characters of set from both ends, in place.
void Trim(std::string& text, const char* set);
void Trim(std::wstring& text, const wchar_t* set);
// Each byte through the C run time's tolower, in place.
void MakeLower(std::string& text);
// A copy in which only 'A'-'Z' are changed.
std::string ToLowerAscii(const std::string& text);
bool IsHexDigit(int c);
int HexDigitValue(int c);           // 0 for a non-digit
int HexPairValue(int high, int low);
// Two lower-case hexadecimal digits per byte, no separators.
std::string BytesToHex(const void* bytes, size_t length);

// ---- Encoding ----

// Option bits of Base64Encode.
constexpr int kBase64NoPadding = 1;     // no "=" after a short last group
constexpr int kBase64NoLineBreaks = 2;  // otherwise CR LF after every 76 characters (none at the end)
// Standard Base64 (RFC 4648 alphabet), three bytes to four characters.
std::string Base64Encode(const void* bytes, size_t length, int options = 0);

// ---- Decoding ----

// Decodes at most length characters of text (stopping early at a zero) into a buffer of
// length + 1 bytes that the caller releases with free(). A blank counts as '+', characters
// outside the alphabet are skipped, decoding stops at the first '='. Null for a padded text whose
// count of values before the pad leaves 0 or 1 over, and when memory runs out. *decodedLength (when
// given) receives the number of bytes produced.
unsigned char* Base64Decode(const char* text, size_t length, size_t* decodedLength);

// Percent-decoding; a decoded '%' begins a new escape, a pending escape at the end is dropped,
// '+' stays as it is.
std::string UrlDecode(const std::string& text);
