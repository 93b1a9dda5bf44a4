// What `corvane render` spends its time on, measured the way the command works: the sampling of a
// 2048 x 2048 render on one thread, a 4096 x 4096 render on every core streamed in bands with and
// without each encoder, and the command itself on a 16 x 16 image, whose time is almost all
// outside sampling. Only the host's public render and image interfaces are used, so the same file
// builds against an older tree for a comparison of two builds (bench/ab.sh).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "booted_session.h"
#include "corvane/host/render_driver.h"
#include "formats/image.h"
#include "formats/output_file.h"
#include "session/session.h"

extern char** environ;

namespace {

namespace formats = corvane::formats;
namespace host = corvane::host;
namespace session = corvane::session;
namespace fs = std::filesystem;

session::Session& Booted() { return corvane::bench::BootedSession(); }

std::string TempPath(const char* extension) {
  return (fs::temp_directory_path() /
          ("corvane_pipeline_bench_" + std::to_string(getpid()) + extension))
      .string();
}

// The command's band height: about 32 MiB of floats, in whole blocks of 16 rows.
int BandRowsFor(int width) {
  const long long rowBytes = static_cast<long long>(width) * 3 * 4;
  return static_cast<int>(std::clamp((32LL << 20) / rowBytes / 16 * 16, 16LL, 1024LL));
}

// One thread, 2048 x 2048, the defaults: the sampling time the driver reports.
void BM_Sampling2048OneThread(benchmark::State& state) {
  host::RenderOptions options;
  options.width = 2048;
  options.height = 2048;
  options.threads = 1;
  long long samples = 0;
  for (auto _ : state) {
    const host::RenderStats stats = host::RenderBands(
        Booted().Shader(), options, BandRowsFor(options.width), [](int, int, const float*) {});
    state.SetIterationTime(stats.seconds);
    samples += stats.samples;
  }
  // The time of a render's sampling; per sample it is that over its 4,194,304 samples.
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_Sampling2048OneThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 4096 x 4096 on every core, streamed in the command's bands: no encoder (the sink only reads
// the band), then PNG and EXR as the command writes them; the wall time of the whole.
void BM_Pipeline4096(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const char* names[] = {"render alone", "8-bit PNG", "float EXR", "half EXR"};
  const formats::ImageFormat formatsFor[] = {
      formats::ImageFormat::kPng8, formats::ImageFormat::kPng8, formats::ImageFormat::kExr,
      formats::ImageFormat::kExrHalf};
  const std::string path = TempPath(which == 1 ? ".png" : ".exr");
  host::RenderOptions options;
  options.width = 4096;
  options.height = 4096;
  formats::ImageSpec spec;
  spec.format = formatsFor[which];
  spec.width = options.width;
  spec.height = options.height;
  Booted();
  double bytes = 0.0;
  for (auto _ : state) {
    if (which == 0) {
      float sum = 0.0f;
      host::RenderBands(Booted().Shader(), options, BandRowsFor(options.width),
                        [&sum](int, int rows, const float* band) {
                          for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * 4096 * 3;
                               i += 4096) {
                            sum += band[i];
                          }
                        });
      benchmark::DoNotOptimize(sum);
      continue;
    }
    formats::OutputFile output(path);
    const std::unique_ptr<formats::ImageWriter> writer = formats::ImageWriter::Open(output, spec);
    host::RenderBands(Booted().Shader(), options, BandRowsFor(options.width),
                      [&](int, int rows, const float* rgb) { writer->WriteRows(rgb, rows); });
    writer->Finish();
    bytes = static_cast<double>(fs::file_size(path));
  }
  if (which != 0) {
    state.counters["MB"] = bytes / 1e6;
    fs::remove(path);
  }
  state.SetLabel(names[which]);
}
BENCHMARK(BM_Pipeline4096)
    ->DenseRange(0, 3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The command from start to end on a 16 x 16 PNG: its --timings line gives the render (from the
// writer's opening to the file in place) and the sampling within it; the time is the render's
// part outside sampling. The command is the one built beside this program.
void BM_CommandSmallRender(benchmark::State& state) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string command = (self.parent_path().parent_path() / "host/cli/corvane").string();
  const std::string out = TempPath(".png");
  const std::string log = TempPath(".txt");
  double wall = 0.0;
  for (auto _ : state) {
    std::vector<std::string> words = {command,   "render", "--size", "16x16",     "--timings",
                                      "--quiet", "-o",     out,      "--threads", "0"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    if (posix_spawn(&pid, command.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot run the command");
      break;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    double render = 0.0;
    double sampling = 0.0;
    double total = 0.0;
    std::FILE* text = std::fopen(log.c_str(), "r");
    char line[1024] = {};
    bool read = false;
    while (text != nullptr && std::fgets(line, sizeof line, text) != nullptr) {
      const char* at = std::strstr(line, "render ");
      const char* w = std::strstr(line, "wall ");
      if (at != nullptr && w != nullptr &&
          std::sscanf(at, "render %lf s (sampling %lf s)", &render, &sampling) == 2 &&
          std::sscanf(w, "wall %lf", &total) == 1) {
        read = true;
      }
    }
    if (text != nullptr) std::fclose(text);
    if (!read || status != 0) {
      state.SkipWithError("no timings from the command");
      break;
    }
    state.SetIterationTime(render - sampling);
    wall += total;
  }
  state.counters["wall_ms"] = benchmark::Counter(
      wall * 1e3 / static_cast<double>(std::max<long long>(1, state.iterations())));
  fs::remove(out);
  fs::remove(log);
}
BENCHMARK(BM_CommandSmallRender)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
