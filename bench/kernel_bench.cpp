// Cost of the shader's pure arithmetic: the HSV pair, the ring table, and the whole per-sample
// arithmetic of Output without any host call. The last is the floor a full sample is measured
// against: everything above it is child noise, gradient preparation and lookup.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "corvane/sdk/types.h"
#include "ring_profile.h"
#include "grid.h"

namespace corvane {
namespace {

// The default table: layers 1 and 2 enabled, ring scale 1 (radii 0.075 and 0.125).
std::vector<RingRecord> DefaultRings() {
  std::vector<RingRecord> table{{0.0, 0.0, 0.0, 0.0}};
  double radius = 0.0;
  table.push_back(NextRing(radius, 1.0, 0.15, 1.0, 1.0, 1.0));
  table.push_back(NextRing(radius, 0.2, 0.1, 1.0, 0.55, 1.0));
  return table;
}

// Colours in [-0.1, 1.1], so a few carry a negative component or lie above 1 as after contrast.
std::vector<sdk::Vec3> VariedColours() {
  std::vector<sdk::Vec3> colours;
  std::uint32_t state = 12345u;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0 * 1.2 - 0.1;
  };
  for (int i = 0; i < 1024; ++i) {
    const double r = next();
    const double g = next();
    const double b = next();
    colours.push_back({r, g, b});
  }
  return colours;
}

void BM_HsvPair(benchmark::State& state) {
  const std::vector<sdk::Vec3> colours = VariedColours();
  std::size_t i = 0;
  for (auto _ : state) {
    const sdk::Vec3 back = RgbFromHsv(HsvFromRgb(colours[i]));
    benchmark::DoNotOptimize(back);
    if (++i == colours.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HsvPair);

void BM_EvaluateRings(benchmark::State& state) {
  const std::vector<RingRecord> rings = DefaultRings();
  const int count = static_cast<int>(rings.size());
  // Radii across the rings, the fade and a little beyond the 0.5 limit.
  std::vector<double> radii;
  for (int i = 0; i < 1024; ++i) radii.push_back(i * (0.55 / 1024));
  std::size_t i = 0;
  for (auto _ : state) {
    const double v = EvaluateRings(rings.data(), count, 1.0, radii[i]);
    benchmark::DoNotOptimize(v);
    if (++i == radii.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateRings);

// The render snapshot that Output reads, at the parameter defaults with rotation 0.
struct Snapshot {
  double aspectFactor = 1.0;
  double shiftU = 0.0;
  double shiftV = 0.0;
  sdk::Matrix transform{{0.5, 0.5, 0.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}};
  double ringScale = 1.0;
  double channelGain = 1.0;
  double gradientOffset = 0.0;
  double brightness = 0.0;
  double contrast = 0.0;
  double saturation = 0.0;
  double gamma = 1.0;
  sdk::Vec3 gradientColour{0.5, 0.3, 0.7};  // stands in for the gradient lookup
};

void BM_BareKernel(benchmark::State& state) {
  Snapshot snap;
  // The values must not be folded into the code: a real render reads them from fields.
  benchmark::DoNotOptimize(snap);
  const std::vector<RingRecord> rings = DefaultRings();
  const int count = static_cast<int>(rings.size());
  const std::vector<sdk::Sample> samples = bench::GridSamples();

  std::size_t i = 0;
  for (auto _ : state) {
    const sdk::Vec3 p = PatternPoint(samples[i].p, snap.aspectFactor, snap.shiftU, snap.shiftV,
                                     snap.transform);
    double rho = EvaluateRings(rings.data(), count, snap.ringScale, CentreDistance(p));
    const bool channel7 = (samples[i].flags & sdk::kChannelMask) == 0x1C0;
    if (channel7) rho = rho * snap.channelGain;

    const double c = ClampUnit(((rho + rho) + rho) * 0.33333 + snap.gradientOffset);
    benchmark::DoNotOptimize(c);  // the lookup position the gradient would take

    const sdk::Vec3& q = snap.gradientColour;
    sdk::Vec3 m{q.x * rho, q.y * rho, q.z * rho};
    if (channel7) m = {m.x * snap.channelGain, m.y * snap.channelGain, m.z * snap.channelGain};
    const sdk::Vec3 result =
        FinishColor(m, {snap.brightness, snap.contrast, snap.saturation, snap.gamma});
    benchmark::DoNotOptimize(result);
    if (++i == samples.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareKernel);

}  // namespace
}  // namespace corvane
