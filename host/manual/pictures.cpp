// Rendering the help document's pictures.
#include "manual/pictures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "corvane/host/render_driver.h"
#include "corvane/host/shaders.h"

namespace corvane::manual {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

Surface Displayed(const formats::DisplayTransform& display, const std::vector<float>& rgb,
                  int width, int height) {
  // The pictures are shown as `render` writes a PNG: through the display transform, never the
  // linear values as screen codes.
  std::vector<std::uint8_t> codes(rgb.size());
  display.Encode(rgb.data(), rgb.size(), codes.data());
  return ToSurface(codes, width, height);
}

// Fills a strip one pixel high from the prepared gradient. Prepare and Release form a pair, so
// every Calc has to come between them.
Surface GradientStrip(const formats::DisplayTransform& display, const host::GradientData& gradient,
                      int pixels) {
  std::vector<float> rgb;
  rgb.reserve(static_cast<std::size_t>(pixels) * 3);
  const host::RenderData* data = gradient.Prepare();
  for (int x = 0; x < pixels; ++x) {
    // Samples at the pixel's centre: four pixels read 0.125, 0.375, 0.625 and 0.875, so neither
    // end of the gradient is hit exactly.
    const sdk::Vec3 c = data->Calc((x + 0.5) / pixels);
    rgb.insert(rgb.end(),
               {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)});
  }
  data->Release();
  return Displayed(display, rgb, pixels, 1);
}

int Pictures::PixelsFor(double points) const {
  // A point is 1/72 inch, so 100 points at 144 dpi become 200 pixels. Tiny sizes are held at 8
  // pixels.
  return std::max(8, static_cast<int>(std::lround(points * options_.dpi / 72.0)));
}

Surface Pictures::Render(host::Node& shader, double points, host::UInt32 channel) {
  return RenderPixels(shader, PixelsFor(points), channel);
}

Surface Pictures::RenderPixels(host::Node& shader, int pixels, host::UInt32 channel) {
  host::RenderOptions render;
  render.width = pixels;
  render.height = pixels;
  render.threads = options_.threads;
  render.channel = channel;
  std::vector<float> rgb;
  const Clock::time_point start = Clock::now();
  const host::RenderStats rendered = host::Render(shader, render, rgb);
  // Two timings are kept apart: the wall clock around the whole driver call, and the seconds the
  // driver itself reports.
  stats_.renderSeconds += Since(start);
  stats_.sampleSeconds += rendered.seconds;
  stats_.samples += rendered.samples;
  ++stats_.pictures;
  return Displayed(options_.display, rgb, pixels, pixels);
}

host::PluginShader& Pictures::Lane(std::size_t index) {
  // Parses as many scenes as the index still needs: asking for lane 3 first makes four. Later
  // calls with the same index get the same shader back, with whatever was set on it.
  while (lanes_.size() <= index)
    lanes_.push_back(scene::ParseScene(host_, kPlainScene, "a swatch's scene"));
  return *lanes_[index].target;
}

std::vector<Surface> Pictures::RenderAll(const std::vector<host::Node*>& shaders, double points,
                                         host::UInt32 channel) {
  const int count = static_cast<int>(shaders.size());
  // An empty row returns before the driver runs, and leaves the statistics untouched.
  if (count == 0) return {};
  const int pixels = PixelsFor(points);
  host::RenderOptions render;
  render.width = pixels;
  render.height = pixels;
  render.threads = options_.threads;
  render.channel = channel;
  std::vector<std::vector<float>> rgb;
  const Clock::time_point start = Clock::now();
  const std::vector<host::RenderStats> rendered = host::RenderEach(shaders, render, rgb);
  stats_.renderSeconds += Since(start);
  double sampling = 0.0;
  std::vector<Surface> images;
  for (int i = 0; i < count; ++i) {
    // The shaders render at the same time, so their seconds overlap and the longest stands for the
    // row: 0.2, 0.3 and 0.25 add 0.3, not 0.75.
    sampling = std::max(sampling, rendered[i].seconds);
    stats_.samples += rendered[i].samples;
    ++stats_.pictures;
    // Images come out in the order of the shaders, so callers can match them by index.
    images.push_back(Displayed(options_.display, rgb[i], pixels, pixels));
  }
  stats_.sampleSeconds += sampling;
  return images;
}

}  // namespace corvane::manual
