// Sizing of flat records before they are written: a record's buffer is made exactly as large as
// its content, so no field is ever skipped for lack of room and the fields after it never slip
// out of place.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/flat_record.h"

// Largest record the program stores or carries: a packet buffer holds at most 65534 bytes.
constexpr uint32_t kFlatRecordMax = 65534;

// Writes one debug line about a record that was not written.
void ReportRefusedRecord(const char* what, uint64_t bytes);

// Whether `count` entries of at least `minEntry` bytes each can be held by `remaining` bytes;
// a count from outside is checked this way before a list is sized to it.
inline bool CountFits(uint32_t count, uint32_t remaining, uint32_t minEntry) {
  return minEntry == 0 || count <= remaining / minEntry;
}

class FlatSize {
 public:
  FlatSize& U8(uint32_t n = 1) { bytes_ += n; return *this; }
  FlatSize& U16(uint32_t n = 1) { bytes_ += 2ull * n; return *this; }
  FlatSize& U32(uint32_t n = 1) { bytes_ += 4ull * n; return *this; }
  FlatSize& U64(uint32_t n = 1) { bytes_ += 8ull * n; return *this; }
  FlatSize& Text(const std::string& s) {
    if (s.size() > kFlatFieldMax) fits_ = false;
    bytes_ += 2 + static_cast<uint64_t>(s.size());
    return *this;
  }

  uint64_t bytes() const { return bytes_; }
  bool fits() const { return fits_ && bytes_ <= kFlatRecordMax; }

  // Sizes `out` to the content and lets `fill` write it; a record that cannot be held is
  // refused (empty output, a debug line, false).
  template <class Fill>
  bool Write(ByteVector& out, const char* what, Fill fill) const {
    if (!fits()) {
      ReportRefusedRecord(what, bytes_);
      out.clear();
      return false;
    }
    out.assign(static_cast<size_t>(bytes_), 0);
    PacketWriter w(out);
    fill(w);
    out.resize(w.used);
    return true;
  }

 private:
  uint64_t bytes_ = 0;
  bool fits_ = true;
};
