// The bus trusts no count from the server-encoding library: a result above the capacity it gave
// is refused before anything is read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/comm_mgr.h"
#include "foundation/communication.h"
#include "foundation/context/app_context.h"
#include "foundation/svr_rsp_packet.h"

namespace {

bool Decode(CCommMgr& commMgr, const std::string& body, KVPacket& packet) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body;
  std::unique_ptr<Network::SocketEventSlot> slot(new Network::SocketEventSlot);
  std::memcpy(slot->data, answer.data(), answer.size());
  slot->eventType = Network::kSocketData;
  slot->length = static_cast<uint32_t>(answer.size());
  slot->bodyOffset = static_cast<uint32_t>(answer.size() - body.size());
  return commMgr.DecodeServerReply(*slot, packet);
}

TEST(ServerReplyDecoding, ResultAboveTheCapacityIsRefused) {
  CCommMgr commMgr(0, "", 0, "", "");
  AppContext context(&commMgr);
  commMgr.SetContext(&context);
  ASSERT_NE(context.GetYvoModule(), nullptr);

  KVPacket honest;
  ASSERT_TRUE(Decode(commMgr, "A", honest));  // the stand-in itself works
  EXPECT_EQ(honest.commandId, uint32_t{kServerStart});
  EXPECT_EQ(honest.sequence, 9);

  KVPacket overstated;
  EXPECT_FALSE(Decode(commMgr, "B", overstated));
  EXPECT_EQ(overstated.Find(8), nullptr);
}

}  // namespace
