/*
 * Splits a URL into host, port and object, POSTs a form body there and collects the answer in one
 * blocking call. PostForm goes through the URL, the connection, the request, the status and the
 * body in that order, and the first stage that fails decides the result. The caller's reply is not
 * touched until status 200 has been seen.
 */
#include "protocol/web/web_access.h"

#include "foundation/deployment_settings.h"
#include "foundation/general.h"

namespace {

constexpr wchar_t kFormHeaders[] = L"Content-Type: application/x-www-form-urlencoded";

}  // namespace

bool SplitPostUrl(const std::string& url, std::string& host, uint16_t& port, std::string& object) {
  std::string rest = url;
  if (ToLowerAscii(rest.substr(0, 7)) == "http://") rest.erase(0, 7);
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  std::string name = authority;
  uint16_t number = 80;
  if (authority.find(':') != std::string::npos && !SplitHostPort(authority, name, number)) {
    return false;
  }
  // Written only after the port check, so a false result leaves the caller's three values as they
  // were.
  host = name;
  port = number;
  object = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  return true;
}

CWebAccess::CWebAccess(const wchar_t* /*agent*/, DWORD_PTR context, DWORD accessType,
                       const wchar_t* proxyName, const wchar_t* proxyBypass, DWORD flags)
    : inet::InternetSession(L"adfadf", context, accessType, proxyName, proxyBypass, flags) {}

int32_t CWebAccess::PostForm(const std::string& url, const std::vector<uint8_t>& body,
                             std::vector<uint8_t>& reply) {
  std::string host;
  std::string object;
  uint16_t port = 80;
  if (!SplitPostUrl(url, host, port, object)) return kNoRequest;

  // Declared outside the try because the status and body are read after it; the request comes
  // second so that it is destroyed before its connection.
  std::unique_ptr<inet::HttpConnection> connection;
  std::unique_ptr<inet::HttpRequest> request;
  try {
    connection = GetHttpConnection(AnsiToCString(host), port);
    if (!connection) return kNoRequest;
    request = connection->OpenRequest(L"POST", AnsiToCString(object), nullptr, nullptr,
                                      INTERNET_FLAG_EXISTING_CONNECT, Context());
    if (!request) return kNoRequest;
    request->Send(kFormHeaders, body.empty() ? nullptr : body.data(),
                  static_cast<DWORD>(body.size()));
  } catch (const inet::InternetException& error) {
    return static_cast<int32_t>(error.Error());
  }

  DWORD status = 0;
  if (!request->QueryStatusCode(status)) return kNoStatus;
  if (status != HTTP_STATUS_OK) return static_cast<int32_t>(status);

  reply.clear();
  // Replies are small (a game list); reading in blocks gives the same bytes as byte reads.
  uint8_t block[4096];
  try {
    for (;;) {
      const DWORD read = request->Read(block, sizeof block);
      // Zero bytes read is the end of the body; an empty answer stops here at once and still gives
      // kOk.
      if (read == 0) break;
      reply.insert(reply.end(), block, block + read);
    }
  } catch (const inet::InternetException& error) {
    return static_cast<int32_t>(error.Error());
  }
  return kOk;
}
