/*
 * Computes MD5 over input that arrives in pieces. Md5Init must come first, then Md5Update any
 * number of times, then Md5Final; Md5Digest runs the three for a single block of memory. The
 * context carries the chaining words, the count of processed bytes and up to 64 unprocessed bytes
 * between calls. Md5Update holds back the last bytes, even a full block, and Md5Final pads and
 * processes them.
 */
#include "foundation/md5.h"

#include <cstring>

namespace {

// The shift must lie between 1 and 31, as shifting by 32 is undefined; the table uses 4 to 23.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Assembled byte by byte, so neither host byte order nor alignment of the input matters.
inline uint32_t LoadLe(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLe(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Sine-derived constants and per-round shifts of RFC 1321.
const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Mixes one 64-byte block into the chaining words in 64 steps, four rounds of 16. Each round has
// its own mixing function and its own order of visiting the words: round two starts with words 1,
// 6, 11, round three with 5, 8, 11.
void ProcessBlock(Md5Context* ctx, const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe(block + 4 * i);
  uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    // The four words change places each step; the old d is kept because a is still needed for the
    // sum below.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kT[i] + x[k], kShift[i / 16][i % 4]);
    a = t;
  }
  // The result is added to the earlier state rather than replacing it, which chains the blocks
  // together.
  ctx->a += a;
  ctx->b += b;
  ctx->c += c;
  ctx->d += d;
}

void AddCount(Md5Context* ctx, uint32_t bytes) {
  uint32_t before = ctx->countLow;
  ctx->countLow += bytes;
  // An unsigned sum smaller than before means it wrapped: 0xFFFFFFC0 plus 64 gives 0 and carries
  // one into the high half.
  if (ctx->countLow < before) ++ctx->countHigh;
}

}  // namespace

void Md5Init(Md5Context* ctx) {
  ctx->a = 0x67452301;
  ctx->b = 0xefcdab89;
  ctx->c = 0x98badcfe;
  ctx->d = 0x10325476;
  ctx->countLow = 0;
  ctx->countHigh = 0;
  ctx->waiting = 0;
}

void Md5Update(Md5Context* ctx, const void* bytes, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  if (ctx->waiting > 0) {
    size_t take = sizeof(ctx->buffer) - ctx->waiting;
    if (take > length) take = length;
    memcpy(ctx->buffer + ctx->waiting, p, take);
    ctx->waiting += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    // Exactly 64 bytes stay waiting. With 10 waiting and 200 new, 118 fill the buffer, two blocks
    // are processed, and the loop below takes 64 of the remaining 82, leaving 18.
    if (ctx->waiting > 64) {
      uint32_t done = 0;
      while (ctx->waiting - done >= 64) {
        ProcessBlock(ctx, ctx->buffer + done);
        AddCount(ctx, 64);
        done += 64;
      }
      ctx->waiting -= done;
      memmove(ctx->buffer, ctx->buffer + done, ctx->waiting);
    }
  }
  while (length > 64) {
    ProcessBlock(ctx, p);
    AddCount(ctx, 64);
    p += 64;
    length -= 64;
  }
  // After a buffer of more than 64 bytes was processed at most 63 remain, and input is left over
  // only when the buffer was filled to 128 (and emptied), so this always fits.
  memcpy(ctx->buffer + ctx->waiting, p, length);
  ctx->waiting += static_cast<uint32_t>(length);
}

void Md5Final(Md5Context* ctx, unsigned char digest[16]) {
  // Counts the held bytes before padding is added, since the length field covers the message
  // alone.
  AddCount(ctx, ctx->waiting);
  uint32_t bitsLow = ctx->countLow << 3;
  // Bytes times 8 across two words: the top three bits of the low half move into the high half.
  uint32_t bitsHigh = (ctx->countHigh << 3) | (ctx->countLow >> 29);
  uint32_t n = ctx->waiting;
  ctx->buffer[n++] = 0x80;
  // The 8-byte length must end a block. With 55 bytes waiting, n is 56 and one block is enough;
  // with 56, n is 57 and the padding runs into a second block.
  uint32_t end = (n <= 56) ? 56 : 120;
  memset(ctx->buffer + n, 0, end - n);
  StoreLe(ctx->buffer + end, bitsLow);
  StoreLe(ctx->buffer + end + 4, bitsHigh);
  ProcessBlock(ctx, ctx->buffer);
  if (end == 120) ProcessBlock(ctx, ctx->buffer + 64);
  StoreLe(digest, ctx->a);
  StoreLe(digest + 4, ctx->b);
  StoreLe(digest + 8, ctx->c);
  StoreLe(digest + 12, ctx->d);
  // Chaining words and counts keep their final values, so a new message needs Md5Init first.
  ctx->waiting = 0;
}

void Md5Digest(const void* bytes, size_t length, unsigned char digest[16]) {
  Md5Context ctx;
  Md5Init(&ctx);
  Md5Update(&ctx, bytes, length);
  Md5Final(&ctx, digest);
}
