// Test helper: listens on 127.0.0.1 at the port given, signals the named event when it does,
// and ends on its own after a minute. Exit code 2 when the port cannot be had.
#include <winsock2.h>
#include <windows.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((u_short)atoi(argv[1]));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 4) != 0) return 2;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  if (ready) SetEvent(ready);
  Sleep(60000);
  return 7;
}
