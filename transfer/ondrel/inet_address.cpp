/*
 * Builds IPv4 endpoints from numbers or from host text, and looks names up either at construction
 * or later through resolve. The address and port are held in network byte order inside sockAddr,
 * so host-order arguments are converted on the way in. Text goes through ResolveText, which tries
 * it as a dotted address before asking the resolver. The lookups block the calling thread and need
 * WinSock to have been started.
 */
#include "transfer/ondrel/inet_address.h"

#include <windows.h>

#include <cstring>

#include "foundation/debug_log.h"

namespace {

sockaddr_in ZeroAddress() {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  return a;
}

}  // namespace

InetAddress::InetAddress() : sockAddr(ZeroAddress()) {}

InetAddress::InetAddress(uint32_t hostOrderAddress, uint16_t port) : sockAddr(ZeroAddress()) {
  sockAddr.sin_family = AF_INET;
  sockAddr.sin_addr.s_addr = htonl(hostOrderAddress);
  sockAddr.sin_port = htons(port);
}

// Without resolveNow the address and the family stay zero, so resolve has to run before sockAddr
// is fit for a socket call.
InetAddress::InetAddress(const std::string& hostText, uint16_t port, bool resolveNow)
    : sockAddr(ZeroAddress()), host(hostText) {
  sockAddr.sin_port = htons(port);
  if (resolveNow) {
    sockAddr.sin_addr.s_addr = ResolveText(host);
    sockAddr.sin_family = AF_INET;
  }
}

InetAddress InetAddress::localHost(uint16_t port) {
  InetAddress a;
  char name[124] = {};
  // One byte less than the zeroed array is offered, so the name always ends in a zero.
  gethostname(name, 123);
  a.hostName = name;
  a.host = name;
  std::string dotted = getHostByName(a.hostName);
  a.sockAddr.sin_addr.s_addr = inet_addr(dotted.c_str());
  a.sockAddr.sin_family = AF_INET;
  a.sockAddr.sin_port = htons(port);
  a.addressText = inet_ntoa(a.sockAddr.sin_addr);
  return a;
}

// An address that is set already is kept, and a set preferred address saves the lookup. The family
// is written in each case, because a deferred construction left it zero.
void InetAddress::resolve(uint32_t preferredAddress) {
  if (!isSet()) {
    sockAddr.sin_addr.s_addr =
        IsSetAddress(preferredAddress) ? preferredAddress : ResolveText(host);
  }
  sockAddr.sin_family = AF_INET;
}

bool InetAddress::IsSetAddress(uint32_t networkOrderAddress) {
  return networkOrderAddress != 0 && networkOrderAddress != INADDR_NONE;
}

bool InetAddress::isDottedAddress(const std::string& text) {
  // Short forms count as dotted too, since inet_addr reads "10.1" as 10.0.0.1.
  return inet_addr(text.c_str()) != INADDR_NONE;
}

std::string InetAddress::getHostByName(const std::string& name) {
  hostent* entry = gethostbyname(name.c_str());
  if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    std::string line = "InetAddress::getHostByName error code: " +
                       std::to_string(WSAGetLastError()) + "\n";
    DebugText(line.c_str());
    return std::string();
  }
  // The entry belongs to WinSock and later calls reuse it, so the address is copied out and
  // returned as a string of its own.
  in_addr first;
  std::memcpy(&first, entry->h_addr_list[0], sizeof first);
  return inet_ntoa(first);
}

// A dotted text is taken as it is, a name through the resolver; a failed lookup gives what
// inet_addr makes of the empty text, which counts as not set.
uint32_t InetAddress::ResolveText(const std::string& text) {
  std::string dotted = isDottedAddress(text) ? text : getHostByName(text);
  return inet_addr(dotted.c_str());
}
