// The transfer engine end to end through DownloadInterface: the same files through every road
// (HTTP direct and through SOCKS4, SOCKS5, an HTTP proxy and CONNECT; FTP passive and active,
// direct and through SOCKS5 and CONNECT), ranges of blocks, a stop mid-way, refusals, and the
// event mapping.
#include "transfer/ondrel/download_interface.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/unhandled.h"
#include "transfer/ondrel/channel_registry.h"
#include "transfer/tests/loopback_peer.h"

namespace {

using namespace Ondrel;

std::string ReadFile(const std::string& unixPath) {
  std::ifstream in("Z:" + unixPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string FtpFile(const std::string& path) { return ReadFile(FTP_PEERS_STATE "/root" + path); }
std::string HttpFile(const std::string& name) {
  return ReadFile(HTTP_PEERS_STATE "/files/" + name);
}

struct Event {
  int32_t code;
  intptr_t a;
  int32_t b;
  intptr_t data;
};

class Recorder : public CCallBackBase {
 public:
  int32_t OnEvent(int32_t code, intptr_t a, int32_t b, intptr_t data, void* extra) override {
    std::lock_guard<std::mutex> guard(mutex_);
    events.push_back({code, a, b, data});
    if (code == kEventBlock) {
      const DownloadDataRecord* r = reinterpret_cast<const DownloadDataRecord*>(data);
      const uint32_t length = r->length == 0 ? r->second : r->second;
      blocks[r->first] = std::string(r->bytes, length);
      int32_t answer = blockAnswer;
      if (++blockCount == 1 && firstBlockSeen) firstBlockSeen->store(true);
      return answer;
    }
    if (code == kEventStatistics) reasons.push_back(static_cast<uint32_t*>(extra)[8]);
    if (code == kEventFileName) fileName = reinterpret_cast<const char*>(data);
    if (code == kEventRequest) {
      const RequestInfo* info = reinterpret_cast<const RequestInfo*>(data);
      texts += info->text;
      texts += "|";
    }
    if (code == kEventThreadEnd) ended = true;
    return 0;
  }

  // The blocks joined in index order from the first one.
  std::string Joined() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string all;
    for (const auto& b : blocks) all += b.second;
    return all;
  }
  std::vector<Event> Of(int32_t code) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.code == code) out.push_back(e);
    return out;
  }
  bool WaitEnd(int ms) {
    for (int waited = 0; waited < ms && !ended; waited += 10) Sleep(10);
    return ended;
  }

  std::vector<Event> events;
  std::map<uint32_t, std::string> blocks;
  std::vector<uint32_t> reasons;
  std::string fileName;
  std::string texts;
  int32_t blockAnswer = 0;
  int blockCount = 0;
  std::atomic<bool>* firstBlockSeen = nullptr;
  std::atomic<bool> ended{false};

 private:
  std::mutex mutex_;
};

TransferRequest Request(const std::string& url, CCallBackBase* listener, uint32_t firstBlock = 0) {
  TransferRequest r;
  r.url = Url(url);
  r.blockSize = r.firstBlockSize = 32768;
  r.firstBlock = firstBlock;
  r.openTimeout = 3000;
  r.maxAttempts = 2;
  r.retryWait = 1;
  r.listener = listener;
  return r;
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureWinsock(); }
  void TearDown() override {
    DownloadInterface reset;
    reset.SetProxy(kProxyNone, "", 0, "", "");
  }
};

// Downloads url through the proxy into the recorder and waits for the end.
void Fetch(Recorder& recorder, const std::string& url, int32_t proxyType, uint16_t proxyPort,
           uint32_t firstBlock = 0) {
  DownloadInterface transfer;
  transfer.SetProxy(proxyType, "127.0.0.1", htons(proxyPort), "", "");
  ASSERT_EQ(transfer.Start(Request(url, &recorder, firstBlock)), 0);
  EXPECT_TRUE(recorder.WaitEnd(60000)) << url;
}

