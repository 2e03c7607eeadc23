// The games the phone holds as a compressed data folder named by a game number (below
// "/sdcard/.Pelmar") rather than as an installed package: several full app ids share one number.
#pragma once

#include <cstddef>
#include <cstdint>

struct CompressedGameRow {
  int32_t number;
  int32_t reserved;  // 0
  uint64_t fullId;   // 2<<32 | low part
};

extern const CompressedGameRow kCompressedGameTable[];
extern const size_t kCompressedGameTableSize;  // 30

// The game number of the first row holding that full app id; -1 when none holds it. The id
// 2<<32 | 900000843 counts as not held although a row lists it.
int32_t CompressedGameNumber(uint64_t fullId);
