// The pipe client against the stand-in hall, a process of its own as the real hall is.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/debug_log.h"
#include "platform/hallpipe/pipe_client.h"
#include "tests/tools/hall-stub/stand_in_hall.h"

namespace {

struct Event {
  std::string what;  // "succ", "failed", "destroyed", "msg"
  int32_t command = 0;
  std::vector<uint8_t> data;
};

// Callbacks arrive on the client's reader thread while the test body reads on its own, so both
// sides go through lock_, and Events hands out a copy that stays stable while more events come in.
class RecordingHandler : public IClientProcMsgEventHandler {
 public:
  void OnConnectSucc(IClientProcMsgObject*) override { Add({"succ", 0, {}}); }
  void OnConnectFailed(IClientProcMsgObject*, DWORD) override { Add({"failed", 0, {}}); }
  void OnConnectionDestroyed(IClientProcMsgObject*) override { Add({"destroyed", 0, {}}); }
  void OnReceiveMsg(IClientProcMsgObject*, DWORD, const ProcMsgRecord* message) override {
    Event e{"msg", message->command, {}};
    // Copies the bytes out because the record is gone once the call returns; a length of 0 leaves
    // an empty vector.
    e.data.assign(message->data, message->data + message->length);
    Add(e);
  }

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  // A bounded wait until `count` events have arrived.
  bool WaitForCount(size_t count, DWORD limitMs = 30000) {
    // Polls about every 10 ms, so the default limit gives 3000 tries. It returns true on `count`
    // or more events, so a test that must rule out extra ones has to check that itself.
    for (DWORD waited = 0; waited < limitMs; waited += 10) {
      if (Events().size() >= count) return true;
      Sleep(10);
    }
    return false;
  }

 private:
  void Add(const Event& e) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(e);
  }
  std::mutex lock_;
  std::vector<Event> events_;
};

// The debug sink is a plain function pointer and cannot carry the fixture, so lines reach the
// running test through this global; while it is null they are dropped.
std::vector<std::string>* g_lines = nullptr;
std::mutex g_linesLock;
void RecordLine(const char* line) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  if (g_lines) g_lines->push_back(line);
}

class HallPipe : public ::testing::Test {
 protected:
  // The sink goes in before the client is created so that the client's first lines are caught too.
  void SetUp() override {
    g_lines = &lines_;
    previousSink_ = SetDebugSink(&RecordLine);
    client_ = hallpipe::CreateClient();
    client_->SetHandler(&handler_);
    ASSERT_TRUE(client_->Init());
  }
  // The client goes first, while the handler, the sink and lines_ still exist for it to use. A
  // test that releases the client itself must leave client_ null or pointing at a new one.
  void TearDown() override {
    if (client_) hallpipe::ReleaseClient(client_);
    hallpipe::SetServerProcessIdQuery(nullptr);
    SetDebugSink(previousSink_);
    std::lock_guard<std::mutex> hold(g_linesLock);
    g_lines = nullptr;
  }

  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> hold(g_linesLock);
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  int SendEmpty(int32_t command) {
    int32_t record[2] = {command, 0};
    return client_->Send(sizeof record, record);
  }

  TempFolder folder_;
  RecordingHandler handler_;
  IClientProcMsgObject* client_ = nullptr;
  std::vector<std::string> lines_;
  DebugSink previousSink_ = nullptr;
};

TEST_F(HallPipe, RecordsTravelBothWaysOneMessageEach) {
  halltest::StandInHall hall(folder_, PM_HALL_STUB,
                             "wait 4\nwait 10\nsend 3 int 1\nsend 4\nsend 6 text -starttask|1234|p\n"
                             "send 7 zeros 3\nsend 10\n");
  ASSERT_TRUE(client_->Connect(hall.pipe().c_str()));
  EXPECT_EQ(SendEmpty(4), 0);
  EXPECT_EQ(SendEmpty(10), 0);
  // Six events are the "succ" and the five records the hall's script sends after it has seen
  // commands 4 and 10.
  ASSERT_TRUE(handler_.WaitForCount(6)) << hall.Log();
  std::vector<Event> events = handler_.Events();
  EXPECT_EQ(events[0].what, "succ");
  // The data as it lies in the pipe: the int 1 is little-endian, and the 17 characters of the text
  // are followed by a zero byte, 18 bytes in all.
  const struct {
    int32_t command;
    std::vector<uint8_t> data;
  } expected[] = {
      {3, {1, 0, 0, 0}},
      {4, {}},
      {6, {'-', 's', 't', 'a', 'r', 't', 't', 'a', 's', 'k', '|', '1', '2', '3', '4', '|', 'p', 0}},
      {7, {0, 0, 0}},
      {10, {}},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i + 1].what, "msg");
    EXPECT_EQ(events[i + 1].command, expected[i].command);
    EXPECT_EQ(events[i + 1].data, expected[i].data);
  }
  EXPECT_TRUE(hall.WaitForLine("recv 4 0"));
  EXPECT_TRUE(hall.WaitForLine("recv 10 0"));
}