TEST_F(TransferTest, EveryRoadDeliversTheSameBytes) {
  const std::string httpBig = HttpFile("big.bin");
  const std::string ftpBlocks = FtpFile("/pub/blocks.bin");
  ASSERT_EQ(httpBig.size(), 300000u);
  struct {
    const char* road;
    const char* url;
    int32_t proxyType;
    uint16_t proxyPort;
    const std::string* expected;
  } roads[] = {
      {"HTTP direct", "http://127.0.0.1:27210/files/big.bin", kProxyNone, 0, &httpBig},
      {"HTTP SOCKS4", "http://127.0.0.1:27210/files/big.bin", kProxySocks4, 27180, &httpBig},
      {"HTTP SOCKS5", "http://127.0.0.1:27210/files/big.bin", kProxySocks5, 27180, &httpBig},
      {"HTTP proxy", "http://127.0.0.1:27210/files/big.bin", kProxyHttp, 27183, &httpBig},
      {"HTTP CONNECT", "http://127.0.0.1:27210/files/big.bin", kProxyHttpConnect, 27183, &httpBig},
      {"FTP passive", "ftp://127.0.0.1:27220/pub/blocks.bin", kProxyNone, 0, &ftpBlocks},
      {"FTP active", "ftp://127.0.0.1:27221/pub/blocks.bin", kProxyNone, 0, &ftpBlocks},
      {"FTP passive SOCKS5", "ftp://127.0.0.1:27220/pub/blocks.bin", kProxySocks5, 27180,
       &ftpBlocks},
      {"FTP active SOCKS5", "ftp://127.0.0.1:27221/pub/blocks.bin", kProxySocks5, 27180,
       &ftpBlocks},
      {"FTP passive CONNECT", "ftp://127.0.0.1:27220/pub/blocks.bin", kProxyHttpConnect, 27183,
       &ftpBlocks},
  };
  for (const auto& road : roads) {
    Recorder recorder;
    Fetch(recorder, road.url, road.proxyType, road.proxyPort);
    EXPECT_EQ(recorder.Joined() == *road.expected, true) << road.road << " " << recorder.texts;
    auto finished = recorder.Of(kEventFinished);
    ASSERT_EQ(finished.size(), 1u) << road.road;
    EXPECT_EQ(finished[0].a, 0) << road.road;
    EXPECT_EQ(finished[0].data, 1) << road.road;
    // Every block but the last is whole.
    const size_t count = (road.expected->size() + 32767) / 32768;
    EXPECT_EQ(recorder.blocks.size(), count) << road.road;
    EXPECT_EQ(recorder.Of(kEventThreadEnd).size(), 1u) << road.road;
  }
}

TEST_F(TransferTest, FtpActiveThroughConnectFailsAsNoConnection) {
  // A CONNECT proxy cannot listen for us, and this server has no passive mode.
  Recorder recorder;
  Fetch(recorder, "ftp://127.0.0.1:27221/pub/blocks.bin", kProxyHttpConnect, 27183);
  EXPECT_TRUE(recorder.blocks.empty());
  auto size = recorder.Of(kEventFileSize);
  ASSERT_EQ(size.size(), 1u);
  EXPECT_EQ(size[0].data, 1);  // no stream
  auto finished = recorder.Of(kEventFinished);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].a, kFinishedNoConnection);
  EXPECT_EQ(finished[0].data, 0);
  // Two attempts, each one open.
  EXPECT_EQ(recorder.Of(kEventConnecting).size(), 2u);
}

TEST_F(TransferTest, ARangeStartsAtItsBlock) {
  struct {
    const char* url;
    std::string file;
    uint32_t firstBlock;
  } cases[] = {
      {"ftp://127.0.0.1:27220/pub/blocks.bin", FtpFile("/pub/blocks.bin"), 2},
      {"http://127.0.0.1:27210/files/big.bin", HttpFile("big.bin"), 7},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    Fetch(recorder, c.url, kProxyNone, 0, c.firstBlock);
    ASSERT_FALSE(recorder.blocks.empty()) << c.url;
    EXPECT_EQ(recorder.blocks.begin()->first, c.firstBlock) << c.url;
    EXPECT_TRUE(recorder.Joined() == c.file.substr(32768u * c.firstBlock)) << c.url;
  }
}

