// Throughput of the transfer library: one transfer and five parallel range transfers of one file
// through DownloadInterface into a null sink, next to a minimal WinSock reader with one and with
// five connections in the same process (the fair ceiling under Wine); then the whole download
// path on the bus (CTaskMgr::AddTask to its CMD_DOWNLOAD_COMPLETE: five segments, the file and
// index writes, the notices, the MD5 check timed apart). transfer_bench.sh serves the file and
// runs the native tools beside it; with ARIA2C_MIBS (aria2c -x5 -s5 in the same run) the ratios
// to it are printed too.
//
// Usage: transfer_bench HOST PORT PATH SIZE [MD5 [ARIA2C_MIBS]]
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/comm_mgr.h"
#include "foundation/conf_file.h"
#include "foundation/context/app_context.h"
#include "foundation/window_messages.h"
#include "transfer/ondrel/download_interface.h"
#include "transfer/tasks/task_mgr.h"

namespace {

// Seconds on the performance counter, whose zero point is arbitrary, so only differences between
// two calls mean anything. The static frequency is read once, and its initialisation is safe when
// several threads make the first call together.
double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(frequency.QuadPart);
}

// Counts the bytes of the blocks below its end block, and refuses the first one at or past it.
class NullSink : public CCallBackBase {
 public:
  explicit NullSink(uint32_t endBlock) : endBlock_(endBlock) {}
  // For a block event, data carries a pointer to a record whose first is the block index and
  // second its byte count. Returning 0 accepts the event; 2 turns the block down before it is
  // counted.
  int32_t OnEvent(int32_t code, intptr_t, int32_t, intptr_t data, void*) override {
    if (code == kEventBlock) {
      const DownloadDataRecord* r = reinterpret_cast<const DownloadDataRecord*>(data);
      if (r->first >= endBlock_) return 2;
      bytes += r->second;
    }
    // Set after the byte counts of earlier events, so a thread that sees done true also sees those
    // additions in bytes.
    if (code == kEventThreadEnd) done = true;
    return 0;
  }
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> done{false};

 private:
  // Exclusive: a sink with endBlock_ 4 counts blocks up to index 3.
  uint32_t endBlock_;
};

// Starts one transfer per part, waits for every sink to report its end and returns the elapsed
// seconds; got receives the sum of the sinks' bytes.
double Library(const std::string& url, uint64_t size, int parts, uint64_t& got) {
  // Rounds up so a partial last block is included: 100000 bytes give 132767 / 32768 = 4 blocks,
  // the last holding 1696 bytes.
  const uint32_t blocks = static_cast<uint32_t>((size + 32767) / 32768);
  std::vector<NullSink*> sinks;
  std::vector<DownloadInterface*> transfers;
  const double start = Now();
  for (int i = 0; i < parts; ++i) {
    // Each end is computed by the same formula as the next first, so the ranges neither overlap
    // nor leave gaps. With 12 blocks and 5 parts the boundaries are 0, 2, 4, 7, 9 and 12.
    uint32_t first = blocks * i / parts;
    uint32_t end = blocks * (i + 1) / parts;
    // Allocated singly because a sink holds atomics and cannot be moved, and because the transfer
    // keeps using its address while the vector grows.
    sinks.push_back(new NullSink(end));
    transfers.push_back(new DownloadInterface());
    TransferRequest r;
    r.url = Ondrel::Url(url);
    r.blockSize = r.firstBlockSize = 32768;
    r.firstBlock = first;
    r.endBlock = end;
    r.listener = sinks.back();
    transfers.back()->Start(r);
  }
  // All sinks must have ended before anything is freed. The 1 ms sleep makes the measured time
  // slightly coarse, which matters only for very short runs.
  for (NullSink* s : sinks)
    while (!s->done) Sleep(1);
  // Taken before the cleanup loop, so tearing down the transfers is not part of the figure.
  const double seconds = Now() - start;
  got = 0;
  for (size_t i = 0; i < sinks.size(); ++i) {
    got += sinks[i]->bytes;
    // The transfer goes before its sink, since it was given the sink as its listener.
    delete transfers[i];
    delete sinks[i];
  }
  return seconds;
}

