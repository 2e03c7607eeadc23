// CWebAccess: a blocking HTTP client for one job, POSTing a byte body to a fixed URL and
// returning the reply body. One instance per request, on the caller's stack.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/inet/inet_session.h"

class CWebAccess : public inet::InternetSession {
 public:
  // Results of PostForm besides an HTTP status or a WinINet error number.
  static constexpr int32_t kOk = 1;             // status 200, the reply holds the whole body
  static constexpr int32_t kNoRequest = -20;    // no connection or request object could be made
  static constexpr int32_t kNoStatus = -21;     // sent, but the status code could not be read

  // The agent argument is not used: the session always says "adfadf".
  CWebAccess(const wchar_t* agent = nullptr, DWORD_PTR context = 1,
             DWORD accessType = INTERNET_OPEN_TYPE_DIRECT, const wchar_t* proxyName = nullptr,
             const wchar_t* proxyBypass = nullptr, DWORD flags = 0);

  // POSTs body to url. 1 with the reply for status 200; any other status as it is (the reply
  // untouched); -20, -21, or WinINet's error number (after a read error the reply holds the bytes
  // read before it).
  int32_t PostForm(const std::string& url, const std::vector<uint8_t>& body,
                   std::vector<uint8_t>& reply);
};

// The URL split of PostForm: a leading "http://" (any case) is dropped; the host is the text up
// to the first "/", with an optional ":port" (80 otherwise); the object is the text after it.
// False when the port is not a number from 1 to 65535.
bool SplitPostUrl(const std::string& url, std::string& host, uint16_t& port, std::string& object);
