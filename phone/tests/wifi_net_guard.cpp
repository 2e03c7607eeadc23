// Prints the addresses this program's Wine sees as its own: one "adapter A" line per adapter
// address and one "host A" line per address of the host name. The Wi-Fi link tests run it inside
// their network namespace before anything sends, and stop unless only the namespace's address
// shows.
#include <winsock2.h>
#include <iphlpapi.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) {
    if (const hostent* host = gethostbyname(name)) {
      for (char** entry = host->h_addr_list; *entry; ++entry) {
        in_addr address;
        std::memcpy(&address, *entry, sizeof address);
        std::printf("host %s\n", inet_ntoa(address));
      }
    }
  }
  ULONG size = 0;
  GetAdaptersInfo(nullptr, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  IP_ADAPTER_INFO* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (size && GetAdaptersInfo(adapters, &size) == NO_ERROR) {
    for (IP_ADAPTER_INFO* a = adapters; a; a = a->Next) {
      for (IP_ADDR_STRING* s = &a->IpAddressList; s; s = s->Next) std::printf("adapter %s\n", s->IpAddress.String);
    }
  }
  WSACleanup();
  return 0;
}
