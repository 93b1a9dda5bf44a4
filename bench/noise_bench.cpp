// Cost of one sample of the host's noise with the shader's default child settings, on the plane
// z = 0 where the shader always samples it.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "corvane/host/noise.h"

namespace {

using corvane::host::NoiseField;
using corvane::host::NoiseSettings;
using corvane::sdk::Vec3;

void BM_NoiseSample(benchmark::State& state) {
  NoiseSettings settings;
  settings.type = corvane::host::kNoiseGradient;
  settings.scale = 2.0;
  settings.seed = 665;
  settings.channels = corvane::host::kNoiseChannelsIndependent;
  const NoiseField field(settings);

  // Pixel centres of a 256 x 256 grid over texture space.
  constexpr int kSide = 256;
  std::vector<Vec3> points;
  points.reserve(static_cast<std::size_t>(kSide) * kSide);
  for (int j = 0; j < kSide; ++j) {
    for (int i = 0; i < kSide; ++i) {
      points.push_back({(i + 0.5) / kSide, (j + 0.5) / kSide, 0.0});
    }
  }

  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(field.Sample(points[next]));
    if (++next == points.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseSample);

}  // namespace
