// What the HTTP client reads from an answer's texts: the status line, the file name of a
// Content-Disposition, a Refresh target and decimal header values. Pure text, kept free of
// <windows.h>; HttpClient's static members of the same names forward here.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Ondrel {

using HeaderMap = std::map<std::string, std::string>;
// The value of a header of a parsed response (names are lower-case there); empty when absent.
std::string HeaderValue(const HeaderMap& headers, const char* name);

constexpr uint64_t kUnknownSize = ~static_cast<uint64_t>(0);

// A header value that reads as a decimal number: leading blanks, then digits (what follows them
// is ignored); false without digits or above 64 bits.
bool ReadDecimalText(const std::string& text, uint64_t& value);

namespace http {

// The status code; version = major << 16 | minor.
int ParseStatusLine(const std::string& line, int& version);
// The "filename" of the Content-Disposition header, percent-decoded; false when there is none.
bool FileNameFromDisposition(const HeaderMap& headers, std::string& name);
// The "url=" part of a Refresh header value; empty when there is none.
std::string RefreshTarget(const std::string& value);
// The leading hexadecimal digits of a chunk-size line (an extension after them is ignored);
// false without a digit or when the size does not fit 32 bits.
bool ParseChunkSize(const std::string& line, uint32_t& size);

// Text helpers the client shares with them.
bool EqualsNoCase(const std::string& a, const char* b);
std::string TrimLeading(const std::string& text, const char* characters);
std::string TrimTrailing(const std::string& text, const char* characters);

}  // namespace http

}  // namespace Ondrel
