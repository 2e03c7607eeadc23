// Starts the Python peer of the socket tests (tests/tools/stream-peer/stream_peer.py) as a Unix
// process from Wine and connects to it on 127.0.0.1.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

class LoopbackPeer {
 public:
  // Starts the peer with the scenario and waits for its port; false when it did not come up.
  bool Start(const std::string& scenario);
  // A connected blocking socket, or INVALID_SOCKET. sendBuffer > 0 sets SO_SNDBUF first.
  SOCKET Connect(int sendBuffer = 0);
  // Waits for the peer to end (it ends by itself within its lifetime).
  ~LoopbackPeer();

  unsigned short port() const { return port_; }

 private:
  HANDLE process_ = nullptr;
  unsigned short port_ = 0;
  std::string portFileUnix_;
};

// WinSock 1.1 started for the whole test program.
void EnsureWinsock();
