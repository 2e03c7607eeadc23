/*
 * Composes HTTP requests, writes them to a socket and interprets the headers of the answers. A
 * builder fills the header map and returns the request line; SendRequest joins both for the wire
 * and gives back a masked copy for display. What an answer brings feeds the next request: its
 * cookies go through addHeader into cookies_, and ResolveLocation turns its redirect text into a
 * URL. variant_ selects how the request target is spelt and whether the media form of the headers
 * is used.
 */
#include "transfer/ondrel/http_client.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "foundation/general.h"
#include "foundation/mimsa_lock.h"
#include "transfer/ondrel/base64.h"
#include "transfer/ondrel/charset.h"
#include "transfer/ondrel/exception.h"
#include "transfer/ondrel/file_types.h"
#include "transfer/ondrel/http_text.h"
#include "transfer/ondrel/thread_listener.h"

namespace Ondrel {

namespace {

constexpr uint32_t kFormBits = 3;
constexpr uint32_t kMediaBit = 4;
constexpr char kMediaAgent[] = "NSPlayer/9.0.0.3265 WMFSDK/9.0";
constexpr char kMask[] = "******";

using http::EqualsNoCase;
using http::TrimLeading;
using http::TrimTrailing;

// A value that would end its header line early (or start another) is not written.
bool FitsHeaderLine(const std::string& text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// Valid UTF-8 or UTF-16 text converted to the system code page; anything else as it is.
std::string ToSystemCodePage(const std::string& text) {
  if (IsUtf8(text, false)) return Utf8ToSystem(text);
  if (LooksLikeUtf16(text)) return DecodeTextByCharset(text, "utf-16");
  return text;
}

std::string JoinQuery(const Url& url, int mode) {
  if (url.query.empty()) return std::string();
  std::string out = "?";
  for (size_t i = 0; i < url.query.size(); ++i) {
    if (i > 0) out += "&";
    // Items are encoded one at a time, so the "&" between them stays a separator. Mode 0 writes
    // them unencoded.
    out += mode == 0 ? url.query[i] : urlEncode(url.query[i], mode);
  }
  if (url.trailingAmpersand) out += "&";
  return out;
}

// The URL text as given, without its user information (which never goes into a request line).
std::string TextWithoutUserInfo(const Url& url) {
  const std::string& text = url.text;
  size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  size_t authority = scheme + 3;
  size_t end = text.find_first_of("/?#", authority);
  if (end == std::string::npos) end = text.size();
  size_t at = text.find('@', authority);
  if (at == std::string::npos || at >= end) return text;
  return text.substr(0, authority) + text.substr(at + 1);
}

std::string CookieText(const std::vector<std::pair<std::string, std::string>>& cookies,
                       bool masked) {
  std::string out;
  for (size_t i = 0; i < cookies.size(); ++i) {
    if (i > 0) out += "; ";
    out += cookies[i].first + "=" + (masked ? std::string(kMask) : cookies[i].second);
  }
  return out;
}

// "Basic xyz" becomes "Basic ******": the scheme stays readable.
std::string MaskCredentials(const std::string& value) {
  size_t space = value.find(' ');
  // Without a space no scheme can be told from the secret, so the whole value is masked.
  if (space == std::string::npos) return kMask;
  return value.substr(0, space + 1) + kMask;
}

std::string MaskCookieHeader(const std::string& value) {
  std::string out;
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t end = value.find(';', pos);
    if (end == std::string::npos) end = value.size();
    std::string piece = value.substr(pos, end - pos);
    size_t eq = piece.find('=');
    // Names stay readable: "a=1; b=2" becomes "a=******; b=******". A piece without "=" is copied
    // unchanged.
    out += eq == std::string::npos ? piece : piece.substr(0, eq + 1) + kMask;
    if (end == value.size()) break;
    out += ";";
    pos = end + 1;
  }
  return out;
}

}  // namespace

HttpClient::HttpClient(const Url& url, const StopFlag* stopFlag)
    : ProtocolClient(url, stopFlag),
      server_(url.host, url.port != 0 ? url.port : (url.scheme == "http" ? 80 : 0), false) {}

HttpClient::HttpClient(const Url& url, const InetAddress& proxy, const StopFlag* stopFlag)
    : ProtocolClient(url, stopFlag), server_(proxy), viaProxy_(1) {}

HttpClient::~HttpClient() { CloseConnection(); }

int32_t HttpClient::lastStatus() { return statusCode_; }

void HttpClient::addHeader(const std::string& name, const std::string& value) {
  // TakeCookies passes the pieces of a Set-Cookie value through here too, so its path attribute is
  // dropped at this point. A name that is already present gets a second pair; the older one is not
  // replaced.
  if (EqualsNoCase(name, "path")) return;
  if (!FitsHeaderLine(name) || !FitsHeaderLine(value)) return;
  cookies_.emplace_back(name, value);
}

void HttpClient::clearHeaders() { cookies_.clear(); }

void HttpClient::setReferer(const std::string& text) {
  if (text.empty() || EqualsNoCase(text, "about:blank")) return;
  if (!FitsHeaderLine(text)) return;
  // Parsing serves as a filter: text without a scheme, or naming a dotted address or localhost, is
  // refused. Each refusal leaves the earlier referer_ in place.
  Url parsed(text);
  if (parsed.scheme.empty()) return;
  if (InetAddress::isDottedAddress(parsed.host) || EqualsNoCase(parsed.host, "localhost")) return;
  referer_ = text;
}

Url HttpClient::finalUrl() { return redirectUrl_; }

void HttpClient::GetStatus(uint64_t& size, uint8_t& resumable, std::string& fileName,
                           Url& finalUrl, int& fileClass) {
  // Held until the class is chosen, so code that changes these fields under the same lock cannot
  // mix two states into one answer.
  mimsa::lock::scoped_lock<> guard(lock_);
  size = totalSize_;
  resumable = resumable_;
  fileName = fileName_;
  finalUrl = responseUrl_;
  // The first match wins. A web page needs a text content type as well as a fitting name, and a
  // torrent needs one of two content flags; the classes between go by name alone.
  if (isText_ && IsWebPageExt(fileName_)) {
    fileClass = kFileClassWebPage;
  } else if (IsArchiveFile(fileName_)) {
    fileClass = kFileClassArchive;
  } else if (IsTextFile(fileName_)) {
    fileClass = kFileClassText;
  } else if (IsImageFile(fileName_)) {
    fileClass = kFileClassImage;
  } else if (IsMediaFile(fileName_)) {
    fileClass = kFileClassMedia;
  } else if ((isTorrent_ || isBinary_) && IsTorrentFile(fileName_)) {
    fileClass = kFileClassTorrent;
  } else {
    fileClass = kFileClassNone;
  }
}

void HttpClient::resolveServerAddress(uint32_t preferredAddress) {
  server_.resolve(preferredAddress);
}

uint32_t HttpClient::serverAddress() { return server_.ipAddress(); }

void HttpClient::setHeaderMap(const HeaderMap& headers) { extraHeaders_ = headers; }

void HttpClient::notify(const std::string& text) {
  if (listener_ == nullptr) return;
  RequestInfo info;
  info.kind = kInfoProtocolText;
  // The pointer refers to the caller's string, so a listener that wants the text after the call
  // must copy it.
  info.text = text.c_str();
  listener_->onRequest(url_, &info);
}

// ---- User-Agent -----------------------------------------------------------------------------

std::string HttpClient::ComposeUserAgent(const UserAgentParts& parts) {
  std::string out = "Mozilla/4.0 (compatible; MSIE ";
  if (parts.haveIeVersion) {
    size_t first = parts.ieVersion.find('.');
    // The version is cut at its second dot: "8.0.6001.18702" gives "8.0". With fewer than two dots
    // it is used whole.
    size_t second = first == std::string::npos ? first : parts.ieVersion.find('.', first + 1);
    out += second == std::string::npos ? parts.ieVersion : parts.ieVersion.substr(0, second);
  } else {
    out += "6.0";
  }
  if (!parts.haveOsVersion) {
    out += "; Windows NT 5.1";
  } else if (parts.platformId == VER_PLATFORM_WIN32_WINDOWS) {
    out += parts.minor != 0 ? "; Windows 98" : "; Windows 95";
  } else if (parts.platformId == VER_PLATFORM_WIN32_NT && parts.major == 4) {
    out += "; Windows NT";
  } else {
    out += "; Windows NT " + std::to_string(parts.major) + "." + std::to_string(parts.minor);
  }
  bool any = false;
  for (const std::string& name : parts.postPlatform) {
    if (name.empty()) continue;
    out += "; " + name;
    any = true;
  }
  // The fixed token is a substitute for missing registry names; one non-empty name is enough to
  // leave it out.
  if (!any) out += "; .NET CLR 3.5.20706";
  return out + ")";
}

namespace {

// Appends to names, so the two registry roots can be read into one list. The value names
// themselves are the tokens; their data is not asked for. A key that cannot be opened adds
// nothing.
void ReadValueNames(HKEY root, std::vector<std::string>& names) {
  HKEY key;
  if (RegOpenKeyExA(root,
                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\\"
                    "User Agent\\Post Platform",
                    0, KEY_READ, &key) != ERROR_SUCCESS)
    return;
  for (DWORD index = 0;; ++index) {
    // A registry value name has at most 16,383 characters, which leaves room for the closing NUL.
    char name[16384];
    // The call overwrites length with the size of the name it found, so the full buffer size must
    // be set again on every pass.
    DWORD length = sizeof(name);
    LONG rc = RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
}

}  // namespace

HttpClient::UserAgentParts HttpClient::ReadUserAgentParts() {
  UserAgentParts parts;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", 0, KEY_READ,
                    &key) == ERROR_SUCCESS) {
    char value[256];
    DWORD type = 0;
    // One byte is held back because a registry string may be stored without its NUL: value[length]
    // then stays inside the buffer even at 255 bytes. Longer data makes the query fail, and
    // haveIeVersion stays false.
    DWORD length = sizeof(value) - 1;
    if (RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE*>(value),
                         &length) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      value[length] = '\0';
      parts.ieVersion = value;
      parts.haveIeVersion = true;
    }
    RegCloseKey(key);
  }
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof(version));
  // GetVersionExA identifies the structure by this size and fails when it is not set.
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExA(&version)) {
    parts.haveOsVersion = true;
    parts.platformId = version.dwPlatformId;
    parts.major = version.dwMajorVersion;
    parts.minor = version.dwMinorVersion;
  }
  ReadValueNames(HKEY_LOCAL_MACHINE, parts.postPlatform);
  ReadValueNames(HKEY_CURRENT_USER, parts.postPlatform);
  return parts;
}

