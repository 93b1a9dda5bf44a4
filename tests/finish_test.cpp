// The finishing of a sample: contrast, brightness, saturation and the exponent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ring_profile.h"

namespace corvane {
namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The exponent 1 skips pow; that must not change a single bit, whatever the colour.
TEST(FinishColor, ExponentOneGivesExactlyWhatPowGives) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {0.0, -0.0, 1e-300, 0.1, 0.3333333333333333, 0.5, 0.9999999999999999,
                           1.0, 1.5, 7.25, 1e300, inf, -0.2, nan};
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

}  // namespace
}  // namespace corvane
