// The channel kernel over probe channels: the order the channels are made in, the sinks and the
// context it publishes, the stored start response it starts with, and the packets PostCommand
// makes.
#include "logic/channel_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adb/manager/adb_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/comm_mgr.h"
#include "foundation/flat_record.h"
#include "foundation/mimsa_thread.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/recording_window.h"
#include "foundation/tests/temp_folder.h"
#include "protocol/phone_codec.h"
#include "protocol/server_records.h"

namespace {

using bustest::RecordingChannel;

// Nine probes; the download channel's slot takes the download commands, the server channel's the
// server requests, the others nothing.
struct Probes {
  // Slot numbers in the order the kernel called the factories; a slot whose factory is null leaves
  // no entry.
  std::vector<size_t> made;
  RecordingChannel* downloads = nullptr;
  RecordingChannel* server = nullptr;

  // The factories keep this object's address and their slot number, so building the table makes no
  // channel; each later call adds to made and builds one probe.
  ChannelFactoryTable Table() {
    ChannelFactoryTable table;
    for (size_t slot = 0; slot < kKernelChannelCount; ++slot) {
      table[slot] = [this, slot](AppContext* context, const ChannelKernelParams&) -> CChannel* {
        made.push_back(slot);
        uint32_t first = 0, end = 0;
        // The range covers the commands under test and also the markers UpToMarker waits for:
        // CMD_STARTDL + 1 here, 1009 for the server channel.
        if (slot == kDownloadMgrChannel) first = CMD_STARTDL, end = CMD_STARTDL + 9;
        if (slot == kPC2SvrChannel) first = 1000, end = 1010;
        RecordingChannel* channel = new RecordingChannel(context, first, end);
        if (slot == kDownloadMgrChannel) downloads = channel;
        if (slot == kPC2SvrChannel) server = channel;
        return channel;
      };
    }
    return table;
  }
};

class ChannelKernelTest : public ::testing::Test {
 protected:
  // The kernel is never destroyed (its thread dispatches until the process ends).
  ChannelKernel* StartKernel(ChannelFactoryTable table) {
    ChannelKernel* kernel = new ChannelKernel(std::move(table), folder.path());
    ChannelKernelParams params;
    params.notifyWindow = windows.Window(0);
    params.mainWindow = windows.Window(1);
    kernel->Start(params);
    return kernel;
  }

  // The packets that reach `channel` up to and including the marker posted after the commands
  // under test (the ring keeps order, so anything they made arrives before it).
  std::vector<KVPacketPtr> UpToMarker(ChannelKernel* kernel, RecordingChannel* channel,
                                      uint32_t marker) {
    // The marker has to lie in the channel's range and must not be a command the test itself
    // posts, since the wait ends as soon as it is the last packet.
    kernel->PostCommand(marker, nullptr, 0);
    std::vector<KVPacketPtr> out;
    EXPECT_TRUE(bustest::WaitUntil([&] {
      // The kernel's thread delivers the packets, so each poll takes the whole list afresh until
      // the marker is at its end.
      out = channel->Packets();
      return !out.empty() && out.back()->commandId == marker;
    }));
    // After a timeout the list may be empty, and pop_back on an empty vector is undefined.
    if (!out.empty()) out.pop_back();
    return out;
  }

  TempFolder folder;
  static wintest::RecordingWindows::Options TwoWindows() {
    wintest::RecordingWindows::Options options;
    options.names = {L"logic", L"main"};
    return options;
  }
  wintest::RecordingWindows windows{TwoWindows()};
};

// Puts a two-byte length, high byte first, before the body: 300 bytes give 0x01 0x2C. The length
// must fit 16 bits; a longer body would get a prefix that has lost its upper bits.
ByteVector LengthPrefixed(const ByteVector& body) {
  ByteVector out(2 + body.size());
  out[0] = static_cast<uint8_t>(body.size() >> 8);
  out[1] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), out.begin() + 2);
  return out;
}

