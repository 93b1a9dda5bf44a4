// The host's render driver: one image the same on one thread and on many, nothing of the render
// left behind, every pixel sampled at its centre with the channel code in its flags, the document
// the preparation names, and progress from the calling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "corvane/host/render_driver.h"
#include "sample_kernel.h"
#include "support/render_fixture.h"

namespace corvane::testing {
namespace {

using host::RenderOptions;

// The radial colour position of a distance d, as the shader's kernel computes it.
double Radial(double d) { return d * kRadialScale - kRadialOffset; }

class DriverTest : public ShaderTest {
 protected:
  // The colour is the radial position of each pixel's undistorted point.
  void MakeRadial() {
    SetFlatRings(shader_->Data(), 1.0);
    shader_->Data().Set(CORVANE_GRADIENT, RampGradient());
    shader_->Data().Set(CORVANE_COLOR_MODE, 1);
  }
};

TEST_F(DriverTest, OneThreadAndManyGiveTheSameBits) {
  host::Container& data = shader_->Data();
  data.Set(CORVANE_RING3_ENABLE, true);
  data.Set(CORVANE_RING4_ENABLE, true);
  // Process-wide count: other tests of this program may have prepared children of their own.
  const long long preparations = host::NoiseShader::LivePreparations();

  RenderOptions options;
  options.width = 128;
  options.height = 128;
  options.threads = 1;
  std::vector<float> one;
  const host::RenderStats single = host::Render(*shader_, options, one);
  options.threads = 8;
  std::vector<float> many;
  const host::RenderStats parallel = host::Render(*shader_, options, many);

  EXPECT_EQ(single.threads, 1);
  EXPECT_EQ(parallel.threads, 8);
  EXPECT_EQ(parallel.samples, 128 * 128);
  ASSERT_EQ(one.size(), 128u * 128u * 3u);
  ASSERT_EQ(many.size(), one.size());
  EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0);
  const auto [low, high] = std::minmax_element(one.begin(), one.end());
  EXPECT_LT(*low + 0.1f, *high) << "the image has a pattern to compare";

  EXPECT_EQ(host::RenderData::OutstandingReferences(), 0);
  EXPECT_EQ(host::NoiseShader::LivePreparations(), preparations);
  EXPECT_EQ(Child()->Prepares(), 2);
  EXPECT_EQ(Child()->Releases(), 2);
}

// Several shaders rendered at once share the threads; each gets the bits it gets alone, its own
// preparation and release, and the threads come from the pool, the calling one among them.
TEST_F(DriverTest, SeveralShadersAtOnceEachGetTheirOwnBits) {
  host::PluginShader& other = AddShader();
  other.Data().Set(CORVANE_RING3_ENABLE, true);
  other.Data().Set(CORVANE_ROTATION, 0.7);
  host::WorkerPool pool(4);
  RenderOptions options;
  options.width = 40;
  options.height = 23;
  options.threads = 4;
  options.pool = &pool;
  std::vector<float> alone[2];
  host::Render(*shader_, options, alone[0]);
  host::Render(other, options, alone[1]);
  EXPECT_LE(pool.Started(), 3) << "the calling thread is one of the four";

  std::vector<std::vector<float>> both;
  const std::vector<host::RenderStats> stats = host::RenderEach({shader_, &other}, options, both);
  ASSERT_EQ(both.size(), 2u);
  ASSERT_EQ(stats.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(both[i].size(), alone[i].size());
    EXPECT_EQ(std::memcmp(both[i].data(), alone[i].data(), alone[i].size() * sizeof(float)), 0);
    EXPECT_EQ(stats[i].samples, 40 * 23);
  }
  EXPECT_NE(alone[0], alone[1]);
  const auto children = ChildNoises();
  ASSERT_EQ(children.size(), 2u);
  for (host::Node* child : children) {
    const auto* noise = dynamic_cast<host::NoiseShader*>(child);
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->Prepares(), 2);
    EXPECT_EQ(noise->Releases(), 2);
  }
  EXPECT_EQ(host::RenderData::OutstandingReferences(), 0);
}

