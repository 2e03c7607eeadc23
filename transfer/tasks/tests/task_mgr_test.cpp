// The task manager on a real bus against the HTTP and FTP peers: five segments, a kill and a
// resume from the index file, a stalled segment, ignored ranges, every road, a file downloaded
// before, MD5 checks, the result codes, the final names and the split of large files.
#include "transfer/tasks/task_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/conf_file.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/flat_record.h"
#include "foundation/general.h"
#include "foundation/md5.h"
#include "transfer/ondrel/channel_registry.h"
#include "transfer/ondrel/download_interface.h"
#include "transfer/tasks/dl_task.h"
#include "transfer/tasks/tests/task_test_support.h"

namespace {

using tasktest::TaskBus;

const std::string kNginx = "http://127.0.0.1:27210";
const std::string kFault = "http://127.0.0.1:27211";

std::string HttpFilePath(const std::string& name) {
  return std::string("Z:") + HTTP_PEERS_STATE "/files/" + name;
}
std::string HttpFile(const std::string& name) {
  return tasktest::ReadUnixFile(HTTP_PEERS_STATE "/files/" + name);
}
std::string SourceMd5(const std::string& name) {
  std::string hex;
  EXPECT_TRUE(CTaskMgr::FileMd5Hex(HttpFilePath(name), hex)) << name;
  return hex;
}

// The lines nginx logged since `mark` bytes of its access log.
class AccessLog {
 public:
  AccessLog() : mark_(Text().size()) {}
  static std::string Text() { return tasktest::ReadUnixFile(HTTP_PEERS_STATE "/access.log"); }
  // The Range header of each new request for `path`, in order ("" for none).
  std::vector<std::string> Ranges(const std::string& path) const {
    std::vector<std::string> out;
    std::istringstream lines(Text().substr(mark_));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(" " + path) == std::string::npos) continue;
      std::vector<std::string> fields;
      std::istringstream parts(line);
      std::string field;
      while (std::getline(parts, field, '|')) fields.push_back(field);
      out.push_back(fields.size() > 2 && fields[2] != "-" ? fields[2] : "");
    }
    return out;
  }

 private:
  size_t mark_;
};

DownloadTask Request(const std::string& url, const std::string& md5 = "",
                     uint32_t kind = kDlKindGame) {
  DownloadTask task(url, "");
  task.record.url = url;
  task.record.md5 = md5;
  task.record.kind = kind;
  return task;
}

uint32_t U32(const KVPacketPtr& p, int32_t key) {
  uint32_t v = 0xDEADBEEF;
  if (const CKeyPair* pair = p->Find(key)) pair->GetUInt32(v);
  return v;
}

DlFileInfo InfoOf(const KVPacketPtr& p) {
  DlFileInfo info;
  p->GetRecord(kKeyTaskFileInfo, info);
  return info;
}

struct IndexRecord {
  struct Entry {
    uint32_t start, end, next;
    bool operator==(const Entry& o) const {
      return start == o.start && end == o.end && next == o.next;
    }
  };
  std::vector<Entry> entries;
  uint32_t received = 0;
};

