/*
 * Runs a Python peer process for one scenario and connects sockets to it over loopback. The peer
 * picks up the name of a port file from its command line, and Start polls that file for the port
 * number. Connect uses the port Start stored, so Start has to succeed first; the destructor then
 * waits for the process to end.
 */
#include "transfer/tests/loopback_peer.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

// "/a/b" as Wine's Z: drive sees it.
std::string UnixToWindowsPath(const std::string& unixPath) {
  std::string out = "Z:";
  for (char c : unixPath) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace

void EnsureWinsock() {
  // The static initialiser runs once, so repeated calls cost nothing and WinSock stays up.
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
  }();
  (void)started;
}

bool LoopbackPeer::Start(const std::string& scenario) {
  EnsureWinsock();
  static std::atomic<int> serial{0};
  portFileUnix_ = "/tmp/ondrel-peer-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(serial++) + ".port";
  std::string portFile = UnixToWindowsPath(portFileUnix_);
  // A file left by an earlier process with the same id would otherwise be taken for this peer's
  // port.
  DeleteFileA(portFile.c_str());

  // Only the interpreter gets a Windows path, since CreateProcessA opens it; the script and the
  // port file are read by a Unix process.
  std::string command = std::string("\"") + UnixToWindowsPath(PEER_PYTHON) + "\" \"" +
                        PEER_SCRIPT + "\" \"" + portFileUnix_ + "\" " + scenario;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return false;
  CloseHandle(info.hThread);
  process_ = info.hProcess;

  for (int i = 0; i < 1000; ++i) {
    FILE* f = std::fopen(portFile.c_str(), "r");
    if (f != nullptr) {
      unsigned value = 0;
      int read = std::fscanf(f, "%u", &value);
      std::fclose(f);
      DeleteFileA(portFile.c_str());
      if (read != 1 || value == 0 || value > 65535) return false;
      port_ = static_cast<unsigned short>(value);
      return true;
    }
    // Both the 10 ms pause between polls, about 10 seconds in all, and the check for a peer that
    // ended early.
    if (WaitForSingleObject(process_, 10) == WAIT_OBJECT_0) return false;
  }
  return false;
}

SOCKET LoopbackPeer::Connect(int sendBuffer) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  if (sendBuffer > 0)
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
               sizeof sendBuffer);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

LoopbackPeer::~LoopbackPeer() {
  if (process_ != nullptr) {
    WaitForSingleObject(process_, 25000);
    CloseHandle(process_);
  }
}
