// Encoding a rendered image: each format as the command writes it, band by band into an unnamed
// output file, on every core. The image is a real 2048 x 2048 render of the default pattern.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "corvane/host/host.h"
#include "corvane/host/render_driver.h"
#include "image.h"
#include "session.h"

namespace {

namespace cli = corvane::cli;
namespace fs = std::filesystem;

// The static is filled on the first call, so the plug-in boots and the picture renders once per
// process; every later call hands back the same pixels. The session lives only inside the lambda,
// while the returned image keeps its own pixel buffer.
const cli::Image& Rendered() {
  static const cli::Image image = [] {
    cli::SessionArgs args;
    args.plugin = CORVANE_PLUGIN_PATH;
    cli::Session session(args);
    corvane::host::RenderOptions options;
    options.width = 2048;
    options.height = 2048;
    cli::Image out;
    out.width = options.width;
    out.height = options.height;
    corvane::host::Render(session.Shader(), options, out.rgb);
    return out;
  }();
  return image;
}

// Fetching the image before the loop keeps the render out of the timings. The process id in the
// path keeps benchmark processes running side by side off each other's file.
void Encode(benchmark::State& state, cli::ImageFormat format, const char* extension) {
  const cli::Image& image = Rendered();
  const std::string path =
      (fs::temp_directory_path() / ("corvane_image_bench_" + std::to_string(getpid()) + extension))
          .string();
  cli::ImageSpec spec;
  spec.format = format;
  spec.width = image.width;
  spec.height = image.height;
  for (auto _ : state) {
    cli::OutputFile output(path);
    cli::WriteImage(output, spec, image);
  }
  // The size must be read before the remove below, since this overload of file_size throws when
  // the file is gone. It is that of the last iteration's file, in units of 1,000,000 bytes.
  state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  // Items are pixels: 2048 x 2048 gives 4,194,304 per iteration.
  state.SetItemsProcessed(state.iterations() * image.width * image.height);
  fs::remove(path);
}

BENCHMARK_CAPTURE(Encode, Png8, cli::ImageFormat::kPng8, ".png")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, Png16, cli::ImageFormat::kPng16, ".png")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, ExrFloat, cli::ImageFormat::kExr, ".exr")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, ExrHalf, cli::ImageFormat::kExrHalf, ".exr")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
