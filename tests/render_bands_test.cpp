// The render driver's bands, windows and samples per pixel: bands streamed in row order with the
// bits of the whole image, tiles with the bits of the same pixels of the whole image, N x N
// samples at the cell centres of each pixel averaged so that flat regions keep their bits, and a
// failing sink that stops the render and releases its preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "corvane/host/render_driver.h"
#include "sample_kernel.h"
#include "support/render_fixture.h"

namespace corvane::testing {
namespace {

using host::PixelWindow;
using host::RenderOptions;

// MakeBusy and MakeRadial only edit the shader's container, so a test calls them before it
// renders. Images are then compared bit for bit through SameBits, or against values recomputed in
// double.
class BandsTest : public ShaderTest {
 protected:
  // A pattern with detail everywhere: four rings, noise, a rotation.
  void MakeBusy() {
    Data().Set(CORVANE_RING3_ENABLE, true);
    Data().Set(CORVANE_RING4_ENABLE, true);
    Data().Set(CORVANE_ROTATION, 0.3);
  }

  // The colour is the radial position of each sample's undistorted point.
  void MakeRadial() {
    SetFlatRings(Data(), 1.0);
    Data().Set(CORVANE_GRADIENT, RampGradient());
    Data().Set(CORVANE_COLOR_MODE, 1);
  }

  // memcmp is stricter than ==, since it tells 0.0 from -0.0. The sizes are compared first so that
  // it can't read past the shorter vector.
  static bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  }

  // Pixels `window` cut out of a whole image of `width` pixels per row.
  static std::vector<float> Cut(const std::vector<float>& whole, int width, const PixelWindow& w) {
    std::vector<float> part;
    for (int y = w.y0; y < w.y1; ++y) {
      // Windows are half open and a pixel is three floats. In a 50 pixel wide image the tile {21,
      // 13, 50, 37} starts at (13 * 50 + 21) * 3 = 2013 and takes 29 * 3 = 87 floats per row.
      const auto row = whole.begin() + (static_cast<std::ptrdiff_t>(y) * width + w.x0) * 3;
      part.insert(part.end(), row, row + static_cast<std::ptrdiff_t>(w.Width()) * 3);
    }
    return part;
  }
};

TEST_F(BandsTest, BandsComeInRowOrderWithTheBitsOfTheWholeImage) {
  MakeBusy();
  struct Case {
    const char* name;
    int bandRows;
    int threads;
    int samples;
    std::optional<PixelWindow> region;
  };
  // With 61 rows, bands of 7 give eight full ones and a last one of 5, and a band of 1000 gives a
  // single call with 61 rows. The window is 37 pixels wide and 41 rows high, so its ninth band
  // holds one row.
  const Case cases[] = {
      {"one row per band, more threads than the ring holds", 1, 7, 1, std::nullopt},
      {"bands that do not divide the height", 7, 3, 1, std::nullopt},
      {"one thread", 16, 1, 1, std::nullopt},
      {"a band larger than the image", 1000, 4, 1, std::nullopt},
      {"a window, 2 x 2 samples", 5, 5, 2, PixelWindow{3, 10, 40, 51}},
  };
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOptions options;
    options.width = 48;
    options.height = 61;
    options.samples = c.samples;
    options.region = c.region;
    options.threads = c.threads;
    std::vector<float> whole;
    const host::RenderStats wholeStats = host::Render(*shader_, options, whole);

    const int width = c.region ? c.region->Width() : options.width;
    const int height = c.region ? c.region->Height() : options.height;
    std::vector<float> streamed;
    int nextRow = 0;
    bool otherThread = false;
    // firstRow counts from the top of the window, not of the image: nextRow starts at 0 even for
    // the window whose y0 is 10. The sink changes locals without a lock, which relies on it
    // running on the calling thread.
    const host::RenderStats stats = host::RenderBands(
        *shader_, options, c.bandRows, [&](int firstRow, int rows, const float* rgb) {
          if (std::this_thread::get_id() != caller) otherThread = true;
          EXPECT_EQ(firstRow, nextRow);
          EXPECT_EQ(rows, std::min(c.bandRows, height - firstRow));
          nextRow = firstRow + rows;
          // Rows are packed at the window's width, not the image's. They are copied during the
          // call, so nothing here depends on how long the band's buffer lives.
          streamed.insert(streamed.end(), rgb, rgb + static_cast<std::size_t>(rows) * width * 3);
        });
    EXPECT_FALSE(otherThread);
    // The checks inside the sink would all pass if the bands stopped early; this one catches
    // missing rows at the end.
    EXPECT_EQ(nextRow, height);
    EXPECT_TRUE(SameBits(streamed, whole));
    EXPECT_EQ(stats.samples, wholeStats.samples);
    EXPECT_EQ(stats.threads, c.threads);
  }
  EXPECT_EQ(host::RenderData::OutstandingReferences(), 0);
  EXPECT_EQ(Child()->Prepares(), Child()->Releases());
}