std::string HttpClient::UserAgent(bool media) {
  if (media) return kMediaAgent;
  // Built once for the whole process, on first need.
  static const std::string browser = ComposeUserAgent(ReadUserAgentParts());
  return browser;
}

// ---- Requests -------------------------------------------------------------------------------

std::string HttpClient::RequestTarget(const Url& url, bool viaProxy) const {
  // The low two bits pick the spelling of the same URL: 0 sends the raw text, 1 the encoded text,
  // 2 the unencoded text in the system code page, 3 a path encoded from wide characters. A proxy
  // gets a whole URL where a server gets path and query; through a proxy, 1 and 3 give the same
  // result.
  switch (variant_ & kFormBits) {
    case 0:
      if (viaProxy) return TextWithoutUserInfo(url);
      return url.rawQuery.empty() ? url.rawPath : url.rawPath + "?" + url.rawQuery;
    case 1:
      if (viaProxy) return url.encodedText(false);
      return urlEncode(url.path, kEncodePath) + JoinQuery(url, kEncodeQueryItem);
    case 2:
      if (viaProxy) return ToSystemCodePage(url.fullText(false));
      return ToSystemCodePage(url.path) + JoinQuery(url, 0);
    default: {
      if (viaProxy) return url.encodedText(false);
      std::wstring wide;
      SystemToWide(ToSystemCodePage(url.path), wide);
      // A conversion that gave nothing leaves one NUL character.
      if (wide.size() == 1 && wide[0] == L'\0') wide.clear();
      return urlEncodeWide(wide) + JoinQuery(url, kEncodeQueryItem);
    }
  }
}

