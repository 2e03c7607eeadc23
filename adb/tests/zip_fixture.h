// Small ZIP archives made byte by byte for the tests of the package check.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace ziptest {

typedef std::vector<unsigned char> Bytes;

inline void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = (unsigned char)v;
  b[at + 1] = (unsigned char)(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (8 * i));
}
inline void add16(Bytes& b, uint32_t v) {
  b.push_back((unsigned char)v);
  b.push_back((unsigned char)(v >> 8));
}
inline void add32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((unsigned char)(v >> (8 * i)));
}
inline void add(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A stored (uncompressed) archive of the named entries, each holding its own name as data.
struct Archive {
  Bytes bytes;
  size_t directory = 0;  // offset of the central directory
  size_t end = 0;        // offset of the end record
};

inline Archive make_archive(const std::vector<std::string>& names, const std::string& comment = "",
                     const std::string& local_extra = "") {
  Archive a;
  std::vector<uint32_t> local_offsets;
  for (const std::string& n : names) {
    local_offsets.push_back((uint32_t)a.bytes.size());
    add32(a.bytes, 0x04034B50);
    add16(a.bytes, 10);
    add16(a.bytes, 0);
    add16(a.bytes, 0);  // stored
    add32(a.bytes, 0);
    add32(a.bytes, 0);  // crc, not checked
    add32(a.bytes, (uint32_t)n.size());
    add32(a.bytes, (uint32_t)n.size());
    add16(a.bytes, (uint32_t)n.size());
    add16(a.bytes, (uint32_t)local_extra.size());
    add(a.bytes, n);
    add(a.bytes, local_extra);
    add(a.bytes, n);
  }
  a.directory = a.bytes.size();
  for (size_t i = 0; i < names.size(); i++) {
    const std::string& n = names[i];
    add32(a.bytes, 0x02014B50);
    add16(a.bytes, 20);
    add16(a.bytes, 10);
    add16(a.bytes, 0);
    add16(a.bytes, 8);  // compression method
    add32(a.bytes, 0);
    add32(a.bytes, 0);
    add32(a.bytes, (uint32_t)n.size());  // compressed size
    add32(a.bytes, (uint32_t)n.size() + 1);  // uncompressed size
    add16(a.bytes, (uint32_t)n.size());
    add16(a.bytes, 0);
    add16(a.bytes, 0);
    add16(a.bytes, 0);
    add16(a.bytes, 0);
    add32(a.bytes, 0);
    add32(a.bytes, local_offsets[i]);
    add(a.bytes, n);
  }
  a.end = a.bytes.size();
  add32(a.bytes, 0x06054B50);
  add16(a.bytes, 0);
  add16(a.bytes, 0);
  add16(a.bytes, (uint32_t)names.size());
  add16(a.bytes, (uint32_t)names.size());
  add32(a.bytes, (uint32_t)(a.end - a.directory));
  add32(a.bytes, (uint32_t)a.directory);
  add16(a.bytes, (uint32_t)comment.size());
  add(a.bytes, comment);
  return a;
}

}  // namespace ziptest
