// Encoding a rendered image: each format as the command writes it, band by band into an unnamed
// output file, on every core. The image is a real 2048 x 2048 render of the default pattern.
// The Ocio cases show the PNG through the test config's displays instead of the built-in sRGB
// transfer: what an OpenColorIO display and view costs the encoder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "booted_session.h"
#include "corvane/host/host.h"
#include "corvane/host/render_driver.h"
#include "formats/image.h"

namespace {

namespace formats = corvane::formats;
namespace fs = std::filesystem;

const formats::Image& Rendered() {
  static const formats::Image image = [] {
    corvane::host::RenderOptions options;
    options.width = 2048;
    options.height = 2048;
    formats::Image out;
    out.width = options.width;
    out.height = options.height;
    corvane::host::Render(corvane::bench::BootedSession().Shader(), options, out.rgb);
    return out;
  }();
  return image;
}

// The test config's display and view ("" for the built-in transfer).
formats::DisplayTransform DisplayFor(const char* display) {
  if (*display == 0) return {};
  return formats::ColourConfig::Load(CORVANE_SOURCE_DIR "/tests/data/ocio/config.ocio")
      .Transform(display);
}

void Encode(benchmark::State& state, formats::ImageFormat format, const char* extension,
            const char* display = "") {
  const formats::Image& image = Rendered();
  const std::string path =
      (fs::temp_directory_path() / ("corvane_image_bench_" + std::to_string(getpid()) + extension))
          .string();
  formats::ImageSpec spec;
  spec.format = format;
  spec.display = DisplayFor(display);
  spec.width = image.width;
  spec.height = image.height;
  for (auto _ : state) {
    formats::OutputFile output(path);
    formats::WriteImage(output, spec, image);
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  state.SetItemsProcessed(state.iterations() * image.width * image.height);
  fs::remove(path);
}

BENCHMARK_CAPTURE(Encode, Png8, formats::ImageFormat::kPng8, ".png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Encode, Png16, formats::ImageFormat::kPng16, ".png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Encode, Png8OcioSrgb, formats::ImageFormat::kPng8, ".png", "sRGB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Encode, Png8OcioGamma, formats::ImageFormat::kPng8, ".png", "Gamma 2.2")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Encode, ExrFloat, formats::ImageFormat::kExr, ".exr")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Encode, ExrHalf, formats::ImageFormat::kExrHalf, ".exr")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
