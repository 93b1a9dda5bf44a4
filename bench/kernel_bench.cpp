// Cost of the shader's pure arithmetic: the HSV pair, the ring table, the whole per-sample
// arithmetic of Output without any host call, and the floor a full sample is measured against:
// the pure parts of a sample (its arithmetic, the host's noise and gradient lookup) in a sample's
// order, each sample waiting for the one before, as Output's steps wait for one another.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "color_finish.h"
#include "corvane/host/gradient.h"
#include "corvane/host/noise.h"
#include "corvane/plugin/ids.h"
#include "corvane/sdk/types.h"
#include "grid.h"
#include "hsv.h"
#include "ring_profile.h"
#include "sample_kernel.h"
#include "snapshot_reads.h"

namespace corvane {
namespace {

// The table InitRender builds at the declared defaults: layers 1 and 2 enabled, ring scale 1.
std::vector<RingRecord> DefaultRings() {
  std::vector<RingRecord> table{{0.0, 0.0, 0.0, 0.0}};
  ReadRingLayers(DeclaredDefaults{}, ReadSnapshot(DeclaredDefaults{}).ringScale,
                 [&table](const RingRecord& ring) { table.push_back(ring); });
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
    const double v =
        EvaluateRings(rings.data(), count, CorvaneDefault(CORVANE_RING_SCALE), radii[i]);
    benchmark::DoNotOptimize(v);
    if (++i == radii.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateRings);

// The snapshot InitRender fills for a shader at its declared defaults (aspect mode 0: factor 1).
RenderSnapshot DefaultSnapshot() { return ReadSnapshot(DeclaredDefaults{}); }

// Output's own arithmetic, the kernel functions it calls in their order, with what the host
// hands back standing in: the child noise and the gradient's colour. Everything a full sample
// costs beyond this is the host's noise, gradient preparation and lookup, and the calls to them.
void BM_BareKernel(benchmark::State& state) {
  RenderSnapshot snapshot = DefaultSnapshot();
  sdk::Matrix transform = RotationAboutCentre(ReadRotation(DeclaredDefaults{}));
  sdk::Vec3 noise{0.5, 0.5, 0.5};           // stands in for the child noise
  sdk::Vec3 gradientColour{0.5, 0.3, 0.7};  // stands in for the gradient lookup
  // The values must not be folded into the code: a real render reads them from fields.
  benchmark::DoNotOptimize(snapshot);
  benchmark::DoNotOptimize(transform);
  benchmark::DoNotOptimize(noise);
  benchmark::DoNotOptimize(gradientColour);
  const std::vector<RingRecord> rings = DefaultRings();
  const int count = static_cast<int>(rings.size());
  const std::vector<sdk::Sample> samples = bench::GridSamples();

  std::size_t i = 0;
  for (auto _ : state) {
    const sdk::Vec3 p = PatternPoint(samples[i].p, snapshot, transform);
    const double ring =
        RingValue(PulledPoint(p, noise, snapshot), rings.data(), count, snapshot.ringScale);
    const GradientLookup lookup = LookupFor(p, ring, samples[i].flags, snapshot);
    benchmark::DoNotOptimize(lookup.position);  // the lookup position the gradient would take
    const sdk::Vec3 result = FinishSample(gradientColour, lookup, snapshot);
    benchmark::DoNotOptimize(result);
    if (++i == samples.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareKernel);

// The shader's default gradient: five smooth knots, as SetDefaultGradient builds it.
const host::GradientData& DefaultGradient() {
  static const host::GradientData* gradient = [] {
    auto* g = new host::GradientData;
    g->SetData(host::kGradientDataMode, 0);
    const sdk::Vec3 cols[] = {{0.098, 0.0, 0.42},
                              {0.52, 0.04, 0.47},
                              {0.14, 0.39, 0.86},
                              {0.75, 0.5, 0.55},
                              {0.59, 0.3, 0.83}};
    for (int i = 0; i < 5; ++i) {
      sdk::GradientKnot knot;
      knot.col = cols[i];
      knot.pos = 0.25 * i;
      knot.interpolation = host::kInterpolationSmooth;
      g->InsertKnot(knot);
    }
    return g;
  }();
  return *gradient;
}

// The floor of a sample: the parts Output is made of that are not calls between host and plug-in,
// in Output's order (pattern point, the child's noise, pull, ring value, lookup position, the
// gradient's colour, the finish), with the plan InitRender makes. Each sample waits for the one
// before (its position takes the last colour times 0, which the compiler cannot drop), as each of
// Output's steps waits for the one before: without that the loop would overlap samples and show
// less than their cost. BM_OutputChained (render_bench.cpp) is Output made to wait alike; the
// difference is the host round trip.
void BM_SerialParts(benchmark::State& state) {
  RenderSnapshot snapshot = DefaultSnapshot();
  const sdk::Matrix transform = RotationAboutCentre(CorvaneDefault(CORVANE_ROTATION));
  const std::vector<RingRecord> rings = DefaultRings();
  const SamplePlan plan = PlanSample(snapshot, rings.data(), static_cast<int>(rings.size()));
  host::NoiseSettings settings;
  settings.type = static_cast<sdk::Int32>(CorvaneDefault(CORVANE_NOISE_TYPE));
  settings.scale = CorvaneDefault(CORVANE_NOISE_SCALE);
  settings.seed = static_cast<sdk::Int32>(CorvaneDefault(CORVANE_NOISE_SEED));
  const host::NoiseField noise(settings);
  const host::RenderData* gradient = DefaultGradient().Baked();
  const std::vector<sdk::Sample> samples = bench::GridSamples();
  double carry = 0.0;
  std::size_t i = 0;
  for (auto _ : state) {
    sdk::Vec3 uvw = samples[i].p;
    uvw.x = uvw.x + carry;
    const sdk::Vec3 p = PatternPoint(uvw, snapshot, transform);
    const double ring = RingValue(PulledPoint(p, noise.Sample(p), plan), plan);
    const GradientLookup lookup = LookupFor(p, ring, samples[i].flags, snapshot);
    const sdk::Vec3 result = FinishSample(gradient->Calc(lookup.position), lookup, snapshot, plan);
    carry = result.x * 0.0;
    if (++i == samples.size()) i = 0;
  }
  benchmark::DoNotOptimize(carry);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialParts);

}  // namespace
}  // namespace corvane
