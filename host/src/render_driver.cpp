// The render driver: one preparation, every pixel sampled on many threads, one release.
//
// Rows are handed out one at a time from a shared counter, so a fast thread simply takes more of
// them; since every pixel's value depends only on its own coordinates, the rows are the same for
// any number of threads and any order. The rows land in a small ring of band buffers: the
// calling thread waits for the oldest band to be complete, hands it to the sink and gives its
// buffer back, while the render threads go on with the bands after it. A thread that runs a
// whole ring ahead of the sink waits for a buffer. A whole-image render is one band whose buffer
// is the caller's.
#include "corvane/host/render_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "corvane/host/host.h"

namespace corvane::host {

namespace {

// Band buffers in use at once: one in the sink, the others for the render threads.
constexpr int kRingBands = 4;

// How often the calling thread reports progress while it waits for a band.
constexpr auto kProgressEvery = std::chrono::milliseconds(50);

// The counters sit on cache lines of their own, so that taking a row does not disturb the fields
// every thread reads.
struct Job {  // NOLINT(clang-analyzer-optin.performance.Padding)
  Job(Node& shader, const RenderOptions& options, const PixelWindow& window, int bandRows)
      : shader(shader),
        width(options.width),
        height(options.height),
        window(window),
        samples(std::max(options.samples, 1)),
        flags(sdk::ChannelFlags(options.channel)),
        bandRows(bandRows),
        bandCount((window.Height() + bandRows - 1) / bandRows),
        ring(std::min(kRingBands, bandCount)),
        rowFloats(static_cast<std::size_t>(window.Width()) * 3),
        bandDone(new std::atomic<int>[static_cast<std::size_t>(bandCount)]) {
    offsets.resize(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) offsets[static_cast<std::size_t>(i)] = (i + 0.5) / samples;
    for (int b = 0; b < bandCount; ++b) bandDone[b].store(0, std::memory_order_relaxed);
  }

  int RowsOf(int band) const { return std::min(bandRows, window.Height() - band * bandRows); }

  Node& shader;
  const int width;  // the full image
  const int height;
  const PixelWindow window;
  const int samples;            // N, per side of a pixel
  std::vector<double> offsets;  // the N cell centres across a pixel, in pixels
  const UInt32 flags;
  const int bandRows;
  const int bandCount;
  const int ring;
  std::vector<float*> slots;  // ring band buffers, band b in slots[b % ring]
  const std::size_t rowFloats;
  std::unique_ptr<std::atomic<int>[]> bandDone;  // rows finished, per band

