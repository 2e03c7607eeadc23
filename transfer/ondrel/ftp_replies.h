// Reply parsing of the FTP client, with bounds: no text of a server reaches a fixed buffer.
// Kept free of <windows.h>.
#pragma once

#include <cstdint>
#include <string>

namespace Ondrel {
namespace ftp {

// The number a reply line begins with, when it reads as an unsigned 16-bit value.
bool LeadingCode(const std::string& line, uint16_t& code);
// The line is the last of its reply: a code of 101 to 999 and a fourth character that is not '-'.
bool IsFinalReplyLine(const std::string& line);
// "213 <size>": the code and the size, both read.
bool ParseSizeReply(const std::string& reply, uint64_t& size);
// A listing line: permissions, link count, owner, group and the size as its fifth field.
bool ParseListingSize(const std::string& line, uint64_t& size);
// "227 ...(h1,h2,h3,h4,p1,p2)": the port of the data connection.
bool ParsePassivePort(const std::string& reply, uint16_t& port);

}  // namespace ftp
}  // namespace Ondrel
