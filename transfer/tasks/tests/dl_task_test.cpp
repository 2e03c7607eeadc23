// The download task channel: transfer events turned into commands for its owner alone, the
// start and stop rules, a real transfer from nginx, and the hold-back of blocks while the bus's
// ring is nearly full.
#include "transfer/tasks/dl_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/context/tests/context_bus.h"
#include "transfer/tasks/tests/task_test_support.h"

namespace {

using Bus = bustest::ContextBus;
using bustest::RecordingChannel;

// Two different ids let one bus carry posts for two owners, so a post that reached the wrong one
// would show.
constexpr uint32_t kOwnerA = 0x51000001;
constexpr uint32_t kOwnerB = 0x51000002;

// A recorder on the task managers' range for one connection id.
std::unique_ptr<RecordingChannel> Owner(BusContext* context, uint32_t connId) {
  std::unique_ptr<RecordingChannel> owner(
      new RecordingChannel(context, CMD_TASKMGR_BEG, CMD_TASKMGR_END));
  // Without the filter each recorder would take the whole task manager command range, and the
  // tests could not tell whose post arrived.
  owner->SetConnectionFilter(connId, true);
  return owner;
}

uint32_t U32(const KVPacketPtr& p, int32_t key) {
  // A missing key returns this odd value rather than 0, because 0 is a valid segment number and
  // would hide the absence.
  uint32_t v = 0xDEADBEEF;
  if (const CKeyPair* pair = p->Find(key)) pair->GetUInt32(v);
  return v;
}

TEST(DlTaskEvents, EachEventBecomesItsCommandForTheOwnerOnly) {
  Bus bus;
  auto a = Owner(bus.context.get(), kOwnerA);
  auto b = Owner(bus.context.get(), kOwnerB);
  CDlTask task(bus.context.get(), kOwnerA);
  CDlTask other(bus.context.get(), kOwnerB);

  const char bytes[] = "block bytes";
  // Names block 7 and five of the text's eleven characters, so the posted buffer must be exactly
  // "block", without the rest or a terminator.
  DownloadDataRecord record = {7, 5, bytes, 5};
  const char* name = "game.apk";
  // For a block event `a` carries the record's size: 16 is accepted, while 12, or a non-zero `b`,
  // must post nothing. The answer is checked separately from the post, since the thread end
  // answers 1 and still posts nothing.
  struct Case {
    const char* what;
    int32_t code;
    intptr_t a;
    int32_t b;
    intptr_t data;
    int32_t answer;
    uint32_t command;  // 0: nothing posted
  } cases[] = {
      {"finished", kEventFinished, 0, 0, 1, 0, CMD_TASK_DL_COMPLETE},
      {"failed", kEventFinished, 2, 0, 0, 0, CMD_TASK_DL_COMPLETE},
      {"block", kEventBlock, 16, 0, reinterpret_cast<intptr_t>(&record), 0, CMD_DL_DATA},
      {"block record of another size", kEventBlock, 12, 0, reinterpret_cast<intptr_t>(&record), 0, 0},
      {"block with b set", kEventBlock, 16, 1, reinterpret_cast<intptr_t>(&record), 0, 0},
      {"size", kEventFileSize, 300000, 0, 0, 0, CMD_FILE_SIZE},
      {"size unknown", kEventFileSize, -1, -1, 2, 0, CMD_FILE_SIZE},
      {"name", kEventFileName, 0, 0, reinterpret_cast<intptr_t>(name), 0, CMD_FILE_NAME},
      {"no name", kEventFileName, 0, 0, 0, 0, 0},
      {"thread end", kEventThreadEnd, 0, 0, 0, 1, 0},
      {"opened", kEventOpened, 1, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = a->Count();
    EXPECT_EQ(task.OnEvent(c.code, c.a, c.b, c.data, nullptr), c.answer);
    // The passes run on this thread, so no waiting is needed. There are more of them than expected
    // posts, so a surplus post would be counted too.
    for (int i = 0; i < 4; ++i) bus.commMgr->DispatchPass();
    if (c.command == 0) {
      EXPECT_EQ(a->Count(), before);
      continue;
    }
    ASSERT_EQ(a->Count(), before + 1);
    const bustest::Call call = a->Calls().back();
    const KVPacketPtr packet = a->Packets().back();
    EXPECT_EQ(call.command, c.command);
    EXPECT_EQ(call.connId, kOwnerA);
    EXPECT_EQ(U32(packet, kKeyDlSegment), 0u);  // the first block of a task never started
    if (c.code == kEventFinished) {
      // The finish code travels in the packet's status, not under a key: 0 for the finished case,
      // 2 for the failed one.
      EXPECT_EQ(packet->status, static_cast<uint16_t>(c.a));
    }
    if (c.code == kEventBlock) {
      EXPECT_EQ(U32(packet, kKeyDlBlock), 7u);
      ByteVector got;
      ASSERT_TRUE(packet->GetBuffer(kKeyDlBytes, got));
      EXPECT_EQ(std::string(got.begin(), got.end()), "block");
    }
    if (c.code == kEventFileSize) {
      // An unknown size of -1 arrives as 0xFFFFFFFF after the cast to 32 bits.
      EXPECT_EQ(U32(packet, kKeyDlFileSize), static_cast<uint32_t>(c.a));
    }
    if (c.code == kEventFileName) {
      std::string text;
      ASSERT_TRUE(packet->GetString(kKeyDlFileName, text));
      EXPECT_EQ(text, "game.apk");
    }
  }
  EXPECT_EQ(b->Count(), 0u);
  // Shows that the second recorder does receive its own posts, so its zero count above comes from
  // the filtering.
  other.OnEvent(kEventFinished, 0, 0, 1, nullptr);
  for (int i = 0; i < 4; ++i) bus.commMgr->DispatchPass();
  EXPECT_EQ(b->Count(), 1u);
}

TEST(DlTaskStart, AnEmptyRangeStartsNothing) {
  Bus bus;
  auto owner = Owner(bus.context.get(), kOwnerA);
  CDlTask task(bus.context.get(), kOwnerA);
  DownloadTask request("http://127.0.0.1:1/never", "");
  request.firstBlock = 5;
  // The end block is exclusive, so 5 to 5 holds no block at all.
  request.endBlock = 5;
  EXPECT_FALSE(task.Start(request));
  EXPECT_TRUE(task.IsStopped());
  EXPECT_EQ(task.FirstBlock(), 5u);
  // Stopping a task that never ran, even twice, must be harmless and post nothing to the owner.
  task.Stop();
  task.Stop();
  for (int i = 0; i < 10; ++i) bus.commMgr->DispatchPass();
  EXPECT_EQ(owner->Count(), 0u);
}

// The ring nearly full: a block waits on its transfer thread until the dispatcher made room, and
// a stop ends the wait.
TEST(DlTaskRing, ABlockWaitsWhileTheRingIsNearlyFull) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped while waiting" : "room made");
    Bus bus;
    auto owner = Owner(bus.context.get(), kOwnerA);
    // Gives the filling posts a receiver of their own, outside the owner's range, so they never
    // enter the owner's count.
    RecordingChannel filler(bus.context.get(), 60100, 60101);
    CDlTask task(bus.context.get(), kOwnerA);
    for (uint32_t i = 0; i < CDlTask::kRingHighWater; ++i) {
      bus.commMgr->Post(ConnInfo(), 60100, KVPacketPtr(new KVPacket));
    }
    const char bytes[] = "held";
    DownloadDataRecord record = {0, 4, bytes, 4};
    std::atomic<bool> returned{false};
    // The event call blocks its caller. Made on this thread it would hang the test, because this
    // thread is also the one that dispatches.
    std::thread transfer([&] {
      task.OnEvent(kEventBlock, 16, 0, reinterpret_cast<intptr_t>(&record), nullptr);
      returned = true;
    });
    // Gives the other thread time to reach its wait. The unchanged fill then shows that the block
    // has not been posted.
    Sleep(200);
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(bus.commMgr->GetRingFill(), CDlTask::kRingHighWater);
    if (stop) {
      task.Stop();
    } else {
      // One pass takes one post out, which brings the fill just below the mark and lets the block
      // through.
      bus.commMgr->DispatchPass();
    }
    EXPECT_TRUE(bustest::WaitUntil([&] { return returned.load(); }, 3000));
    transfer.join();
    // One pass more than the mark covers all the fillers plus the held block.
    for (uint32_t i = 0; i <= CDlTask::kRingHighWater; ++i) bus.commMgr->DispatchPass();
    // Holds in both rounds: a stop ends the wait, but the block is still posted rather than
    // discarded.
    EXPECT_EQ(owner->Count(), 1u);
    EXPECT_EQ(bus.commMgr->GetDrops().ringFull.load(), 0u);
  }
}

