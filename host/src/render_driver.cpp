// The render driver: one preparation, every pixel centre sampled on many threads, one release.
//
// Rows are handed out one at a time from a shared counter, so a fast thread simply takes more of
// them; since every pixel's value depends only on its own coordinates, the buffer is the same for
// any number of threads and any order of rows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "corvane/host/host.h"
#include "corvane/host/render_driver.h"

namespace corvane::host {

namespace {

// The two counters sit on cache lines of their own, so that taking a row does not disturb the
// fields every thread reads.
struct Job {  // NOLINT(clang-analyzer-optin.performance.Padding)
  Node& shader;
  int width;
  int height;
  UInt32 flags;
  float* out;
  alignas(64) std::atomic<int> nextRow{0};
  alignas(64) std::atomic<int> rowsDone{0};  // only for progress
};

// Samples the rows this thread takes; the calling thread (index 0) also reports progress.
void Work(Job& job, int threadIndex, const std::function<void(double)>* progress) {
  const double du = 1.0 / job.width;
  const double dv = 1.0 / job.height;
  int reported = -1;  // last percentage reported
  for (;;) {
    const int y = job.nextRow.fetch_add(1, std::memory_order_relaxed);
    if (y >= job.height) break;
    const double v = (y + 0.5) / job.height;
    float* row = job.out + static_cast<std::size_t>(y) * static_cast<std::size_t>(job.width) * 3;
    for (int x = 0; x < job.width; ++x) {
      sdk::Sample sample;
      sample.p = {(x + 0.5) / job.width, v, 0.0};
      sample.flags = job.flags;
      sample.threadIndex = threadIndex;
      sample.delta = {du, dv, 0.0};
      const Vec3 c = job.shader.Sample(&sample);
      row[3 * x + 0] = static_cast<float>(c.x);
      row[3 * x + 1] = static_cast<float>(c.y);
      row[3 * x + 2] = static_cast<float>(c.z);
    }
    const int done = job.rowsDone.fetch_add(1, std::memory_order_relaxed) + 1;
    if (progress != nullptr) {
      const int percent = static_cast<int>(100LL * done / job.height);
      if (percent != reported && done < job.height) {
        reported = percent;
        (*progress)(static_cast<double>(done) / job.height);
      }
    }
  }
}

}  // namespace

RenderStats Render(Node& shader, const RenderOptions& options, std::vector<float>& rgb) {
  RenderStats stats;
  rgb.clear();
  if (options.width <= 0 || options.height <= 0) return stats;

  int threads =
      options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::clamp(threads, 1, options.height);

  Node* document = options.document;
  if (document == nullptr) document = shader.GetDocument();
  if (document == nullptr) document = shader.GetHost().ActiveDocument();

  sdk::RenderPrep prep;
  prep.document = ToHandle(document);
  prep.threadCount = threads;

  rgb.assign(static_cast<std::size_t>(options.width) * static_cast<std::size_t>(options.height) * 3,
             0.0f);
  shader.InitRender(prep);

  Job job{shader, options.width, options.height, sdk::ChannelFlags(options.channel), rgb.data()};
  const std::function<void(double)>* progress = options.progress ? &options.progress : nullptr;

  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) workers.emplace_back(Work, std::ref(job), i, nullptr);
    Work(job, 0, progress);
  }  // the workers join here
  const auto end = std::chrono::steady_clock::now();

  shader.FreeRender();

  stats.seconds = std::chrono::duration<double>(end - start).count();
  stats.samples = static_cast<long long>(options.width) * options.height;
  stats.threads = threads;
  if (progress != nullptr) (*progress)(1.0);
  return stats;
}

}  // namespace corvane::host
