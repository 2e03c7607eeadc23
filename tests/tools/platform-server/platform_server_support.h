// Starts the stand-in platform server (platform_server.py) as a Unix process from Wine, and reads
// back the requests it recorded.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platformtest {

// One recorded request.
struct Recorded {
  std::string raw;                 // the bytes as received
  std::vector<std::string> lines;  // "key=value" lines of the summary

  // The first value of the key, empty when missing.
  std::string Value(const std::string& key) const;
  std::vector<std::string> Values(const std::string& key) const;
  double Time() const;
};

class PlatformServer {
 public:
  PlatformServer() = default;
  // Ends the server (it also ends by itself after its lifetime).
  ~PlatformServer();
  PlatformServer(const PlatformServer&) = delete;
  PlatformServer& operator=(const PlatformServer&) = delete;

  // Starts it with extra arguments ("--mode", "silent", ...) on an ephemeral port, or on `port`.
  bool Start(const std::vector<std::string>& args = {}, uint16_t port = 0);
  uint16_t Port() const { return port_; }
  // "127.0.0.1:<port>", the value for a host deployment setting.
  std::string HostSetting() const;

  size_t RequestCount() const;
  // Waits until at least `count` requests were recorded; false on timeout.
  bool WaitForRequests(size_t count, int timeoutMs) const;
  // Request 1, 2, ... as recorded.
  Recorded Request(size_t index) const;

  // GET path on the server; the status code, 0 when no answer came.
  int Get(const std::string& path) const;

 private:
  std::string recordDir_;  // Windows form
  HANDLE process_ = nullptr;
  uint16_t port_ = 0;
};

// "/a/b" as Wine's Z: drive sees it.
std::string UnixToWindowsPath(const std::string& unixPath);
// Clears the proxy variables WinINet would pick up; tests call it before any request.
void ClearProxyEnvironment();

}  // namespace platformtest