// Entries are assigned by name into the caller's map, which is not cleared first, so the order of
// the steps decides who wins. The call can also change the object: it may fill referer_.
std::string HttpClient::BuildGetRequest(const Url& url, uint64_t start, bool get, bool viaProxy,
                                        HeaderMap& headers, std::string& fileName,
                                        const std::string& authorization,
                                        const std::string& proxyAuthorization) {
  headers["Host"] = url.port != 0 ? url.host + ":" + std::to_string(url.port) : url.host;
  size_t slash = url.path.rfind('/');
  // "/a/b.zip" gives "b.zip", while "/a/" leaves nothing after the slash and takes the default
  // name.
  fileName = slash == std::string::npos ? url.path : url.path.substr(slash + 1);
  if (fileName.empty()) fileName = "index.html";
  headers["Accept"] = "*/*";
  // A start of 500 asks for "bytes=500-", that is, everything from there on. From 0 no range is
  // sent, and a plain 200 is then acceptable to CheckRange.
  if (start != 0) headers["Range"] = "bytes=" + std::to_string(start) + "-";
  if (!authorization.empty()) headers["Authorization"] = authorization;
  if (!proxyAuthorization.empty()) headers["Proxy-Authorization"] = proxyAuthorization;
  if (!cookies_.empty()) headers["Cookie"] = CookieText(cookies_, false);
  bool media = (variant_ & kMediaBit) != 0;
  // The media player's text needs both the variant bit and a media extension. The bit alone is
  // enough to suppress the Referer below.
  headers["User-Agent"] = UserAgent(media && IsMediaExtension(fileName));
  if (!media) {
    if (!referer_.empty()) {
      headers["Referer"] = referer_;
    } else if (!url.host.empty() && !InetAddress::isDottedAddress(url.host)) {
      // The derived text is stored, not just sent, so later GET and POST requests of this object
      // repeat it until setReferer replaces it.
      referer_ = url.baseText();
      headers["Referer"] = referer_;
    }
  }
  const char* cache = cachePrivate_ ? "private" : "no-cache";
  headers["Pragma"] = cache;
  headers["Cache-Control"] = cache;
  if (viaProxy) {
    headers["Proxy-Connection"] = "Keep-Alive";
  } else {
    headers["Connection"] = keepAlive_ ? "Keep-Alive" : "close";
  }
  for (const auto& extra : extraHeaders_) {
    if (extra.first.empty() || extra.second.empty()) continue;
    // A colon inside a name would move the point where the name ends, so such a pair is skipped
    // along with those that would break the line.
    if (!FitsHeaderLine(extra.first) || !FitsHeaderLine(extra.second) ||
        extra.first.find(':') != std::string::npos)
      continue;
    // Written last, so a caller's header replaces one of the same name set above, Host and Range
    // included.
    headers[extra.first] = extra.second;
  }
  return std::string(get ? "GET " : "HEAD ") + RequestTarget(url, viaProxy) + " HTTP/1.1";
}

