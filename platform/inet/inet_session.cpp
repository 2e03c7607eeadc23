/*
 * Wraps WinINet handles in owning objects and turns failed calls into exceptions. A session makes
 * a connection, the connection makes a request, and the request is sent, asked for its status and
 * read until Read returns 0. WinINet ties a handle to the one it was made from, so session and
 * connection must stay open while a request is in use. A session or connection without a handle
 * answers null instead of throwing, and a refused time-out or an unreadable status comes back as
 * false.
 */
#include "platform/inet/inet_session.h"

namespace inet {

InternetException::InternetException(DWORD error) : error_(error) {
  wchar_t text[1024] = {};
  // WinINet's messages live in its own module; the system's table has the rest.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"wininet.dll"), error, 0, text, 1023, nullptr);
  // Error 12007 (name not resolved) is found in wininet.dll, while error 5 (access denied) needs
  // this second lookup. If both fail, length is 0 and the message stays empty.
  if (length == 0) {
    length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            error, 0, text, 1023, nullptr);
  }
  message_.assign(text, length);
}

void InternetHandle::Close() {
  if (handle_) {
    InternetCloseHandle(handle_);
    // Makes a second Close, or the destructor after a Close, do nothing.
    handle_ = nullptr;
  }
}

void HttpRequest::Send(const std::wstring& headers, const void* body, DWORD length) {
  // The header length is in characters, not bytes. GetLastError is read straight after the
  // failure, before another call can change it.
  if (!HttpSendRequestW(handle_.Get(), headers.empty() ? nullptr : headers.c_str(),
                        static_cast<DWORD>(headers.size()), const_cast<void*>(body), length)) {
    throw InternetException(GetLastError());
  }
}

bool HttpRequest::QueryStatusCode(DWORD& status) {
  DWORD value = 0;
  DWORD size = sizeof value;
  // The number flag makes WinINet convert the status to a DWORD; on failure the caller's `status`
  // keeps its old value.
  if (!HttpQueryInfoW(handle_.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &value,
                      &size, nullptr)) {
    return false;
  }
  status = value;
  return true;
}

DWORD HttpRequest::Read(void* buffer, DWORD size) {
  DWORD read = 0;
  if (!InternetReadFile(handle_.Get(), buffer, size, &read)) throw InternetException(GetLastError());
  // May be less than `size` before the end of the body, so only 0 means the answer is complete.
  return read;
}

std::unique_ptr<HttpRequest> HttpConnection::OpenRequest(const wchar_t* verb,
                                                         const std::wstring& object,
                                                         const wchar_t* referrer,
                                                         const wchar_t* version, DWORD flags,
                                                         DWORD_PTR context) {
  if (!handle_) return nullptr;
  // The object is the path after the host; the request line needs its leading "/".
  const std::wstring path = object.empty() || object[0] != L'/' ? L"/" + object : object;
  // WinINet takes the version before the referrer, the reverse of this method's own order.
  HINTERNET request =
      HttpOpenRequestW(handle_.Get(), verb, path.c_str(), version, referrer, nullptr, flags, context);
  if (!request) throw InternetException(GetLastError());
  return std::unique_ptr<HttpRequest>(new HttpRequest(request));
}

// A failed InternetOpenW does not throw; it leaves session_ empty, which IsOpen reports.
InternetSession::InternetSession(const wchar_t* agent, DWORD_PTR context, DWORD accessType,
                                 const wchar_t* proxyName, const wchar_t* proxyBypass, DWORD flags)
    : session_(InternetOpenW(agent, accessType, proxyName, proxyBypass, flags)), context_(context) {}

bool SetTimeoutOptions(HINTERNET handle, DWORD connectMs, DWORD sendMs, DWORD receiveMs) {
  if (!handle) return false;
  const struct {
    DWORD option;
    DWORD value;
  } options[] = {{INTERNET_OPTION_CONNECT_TIMEOUT, connectMs},
                 {INTERNET_OPTION_SEND_TIMEOUT, sendMs},
                 {INTERNET_OPTION_RECEIVE_TIMEOUT, receiveMs}};
  bool all = true;
  for (const auto& o : options) {
    DWORD value = o.value;
    // The call stands left of && so that the remaining options are still set after one is refused.
    all = InternetSetOptionW(handle, o.option, &value, sizeof value) != FALSE && all;
  }
  return all;
}

std::unique_ptr<HttpConnection> InternetSession::GetHttpConnection(const std::wstring& host,
                                                                   INTERNET_PORT port,
                                                                   const wchar_t* user,
                                                                   const wchar_t* password) {
  if (!session_) return nullptr;
  HINTERNET connection = InternetConnectW(session_.Get(), host.c_str(), port, user, password,
                                          INTERNET_SERVICE_HTTP, 0, context_);
  if (!connection) throw InternetException(GetLastError());
  return std::unique_ptr<HttpConnection>(new HttpConnection(connection));
}

}  // namespace inet
