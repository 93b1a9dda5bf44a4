// Cost of what the shader asks of the host's gradient on every sample: one lookup, and one
// preparation of the render data with its release, alone and from many render threads at once.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "corvane/host/gradient.h"

namespace {

using corvane::host::GradientData;
using corvane::host::kGradientDataMode;
using corvane::host::kInterpolationSmooth;
using corvane::host::RenderData;
using corvane::sdk::GradientKnot;
using corvane::sdk::Vec3;

// The shader's default gradient: mode 0, five smooth knots.
const GradientData& DefaultGradient() {
  static const GradientData* gradient = [] {
    auto* g = new GradientData;
    g->SetData(kGradientDataMode, 0);
    const Vec3 cols[] = {{0.098, 0.0, 0.42},
                         {0.52, 0.04, 0.47},
                         {0.14, 0.39, 0.86},
                         {0.75, 0.5, 0.55},
                         {0.59, 0.3, 0.83}};
    for (int i = 0; i < 5; ++i) {
      GradientKnot knot;
      knot.col = cols[i];
      knot.pos = 0.25 * i;
      knot.interpolation = kInterpolationSmooth;
      g->InsertKnot(knot);
    }
    return g;
  }();
  return *gradient;
}

void BM_GradientLookup(benchmark::State& state) {
  RenderData* data = DefaultGradient().Prepare();
  // An odd step count, so the sweep lands between knots as well as on them.
  constexpr int kSteps = 1021;
  std::vector<double> ts;
  ts.reserve(kSteps);
  for (int i = 0; i < kSteps; ++i) ts.push_back(i / (kSteps - 1.0));
  int next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(data->Calc(ts[next]));
    if (++next == kSteps) next = 0;
  }
  data->Release();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GradientLookup);

// With threads, Time is wall time per pair over all threads and CPU is per pair on each thread:
// a CPU figure that stays flat as threads are added means they do not wait for each other.
void BM_GradientPrepareRelease(benchmark::State& state) {
  const GradientData& gradient = DefaultGradient();
  for (auto _ : state) {
    RenderData* data = gradient.Prepare();
    benchmark::DoNotOptimize(data);
    data->Release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GradientPrepareRelease);
BENCHMARK(BM_GradientPrepareRelease)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// A gradient built from all its knots at once, as a scene file or --set builds it: one bake.
void BM_GradientFromKnots(benchmark::State& state) {
  std::vector<GradientKnot> knots(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < knots.size(); ++i) {
    knots[i].col = {0.5, 0.25, (i % 7) / 7.0};
    knots[i].pos =
        static_cast<double>((i * 7919) % knots.size()) / static_cast<double>(knots.size());
    knots[i].interpolation = kInterpolationSmooth;
  }
  for (auto _ : state) {
    GradientData gradient;
    gradient.SetKnots(knots);
    benchmark::DoNotOptimize(gradient.Baked());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GradientFromKnots)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
