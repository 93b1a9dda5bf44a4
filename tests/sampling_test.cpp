// Output through the host: the tone steps on a known gradient colour and ring value, the channel-7
// gain by flags word, the gradient position in both colour modes, the black of a failed
// preparation, the sample record afterwards, and the pull of a child noise with a known colour.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "corvane/host/noise.h"
#include "corvane/host/render_driver.h"
#include "support/case_name.h"
#include "support/render_fixture.h"

namespace corvane::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Infinities must match exactly; finite values to the tolerance.
void ExpectResult(const sdk::Vec3& got, const sdk::Vec3& want, double tolerance) {
  const double g[] = {got.x, got.y, got.z};
  const double w[] = {want.x, want.y, want.z};
  for (int i = 0; i < 3; ++i) {
    if (std::isfinite(w[i])) {
      EXPECT_NEAR(g[i], w[i], tolerance) << "component " << i;
    } else {
      EXPECT_EQ(g[i], w[i]) << "component " << i;
    }
  }
}

class SamplingTest : public ShaderTest {
 protected:
  // A sample at distance 0.2 from the centre, where the flat rings hold their value.
  sdk::Vec3 Sample(sdk::UInt32 flags = 0) { return Output(*shader_, 0.7, 0.5, 0.0, flags); }
};

// ---- Tone steps --------------------------------------------------------------------------------

struct ToneCase {
  std::string what;
  sdk::Vec3 q;  // the gradient's colour at every position
  double ring;
  double brightness;
  double contrast;
  double saturation;
  double gamma;
  sdk::Vec3 expected;
  double tolerance;
};

const ToneCase kToneCases[] = {
    {"defaults leave the colour", {0.8, 0.4, 0.2}, 1.0, 0, 0, 0, 1, {0.8, 0.4, 0.2}, 1e-12},
    {"the ring value scales the colour", {0.8, 0.4, 0.2}, 0.5, 0, 0, 0, 1, {0.4, 0.2, 0.1}, 1e-12},
    {"brightness, then gamma", {0.8, 0.4, 0.2}, 1.0, 0.1, 0, 0, 2, {0.81, 0.25, 0.09}, 1e-12},
    // A = (1.1, 0.3, -0.1): its saturation is above 1 and is clamped, so the negative component
    // becomes 0 and the middle one moves, at hue 1/18.
    {"contrast making a component negative",
     {0.8, 0.4, 0.2},
     1.0,
     0,
     1,
     0,
     1,
     {1.1, 1.1 / 3.0, 0.0},
     1e-12},
    {"saturation -1 gives grey at the largest component",
     {0.8, 0.4, 0.2},
     1.0,
     0,
     0,
     -1,
     1,
     {0.8, 0.8, 0.8},
     1e-12},
    // s = 0.75 scaled by 1.5 is clamped to 1 at hue 1/18.
    {"saturation raised past 1", {0.8, 0.4, 0.2}, 1.0, 0, 0, 0.5, 1, {0.8, 0.8 / 3.0, 0.0}, 1e-12},
    // s = 0.375: p = 0.625 v, t = (1 - 2/3 s) v.
    {"saturation halved", {0.8, 0.4, 0.2}, 1.0, 0, 0, -0.5, 1, {0.8, 0.6, 0.5}, 1e-12},
    {"gamma 0 gives white", {0.8, 0.4, 0.2}, 1.0, 0, 0, 0, 0, {1, 1, 1}, 0},
    {"gamma 0 gives white from black too", {0, 0, 0}, 1.0, 0, 0, 0, 0, {1, 1, 1}, 0},
    {"no positive component gives black", {0.8, 0.4, 0.2}, 1.0, -1, 0, 0, 1, {0, 0, 0}, 0},
    {"black under a negative gamma is infinite",
     {0.8, 0.4, 0.2},
     1.0,
     -1,
     0,
     0,
     -1,
     {kInf, kInf, kInf},
     0},
    {"brightness lifts black to grey", {0, 0, 0}, 1.0, 0.25, 0, 0, 1, {0.25, 0.25, 0.25}, 1e-15},
};