// A real transfer from nginx, to the end of the file, twice: a start after a stop is a new one.
TEST(DlTaskTransfer, ARangeToTheEndOfTheFileArrivesForItsOwner) {
  TempFolder folder;
  tasktest::TaskBus bus(folder.path());
  auto owner = Owner(bus.context.get(), kOwnerA);
  std::unique_ptr<CDlTask> task;
  // The task is created, started, stopped and deleted on the dispatcher thread, which is running
  // by itself here.
  bus.runner->Run([&] { task.reset(new CDlTask(bus.context.get(), kOwnerA)); });
  const std::string source = tasktest::ReadUnixFile(HTTP_PEERS_STATE "/files/big.bin");
  ASSERT_EQ(source.size(), 300000u);

  // The file has ten blocks: nine full ones (294912 bytes) and a last one of 5088. Starting at 7
  // skips 229376 bytes and leaves three blocks.
  for (uint32_t first : {0u, 7u}) {
    SCOPED_TRACE(first);
    // The recorder keeps the packets of both rounds, so this marks where the current round's
    // begin.
    const size_t before = owner->Count();
    DownloadTask request("http://127.0.0.1:27210/files/big.bin", "");
    request.firstBlock = first;
    bool started = false;
    bus.runner->Run([&] { started = task->Start(request); });
    ASSERT_TRUE(started);
    ASSERT_TRUE(bustest::WaitUntil(
        [&] {
          for (const bustest::Call& c : owner->Calls())
            if (c.command == CMD_TASK_DL_COMPLETE) return owner->Count() > before;
          return false;
        },
        30000));
    bus.runner->Run([&] { task->Stop(); });
    std::string joined;
    // Rises by one with each block, so a gap, a repeat or a wrong order fails at once.
    uint32_t expected = first;
    bool finishedOk = false;
    const std::vector<KVPacketPtr> packets = owner->Packets();
    for (size_t i = before; i < packets.size(); ++i) {
      const KVPacketPtr& p = packets[i];
      // The segment number is the first block of the range, so the second round's packets carry 7.
      EXPECT_EQ(U32(p, kKeyDlSegment), first);
      if (p->commandId == CMD_FILE_SIZE) {
        EXPECT_EQ(U32(p, kKeyDlFileSize), 300000u);
      }
      if (p->commandId == CMD_DL_DATA) {
        EXPECT_EQ(U32(p, kKeyDlBlock), expected++);
        ByteVector bytes;
        p->GetBuffer(kKeyDlBytes, bytes);
        joined.append(bytes.begin(), bytes.end());
      }
      if (p->commandId == CMD_TASK_DL_COMPLETE) finishedOk = p->status == 0;
    }
    EXPECT_TRUE(finishedOk);
    // Rounds up to count the short last block: 332767 / 32768 gives 10, whichever block the round
    // started at.
    EXPECT_EQ(expected, (300000u + 32767) / 32768);
    // Compared inside EXPECT_TRUE so that a mismatch prints only the received size, not the whole
    // contents.
    EXPECT_TRUE(joined == source.substr(first * 32768)) << joined.size();
  }
  bus.runner->Run([&] { task.reset(); });
}

}  // namespace
