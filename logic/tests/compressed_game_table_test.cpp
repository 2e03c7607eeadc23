#include "logic/compressed_game_table.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t Full(uint32_t low) { return (2ull << 32) | low; }

TEST(CompressedGameTable, FindsTheNumberOfAFullId) {
  const struct {
    uint64_t fullId;
    int32_t number;
  } cases[] = {
      {Full(8), 8},          {Full(900000842), 8},  {Full(900000834), 8},
      {Full(900000849), 27}, {Full(173), 173},      {Full(900000829), 182},
      {Full(1003), 1003},    {Full(900000837), 1002},
      {Full(900000843), -1},  // listed, yet the phone keeps it as a package
      {8, -1},                // the low part alone is no full id
      {Full(900000854), -1},  {Full(0), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fullId);
    EXPECT_EQ(CompressedGameNumber(c.fullId), c.number);
  }
}

}  // namespace