TEST_F(HallPipe, AnOversizedMessageIsDroppedAndTheNextOneArrives) {
  // 65537 bytes is one over kProcMsgMaxData and 65536 is exactly at it, so three events are due:
  // "succ", the second record and command 4.
  halltest::StandInHall hall(folder_, PM_HALL_STUB, "send 6 zeros 65537\nsend 6 zeros 65536\nsend 4\n");
  ASSERT_TRUE(client_->Connect(hall.pipe().c_str()));
  ASSERT_TRUE(handler_.WaitForCount(3)) << hall.Log();
  std::vector<Event> events = handler_.Events();
  EXPECT_EQ(events[1].command, 6);
  EXPECT_EQ(events[1].data.size(), 65536u) << "the largest record arrives whole";
  EXPECT_EQ(events[2].command, 4);
  EXPECT_TRUE(Logged("dropped"));
}

TEST_F(HallPipe, ABrokenPipeEndsTheLinkAndReleaseJoinsAnIdleReader) {
  {
    halltest::StandInHall hall(folder_, PM_HALL_STUB, "wait 4\ndrop\n");
    ASSERT_TRUE(client_->Connect(hall.pipe().c_str()));
    EXPECT_EQ(SendEmpty(4), 0);
    ASSERT_TRUE(handler_.WaitForCount(2)) << hall.Log();
    EXPECT_EQ(handler_.Events()[1].what, "destroyed");
    EXPECT_NE(SendEmpty(4), 0) << "nothing goes out on a broken link";
  }
  // The first link is over, so the second half starts with a fresh client; handler_ keeps the
  // earlier events, which is why the last check looks at back().
  hallpipe::ReleaseClient(client_);
  client_ = hallpipe::CreateClient();
  client_->SetHandler(&handler_);
  ASSERT_TRUE(client_->Init());

  // A reader waiting on a live pipe is woken by the release, not by the hall.
  halltest::StandInHall hall(folder_, PM_HALL_STUB, "");
  ASSERT_TRUE(client_->Connect(hall.pipe().c_str()));
  hallpipe::ReleaseClient(client_);
  client_ = nullptr;
  EXPECT_TRUE(hall.WaitForLine("broken")) << hall.Log();
  EXPECT_EQ(handler_.Events().back().what, "succ") << "a release is no destroyed link";
}

TEST_F(HallPipe, SendRefusesRecordsWhoseSizeIsNotTheirLength) {
  halltest::StandInHall hall(folder_, PM_HALL_STUB, "");
  ASSERT_TRUE(client_->Connect(hall.pipe().c_str()));
  // Command 8, data length 4 and one int of data: only a total of 8 + 4 = 12 matches. A total of 8
  // leaves out the data, and 4 is shorter than the header itself.
  int32_t record[3] = {8, 4, 1234};
  EXPECT_NE(client_->Send(8, record), 0);
  EXPECT_NE(client_->Send(4, record), 0);
  EXPECT_EQ(client_->Send(12, record), 0);
  EXPECT_TRUE(hall.WaitForLine("recv 8 4 1234")) << hall.Log();
}

TEST_F(HallPipe, APipeServedByAnotherProgramIsRefused) {
  halltest::StandInHall hall(folder_, PM_HALL_STUB, "", "otherhall.exe");
  EXPECT_FALSE(client_->Connect(hall.pipe().c_str()));
  EXPECT_TRUE(Logged("not the hall: refused"));
  ASSERT_FALSE(handler_.Events().empty());
  EXPECT_EQ(handler_.Events()[0].what, "failed");
  EXPECT_NE(SendEmpty(4), 0);
}

BOOL WINAPI CannotTell(HANDLE, PULONG) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

TEST_F(HallPipe, WhereTheSystemCannotTellTheServerTheLinkIsKept) {
  // Set before Connect, which is when the server is checked. The hall has the same foreign name
  // that the test above sees refused, so only the failing query makes the difference.
  hallpipe::SetServerProcessIdQuery(&CannotTell);
  halltest::StandInHall hall(folder_, PM_HALL_STUB, "wait 4\n", "otherhall.exe");
  ASSERT_TRUE(client_->Connect(hall.pipe().c_str()));
  EXPECT_TRUE(Logged("cannot be told; the link is kept"));
  EXPECT_EQ(SendEmpty(4), 0);
  EXPECT_TRUE(hall.WaitForLine("recv 4 0")) << hall.Log();
}

TEST_F(HallPipe, NoPipeOfThatNameMeansNoLink) {
  EXPECT_FALSE(client_->Connect(halltest::UniquePipeName().c_str()));
  // Read without a wait: "failed" must have been reported by the time Connect returns.
  EXPECT_EQ(handler_.Events()[0].what, "failed");
}

}  // namespace