class ToneTest : public SamplingTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(ToneTest, FinishesTheColour) {
  const ToneCase& c = GetParam();
  SCOPED_TRACE(c.what);
  SetFlatRings(Data(), c.ring);
  Data().Set(CORVANE_GRADIENT, ConstantGradient(c.q));
  Data().Set(CORVANE_BRIGHTNESS, c.brightness);
  Data().Set(CORVANE_CONTRAST, c.contrast);
  Data().Set(CORVANE_SATURATION, c.saturation);
  Data().Set(CORVANE_GAMMA, c.gamma);
  Prepared prepared(*shader_, Prep());
  ExpectResult(Sample(), c.expected, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToneTest, ::testing::ValuesIn(kToneCases), NamedByWhat());

TEST_F(SamplingTest, NearGreyComesOutGreyAtItsSmallestComponent) {
  SetFlatRings(Data(), 1.0);
  Data().Set(CORVANE_GRADIENT, ConstantGradient({1.0, 0.9995, 1.0}));
  Prepared prepared(*shader_, Prep());
  const sdk::Vec3 c = Sample();
  EXPECT_EQ(c.x, c.y);
  EXPECT_EQ(c.x, c.z);
  EXPECT_NEAR(c.x, 0.9995, 1e-12);
}

// Extreme tones on the default pattern: no pixel is NaN or negative. A brightness of the
// smallest subnormal made the largest component tiny beside negative ones (an infinite
// saturation, NaN after the saturation change); a huge channel gain made components infinite.
std::vector<float> RenderTiny(host::PluginShader& shader, sdk::UInt32 channel, int size) {
  host::RenderOptions options;
  options.width = size;
  options.height = size;
  options.threads = 4;
  options.channel = channel;
  std::vector<float> rgb;
  host::Render(shader, options, rgb);
  return rgb;
}

void ExpectNoNaNOrNegative(const std::vector<float>& rgb) {
  long long bad = 0;
  for (const float c : rgb) bad += std::isnan(c) || c < 0.0F ? 1 : 0;
  EXPECT_EQ(bad, 0) << "of " << rgb.size() << " values";
}

TEST_F(ShaderTest, ExtremeTonesGiveNoNaN) {
  struct Case {
    const char* what;
    double brightness, contrast, saturation, gain;
    sdk::UInt32 channel;
  };
  const Case reproducers[] = {
      {"smallest subnormal brightness", 4.9e-324, 0.0, 0.0, 1.0, 0},
      {"huge gain on channel 7", 0.0, 0.0, 0.0, 1e155, 7},
  };
  for (const Case& c : reproducers) {
    SCOPED_TRACE(c.what);
    Data().Set(CORVANE_BRIGHTNESS, c.brightness);
    Data().Set(CORVANE_CHANNEL_GAIN, c.gain);
    ExpectNoNaNOrNegative(RenderTiny(*shader_, c.channel, 32));
  }
  // The other routes to NaN: zero times a product that overflowed to infinity. A ring value of
  // 1e308 under a gain of -1e308 is -infinity, and a black knot times it used to be NaN; so did a
  // contrast of -1 (a factor 0) on a colour that overflowed; and the largest knot colours the
  // editor takes, cubic, under a huge ring value.
  host::GradientData largest;
  largest.SetKnots({{{0.0, 0.0, 0.0}, 1.0, 0.0, 0.5, 0, host::kInterpolationCubic},
                    {{0.9, 0.3, 0.1}, 1.0, 0.4, 0.5, 1, host::kInterpolationCubic},
                    {{3.4e38, -3.4e38, 1.0}, 1.0, 1.0, 0.5, 2, host::kInterpolationCubic}});
  const host::Entry defaultGradient = *Data().Find(CORVANE_GRADIENT);
  const struct {
    const char* what;
    double ring, gain, contrast;
    bool largestKnots;
  } overflows[] = {
      {"ring value beyond the gain", 1e308, -1e308, 0.0, false},
      {"no gain on an infinite ring value", 1e308, 0.0, 0.0, false},
      {"contrast -1 on an overflowed colour", 1e308, 1e308, -1.0, false},
      {"the largest knot colours under a huge ring value", 1e308, 1e10, 0.0, true},
      {"the largest knot colours, contrast -1", 1e200, 1e200, -1.0, true},
  };
  for (const auto& c : overflows) {
    SCOPED_TRACE(c.what);
    Data().Set(CORVANE_RING1_VALUE, c.ring);
    Data().Set(CORVANE_CHANNEL_GAIN, c.gain);
    Data().Set(CORVANE_CONTRAST, c.contrast);
    Data().Set(CORVANE_BRIGHTNESS, 0.0);
    Data().Set(CORVANE_GRADIENT, c.largestKnots ? host::Entry(largest) : defaultGradient);
    ExpectNoNaNOrNegative(RenderTiny(*shader_, 7, 32));
  }
  Data().Set(CORVANE_RING1_VALUE, 1.0);
  Data().Set(CORVANE_GRADIENT, defaultGradient);
  // Every combination of extreme tone values, smaller images.
  const double extremes[] = {-1e308, -1.0, -5e-324, 0.0, 5e-324, 1e-300, 0.5, 1e155, 1e308};
  for (const double brightness : extremes) {
    for (const double contrast : extremes) {
      for (const double saturation : {-2.0, -1.0, 0.0, 1.0}) {
        for (const double gain : {1.0, -1e155, 1e155}) {
          SCOPED_TRACE(::testing::Message()
                       << "brightness " << brightness << " contrast " << contrast << " saturation "
                       << saturation << " gain " << gain);
          Data().Set(CORVANE_BRIGHTNESS, brightness);
          Data().Set(CORVANE_CONTRAST, contrast);
          Data().Set(CORVANE_SATURATION, saturation);
          Data().Set(CORVANE_CHANNEL_GAIN, gain);
          ExpectNoNaNOrNegative(RenderTiny(*shader_, 7, 4));
          if (HasFailure()) return;
        }
      }
    }
  }
}

// ---- Channel 7 ---------------------------------------------------------------------------------

TEST_F(SamplingTest, ChannelSevenCarriesTheGainInPositionAndTwiceInColour) {
  SetFlatRings(Data(), 0.25);
  Data().Set(CORVANE_CHANNEL_GAIN, 2.0);
  Data().Set(CORVANE_GRADIENT, RampGradient());  // the colour is the lookup position
  Prepared prepared(*shader_, Prep());
  // Position 0.75 * 0.33333 = 0.499995; colour 0.499995 * 0.25 * 2 * 2.
  const double channel7 = (1.5 * 0.33333) * 0.25 * 2.0 * 2.0;
  // Position 0.25 * 0.99999 without the gain; colour times the ring value only.
  const double other = (0.75 * 0.33333) * 0.25;
  const struct {
    sdk::UInt32 flags;
    bool isChannel7;
  } cases[] = {{0x1C0, true},  {0x1C5, true},  {~(1u << 9), true},
               {0x180, false}, {0x3C0, false}, {0, false}};
  for (const auto& c : cases) {
    const double want = c.isChannel7 ? channel7 : other;
    ExpectColour(Sample(c.flags), {want, want, want}, 1e-12);
  }
}

TEST_F(SamplingTest, ChannelSevenOnWhite) {
  SetFlatRings(Data(), 0.25);
  Data().Set(CORVANE_CHANNEL_GAIN, 2.0);
  Data().Set(CORVANE_GRADIENT, ConstantGradient({1.0, 1.0, 1.0}));
  Prepared prepared(*shader_, Prep());
  ExpectColour(Sample(0x1C0), {1.0, 1.0, 1.0}, 1e-15);
}

// ---- The gradient position ---------------------------------------------------------------------

struct PositionCase {
  std::string what;
  sdk::Int32 colorMode;
  double offset;
  double u;  // the sample at (u, 0.5): distance |u - 0.5| from the centre
  double position;
};

const PositionCase kPositionCases[] = {
    {"mode 0: ring value 1 looks up 0.99999, not 1", 0, 0.0, 0.7, 0.99999},
    {"mode 0 with an offset", 0, -0.5, 0.7, 0.49999},
    {"unknown modes behave like 0", 5, 0.0, 0.7, 0.99999},
    {"radial at the centre is clamped to 0", 1, 0.0, 0.5, 0.0},
    {"radial at the centre, lifted", 1, 0.1, 0.5, 0.1 - 0.002004008016031955},
    {"radial at 0.25", 1, 0.0, 0.75, 0.25 * 2.004008016032064 - 0.002004008016031955},
    {"radial at 0.5 is 1", 1, 0.0, 1.0, 1.0},
    {"radial at 0.5 with offset 0.2 is clamped to 1", 1, 0.2, 1.0, 1.0},
    {"an offset that is not a number passes the clamp", 0, kNaN, 0.7, 0.0},
};

class PositionTest : public SamplingTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(PositionTest, LooksUpTheGradientThere) {
  const PositionCase& c = GetParam();
  SCOPED_TRACE(c.what);
  SetFlatRings(Data(), 1.0);
  Data().Set(CORVANE_GRADIENT, RampGradient());
  Data().Set(CORVANE_COLOR_MODE, c.colorMode);
  Data().Set(CORVANE_GRADIENT_OFFSET, c.offset);
  Prepared prepared(*shader_, Prep());
  // The ring value is 1, so the result is the ramp's colour at the lookup position. The host's
  // lookup reads a NaN position as 0; a clamp that turned NaN into 1 would show white here.
  ExpectColour(Output(*shader_, c.u, 0.5), {c.position, c.position, c.position}, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, PositionTest, ::testing::ValuesIn(kPositionCases), NamedByWhat());

TEST_F(SamplingTest, RadialPositionIgnoresTheNoise) {
  SetFlatRings(Data(), 1.0);
  Data().Set(CORVANE_NOISE_AMOUNT, 0.5);
  Data().Set(CORVANE_GRADIENT, RampGradient());
  Data().Set(CORVANE_COLOR_MODE, 1);
  Prepared prepared(*shader_, Prep());
  // Close to the centre the pulled point stays inside 0.5, where the flat rings are 1.
  const double want = 0.1 * 2.004008016032064 - 0.002004008016031955;
  ExpectColour(Output(*shader_, 0.6, 0.5), {want, want, want}, 1e-12);
}

// ---- Gradient preparation ----------------------------------------------------------------------

struct PreparationCase {
  std::string what;
  std::function<void(host::Faults&, host::Container&)> arrange;
  sdk::Vec3 expected;
  bool withoutGradientLibrary = false;  // from the start: the plug-in asks for it only once
};

const PreparationCase kPreparationCases[] = {
    {"a failed preparation is black, tone steps skipped",
     [](host::Faults& f, host::Container&) { f.gradientPrepareFails = true; },
     {0, 0, 0}},
    {"without the gradient library the sample is black",
     [](host::Faults&, host::Container&) {},
     {0, 0, 0},
     true},
    {"without a gradient the sample is black",
     [](host::Faults&, host::Container& d) { d.Remove(CORVANE_GRADIENT); },
     {0, 0, 0}},
    {"empty render data and no default: finished black",
     [](host::Faults& f, host::Container&) { f.gradientRenderDataEmpty = true; },
     {1, 1, 1}},
    {"empty render data goes to the host's default",
     [](host::Faults& f, host::Container& d) {
       f.gradientRenderDataEmpty = true;
       f.gradientDefaultRenderData = true;
       d.Set(CORVANE_GAMMA, 1.0);
       d.Set(CORVANE_BRIGHTNESS, 0.0);
     },
     {0.99999, 0.99999, 0.99999}},  // the default runs black to white
};

class PreparationTest : public SamplingTest, public ::testing::WithParamInterface<PreparationCase> {
 protected:
  void BeforeBoot(host::Faults& faults) override {
    if (GetParam().withoutGradientLibrary) faults.missingLibraries.insert(sdk::kLibraryGradient);
  }
};

TEST_P(PreparationTest, DecidesTheSample) {
  const PreparationCase& c = GetParam();
  SCOPED_TRACE(c.what);
  SetFlatRings(Data(), 1.0);
  Data().Set(CORVANE_GRADIENT, ConstantGradient({0.8, 0.4, 0.2}));
  // Brightness 1 and gamma 0 would make any finished colour white.
  Data().Set(CORVANE_BRIGHTNESS, 1.0);
  Data().Set(CORVANE_GAMMA, 0.0);
  c.arrange(host_.GetFaults(), Data());
  Prepared prepared(*shader_, Prep());
  ExpectResult(Sample(), c.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreparationTest, ::testing::ValuesIn(kPreparationCases),
                         NamedByWhat());

TEST_F(SamplingTest, EachSampleTriesThePreparationAgain) {
  SetFlatRings(Data(), 1.0);
  Data().Set(CORVANE_GRADIENT, ConstantGradient({0.8, 0.4, 0.2}));
  Prepared prepared(*shader_, Prep());
  host_.GetFaults().gradientPrepareFails = true;
  ExpectColour(Sample(), {0, 0, 0}, 0);
  host_.GetFaults().gradientPrepareFails = false;
  ExpectColour(Sample(), {0.8, 0.4, 0.2}, 1e-12);
}

// ---- The sample record -------------------------------------------------------------------------

sdk::Sample MakeRecord() {
  sdk::Sample sample;
  sample.p = {0.7, 0.2, 3.0};
  sample.flags = 0x1C5;
  sample.threadIndex = 3;
  sample.time = 1.25;
  sample.delta = {0.01, 0.02, 0.0};
  return sample;
}

void ExpectSameButPosition(const sdk::Sample& a, const sdk::Sample& b) {
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.threadIndex, b.threadIndex);
  EXPECT_EQ(a.time, b.time);
  EXPECT_TRUE(SameBits(a.delta, b.delta));
}

TEST_F(SamplingTest, WithAChildTheRecordKeepsTheTransformedPoint) {
  Data().Set(CORVANE_ROTATION, 0.4);
  Data().Set(CORVANE_NOISE_AMOUNT, 1.0);  // the pull does not reach the record
  Prepared prepared(*shader_, Prep());
  const sdk::Sample before = MakeRecord();
  sdk::Sample sample = before;
  Output(*shader_, sample);
  const double x = before.p.x - 0.5;
  const double y = before.p.y - 0.5;
  EXPECT_NEAR(sample.p.x, 0.5 + std::cos(0.4) * x + std::sin(0.4) * y, 1e-15);
  EXPECT_NEAR(sample.p.y, 0.5 - std::sin(0.4) * x + std::cos(0.4) * y, 1e-15);
  EXPECT_EQ(sample.p.z, 0.0);
  ExpectSameButPosition(sample, before);
}

TEST_F(RenderTest, WithoutAChildTheRecordIsUntouched) {
  host_.GetFaults().unallocatableTypes.insert(sdk::kNoiseShaderType);
  host::PluginShader& shader = AddShader();
  shader.Data().Set(CORVANE_ROTATION, 0.4);
  Prepared prepared(shader, Prep());
  const sdk::Sample before = MakeRecord();
  sdk::Sample sample = before;
  const sdk::Vec3 colour = Output(shader, sample);
  EXPECT_TRUE(SameBits(sample.p, before.p));
  ExpectSameButPosition(sample, before);
  EXPECT_GT(colour.x + colour.y + colour.z, 0.0) << "an undistorted pattern still renders";
}

// ---- Distortion by the child -------------------------------------------------------------------

// With noise scale 0 the child's field is constant, so every sample sees the same colour n.
class DistortionTest : public SamplingTest {
 protected:
  void SetUp() override {
    SamplingTest::SetUp();
    if (HasFatalFailure()) return;
    host::NoiseSettings settings;
    settings.type = host::kNoiseValue;
    settings.scale = 0.0;
    settings.seed = 665;
    settings.channels = host::kNoiseChannelsIndependent;
    n_ = host::NoiseField(settings).Sample({0.0, 0.0, 0.0});
    ASSERT_GT(std::fabs(n_.x - 0.5), 0.05) << "the pull must be visible";
    ASSERT_GT(std::fabs(n_.x - n_.y), 0.05);

    host::Container& data = Data();
    data.Set(CORVANE_NOISE_TYPE, host::kNoiseValue);
    data.Set(CORVANE_NOISE_SCALE, 0.0);
    data.Set(CORVANE_NOISE_SEED, 665);
    // One ring out to 0.5 with softness 1: the ring value rises linearly with the radius,
    // 1 - (0.5 - r) / 0.5001, so each sample shows how far from the centre its point was pulled.
    data.Set(CORVANE_RING1_ENABLE, true);
    data.Set(CORVANE_RING1_VALUE, 1.0);
    data.Set(CORVANE_RING1_WIDTH, 1.0);
    data.Set(CORVANE_RING1_SOFTNESS, 1.0);
    data.Set(CORVANE_RING2_ENABLE, false);
    data.Set(CORVANE_GRADIENT, ConstantGradient({1.0, 1.0, 1.0}));
  }

