// Whether a debug-bridge server answers on a loopback port, for the programs that the end-to-end
// tests run under Wine.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <string.h>

// A debug-bridge server answers "host:version" on the port. A bare connect is not enough: the
// worker's own idle check listens on the port for a moment to see whether it is free, and a
// connect in that moment would take the check's probe for the server it then starts.
inline bool AdbServerAnswers(int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((u_short)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  DWORD timeout = 2000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  char status[4] = {};
  int got = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      send(s, "000chost:version", 16, 0) == 16) {
    while (got < 4) {
      int n = recv(s, status + got, 4 - got, 0);
      if (n <= 0) break;
      got += n;
    }
  }
  closesocket(s);
  return got == 4 && memcmp(status, "OKAY", 4) == 0;
}
