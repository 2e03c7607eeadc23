// The MD5 message digest (RFC 1321), used to derive fixed-length names from texts and to compare
// downloaded files; not for authenticity.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint32_t a, b, c, d;       // chaining words
  uint32_t countLow;         // bytes processed so far, low half
  uint32_t countHigh;        // and high half
  uint32_t waiting;          // bytes held in buffer
  unsigned char buffer[128];
};

void Md5Init(Md5Context* ctx);
// Any split of the input into calls gives the same digest.
void Md5Update(Md5Context* ctx, const void* bytes, size_t length);
// Pads, processes and writes A, B, C, D, each low byte first.
void Md5Final(Md5Context* ctx, unsigned char digest[16]);
void Md5Digest(const void* bytes, size_t length, unsigned char digest[16]);

#include <string>

// True for exactly 32 hexadecimal digits (either case): the form a file's MD5 travels in.
bool IsMd5Text(const std::string& text);
// Streams the file through MD5 into lower-case hexadecimal; false when it cannot be opened or read.
bool Md5FileHex(const std::string& path, std::string& hex);
