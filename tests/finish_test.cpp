// The finishing of a sample: contrast, brightness, saturation and the exponent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "color_finish.h"
#include "hsv.h"
#include "ring_profile.h"

namespace corvane {
namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The exponent 1 skips pow; that must not change a single bit, whatever the colour.
TEST(FinishColor, ExponentOneGivesExactlyWhatPowGives) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {
      0.0,   -0.0, 1e-300, 0.1, 0.3333333333333333, 0.5, 0.9999999999999999, 1.0, 1.5, 7.25,
      1e300, inf,  -0.2,   nan};
  for (double r : values) {
    for (double g : {0.0, 0.4, 1.2}) {
      for (const Tone tone : {Tone{0.0, 0.0, 0.0, 1.0}, Tone{0.1, 1.0, -0.5, 1.0}}) {
        const sdk::Vec3 finished = FinishColor({r, g, 0.2}, tone);
        // The colour before the exponent, with pow(·, 1) applied to it.
        const sdk::Vec3 rgb = AdjustColor({r, g, 0.2}, tone);
        SCOPED_TRACE(testing::Message()
                     << "r " << r << " g " << g << " contrast " << tone.contrast);
        EXPECT_TRUE(SameBits(finished.x, std::pow(rgb.x, 1.0)));
        EXPECT_TRUE(SameBits(finished.y, std::pow(rgb.y, 1.0)));
        EXPECT_TRUE(SameBits(finished.z, std::pow(rgb.z, 1.0)));
      }
    }
  }
}

