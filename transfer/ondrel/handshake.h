// The polling wait shared by the proxy handshakes: 50 ms select steps, the caller's stop flag read
// at every step, a time-out counted in steps. Reads complete short reads, writes complete short
// writes, so a reply split over several reads or a full send buffer is no failure.
#pragma once

#include <string>

#include "transfer/ondrel/socket.h"

namespace Ondrel {

class HandshakeWait {
 public:
  // Length of one poll step.
  static constexpr int kStepMs = 50;
  // Steps of a time-out in ms.
  static int StepsOf(int timeoutMs) { return timeoutMs / kStepMs; }
  // No time-out: only the stop flag ends the wait.
  static constexpr int kUnlimited = -1;

  // code: the code of every failure; timeoutCode: of the time-out (the code when null).
  // sleepPerPass adds a 1 ms sleep after each empty step.
  HandshakeWait(Socket& socket, const StopFlag* running, int steps, const char* code,
                bool sleepPerPass, const char* timeoutCode = nullptr);

  // Returns once something can be read; raises "timeout", "terminate", "select error" or
  // "closed" (the socket in select's exception set) under the code.
  void untilReadable();
  // Exactly length bytes; "closed" when the stream ends first.
  void readExact(char* buffer, int length);
  // Every byte of the text, waiting while the send buffer is full.
  void sendAll(const std::string& bytes);

 private:
  void countStep();
  void checkStep();

  Socket& socket_;
  const StopFlag* running_;
  int steps_;
  int counter_ = 0;
  const char* code_;
  const char* timeoutCode_;
  bool sleepPerPass_;
};

}  // namespace Ondrel
