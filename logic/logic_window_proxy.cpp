// The system's proxy setting as WinINet reports it for this process.
#include <windows.h>
#include <wininet.h>

#include <vector>

#include "logic/logic_window.h"

int CPelmarUIDlg::ReadSystemProxy(std::string& proxyText) {
  proxyText.clear();
  DWORD size = 0;
  InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, nullptr, &size);
  if (size == 0) return kSystemProxyNone;
  // Twice the size asked for: the list texts follow the record in the same buffer.
  std::vector<char> buffer(static_cast<size_t>(size) * 2);
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, buffer.data(), &length)) {
    return kSystemProxyNone;
  }
  const INTERNET_PROXY_INFO* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
  if (info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || info->lpszProxy == nullptr) {
    return kSystemProxyNone;
  }
  return ParseProxyList(reinterpret_cast<const char*>(info->lpszProxy), proxyText);
}
