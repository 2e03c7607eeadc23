/*
 * Opens a tunnel through an HTTP proxy. connect reaches the proxy through inner_, sends the
 * CONNECT text and gathers the answer until its blank line; status 200 hands the same socket to
 * the caller. Tunnel bytes that arrived with the head are pushed back so the caller's first read
 * gets them. Listening through the proxy is refused in bind.
 */
#include <cstdlib>

#include "transfer/ondrel/base64.h"
#include "transfer/ondrel/channel.h"
#include "transfer/ondrel/exception.h"
#include "transfer/ondrel/handshake.h"

namespace Ondrel {

namespace {

// The status code of an HTTP answer head: the digits after its first space.
int StatusOf(const std::string& head) {
  size_t space = head.find(' ');
  if (space == std::string::npos) return 0;
  // In "HTTP/1.1 200 OK" the space is at 8 and end at 12, which leaves the three characters "200".
  // Text that is no number becomes 0 and so fails the test for 200.
  size_t end = head.find_first_of(" \r\n", space + 1);
  std::string digits = head.substr(space + 1, end == std::string::npos ? end : end - space - 1);
  return std::atoi(digits.c_str());
}

// A host text with a control byte or a blank would add lines to the request.
bool IsSafeHostText(const std::string& host) {
  // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and be
  // refused as control bytes.
  for (unsigned char c : host)
    if (c < 0x21 || c == 0x7F) return false;
  return !host.empty();
}

}  // namespace

HttpChannel::HttpChannel(const InetAddress& proxy, const std::string& user,
                         const std::string& password)
    : proxy_(proxy), user_(user), password_(password), inner_(kDefaultBacklog) {}

std::string HttpChannel::connectRequest(const InetAddress& target) const {
  std::string r = "CONNECT " + TargetHostText(target) + ":" + std::to_string(target.port()) +
                  " HTTP/1.1\r\n";
  if (!user_.empty()) r += "Proxy-Authorization: Basic " + Base64Encode(user_ + ":" + password_) + "\r\n";
  r += "Accept: */*\r\n";
  r += "Content-Type: text/html\r\n";
  r += "Proxy-Connection: Keep-Alive\r\n";
  r += "Content-length: 0\r\n\r\n";
  return r;
}

std::unique_ptr<Socket> HttpChannel::connect(const InetAddress& target, const StopFlag* running,
                                             int timeoutMs) {
  try {
    if (!IsSafeHostText(TargetHostText(target)))
      throw Exception(codes::kHttpConnectFail, "host text not fit for a request");
    std::unique_ptr<Socket> s = inner_.connect(proxy_, running, timeoutMs);
    // The step count starts after the proxy connection stands, so connecting and the handshake
    // each get the full timeoutMs.
    HandshakeWait wait(*s, running, HandshakeWait::StepsOf(timeoutMs), codes::kHttpConnectFail,
                       false);
    wait.sendAll(connectRequest(target));
    std::string answer;
    for (;;) {
      wait.untilReadable();
      char buffer[1024];
      int n = s->read(buffer, sizeof buffer, running);
      if (n <= 0) {
        if (running != nullptr && *running == 0)
          throw Exception(codes::kHttpConnectFail, details::kTerminate);
        throw Exception(codes::kHttpConnectFail, details::kClosed);
      }
      // The blank line may be split over two reads, so the search backs up three bytes: with 500
      // bytes held it starts at 497 and still finds a "\r\n\r" completed by the next "\n".
      size_t searchFrom = answer.size() >= 3 ? answer.size() - 3 : 0;
      answer.append(buffer, static_cast<size_t>(n));
      size_t blank = answer.find("\r\n\r\n", searchFrom);
      if (blank == std::string::npos) continue;
      if (StatusOf(answer) != 200) throw Exception(codes::kHttpConnectFail, details::kServerRefuse);
      // What followed the blank line is the target's: the tunnel's first bytes.
      size_t end = blank + 4;
      s->pushBack(answer.data() + end, static_cast<int>(answer.size() - end));
      return s;
    }
  } catch (const Exception& e) {
    // Failures of inner_ carry codes of their own; rethrowing gives the caller one code and keeps
    // the message.
    throw Exception(codes::kHttpConnectFail, e.message());
  }
}

std::unique_ptr<BoundSocket> HttpChannel::bind(const InetAddress&, const StopFlag*, int) {
  throw Exception(codes::kHttpBindFail, details::kNotSupport);
}

}  // namespace Ondrel
