// The host's render driver: InitRender, then Output for every pixel centre of a W x H grid on
// many threads at once, then FreeRender, into a float RGB buffer.
#pragma once

#include <functional>
#include <vector>

#include "corvane/host/scene.h"

namespace corvane::host {

struct RenderOptions {
  int width = 256;
  int height = 256;
  int threads = 0;              // 0: every core
  UInt32 channel = 0;           // channel code put into bits 6 to 9 of every sample's flags
  Node* document = nullptr;     // named by the preparation record; null: the shader's document
  std::function<void(double)> progress;  // fraction done, called from one thread now and then
};

struct RenderStats {
  double seconds = 0.0;  // the sampling alone, without preparation and release
  long long samples = 0;
  int threads = 0;
};

// Samples `shader` at u = (x + 0.5) / width, v = (y + 0.5) / height for every pixel, row 0 first,
// and writes r, g, b per pixel into `rgb` (resized to width * height * 3). The result does not
// depend on the number of threads.
RenderStats Render(Node& shader, const RenderOptions& options, std::vector<float>& rgb);

}  // namespace corvane::host
