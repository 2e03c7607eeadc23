#include "logic/page_origin.h"

#include <cstdint>

#include "foundation/deployment_settings.h"

namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;
constexpr size_t kMaxOriginText = 80;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

// Printable ASCII only: anything else in an origin is not the platform's.
bool NarrowAscii(const std::wstring& text, std::string& out) {
  out.clear();
  for (wchar_t c : text) {
    if (c < 0x21 || c > 0x7E) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

// "host" or "host:port" with the scheme's port when none is named.
bool HostAndPort(const std::string& authority, uint16_t defaultPort, std::string& host,
                 uint16_t& port) {
  if (!SplitHostPort(authority, host, port)) return false;
  if (authority.find(':') == std::string::npos) port = defaultPort;
  host = Lower(host);
  return !host.empty();
}

// The scheme (lower case) and the authority of "scheme://authority/..."; false without "//".
bool SplitOrigin(const std::wstring& url, std::string& scheme, std::wstring& authority) {
  const size_t colon = url.find(L':');
  if (colon == std::wstring::npos || url.compare(colon + 1, 2, L"//") != 0) return false;
  if (!NarrowAscii(url.substr(0, colon), scheme)) return false;
  scheme = Lower(scheme);
  const size_t start = colon + 3;
  // A backslash ends the host part as a slash does: the browser reads it so.
  const size_t end = url.find_first_of(L"/?#\\", start);
  authority = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  return true;
}

}  // namespace

bool IsPlatformPage(const std::wstring& url) {
  std::string scheme;
  std::wstring authority;
  if (!SplitOrigin(url, scheme, authority)) return false;
  uint16_t defaultPort = 0;
  if (scheme == "http") {
    defaultPort = kHttpPort;
  } else if (scheme == "https") {
    defaultPort = kHttpsPort;
  } else {
    return false;
  }
  std::string narrow;
  if (!NarrowAscii(authority, narrow) || narrow.find('@') != std::string::npos) return false;
  std::string host, platformHost;
  uint16_t port = 0, platformPort = 0;
  if (!HostAndPort(narrow, defaultPort, host, port)) return false;
  if (!HostAndPort(GetDeploymentSettings().webServer, defaultPort, platformHost, platformPort)) {
    return false;
  }
  return host == platformHost && port == platformPort;
}

std::string PageOriginText(const std::wstring& url) {
  std::string scheme;
  std::wstring authority;
  std::wstring shown = url;
  if (SplitOrigin(url, scheme, authority)) {
    // User information may hold a password: it is not written out.
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos) authority = L"***" + authority.substr(at);
    shown = url.substr(0, url.find(L':') + 3) + authority;
  }
  std::string out;
  for (wchar_t c : shown) {
    if (out.size() >= kMaxOriginText) break;
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return out.empty() ? "(no page)" : out;
}
