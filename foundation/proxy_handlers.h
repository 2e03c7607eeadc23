// TCP clients that reach their peer through a proxy: an HTTP CONNECT tunnel (optionally with
// Basic credentials), SOCKS4 CONNECT, and SOCKS5 CONNECT or UDP ASSOCIATE (optionally with a user
// name and password). Each connects to the proxy, negotiates, and only then reports the
// connection; a refusal, a failed authentication, a proxy that goes away or a failed connect to
// the proxy is reported as a failed connect. Exactly the proxy's answer is consumed: what follows
// it belongs to the peer.
#pragma once

#include <string>

#include "foundation/communication.h"

namespace Network {

template <class P>
class CHttpProxy;
template <class P>
class CSock4Proxy;
template <class P>
class CSock5Proxy;

template <>
class CHttpProxy<DataPacket> : public CTcpClient<DataPacket> {
 public:
  explicit CHttpProxy(CCommunication<DataPacket>* comm) : CTcpClient(comm) {}
  ~CHttpProxy() override;

  bool OpenViaProxy(const NetAddr& target, const NetAddr& proxy, const std::string& user,
                    const std::string& password) override;

  // The CONNECT request for the target, with a Proxy-Authorization line when user is not empty.
  static std::string BuildRequest(const NetAddr& target, const std::string& user, const std::string& password);

 protected:
  void OnTcpConnected() override;
  void OnNegotiationData() override;

 private:
  NetAddr target_;
  std::string user_;
  std::string password_;
};

template <>
class CSock4Proxy<DataPacket> : public CTcpClient<DataPacket> {
 public:
  explicit CSock4Proxy(CCommunication<DataPacket>* comm) : CTcpClient(comm) {}
  ~CSock4Proxy() override;

  // User and password are not used by SOCKS4.
  bool OpenViaProxy(const NetAddr& target, const NetAddr& proxy, const std::string& user,
                    const std::string& password) override;

 protected:
  void OnTcpConnected() override;
  void OnNegotiationData() override;

 private:
  NetAddr target_;
};

template <>
class CSock5Proxy<DataPacket> : public CTcpClient<DataPacket> {
 public:
  enum Mode { kModeConnect = 1, kModeUdpAssociate = 3 };
  // RFC 1929 carries each of user name and password in at most 255 bytes.
  static constexpr size_t kMaxCredential = 255;

  CSock5Proxy(CCommunication<DataPacket>* comm, Mode mode) : CTcpClient(comm), mode_(mode) {}
  ~CSock5Proxy() override;

  // CONNECT: address is the target. UDP ASSOCIATE: address is the local UDP address to bind,
  // whose datagrams then go through the proxy's relay. False for a user name or password over
  // 255 bytes.
  bool OpenViaProxy(const NetAddr& address, const NetAddr& proxy, const std::string& user,
                    const std::string& password) override;
  bool Close() override;
  // UDP ASSOCIATE: one datagram to `to` through the relay, once the association stands.
  bool SendTo(const NetAddr& to, const uint8_t* bytes, int length) override;
  void OnReadable(SOCKET s) override;

  // The relay address the proxy named (the proxy's own address when it named 0.0.0.0).
  NetAddr Relay() const { return relay_; }

 protected:
  void OnTcpConnected() override;
  void OnNegotiationData() override;
  uint8_t StreamFlag() const override { return mode_ == kModeConnect ? 1 : 0; }

 private:
  void SendRequest();
  void ReadDatagram();

  Mode mode_;
  SOCKET udp_ = INVALID_SOCKET;
  NetAddr address_;
  NetAddr proxy_;
  NetAddr relay_;
  std::string user_;
  std::string password_;
};

}  // namespace Network
