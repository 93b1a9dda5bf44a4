// The host's render driver: InitRender, then Output for every pixel of a W x H grid (or of a
// window of it) on many threads at once, then FreeRender, into float RGB rows: the whole window
// in one buffer, or band after band handed to a sink while the next bands render.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "corvane/host/scene.h"
#include "corvane/host/worker_pool.h"

namespace corvane::host {

// Pixels x0 <= x < x1, y0 <= y < y1 of the full image (the upper bounds exclusive).
struct PixelWindow {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  int Width() const { return x1 - x0; }
  int Height() const { return y1 - y0; }
};

struct RenderOptions {
  int width = 256;  // the full image, which fixes every pixel's texture coordinates
  int height = 256;
  std::optional<PixelWindow> region;  // the pixels to render; none: the whole image
  int samples = 1;                    // N: N x N samples per pixel, averaged (at least 1)
  int threads = 0;                    // 0: every core (the pool's limit, if it has one)
  UInt32 channel = 0;                 // channel code put into bits 6 to 9 of every sample's flags
  Node* document = nullptr;  // named by the preparation record; null: the shader's document
  std::function<void(double)> progress;  // fraction done, called from the calling thread
  WorkerPool* pool = nullptr;            // where the threads come from; null: WorkerPool::Shared()
};

struct RenderStats {
  double seconds = 0.0;  // the whole run, without preparation and release, the sink included
  // The sampling alone: until the last sample, less the time the render threads spent meanwhile
  // on the sink, on the pool's short tasks (an encoder's) and waiting for a buffer (on average
  // per thread), so a slow sink does not count as slow sampling.
  double samplingSeconds = 0.0;
  long long samples = 0;
  int threads = 0;  // the calling thread, which samples too, and the pool's workers
};

// Pixel (x, y) of the full image is sampled at the centres of an N x N grid of equal cells over
// it, u = (x + (i + 0.5) / N) / width, v = (y + (j + 0.5) / N) / height for i, j < N, each
// sample's delta the size of one cell; with N = 1 that is the pixel centre (x + 0.5) / width.
// The N x N colours, each rounded to float, are averaged in double, so a pixel whose samples
// agree keeps their value exactly. The result does not depend on the number of threads, the
// order of rows or the window: a pixel of a window has the bits of the same pixel of the whole
// image.

// Writes r, g, b per pixel of the window, its top row first, into `rgb` (resized to the window's
// width * height * 3). An empty or out-of-range window samples nothing and leaves `rgb` empty.
RenderStats Render(Node& shader, const RenderOptions& options, std::vector<float>& rgb);

// Several shaders with the same options at once, shader i into rgb[i] as Render would: all are
// prepared, their rows share the threads (so that small images keep every thread busy to the
// end), then all are released. Each one's stats give its own samples and the time of the whole.
std::vector<RenderStats> RenderEach(const std::vector<Node*>& shaders, const RenderOptions& options,
                                    std::vector<std::vector<float>>& rgb);

// The same in bands of `bandRows` rows (the last band may be shorter): `sink` gets each band in
// row order on the calling thread, `firstRow` counted from the window's top and `rgb` holding
// rows * window width * 3 floats, valid during the call only. While the sink works, the render
// threads go on with the next bands, so memory stays at a few bands whatever the image's size;
// short tasks that the sink gives the pool (an encoder's) are taken up by the render threads
// between two rows. An exception from the sink stops the render (preparation released) and comes
// out of here.
using BandSink = std::function<void(int firstRow, int rows, const float* rgb)>;
RenderStats RenderBands(Node& shader, const RenderOptions& options, int bandRows,
                        const BandSink& sink);

}  // namespace corvane::host