TEST(FinishColor, OtherExponentsUsePow) {
  const sdk::Vec3 f = FinishColor({0.8, 0.4, 0.2}, {0.1, 0.0, 0.0, 2.0});
  EXPECT_NEAR(f.x, 0.81, 1e-12);
  EXPECT_NEAR(f.y, 0.25, 1e-12);
  EXPECT_NEAR(f.z, 0.09, 1e-12);
  const sdk::Vec3 white = FinishColor({0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(white.x, 1.0);
  EXPECT_EQ(white.y, 1.0);
  EXPECT_EQ(white.z, 1.0);
}

// The saturation step keeps its promise for every colour without NaN: the result lies in
// [0, largest component of the adjusted colour], never NaN, whatever the tone. Tiny largest
// components beside negative ones (an infinite saturation), infinite components and differences
// that overflow all used to give NaN.
TEST(AdjustColor, StaysWithinZeroAndTheLargestComponent) {
  const double inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  std::vector<double> values;
  for (double v :
       {5e-324, 1e-310, 1e-300, 1e-17, 0.1, 0.5, 0.9995, 1.0, 2.0, 1e154, 1e300, big, inf}) {
    values.push_back(v);
    values.push_back(-v);
  }
  values.push_back(0.0);
  values.push_back(-0.0);
  long long checked = 0;
  for (const double saturation : {-1e300, -2.0, -1.0, -0.5, 0.0, 1e-300, 0.5, 3.0}) {
    for (const double brightness : {0.0, 5e-324, -0.5, 1e308}) {
      for (const double contrast : {0.0, -1.0, 1e308}) {
        const Tone tone{brightness, contrast, saturation, 1.0};
        const double k = 1.0 + contrast;
        for (double r : values) {
          for (double g : values) {
            for (double b : values) {
              const double a[] = {((r - 0.5) * k + 0.5) + brightness,
                                  ((g - 0.5) * k + 0.5) + brightness,
                                  ((b - 0.5) * k + 0.5) + brightness};
              if (std::isnan(a[0]) || std::isnan(a[1]) || std::isnan(a[2])) continue;
              const double top = std::max({a[0], a[1], a[2], 0.0});
              const sdk::Vec3 f = AdjustColor({r, g, b}, tone);
              ++checked;
              for (const double c : {f.x, f.y, f.z}) {
                if (c >= 0.0 && c <= top) continue;
                ADD_FAILURE() << "A (" << a[0] << ", " << a[1] << ", " << a[2] << ") saturation "
                              << saturation << ": F (" << f.x << ", " << f.y << ", " << f.z << ")";
                return;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 100000);
}

// Colours the plain conversions cannot take come out as the nearest finite colour would.
TEST(AdjustColor, ExtremeColoursTakeTheNearestFiniteResult) {
  const double inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  const double tiny = 5e-324;
  struct Case {
    const char* what;
    sdk::Vec3 m;  // each component 0, -0.5 or beyond 1e300, so that ((m - 0.5) + 0.5) is m
    double brightness;
    double saturation;
    sdk::Vec3 expected;
  };
  const Case cases[] = {
      // A = (tiny, -0.5, -0.5): an infinite saturation, clamped to 1 as any large one is...
      {"tiny maximum beside negative ones", {0.0, -0.5, -0.5}, tiny, 0.0, {tiny, 0.0, 0.0}},
      // ... and saturation -1 makes it grey at its largest component, as for every finite one.
      {"the same made grey", {0.0, -0.5, -0.5}, tiny, -1.0, {tiny, tiny, tiny}},
      {"the same below -1", {0.0, -0.5, -0.5}, tiny, -3.0, {tiny, tiny, tiny}},
      {"infinite red", {inf, 0.0, 0.0}, 0.0, 0.0, {big, 0.0, 0.0}},
      {"infinite white", {inf, inf, inf}, 0.0, 0.0, {big, big, big}},
      {"infinite yellow over minus infinite blue", {inf, inf, -inf}, 0.0, 0.0, {big, big, 0.0}},
      // The span overflows: the hue is taken from half the colour.
      {"span beyond the largest double", {1e308, 1e308, -1e308}, 0.0, 0.0, {1e308, 1e308, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const sdk::Vec3 f = AdjustColor(c.m, {c.brightness, 0.0, c.saturation, 1.0});
    EXPECT_EQ(f.x, c.expected.x);
    EXPECT_EQ(f.y, c.expected.y);
    EXPECT_EQ(f.z, c.expected.z);
  }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

bool SameVec(const sdk::Vec3& a, const sdk::Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What InitRender plans gives the plain functions' bits for every input: a grid of colours and
// tones over signed zeros, denormals, the largest doubles, infinities, NaN, grey and near-grey
// colours, hues at each sector's edge, and saturations at 0, 1 and beyond.
TEST(PlannedFinish, GivesThePlainFinishsBitsOverEdgeValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double big = std::numeric_limits<double>::max();
  const double components[] = {0.0, -0.0, tiny, -tiny, 1e-310, 0.2,     0.5,  0.9995,
                               1.0, 1.5,  -0.1, -1.0,  big,    -big,    inf,  -inf,
                               nan, 0.4,  0.25, 0.8,   1e300,  -1e-300, 0.75, 0.5000000000000001};
  const double tones[] = {0.0, -0.0, 1.0, -1.0, 0.1, 2.0, tiny, 1e300, -0.5};
  const double saturations[] = {0.0, 1.0, -1.0, -0.0, 0.5, 2.0, tiny, 1e300, -1e300, inf, nan};
  const double gammas[] = {1.0, 2.0, 0.0, 0.5};
  long long compared = 0;
  int wrong = 0;
  for (const double saturation : saturations) {
    for (const double contrast : tones) {
      for (const double brightness : {0.0, -0.0, 0.1, -0.3, 1.0}) {
        const Tone tone{brightness, contrast, saturation, gammas[compared % 4]};
        const FinishPlan plan = PlanFinish(tone);
        for (const double r : components) {
          for (const double g : components) {
            for (const double b : {0.0, 0.2, 1.0, -0.5, nan, inf, r, g}) {
              const sdk::Vec3 m{r, g, b};
              ++compared;
              if (SameVec(FinishPlanned(m, plan), FinishColor(m, tone))) continue;
              if (++wrong < 5) {
                ADD_FAILURE() << "colour " << r << " " << g << " " << b << ", contrast " << contrast
                              << ", brightness " << brightness << ", saturation " << saturation;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << compared;
}

// The planned ring table gives EvaluateRings' bits at every radius, for tables with zero and
// negative widths, hard and soft rings, spreads of 0 and beyond, and an empty table.
TEST(PlannedRings, GiveTheTablesBitsAtEveryRadius) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double widths[] = {0.2, 0.0, -0.1, 1e-310, 1.0};
  const double softnesses[] = {1.0, 0.0, 0.5, -0.5};
  const double spreads[] = {1.0, 0.0, 2.0, -1.0};
  const double values[] = {1.0, 0.5, -0.4, 1e300, 0.0};
  int wrong = 0;
  for (int layers = 0; layers <= 4; ++layers) {
    for (int variant = 0; variant < 40; ++variant) {
      std::vector<RingRecord> table{{0.0, 0.0, 0.0, 0.0}};
      double radius = 0.0;
      const double scale = variant % 3 == 0 ? 0.0 : 1.0 + variant % 2;
      for (int n = 0; n < layers; ++n) {
        const int i = variant + n * 7;
        table.push_back(NextRing(radius, values[i % 5], widths[(i / 2) % 5], softnesses[i % 4],
                                 spreads[(i / 3) % 4], scale));
      }
      const RingPlan plan = PlanRings(table.data(), static_cast<int>(table.size()), scale);
      for (int k = -10; k <= 600; ++k) {
        for (const double r : {k / 1000.0, std::nextafter(k / 1000.0, 1.0), nan}) {
          const double want = EvaluateRings(table.data(), static_cast<int>(table.size()), scale, r);
          const double got = EvaluatePlanned(plan, r);
          if (std::memcmp(&want, &got, sizeof want) != 0 && ++wrong < 5) {
            ADD_FAILURE() << layers << " layers, variant " << variant << ", r " << r << ": " << got
                          << " instead of " << want;
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(EvaluatePlanned(PlanRings(nullptr, 0, 1.0), 0.2), 0.0);
}

}  // namespace
}  // namespace corvane