// One plain GET on a blocking socket, timed from before the connect to after the close. The host
// must be a dotted IPv4 address, because inet_addr resolves no names.
double MinimalReader(const std::string& host, int port, const std::string& path, uint64_t& got) {
  const double start = Now();
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  to.sin_addr.s_addr = inet_addr(host.c_str());
  // Cleared before the connect, so the early return leaves a defined count.
  got = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
  // HTTP/1.0 without keep-alive lets the server mark the end of the body by closing the
  // connection, so no header has to be parsed.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::vector<char> buffer(32768);
  // recv gives 0 on an orderly close and a negative value on error; both end the loop. The
  // response head is counted along with the body.
  int n;
  while ((n = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0)) > 0) got += n;
  closesocket(s);
  return Now() - start;
}

// Five Range requests at once, each on its own connection and thread, into a null sink.
double FiveConnectionReader(const std::string& host, int port, const std::string& path,
                            uint64_t size, uint64_t& got) {
  std::atomic<uint64_t> total{0};
  const double start = Now();
  std::vector<std::thread> readers;
  for (int i = 0; i < 5; ++i) {
    const uint64_t first = size * i / 5;
    // HTTP ranges include their last byte, hence the minus one: a size of 1000 gives 0-199,
    // 200-399 and so on to 800-999.
    const uint64_t last = size * (i + 1) / 5 - 1;
    // first and last are copied because they die with each loop pass; everything else is captured
    // by reference and stays alive until the joins below.
    readers.emplace_back([&, first, last] {
      SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to = {};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<u_short>(port));
      to.sin_addr.s_addr = inet_addr(host.c_str());
      if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host +
                                    "\r\nRange: bytes=" + std::to_string(first) + "-" +
                                    std::to_string(last) + "\r\n\r\n";
        send(s, request.data(), static_cast<int>(request.size()), 0);
        std::vector<char> buffer(32768);
        int n;
        // Summed locally and added to the shared total once, so the threads do not contend on the
        // atomic for every recv.
        uint64_t mine = 0;
        while ((n = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0)) > 0) mine += n;
        total += mine;
      }
      closesocket(s);
    });
  }
  for (std::thread& t : readers) t.join();
  got = total;
  return Now() - start;
}

// The logic window of the whole-path run: takes and frees every notice.
class NoticeWindow {
 public:
  NoticeWindow() {
    // Started in the constructor body, when all members are initialised; threadId_ is declared
    // after thread_, and its initialiser would otherwise race with the thread's own write. The
    // window is created on this thread because only the creating thread can retrieve its messages.
    thread_ = std::thread([this] {
      threadId_ = GetCurrentThreadId();
      WNDCLASSW wc = {};
      wc.lpfnWndProc = &Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"TransferBenchLogic";
      RegisterClassW(&wc);
      window = CreateWindowExW(0, wc.lpszClassName, L"logic", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, wc.hInstance, nullptr);
      MSG msg;
      // Makes sure the thread has a message queue before ready is set, so the WM_QUIT posted by
      // the destructor has somewhere to go.
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      // Publishes window and threadId_, both plain fields; the constructor does not return until
      // it sees this.
      ready = true;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      // A window can be destroyed only by the thread that created it, so this happens here and not
      // in the destructor.
      DestroyWindow(window);
    });
    while (!ready) Sleep(1);
  }
  ~NoticeWindow() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  // Static because the window procedure has no instance pointer; the count therefore runs on
  // across all instances in the process.
  static std::atomic<uint32_t>& Notices() {
    static std::atomic<uint32_t> count{0};
    return count;
  }
  HWND window = nullptr;
  std::atomic<bool> ready{false};

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_UIDLG_COMMAND) {
      TakeWindowPacket(lParam);
      ++Notices();
      return 0;
    }
    return DefWindowProcW(w, message, wParam, lParam);
  }
  std::thread thread_;
  DWORD threadId_ = 0;
};