TEST_F(DriverTest, PixelsAreSampledAtTheirCentresRowZeroFirst) {
  MakeRadial();
  shader_->Data().Set(CORVANE_OFFSET_V, 0.1);  // moves the centre so that a flipped image shows
  RenderOptions options;
  options.width = 16;
  options.height = 8;
  options.threads = 3;
  std::vector<float> rgb;
  host::Render(*shader_, options, rgb);
  ASSERT_EQ(rgb.size(), 16u * 8u * 3u);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const double u = (x + 0.5) / 16;
      const double v = (y + 0.5) / 8;
      const double d = std::hypot(u - 0.5, v - 0.1 - 0.5);
      const double want = std::clamp(Radial(d), 0.0, 1.0) * (d > 0.5 ? 0.0 : 1.0);
      const float* pixel = &rgb[(static_cast<std::size_t>(y) * 16 + x) * 3];
      EXPECT_NEAR(pixel[0], want, 1e-6) << "pixel " << x << ", " << y;
      EXPECT_EQ(pixel[0], pixel[1]);
      EXPECT_EQ(pixel[0], pixel[2]);
    }
  }
}

TEST_F(DriverTest, TheChannelCodeReachesEverySample) {
  SetFlatRings(shader_->Data(), 0.25);
  shader_->Data().Set(CORVANE_CHANNEL_GAIN, 2.0);
  shader_->Data().Set(CORVANE_GRADIENT, RampGradient());
  RenderOptions options;
  options.width = 2;  // pixel centres 0.354 from the centre, where the flat rings hold
  options.height = 2;
  for (const sdk::UInt32 channel : {7u, 6u, 0u}) {
    options.channel = channel;
    std::vector<float> rgb;
    host::Render(*shader_, options, rgb);
    // As in the single-sample case: gain in the position and twice in the colour on channel 7.
    const double want = channel == static_cast<sdk::UInt32>(kGainChannel)
                            ? (1.5 * kGreyToPosition) * 0.25 * 4.0
                            : (0.75 * kGreyToPosition) * 0.25;
    for (const float value : rgb) ASSERT_NEAR(value, want, 1e-6) << "channel " << channel;
  }
}

TEST_F(DriverTest, ThePreparationNamesTheChosenDocument) {
  MakeRadial();
  shader_->Data().Set(CORVANE_ASPECT_MODE, 2);
  Settings().Set(sdk::kRenderSettingsAspect, 1.5);
  host::Node* other = host_.CreateDocument();
  host_.RenderSettings(other)->Data().Set(sdk::kRenderSettingsAspect, 1.2);

  // One pixel at u = 0.5: the point lies 0.5 * factor - 0.5 from the centre.
  const auto pixel = [&](host::Node& shader, host::Node* document) {
    RenderOptions options;
    options.width = 1;
    options.height = 1;
    options.document = document;
    std::vector<float> rgb;
    host::Render(shader, options, rgb);
    return rgb.at(0);
  };
  EXPECT_NEAR(pixel(*shader_, nullptr), Radial(0.25), 1e-6) << "the shader's own document";
  EXPECT_NEAR(pixel(*shader_, other), Radial(0.1), 1e-6) << "the document in the options";

  auto loose = NewShader();  // in no document: the host's active one
  SetFlatRings(loose->Data(), 1.0);
  loose->Data().Set(CORVANE_GRADIENT, RampGradient());
  loose->Data().Set(CORVANE_COLOR_MODE, 1);
  loose->Data().Set(CORVANE_ASPECT_MODE, 2);
  host_.SetActiveDocument(other);
  EXPECT_NEAR(pixel(*loose, nullptr), Radial(0.1), 1e-6);
}

TEST_F(DriverTest, ProgressComesFromTheCallingThreadAndEndsAtOne) {
  std::vector<double> fractions;
  bool otherThread = false;
  const std::thread::id caller = std::this_thread::get_id();
  RenderOptions options;
  options.width = 32;
  options.height = 64;
  options.threads = 4;
  options.progress = [&](double fraction) {
    if (std::this_thread::get_id() != caller) otherThread = true;
    fractions.push_back(fraction);
  };
  std::vector<float> rgb;
  host::Render(*shader_, options, rgb);
  EXPECT_FALSE(otherThread);
  ASSERT_FALSE(fractions.empty());
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_EQ(std::count(fractions.begin(), fractions.end(), 1.0), 1);
}

TEST_F(DriverTest, ThreadCountZeroMeansEveryCoreAndAnEmptyGridSamplesNothing) {
  RenderOptions options;
  options.width = 8;
  options.height = 256;
  options.threads = 0;
  std::vector<float> rgb;
  const host::RenderStats stats = host::Render(*shader_, options, rgb);
  EXPECT_EQ(stats.threads, std::min(host::Cores(), 256));

  options.width = 0;
  const host::RenderStats none = host::Render(*shader_, options, rgb);
  EXPECT_TRUE(rgb.empty());
  EXPECT_EQ(none.samples, 0);
  EXPECT_EQ(Child()->Prepares(), 1) << "no preparation for an empty grid";
}

}  // namespace
}  // namespace corvane::testing