TEST_F(ChannelKernelTest, ChannelsAreMadeInOrderWithTheSinksAndTheContextInPlace) {
  Probes probes;
  ChannelFactoryTable table = probes.Table();
  // An empty slot makes no channel.
  table[kWifi2PhoneChannel] = nullptr;
  // Keeps the probe's own factory so that the replacement below can look at the state at that
  // moment and still make the probe.
  ChannelFactory adbJobs = table[kAdbJobsChannel];
  bool sinksAtLastChannel = false;
  table[kAdbJobsChannel] = [&](AppContext* context, const ChannelKernelParams& params) {
    // Noted inside the factory, because a check after Start could not tell whether the sinks were
    // there before this channel was made.
    sinksAtLastChannel = GetPhoneCodecSink() != nullptr && GetAdbManagerSink() != nullptr;
    EXPECT_EQ(CurrentAppContext(), nullptr);  // published only once every channel exists
    EXPECT_EQ(params.notifyWindow, windows.Window(0));
    return adbJobs(context, params);
  };
  ChannelKernel* kernel = StartKernel(table);

  // The slot emptied above, 7, is missing while the order of the rest holds.
  EXPECT_EQ(probes.made, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 8}));
  ASSERT_EQ(kernel->Channels().size(), 8u);
  // The list closes the gap of an empty slot, so a slot number serves as an index here because
  // both slots come before the empty one.
  EXPECT_EQ(kernel->Channels()[kDownloadMgrChannel], probes.downloads);
  EXPECT_EQ(kernel->Channels()[kPC2SvrChannel], probes.server);
  EXPECT_TRUE(sinksAtLastChannel);
  EXPECT_EQ(CurrentAppContext(), kernel->GetContext());
  EXPECT_EQ(kernel->GetContext()->GetCommMgr(), kernel->GetCommMgr());
  EXPECT_EQ(kernel->GetCommMgr()->GetContext(), kernel->GetContext());
  EXPECT_EQ(kernel->GetContext()->GetStartParams()->mainWindow, windows.Window(1));
}

TEST_F(ChannelKernelTest, PostCommandBuildsThePacketOfEachCommand) {
  Probes probes;
  ChannelKernel* kernel = StartKernel(probes.Table());

  GameDownloadRecord record;
  record.gameId = 4711;
  record.url = "http://127.0.0.1/g.apk";
  record.packageName = "com.example.game";
  ByteVector flat;
  ASSERT_TRUE(record.Serialize(flat));

  // The logic window sends the record's buffer with one byte after it.
  ByteVector withTrailer = LengthPrefixed(flat);
  // The extra byte lies beyond the prefixed length, so it must not turn up in the packet.
  withTrailer.push_back(1);
  kernel->PostCommand(CMD_STARTDL, withTrailer.data(), static_cast<int>(withTrailer.size()));
  // A buffer whose prefix runs past the data is not posted.
  ByteVector cut = LengthPrefixed(flat);
  cut.resize(cut.size() - 1);
  kernel->PostCommand(CMD_STARTDL, cut.data(), static_cast<int>(cut.size()));
  // One byte cannot hold the two-byte prefix, and the null buffer after it has none at all;
  // neither makes a packet.
  kernel->PostCommand(CMD_STARTDL, withTrailer.data(), 1);
  kernel->PostCommand(CMD_STARTDL, nullptr, 0);
  const std::string url = "http://127.0.0.1/g.apk";
  // CMD_STOPDL takes plain text without a prefix. With length 0 or a null pointer it is still
  // posted, as a packet without values.
  kernel->PostCommand(CMD_STOPDL, url.data(), static_cast<int>(url.size()));
  kernel->PostCommand(CMD_STOPDL, url.data(), 0);
  kernel->PostCommand(CMD_STOPDL, nullptr, 5);
  // The leading 0 would end a C string at once, so these bytes show that request data is passed on
  // by its length.
  const ByteVector raw{0, 1, 2, 0xFF};
  kernel->PostCommand(1003, raw.data(), static_cast<int>(raw.size()));
  kernel->PostCommand(1002, nullptr, 0);

  std::vector<KVPacketPtr> got = UpToMarker(kernel, probes.downloads, CMD_STARTDL + 1);
  // Of the four CMD_STARTDL posts one passes; all three CMD_STOPDL posts do.
  ASSERT_EQ(got.size(), 4u);

  EXPECT_EQ(got[0]->commandId, static_cast<uint32_t>(CMD_STARTDL));
  ASSERT_EQ(got[0]->values.map.size(), 1u);
  ByteVector carried;
  ASSERT_TRUE(got[0]->GetBuffer(17, carried));
  EXPECT_EQ(carried, flat);

  EXPECT_EQ(got[1]->commandId, static_cast<uint32_t>(CMD_STOPDL));
  ASSERT_EQ(got[1]->values.map.size(), 1u);
  std::string text;
  ASSERT_TRUE(got[1]->GetString(2, text));
  EXPECT_EQ(text, url);
  for (size_t i : {2u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i]->commandId, static_cast<uint32_t>(CMD_STOPDL));
    EXPECT_TRUE(got[i]->values.map.empty());
  }

  std::vector<KVPacketPtr> requests = UpToMarker(kernel, probes.server, 1009);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]->commandId, 1003u);
  ASSERT_EQ(requests[0]->values.map.size(), 1u);
  ByteVector bytes;
  ASSERT_TRUE(requests[0]->GetBuffer(1, bytes));
  EXPECT_EQ(bytes, raw);
  EXPECT_EQ(requests[1]->commandId, 1002u);
  EXPECT_TRUE(requests[1]->values.map.empty());
}

