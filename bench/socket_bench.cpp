// Throughput and round trip of the socket framework on one loopback TCP connection, next to a
// bare Windows Sockets loop doing the same work in the same process.
//
// Throughput: a sender thread writes N frames of one size as fast as it can; the receiving side
// cuts them from the stream and counts them (the framework hands each to a consumer thread through
// the event ring, as it would to the bus). Round trip: a small frame goes out, the receiving side
// answers it at once, the sender waits for the answer; the median and the 99th percentile.
//
// Usage: socket_bench [seconds per figure, default 2]
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/communication.h"
#include "foundation/socket_helpers.h"

namespace {

using Comm = Network::CCommunication<DataPacket>;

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

std::vector<uint8_t> MakeFrame(uint32_t total, uint32_t command) {
  std::vector<uint8_t> f(total, 'x');
  DataPacket header;
  header.totalLength = total;
  header.commandId = command;
  header.ToNetwork(f.data());
  return f;
}

bool SendAll(SOCKET s, const uint8_t* p, size_t n) {
  while (n > 0) {
    const int sent = send(s, reinterpret_cast<const char*>(p), int(std::min<size_t>(n, 1 << 20)), 0);
    if (sent <= 0) return false;
    p += sent;
    n -= size_t(sent);
  }
  return true;
}

bool RecvAll(SOCKET s, uint8_t* p, size_t n) {
  while (n > 0) {
    const int got = recv(s, reinterpret_cast<char*>(p), int(n), 0);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

uint16_t PortOf(SOCKET s) {
  sockaddr_in a;
  int n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return a.sin_port;
}

// Sends `count` frames in batches of about 256 KiB.
void Sender(SOCKET s, uint32_t frameSize, uint32_t count) {
  const std::vector<uint8_t> frame = MakeFrame(frameSize, 100);
  const uint32_t perBatch = std::max<uint32_t>(1, (256 * 1024) / frameSize);
  std::vector<uint8_t> batch;
  for (uint32_t i = 0; i < perBatch; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
  for (uint32_t sent = 0; sent < count;) {
    const uint32_t n = std::min(perBatch, count - sent);
    if (!SendAll(s, batch.data(), size_t(n) * frameSize)) return;
    sent += n;
  }
}

struct Figures {
  double framesPerSecond = 0;
  double megabytesPerSecond = 0;
};

// --- the framework ---

struct Framework {
  Network::SocketEventRing ring;
  Comm comm{&ring};
  uint32_t server = 0;

  Framework() { server = comm.CreateHandler(Comm::kTcpServer, NetAddr(htonl(INADDR_LOOPBACK), 0)); }

  // Connects a plain blocking client and returns it with the id of the accepted side.
  SOCKET Connect(uint32_t* accepted) {
    SOCKET s = TcpConnect(htonl(INADDR_LOOPBACK), PortOf(comm.GetSocket(server)), 0, false, false);
    for (;;) {
      Network::SocketEventSlot* e = ring.Pop();
      if (e && e->eventType == Network::kSocketAccepted) {
        *accepted = e->connId;
        return s;
      }
      if (!e) SwitchToThread();
    }
  }
};

Figures FrameworkThroughput(uint32_t frameSize, double seconds) {
  Framework f;
  uint32_t accepted = 0;
  SOCKET s = f.Connect(&accepted);
  // A first short run sizes the count to the time wanted.
  uint32_t count = std::max<uint32_t>(200, uint32_t(2e6 / frameSize));
  Figures result;
  for (int round = 0; round < 2; ++round) {
    std::thread sender(Sender, s, frameSize, count);
    const double start = Now();
    uint32_t received = 0;
    while (received < count) {
      Network::SocketEventSlot* e = f.ring.Pop();
      if (!e) {
        SwitchToThread();
        continue;
      }
      if (e->eventType == Network::kSocketData) ++received;
      if (e->eventType == Network::kSocketClosed) break;
    }
    const double elapsed = Now() - start;
    sender.join();
    result.framesPerSecond = received / elapsed;
    result.megabytesPerSecond = received * double(frameSize) / elapsed / 1e6;
    count = uint32_t(std::min(5e7, std::max(200.0, result.framesPerSecond * seconds)));
  }
  closesocket(s);
  return result;
}

std::vector<double> FrameworkRoundTrips(int n) {
  Framework f;
  uint32_t accepted = 0;
  SOCKET s = f.Connect(&accepted);
  std::atomic<bool> stop{false};
  // The receiving side answers each frame at once, as a channel would.
  std::thread answerer([&] {
    const std::vector<uint8_t> reply = MakeFrame(32, 2);
    while (!stop.load()) {
      Network::SocketEventSlot* e = f.ring.Pop();
      if (!e) {
        SwitchToThread();
        continue;
      }
      if (e->eventType == Network::kSocketData) f.comm.QueueSend(accepted, reply.data(), int(reply.size()));
    }
  });
  const std::vector<uint8_t> ping = MakeFrame(32, 1);
  std::vector<uint8_t> answer(32);
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    const double start = Now();
    if (!SendAll(s, ping.data(), ping.size()) || !RecvAll(s, answer.data(), answer.size())) break;
    times.push_back((Now() - start) * 1e3);
  }
  stop = true;
  answerer.join();
  closesocket(s);
  return times;
}

// --- the bare loop: blocking accept and recv, frames cut by their length field ---

struct Bare {
  SOCKET listener = INVALID_SOCKET;
  Bare() {
    listener = CreateSocket(false, 0);
    sockaddr_in a;
    SetSockAddr(&a, htonl(INADDR_LOOPBACK), 0);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 5);
  }
  ~Bare() { closesocket(listener); }
  SOCKET Connect(SOCKET* accepted) {
    SOCKET s = TcpConnect(htonl(INADDR_LOOPBACK), PortOf(listener), 0, false, false);
    *accepted = accept(listener, nullptr, nullptr);
    return s;
  }
};

// Receives into a buffer and counts whole frames, the least any receiver must do.
uint32_t BareReceive(SOCKET s, uint32_t count) {
  std::vector<uint8_t> buffer(2 << 20);
  size_t have = 0;
  uint32_t frames = 0;
  while (frames < count) {
    const int got = recv(s, reinterpret_cast<char*>(buffer.data() + have), int(buffer.size() - have), 0);
    if (got <= 0) break;
    have += size_t(got);
    size_t at = 0;
    while (have - at >= 17) {
      const uint32_t length = (uint32_t(buffer[at + 1]) << 24) | (uint32_t(buffer[at + 2]) << 16) |
                              (uint32_t(buffer[at + 3]) << 8) | buffer[at + 4];
      if (have - at < length) break;
      at += length;
      ++frames;
    }
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
  return frames;
}

Figures BareThroughput(uint32_t frameSize, double seconds) {
  Bare b;
  SOCKET accepted;
  SOCKET s = b.Connect(&accepted);
  uint32_t count = std::max<uint32_t>(200, uint32_t(2e6 / frameSize));
  Figures result;
  for (int round = 0; round < 2; ++round) {
    std::thread sender(Sender, s, frameSize, count);
    const double start = Now();
    const uint32_t received = BareReceive(accepted, count);
    const double elapsed = Now() - start;
    sender.join();
    result.framesPerSecond = received / elapsed;
    result.megabytesPerSecond = received * double(frameSize) / elapsed / 1e6;
    count = uint32_t(std::min(5e7, std::max(200.0, result.framesPerSecond * seconds)));
  }
  closesocket(s);
  closesocket(accepted);
  return result;
}

std::vector<double> BareRoundTrips(int n) {
  Bare b;
  SOCKET accepted;
  SOCKET s = b.Connect(&accepted);
  std::thread echo([&] {
    std::vector<uint8_t> frame(32);
    while (RecvAll(accepted, frame.data(), frame.size()) && SendAll(accepted, frame.data(), frame.size())) {
    }
  });
  const std::vector<uint8_t> ping = MakeFrame(32, 1);
  std::vector<uint8_t> answer(32);
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    const double start = Now();
    if (!SendAll(s, ping.data(), ping.size()) || !RecvAll(s, answer.data(), answer.size())) break;
    times.push_back((Now() - start) * 1e3);
  }
  closesocket(s);
  echo.join();
  closesocket(accepted);
  return times;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    WinsockInit winsock;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::printf("one loopback TCP connection, 0xFE frames (framework: socket thread + event ring; bare: blocking recv)\n");
    std::printf("%-10s %16s %12s %16s %12s\n", "frame", "framework fr/s", "MB/s", "bare fr/s", "MB/s");
    const uint32_t sizes[] = {64, 4096, 60 * 1024};
    for (uint32_t size : sizes) {
      const Figures f = FrameworkThroughput(size, seconds);
      const Figures b = BareThroughput(size, seconds);
      std::printf("%-10u %16.0f %12.1f %16.0f %12.1f\n", size, f.framesPerSecond, f.megabytesPerSecond,
                  b.framesPerSecond, b.megabytesPerSecond);
    }
    const int trips = 1000;
    const std::vector<double> f = FrameworkRoundTrips(trips);
    const std::vector<double> b = BareRoundTrips(trips);
    std::printf("round trip of a 32-byte frame, %d trips: framework median %.3f ms, p99 %.3f ms; "
                "bare median %.3f ms, p99 %.3f ms\n",
                trips, Percentile(f, 0.5), Percentile(f, 0.99), Percentile(b, 0.5), Percentile(b, 0.99));
    return 0;
  } catch (const char* what) {
    std::fprintf(stderr, "socket_bench: %s\n", what);
  } catch (...) {
    std::fprintf(stderr, "socket_bench: failed\n");
  }
  return 1;
}