std::string HttpClient::BuildPostRequest(const Url& url, const std::string& uploadPath,
                                         uint64_t start, uint64_t end, HeaderMap& headers) {
  headers["Host"] = url.port != 0 ? url.host + ":" + std::to_string(url.port) : url.host;
  headers["Accept"] = "*/*";
  // The body runs from start up to but not including end: 100 and 1100 give 1000. The subtraction
  // is unsigned, so start must not exceed end.
  headers["Content-Length"] = std::to_string(end - start);
  if (!cookies_.empty()) headers["Cookie"] = CookieText(cookies_, false);
  headers["User-Agent"] = UserAgent(false);
  if (!uploadPath.empty() && FitsHeaderLine(uploadPath)) {
    size_t backslash = uploadPath.rfind('\\');
    // What follows the last backslash is sent, which keeps the local folder out of the request.
    std::string name = backslash == std::string::npos ? uploadPath : uploadPath.substr(backslash + 1);
    headers["Content-Disposition"] = "filename=\"" + name + "\"";
  }
  if (!referer_.empty()) headers["Referer"] = referer_;
  headers["Pragma"] = "no-cache";
  headers["Cache-Control"] = "no-cache";
  headers["Connection"] = "Keep-Alive";
  // Uploads use the encoded form whatever variant_ says, and the target is path and query without
  // scheme or host.
  return "POST " + urlEncode(url.path, kEncodePath) + JoinQuery(url, kEncodeQueryItem) +
         " HTTP/1.1";
}

