#include "transfer/ondrel/socket.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace Ondrel {

Socket::Socket(SOCKET handle, bool blocking)
    : handle_(handle), closed_(0), error_(0), blocking_(blocking ? 1 : 0) {
  setBlocking(blocking);
}

Socket::~Socket() {
  if (handle_ != INVALID_SOCKET) closesocket(handle_);
}

void Socket::setBlocking(bool blocking) {
  blocking_ = blocking ? 1 : 0;
  u_long nonBlocking = blocking ? 0 : 1;
  ioctlsocket(handle_, FIONBIO, &nonBlocking);
}

int Socket::control(int, int) { return 0; }

// A would-block counts only on a non-blocking socket; its error value is then cleared.
bool Socket::isWouldBlock(int result) {
  if (result != -1 || blocking_ || WSAGetLastError() != WSAEWOULDBLOCK) return false;
  WSASetLastError(0);
  return true;
}

void Socket::pushBack(const char* data, int length) {
  if (length <= 0) return;
  pending_.erase(0, pendingOffset_);
  pendingOffset_ = 0;
  pending_.insert(0, data, static_cast<size_t>(length));
}

int Socket::read(char* buffer, int length, const StopFlag* running) {
  if (length > 0 && pushedBackSize() > 0 && Running(running)) {
    // What a handshake read ahead comes first, and is all this read gives: the socket may have
    // nothing more for the moment.
    size_t n = std::min(static_cast<size_t>(length), pushedBackSize());
    std::memcpy(buffer, pending_.data() + pendingOffset_, n);
    pendingOffset_ += n;
    if (pendingOffset_ == pending_.size()) {
      pending_.clear();
      pendingOffset_ = 0;
    }
    return static_cast<int>(n);
  }
  if (closed_) return 0;
  int count = 0;
  while (count < length && Running(running)) {
    int got = recv(handle_, buffer + count, length - count, 0);
    if (got > 0) {
      count += got;
      continue;
    }
    bool wouldBlock = isWouldBlock(got);
    if (!wouldBlock || count > 0) {
      if (!wouldBlock) closed_ = 1;
      break;
    }
    awaitData();
  }
  return count;
}

int Socket::write(const char* data, int length) {
  int sent = 0;
  while (sent < length) {
    int n = send(handle_, data + sent, length - sent, 0);
    if (n == SOCKET_ERROR) {
      if (isWouldBlock(n)) break;
      return -1;
    }
    sent += n;
  }
  return sent;
}

bool Socket::hasData() {
  if (pushedBackSize() > 0) return true;
  // A socket that is non-blocking already is peeked as it is: switching a mode it has costs a
  // system call each way.
  bool wasBlocking = blocking_ != 0;
  if (wasBlocking) setBlocking(false);
  char byte;
  int got = recv(handle_, &byte, 1, MSG_PEEK);
  if (wasBlocking) setBlocking(true);
  return got > 0;
}

SocketWait WaitForSocket(SOCKET s, bool forWrite, int ms) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval wait;
  wait.tv_sec = ms / 1000;
  wait.tv_usec = (ms % 1000) * 1000;
  int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &wait);
  if (n == SOCKET_ERROR) return SocketWait::kError;
  if (n > 0 && FD_ISSET(s, &ready)) return SocketWait::kReady;
  if (n > 0 && FD_ISSET(s, &failed)) return SocketWait::kFailed;
  return SocketWait::kIdle;
}

bool Socket::selectFor(bool forWrite, int ms) {
  const SocketWait result = WaitForSocket(handle_, forWrite, ms);
  if (result == SocketWait::kFailed) error_ = 1;
  return result == SocketWait::kReady;
}

bool Socket::waitReadable(int ms) {
  if (pushedBackSize() > 0) return true;
  // On a non-blocking socket select alone gives the same answer as a peek followed by select:
  // waiting data makes it return at once. A blocking socket keeps its mode while the peek finds
  // data, so it goes the long way.
  if (!blocking_) return selectFor(false, ms);
  if (hasData()) return true;
  setBlocking(false);
  return selectFor(false, ms);
}

void Socket::awaitData() {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(handle_, &ready);
  timeval wait = {0, 1000};
  // Returns as soon as data or the end arrives, else after the millisecond the poll used to
  // sleep, so the caller's stop flag is still looked at as often.
  if (select(0, &ready, nullptr, nullptr, &wait) == SOCKET_ERROR) Sleep(1);
}

bool Socket::waitWritable(int ms) { return selectFor(true, ms); }

bool Socket::hasError() { return error_ != 0; }

int Socket::readLine(std::string& line, const StopFlag* running) {
  line.clear();
  bool heldReturn = false;
  for (;;) {
    char byte;
    int got = read(&byte, 1, running);
    if (got == 0 || byte == '\n') return got;
    if (heldReturn) {
      line += '\r';
      heldReturn = false;
    }
    if (byte == '\r') {
      heldReturn = true;
    } else {
      line += byte;
    }
    // A peer that never ends its line must not grow it without bound.
    if (line.size() > kMaxLineLength) {
      closed_ = 1;
      return 0;
    }
  }
}

void Socket::drain(const StopFlag* running) {
  bool any = false;
  while (Running(running)) {
    char byte;
    int got = recv(handle_, &byte, 1, 0);
    if (got > 0) {
      any = true;
      continue;
    }
    if (!isWouldBlock(got) || any) return;
    awaitData();
  }
}

void Socket::close() {
  if (handle_ != INVALID_SOCKET) {
    closesocket(handle_);
    handle_ = INVALID_SOCKET;
  }
  pending_.clear();
  pendingOffset_ = 0;
  closed_ = 1;
}

}  // namespace Ondrel
