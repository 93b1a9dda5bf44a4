// The render driver: one preparation, every pixel sampled on many threads, one release.
//
// Rows are handed out one at a time from a shared counter, so a fast thread simply takes more of
// them; since every pixel's value depends only on its own coordinates, the rows are the same for
// any number of threads and any order. The threads are the calling thread and workers of a
// persistent pool (worker_pool.h), so a render starts no thread of its own. The rows land in a
// small ring of band buffers: the calling thread samples rows too, and between two of them hands
// each band that is complete, oldest first, to the sink and gives its buffer back, while the
// workers go on with the bands after it. A worker that runs a whole ring ahead of the sink waits
// for a buffer, doing the pool's short tasks (an encoder's) meanwhile. A whole-image render is
// one band whose buffer is the caller's; several shaders at once are one band each.
#include "corvane/host/render_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "corvane/host/host.h"

namespace corvane::host {

namespace {

using Clock = std::chrono::steady_clock;

// Band buffers in use at once: one in the sink, the others for the render threads.
constexpr int kRingBands = 4;

// How often the calling thread reports progress.
constexpr auto kProgressEvery = std::chrono::milliseconds(50);

// The counters sit on cache lines of their own, so that taking a row does not disturb the fields
// every thread reads.
struct Job {  // NOLINT(clang-analyzer-optin.performance.Padding)
  Job(const std::vector<Node*>& shaders, const RenderOptions& options, const PixelWindow& window,
      int bandRows, WorkerPool& pool, bool parallel)
      : shaders(shaders),
        width(options.width),
        height(options.height),
        window(window),
        samples(std::max(options.samples, 1)),
        flags(sdk::ChannelFlags(options.channel)),
        imageRows(window.Height()),
        totalRows(imageRows * static_cast<int>(shaders.size())),
        bandRows(bandRows),
        imageBands((imageRows + bandRows - 1) / bandRows),
        bandCount(imageBands * static_cast<int>(shaders.size())),
        // Whole images each have a buffer of their own; only a stream of bands shares a ring.
        ring(shaders.size() > 1 || imageBands == 1 ? bandCount : std::min(kRingBands, bandCount)),
        rowFloats(static_cast<std::size_t>(window.Width()) * 3),
        pool(pool),
        parallel(parallel),
        bandDone(new std::atomic<int>[static_cast<std::size_t>(bandCount)]) {
    offsets.resize(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) offsets[static_cast<std::size_t>(i)] = (i + 0.5) / samples;
    // Every row takes the same u coordinates, so they are divided out once rather than for
    // every sample.
    columns.reserve(static_cast<std::size_t>(window.Width()) * offsets.size());
    for (int x = window.x0; x < window.x1; ++x) {
      for (const double offset : offsets) columns.push_back((x + offset) / width);
    }
    for (int b = 0; b < bandCount; ++b) bandDone[b].store(0, std::memory_order_relaxed);
  }

  int BandOf(int row) const {
    const int image = row / imageRows;
    return image * imageBands + (row - image * imageRows) / bandRows;
  }
  // Rows of band `band`, and its first row counted from its image's window top.
  int FirstRowOf(int band) const { return (band % imageBands) * bandRows; }
  int RowsOf(int band) const { return std::min(bandRows, imageRows - FirstRowOf(band)); }
  bool Complete(int band) const {
    return bandDone[band].load(std::memory_order_acquire) == RowsOf(band);
  }

  const std::vector<Node*>& shaders;
  const int width;  // the full image
  const int height;
  const PixelWindow window;
  const int samples;            // N, per side of a pixel
  std::vector<double> offsets;  // the N cell centres across a pixel, in pixels
  std::vector<double> columns;  // u of each sample across a row: N per pixel of the window
  const UInt32 flags;
  const int imageRows;  // rows of each image's window
  const int totalRows;  // of all images, numbered image after image
  const int bandRows;
  const int imageBands;  // bands of each image
  const int bandCount;
  const int ring;
  std::vector<float*> slots;  // band buffers, band b in slots[b % ring]
  const std::size_t rowFloats;
  WorkerPool& pool;
  const bool parallel;  // workers take part; without them nobody waits, so nobody is woken
  std::unique_ptr<std::atomic<int>[]> bandDone;  // rows finished, per band

