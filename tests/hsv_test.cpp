// The RGB <-> HSV conversions behind the saturation control.
#include "hsv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace corvane {
namespace {

using sdk::Vec3;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kRounding = 1e-12;

std::string Show(const Vec3& v) {
  std::ostringstream os;
  os << std::setprecision(17) << "(" << v.x << ", " << v.y << ", " << v.z << ")";
  return os.str();
}

void ExpectTriple(const Vec3& got, const Vec3& expected, double tolerance) {
  SCOPED_TRACE(::testing::Message()
               << "expected " << Show(expected) << " +- " << tolerance << ", got " << Show(got));
  if (tolerance == 0.0) {
    EXPECT_EQ(got.x, expected.x);
    EXPECT_EQ(got.y, expected.y);
    EXPECT_EQ(got.z, expected.z);
  } else {
    EXPECT_NEAR(got.x, expected.x, tolerance);
    EXPECT_NEAR(got.y, expected.y, tolerance);
    EXPECT_NEAR(got.z, expected.z, tolerance);
  }
}

struct Case {
  std::string what;
  Vec3 in;
  Vec3 expected;
  double tolerance;  // 0: exact
};

// Exact rows are those whose arithmetic involves no rounding (or, for the near-grey rows, none
// at all: the smallest component is returned as it is).
const std::vector<Case> kToHsv = {
    {"black", {0, 0, 0}, {0, 0, 0}, 0.0},
    {"no positive component", {-1, -2, -3}, {0, 0, 0}, 0.0},
    {"white", {1, 1, 1}, {0, 0, 1}, 0.0},
    {"near grey keeps its smallest component", {1, 0.9995, 1}, {0, 0, 0.9995}, 0.0},
    {"saturation 0.0009 is grey", {1, 0.9991, 0.9991}, {0, 0, 0.9991}, 0.0},
    {"saturation just above 0.001 is a colour", {1, 0.999, 0.999}, {0, 1 - 0.999, 1}, 1e-15},
    {"red", {1, 0, 0}, {0, 1, 1}, 0.0},
    {"green", {0, 1, 0}, {1.0 / 3, 1, 1}, kRounding},
    {"blue", {0, 0, 1}, {2.0 / 3, 1, 1}, kRounding},
    {"red over green", {1, 1, 0}, {1.0 / 6, 1, 1}, kRounding},
    {"green over blue", {0, 1, 1}, {0.5, 1, 1}, 0.0},
    {"red over blue, hue lifted by 1", {1, 0, 1}, {5.0 / 6, 1, 1}, kRounding},
    {"blue largest", {0.2, 0.4, 0.6}, {7.0 / 12, 2.0 / 3, 0.6}, kRounding},
    {"negative component", {1, -1, 0}, {11.0 / 12, 2, 1}, kRounding},
    {"hue just below 0 rounds to 1", {1, 0.5, 0.5000000000000001}, {1, 0.5, 1}, 0.0},
};

const std::vector<Case> kToRgb = {
    {"grey ignores the hue", {0.3, 0.0005, 0.7}, {0.7, 0.7, 0.7}, 0.0},
    {"grey ignores a NaN hue", {kNaN, 0.0005, 0.7}, {0.7, 0.7, 0.7}, 0.0},
    {"just below 0.001 is grey", {0.4, std::nextafter(0.001, 0.0), 0.6}, {0.6, 0.6, 0.6}, 0.0},
    {"saturation 0.001 is a colour", {0, 0.001, 1}, {1, 0.999, 0.999}, 1e-15},
    {"hue 1 is hue 0", {1, 1, 1}, {1, 0, 0}, 0.0},
    {"cyan", {0.5, 1, 1}, {0, 1, 1}, 0.0},
    {"yellow", {1.0 / 6, 1, 1}, {1, 1, 0}, kRounding},
    {"blue, half saturated", {2.0 / 3, 0.5, 0.8}, {0.4, 0.4, 0.8}, kRounding},
    {"hue just above 1 is sector 6, read as sector 0",
     {1.0000000000000002, 1, 1},
     {1, 0, 0},
     1e-14},
    {"hue 1.2 uses the sector-0 row", {1.2, 1, 1}, {1, 0.2, 0}, kRounding},
    {"hue -0.1 uses the sector-0 row", {-0.1, 1, 1}, {1, 0.4, 0}, kRounding},
    // Far beyond an int's range the fraction is 0, so the sector-0 row gives (v, p, p).
    {"huge hue", {1e300, 1, 1}, {1, 0, 0}, 0.0},
    {"huge negative hue", {-1e300, 0.5, 1}, {1, 0.5, 0.5}, 0.0},
};

class HsvFromRgbTest : public ::testing::TestWithParam<Case> {};
class RgbFromHsvTest : public ::testing::TestWithParam<Case> {};

TEST_P(HsvFromRgbTest, Converts) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.what + ", from " + Show(c.in));
  ExpectTriple(HsvFromRgb(c.in), c.expected, c.tolerance);
}

