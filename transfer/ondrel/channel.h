// Connection channels: the ways the transfer library reaches a peer, straight or through a SOCKS4,
// SOCKS5 or HTTP CONNECT proxy, for an outgoing connection (connect) or for one the peer makes
// to us (bind, used by FTP active mode). Every wait polls in 50 ms steps and reads the caller's
// stop flag at each step. Failures are raised as Ondrel::Exception; messages nest.
#pragma once

#include <winsock2.h>

#include <memory>
#include <string>

#include "foundation/mimsa_memory.h"
#include "transfer/ondrel/inet_address.h"
#include "transfer/ondrel/socket.h"

namespace Ondrel {

// A listening endpoint set up by a channel; accept hands out the connection that came in.
class BoundSocket : public mimsa::noncopyable {
 public:
  // The address the peer is to connect to.
  virtual InetAddress localAddress() = 0;
  // Waits (without a time-out) for the incoming connection until the stop flag is cleared.
  virtual std::unique_ptr<Socket> accept(const StopFlag* running) = 0;
};

class Channel : public mimsa::noncopyable {
 public:
  // A new non-blocking socket connected to the target.
  virtual std::unique_ptr<Socket> connect(const InetAddress& target, const StopFlag* running,
                                          int timeoutMs) = 0;
  // A listening endpoint for a connection from the target.
  virtual std::unique_ptr<BoundSocket> bind(const InetAddress& target, const StopFlag* running,
                                            int timeoutMs) = 0;
};

using ChannelRef = mimsa::stshared_ptr<Channel>;

// Every direct channel of the system listens with this backlog.
constexpr int kDefaultBacklog = 10;

class DirectChannel : public Channel {
 public:
  explicit DirectChannel(int backlog = kDefaultBacklog) : backlog_(backlog) {}

  std::unique_ptr<Socket> connect(const InetAddress& target, const StopFlag* running,
                                  int timeoutMs) override;
  std::unique_ptr<BoundSocket> bind(const InetAddress& target, const StopFlag* running,
                                    int timeoutMs) override;

  int backlog() const { return backlog_; }

  class DirectBoundSocket;

 private:
  int backlog_;
};

class Socks4Channel : public Channel {
 public:
  // The user id is kept but never sent: the requests carry an empty one.
  Socks4Channel(const InetAddress& proxy, const std::string& userId);

  std::unique_ptr<Socket> connect(const InetAddress& target, const StopFlag* running,
                                  int timeoutMs) override;
  std::unique_ptr<BoundSocket> bind(const InetAddress& target, const StopFlag* running,
                                    int timeoutMs) override;

  const InetAddress& proxy() const { return proxy_; }

  class Socks4BoundSocket;

 private:
  InetAddress proxy_;
  std::string userId_;
  DirectChannel inner_;
};

class Socks5Channel : public Channel {
 public:
  Socks5Channel(const InetAddress& proxy, const std::string& user, const std::string& password);

  std::unique_ptr<Socket> connect(const InetAddress& target, const StopFlag* running,
                                  int timeoutMs) override;
  std::unique_ptr<BoundSocket> bind(const InetAddress& target, const StopFlag* running,
                                    int timeoutMs) override;

  const InetAddress& proxy() const { return proxy_; }

  class Socks5BoundSocket;

 private:
  // Offers the methods, and runs the user/password step when the proxy asks for it.
  void negotiate(Socket& socket, const StopFlag* running, int timeoutMs);
  void authenticate(Socket& socket, const StopFlag* running, int timeoutMs);

  InetAddress proxy_;
  std::string user_;
  std::string password_;
  DirectChannel inner_;
};

class HttpChannel : public Channel {
 public:
  HttpChannel(const InetAddress& proxy, const std::string& user, const std::string& password);

  // A CONNECT tunnel; bytes that came after the proxy's answer are kept in the socket.
  std::unique_ptr<Socket> connect(const InetAddress& target, const StopFlag* running,
                                  int timeoutMs) override;
  // An HTTP proxy cannot listen for us: always fails.
  std::unique_ptr<BoundSocket> bind(const InetAddress& target, const StopFlag* running,
                                    int timeoutMs) override;

  const InetAddress& proxy() const { return proxy_; }
  // The request text connect sends for the target (credentials included).
  std::string connectRequest(const InetAddress& target) const;

 private:
  InetAddress proxy_;
  std::string user_;
  std::string password_;
  DirectChannel inner_;
};

// The text a proxy is given for a target: its host text, or its dotted address when it has none.
std::string TargetHostText(const InetAddress& target);

}  // namespace Ondrel
