// The help document made from the plug-in: the whole of `corvane manual` (boot, every swatch on
// every core, layout, PDF), with the renders' share counted apart.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "formats/output_file.h"
#include "manual/manual.h"
#include "manual/manual_text.h"

namespace {

namespace formats = corvane::formats;
namespace manual = corvane::manual;
namespace fs = std::filesystem;

void BM_ManualDocument(benchmark::State& state) {
  const std::string path =
      (fs::temp_directory_path() / ("corvane_manual_bench_" + std::to_string(getpid()) + ".pdf"))
          .string();
  manual::ManualOptions options;
  options.plugin = CORVANE_PLUGIN_PATH;
  options.text = manual::BuiltInManualText();
  options.source = "corvaneshader.md";
  double renders = 0.0;
  double sampling = 0.0;
  manual::ManualStats stats;
  for (auto _ : state) {
    formats::OutputFile output(path);
    stats = manual::WriteManual(options, output);
    renders += stats.renderSeconds;
    sampling += stats.sampleSeconds;
  }
  fs::remove(path);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["renders_s"] = renders / runs;
  state.counters["sampling_s"] = sampling / runs;
  state.counters["pictures"] = stats.pictures;
  state.counters["Msamples"] = static_cast<double>(stats.samples) / 1e6;
}
BENCHMARK(BM_ManualDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
