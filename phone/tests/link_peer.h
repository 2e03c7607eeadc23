// An in-test stand-in for the hall app's service at the other end of the phone link: it listens on
// 127.0.0.1, accepts the PC's connections, reads its request frames (a big-endian u16 length that
// counts itself, then one envelope) and writes 0xFE frames back. Blocking sockets, every wait
// bounded.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/flat_record.h"
#include "foundation/socket_helpers.h"
#include "foundation/tests/socket_test_support.h"
#include "protocol/phone_records.h"
#include "protocol/yvo_fields.h"

namespace phonetest {

class LinkPeer {
 public:
  // Port 0 takes any free port.
  explicit LinkPeer(uint16_t port = 0) {
    static WinsockInit winsock;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
      closesocket(listener_);
      listener_ = INVALID_SOCKET;
      return;
    }
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~LinkPeer() {
    CloseConnection();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
  }
  LinkPeer(const LinkPeer&) = delete;
  LinkPeer& operator=(const LinkPeer&) = delete;

  bool Listening() const { return listener_ != INVALID_SOCKET; }
  uint16_t Port() const { return port_; }

  // Takes the next connection (the one before is closed); false when none came in time.
  bool Accept(int timeoutMs = 10000) {
    if (!Readable(listener_, timeoutMs)) return false;
    CloseConnection();
    connection_ = accept(listener_, nullptr, nullptr);
    pending_.clear();
    return connection_ != INVALID_SOCKET;
  }

  // Reads until `count` request envelopes have come on the current connection and decodes them.
  bool ReadRequests(size_t count, std::vector<TPhonePacket>& out, int timeoutMs = 10000) {
    out.clear();
    while (out.size() < count) {
      if (pending_.size() >= 2) {
        const uint16_t length = LoadBigEndian16(pending_.data());
        if (length < 2) return false;
        if (pending_.size() >= length) {
          TPhonePacket packet;
          ramo::yvoDecodeBare(pending_.data() + 2, length - 2u, packet);
          out.push_back(packet);
          pending_.erase(pending_.begin(), pending_.begin() + length);
          continue;
        }
      }
      if (!Readable(connection_, timeoutMs)) return false;
      char buffer[4096];
      const int n = recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending_.insert(pending_.end(), buffer, buffer + n);
    }
    return true;
  }

  // The bytes the PC wrote that no ReadRequests has taken yet, after waiting `ms` for more.
  size_t UnreadBytesAfter(int ms) {
    while (connection_ != INVALID_SOCKET && Readable(connection_, ms)) {
      char buffer[4096];
      const int n = recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending_.insert(pending_.end(), buffer, buffer + n);
    }
    return pending_.size();
  }

  // One 0xFE frame of `command` whose body is `body`.
  bool SendFrame(uint32_t command, const std::vector<uint8_t>& body) {
    const std::vector<uint8_t> frame =
        sockettest::Frame(command, std::string(body.begin(), body.end()));
    return connection_ != INVALID_SOCKET &&
           SocketSend(connection_, frame.data(), static_cast<int>(frame.size())) ==
               static_cast<int>(frame.size());
  }

  void CloseConnection() {
    if (connection_ != INVALID_SOCKET) closesocket(connection_);
    connection_ = INVALID_SOCKET;
  }

 private:
  static bool Readable(SOCKET s, int timeoutMs) {
    if (s == INVALID_SOCKET) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
  }

  SOCKET listener_ = INVALID_SOCKET;
  SOCKET connection_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::vector<uint8_t> pending_;
};

// A phone frame of one envelope: request id, then (body type, body) entries, version 1 each.
inline std::vector<uint8_t> Envelope(int32_t requestId,
                                     const std::vector<std::pair<int16_t, ramo::YvoBytes>>& bodies) {
  TPhonePacket packet;
  packet.requestId = requestId;
  for (const auto& body : bodies) {
    packet.bodyTypes.push_back(TBodyType{body.first, 1});
    packet.bodies.push_back(body.second);
  }
  const ramo::YvoBytes envelope = ramo::yvoEncodeBare(packet);
  const size_t total = envelope.size() + 2;
  std::vector<uint8_t> frame = {static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
  frame.insert(frame.end(), envelope.begin(), envelope.end());
  return frame;
}

// A body whose record is the structure at tag 0 (replies 2, notices 9 and 10).
template <class R>
ramo::YvoBytes StructBody(const R& record) {
  ramo::YvoWriter writer;
  writer.writeStruct(record, 0);
  return ramo::YvoBytes(writer.data(), writer.data() + writer.length());
}

}  // namespace phonetest
