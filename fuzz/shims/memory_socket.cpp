// The native build's Socket: a byte source in memory. Its bytes are the ones pushed back (the
// source is loaded with pushBack), which read, readLine, hasData and waitReadable serve as the
// real socket serves bytes read past a handshake; once they are gone the stream has ended
// (isBroken). Writing fails. The readers built over it are the program's own files, unchanged.
#include <algorithm>
#include <cstring>

#include "transfer/ondrel/socket.h"

namespace Ondrel {

SocketWait WaitForSocket(SOCKET, bool, int) { return SocketWait::kFailed; }

Socket::Socket(SOCKET handle, bool blocking)
    : handle_(handle), closed_(0), error_(0), blocking_(blocking ? 1 : 0) {}
Socket::~Socket() = default;

void Socket::setBlocking(bool blocking) { blocking_ = blocking ? 1 : 0; }
int Socket::control(int, int) { return 0; }

int Socket::read(char* buffer, int length, const StopFlag*) {
  if (length <= 0) return 0;
  size_t left = pending_.size() - pendingOffset_;
  if (left == 0) {
    closed_ = 1;
    return 0;
  }
  size_t n = std::min(left, static_cast<size_t>(length));
  memcpy(buffer, pending_.data() + pendingOffset_, n);
  pendingOffset_ += n;
  return static_cast<int>(n);
}

int Socket::write(const char*, int) { return -1; }

bool Socket::waitReadable(int) {
  if (pendingOffset_ < pending_.size()) return true;
  closed_ = 1;
  return false;
}

bool Socket::hasData() { return pendingOffset_ < pending_.size(); }
bool Socket::waitWritable(int) { return false; }
bool Socket::hasError() { return error_ != 0; }

// As the real socket reads a line: up to LF, a CR right before it dropped; 0 at the end of the
// stream (what came of the line is dropped) and for a line above kMaxLineLength.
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
    if (line.size() > kMaxLineLength) {
      closed_ = 1;
      return 0;
    }
  }
}

void Socket::drain(const StopFlag*) { pendingOffset_ = pending_.size(); }
void Socket::close() { closed_ = 1; }

// Before every byte not yet read, as the real socket puts them.
void Socket::pushBack(const char* data, int length) {
  if (length <= 0) return;
  pending_.erase(0, pendingOffset_);
  pendingOffset_ = 0;
  pending_.insert(0, data, static_cast<size_t>(length));
}

bool Socket::isWouldBlock(int) { return false; }
bool Socket::selectFor(bool, int) { return false; }
void Socket::awaitData() {}

}  // namespace Ondrel