bool ReadIndex(const std::string& path, IndexRecord& record) {
  const std::string text = tasktest::ReadLocalFile(path);
  if (text.size() < 8) return false;
  ByteVector bytes(text.begin(), text.end());
  PacketReader reader(bytes);
  try {
    uint32_t count = 0;
    reader.ReadUInt32(count);
    record.entries.resize(count);
    for (IndexRecord::Entry& e : record.entries) reader.ReadUInt32(e.start).ReadUInt32(e.end).ReadUInt32(e.next);
    reader.ReadUInt32(record.received);
  } catch (const char*) {
    return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class TaskMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders.downloadDir = folder.File("Download");
    folders.driverDir = folder.File("Driver");
    timing.segmentStallMs = 1000;
    timing.completionCheckMs = 300;
    timing.inactivityMs = 30000;
  }
  void TearDown() override {
    Close();
    bus.reset();
    DownloadInterface reset;
    reset.SetProxy(kProxyNone, "", 0, "", "");
  }

  void Open(const tasktest::ProxyConfig& proxy = tasktest::ProxyConfig()) {
    Close();
    bus.reset(new TaskBus(folder.path(), proxy));
    config.reset(new ConfFile(folder.File("dlconfig.conf")));
  }
  // Destroys the task manager on the dispatcher thread.
  void Close() {
    if (bus && manager) bus->runner->Run([this] { manager.reset(); });
    manager.reset();
  }

  // A new task manager for the request, accepted on the dispatcher thread; AddTask's answer.
  bool Add(const DownloadTask& task) {
    if (!bus) Open();
    Close();
    bool kept = false;
    bus->runner->Run([&] {
      manager.reset(new CTaskMgr(bus->context.get(), config.get(), folders, timing));
      kept = manager->AddTask(task);
    });
    return kept;
  }

  // Waits for the next end (771) and answers its status; 0xFFFF when none came.
  uint16_t WaitEnd(int timeoutMs = 60000) {
    const size_t seen = endsSeen;
    if (!bus->WaitForEnds(seen + 1, timeoutMs)) return 0xFFFF;
    ++endsSeen;
    return bus->Ends()[seen].first;
  }

  std::vector<uint32_t> Permilles() {
    std::vector<uint32_t> out;
    for (const tasktest::WindowCall& c : bus->window.Commands(CMD_DL_PERCENT))
      out.push_back(U32(c.packet, kKeyTaskPermille));
    return out;
  }
  size_t WindowCount(uint32_t command) { return bus->window.Commands(command).size(); }
  // Waits until the logic window holds `count` notices of the command.
  bool WaitWindow(uint32_t command, size_t count) {
    return bustest::WaitUntil([&] { return WindowCount(command) >= count; }, 5000);
  }

  std::string KeyFile(const DownloadTask& task) {
    const std::string& dir = task.record.kind == kDlKindDriver ? folders.driverDir : folders.downloadDir;
    return dir + "\\" + CTaskMgr::TaskKey(task);
  }
  template <class F>
  auto OnDispatcher(F f) -> decltype(f()) {
    decltype(f()) value{};
    bus->runner->Run([&] { value = f(); });
    return value;
  }

  TempFolder folder;
  TaskFolders folders;
  TaskMgrTiming timing;
  std::unique_ptr<TaskBus> bus;
  std::unique_ptr<ConfFile> config;
  std::unique_ptr<CTaskMgr> manager;
  size_t endsSeen = 0;
};

// The Range of the request that starts at `block`.
std::string RangeAt(uint32_t block) {
  return block == 0 ? std::string() : "bytes=" + std::to_string(uint64_t(block) * 32768) + "-";
}

TEST_F(TaskMgrTest, FiveSegmentsGiveTheSourceFileAndTheBusLosesNothing) {
  Open();
  const std::string name = "hundred.bin";
  const std::string md5 = SourceMd5(name);
  const uint64_t size = 100 * 1048576 + 1234;
  const uint32_t blocks = static_cast<uint32_t>((size + 32767) / 32768);
  const uint32_t per = (blocks + 4) / 5;

  // Another channel's traffic during the download: every post must arrive.
  bustest::RecordingChannel probe(bus->context.get(), 60200, 60201);
  std::atomic<bool> probing{true};
  std::atomic<uint32_t> probePosts{0};
  std::thread prober([&] {
    while (probing) {
      bus->commMgr->Post(ConnInfo(), 60200, KVPacketPtr(new KVPacket));
      ++probePosts;
      Sleep(1);
    }
  });

  AccessLog log;
  const std::string url = kNginx + "/files/" + name;
  ASSERT_TRUE(Add(Request(url, md5)));
  const uint16_t result = WaitEnd(180000);
  probing = false;
  prober.join();
  EXPECT_EQ(result, kTaskOk);
  EXPECT_TRUE(bustest::WaitUntil([&] { return probe.Count() == probePosts.load(); }, 10000));
  EXPECT_EQ(probe.Count(), probePosts.load());
  EXPECT_EQ(bus->commMgr->GetDrops().ringFull.load(), 0u);
  EXPECT_EQ(bus->Ends()[0].second, url);

  const std::string finalPath = folders.downloadDir + "\\" + name;
  std::string hex;
  ASSERT_TRUE(CTaskMgr::FileMd5Hex(finalPath, hex));
  EXPECT_EQ(hex, md5);
  EXPECT_FALSE(Exists(KeyFile(Request(url, md5)) + ".downloading"));
  EXPECT_FALSE(Exists(KeyFile(Request(url, md5)) + ".idx"));
  EXPECT_EQ(std::string(config->GetString(md5, "")), finalPath);
  EXPECT_NE(std::string(config->GetString(md5 + "_dltime", "")), "");

  std::vector<std::string> expected = {RangeAt(0)};
  for (uint32_t i = 1; i < 5; ++i) expected.push_back(RangeAt(i * per));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> ranges = log.Ranges("/files/" + name);
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, expected);

  ASSERT_TRUE(WaitWindow(CMD_DL_COMPLETE, 1));
  EXPECT_EQ(WindowCount(CMD_BEG_DL), 1u);
  const std::vector<uint32_t> permilles = Permilles();
  ASSERT_FALSE(permilles.empty());
  for (size_t i = 1; i < permilles.size(); ++i) EXPECT_LT(permilles[i - 1], permilles[i]);
  EXPECT_EQ(permilles.back(), 1000u);
  const KVPacketPtr done = bus->window.Commands(CMD_DL_COMPLETE)[0].packet;
  EXPECT_EQ(InfoOf(done).localPath, finalPath);
  EXPECT_NE(U32(done, kKeyTaskSpeed), CTaskMgr::kSpeedUnknown);
  EXPECT_EQ(OnDispatcher([&] { return manager->State(); }), CTaskMgr::kEnded);
}

