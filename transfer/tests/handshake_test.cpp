// The handshakes' polling wait against the socket tests' Python peers: writes that meet a full
// send buffer, replies that trickle in, streams that end early, and the stop flag.
#include "transfer/ondrel/handshake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "transfer/ondrel/exception.h"
#include "transfer/tests/loopback_peer.h"

using Ondrel::Exception;
using Ondrel::HandshakeWait;
using Ondrel::Socket;
using Ondrel::StopFlag;

namespace {

class HandshakeWaitTest : public ::testing::Test {
 protected:
  std::unique_ptr<Socket> Open(const std::string& scenario, int sendBuffer = 0) {
    if (!peer_.Start(scenario)) return nullptr;
    SOCKET s = peer_.Connect(sendBuffer);
    if (s == INVALID_SOCKET) return nullptr;
    return std::make_unique<Socket>(s, false);
  }

  template <class F>
  static std::string FailureOf(F operation) {
    try {
      operation();
    } catch (const Exception& e) {
      return e.message();
    }
    return "";
  }

  LoopbackPeer peer_;
  StopFlag running_ = 1;
};

TEST_F(HandshakeWaitTest, SendAllWaitsOutAFullSendBuffer) {
  // The peer reads nothing for three seconds: a plain write stops short, sendAll goes on.
  auto s = Open("nonreader", 4096);
  ASSERT_TRUE(s);
  std::string request(1 << 20, 'r');
  EXPECT_LT(s->write(request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  HandshakeWait wait(*s, &running_, HandshakeWait::StepsOf(20000), "test_fail", false);
  EXPECT_EQ("", FailureOf([&] { wait.sendAll(request); }));
}

TEST_F(HandshakeWaitTest, SendAllTimesOutOnAPeerThatDoesNotRead) {
  auto s = Open("nonreader", 4096);
  ASSERT_TRUE(s);
  HandshakeWait wait(*s, &running_, HandshakeWait::StepsOf(500), "test_fail", true,
                     "test_timeout");
  EXPECT_EQ("test_timeout <<< timeout",
            FailureOf([&] { wait.sendAll(std::string(1 << 22, 'r')); }));
}

TEST_F(HandshakeWaitTest, ReadExactCompletesATrickle) {
  auto s = Open("trickle");
  ASSERT_TRUE(s);
  HandshakeWait wait(*s, &running_, HandshakeWait::StepsOf(5000), "test_fail", true);
  char bytes[7];
  ASSERT_EQ("", FailureOf([&] { wait.readExact(bytes, 7); }));
  EXPECT_EQ(std::string("abc\r\na\r", 7), std::string(bytes, 7));
}

TEST_F(HandshakeWaitTest, ReadExactEndsWithTheStream) {
  auto s = Open("close");  // "hello", then the peer closes
  ASSERT_TRUE(s);
  HandshakeWait wait(*s, &running_, HandshakeWait::StepsOf(5000), "test_fail", true);
  char bytes[10];
  EXPECT_EQ("test_fail <<< closed", FailureOf([&] { wait.readExact(bytes, 10); }));
}

TEST_F(HandshakeWaitTest, PushedBackBytesNeedNoWait) {
  auto s = Open("silent");
  ASSERT_TRUE(s);
  s->pushBack("b", 1);
  s->pushBack("a", 1);  // pushed back in front
  HandshakeWait patient(*s, &running_, HandshakeWait::StepsOf(1000), "test_fail", true);
  char bytes[2];
  ASSERT_EQ("", FailureOf([&] { patient.readExact(bytes, 2); }));
  EXPECT_EQ("ab", std::string(bytes, 2));
  EXPECT_EQ("test_fail <<< timeout", FailureOf([&] { patient.readExact(bytes, 1); }));
}

TEST_F(HandshakeWaitTest, AClearedStopFlagEndsTheWait) {
  auto s = Open("silent");
  ASSERT_TRUE(s);
  std::thread stopper([this] {
    Sleep(150);
    running_ = 0;
  });
  HandshakeWait wait(*s, &running_, HandshakeWait::kUnlimited, "test_fail", false);
  char byte;
  EXPECT_EQ("test_fail <<< terminate", FailureOf([&] { wait.readExact(&byte, 1); }));
  stopper.join();
}

}  // namespace