std::string HttpClient::MaskRequestText(const std::string& requestLine,
                                        const HeaderMap& headers) {
  std::string out = requestLine + "\r\n";
  for (const auto& header : headers) {
    // Masking works on a copy, since the same map also supplies the real values for the wire.
    std::string value = header.second;
    if (header.first == "Authorization" || header.first == "Proxy-Authorization")
      value = MaskCredentials(value);
    else if (header.first == "Cookie")
      value = MaskCookieHeader(value);
    out += header.first + ": " + value + "\r\n";
  }
  return out;
}

std::string HttpClient::MaskResponseHead(const std::string& rawHead) {
  std::string out;
  size_t pos = 0;
  while (pos < rawHead.size()) {
    size_t end = rawHead.find("\r\n", pos);
    if (end == std::string::npos) end = rawHead.size();
    std::string line = rawHead.substr(pos, end - pos);
    size_t colon = line.find(':');
    // "Set-Cookie: id=7; path=/" becomes "Set-Cookie: id=******; path=/": the text up to the first
    // "=" and the attributes from the semicolon on survive. A cookie without "=" is left as it is.
    if (colon != std::string::npos && EqualsNoCase(line.substr(0, colon), "set-cookie")) {
      std::string value = line.substr(colon + 1);
      size_t eq = value.find('=');
      if (eq != std::string::npos) {
        size_t semicolon = value.find(';', eq);
        value = value.substr(0, eq + 1) + kMask +
                (semicolon == std::string::npos ? std::string() : value.substr(semicolon));
      }
      line = line.substr(0, colon + 1) + value;
    }
    out += line;
    if (end < rawHead.size()) out += "\r\n";
    // When the last line has no line end, this moves pos past the size and the loop stops.
    pos = end + 2;
  }
  return out;
}

