// The ring table evaluation on tables built the way render preparation builds them.
#include "ring_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace corvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Results that are not exact must still agree with the closed form to a few ulps of 0.5.
constexpr double kRounding = 1e-12;

struct Layer {
  double value;
  double width;
  double softness;
  double spread;
};

// The zero entry, then one entry per enabled layer with the radius accumulated.
std::vector<RingRecord> BuildTable(const std::vector<Layer>& layers, double ringScale) {
  std::vector<RingRecord> table{{0.0, 0.0, 0.0, 0.0}};
  double radius = 0.0;
  for (const Layer& layer : layers) {
    table.push_back(
        NextRing(radius, layer.value, layer.width, layer.softness, layer.spread, ringScale));
  }
  return table;
}

double Evaluate(const std::vector<RingRecord>& table, double ringScale, double r) {
  return EvaluateRings(table.data(), static_cast<int>(table.size()), ringScale, r);
}

struct RingCase {
  std::string what;
  std::vector<Layer> layers;  // enabled layers only
  double ringScale;
  double r;
  double expected;
  double tolerance;  // 0: exact
};

const std::vector<Layer> kOneWide = {{1.0, 1.0, 1.0, 1.0}};                    // r1 = 0.5
const std::vector<Layer> kTwo = {{1.0, 0.2, 1.0, 1.0}, {0.5, 0.2, 0.5, 1.0}};  // 0.1, 0.2
const std::vector<Layer> kSpreadHalf = {{1.0, 0.2, 1.0, 0.5}};                 // r1 = 0.1
const std::vector<Layer> kWidthZero = {
    {1.0, 0.2, 1.0, 1.0}, {0.5, 0.0, 1.0, 1.0}, {0.8, 0.2, 1.0, 1.0}};  // 0.1, 0.1, 0.2
const std::vector<Layer> kSpreadZero = {{1.0, 0.2, 1.0, 0.0}};          // r1 = 0.1

const double kAbove = std::nextafter(0.5, 1.0);

