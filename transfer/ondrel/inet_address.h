// An IPv4 endpoint: the host text as given, the WinSock address, and for the machine itself its
// name and dotted address. A zero address or INADDR_NONE counts as not set.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

class InetAddress {
 public:
  // Any local address and any port until something is set.
  InetAddress();
  // An address and port in host byte order; (0, 0) asks for any local address and port on bind.
  InetAddress(uint32_t hostOrderAddress, uint16_t port);
  // The host as given (a name or a dotted address); resolved at once when resolveNow is set.
  InetAddress(const std::string& hostText, uint16_t port, bool resolveNow);

  InetAddress(const InetAddress&) = default;
  InetAddress& operator=(const InetAddress&) = default;

  // This machine by its own name, with the given port (host byte order).
  static InetAddress localHost(uint16_t port);

  // Fills the address when it is not set yet: the preferred address (network order) when that
  // is set, otherwise the host text resolved.
  void resolve(uint32_t preferredAddress);

  // The IPv4 address in network byte order.
  uint32_t ipAddress() const { return sockAddr.sin_addr.s_addr; }
  // The port in host byte order.
  uint16_t port() const { return ntohs(sockAddr.sin_port); }
  bool isSet() const { return IsSetAddress(ipAddress()); }

  static bool IsSetAddress(uint32_t networkOrderAddress);
  static bool isDottedAddress(const std::string& text);
  // The dotted text of the name's first address; "" (and one debug line) when it fails.
  static std::string getHostByName(const std::string& name);

  std::string hostName;
  std::string addressText;
  sockaddr_in sockAddr;
  std::string host;

 private:
  static uint32_t ResolveText(const std::string& text);
};
