// MD5 against the RFC 1321 suite, the padding and buffer boundaries and the high word of the
// bit count.
#include "foundation/md5.h"

#include "foundation/general.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Md5Digest and Md5Final both fill 16 raw bytes; this turns them into hex so they can be compared
// with the listed strings.
std::string Hex(const unsigned char digest[16]) { return BytesToHex(digest, 16); }

std::string Digest(const std::string& s) {
  unsigned char d[16];
  Md5Digest(s.data(), s.size(), d);
  return Hex(d);
}

// Hashes s through the context calls, advancing by piece bytes each time. piece must not be 0 or
// the loop never ends. An empty s makes no Md5Update call, so Md5Final then follows Md5Init
// directly.
std::string DigestInPieces(const std::string& s, size_t piece) {
  Md5Context ctx;
  Md5Init(&ctx);
  for (size_t i = 0; i < s.size(); i += piece) {
    // The last piece may be short: 65 bytes in pieces of 64 are passed as 64 and then 1.
    Md5Update(&ctx, s.data() + i, std::min(piece, s.size() - i));
  }
  unsigned char d[16];
  Md5Final(&ctx, d);
  return Hex(d);
}

struct Vector {
  std::string input;
  const char* digest;
};

const std::vector<Vector>& Vectors() {
  // MD5 appends one marker byte and an 8-byte length. With 55 bytes that fills a 64-byte block
  // exactly, 55 + 1 + 8; with 56 it spills into a second block.
  static const std::vector<Vector> v = {
      // RFC 1321 test suite
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // padding and buffer boundaries
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
  };
  return v;
}

TEST(Md5, KnownVectorsWholeAndInPieces) {
  for (const Vector& v : Vectors()) {
    EXPECT_EQ(Digest(v.input), v.digest) << v.input.size() << " bytes";
    // The sizes lie below, at and above the 64-byte block, so both partly filled buffers and whole
    // blocks are met.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 100u}) {
      EXPECT_EQ(DigestInPieces(v.input, piece), v.digest)
          << v.input.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Md5, AnySplitGivesTheSameDigest) {
  std::string data;
  // Since 131 is odd, the bytes run through all 256 values before they repeat: 7, 138, 13 and so
  // on.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 131 + 7) & 0xFF);
  std::string whole = Digest(data);
  // Two-part splits at every position around the block and buffer boundaries.
  for (size_t cut : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 191u, 192u, 500u, 1000u}) {
    Md5Context ctx;
    Md5Init(&ctx);
    // Cuts 0 and 1000 make one of the two updates empty, which must not change the digest.
    Md5Update(&ctx, data.data(), cut);
    Md5Update(&ctx, data.data() + cut, data.size() - cut);
    unsigned char d[16];
    Md5Final(&ctx, d);
    EXPECT_EQ(Hex(d), whole) << cut;
  }
  for (size_t piece : {7u, 64u, 70u, 129u}) EXPECT_EQ(DigestInPieces(data, piece), whole) << piece;
}

TEST(Md5, InputBeyond512MiBUsesTheHighWordOfTheBitCount) {
  // 512 MiB of zeros and "abcdefg": the bit count no longer fits in 32 bits.
  std::vector<char> zeros(1 << 20, 0);
  Md5Context ctx;
  Md5Init(&ctx);
  // 512 updates of 2^20 bytes are 2^29 bytes, or 2^32 bits: the low word is back at 0 and the high
  // word is 1. The 7 bytes that follow bring the low word to 56.
  for (int i = 0; i < 512; ++i) Md5Update(&ctx, zeros.data(), zeros.size());
  Md5Update(&ctx, "abcdefg", 7);
  unsigned char d[16];
  Md5Final(&ctx, d);
  EXPECT_EQ(Hex(d), "d07234aed003b5fe425cb1729b8e8ea9");
}

}  // namespace