  std::mutex mutex;                      // only for the two waits below
  std::condition_variable bandFinished;  // the calling thread waits for a band
  std::condition_variable slotFreed;     // a render thread waits for a buffer
  std::atomic<bool> stop{false};
  alignas(64) std::atomic<int> released{0};  // bands the sink has given back
  alignas(64) std::atomic<int> nextRow{0};
  alignas(64) std::atomic<int> rowsDone{0};  // only for progress
  // The sampling's own time: until the last row is sampled, less what the render threads
  // spent waiting for the sink to give a buffer back (nanoseconds, summed over threads).
  std::chrono::steady_clock::time_point start;
  std::atomic<long long> sampledNanos{0};
  std::atomic<long long> waitNanos{0};
};

// Row `y` of the full image, the window's part of it, into `out`.
void SampleRow(const Job& job, int threadIndex, int y, float* out) {
  const int n = job.samples;
  sdk::Sample sample;
  sample.flags = job.flags;
  sample.threadIndex = threadIndex;
  sample.delta = {1.0 / job.width / n, 1.0 / job.height / n, 0.0};
  if (n == 1) {
    const double v = (y + 0.5) / job.height;
    for (int x = job.window.x0; x < job.window.x1; ++x, out += 3) {
      sample.p = {(x + 0.5) / job.width, v, 0.0};
      const Vec3 c = job.shader.Sample(&sample);
      out[0] = static_cast<float>(c.x);
      out[1] = static_cast<float>(c.y);
      out[2] = static_cast<float>(c.z);
    }
    return;
  }
  // Each sample is rounded to float before it is added in double: sums of up to 2^29 floats are
  // exact in double, so equal samples average to exactly their own value.
  const double count = static_cast<double>(n) * n;
  for (int x = job.window.x0; x < job.window.x1; ++x, out += 3) {
    double r = -0.0;  // -0.0 + s is s for every s, negative zero included
    double g = -0.0;
    double b = -0.0;
    for (int j = 0; j < n; ++j) {
      const double v = (y + job.offsets[j]) / job.height;
      for (int i = 0; i < n; ++i) {
        sample.p = {(x + job.offsets[i]) / job.width, v, 0.0};
        const Vec3 c = job.shader.Sample(&sample);
        r += static_cast<float>(c.x);
        g += static_cast<float>(c.y);
        b += static_cast<float>(c.z);
      }
    }
    out[0] = static_cast<float>(r / count);
    out[1] = static_cast<float>(g / count);
    out[2] = static_cast<float>(b / count);
  }
}

// A render thread: takes rows until none are left or the render stops.
void Work(Job& job, int threadIndex) {
  const int rows = job.window.Height();
  while (!job.stop.load(std::memory_order_relaxed)) {
    const int row = job.nextRow.fetch_add(1, std::memory_order_relaxed);
    if (row >= rows) return;
    const int band = row / job.bandRows;
    if (band >= job.released.load(std::memory_order_acquire) + job.ring) {
      const auto waitStart = std::chrono::steady_clock::now();
      std::unique_lock lock(job.mutex);
      job.slotFreed.wait(lock, [&] {
        return job.stop.load() || band < job.released.load(std::memory_order_acquire) + job.ring;
      });
      job.waitNanos.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - waitStart)
                                  .count(),
                              std::memory_order_relaxed);
    }
    if (job.stop.load(std::memory_order_relaxed)) return;
    float* out = job.slots[static_cast<std::size_t>(band % job.ring)] +
                 static_cast<std::size_t>(row - band * job.bandRows) * job.rowFloats;
    SampleRow(job, threadIndex, job.window.y0 + row, out);
    if (job.rowsDone.fetch_add(1, std::memory_order_relaxed) + 1 == rows) {
      job.sampledNanos.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - job.start)
                                 .count(),
                             std::memory_order_relaxed);
    }
    if (job.bandDone[band].fetch_add(1, std::memory_order_acq_rel) + 1 == job.RowsOf(band)) {
      // Taking the lock orders this with the calling thread's check before it waits.
      { const std::lock_guard lock(job.mutex); }
      job.bandFinished.notify_one();
    }
  }
}

// The calling thread: each band, once complete, to the sink, and its buffer back to the ring.
void Drain(Job& job, const BandSink* sink, const std::function<void(double)>* progress) {
  const int rows = job.window.Height();
  int reported = -1;  // last percentage reported
  const auto report = [&] {
    const int done = job.rowsDone.load(std::memory_order_relaxed);
    const int percent = static_cast<int>(100LL * done / rows);
    if (progress != nullptr && percent != reported && done < rows) {
      reported = percent;
      (*progress)(static_cast<double>(done) / rows);
    }
  };
  for (int band = 0; band < job.bandCount; ++band) {
    const int bandRows = job.RowsOf(band);
    std::unique_lock lock(job.mutex);
    while (job.bandDone[band].load(std::memory_order_acquire) < bandRows) {
      if (progress == nullptr) {
        job.bandFinished.wait(lock);
        continue;
      }
      job.bandFinished.wait_for(lock, kProgressEvery);
      lock.unlock();
      report();
      lock.lock();
    }
    lock.unlock();
    if (sink != nullptr) {
      (*sink)(band * job.bandRows, bandRows, job.slots[static_cast<std::size_t>(band % job.ring)]);
    }
    lock.lock();
    job.released.store(band + 1, std::memory_order_release);
    lock.unlock();
    job.slotFreed.notify_all();
    report();
  }
}