TEST_F(BandsTest, FourTilesHaveTheBitsOfTheWholeImage) {
  MakeBusy();
  // With 3 x 3 samples the averaging must also agree bit for bit between tile and whole image, not
  // just the pixel centres.
  for (const int samples : {1, 3}) {
    SCOPED_TRACE("samples " + std::to_string(samples));
    RenderOptions options;
    options.width = 50;
    options.height = 37;
    options.samples = samples;
    options.threads = 4;
    std::vector<float> whole;
    host::Render(*shader_, options, whole);
    // A constant image would match any cut of itself, so a visible range of values is required
    // first.
    const auto [low, high] = std::minmax_element(whole.begin(), whole.end());
    EXPECT_LT(*low + 0.1f, *high) << "the image has a pattern to compare";

    // Uneven tiles, each rendered on its own as a farm would.
    const PixelWindow tiles[] = {
        {0, 0, 21, 13}, {21, 0, 50, 13}, {0, 13, 21, 37}, {21, 13, 50, 37}};
    for (const PixelWindow& tile : tiles) {
      SCOPED_TRACE("tile at " + std::to_string(tile.x0) + ", " + std::to_string(tile.y0));
      // Only the region changes. Width and height stay those of the whole image, because they
      // define the sample coordinates and the row stride that Cut uses.
      options.region = tile;
      std::vector<float> part;
      const host::RenderStats stats = host::Render(*shader_, options, part);
      EXPECT_EQ(stats.samples,
                static_cast<long long>(tile.Width()) * tile.Height() * samples * samples);
      EXPECT_TRUE(SameBits(part, Cut(whole, options.width, tile)));
    }
  }
}

TEST_F(BandsTest, WindowsOutsideTheImageOrEmptySampleNothing) {
  // In order: left of the image, past its right side, past its bottom, zero width, and y0 below
  // y1. The first three overlap the 8 x 8 image and still sample nothing, so a window is refused
  // whole and not clipped.
  const PixelWindow bad[] = {{-1, 0, 4, 4}, {0, 0, 9, 4}, {0, 0, 4, 9}, {2, 0, 2, 4}, {0, 3, 4, 1}};
  for (const PixelWindow& window : bad) {
    RenderOptions options;
    options.width = 8;
    options.height = 8;
    options.region = window;
    // Starts with five values so that the emptiness check proves Render cleared the vector and
    // didn't merely leave it alone.
    std::vector<float> rgb(5, 1.0f);
    EXPECT_EQ(host::Render(*shader_, options, rgb).samples, 0);
    EXPECT_TRUE(rgb.empty());
    bool called = false;
    host::RenderBands(*shader_, options, 2, [&](int, int, const float*) { called = true; });
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(Child()->Prepares(), 0) << "no preparation for nothing to sample";
}

TEST_F(BandsTest, SamplesAreTheCellCentresOfEachPixelAveraged) {
  MakeRadial();
  Data().Set(CORVANE_OFFSET_V, 0.1);  // moves the centre so that a flipped grid shows
  const auto radial = [](double u, double v) {
    // The offset is subtracted from v, which puts the centre at v = 0.6. A grid flipped in v would
    // see it at 0.4 and miss the expected values.
    const double d = std::hypot(u - 0.5, v - 0.1 - 0.5);
    return std::clamp(d * kRadialScale - kRadialOffset, 0.0, 1.0) * (d > 0.5 ? 0.0 : 1.0);
  };
  constexpr int kWidth = 12;
  constexpr int kHeight = 8;
  for (const int n : {1, 2, 5}) {
    RenderOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.samples = n;
    options.threads = 3;
    std::vector<float> rgb;
    const host::RenderStats stats = host::Render(*shader_, options, rgb);
    EXPECT_EQ(stats.samples, kWidth * kHeight * n * n);
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(kWidth * kHeight * 3));
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        double want = 0.0;
        for (int j = 0; j < n; ++j) {
          for (int i = 0; i < n; ++i) {
            // Sample i of n sits at (i + 0.5) / n of the pixel. For n = 2 that is 0.25 and 0.75,
            // so pixel 0 of 12 is sampled at u = 0.0208 and 0.0625; n = 1 gives the pixel centre.
            want += radial((x + (i + 0.5) / n) / kWidth, (y + (j + 0.5) / n) / kHeight);
          }
        }
        // The clamp and the cut at 0.5 were applied to each sample before this mean; applying them
        // to the mean would give other values where a pixel straddles the cut. The right side is
        // evaluated first, so the divisor is n squared.
        want /= n * n;
        const float* pixel = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
        EXPECT_NEAR(pixel[0], want, 1e-6) << n << " x " << n << ", pixel " << x << ", " << y;
      }
    }
  }
}

