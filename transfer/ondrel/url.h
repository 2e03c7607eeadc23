// A parsed address. Texts are bytes in the system code page; the parser keeps both the decoded
// parts and the raw path and query as they were written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Ondrel {

class Url {
 public:
  Url();
  explicit Url(const std::string& text);

  // An http or ftp address with a host or a path that is safe to put into a request or a
  // command: no control byte in the text or in a decoded part, no blank in the host, a port
  // that fits 16 bits.
  bool isValid() const;
  // The safety part of isValid alone, for the makers of protocol clients.
  bool isSafe() const;
  // The part of path after its last "/"; false (name untouched) when path has no "/".
  bool fileName(std::string& name) const;
  // scheme://host[:port]/
  std::string baseText() const;
  std::string fullText(bool withUserInfo) const;
  std::string encodedText(bool withUserInfo) const;

  uint16_t port;
  uint8_t trailingAmpersand;
  uint8_t plain;
  std::string scheme;
  std::string host;
  std::string path;
  std::vector<std::string> query;
  std::string fragment;
  std::string user;
  std::string password;
  std::string rawPath;
  std::string rawQuery;
  std::string text;

 private:
  void parse();

  // The text named a port above 65535.
  bool portOutOfRange_;
};

// Encoding modes of urlEncode: they differ only in the bytes kept as they are.
enum UrlEncodeMode {
  kEncodeUser = 1,
  kEncodePassword = 2,
  kEncodeHost = 3,
  kEncodePath = 5,
  kEncodeQueryItem = 6,
  kEncodeFragment = 7,
};

// An escaped "%" begins a new escape ("%2541" is "A"); an escape cut short at the end is dropped.
std::string urlDecode(const std::string& text);
void urlDecodeInPlace(std::string& text);
std::string urlEncode(const std::string& text, int mode);
std::string urlEncodeWide(const std::wstring& text);

bool isHexDigit(char c);
// 0-15 for a hexadecimal digit, 0 for any other character.
int hexValue(char c);
char hexPairToByte(char high, char low);
bool isAsciiAlnum(char c);
// The n-th (from 1) occurrence of c in [first, last) after skipping `skip` characters; last when
// there is none.
const char* findNth(const char* first, const char* last, char c, int n, int skip);

}  // namespace Ondrel
