/*
 * Maps a full app id to the number that names the game's compressed folder, by scanning a constant
 * table in which several ids share one number.
 */
#include "logic/compressed_game_table.h"

namespace {

// The ull suffix makes the shift 64 bits wide; shifting a 32-bit int by 32 would be undefined.
// Full(27) is 8589934592 + 27 = 8589934619.
constexpr uint64_t Full(uint32_t low) { return (2ull << 32) | low; }

// Listed, but the phone keeps this one as a package.
constexpr uint64_t kInstalledAsPackage = Full(900000843);

}  // namespace

const CompressedGameRow kCompressedGameTable[] = {
    {8, 0, Full(900000842)},    {8, 0, Full(8)},            {8, 0, Full(900000834)},
    {27, 0, Full(900000836)},   {27, 0, Full(900000852)},   {27, 0, Full(900000831)},
    {27, 0, Full(27)},          {27, 0, Full(900000843)},   {27, 0, Full(900000849)},
    {173, 0, Full(900000835)},  {173, 0, Full(900000828)},  {173, 0, Full(900000841)},
    {173, 0, Full(173)},        {173, 0, Full(900000851)},  {181, 0, Full(900000846)},
    {181, 0, Full(900000830)},  {181, 0, Full(181)},        {182, 0, Full(900000847)},
    {182, 0, Full(182)},        {182, 0, Full(900000829)},  {1002, 0, Full(900000844)},
    {1002, 0, Full(1002)},      {1002, 0, Full(900000850)}, {1002, 0, Full(900000853)},
    {1002, 0, Full(900000832)}, {1002, 0, Full(900000837)}, {1003, 0, Full(900000845)},
    {1003, 0, Full(900000839)}, {1003, 0, Full(900000840)}, {1003, 0, Full(1003)},
};
// Counted here because the header declares the array without a bound, so sizeof works only beside
// the definition.
const size_t kCompressedGameTableSize = sizeof(kCompressedGameTable) / sizeof(kCompressedGameTable[0]);

int32_t CompressedGameNumber(uint64_t fullId) {
  // Must come before the scan: the table has a row for this id, and the loop would answer 27.
  if (fullId == kInstalledAsPackage) return -1;
  for (size_t i = 0; i < kCompressedGameTableSize; ++i) {
    if (kCompressedGameTable[i].fullId == fullId) return kCompressedGameTable[i].number;
  }
  return -1;
}