// Stands in for the download channel: answers the hall-or-driver query and notes the end.
class DownloadEnd : public CChannel {
 public:
  explicit DownloadEnd(AppContext* context)
      : CChannel(context, CMD_DOWNLOADMGR_BEG, CMD_DOWNLOADMGR_END) {}
  bool OnPacket(const ConnInfo&, uint32_t command, KVPacketPtr& packet) override {
    if (command == CMD_HALLORDRRIVE_DOWNLOADING) packet->SetUInt8(kKeyTaskHallOrDriver, 0);
    if (command == CMD_DOWNLOAD_COMPLETE) {
      // result and endTime are plain fields, so they are written before ended, which the waiting
      // thread polls before it reads them.
      result = packet->status;
      endTime = Now();
      ended = true;
    }
    return true;
  }
  std::atomic<bool> ended{false};
  uint16_t result = 0xFFFF;
  double endTime = 0;
};

struct WholePath {
  double seconds = 0;     // AddTask to the end, MD5 check included
  double md5Seconds = 0;
  uint32_t restarts = 0;
  uint32_t dropped = 0;
  uint32_t notices = 0;
  uint16_t result = 0xFFFF;
  // Also true when no MD5 was given to compare with.
  bool sameFile = false;
};

// Deletes the files of a folder and the folder.
void RemoveFolder(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      // Skips the "." and ".." entries as well as real subfolders; if one of the latter existed,
      // the folder itself would stay.
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileA((folder + "\\" + found.cFileName).c_str());
    } while (FindNextFileA(h, &found));
    // Closed before the folder is removed, since an open search handle can keep the directory in
    // use.
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

// Runs one download through the task manager in a temporary folder named after the process id,
// which keeps simultaneous runs apart. The inner block destroys the manager, configuration and
// window before the folder is deleted.
WholePath Bus(const std::string& url, const std::string& md5) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "transfer_bench_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  WholePath out;
  {
    // Declared first so that it is destroyed last and can still take notices while the other
    // objects go away.
    NoticeWindow window;
    CCommMgr bus(0, "", 0, "", "");
    AppContext context(&bus, folder);
    // The context is built with the bus and the bus is then given the context, so this link can
    // only be made once both exist.
    bus.SetContext(&context);
    ChannelKernelParams params;
    params.notifyWindow = window.window;
    context.SetStartParams(params);
    ConfFile config(folder + "\\dlconfig.conf");
    DownloadEnd end(&context);
    TaskFolders folders;
    folders.downloadDir = folder;
    folders.driverDir = folder;
    CTaskMgr manager(&context, &config, folders);
    DownloadTask task(url, "");
    task.record.url = url;
    task.record.md5 = md5;
    task.record.kind = kDlKindGame;
    // Before the dispatcher runs: the task manager is then only used by one thread at a time.
    const double start = Now();
    manager.AddTask(task);
    std::thread dispatcher([&] { bus.DispatchLoop(); });
    while (!end.ended) Sleep(1);
    bus.RequestStop();
    // After the join no dispatcher thread is left, so the manager's counters and the end result
    // are read without a race.
    dispatcher.join();
    // Uses the time stamped on the completion packet, so neither the polling sleep nor the
    // shutdown of the bus is counted.
    out.seconds = end.endTime - start;
    out.md5Seconds = manager.Md5Seconds();
    out.restarts = manager.SegmentRestarts();
    out.dropped = bus.GetDrops().ringFull.load();
    out.result = end.result;
    std::string hex;
    // Hashes the finished file again, outside the timed span. The comparison is an exact string
    // match, so the given MD5 must use the same letter case as FileMd5Hex.
    out.sameFile = md5.empty() || (CTaskMgr::FileMd5Hex(manager.GetDlFileInfo().localPath, hex) &&
                                   hex == md5);
  }
  // Read after the window's thread has been joined, so the count can no longer change.
  out.notices = NoticeWindow::Notices().load();
  RemoveFolder(folder);
  return out;
}

