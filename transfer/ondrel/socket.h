// A TCP socket as a stream. It never throws: results and the closed and error flags report.
#pragma once

#include <winsock2.h>

#include <string>

#include "foundation/mimsa_memory.h"
#include "transfer/ondrel/input_stream.h"

namespace Ondrel {

// One wait of at most ms for a socket to become readable (or writable): ready, in select's
// exception set, nothing yet, or select failed. The polling loops of the channels and the
// handshakes are made of these steps.
enum class SocketWait { kIdle, kReady, kFailed, kError };
SocketWait WaitForSocket(SOCKET s, bool forWrite, int ms);

class Socket : public InputStream, public mimsa::noncopyable {
 public:
  // The longest line readLine accepts; a longer one marks the stream broken.
  static constexpr size_t kMaxLineLength = 8192;

  // Takes ownership of a connected or accepted handle and applies the mode at once.
  Socket(SOCKET handle, bool blocking);
  ~Socket() override;

  void setBlocking(bool blocking);
  bool isBlocking() const { return blocking_ != 0; }
  SOCKET handle() const { return handle_; }

  int control(int what, int value) override;
  int read(char* buffer, int length, const StopFlag* running) override;
  int write(const char* data, int length) override;
  bool waitReadable(int ms) override;
  bool hasData() override;
  bool waitWritable(int ms) override;
  bool hasError() override;

  // One line without its CR LF or LF; a CR not followed by LF is kept. Returns the count of the
  // last one-byte read, so 0 means the stream ended (or broke) before a line end.
  int readLine(std::string& line, const StopFlag* running);
  // Reads and discards what is waiting.
  void drain(const StopFlag* running);
  bool isBroken() const { return closed_ != 0 || error_ != 0; }
  void close();

  // Bytes that were read past the end of a handshake but belong to the stream: read, readLine,
  // hasData and waitReadable serve them before anything the socket itself holds.
  void pushBack(const char* data, int length);
  size_t pushedBackSize() const { return pending_.size() - pendingOffset_; }

 private:
  bool isWouldBlock(int result);
  bool selectFor(bool forWrite, int ms);
  // Waits up to 1 ms for the socket to become readable.
  void awaitData();

  SOCKET handle_;
  char closed_;
  char error_;
  char blocking_;
  std::string pending_;
  size_t pendingOffset_ = 0;
};

}  // namespace Ondrel