// The window to render, or none when the options name no pixels.
std::optional<PixelWindow> WindowOf(const RenderOptions& options) {
  if (options.width <= 0 || options.height <= 0) return std::nullopt;
  const PixelWindow window =
      options.region.value_or(PixelWindow{0, 0, options.width, options.height});
  if (window.x0 < 0 || window.y0 < 0 || window.x1 > options.width || window.y1 > options.height ||
      window.x0 >= window.x1 || window.y0 >= window.y1) {
    return std::nullopt;
  }
  return window;
}

// Renders `window` in bands of `bandRows`, into `buffers` (one per ring band), each band handed
// to `sink` when complete (null: none).
RenderStats Run(Node& shader, const RenderOptions& options, const PixelWindow& window, int bandRows,
                const std::function<std::vector<float*>(const Job&)>& buffers,
                const BandSink* sink) {
  int threads =
      options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::clamp(threads, 1, window.Height());

  Node* document = options.document;
  if (document == nullptr) document = shader.GetDocument();
  if (document == nullptr) document = shader.GetHost().ActiveDocument();

  sdk::RenderPrep prep;
  prep.document = ToHandle(document);
  prep.threadCount = threads;

  Job job(shader, options, window, bandRows);
  job.slots = buffers(job);
  std::vector<std::jthread> workers;
  workers.reserve(static_cast<std::size_t>(threads));
  const std::function<void(double)>* progress = options.progress ? &options.progress : nullptr;

  shader.InitRender(prep);
  std::exception_ptr failure;
  const auto start = std::chrono::steady_clock::now();
  job.start = start;
  try {
    for (int i = 0; i < threads; ++i) workers.emplace_back(Work, std::ref(job), i);
    Drain(job, sink, progress);
  } catch (...) {
    failure = std::current_exception();
    {
      const std::lock_guard lock(job.mutex);
      job.stop.store(true);
    }
    job.slotFreed.notify_all();
  }
  workers.clear();  // they join here
  const auto end = std::chrono::steady_clock::now();
  shader.FreeRender();
  if (failure) std::rethrow_exception(failure);

  RenderStats stats;
  stats.seconds = std::chrono::duration<double>(end - start).count();
  const double waited = static_cast<double>(job.waitNanos.load()) * 1e-9 / threads;
  stats.samplingSeconds =
      std::max(0.0, static_cast<double>(job.sampledNanos.load()) * 1e-9 - waited);
  stats.samples =
      static_cast<long long>(window.Width()) * window.Height() * job.samples * job.samples;
  stats.threads = threads;
  if (progress != nullptr) (*progress)(1.0);
  return stats;
}

}  // namespace

RenderStats Render(Node& shader, const RenderOptions& options, std::vector<float>& rgb) {
  rgb.clear();
  const std::optional<PixelWindow> window = WindowOf(options);
  if (!window) return {};
  rgb.assign(
      static_cast<std::size_t>(window->Width()) * static_cast<std::size_t>(window->Height()) * 3,
      0.0f);
  return Run(
      shader, options, *window, window->Height(),
      [&rgb](const Job&) { return std::vector<float*>{rgb.data()}; }, nullptr);
}

RenderStats RenderBands(Node& shader, const RenderOptions& options, int bandRows,
                        const BandSink& sink) {
  const std::optional<PixelWindow> window = WindowOf(options);
  if (!window) return {};
  bandRows = std::clamp(bandRows, 1, window->Height());
  std::unique_ptr<float[]> storage;
  return Run(
      shader, options, *window, bandRows,
      [&storage](const Job& job) {
        const std::size_t bandFloats = static_cast<std::size_t>(job.bandRows) * job.rowFloats;
        // Not zeroed: every row is written before the sink sees it.
        storage = std::make_unique_for_overwrite<float[]>(bandFloats *
                                                          static_cast<std::size_t>(job.ring));
        std::vector<float*> slots(static_cast<std::size_t>(job.ring));
        for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = storage.get() + i * bandFloats;
        return slots;
      },
      &sink);
}

}  // namespace corvane::host
