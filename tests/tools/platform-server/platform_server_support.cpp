/*
 * Launches a Python server process, learns its port through a file and later reads back what the
 * server recorded on disk. Start has to succeed first: it sets the record folder and the port that
 * the other PlatformServer methods work with. Requests go to the server over TCP, but their count
 * and contents come back through files in the record folder, so a test waits with WaitForRequests
 * before it reads one with Request.
 */
#include "tests/tools/platform-server/platform_server_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platformtest {

namespace {

// A file that cannot be opened gives the same empty string as an empty file, so polling callers
// simply try again.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void StartWinsock() {
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

}  // namespace

std::string UnixToWindowsPath(const std::string& unixPath) {
  std::string out = "Z:";
  for (char c : unixPath) out += c == '/' ? '\\' : c;
  return out;
}

void ClearProxyEnvironment() {
  for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"HTTP_PROXY", L"HTTPS_PROXY"}) {
    SetEnvironmentVariableW(name, nullptr);
  }
  // SetEnvironmentVariableW does not change the C runtime's own copy of the environment; without
  // these calls getenv would still return the old values.
  _putenv("http_proxy=");
  _putenv("https_proxy=");
}

std::string Recorded::Value(const std::string& key) const {
  const std::vector<std::string> all = Values(key);
  return all.empty() ? std::string() : all[0];
}

std::vector<std::string> Recorded::Values(const std::string& key) const {
  std::vector<std::string> out;
  // The "=" is part of the prefix, so the key "time" does not match a line such as "timeout=5".
  const std::string prefix = key + "=";
  for (const std::string& line : lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

// A missing key gives an empty string, which atof turns into 0.
double Recorded::Time() const { return std::atof(Value("time").c_str()); }

PlatformServer::~PlatformServer() {
  // Wine gives no usable handle for a Unix process: the server is told to end.
  if (port_) Get("/__quit");
  if (process_) CloseHandle(process_);
}

bool PlatformServer::Start(const std::vector<std::string>& args, uint16_t port) {
  StartWinsock();
  static std::atomic<int> serial{0};
  // Process ids repeat from one test program to the next under one wineserver: the clock
  // keeps the names of two runs apart.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::string base = "/tmp/pm-platform-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(now.QuadPart) + "-" + std::to_string(serial++);
  const std::string portFileUnix = base + ".port";
  const std::string portFile = UnixToWindowsPath(portFileUnix);
  recordDir_ = UnixToWindowsPath(base + ".rec");
  DeleteFileA(portFile.c_str());

  // Python runs as a Unix process, so the port file and record folder are passed as Unix paths,
  // while this side opens the same places through drive Z:.
  std::string command = "\"" + UnixToWindowsPath(PLATFORM_SERVER_PYTHON) + "\" \"" +
                        PLATFORM_SERVER_SCRIPT + "\" --port-file \"" + portFileUnix +
                        "\" --record-dir \"" + base + ".rec\" --lifetime 120 --port " + std::to_string(port);
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  // The handle of a Unix process says little under Wine: wait for the port file alone.
  for (int i = 0; i < 1000; ++i) {
    // Up to 1000 rounds with 10 ms of sleep give the server about ten seconds to write its port.
    const std::string text = ReadFile(portFile);
    if (!text.empty()) {
      DeleteFileA(portFile.c_str());
      const long value = std::atol(text.c_str());
      // Text that is not a number becomes 0 and fails here; port_ then stays 0 and the destructor
      // sends no quit request.
      if (value <= 0 || value > 65535) return false;
      port_ = static_cast<uint16_t>(value);
      return true;
    }
    Sleep(10);
  }
  return false;
}

std::string PlatformServer::HostSetting() const { return "127.0.0.1:" + std::to_string(port_); }

size_t PlatformServer::RequestCount() const {
  const std::string log = ReadFile(recordDir_ + "\\requests.log");
  size_t count = 0;
  // Counting newlines leaves out a last line that is still being written.
  for (char c : log) count += c == '\n';
  return count;
}

bool PlatformServer::WaitForRequests(size_t count, int timeoutMs) const {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (RequestCount() >= count) return true;
    Sleep(20);
  }
  // One more look after the last sleep; with a timeout of 0 it is the only one.
  return RequestCount() >= count;
}

Recorded PlatformServer::Request(size_t index) const {
  char name[16];
  // Index 7 reads "\0007.raw" and "\0007.txt"; a missing file leaves its part of the result empty.
  std::snprintf(name, sizeof name, "\\%04u", static_cast<unsigned>(index));
  Recorded out;
  out.raw = ReadFile(recordDir_ + name + ".raw");
  std::istringstream text(ReadFile(recordDir_ + name + ".txt"));
  std::string line;
  while (std::getline(text, line)) out.lines.push_back(line);
  return out;
}

int PlatformServer::Get(const std::string& path) const {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  // Winsock takes this timeout as a DWORD of milliseconds, not as a timeval.
  const DWORD wait = 3000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
  int status = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char buffer[64] = {};
    const int got = recv(s, buffer, sizeof buffer - 1, 0);
    // The code follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200; a
    // shorter answer leaves 0.
    if (got > 12) status = std::atoi(buffer + 9);
  }
  closesocket(s);
  return status;
}

}  // namespace platformtest
