/*
 * Handshake bytes are moved in short polling slices. Every wait tests the limits in checkStep,
 * waits on the socket for one slice, then charges the slice in countStep. readExact and sendAll
 * build their transfers on that cycle. counter_ is not reset between calls, so all calls on one
 * object draw on the same budget of steps.
 */
#include "transfer/ondrel/handshake.h"

#include <windows.h>

#include "transfer/ondrel/exception.h"

namespace Ondrel {

HandshakeWait::HandshakeWait(Socket& socket, const StopFlag* running, int steps, const char* code,
                             bool sleepPerPass, const char* timeoutCode)
    : socket_(socket),
      running_(running),
      steps_(steps),
      code_(code),
      timeoutCode_(timeoutCode != nullptr ? timeoutCode : code),
      sleepPerPass_(sleepPerPass) {}

void HandshakeWait::checkStep() {
  // The limit is tested before the stop flag, so the time-out is reported when both hold. With
  // steps_ 0, as a 49 ms time-out gives, the first check throws even if data is waiting.
  if (steps_ != kUnlimited && counter_ >= steps_) throw Exception(timeoutCode_, details::kTimeout);
  if (!Running(running_)) throw Exception(code_, details::kTerminate);
}

void HandshakeWait::countStep() {
  if (sleepPerPass_) Sleep(1);
  if (steps_ != kUnlimited) ++counter_;
}

void HandshakeWait::untilReadable() {
  for (;;) {
    checkStep();
    // Bytes a handshake pushed back or the socket holds need no wait.
    if (socket_.hasData()) return;
    switch (WaitForSocket(socket_.handle(), false, kStepMs)) {
      case SocketWait::kError: throw Exception(code_, details::kSelectError);
      case SocketWait::kReady: return;
      case SocketWait::kFailed: throw Exception(code_, details::kClosed);
      case SocketWait::kIdle: break;
    }
    countStep();
  }
}

void HandshakeWait::readExact(char* buffer, int length) {
  int got = 0;
  while (got < length) {
    untilReadable();
    int n = socket_.read(buffer + got, length - got, running_);
    if (n <= 0) {
      // A read without bytes can stem from a stop request, which checkStep reports first;
      // otherwise the stream has ended.
      checkStep();
      throw Exception(code_, details::kClosed);
    }
    got += n;
  }
}

void HandshakeWait::sendAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    int n = socket_.write(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n < 0) throw Exception(code_, details::kClosed);
    // A write that took 0 bytes is no error: the inner loop then waits for room.
    sent += static_cast<size_t>(n);
    while (sent < bytes.size()) {
      checkStep();
      if (socket_.waitWritable(kStepMs)) break;
      if (socket_.hasError()) throw Exception(code_, details::kClosed);
      countStep();
    }
  }
}

}  // namespace Ondrel