// A download killed mid-way (TerminateProcess in another process) resumes each segment at the
// next block its index file names, keeps the byte count and ends with the source file.
TEST_F(TaskMgrTest, AKilledDownloadResumesFromItsIndexFile) {
  const std::string name = "hundred.bin";
  const std::string md5 = SourceMd5(name);
  const std::string url = kNginx + "/files/" + name;
  const DownloadTask task = Request(url, md5);
  CreateDirectoryTree(folders.downloadDir + "\\");

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string command = std::string("\"Z:") + TASK_MGR_RUNNER + "\" " + url + " " + md5 + " \"" +
                        folders.downloadDir + "\" \"" + folder.path() + "\" 40000000";
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 150000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_EQ(exitCode, 3u);

  IndexRecord stored;
  ASSERT_TRUE(ReadIndex(KeyFile(task) + ".idx", stored));
  ASSERT_EQ(stored.entries.size(), 5u);
  EXPECT_GE(stored.received, 40000000u);
  ASSERT_TRUE(Exists(KeyFile(task) + ".downloading"));

  Open();
  AccessLog log;
  ASSERT_TRUE(Add(task));
  EXPECT_EQ(WaitEnd(180000), kTaskOk);
  std::string hex;
  ASSERT_TRUE(CTaskMgr::FileMd5Hex(folders.downloadDir + "\\" + name, hex));
  EXPECT_EQ(hex, md5);

  // Each segment asks from its next block; a complete one asks nothing.
  std::vector<std::string> expected;
  for (const IndexRecord::Entry& e : stored.entries) {
    if (e.next < e.end) expected.push_back(RangeAt(e.next));
  }
  std::vector<std::string> ranges = log.Ranges("/files/" + name);
  std::sort(ranges.begin(), ranges.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ranges, expected);
  // The count went on from the stored one: the last notice is the whole file.
  ASSERT_TRUE(WaitWindow(CMD_DL_COMPLETE, 1));
  const std::vector<uint32_t> permilles = Permilles();
  ASSERT_FALSE(permilles.empty());
  EXPECT_GE(permilles.front(), stored.received * uint64_t(1000) / (100 * 1048576 + 1234));
  EXPECT_EQ(permilles.back(), 1000u);
}

