// Ondrel::Socket against Python peers on 127.0.0.1: closing, trickling, silent and non-reading.
#include "transfer/ondrel/socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "transfer/tests/loopback_peer.h"

using Ondrel::Socket;
using Ondrel::StopFlag;

namespace {

class SocketTest : public ::testing::Test {
 protected:
  // A non-blocking socket (as the connection channels make them) to a peer with the scenario.
  std::unique_ptr<Socket> Open(const std::string& scenario, bool blocking = false,
                               int sendBuffer = 0) {
    if (!peer_.Start(scenario)) return nullptr;
    SOCKET s = peer_.Connect(sendBuffer);
    if (s == INVALID_SOCKET) return nullptr;
    return std::make_unique<Socket>(s, blocking);
  }

  // Reads until a read answers 0; every byte that came.
  static std::string ReadAll(Socket& socket, const StopFlag* running) {
    std::string all;
    char buffer[256];
    for (int n; (n = socket.read(buffer, sizeof buffer, running)) > 0;) all.append(buffer, n);
    return all;
  }

  // true when the socket's handle is really in non-blocking mode: a recv on a silent peer
  // answers would-block at once instead of waiting for the receive time-out.
  static bool HandleIsNonBlocking(Socket& socket) {
    DWORD timeout = 300;
    setsockopt(socket.handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    char byte;
    int got = recv(socket.handle(), &byte, 1, MSG_PEEK);
    return got == -1 && WSAGetLastError() == WSAEWOULDBLOCK;
  }

  LoopbackPeer peer_;
  StopFlag running_ = 1;
};

// Clears a stop flag from another thread after a delay, as a caller ending a transfer does.
class DelayedStop {
 public:
  DelayedStop(StopFlag* flag, int ms)
      : thread_([flag, ms] {
          Sleep(ms);
          *flag = 0;
        }) {}
  ~DelayedStop() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(SocketTest, PeerThatClosesGivesItsBytesThenEndOfStream) {
  auto socket = Open("close");
  ASSERT_TRUE(socket);
  EXPECT_EQ(ReadAll(*socket, &running_), "hello");
  EXPECT_TRUE(socket->isBroken());
  char byte;
  EXPECT_EQ(socket->read(&byte, 1, &running_), 0);
}

TEST_F(SocketTest, ReadReturnsWhatHasComeWithoutWaitingForTheWholeLength) {
  auto socket = Open("late");
  ASSERT_TRUE(socket);
  char buffer[100];
  int n = socket->read(buffer, sizeof buffer, &running_);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "late");
  EXPECT_FALSE(socket->isBroken());
}

TEST_F(SocketTest, ClearedStopFlagLeavesTheSocketUntouched) {
  auto socket = Open("waiting");
  ASSERT_TRUE(socket);
  ASSERT_TRUE(socket->waitReadable(5000));
  StopFlag stopped = 0;
  char buffer[16];
  EXPECT_EQ(socket->read(buffer, sizeof buffer, &stopped), 0);
  std::string line;
  EXPECT_EQ(socket->readLine(line, &stopped), 0);
  socket->drain(&stopped);
  EXPECT_FALSE(socket->isBroken());
  EXPECT_TRUE(socket->hasData());
  EXPECT_EQ(socket->read(buffer, 1, &running_), 1);
}

// A wait on a silent peer ends soon after another thread clears the flag, in read, readLine and
// drain alike, and does not count as a broken stream.
TEST_F(SocketTest, StopFlagClearedDuringAWaitEndsIt) {
  auto socket = Open("silent");
  ASSERT_TRUE(socket);
  struct Case {
    const char* what;
    int (*wait)(Socket&, const StopFlag*);
  } cases[] = {
      {"read", [](Socket& s, const StopFlag* r) {
         char buffer[16];
         return s.read(buffer, sizeof buffer, r);
       }},
      {"readLine", [](Socket& s, const StopFlag* r) {
         std::string line;
         return s.readLine(line, r);
       }},
      {"drain", [](Socket& s, const StopFlag* r) {
         s.drain(r);
         return 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    running_ = 1;
    DWORD start = GetTickCount();
    int result;
    {
      DelayedStop stop(&running_, 150);
      result = c.wait(*socket, &running_);
    }
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(result, 0);
    EXPECT_GE(took, 100u);
    EXPECT_LT(took, 15000u);  // well before the peer's own end: the stop flag ended the wait
    EXPECT_FALSE(socket->isBroken());
  }
}

struct LineCase {
  std::string line;
  int result;
};

// abc CR LF, a CR b LF, x LF, CR LF, then abc and the end of the stream.
const LineCase kLines[] = {{"abc", 1}, {"a\rb", 1}, {"x", 1}, {"", 1}, {"abc", 0}};

void ExpectLines(Socket& socket, const StopFlag* running) {
  for (const LineCase& expected : kLines) {
    std::string line = "junk";
    int result = socket.readLine(line, running);
    EXPECT_EQ(line, expected.line);
    EXPECT_EQ(result, expected.result) << "line \"" << expected.line << "\"";
  }
  EXPECT_TRUE(socket.isBroken());
}

TEST_F(SocketTest, ReadLineRules) {
  auto socket = Open("lines");
  ASSERT_TRUE(socket);
  ExpectLines(*socket, &running_);
}

TEST_F(SocketTest, ReadLineRulesWhenBytesTrickleIn) {
  auto socket = Open("trickle");
  ASSERT_TRUE(socket);
  ExpectLines(*socket, &running_);
}

TEST_F(SocketTest, OverlongLineBreaksTheStream) {
  auto socket = Open("longline");
  ASSERT_TRUE(socket);
  std::string line;
  // The peer keeps the connection open: only the length limit can end this read early, and a
  // read that waited for the peer's close would hold all 10000 bytes.
  EXPECT_EQ(socket->readLine(line, &running_), 0);
  EXPECT_GE(line.size(), Socket::kMaxLineLength);
  EXPECT_LE(line.size(), Socket::kMaxLineLength + 1);
  EXPECT_TRUE(socket->isBroken());
  char byte;
  EXPECT_EQ(socket->read(&byte, 1, &running_), 0);
}

TEST_F(SocketTest, DrainDiscardsWhatIsWaiting) {
  auto socket = Open("waiting");
  ASSERT_TRUE(socket);
  ASSERT_TRUE(socket->waitReadable(5000));
  Sleep(100);  // all 1000 bytes are in
  socket->drain(&running_);
  EXPECT_FALSE(socket->hasData());
  EXPECT_FALSE(socket->isBroken());
}

TEST_F(SocketTest, WriteIntoAFullSendBufferReturnsThePartialCount) {
  auto socket = Open("nonreader", false, 4096);
  ASSERT_TRUE(socket);
  const int total = 8 << 20;
  std::string data(total, 'z');
  int sent = socket->write(data.data(), total);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, total);
  EXPECT_FALSE(socket->waitWritable(50));
  // Still full: another write takes at most the little room the peer's window freed.
  int more = socket->write(data.data(), total);
  EXPECT_GE(more, 0);
  EXPECT_LT(more, total / 2);
  EXPECT_FALSE(socket->hasError());
}

TEST_F(SocketTest, WriteToAResetConnectionFails) {
  auto socket = Open("close");
  ASSERT_TRUE(socket);
  EXPECT_EQ(ReadAll(*socket, &running_), "hello");
  int result = 0;
  for (int i = 0; i < 100 && result != -1; ++i) {
    result = socket->write("ping", 4);
    Sleep(10);
  }
  EXPECT_EQ(result, -1);
}

TEST_F(SocketTest, WaitsOnAFreshConnection) {
  auto socket = Open("late");
  ASSERT_TRUE(socket);
  EXPECT_TRUE(socket->waitWritable(1000));
  EXPECT_FALSE(socket->hasData());
  EXPECT_FALSE(socket->waitReadable(50));
  // The peer sends after 500 ms: a longer wait sees it.
  EXPECT_TRUE(socket->waitReadable(5000));
  EXPECT_TRUE(socket->hasData());
  EXPECT_FALSE(socket->hasError());
}

TEST_F(SocketTest, HasDataKeepsTheModeAndWaitReadableLeavesItNonBlocking) {
  auto socket = Open("silent", true);
  ASSERT_TRUE(socket);
  EXPECT_FALSE(HandleIsNonBlocking(*socket));
  EXPECT_FALSE(socket->hasData());
  EXPECT_TRUE(socket->isBlocking());
  EXPECT_FALSE(HandleIsNonBlocking(*socket));
  EXPECT_FALSE(socket->waitReadable(10));
  EXPECT_FALSE(socket->isBlocking());
  EXPECT_TRUE(HandleIsNonBlocking(*socket));
  socket->setBlocking(true);
  EXPECT_FALSE(HandleIsNonBlocking(*socket));
}

// Urgent data puts the socket in the exception set of select.
TEST_F(SocketTest, ExceptionConditionSetsTheErrorFlag) {
  auto socket = Open("urgent");
  ASSERT_TRUE(socket);
  bool readable = true;
  for (int i = 0; i < 50 && !socket->hasError(); ++i) readable = socket->waitReadable(100);
  EXPECT_FALSE(readable);
  EXPECT_TRUE(socket->hasError());
  EXPECT_TRUE(socket->isBroken());
}

TEST_F(SocketTest, CloseMarksTheSocketClosed) {
  auto socket = Open("silent");
  ASSERT_TRUE(socket);
  socket->close();
  EXPECT_EQ(socket->handle(), INVALID_SOCKET);
  EXPECT_TRUE(socket->isBroken());
  char byte;
  EXPECT_EQ(socket->read(&byte, 1, &running_), 0);
  socket->close();
  EXPECT_EQ(socket->control(1, 2), 0);
}

}  // namespace