// Expected values are the closed forms of the ramp and fade lines, e.g. a softness-1 ring from 0
// to r1 ramps with t = (r1 + 0.0001 - (r1 - r)) / (r1 + 0.0001).
const std::vector<RingCase> kCases = {
    {"one wide layer, centre", kOneWide, 1.0, 0.0, 0.0001 / 0.5001, kRounding},
    {"one wide layer, half way", kOneWide, 1.0, 0.25, 0.2501 / 0.5001, kRounding},
    {"one wide layer, at its radius", kOneWide, 1.0, 0.5, 1.0, 0.0},
    {"one wide layer, just beyond the limit", kOneWide, 1.0, kAbove, 0.0, 0.0},
    {"one wide layer, far beyond the limit", kOneWide, 1.0, 0.7, 0.0, 0.0},
    {"one wide layer, infinite radius", kOneWide, 1.0, kInf, 0.0, 0.0},
    {"one wide layer, NaN radius", kOneWide, 1.0, kNaN, 0.0, 0.0},

    {"two layers, inside the first", kTwo, 1.0, 0.05, 0.0501 / 0.1001, kRounding},
    {"two layers, second ramp continued inwards", kTwo, 1.0, 0.1, 1.0 + 0.5 * 0.0499 / 0.0501,
     kRounding},
    {"two layers, second ramp start", kTwo, 1.0, 0.1499, 1.0, kRounding},
    {"two layers, second ramp middle", kTwo, 1.0, 0.175, 1.0 - 0.5 * 0.0251 / 0.0501, kRounding},
    {"two layers, at the outer radius", kTwo, 1.0, 0.2, 0.5, kRounding},
    {"two layers, fading", kTwo, 1.0, 0.3, 0.4, kRounding},
    {"two layers, at the limit", kTwo, 1.0, 0.5, 0.2, kRounding},
    {"two layers, beyond the limit", kTwo, 1.0, kAbove, 0.0, 0.0},

    {"spread 0.5, fade ends", kSpreadHalf, 1.0, 0.35, 0.0, kRounding},
    {"spread 0.5, past the fade end", kSpreadHalf, 1.0, 0.45, -0.4, kRounding},
    {"spread 0.5, at the limit", kSpreadHalf, 1.0, 0.5, -0.6, kRounding},
    {"spread 0.5, beyond the limit", kSpreadHalf, 1.0, kAbove, 0.0, 0.0},

    // A negative spread would fade inwards; the fade runs over 0.001 outwards instead.
    {"negative spread, half way through the short fade",
     {{1.0, 0.2, 1.0, -1.0}},
     1.0,
     0.1005,
     0.5,
     kRounding},
    {"negative spread, past the short fade", {{1.0, 0.2, 1.0, -1.0}}, 1.0, 0.102, -1.0, kRounding},

    {"width-0 layer, just inside the first ring", kWidthZero, 1.0, 0.0999, 0.1 / 0.1001, kRounding},
    {"width-0 layer, steps to its own value", kWidthZero, 1.0, 0.1, 0.5 + 0.3 * 0.0001 / 0.1001,
     kRounding},
    {"width-0 layer, next ring reaches its value", kWidthZero, 1.0, 0.2, 0.8, kRounding},

    {"all layers disabled, centre", {}, 1.0, 0.0, 0.0, 0.0},
    {"all layers disabled, middle", {}, 1.0, 0.3, 0.0, 0.0},
    {"all layers disabled, limit", {}, 1.0, 0.5, 0.0, 0.0},
    {"all layers disabled, NaN radius", {}, 1.0, kNaN, 0.0, 0.0},

    // A fade of zero length is a hard edge: the ring's value at its radius, 0 beyond.
    {"spread 0, just inside", kSpreadZero, 1.0, std::nextafter(0.1, 0.0), 1.0, kRounding},
    {"spread 0, at the radius", kSpreadZero, 1.0, 0.1, 1.0, 0.0},
    {"spread 0, just beyond", kSpreadZero, 1.0, std::nextafter(0.1, 1.0), 0.0, 0.0},
    {"spread 0, at the limit", kSpreadZero, 1.0, 0.5, 0.0, 0.0},
    // Scale 0 puts every ring at the centre with no fade: only the centre itself is lit, by the
    // outermost ring.
    {"ring scale 0, centre", kTwo, 0.0, 0.0, 0.5, 0.0},
    {"ring scale 0, off centre", kTwo, 0.0, 1e-300, 0.0, 0.0},
    {"ring scale 0, middle", kTwo, 0.0, 0.25, 0.0, 0.0},
    // Half a denormal of fade: 1 / length overflows, and the edge is as hard as a zero one.
    {"subnormal fade, at the radius", {{0.7, 0.0, 1.0, 1e-323}}, 1.0, 0.0, 0.7, 0.0},
    {"subnormal fade, beyond", {{0.7, 0.0, 1.0, 1e-323}}, 1.0, 0.1, 0.0, 0.0},
    // An infinite spread never fades; the line would be 0 * infinity.
    {"infinite spread, beyond the ring", {{0.7, 0.2, 1.0, kInf}}, 1.0, 0.3, 0.7, 0.0},
    {"infinite spread, inside the ring",
     {{0.7, 0.2, 1.0, kInf}},
     1.0,
     0.05,
     0.7 * 0.0501 / 0.1001,
     kRounding},
    {"NaN spread is a hard edge, at the radius", {{0.7, 0.2, 1.0, kNaN}}, 1.0, 0.1, 0.7, 0.0},
    {"NaN spread is a hard edge, beyond", {{0.7, 0.2, 1.0, kNaN}}, 1.0, 0.3, 0.0, 0.0},
    {"NaN softness steps to the ring's value", {{0.7, 0.2, kNaN, 1.0}}, 1.0, 0.05, 0.7, 0.0},
};

class RingTableTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingTableTest, MatchesClosedForm) {
  const RingCase& c = GetParam();
  const std::vector<RingRecord> table = BuildTable(c.layers, c.ringScale);
  const double got = Evaluate(table, c.ringScale, c.r);
  SCOPED_TRACE(::testing::Message() << std::setprecision(17) << c.what << ": r = " << c.r
                                    << ", ringScale = " << c.ringScale << ", expected "
                                    << c.expected << " +- " << c.tolerance << ", got " << got);
  ASSERT_TRUE(std::isfinite(got));
  if (c.tolerance == 0.0) {
    EXPECT_EQ(got, c.expected);
  } else {
    EXPECT_NEAR(got, c.expected, c.tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RingTableTest, ::testing::ValuesIn(kCases), testing::NamedByWhat());

TEST(NextRingTest, AccumulatesHalfWidthsTimesScale) {
  double radius = 0.0;
  const RingRecord first = NextRing(radius, 0.3, 0.5, 0.25, 0.6, 1.0);
  const RingRecord second = NextRing(radius, 0.9, 0.5, 1.0, 0.7, 1.0);
  EXPECT_EQ(first.value, 0.3);
  EXPECT_EQ(first.radius, 0.25);
  EXPECT_EQ(first.hardness, 0.75);
  EXPECT_EQ(first.spread, 0.6);
  EXPECT_EQ(second.radius, 0.5);
  EXPECT_EQ(second.hardness, 0.0);
  EXPECT_EQ(radius, 0.5);

  double scaled = 0.0;
  EXPECT_EQ(NextRing(scaled, 1.0, 0.5, 1.0, 1.0, 2.0).radius, 0.5);
}

// A negative softness can make the ramp's width (r1 - r0) * (1 - k) + 0.0001 round to exactly 0;
// the ramp is then a step, so the whole ring holds its own value.
TEST(RingTableTest, ZeroWidthRampHoldsTheRingValue) {
  const double softness = -0.0004;
  const std::vector<RingRecord> table = BuildTable({{0.8, 0.5, softness, 1.0}}, 1.0);
  const RingRecord& ring = table[1];
  const double inner = ((ring.radius - 0.0) * ring.hardness + 0.0) - 0.0001;
  ASSERT_EQ(ring.radius - inner, 0.0) << "the table no longer has a ramp of zero width";

  for (const double r : {0.0, 0.1, 0.2, std::nextafter(0.25, 0.0)}) {
    SCOPED_TRACE(::testing::Message() << std::setprecision(17) << "r = " << r);
    EXPECT_EQ(Evaluate(table, 1.0, r), 0.8);
  }
  // From the ring's radius the fade (0.5 long) takes over as usual: t is exactly 0 there.
  EXPECT_EQ(Evaluate(table, 1.0, 0.25), 0.8);
  EXPECT_NEAR(Evaluate(table, 1.0, 0.5), 0.8 * 0.5, kRounding);
}

TEST(RingTableTest, EmptyTableGivesZero) {
  const RingRecord unused{0.9, 0.4, 0.0, 1.0};
  for (const double r : {0.0, 0.25, 0.5, 0.75, kNaN}) {
    SCOPED_TRACE(::testing::Message() << "r = " << r);
    EXPECT_EQ(EvaluateRings(nullptr, 0, 1.0, r), 0.0);
    EXPECT_EQ(EvaluateRings(&unused, 0, 1.0, r), 0.0);
  }
}

// When storage ran out before the zero entry, the first ring sits where the zero entry belongs
// and is taken for it.
TEST(RingTableTest, FirstEntryIsTakenAsTheZeroEntry) {
  const RingRecord ringOnly{0.6, 0.5, 0.0, 1.0};
  for (const double r : {0.0, 0.3, 0.5, 0.75, kNaN}) {
    SCOPED_TRACE(::testing::Message() << "r = " << r);
    EXPECT_EQ(EvaluateRings(&ringOnly, 1, 1.0, r), 0.6);
  }
}

}  // namespace
}  // namespace corvane