TEST_F(ChannelKernelTest, WithoutItsThreadStartReportsFalseAndNothingDispatches) {
  // Puts the creator back on every way out of the test, since the replacement would otherwise keep
  // later kernels from getting their thread.
  struct Restore {
    ~Restore() { mimsa::detail::SetThreadCreator(nullptr); }
  } restore;
  mimsa::detail::SetThreadCreator([](mimsa::detail::ThreadEntry, void*, void**, unsigned*) {
    return false;
  });
  Probes probes;
  ChannelKernel* kernel = new ChannelKernel(probes.Table(), folder.path());
  EXPECT_FALSE(kernel->Start(ChannelKernelParams()));
  kernel->PostCommand(1003, nullptr, 0);
  // With no thread to take it out, the packet stays in the ring.
  EXPECT_EQ(kernel->GetCommMgr()->GetRingFill(), 1u);
  // The probe exists although Start failed, so the channels are made whether or not the thread
  // comes up.
  EXPECT_EQ(probes.server->Count(), 0u);
}

// "start.conf" as the server channel saved it, and the ways it may not be whole.
TEST_F(ChannelKernelTest, TheStoredStartResponseIsLoadedWithItsSwitchFlagCleared) {
  StartRspInfo saved;
  saved.updateType = 2;
  saved.newestVersion = 20031;
  saved.returnedText = "back";
  saved.gameIdBase = 5ull << 32;
  saved.driverPackage.url = "http://127.0.0.1/drivers.zip";
  saved.controlFlag = 0;
  // Set in the file so that the loaded record has to differ from it in this one field.
  saved.switchFlag = 1;
  ByteVector whole;
  ASSERT_TRUE(saved.Serialize(whole));

  StartRspInfo expectWhole = saved;
  expectWhole.switchFlag = 0;
  // The file is cut after 10 bytes, behind these two numbers; the fields after them keep their
  // defaults.
  StartRspInfo expectShort;  // the two numbers at the front only
  expectShort.updateType = saved.updateType;
  expectShort.newestVersion = saved.newestVersion;

  struct Case {
    const char* name;
    bool write;
    ByteVector bytes;
    StartRspInfo expect;
  };
  const std::vector<Case> cases = {
      {"whole, switch flag set", true, whole, expectWhole},
      {"short", true, ByteVector(whole.begin(), whole.begin() + 10), expectShort},
      {"empty", true, ByteVector(), StartRspInfo()},
      {"missing", false, ByteVector(), StartRspInfo()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps the file of an earlier case from turning up in the missing one.
    TempFolder dir;
    if (c.write) dir.WriteAll("start.conf", c.bytes);
    ChannelKernel* kernel = new ChannelKernel(Probes().Table(), dir.path());
    ChannelKernelParams params;
    params.notifyWindow = windows.Window(0);
    kernel->Start(params);

    // Comparing the serialized bytes checks all the stored fields at once.
    ByteVector got, want;
    ASSERT_TRUE(kernel->GetContext()->GetStartRsp().Serialize(got));
    ASSERT_TRUE(c.expect.Serialize(want));
    EXPECT_EQ(got, want);
  }
  // No switch-on notice reached the logic window: a notice posted now arrives alone.
  CurrentAppContext()->PostToWindow(CMD_WIN_START_SWITCH_ON + 1, nullptr);
  ASSERT_TRUE(windows.WaitForCalls(1));
  EXPECT_TRUE(windows.Commands(CMD_WIN_START_SWITCH_ON).empty());
}

}  // namespace
