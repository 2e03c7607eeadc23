// A small layer over WinINet in the shape the form-POST client and the statistics beacon use: a
// session, an HTTP connection made from it and a request made from that, each closing its handle
// when it goes. Failures the platform reports while connecting, opening, sending or reading are
// thrown as InternetException with WinINet's error number and message.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <memory>
#include <string>

namespace inet {

class InternetException {
 public:
  explicit InternetException(DWORD error);
  DWORD Error() const { return error_; }
  // The platform's text for the error (at most 1023 characters), empty when it has none.
  const std::wstring& Message() const { return message_; }

 private:
  DWORD error_;
  std::wstring message_;
};

// Owns one HINTERNET.
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() { Close(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;

  void Close();
  HINTERNET Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_ = nullptr;
};

// Sets how long connecting, sending and receiving on the handle may take before WinINet gives
// up; false when WinINet refuses an option.
bool SetTimeoutOptions(HINTERNET handle, DWORD connectMs, DWORD sendMs, DWORD receiveMs);

class HttpRequest {
 public:
  explicit HttpRequest(HINTERNET handle) : handle_(handle) {}

  // The time-outs of this request (Wine's WinINet does not pass a session's on to requests).
  bool SetTimeouts(DWORD connectMs, DWORD sendMs, DWORD receiveMs) {
    return SetTimeoutOptions(handle_.Get(), connectMs, sendMs, receiveMs);
  }

  // Sends the request with extra header lines (CR LF separated, may be empty) and a body.
  void Send(const std::wstring& headers, const void* body, DWORD length);
  // The status code of the answer; false when it cannot be read.
  bool QueryStatusCode(DWORD& status);
  // Up to `size` bytes of the answer body; 0 at its end.
  DWORD Read(void* buffer, DWORD size);
  void Close() { handle_.Close(); }

 private:
  InternetHandle handle_;
};

class HttpConnection {
 public:
  explicit HttpConnection(HINTERNET handle) : handle_(handle) {}

  // A request on this connection; null when none could be made without a platform error.
  std::unique_ptr<HttpRequest> OpenRequest(const wchar_t* verb, const std::wstring& object,
                                           const wchar_t* referrer, const wchar_t* version,
                                           DWORD flags, DWORD_PTR context = 0);
  void Close() { handle_.Close(); }

 private:
  InternetHandle handle_;
};

class InternetSession {
 public:
  // InternetOpen with these arguments; IsOpen tells whether it worked.
  InternetSession(const wchar_t* agent, DWORD_PTR context, DWORD accessType,
                  const wchar_t* proxyName, const wchar_t* proxyBypass, DWORD flags);
  virtual ~InternetSession() = default;
  InternetSession(const InternetSession&) = delete;
  InternetSession& operator=(const InternetSession&) = delete;

  bool IsOpen() const { return static_cast<bool>(session_); }
  // The time-outs of the session; connections made afterwards inherit them on Windows. False
  // without a session or when WinINet refuses an option.
  bool SetTimeouts(DWORD connectMs, DWORD sendMs, DWORD receiveMs) {
    return SetTimeoutOptions(session_.Get(), connectMs, sendMs, receiveMs);
  }
  DWORD_PTR Context() const { return context_; }

  // An HTTP connection to host:port (user and password may be null); null without a session.
  std::unique_ptr<HttpConnection> GetHttpConnection(const std::wstring& host, INTERNET_PORT port,
                                                    const wchar_t* user = nullptr,
                                                    const wchar_t* password = nullptr);
  void Close() { session_.Close(); }

 private:
  InternetHandle session_;
  DWORD_PTR context_;
};

}  // namespace inet
