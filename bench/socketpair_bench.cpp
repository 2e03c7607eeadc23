// The host's socket pair between two threads: packet addresses (one machine word each, as the
// transports move packets) and bulk bytes in 4096-byte writes; the same bytes over a loopback
// TCP connection of the system layer for comparison.
// Usage: socketpair_bench [MiB]
#include <process.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "adb/host/sysdeps.h"
#include "adb/host/sysdeps_internal.h"

namespace {

double seconds_since(LARGE_INTEGER start) {
  LARGE_INTEGER now, f;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&f);
  return (double)(now.QuadPart - start.QuadPart) / (double)f.QuadPart;
}

struct Sender {
  int fd;
  long long bytes;
  int chunk;
};

unsigned __stdcall send_all(void* raw) {
  Sender* s = static_cast<Sender*>(raw);
  std::vector<char> block(s->chunk, 'b');
  for (long long sent = 0; sent < s->bytes; sent += s->chunk) {
    if (write_exact(s->fd, block.data(), s->chunk) != 0) break;
  }
  return 0;
}

// Moves `bytes` from `out` to `in` in writes of `chunk` bytes; returns seconds.
double transfer(int out, int in, long long bytes, int chunk) {
  Sender sender{out, bytes, chunk};
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, send_all, &sender, 0, nullptr));
  std::vector<char> block(65536);
  long long got = 0;
  while (got < bytes) {
    int n = fd_read(in, block.data(), chunk < 65536 ? chunk : 65536);
    if (n <= 0) break;
    got += n;
  }
  double s = seconds_since(start);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int mib = argc > 1 ? atoi(argv[1]) : 256;
  if (mib <= 0) mib = 256;
  long long bytes = (long long)mib << 20;
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);

  int pair[2];
  if (adb_socketpair(pair) != 0) return 1;
  const long long packets = 1000000;
  double s = transfer(pair[0], pair[1], packets * (long long)sizeof(void*), sizeof(void*));
  printf("socket pair, packet addresses: %lld in %.3f s, %.0f packets/s\n", packets, s,
         packets / s);

  s = transfer(pair[0], pair[1], bytes, 4096);
  printf("socket pair, 4096-byte writes: %d MiB in %.3f s, %.1f MiB/s\n", mib, s, mib / s);

  int listener = loopback_listen(0, SOCK_STREAM);
  sockaddr_in addr;
  int len = sizeof(addr);
  getsockname(_fh_from_int(listener)->u.socket, reinterpret_cast<sockaddr*>(&addr), &len);
  int client = socket_loopback_client(ntohs(addr.sin_port), SOCK_STREAM);
  int accepted = adb_socket_accept(listener, nullptr, nullptr);
  if (client < 0 || accepted < 0) return 1;
  s = transfer(client, accepted, bytes, 4096);
  printf("loopback TCP, 4096-byte writes: %d MiB in %.3f s, %.1f MiB/s\n", mib, s, mib / s);
  return 0;
}
