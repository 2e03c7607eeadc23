// MD5 throughput over a 256 MiB buffer, in one call and in 64 KiB pieces (as a file is read).
// Usage: md5_bench [MiB]
#include "foundation/general.h"
#include "foundation/md5.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f) {
  return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

// Both passes hash the same buffer, so the two printed digests must be equal.
int main(int argc, char** argv) {
  size_t mib = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 256;
  // atoi gives 0 for text that is not a number, which also falls back to 256.
  if (mib == 0) mib = 256;
  std::vector<unsigned char> data(mib << 20);
  // Keeps bits 24 to 31 of the product: i = 1 gives 158, i = 2 gives 60. Filling also touches the
  // memory before the clock starts.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
  LARGE_INTEGER f, t0, t1, t2;
  QueryPerformanceFrequency(&f);
  unsigned char whole[16], pieces[16];

  QueryPerformanceCounter(&t0);
  Md5Digest(data.data(), data.size(), whole);
  QueryPerformanceCounter(&t1);
  Md5Context ctx;
  Md5Init(&ctx);
  // The size is a whole number of MiB, 16 pieces each, so the last piece is full too.
  for (size_t off = 0; off < data.size(); off += 65536) Md5Update(&ctx, data.data() + off, 65536);
  Md5Final(&ctx, pieces);
  QueryPerformanceCounter(&t2);

  double one = Seconds(t0, t1, f), chunked = Seconds(t1, t2, f);
  printf("md5 %zu MiB one call:      %.3f s  %.1f MB/s  %s\n", mib, one,
         static_cast<double>(data.size()) / one / 1e6, BytesToHex(whole, 16).c_str());
  printf("md5 %zu MiB 64 KiB pieces: %.3f s  %.1f MB/s  %s\n", mib, chunked,
         static_cast<double>(data.size()) / chunked / 1e6, BytesToHex(pieces, 16).c_str());
  return 0;
}