bool HttpClient::SendRequest(const HttpConnection& connection, const std::string& requestLine,
                             const HeaderMap& headers, std::string& requestText) {
  std::string wire = requestLine + "\r\n";
  for (const auto& header : headers) wire += header.first + ": " + header.second + "\r\n";
  wire += "\r\n";
  // Set before the first write, so the caller has the text to show even when sending fails.
  requestText = MaskRequestText(requestLine, headers);

  // One write normally takes it all; a full send buffer returns a short count, and the rest
  // goes out as the peer reads, within the head time-out.
  size_t sent = 0;
  DWORD startTick = GetTickCount();
  while (sent < wire.size()) {
    int n = connection.socket->write(wire.data() + sent, static_cast<int>(wire.size() - sent));
    if (n < 0) return false;
    sent += static_cast<size_t>(n);
    if (sent == wire.size()) break;
    // The stop flag and the time limit come into play after a short write; a request taken whole
    // by the first write has already left the loop.
    if (connection.running != nullptr && *connection.running == 0) return false;
    // Unsigned subtraction stays right when the tick count wraps to 0 after about 49.7 days: from
    // 0xFFFFFFF0 to 0x10 it gives 32 ms.
    if (GetTickCount() - startTick > static_cast<DWORD>(connection.headTimeoutMs)) return false;
    connection.socket->waitWritable(10);
    if (connection.socket->hasError()) return false;
  }
  return true;
}

// ---- Responses ------------------------------------------------------------------------------

std::string HttpClient::ReadContentType(const HeaderMap& headers) {
  std::string value = HeaderValue(headers, "content-type");
  // One call sets at most one flag, and "text" anywhere in the value takes precedence. Flags are
  // set here but not cleared, so one from an earlier answer stays until other code resets it.
  if (value.find("text") != std::string::npos)
    isText_ = 1;
  else if (value.find("bittorrent") != std::string::npos)
    isTorrent_ = 1;
  else if (value.find("application/octet-stream") != std::string::npos)
    isBinary_ = 1;
  size_t at = value.find("charset");
  if (at == std::string::npos) return std::string();
  std::string rest = value.substr(at + 7);
  size_t eq = rest.find('=');
  size_t semicolon = rest.find(';');
  // A semicolon before the "=" means that the "=" belongs to a later parameter: "charset; a=b"
  // names no charset.
  if (eq == std::string::npos || (semicolon != std::string::npos && semicolon < eq))
    return std::string();
  std::string charset = rest.substr(eq + 1);
  size_t end = charset.find(';');
  if (end != std::string::npos) charset = charset.substr(0, end);
  // For "text/html; charset= utf-8 ; x=1" the cut at the semicolon leaves " utf-8 ", and trimming
  // gives "utf-8".
  return TrimTrailing(TrimLeading(charset, " "), " ");
}

void HttpClient::TakeCookies(const HeaderMap& headers) {
  auto it = headers.find("set-cookie");
  if (it == headers.end()) return;
  // The added semicolon closes the last piece, so the loop needs no separate step for it. Each
  // pass removes at least that one character, which guarantees an end.
  std::string text = it->second + ";";
  size_t semicolon;
  while ((semicolon = text.find(';')) != std::string::npos) {
    std::string piece = text.substr(0, semicolon);
    size_t eq = piece.find('=');
    // The split is at the first "=", so "a=b=c" gives the value "b=c". A piece without "=", such
    // as "secure", is skipped.
    if (eq != std::string::npos)
      addHeader(piece.substr(0, eq), TrimLeading(piece.substr(eq + 1), " \t"));
    text = TrimLeading(text.substr(semicolon + 1), " \t");
  }
}