  sdk::Vec3 n_;
};

TEST_F(DistortionTest, PullsEachCoordinateTowardsTheChildColour) {
  const struct {
    double amount, strengthU, strengthV;
  } weights[] = {{1, 1, 0}, {1, 0, 1}, {0.5, 1, 1}, {1, 0.5, 2}, {0, 1, 1}};
  const sdk::Vec3 points[] = {{0.5, 0.5, 0.0}, {0.35, 0.62, 0.0}, {0.6, 0.3, 2.0}};
  for (const auto& w : weights) {
    Data().Set(CORVANE_NOISE_AMOUNT, w.amount);
    Data().Set(CORVANE_NOISE_STRENGTH_U, w.strengthU);
    Data().Set(CORVANE_NOISE_STRENGTH_V, w.strengthV);
    Prepared prepared(*shader_, Prep());
    for (const sdk::Vec3& p : points) {
      const double wu = w.amount * w.strengthU;
      const double wv = w.amount * w.strengthV;
      const double x = wu * (n_.x - p.x) + p.x;
      const double y = wv * (n_.y - p.y) + p.y;
      const double r = std::hypot(0.5 - x, 0.5 - y);
      const double want = r > 0.5 ? 0.0 : 1.0 - (0.5 - r) / 0.5001;
      SCOPED_TRACE("weights " + std::to_string(wu) + ", " + std::to_string(wv) + " at (" +
                   std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
      ExpectColour(Output(*shader_, p.x, p.y, p.z), {want, want, want}, 1e-12);
    }
  }
}

}  // namespace
}  // namespace corvane::testing
