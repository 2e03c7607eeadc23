// What the fuzz targets share: the first input byte picks a case, the rest is the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzinput {

struct Split {
  uint8_t pick;
  const uint8_t* data;
  uint32_t size;
};

inline bool SplitPick(const uint8_t* data, size_t size, Split* out) {
  if (size == 0) return false;
  out->pick = data[0];
  out->data = data + 1;
  out->size = static_cast<uint32_t>(size - 1);
  return true;
}

// A broken property of the parser (not a sanitizer report): stops the run like a crash does.
#define FUZZ_CHECK(condition)                                                 \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, \
              __LINE__);                                                      \
      abort();                                                                \
    }                                                                         \
  } while (0)

}  // namespace fuzzinput
