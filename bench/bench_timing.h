// The clock and the summary the latency benchmarks share.
#pragma once

#include <windows.h>

#include <algorithm>
#include <vector>

namespace benchtime {

// The performance counter in microseconds.
inline double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

struct Percentiles {
  double median;
  double p99;
};

inline Percentiles Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return Percentiles{samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

}  // namespace benchtime