TEST_P(RgbFromHsvTest, Converts) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.what + ", from " + Show(c.in));
  ExpectTriple(RgbFromHsv(c.in), c.expected, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, HsvFromRgbTest, ::testing::ValuesIn(kToHsv),
                         testing::NamedByWhat());
INSTANTIATE_TEST_SUITE_P(Cases, RgbFromHsvTest, ::testing::ValuesIn(kToRgb),
                         testing::NamedByWhat());

// A hue that is not a number has no sector and no fraction: the sector-0 row with a NaN t.
TEST(RgbFromHsvTest, NonFiniteHueTakesTheSectorZeroRow) {
  for (const double h : {kNaN, kInf, -kInf}) {
    const Vec3 c = RgbFromHsv({h, 0.75, 0.8});
    SCOPED_TRACE(::testing::Message() << "hue " << h << " gives " << Show(c));
    EXPECT_EQ(c.x, 0.8);
    EXPECT_TRUE(std::isnan(c.y));
    EXPECT_EQ(c.z, (1 - 0.75) * 0.8);
  }
}

// On a grid of twentieths a colour is either exactly grey or has a saturation of at least 0.05,
// so every colour must come back as it went in: greys at their (single) component.
TEST(HsvRoundTripTest, GridComesBackUnchanged) {
  for (int ri = 0; ri <= 20; ++ri) {
    for (int gi = 0; gi <= 20; ++gi) {
      for (int bi = 0; bi <= 20; ++bi) {
        const Vec3 in{ri / 20.0, gi / 20.0, bi / 20.0};
        const Vec3 hsv = HsvFromRgb(in);
        SCOPED_TRACE("colour " + Show(in) + " via " + Show(hsv));
        ASSERT_GE(hsv.x, 0.0);
        ASSERT_LE(hsv.x, 1.0);
        ExpectTriple(RgbFromHsv(hsv), in, kRounding);
      }
    }
  }
}

TEST(HsvRoundTripTest, NearGreyComesBackAsItsSmallestComponent) {
  const std::vector<Vec3> nearGrey = {
      {1, 0.9995, 1}, {0.5, 0.4999, 0.49996}, {0.2, 0.20001, 0.19985}, {0.9991, 1, 0.9995}};
  for (const Vec3& in : nearGrey) {
    const double lo = std::fmin(in.x, std::fmin(in.y, in.z));
    SCOPED_TRACE("colour " + Show(in));
    ExpectTriple(RgbFromHsv(HsvFromRgb(in)), {lo, lo, lo}, 0.0);
  }
}

TEST(HsvRoundTripTest, HueRoundedToOneComesBackAsRed) {
  const Vec3 hsv = HsvFromRgb({1, 0.5, 0.5000000000000001});
  ASSERT_EQ(hsv.x, 1.0);
  ExpectTriple(RgbFromHsv(hsv), {1, 0.5, 0.5}, 0.0);
}

}  // namespace
}  // namespace corvane
