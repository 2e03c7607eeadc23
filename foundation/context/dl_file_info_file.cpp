/*
 * Converts the record list to and from one byte block, a count followed by length-prefixed
 * records, where a block that is cut short still yields the records ahead of the cut.
 */
#include "foundation/context/dl_file_info_file.h"

#include <algorithm>

ByteVector BuildDlFileInfoFile(const std::vector<DlFileInfo>& records) {
  // Room for the count, which is known only once refused records have been skipped.
  ByteVector content(4, 0);
  uint32_t count = 0;
  ByteVector flat;
  for (const auto& record : records) {
    if (!record.Serialize(flat)) continue;  // refused with a debug line; never stored cut
    const size_t at = content.size();
    content.resize(at + 2 + flat.size());
    StoreBigEndian16(content.data() + at, static_cast<uint16_t>(flat.size()));
    std::copy(flat.begin(), flat.end(), content.begin() + at + 2);
    ++count;
  }
  StoreBigEndian32(content.data(), count);
  return content;
}

std::vector<DlFileInfo> ParseDlFileInfoFile(const ByteVector& bytes) {
  std::vector<DlFileInfo> records;
  if (bytes.size() < 4) return records;
  const uint32_t count = LoadBigEndian32(bytes.data());
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    // The position never passes the size, so the unsigned subtraction cannot wrap; a count larger
    // than the data just ends the loop here.
    if (bytes.size() - at < 2) break;
    const uint16_t length = LoadBigEndian16(bytes.data() + at);
    at += 2;
    if (bytes.size() - at < length) break;
    DlFileInfo record;
    record.Deserialize(bytes.data() + at, length);
    at += length;
    records.push_back(std::move(record));
  }
  return records;
}
