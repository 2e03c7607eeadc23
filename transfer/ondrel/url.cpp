/*
 * Takes an address text apart into public fields and builds address texts again from those fields.
 * The constructor keeps the whole text and runs the parser once; after that callers may change a
 * field, and the text builders and checks read its current value. Splitting comes before decoding,
 * so an escaped separator cannot move a boundary. Path, host, user information and fragment are
 * held decoded, while the query items stay as written, which is why the encoder treats them
 * differently.
 */
#include "transfer/ondrel/url.h"

#include <cstring>

#include "foundation/text_helpers.h"
#include "transfer/ondrel/charset.h"

namespace Ondrel {

namespace {

// Bytes that clear `plain`: "%" and, taken as a signed char, anything below 0x21.
bool HasNonPlainByte(const std::string& text) {
  // Bytes from 0x80 up are negative as signed chars, so they count as non-plain along with blanks
  // and control bytes.
  for (char c : text) {
    if (c == '%' || static_cast<signed char>(c) < 0x21) return true;
  }
  return false;
}

bool HasControlByte(const std::string& text) {
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// What "%u" reads at the start of a text: blanks, an optional sign, then digits. False when no
// digit is there; *tooBig when the digits (taken unsigned) exceed 16 bits.
bool ReadPortNumber(const std::string& text, uint16_t* port, bool* tooBig) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  unsigned long long value = 0;
  bool huge = false;
  // The huge mark stays set once the digits pass 32 bits, so a later wrap of value cannot make a
  // long number look small.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > 0xFFFFFFFFull) huge = true;
  }
  uint32_t read = static_cast<uint32_t>(huge ? 0xFFFFFFFFu : value);
  // A minus sign wraps as it does for an unsigned read: "-1" becomes 0xFFFFFFFF, giving port 65535
  // with tooBig set, while "-0" is an ordinary 0. Likewise "70000" leaves 4464 in the port and
  // sets tooBig.
  if (negative) read = 0u - read;
  *port = static_cast<uint16_t>(read & 0xFFFF);
  *tooBig = huge || read > 0xFFFF || (negative && value != 0);
  return true;
}

void PrependSlash(std::string& text) {
  if (text.empty() || text[0] != '/') text.insert(text.begin(), '/');
}

const char kHexDigits[] = "0123456789ABCDEF";

void AppendEscape(std::string& out, unsigned char b) {
  out += '%';
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

}  // namespace

Url::Url() : Url(std::string()) {}

Url::Url(const std::string& whole)
    : port(0), trailingAmpersand(0), plain(1), text(whole), portOutOfRange_(false) {
  parse();
}

void Url::parse() {
  std::string work = text;

  // A colon ends a scheme only when it stands before the first slash, so "/a:b" has none.
  size_t colon = work.find(':');
  if (colon != std::string::npos && colon < work.find('/')) {
    scheme = ToLowerAscii(work.substr(0, colon));
    work.erase(0, colon + 1);
  }

  // The fragment goes before the query is looked for, so a "?" behind the "#" stays part of the
  // fragment.
  size_t hash = work.find('#');
  if (hash != std::string::npos) {
    fragment = work.substr(hash + 1);
    work.erase(hash);
  }

  size_t question = work.find('?');
  if (question != std::string::npos) {
    rawQuery = work.substr(question + 1);
    work.erase(question);
    // "a&b&" yields the items "a" and "b" with no empty third one; this flag lets the builders put
    // the last "&" back. An empty item in the middle, as in "a&&b", is kept.
    if (!rawQuery.empty() && rawQuery.back() == '&') trailingAmpersand = 1;
    size_t start = 0;
    for (size_t amp; (amp = rawQuery.find('&', start)) != std::string::npos; start = amp + 1)
      query.push_back(rawQuery.substr(start, amp - start));
    if (start < rawQuery.size()) query.push_back(rawQuery.substr(start));
  }

  if (work.size() >= 3 && work.compare(0, 2, "//") == 0) {
    work.erase(0, 2);
    size_t slash = work.find('/');
    host = work.substr(0, slash);
    work.erase(0, slash == std::string::npos ? work.size() : slash);

    size_t at = host.find('@');
    if (at != std::string::npos) {
      // Only a colon before the "@" separates a password. In "u@h:80" the colon belongs to the
      // port, so all of "u" is the user.
      size_t sep = host.find(':');
      if (sep != std::string::npos && sep < at) {
        user = host.substr(0, sep);
        password = host.substr(sep + 1, at - sep - 1);
      } else {
        user = host.substr(0, at);
      }
      host.erase(0, at + 1);
    }

    // The port is cut from the host only when a number can be read behind the last colon; "h:abc"
    // stays whole as the host and port remains 0.
    size_t last = host.rfind(':');
    if (last != std::string::npos && last + 1 < host.size()) {
      uint16_t number = 0;
      bool tooBig = false;
      if (ReadPortNumber(host.substr(last + 1), &number, &tooBig)) {
        port = number;
        portOutOfRange_ = tooBig;
        host.erase(last);
      }
    }
  }

  rawPath = work;
  // This must look at the raw parts, since decoding below removes the escapes it searches for.
  if (HasNonPlainByte(rawPath) || HasNonPlainByte(rawQuery) || HasNonPlainByte(fragment)) plain = 0;

  urlDecodeInPlace(fragment);
  urlDecodeInPlace(host);
  urlDecodeInPlace(work);
  urlDecodeInPlace(user);
  urlDecodeInPlace(password);
  path = work;

  // Both paths begin with "/" from here on, even when the address ended right after the host.
  PrependSlash(rawPath);
  PrependSlash(path);
}

bool Url::isSafe() const {
  // The mark comes from parsing alone; assigning port afterwards does not clear it.
  if (portOutOfRange_) return false;
  if (host.find(' ') != std::string::npos) return false;
  // Decoded parts reach request lines, headers and FTP commands as they are.
  return !HasControlByte(text) && !HasControlByte(host) && !HasControlByte(path) &&
         !HasControlByte(user) && !HasControlByte(password) && !HasControlByte(fragment);
}

bool Url::isValid() const {
  if (host.empty() && path.empty()) return false;
  if (scheme != "http" && scheme != "ftp") return false;
  return isSafe();
}

bool Url::fileName(std::string& name) const {
  // The decoded path is searched, so "/a%2Fb" gives "b". A path ending in "/" gives an empty name
  // and still returns true.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  name = path.substr(slash + 1);
  return true;
}

std::string Url::baseText() const {
  std::string out = scheme + "://" + host;
  if (port != 0) out += ":" + std::to_string(port);
  return out + "/";
}

// Decoded parts are written without escaping, so parsing the result again can split it
// differently: a path "/a#b" would lose "#b" to the fragment.
std::string Url::fullText(bool withUserInfo) const {
  std::string out = scheme + "://";
  if (withUserInfo && !user.empty()) {
    out += user;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port != 0) out += ":" + std::to_string(port);
  out += path;
  if (!query.empty()) {
    out += "?";
    for (size_t i = 0; i < query.size(); ++i) {
      if (i > 0) out += "&";
      out += query[i];
    }
    if (trailingAmpersand) out += "&";
  }
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::string Url::encodedText(bool withUserInfo) const {
  std::string out = scheme + "://";
  if (withUserInfo && !user.empty()) {
    // A backslash in the user name is written as it is and the halves around it are encoded
    // separately; encoding the whole name would turn it into "%5C".
    size_t backslash = user.find('\\');
    if (backslash != std::string::npos) {
      out += urlEncode(user.substr(0, backslash), kEncodeHost);
      out += "\\";
      out += urlEncode(user.substr(backslash + 1), kEncodeUser);
    } else {
      out += urlEncode(user, kEncodeUser);
    }
    if (!password.empty()) out += ":" + urlEncode(password, kEncodePassword);
    out += "@";
  }
  out += urlEncode(host, kEncodeHost);
  if (port != 0) out += ":" + std::to_string(port);
  out += urlEncode(path, kEncodePath);
  if (!query.empty()) {
    out += "?";
    for (size_t i = 0; i < query.size(); ++i) {
      if (i > 0) out += "&";
      out += urlEncode(query[i], kEncodeQueryItem);
    }
    if (trailingAmpersand) out += "&";
  }
  if (!fragment.empty()) out += "#" + urlEncode(fragment, kEncodeFragment);
  return out;
}

std::string urlDecode(const std::string& text) { return UrlDecode(text); }

void urlDecodeInPlace(std::string& text) { text = urlDecode(text); }

std::string urlEncode(const std::string& text, int mode) {
  // The zero byte is tested separately below because strchr also finds the terminator of this
  // list.
  static const char kKept[] = "$-_.+!*'(),/";
  std::string out;
  out.reserve(text.size() * 3);
  bool trailByteNext = false;
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    // This test has to come before the one for letters and digits: the bytes B0 41 become
    // "%B0%41", not "%B0A".
    if (trailByteNext) {
      // The second byte of a double-byte character is escaped whatever it is.
      AppendEscape(out, b);
      trailByteNext = false;
    } else if (isAsciiAlnum(c)) {
      out += c;
    } else if (mode == kEncodeQueryItem) {
      // Query items were never decoded, so only blanks are escaped; escaping their "%" would
      // encode them twice.
      if (c == ' ') {
        AppendEscape(out, b);
      } else {
        out += c;
      }
    } else if ((b != 0 && std::strchr(kKept, c) != nullptr) || (mode == kEncodePath && c == '@')) {
      out += c;
    } else {
      AppendEscape(out, b);
      if (b > 0x9F) trailByteNext = true;
    }
  }
  return out;
}

std::string urlEncodeWide(const std::wstring& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Units below 256 pass through as single bytes with no escaping, blanks and "%" included; only
    // wider ones become escaped UTF-8, so U+4E2D gives "%E4%B8%AD".
    if (text[i] < 256) {
      out += static_cast<char>(text[i] & 0xFF);
      ++i;
      continue;
    }
    // A run of wider units is converted at once, so that surrogate pairs stay whole.
    size_t end = i;
    while (end < text.size() && text[end] >= 256) ++end;
    std::string utf8;
    WideToUtf8(text.substr(i, end - i), utf8);
    for (char c : utf8) AppendEscape(out, static_cast<unsigned char>(c));
    i = end;
  }
  return out;
}

bool isHexDigit(char c) { return IsHexDigit(static_cast<unsigned char>(c)); }

int hexValue(char c) { return HexDigitValue(static_cast<unsigned char>(c)); }

char hexPairToByte(char high, char low) {
  return static_cast<char>(
      HexPairValue(static_cast<unsigned char>(high), static_cast<unsigned char>(low)));
}

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const char* findNth(const char* first, const char* last, char c, int n, int skip) {
  // Rejecting a skip outside the range here keeps the pointer below from being formed past the
  // end.
  if (n < 1 || skip < 0 || skip >= last - first) return last;
  for (const char* p = first + skip; p < last; ++p) {
    // n falls only on a match: in "a/b/c" with n = 2 and no skip, the "/" at index 3 is returned.
    if (*p == c && --n == 0) return p;
  }
  return last;
}

}  // namespace Ondrel