TEST_F(BandsTest, AHardEdgeGetsIntermediateValuesAndFlatRegionsKeepTheirBits) {
  // Value 0.7 out to radius 0.3, then a hard edge (spread 0) down to the zero entry's 0.
  SetFlatRings(Data(), 0.7);
  Data().Set(CORVANE_RING2_WIDTH, 0.6);
  Data().Set(CORVANE_RING2_SPREAD, 0.0);
  Data().Set(CORVANE_GRADIENT, RampGradient());
  constexpr int kSize = 40;
  constexpr int kN = 4;
  // Half of CORVANE_RING2_WIDTH, as a ring's radius is half its width. Change the two together, or
  // pixels are sorted to the wrong side below.
  constexpr double kEdge = 0.3;
  RenderOptions options;
  options.width = kSize;
  options.height = kSize;
  std::vector<float> single;
  host::Render(*shader_, options, single);
  options.samples = kN;
  std::vector<float> smooth;
  host::Render(*shader_, options, smooth);

  // The two values of the flat regions, from the one-sample render.
  const float inside = single[(static_cast<std::size_t>(kSize / 2) * kSize + kSize / 2) * 3];
  const float outside = single[0];
  ASSERT_GT(inside, outside + 0.1f);
  int flat = 0;
  int between = 0;
  int edge = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double nearest = 1.0;
      double farthest = 0.0;
      for (int j = 0; j < kN; ++j) {
        for (int i = 0; i < kN; ++i) {
          const double d =
              std::hypot((x + (i + 0.5) / kN) / kSize - 0.5, (y + (j + 0.5) / kN) / kSize - 0.5);
          nearest = std::min(nearest, d);
          farthest = std::max(farthest, d);
        }
      }
      const float* pixel = &smooth[(static_cast<std::size_t>(y) * kSize + x) * 3];
      SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
      // Flat means that all 16 samples fall on one side. Pixels with their nearest or farthest
      // sample within 1e-9 of the edge are counted nowhere, since rounding may put that sample on
      // either side.
      if (farthest < kEdge - 1e-9 || nearest > kEdge + 1e-9) {
        const float want = farthest < kEdge ? inside : outside;
        // The mean of 16 equal samples has to return the very same float, so no tolerance is
        // allowed.
        for (int c = 0; c < 3; ++c) ASSERT_EQ(std::memcmp(&pixel[c], &want, sizeof want), 0);
        ++flat;
      } else if (nearest < kEdge - 1e-9 && farthest > kEdge + 1e-9) {
        ++edge;
        // At least one sample lies on each side, so the mean is strictly between: 4 of 16 inside
        // gives a quarter of the way from outside to inside.
        if (pixel[0] > outside && pixel[0] < inside) ++between;
      }
    }
  }
  // These two counts keep the test from passing with hardly any pixels sorted into either group.
  EXPECT_GT(flat, kSize * kSize / 2);
  EXPECT_GT(edge, 40);
  EXPECT_EQ(between, edge) << "every pixel across the edge lies between its two sides";
}

TEST_F(BandsTest, ASinkThatFailsStopsTheRenderAndReleasesItsPreparation) {
  RenderOptions options;
  options.width = 16;
  options.height = 200;
  options.threads = 4;
  int calls = 0;
  EXPECT_THROW(host::RenderBands(*shader_, options, 4,
                                 [&](int firstRow, int, const float*) {
                                   ++calls;
                                   // Bands of 4 rows start at 0, 4 and 8, so the third call
                                   // throws, with 47 of the 50 bands still to come.
                                   if (firstRow == 8) throw std::runtime_error("disk full");
                                 }),
               std::runtime_error);
  // No band may reach the sink after the exception, even though other threads may already have
  // worked ahead.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Child()->Prepares(), 1);
  EXPECT_EQ(Child()->Releases(), 1);
  EXPECT_EQ(host::RenderData::OutstandingReferences(), 0);
}

}  // namespace
}  // namespace corvane::testing