  std::mutex failureMutex;
  std::exception_ptr failure;  // a worker's
  std::atomic<bool> stop{false};
  alignas(64) std::atomic<int> released{0};  // bands the sink has given back
  alignas(64) std::atomic<int> nextRow{0};
  alignas(64) std::atomic<int> rowsDone{0};  // only for progress
  // The sampling's own time: until the last row is sampled, less what the threads spent on
  // anything else meanwhile (the sink, the pool's short tasks, waiting for a buffer), in
  // nanoseconds summed over the threads.
  Clock::time_point start;
  std::atomic<long long> sampledNanos{0};
  std::atomic<long long> awayNanos{0};
};

// Counts the time from here to the end of the scope as time away from sampling.
class Away {
 public:
  explicit Away(Job& job) : job_(job), start_(Clock::now()) {}
  ~Away() {
    job_.awayNanos.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count(),
        std::memory_order_relaxed);
  }
  Away(const Away&) = delete;
  Away& operator=(const Away&) = delete;

 private:
  Job& job_;
  Clock::time_point start_;
};

// Row `y` of the full image, the window's part of it, sampled from `shader` into `out`.
void SampleRow(const Job& job, Node& shader, int threadIndex, int y, float* out) {
  const int n = job.samples;
  sdk::Sample sample;
  sample.flags = job.flags;
  sample.threadIndex = threadIndex;
  sample.delta = {1.0 / job.width / n, 1.0 / job.height / n, 0.0};
  const double* u = job.columns.data();
  if (n == 1) {
    const double v = (y + 0.5) / job.height;
    for (int x = job.window.x0; x < job.window.x1; ++x, out += 3, ++u) {
      sample.p = {*u, v, 0.0};
      const Vec3 c = shader.Sample(&sample);
      out[0] = static_cast<float>(c.x);
      out[1] = static_cast<float>(c.y);
      out[2] = static_cast<float>(c.z);
    }
    return;
  }
  // Each sample is rounded to float before it is added in double: sums of up to 2^29 floats are
  // exact in double, so equal samples average to exactly their own value.
  const double count = static_cast<double>(n) * n;
  for (int x = job.window.x0; x < job.window.x1; ++x, out += 3, u += n) {
    double r = -0.0;  // -0.0 + s is s for every s, negative zero included
    double g = -0.0;
    double b = -0.0;
    for (int j = 0; j < n; ++j) {
      const double v = (y + job.offsets[j]) / job.height;
      for (int i = 0; i < n; ++i) {
        sample.p = {u[i], v, 0.0};
        const Vec3 c = shader.Sample(&sample);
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

// Samples global row `row` into its band's buffer and counts it.
void DoRow(Job& job, int threadIndex, int row) {
  const int band = job.BandOf(row);
  const int image = row / job.imageRows;
  const int inImage = row - image * job.imageRows;
  float* out = job.slots[static_cast<std::size_t>(band % job.ring)] +
               static_cast<std::size_t>(inImage - job.FirstRowOf(band)) * job.rowFloats;
  SampleRow(job, *job.shaders[static_cast<std::size_t>(image)], threadIndex,
            job.window.y0 + inImage, out);
  if (job.rowsDone.fetch_add(1, std::memory_order_relaxed) + 1 == job.totalRows) {
    job.sampledNanos.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - job.start).count(),
        std::memory_order_relaxed);
  }
  if (job.bandDone[band].fetch_add(1, std::memory_order_acq_rel) + 1 == job.RowsOf(band) &&
      job.parallel) {
    job.pool.Wake();  // the calling thread may be waiting for this band
  }
}

// Runs a short task of the pool if one waits, as time away from sampling.
void Help(Job& job) {
  if (!job.parallel || !job.pool.ShortTaskWaiting()) return;
  const Away away(job);
  job.pool.HelpOnce();
}

// A worker: takes rows until none are left or the render stops.
void Work(Job& job, int threadIndex) {
  try {
    while (!job.stop.load(std::memory_order_relaxed)) {
      // An encoder's short tasks first: the sink, and so the ring, waits for them.
      Help(job);
      const int row = job.nextRow.fetch_add(1, std::memory_order_relaxed);
      if (row >= job.totalRows) return;
      const int band = job.BandOf(row);
      if (band >= job.released.load(std::memory_order_acquire) + job.ring) {
        const Away away(job);
        job.pool.HelpUntil([&] {
          return job.stop.load(std::memory_order_relaxed) ||
                 band < job.released.load(std::memory_order_acquire) + job.ring;
        });
      }
      if (job.stop.load(std::memory_order_relaxed)) return;
      DoRow(job, threadIndex, row);
    }
  } catch (...) {
    {
      const std::lock_guard lock(job.failureMutex);
      if (!job.failure) job.failure = std::current_exception();
    }
    job.stop.store(true);
    job.pool.Wake();
  }
}

// The calling thread: samples rows like a worker, and between two of them hands every complete
// band, oldest first, to the sink and gives its buffer back. It never waits for a buffer, since
// it is the one that frees them: a row it took beyond the ring waits until it has drained enough.
void Lead(Job& job, const BandSink* sink, const std::function<void(double)>* progress) {
  int reported = -1;  // last percentage reported
  Clock::time_point lastReport = Clock::now();
  const auto report = [&] {
    if (progress == nullptr) return;
    lastReport = Clock::now();
    const int done = job.rowsDone.load(std::memory_order_relaxed);
    const int percent = static_cast<int>(100LL * done / job.totalRows);
    if (percent != reported && done < job.totalRows) {
      reported = percent;
      (*progress)(static_cast<double>(done) / job.totalRows);
    }
  };
  int drained = 0;
  const auto drainReady = [&] {
    while (drained < job.bandCount && job.Complete(drained)) {
      if (sink != nullptr) {
        const Away away(job);
        (*sink)(job.FirstRowOf(drained), job.RowsOf(drained),
                job.slots[static_cast<std::size_t>(drained % job.ring)]);
      }
      ++drained;
      job.released.store(drained, std::memory_order_release);
      if (job.parallel && job.ring < job.bandCount) job.pool.Wake();  // a worker may wait for it
      report();
    }
  };
  const auto failed = [&] { return job.stop.load(std::memory_order_relaxed); };
  // Waits a while for band `drained`, the oldest not handed over.
  const auto waitOldest = [&] {
    job.pool.HelpUntil([&] { return failed() || job.Complete(drained); }, kProgressEvery);
    report();
  };
  for (;;) {
    drainReady();
    if (drained == job.bandCount || failed()) return;
    const int next = job.nextRow.load(std::memory_order_relaxed);
    if (next < job.totalRows && job.BandOf(next) < drained + job.ring) {
      const int row = job.nextRow.fetch_add(1, std::memory_order_relaxed);
      if (row < job.totalRows) {
        while (job.BandOf(row) >= drained + job.ring && !failed()) {
          {
            const Away away(job);
            waitOldest();
          }
          drainReady();
        }
        if (failed()) return;
        Help(job);
        DoRow(job, 0, row);
        if (progress != nullptr && Clock::now() - lastReport >= kProgressEvery) report();
        continue;
      }
    }
    waitOldest();  // every row is taken; the workers finish theirs
  }
}

// The ring of band buffers of a streamed render: tens of megabytes, first touched by the render
// threads. Not zeroed, since every row is written before the sink sees it. Where the system has
// them, large pages take the first touch: a fault per 2 MiB instead of per 4 KiB.
class BandStorage {
 public:
  BandStorage() = default;
  BandStorage(const BandStorage&) = delete;
  BandStorage& operator=(const BandStorage&) = delete;
  ~BandStorage() { Release(); }

  void Allocate(std::size_t floats) {
    Release();
    const std::size_t bytes = floats * sizeof(float);
    data_ = static_cast<float*>(::operator new[](bytes, std::align_val_t{kLargePage}));
#if defined(__linux__)
    // Only whole large pages; a refusal (no large pages here) changes nothing.
    if (bytes >= kLargePage) madvise(data_, bytes / kLargePage * kLargePage, MADV_HUGEPAGE);
#endif
  }
  float* Get() const { return data_; }

 private:
  static constexpr std::size_t kLargePage = std::size_t{2} << 20;

  void Release() {
    if (data_ != nullptr) ::operator delete[](data_, std::align_val_t{kLargePage});
    data_ = nullptr;
  }

  float* data_ = nullptr;
};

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

// Renders `window` of every shader in bands of `bandRows`, into `buffers` (one per ring band),
// each band handed to `sink` when complete (null: none).
std::vector<RenderStats> Run(const std::vector<Node*>& shaders, const RenderOptions& options,
                             const PixelWindow& window, int bandRows,
                             const std::function<std::vector<float*>(const Job&)>& buffers,
                             const BandSink* sink) {
  WorkerPool& pool = options.pool != nullptr ? *options.pool : WorkerPool::Shared();
  const int rows = window.Height() * static_cast<int>(shaders.size());
  const int threads = std::clamp(pool.ThreadsFor(options.threads), 1, rows);

  std::vector<sdk::RenderPrep> preps(shaders.size());
  for (std::size_t i = 0; i < shaders.size(); ++i) {
    Node* document = options.document;
    if (document == nullptr) document = shaders[i]->GetDocument();
    if (document == nullptr) document = shaders[i]->GetHost().ActiveDocument();
    preps[i].document = ToHandle(document);
    preps[i].threadCount = threads;
  }

  Job job(shaders, options, window, bandRows, pool, threads > 1);
  job.slots = buffers(job);
  const std::function<void(double)>* progress = options.progress ? &options.progress : nullptr;

  for (std::size_t i = 0; i < shaders.size(); ++i) shaders[i]->InitRender(preps[i]);
  std::exception_ptr failure;
  const auto start = Clock::now();
  job.start = start;
  {
    TaskGroup group(pool);
    try {
      for (int i = 1; i < threads; ++i) group.StartLong([&job, i] { Work(job, i); });
      Lead(job, sink, progress);
    } catch (...) {
      failure = std::current_exception();
      job.stop.store(true);
      pool.Wake();
    }
    // The workers that never started are not needed: every row is done, or the render stopped.
    group.CancelWaiting();
    group.Wait();
  }
  const auto end = Clock::now();
  for (Node* shader : shaders) shader->FreeRender();
  if (!failure) failure = job.failure;
  if (failure) std::rethrow_exception(failure);

  std::vector<RenderStats> stats(shaders.size());
  const double away = static_cast<double>(job.awayNanos.load()) * 1e-9 / threads;
  const double sampling = std::max(0.0, static_cast<double>(job.sampledNanos.load()) * 1e-9 - away);
  for (RenderStats& each : stats) {
    each.seconds = std::chrono::duration<double>(end - start).count();
    each.samplingSeconds = sampling;
    each.samples =
        static_cast<long long>(window.Width()) * window.Height() * job.samples * job.samples;
    each.threads = threads;
  }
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
  const std::vector<Node*> shaders{&shader};
  return Run(
      shaders, options, *window, window->Height(),
      [&rgb](const Job&) { return std::vector<float*>{rgb.data()}; }, nullptr)[0];
}

std::vector<RenderStats> RenderEach(const std::vector<Node*>& shaders, const RenderOptions& options,
                                    std::vector<std::vector<float>>& rgb) {
  rgb.assign(shaders.size(), {});
  const std::optional<PixelWindow> window = WindowOf(options);
  if (!window || shaders.empty()) return std::vector<RenderStats>(shaders.size());
  for (std::vector<float>& image : rgb) {
    image.assign(
        static_cast<std::size_t>(window->Width()) * static_cast<std::size_t>(window->Height()) * 3,
        0.0f);
  }
  return Run(
      shaders, options, *window, window->Height(),
      [&rgb](const Job&) {
        std::vector<float*> slots;
        slots.reserve(rgb.size());
        for (std::vector<float>& image : rgb) slots.push_back(image.data());
        return slots;
      },
      nullptr);
}

RenderStats RenderBands(Node& shader, const RenderOptions& options, int bandRows,
                        const BandSink& sink) {
  const std::optional<PixelWindow> window = WindowOf(options);
  if (!window) return {};
  bandRows = std::clamp(bandRows, 1, window->Height());
  BandStorage storage;
  const std::vector<Node*> shaders{&shader};
  return Run(
      shaders, options, *window, bandRows,
      [&storage](const Job& job) {
        const std::size_t bandFloats = static_cast<std::size_t>(job.bandRows) * job.rowFloats;
        storage.Allocate(bandFloats * static_cast<std::size_t>(job.ring));
        std::vector<float*> slots(static_cast<std::size_t>(job.ring));
        for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = storage.Get() + i * bandFloats;
        return slots;
      },
      &sink)[0];
}

}  // namespace corvane::host
