// Server answers through the bus: an HTTP answer on a connection the server channel opened is
// decoded by YvoDLL.dll (beside this program) into a packet with the server's command and the
// record under key 8. The HTTP peer is the frame target of tests/tools/proxies replaying bytes.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/command_ids.h"
#include "foundation/communication.h"
#include "foundation/context/app_context.h"
#include "foundation/svr_rsp_packet.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/socket_test_support.h"
#include "platform/yvodll/tests/answer_envelope.h"

using bustest::RecordingChannel;
using bustest::WaitUntil;
using sockettest::Loopback;
using sockettest::Script;
using yvotest::AnswerEnvelope;
using yvotest::AnswerHead;
using yvotest::HttpAnswer;

namespace {

// Sends server answers through a running CCommMgr. Replay opens a connection owned by one of two
// recording channels and sends the local peer a script that makes it return the given HTTP bytes;
// the dispatch loop runs on its own thread while the tests poll the channels and the drop
// counters. The last test goes round the sockets and hands DecodeServerReply a slot it filled
// itself. Manager, context and channels must exist before the thread starts, and it must be joined
// before they go.
class BusServerReplies : public ::testing::Test {
 protected:
  BusServerReplies() {
    static WinsockInit winsock;
    commMgr.reset(new CCommMgr(0, "", 0, "", ""));
    context.reset(new AppContext(commMgr.get()));
    commMgr->SetContext(context.get());
    server.reset(new RecordingChannel(context.get(), 0, 201));
    server->AddRange(1000, 1009);
    phone.reset(new RecordingChannel(context.get(), 1024, 1040));
    dispatcher = std::thread([this] { commMgr->DispatchLoop(); });
  }
  ~BusServerReplies() override {
    // The stop request comes first so that DispatchLoop can return and join can finish. Only then
    // are the channels released, then the context they were built with, then the manager that the
    // context points to.
    commMgr->RequestStop();
    dispatcher.join();
    server.reset();
    phone.reset();
    context.reset();
    commMgr.reset();
  }

  // The owner passed to Open is what sets the two uses apart: the same answer bytes count as a
  // server answer only on the server channel's connection.
  uint32_t Replay(RecordingChannel& owner, const std::string& answer) {
    const uint32_t id = commMgr->Open(kOpenTcpClient, Loopback(sockettest::kFrameTargetPort), false, &owner);
    EXPECT_NE(id, 0u);
    Script script;
    script.Send(answer).CloseAfter(100);
    const std::vector<uint8_t> frame = script.ToFrame();
    EXPECT_TRUE(owner.SendData(id, frame.data(), static_cast<int32_t>(frame.size())));
    return id;
  }

  std::unique_ptr<CCommMgr> commMgr;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<RecordingChannel> server, phone;
  std::thread dispatcher;
};

TEST_F(BusServerReplies, AnswerReachesTheServerChannelWithItsCommandAndRecord) {
  ASSERT_NE(context->GetYvoModule(), nullptr);
  AnswerHead head;
  head.command = kServerGameDlInfo;
  head.status = 0x00050006;
  head.text = "fine";
  // Status and sequence are wider than the packet's 16-bit values and have different halves, so
  // the checks below show that the low halves are kept: 0x00050006 gives 6, and 0x0000000100020003
  // gives 3.
  head.sequence = 0x0000000100020003ull;
  const ramo::YvoBytes body = {1, 2, 3, 4, 5};
  const uint32_t id = Replay(*server, HttpAnswer(AnswerEnvelope(head, body)));

  ASSERT_TRUE(WaitUntil([&] { return server->Count() >= 1; }));
  const bustest::Call call = server->Calls()[0];
  KVPacketPtr packet = server->Packets()[0];
  EXPECT_EQ(call.command, uint32_t{kServerGameDlInfo});
  EXPECT_EQ(call.info.connId, id);
  EXPECT_EQ(packet->status, 0x0006);
  EXPECT_EQ(packet->sequence, 0x0003);
  SvrRspPacket record;
  ASSERT_TRUE(packet->GetRecord(8, record));
  EXPECT_EQ(record.command, kServerGameDlInfo);
  EXPECT_EQ(record.text, "fine");
  EXPECT_EQ(record.body, ByteVector(body.begin(), body.end()));
}

TEST_F(BusServerReplies, UndecodableAnswersAndForeignConnectionsPostNothing) {
  AnswerHead head;
  head.command = kServerStart;
  // The same well-formed answer on another channel's connection is not a server answer.
  Replay(*phone, HttpAnswer(AnswerEnvelope(head, {})));
  // An error page from a proxy or the server's front end.
  const std::string page = "<html><body>502 Bad Gateway</body></html>";
  Replay(*server, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: " + std::to_string(page.size()) +
                      "\r\n\r\n" + page);
  // A count of zero proves nothing until both answers have been handled, so the test first waits
  // for one drop of each sort. The sleep after it gives a wrongly posted packet time to arrive.
  ASSERT_TRUE(WaitUntil([&] {
    return commMgr->GetDrops().undecodedReplies.load() >= 1 && commMgr->GetDrops().notOwned.load() >= 1;
  }));
  Sleep(200);
  EXPECT_EQ(server->Count(), 0u);
  EXPECT_EQ(phone->Count(), 0u);
}

TEST_F(BusServerReplies, DecodedCommandIsSignExtended) {
  AnswerHead head;
  head.command = 0xFFFF;
  head.status = 0x12345678;
  head.sequence = 0xABCDEF;
  const std::string answer = HttpAnswer(AnswerEnvelope(head, {9}));
  std::unique_ptr<Network::SocketEventSlot> slot(new Network::SocketEventSlot);
  std::memcpy(slot->data, answer.data(), answer.size());
  slot->eventType = Network::kSocketData;
  slot->length = static_cast<uint32_t>(answer.size());
  // The find gives the start of the four bytes that end the headers; 4 more is the first body
  // byte.
  slot->bodyOffset = static_cast<uint32_t>(answer.find("\r\n\r\n") + 4);
  KVPacket packet;
  ASSERT_TRUE(commMgr->DecodeServerReply(*slot, packet));
  // As a signed 16-bit value 0xFFFF is -1, which widens to 0xFFFFFFFF. Status and sequence keep
  // their low 16 bits.
  EXPECT_EQ(packet.commandId, 0xFFFFFFFFu);
  EXPECT_EQ(packet.status, 0x5678);
  EXPECT_EQ(packet.sequence, 0xCDEF);

  slot->length = slot->bodyOffset + 3;  // a cut body
  // A fresh packet, so that a record left by the first decode cannot be taken for one from the cut
  // answer.
  KVPacket cut;
  EXPECT_FALSE(commMgr->DecodeServerReply(*slot, cut));
  EXPECT_EQ(cut.Find(8), nullptr);
}

}  // namespace