// Builds an absolute URL from a redirect text. With the base path "/a/b/c.html" and "../d", the
// path starts as "/a/b/", the "../" cuts it to "/a/", and the result is "/a/d".
Url HttpClient::ResolveLocation(const Url& base, const std::string& location) {
  Url parsed(location);
  // A location with its own host is taken as parsed; the base and the dot handling below do not
  // touch it.
  if (!parsed.host.empty()) return parsed;
  std::string path;
  if (!location.empty()) {
    std::string rest;
    if (location[0] == '/') {
      path = "/";
      rest = location.substr(1);
    } else {
      size_t slash = base.path.rfind('/');
      path = slash == std::string::npos ? "/" : base.path.substr(0, slash + 1);
      rest = location;
    }
    size_t pos = 0;
    while (pos < rest.size()) {
      size_t slash = rest.find('/', pos);
      // A segment keeps its trailing slash, so path ends in "/" before each further segment is
      // appended, which the cut for "../" relies on.
      size_t end = slash == std::string::npos ? rest.size() : slash + 1;
      std::string segment = rest.substr(pos, end - pos);
      pos = end;
      // Skipping a lone "/" folds doubled slashes into one.
      if (segment == "./" || segment == "/") continue;
      if (segment == "../") {
        // At the root "/" there is nothing to cut, so surplus "../" segments are dropped.
        if (path.size() > 1) {
          size_t cut = path.rfind('/', path.size() - 2);
          path = cut == std::string::npos ? "/" : path.substr(0, cut + 1);
        }
        continue;
      }
      path += segment;
    }
  }
  // The base's user name and password are not carried into the new URL.
  std::string text = base.scheme + "://" + base.host;
  if (base.port != 0) text += ":" + std::to_string(base.port);
  return Url(text + path);
}

void HttpClient::GetCredentials(Url& url, const std::string& challenge, std::string& user,
                                std::string& password) {
  std::string u = url.user;
  std::string p = url.password;
  // The listener is asked when the URL lacks the name or the password, and its answer counts when
  // it supplies both. It is stored in url, so a later round with that URL need not ask again.
  if ((u.empty() || p.empty()) && listener_ != nullptr) {
    std::string askedUser, askedPassword;
    listener_->onCredentials(url_, challenge, askedUser, askedPassword);
    if (!askedUser.empty() && !askedPassword.empty()) {
      u = askedUser;
      p = askedPassword;
      url.user = u;
      url.password = p;
    }
  }
  size_t backslash = u.find('\\');
  // A domain prefix is removed from the name handed back: "CORP\ann" gives "ann". The url keeps
  // the full form.
  if (backslash != std::string::npos) u = u.substr(backslash + 1);
  // Both outputs stay untouched here, so the caller should pass them in empty to recognise that
  // there are no credentials.
  if (u.empty() || p.empty()) return;
  user = u;
  password = p;
}

void HttpClient::BasicAuthorization(const std::string& user, const std::string& password,
                                    std::string& out) {
  // Leaves out unchanged without a complete pair; the builders then omit the header if it was
  // empty.
  if (user.empty() || password.empty()) return;
  out = "Basic " + Base64Encode(user + ":" + password);
}

bool HttpClient::CheckRange(int status, const std::string& contentRange,
                            const std::string& contentLength, uint64_t start, bool strict) const {
  // A Content-Range decides alone, whatever the status. For "bytes 500-999/1000" the digits before
  // the dash give 500, which must equal start.
  if (!contentRange.empty()) {
    size_t dash = contentRange.find('-');
    if (dash == std::string::npos) return false;
    std::string digits;
    for (size_t i = 0; i < dash; ++i)
      if (contentRange[i] >= '0' && contentRange[i] <= '9') digits += contentRange[i];
    uint64_t first;
    if (digits.empty() || !ReadDecimalText(digits, first)) return false;
    return first == start;
  }
  if (status == 206 && contentLength.empty()) return false;
  // A 200 carries the body from its first byte, which does not fit a request for a later position.
  if (status == 200 && start != 0) return false;
  if (strict && status == 206) {
    uint64_t length;
    if (!ReadDecimalText(contentLength, length)) return false;
    // The rest must end exactly at the known size: start 500 with length 500 needs totalSize_
    // 1000. totalSize_ must therefore be set before a strict check.
    return start + length == totalSize_;
  }
  return true;
}

bool HttpClient::WasVisited(const Url& url) {
  std::string text = url.fullText(true);
  for (const Url& seen : visited_)
    if (seen.fullText(true) == text) return true;
  // Asking also records: the first call for a URL answers false and a second answers true, so ask
  // once per target.
  visited_.push_back(url);
  return false;
}

}  // namespace Ondrel