TEST_F(TransferTest, EmptyFileFinishesAtOnceWithoutData) {
  Recorder recorder;
  Fetch(recorder, "ftp://127.0.0.1:27220/pub/empty.bin", kProxyNone, 0);
  EXPECT_TRUE(recorder.Of(kEventBlock).empty());
  auto finished = recorder.Of(kEventFinished);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].data, 1);
}

TEST_F(TransferTest, BlockAnsweredOneStopsTheTransfer) {
  Recorder recorder;
  recorder.blockAnswer = 1;
  Fetch(recorder, "ftp://127.0.0.1:27220/pub/blocks.bin", kProxyNone, 0);
  EXPECT_EQ(recorder.Of(kEventBlock).size(), 1u);
  auto finished = recorder.Of(kEventFinished);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].a, kFinishedStreamError);
  ASSERT_FALSE(recorder.reasons.empty());
  EXPECT_EQ(recorder.reasons.back(), kEndBlockRefused);
}

// A listener that records, then, from the first block on, throws at the events it is told to.
class ThrowingRecorder : public Recorder {
 public:
  int32_t OnEvent(int32_t code, intptr_t a, int32_t b, intptr_t data, void* extra) override {
    const int32_t answer = Recorder::OnEvent(code, a, b, data, extra);
    if (Of(kEventBlock).empty()) return answer;
    for (int32_t throwing : throwAt) {
      if (code != throwing) continue;
      if (noMemory) throw std::bad_alloc();
      throw std::runtime_error("listener gave up at " + std::to_string(code));
    }
    return answer;
  }
  std::vector<int32_t> throwAt;
  bool noMemory = false;
};

std::mutex g_unhandledMutex;
std::string g_unhandled;
void KeepUnhandled(const char* line) {
  std::lock_guard<std::mutex> guard(g_unhandledMutex);
  g_unhandled += line;
}

TEST_F(TransferTest, AnExceptionFromTheListenerStillEndsTheTransferAsFailed) {
  const struct {
    const char* name;
    std::vector<int32_t> throwAt;
    bool noMemory;
    const char* logged;  // what the log names
  } cases[] = {
      {"a block callback throws", {kEventBlock}, false, "listener gave up at 5029"},
      {"no memory at a block", {kEventBlock}, true, "bad_alloc"},
      {"every failure callback throws as well",
       {kEventBlock, kEventFileSize, kEventResumable, kEventFinished, kEventStatistics,
        kEventRequest, kEventThreadEnd},
       false, "listener gave up at 5029"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> guard(g_unhandledMutex);
      g_unhandled.clear();
    }
    mimsa::UnhandledSink previous = mimsa::SetUnhandledSink(&KeepUnhandled);
    ThrowingRecorder recorder;
    recorder.throwAt = c.throwAt;
    recorder.noMemory = c.noMemory;
    Fetch(recorder, "ftp://127.0.0.1:27220/pub/blocks.bin", kProxyNone, 0);
    mimsa::SetUnhandledSink(previous);

    EXPECT_EQ(recorder.Of(kEventBlock).size(), 1u);
    auto finished = recorder.Of(kEventFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].data, 0);  // a failure
    EXPECT_EQ(finished[0].a, kFinishedNoConnection);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().code, kEventThreadEnd);
    std::lock_guard<std::mutex> guard(g_unhandledMutex);
    EXPECT_NE(g_unhandled.find("unhandled exception in transfer thread: "), std::string::npos)
        << g_unhandled;
    EXPECT_NE(g_unhandled.find(c.logged), std::string::npos) << g_unhandled;
  }
}

