// Sample positions shared by the benchmarks, so that per-sample costs are measured on the same
// points.
#pragma once

#include <vector>

#include "corvane/sdk/types.h"

namespace corvane::bench {

// Pixel-centre samples of a 64 x 64 grid over texture space, none of channel code 7.
inline std::vector<sdk::Sample> GridSamples() {
  constexpr int kGrid = 64;
  std::vector<sdk::Sample> samples;
  samples.reserve(kGrid * kGrid);
  for (int row = 0; row < kGrid; ++row) {
    for (int col = 0; col < kGrid; ++col) {
      sdk::Sample sample;
      sample.p = {(col + 0.5) / kGrid, (row + 0.5) / kGrid, 0.0};
      samples.push_back(sample);
    }
  }
  return samples;
}

}  // namespace corvane::bench
