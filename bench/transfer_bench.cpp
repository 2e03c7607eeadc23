// Throughput of the transfer library: one transfer and five parallel range transfers of one file
// through DownloadInterface into a null sink, next to a minimal WinSock reader in the same
// process (the fair ceiling under Wine). transfer_bench.sh serves the file and runs the native
// tools beside it.
//
// Usage: transfer_bench HOST PORT PATH SIZE
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "transfer/ondrel/download_interface.h"

namespace {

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
  int32_t OnEvent(int32_t code, intptr_t, int32_t, intptr_t data, void*) override {
    if (code == kEventBlock) {
      const DownloadDataRecord* r = reinterpret_cast<const DownloadDataRecord*>(data);
      if (r->first >= endBlock_) return 2;
      bytes += r->second;
    }
    if (code == kEventThreadEnd) done = true;
    return 0;
  }
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> done{false};

 private:
  uint32_t endBlock_;
};

double Library(const std::string& url, uint64_t size, int parts, uint64_t& got) {
  const uint32_t blocks = static_cast<uint32_t>((size + 32767) / 32768);
  std::vector<NullSink*> sinks;
  std::vector<DownloadInterface*> transfers;
  const double start = Now();
  for (int i = 0; i < parts; ++i) {
    uint32_t first = blocks * i / parts;
    uint32_t end = blocks * (i + 1) / parts;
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
  for (NullSink* s : sinks)
    while (!s->done) Sleep(1);
  const double seconds = Now() - start;
  got = 0;
  for (size_t i = 0; i < sinks.size(); ++i) {
    got += sinks[i]->bytes;
    delete transfers[i];
    delete sinks[i];
  }
  return seconds;
}

double MinimalReader(const std::string& host, int port, const std::string& path, uint64_t& got) {
  const double start = Now();
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  to.sin_addr.s_addr = inet_addr(host.c_str());
  got = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::vector<char> buffer(32768);
  int n;
  while ((n = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0)) > 0) got += n;
  closesocket(s);
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: transfer_bench HOST PORT PATH SIZE\n");
    return 2;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(1, 1), &wsa);
  const std::string host = argv[1];
  const int port = std::atoi(argv[2]);
  const std::string path = argv[3];
  const uint64_t size = std::strtoull(argv[4], nullptr, 10);
  const std::string url = "http://" + host + ":" + std::to_string(port) + path;
  const double mib = double(size) / (1024.0 * 1024.0);

  uint64_t got = 0;
  double t = MinimalReader(host, port, path, got);
  std::printf("wine minimal winsock reader: %.2f s, %.0f MiB/s (%llu bytes with head)\n", t,
              mib / t, static_cast<unsigned long long>(got));
  t = Library(url, size, 1, got);
  std::printf("DownloadInterface, one transfer: %.2f s, %.0f MiB/s (%llu bytes)\n", t, mib / t,
              static_cast<unsigned long long>(got));
  t = Library(url, size, 5, got);
  std::printf("DownloadInterface, five range transfers: %.2f s, %.0f MiB/s (%llu bytes)\n", t,
              mib / t, static_cast<unsigned long long>(got));
  return 0;
}