TEST_F(TransferTest, StopMidWayEndsTheWorkerWithTheCallersReason) {
  Recorder recorder;
  std::atomic<bool> first{false};
  recorder.firstBlockSeen = &first;
  {
    DownloadInterface transfer;
    ASSERT_EQ(transfer.Start(Request("http://127.0.0.1:27210/slow/big.bin", &recorder)), 0);
    for (int i = 0; i < 2000 && !first; ++i) Sleep(10);
    ASSERT_TRUE(first);
    transfer.Abort(false);
  }  // deleting joins the worker: no event comes after this
  const size_t count = recorder.events.size();
  EXPECT_TRUE(recorder.ended);
  EXPECT_LT(recorder.blocks.size(), 9u);
  ASSERT_FALSE(recorder.reasons.empty());
  EXPECT_EQ(recorder.reasons.back(), kEndStoppedByCaller);
  EXPECT_EQ(recorder.events.back().code, kEventThreadEnd);
  Sleep(100);
  EXPECT_EQ(recorder.events.size(), count);
}

TEST_F(TransferTest, NoClientForTheSchemeStartsNothing) {
  Recorder recorder;
  DownloadInterface transfer;
  EXPECT_EQ(transfer.Start(Request("mms://127.0.0.1:27210/x.wmv", &recorder)), 0);
  transfer.Stop();
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(TransferTest, WithoutListenerTheTransferRunsToItsEnd) {
  DownloadInterface transfer;
  ASSERT_EQ(transfer.Start(Request("ftp://127.0.0.1:27220/pub/small.bin", nullptr)), 0);
  transfer.Stop();  // returns once the worker has ended
}

TEST_F(TransferTest, FileNamesAndProgressTexts) {
  Recorder recorder;
  Fetch(recorder, "ftp://user:topsecret@127.0.0.1:27220/pub/small.bin", kProxyNone, 0);
  // The login fails (no local users), so no name; the credentials are never shown.
  EXPECT_EQ(recorder.texts.find("topsecret"), std::string::npos) << recorder.texts;
  Recorder named;
  Fetch(named, "ftp://127.0.0.1:27220/pub/small.bin", kProxyNone, 0);
  EXPECT_EQ(named.fileName, "small.bin");
  EXPECT_NE(named.texts.find("PASS ******"), std::string::npos);
}

TEST(TransferRulesTest, ServerFileNames) {
  struct {
    const char* name;
    bool usable;
  } cases[] = {
      {"game.apk", true},   {"My File.APK", true}, {"noext", false},     {"end.", false},
      {"a:b.apk", false},   {"a?.apk", false},     {"a\"b.apk", false},  {"a\tb.apk", false},
      {"CON", false},       {"con.txt", false},    {"NUL.apk", false},   {"COM1.bin", false},
      {"lpt9.x", false},    {"COM0.bin", true},    {"CONSOLE.apk", true}, {"a.apk ", false},
      {"a.apk.", false},    {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ondrel::Thread::IsUsableFileName(c.name), c.usable) << "[" << c.name << "]";
}

TEST(TransferRulesTest, BlockAnswersAndCredentials) {
  const int32_t answers[][2] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 4}, {5, 2}, {-1, 2}};
  for (const auto& a : answers) EXPECT_EQ(DownloadInterface::BlockAnswer(a[0]), a[1]) << a[0];

  std::string user = "u0", password = "p0";
  const char ok[] = "bob\tpw\r\nrest";
  EXPECT_TRUE(DownloadInterface::ParseCredentials(ok, sizeof ok, user, password));
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(password, "pw");
  for (const char* bad : {"bob pw\r\n", "bob\r\n\tpw", "bob\tpw"})
    EXPECT_FALSE(DownloadInterface::ParseCredentials(bad, strlen(bad), user, password)) << bad;
  // A buffer filled to its end without NUL is read up to its end only.
  std::string full(128, 'x');
  EXPECT_FALSE(DownloadInterface::ParseCredentials(full.data(), full.size(), user, password));
}

TEST(TransferRulesTest, CursorOfABlock) {
  BlockCursor c;
  c.Init(32768, 1000, 3);
  EXPECT_EQ(c.position, 1000u + 2 * 32768);
  EXPECT_EQ(c.blockLength, 32768u);
  c.Init(32768, 1000, 0);
  EXPECT_EQ(c.position, 0u);
  EXPECT_EQ(c.blockLength, 1000u);
  EXPECT_EQ(c.fileSize, ~0ull);
}

}  // namespace