// The first request for each file stalls after 100000 bytes (three whole blocks); its segment
// is restarted from block 3. Once with the real interval of 10 s.
TEST_F(TaskMgrTest, AStalledSegmentIsRestartedFromItsNextBlock) {
  struct Case {
    const char* name;
    uint32_t stallMs;
  } cases[] = {{"big.bin", 1000}, {"mid.bin", TaskMgrTiming().segmentStallMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    endsSeen = 0;
    timing.segmentStallMs = c.stallMs;
    ASSERT_TRUE(Add(Request(kFault + "/stall/" + c.name, SourceMd5(c.name))));
    EXPECT_EQ(WaitEnd(), kTaskOk);
    EXPECT_TRUE(tasktest::ReadLocalFile(folders.downloadDir + "\\" + c.name) == HttpFile(c.name));
    EXPECT_GE(OnDispatcher([&] { return manager->SegmentRestarts(); }), 1u);
    const std::string stalls = tasktest::ReadUnixFile(HTTP_PEERS_STATE "/stall.log");
    EXPECT_NE(stalls.find(c.name + std::string(" 0 first\n")), std::string::npos) << stalls;
    EXPECT_NE(stalls.find(c.name + std::string(" 98304 whole\n")), std::string::npos) << stalls;
  }
}

// The same file through every road: ranges ignored, no size (chunked), FTP, SOCKS5.
TEST_F(TaskMgrTest, EveryRoadGivesTheSourceFile) {
  struct Road {
    const char* what;
    std::string url;
    tasktest::ProxyConfig proxy;
    std::string source;
    std::string finalName;
  } roads[] = {
      {"ranges ignored", kNginx + "/noranges/mid.bin", {}, HttpFile("mid.bin"), "mid.bin"},
      {"no size", kNginx + "/chunked/big.bin", {}, HttpFile("big.bin"), "big.bin"},
      {"FTP", "ftp://127.0.0.1:27220/pub/blocks.bin", {},
       tasktest::ReadUnixFile(FTP_PEERS_STATE "/root/pub/blocks.bin"), "blocks.bin"},
      {"SOCKS5", kNginx + "/files/mid.bin?socks", {kProxySocks5, 27180}, HttpFile("mid.bin"),
       "mid.bin"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    ASSERT_GT(road.source.size(), 0u);
    Open(road.proxy);
    endsSeen = 0;
    ASSERT_TRUE(Add(Request(road.url)));
    EXPECT_EQ(WaitEnd(), kTaskOk);
    const std::string path = folders.downloadDir + "\\" + road.finalName;
    EXPECT_TRUE(tasktest::ReadLocalFile(path) == road.source);
    DeleteFileA(path.c_str());
  }
}

// A request whose key names an existing file completes at once; with an MD5 only when the file
// still matches it.
TEST_F(TaskMgrTest, AFileDownloadedBeforeCompletesAtOnce) {
  const std::string md5 = SourceMd5("small.bin");
  struct Case {
    const char* what;
    std::string md5;
    bool alter;
    bool atOnce;
  } cases[] = {
      {"no MD5", "", false, true},
      {"MD5 matches", md5, false, true},
      {"file changed since", md5, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    endsSeen = 0;
    const std::string url = kNginx + "/files/small.bin?case=" + std::to_string(++n);
    ASSERT_TRUE(Add(Request(url, c.md5)));
    ASSERT_EQ(WaitEnd(), kTaskOk);
    const std::string path = folders.downloadDir + "\\small.bin";
    if (c.alter) folder.WriteAll("Download\\small.bin", ByteVector{'x'});

    AccessLog log;
    EXPECT_EQ(Add(Request(url, c.md5)), !c.atOnce);
    EXPECT_EQ(WaitEnd(), kTaskOk);
    EXPECT_EQ(log.Ranges("/files/small.bin?case=" + std::to_string(n)).size(), c.atOnce ? 0u : 1u);
    EXPECT_TRUE(tasktest::ReadLocalFile(path) == HttpFile("small.bin"));
    ASSERT_TRUE(WaitWindow(CMD_DL_COMPLETE, 2));
    const KVPacketPtr second = bus->window.Commands(CMD_DL_COMPLETE)[1].packet;
    EXPECT_EQ(second->Find(kKeyTaskSpeed) == nullptr, c.atOnce);
    EXPECT_EQ(InfoOf(second).localPath, path);
    DeleteFileA(path.c_str());
  }
}

// Every way a request ends with a code of its own, and what the window and the disk show.
TEST_F(TaskMgrTest, EndsWithTheirResultCodes) {
  const std::string md5 = SourceMd5("small.bin");
  const std::string wrong = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::string url;
    std::string md5;
    uint32_t kind;
    uint16_t code;
    bool notice;  // CMD_DL_FAIL (or CMD_DL_COMPLETE) in the window
  } cases[] = {
      {"https", "https://127.0.0.1:27210/files/small.bin", "", kDlKindGame, kTaskBadUrl, true},
      {"another scheme", "file:///C:/x.bin", "", kDlKindGame, kTaskBadUrl, true},
      {"MD5 mismatch", kNginx + "/files/small.bin?wrong", wrong, kDlKindGame, kTaskMd5Mismatch, true},
      {"31-character MD5: no check", kNginx + "/files/small.bin?short", wrong.substr(1), kDlKindGame,
       kTaskOk, true},
      {"driver without MD5", kNginx + "/files/small.bin?d", "", kDlKindDriver, kTaskMd5Required, true},
      {"hall app without MD5", kNginx + "/files/small.bin?h", "", kDlKindHall, kTaskMd5Required, true},
      {"update without MD5", kNginx + "/files/small.bin?u", "", kDlKindUpdate, kTaskMd5Required, false},
      {"exclusive update without MD5", kNginx + "/files/small.bin?x", "", kDlKindExclusiveUpdate,
       kTaskMd5Required, true},
      {"hall app with its MD5", kNginx + "/files/small.bin?hm", md5, kDlKindHall, kTaskOk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    endsSeen = 0;
    const DownloadTask task = Request(c.url, c.md5, c.kind);
    ASSERT_TRUE(Add(task));
    EXPECT_EQ(WaitEnd(), c.code);
    EXPECT_EQ(bus->Ends()[0].second, c.url);
    const uint32_t command = c.code == kTaskOk ? CMD_DL_COMPLETE : CMD_DL_FAIL;
    if (c.notice) {
      ASSERT_TRUE(WaitWindow(command, 1));
      if (c.code != kTaskOk) {
        const KVPacketPtr fail = bus->window.Commands(CMD_DL_FAIL)[0].packet;
        EXPECT_EQ(U32(fail, kKeyTaskResult), c.code);
        EXPECT_EQ(U32(fail, kKeyTaskSpeed), CTaskMgr::kSpeedUnknown);
      }
    } else {
      Sleep(100);
      EXPECT_EQ(WindowCount(command), 0u);
    }
    if (c.code == kTaskMd5Mismatch) {
      EXPECT_FALSE(Exists(KeyFile(task) + ".downloading"));
      EXPECT_FALSE(Exists(KeyFile(task) + ".idx"));
      EXPECT_FALSE(Exists(folders.downloadDir + "\\small.bin"));
      EXPECT_STREQ(config->GetString(CTaskMgr::TaskKey(task), "none"), "none");
    }
    DeleteFileA((folders.downloadDir + "\\small.bin").c_str());
  }
}

// An index file of no byte or of more than 255 bytes is not read: a fresh start, whose temporary
// file starts empty (older, longer content would stay behind the file's end). Both rows would
// resume at block 1 if read.
TEST_F(TaskMgrTest, AnIndexOfNoByteOrOverlongIsIgnored) {
  ByteVector record(20);
  PacketWriter writer(record);
  writer.WriteUInt32(1).WriteUInt32(0).WriteUInt32(0).WriteUInt32(1).WriteUInt32(32768);
  ByteVector overlong = record;
  overlong.resize(256, 0);
  struct Case {
    const char* what;
    ByteVector index;
  } cases[] = {{"no byte", ByteVector()}, {"256 bytes", overlong}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    endsSeen = 0;
    const std::string url = kNginx + "/files/small.bin?index=" + std::to_string(++n);
    const DownloadTask task = Request(url);  // no MD5: nothing else would notice the tail
    CreateDirectoryTree(folders.downloadDir + "\\");
    const std::string key = "Download\\" + CTaskMgr::TaskKey(task);
    folder.WriteAll(key + ".downloading", ByteVector(40000, 'z'));
    folder.WriteAll(key + ".idx", c.index);
    AccessLog log;
    ASSERT_TRUE(Add(task));
    EXPECT_EQ(WaitEnd(), kTaskOk);
    EXPECT_EQ(log.Ranges("/files/small.bin?index=" + std::to_string(n)),
              std::vector<std::string>{""});
    const std::string path = folders.downloadDir + "\\small.bin";
    EXPECT_TRUE(tasktest::ReadLocalFile(path) == HttpFile("small.bin"));
    DeleteFileA(path.c_str());
  }
}

// Two addresses whose records name the same key file: the later download fails at its start
// and leaves the running one's files alone.
TEST_F(TaskMgrTest, ASecondDownloadOfTheSameKeyFileFailsAtItsStart) {
  Open();
  const std::string md5 = SourceMd5("small.bin");
  ASSERT_TRUE(Add(Request(kFault + "/nohead?first", md5)));
  std::unique_ptr<CTaskMgr> first = std::move(manager);
  const std::string temp = KeyFile(Request("", md5)) + ".downloading";
  ASSERT_TRUE(Exists(temp));

  ASSERT_TRUE(Add(Request(kNginx + "/files/small.bin?second", md5)));
  EXPECT_EQ(WaitEnd(), kTaskFileInUse);
  ASSERT_TRUE(WaitWindow(CMD_DL_FAIL, 1));
  EXPECT_EQ(U32(bus->window.Commands(CMD_DL_FAIL)[0].packet, kKeyTaskResult), kTaskFileInUse);
  EXPECT_TRUE(Exists(temp));
  EXPECT_EQ(OnDispatcher([&] { return first->State(); }), CTaskMgr::kRunning);
  bus->runner->Run([&] { first.reset(); });

  // Once the first is gone the key file is free again.
  ASSERT_TRUE(Add(Request(kNginx + "/files/small.bin?second", md5)));
  EXPECT_EQ(WaitEnd(), kTaskOk);
}

// A finished file that cannot take its final name is a failure that keeps the data and the
// index, and the next request for it completes from them.
TEST_F(TaskMgrTest, AFailedRenameFailsAndTheNextRequestFinishesIt) {
  Open();
  const std::string url = kNginx + "/files/small.bin?rename";
  const DownloadTask task = Request(url, SourceMd5("small.bin"));
  const std::string finalPath = folders.downloadDir + "\\small.bin";
  CreateDirectoryTree(finalPath + "\\");  // a folder where the file should go

  ASSERT_TRUE(Add(task));
  EXPECT_EQ(WaitEnd(), kTaskRenameFailed);
  ASSERT_TRUE(WaitWindow(CMD_DL_FAIL, 1));
  EXPECT_EQ(U32(bus->window.Commands(CMD_DL_FAIL)[0].packet, kKeyTaskResult), kTaskRenameFailed);
  EXPECT_EQ(WindowCount(CMD_DL_COMPLETE), 0u);
  EXPECT_TRUE(Exists(KeyFile(task) + ".downloading"));
  EXPECT_TRUE(Exists(KeyFile(task) + ".idx"));
  EXPECT_STREQ(config->GetString(CTaskMgr::TaskKey(task), "none"), "none");

  // Nothing is fetched again, so no server name is reported: the file keeps its key name.
  ASSERT_TRUE(RemoveDirectoryA(finalPath.c_str()));
  AccessLog log;
  ASSERT_TRUE(Add(task));
  EXPECT_EQ(WaitEnd(), kTaskOk);
  EXPECT_TRUE(log.Ranges("/files/small.bin?rename").empty());
  EXPECT_TRUE(tasktest::ReadLocalFile(KeyFile(task)) == HttpFile("small.bin"));
  EXPECT_FALSE(Exists(KeyFile(task) + ".idx"));
  EXPECT_STREQ(config->GetString(CTaskMgr::TaskKey(task), ""), KeyFile(task).c_str());
}

// The final name: the server's name in the Download folder, or for a driver package the key file
// with the name's extension in the Driver folder.
TEST_F(TaskMgrTest, FinalNamesFollowTheKind) {
  const std::string md5 = SourceMd5("small.bin");
  struct Case {
    const char* what;
    uint32_t kind;
    std::string path;
  } cases[] = {
      {"game", kDlKindGame, folders.downloadDir + "\\my file.apk"},
      {"driver package", kDlKindDriver, folders.driverDir + "\\" + md5 + ".apk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    endsSeen = 0;
    ASSERT_TRUE(Add(Request(kNginx + "/disp/small.bin", md5, c.kind)));
    EXPECT_EQ(WaitEnd(), kTaskOk);
    EXPECT_TRUE(tasktest::ReadLocalFile(c.path) == HttpFile("small.bin")) << c.path;
    EXPECT_STREQ(config->GetString(md5, ""), c.path.c_str());
    ASSERT_TRUE(WaitWindow(CMD_DL_COMPLETE, 1));
    EXPECT_EQ(InfoOf(bus->window.Commands(CMD_DL_COMPLETE)[0].packet).localPath, c.path);
    DeleteFileA(c.path.c_str());
  }
}

// The split of a reported size, seen in the index file, with commands posted as the transfers
// would post them (the transfers themselves wait on a peer that never answers).
TEST_F(TaskMgrTest, LargeFilesAreSplitIntoFiveSegments) {
  using E = IndexRecord::Entry;
  struct Case {
    uint32_t size;
    std::vector<E> entries;  // after block 0 of the first segment
  } cases[] = {
      {655360, {{0, 0, 1}}},
      {655361, {{0, 5, 1}, {5, 10, 5}, {10, 15, 10}, {15, 20, 15}, {20, 21, 20}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Open();
    const DownloadTask task = Request(kFault + "/nohead?split=" + std::to_string(++n));
    ASSERT_TRUE(Add(task));
    const uint32_t connId = manager->ConnectionId();
    auto post = [&](uint32_t command, uint32_t segment, const std::function<void(KVPacket&)>& fill) {
      KVPacketPtr p(new KVPacket);
      p->connId = connId;
      p->SetUInt32(kKeyDlSegment, segment);
      fill(*p);
      bus->commMgr->Post(ConnInfo(), command, p);
    };
    post(CMD_FILE_SIZE, 0, [&](KVPacket& p) { p.SetUInt32(kKeyDlFileSize, c.size); });
    post(CMD_DL_DATA, 0, [&](KVPacket& p) {
      p.SetUInt32(kKeyDlBlock, 0);
      p.SetBuffer(kKeyDlBytes, ByteVector(32768, 'a'));
    });
    // Out of order for its segment: dropped, not counted.
    post(CMD_DL_DATA, 0, [&](KVPacket& p) {
      p.SetUInt32(kKeyDlBlock, 3);
      p.SetBuffer(kKeyDlBytes, ByteVector(32768, 'b'));
    });
    // For another task manager: never seen here.
    KVPacketPtr stray(new KVPacket);
    stray->connId = connId + 1000;
    stray->SetUInt32(kKeyDlBlock, 1);
    stray->SetUInt32(kKeyDlSegment, 0);
    stray->SetBuffer(kKeyDlBytes, ByteVector(32768, 'c'));
    bus->commMgr->Post(ConnInfo(), CMD_DL_DATA, stray);
    bus->runner->Run([] {});  // behind everything posted before

    IndexRecord record;
    ASSERT_TRUE(ReadIndex(KeyFile(task) + ".idx", record));
    EXPECT_TRUE(record.entries == c.entries);
    EXPECT_EQ(record.received, 32768u);
    const std::string temp = tasktest::ReadLocalFile(KeyFile(task) + ".downloading");
    EXPECT_EQ(temp, std::string(32768, 'a'));
    ASSERT_TRUE(WaitWindow(CMD_DL_PERCENT, 1));
    EXPECT_EQ(Permilles().back(), uint32_t(uint64_t(32768) * 1000 / c.size));
  }
}

TEST(TaskKey, TheRecordsMd5OnlyWhenItIsOne) {
  const std::string url = "http://127.0.0.1/a.apk";
  unsigned char digest[16];
  Md5Digest(url.data(), url.size(), digest);
  const std::string ofUrl = BytesToHex(digest, 16);
  struct Case {
    std::string md5;
    std::string key;
  } cases[] = {
      {"0123456789abcdef0123456789ABCDEF", "0123456789abcdef0123456789ABCDEF"},
      {"", ofUrl},
      {"0123456789abcdef0123456789abcde", ofUrl},
      {"..\\..\\0123456789abcdef0123456789", ofUrl},
      {"0123456789abcdef0123456789abcdeg", ofUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.md5);
    DownloadTask task(url, "");
    task.record.md5 = c.md5;
    EXPECT_EQ(CTaskMgr::TaskKey(task), c.key);
  }
}

TEST(TaskMgrIds, ConnectionIdsAreNeverReused) {
  bustest::ContextBus bus;
  ConfFile config("");
  uint32_t previous = 0;
  for (int i = 0; i < 50; ++i) {
    CTaskMgr manager(bus.context.get(), &config);
    EXPECT_GT(manager.ConnectionId(), previous);
    previous = manager.ConnectionId();
    EXPECT_EQ(manager.GetFilter().ConnectionId(), previous);
    EXPECT_TRUE(manager.GetFilter().FilterOn());
  }
}

}  // namespace