// Prints nothing for an anchor of 0, which is how a missing aria2c figure drops its lines.
// Arguments are throughputs: 90 against 100 prints 0.90x.
void Ratio(const char* what, double ours, double anchor) {
  if (anchor > 0) std::printf("ratio %s: %.2fx\n", what, ours / anchor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: transfer_bench HOST PORT PATH SIZE [MD5 [ARIA2C_MIBS]]\n");
    return 2;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(1, 1), &wsa);
  const std::string host = argv[1];
  const int port = std::atoi(argv[2]);
  const std::string path = argv[3];
  const uint64_t size = std::strtoull(argv[4], nullptr, 10);
  // PATH follows the port directly, so it must begin with a slash.
  const std::string url = "http://" + host + ":" + std::to_string(port) + path;
  const double mib = double(size) / (1024.0 * 1024.0);

  uint64_t got = 0;
  double t = MinimalReader(host, port, path, got);
  const double minimal = t;
  std::printf("wine minimal winsock reader: %.2f s, %.0f MiB/s (%llu bytes with head)\n", t,
              mib / t, static_cast<unsigned long long>(got));
  t = Library(url, size, 1, got);
  std::printf("DownloadInterface, one transfer: %.2f s, %.0f MiB/s (%llu bytes)\n", t, mib / t,
              static_cast<unsigned long long>(got));
  Ratio("one transfer / minimal winsock reader (goal >= 0.8)", mib / t, mib / minimal);
  t = FiveConnectionReader(host, port, path, size, got);
  const double fiveReader = mib / t;
  std::printf("wine minimal winsock reader, five connections: %.2f s, %.0f MiB/s (%llu bytes with heads)\n",
              t, fiveReader, static_cast<unsigned long long>(got));
  t = Library(url, size, 5, got);
  const double fiveTransfers = mib / t;
  std::printf("DownloadInterface, five range transfers: %.2f s, %.0f MiB/s (%llu bytes)\n", t,
              mib / t, static_cast<unsigned long long>(got));

  const std::string md5 = argc > 5 ? argv[5] : "";
  const double aria2c = argc > 6 ? std::atof(argv[6]) : 0;
  Ratio("five range transfers / aria2c -x5 -s5 (goal >= 1.0)", fiveTransfers, aria2c);
  const WholePath whole = Bus(url, md5);
  // The MD5 check lies inside the measured span and is taken out here: 5 s in all with 1 s of MD5
  // leaves 4 s, so 400 MiB count as 100 MiB/s.
  const double transferSeconds = whole.seconds - whole.md5Seconds;
  const double wholeMibs = mib / transferSeconds;
  std::printf("whole path (CTaskMgr, five segments, file, index, notices): %.2f s, %.0f MiB/s, "
              "result %u, file %s\n",
              transferSeconds, wholeMibs, whole.result, whole.sameFile ? "identical" : "DIFFERENT");
  std::printf("whole path MD5 check (streamed, after the transfer): %.2f s, %.0f MiB/s\n",
              whole.md5Seconds, whole.md5Seconds > 0 ? mib / whole.md5Seconds : 0.0);
  std::printf("whole path: %u dropped posts, %u segment restarts, %u window notices\n",
              whole.dropped, whole.restarts, whole.notices);
  Ratio("whole path / aria2c -x5 -s5 (goal >= 1.0)", wholeMibs, aria2c);
  Ratio("whole path / five-connection reader (goal >= 0.8)", wholeMibs, fiveReader);
  Ratio("whole path / DownloadInterface five range transfers (goal >= 0.9)", wholeMibs,
        fiveTransfers);
  return 0;
}
