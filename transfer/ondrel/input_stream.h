// The byte-stream interface of the transfer library. Operations that can wait take the caller's
// stop flag: a byte that another thread clears to end the transfer; it is read at every poll.
#pragma once

#include <atomic>

namespace Ondrel {

// Nonzero while the transfer may go on. One byte, as the streams' callers hand it over.
using StopFlag = std::atomic<char>;
static_assert(sizeof(StopFlag) == 1, "the stop flag is one byte");

// True while a transfer may go on; no flag at all means it may.
inline bool Running(const StopFlag* running) { return running == nullptr || *running != 0; }

class InputStream {
 public:
  // Kept for the stream protocol's sake; every stream answers 0.
  virtual int control(int what, int value) = 0;
  // Up to length bytes; returns as soon as something arrived and nothing more is waiting.
  virtual int read(char* buffer, int length, const StopFlag* running) = 0;
  // The number of bytes written, or -1 on an error.
  virtual int write(const char* data, int length) = 0;
  virtual bool waitReadable(int ms) = 0;
  virtual bool hasData() = 0;
  virtual bool waitWritable(int ms) = 0;
  virtual bool hasError() = 0;

 protected:
  // Streams are owned and destroyed through their concrete types.
  ~InputStream() = default;
};

}  // namespace Ondrel
