// The host's gradient: lookups at and between knots, every interpolation, bias, brightness,
// mode, hostile positions, copies, and the reference counts of the render data, also from many
// threads at once.
#include "corvane/host/gradient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using corvane::host::GradientData;
using corvane::host::kGradientDataMode;
using corvane::host::kInterpolationCubic;
using corvane::host::kInterpolationLinear;
using corvane::host::kInterpolationSmooth;
using corvane::host::kInterpolationStep;
using corvane::host::RenderData;
using corvane::sdk::GradientKnot;
using corvane::sdk::Int32;
using corvane::sdk::Vec3;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

GradientKnot Knot(Vec3 col, double pos, Int32 interpolation = kInterpolationLinear,
                  double bias = 0.5, double brightness = 1.0) {
  GradientKnot knot;
  knot.col = col;
  knot.brightness = brightness;
  knot.pos = pos;
  knot.bias = bias;
  knot.interpolation = interpolation;
  return knot;
}

void Fill(GradientData& gradient, std::initializer_list<GradientKnot> knots) {
  for (const GradientKnot& knot : knots) gradient.InsertKnot(knot);
}

// The shader's default: mode 0, five smooth knots.
void FillDefault(GradientData& gradient) {
  gradient.SetData(kGradientDataMode, 0);
  Fill(gradient, {Knot({0.098, 0.0, 0.42}, 0.0, kInterpolationSmooth),
                  Knot({0.52, 0.04, 0.47}, 0.25, kInterpolationSmooth),
                  Knot({0.14, 0.39, 0.86}, 0.5, kInterpolationSmooth),
                  Knot({0.75, 0.5, 0.55}, 0.75, kInterpolationSmooth),
                  Knot({0.59, 0.3, 0.83}, 1.0, kInterpolationSmooth)});
}

Vec3 Lookup(const GradientData& gradient, double t) {
  RenderData* data = gradient.Prepare();
  const Vec3 col = data->Calc(t);
  data->Release();
  return col;
}

Vec3 Grey(double v) { return {v, v, v}; }
Vec3 Mid(const Vec3& a, const Vec3& b) {
  return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5};
}

testing::AssertionResult Near(const Vec3& actual, const Vec3& expected, double tolerance) {
  if (std::abs(actual.x - expected.x) <= tolerance &&
      std::abs(actual.y - expected.y) <= tolerance &&
      std::abs(actual.z - expected.z) <= tolerance) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "got (" << actual.x << ", " << actual.y << ", " << actual.z << "), expected ("
         << expected.x << ", " << expected.y << ", " << expected.z << ") within " << tolerance;
}

testing::AssertionResult Same(const Vec3& actual, const Vec3& expected) {
  return Near(actual, expected, 0.0);
}

TEST(Gradient, DefaultGradientGivesEachKnotsColourAtItsPosition) {
  GradientData gradient;
  FillDefault(gradient);
  ASSERT_EQ(gradient.Knots().size(), 5u);
  EXPECT_EQ(gradient.GetData(kGradientDataMode, -1), 0);
  for (const GradientKnot& knot : gradient.Knots()) {
    SCOPED_TRACE(knot.pos);
    EXPECT_TRUE(Same(Lookup(gradient, knot.pos), knot.col));
  }
  // Halfway between two smooth knots is halfway between their colours.
  EXPECT_TRUE(Near(Lookup(gradient, 0.125), {0.309, 0.02, 0.445}, 1e-15));
}

// Two knots, black at 0 and (1, 2, 4) at 1, so t is the segment fraction and the colour is the
// right knot's weight times (1, 2, 4).
TEST(Gradient, EachInterpolationWeighsTheSegmentEnds) {
  struct Case {
    Int32 code;
    double t;
    double weight;
  };
  const Case cases[] = {
      {kInterpolationStep, 0.5, 0.0},
      {kInterpolationStep, 0.999, 0.0},
      {kInterpolationStep, 1.0, 1.0},
      {kInterpolationLinear, 0.25, 0.25},
      {kInterpolationLinear, 0.5, 0.5},
      {kInterpolationSmooth, 0.25, 0.15625},  // 0.25^2 (3 - 0.5)
      {kInterpolationSmooth, 0.5, 0.5},
      {kInterpolationSmooth, 0.75, 0.84375},
      // Catmull-Rom with the end knots repeated: (f + 3f^2 - 2f^3) / 2.
      {kInterpolationCubic, 0.25, 0.203125},
      {kInterpolationCubic, 0.5, 0.5},
      {9, 0.25, 0.25},  // unknown codes interpolate linearly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " t " << c.t);
    GradientData gradient;
    Fill(gradient, {Knot({0.0, 0.0, 0.0}, 0.0, c.code), Knot({1.0, 2.0, 4.0}, 1.0, c.code)});
    EXPECT_TRUE(Near(Lookup(gradient, c.t), {c.weight, 2.0 * c.weight, 4.0 * c.weight}, 1e-15));
  }
}

TEST(Gradient, CubicFollowsTheNeighbourKnots) {
  struct Case {
    double values[4];  // grey levels at 0, 0.25, 0.5 and 0.75
    double expected;   // at 0.375, the middle of the segment from 0.25 to 0.5
  };
  const Case cases[] = {
      {{0.0, 1.0, 2.0, 3.0}, 1.5},      // evenly spaced values stay on their line
      {{1.0, 0.0, 0.0, 0.0}, -0.0625},  // (-p0 + 9 p1 + 9 p2 - p3) / 16: the left neighbour pulls
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    GradientData gradient;
    for (int i = 0; i < 4; ++i)
      gradient.InsertKnot(Knot(Grey(c.values[i]), 0.25 * i, kInterpolationCubic));
    EXPECT_TRUE(Near(Lookup(gradient, 0.375), Grey(c.expected), 1e-15));
  }
}

// Bias moves the half-way colour of the segment to the bias; grey 0 at 0 and grey 1 at 1.
TEST(Gradient, BiasMovesTheSegmentMidpoint) {
  struct Case {
    double bias;
    Int32 code;
    double t;
    double expected;
  };
  const Case cases[] = {
      {0.25, kInterpolationLinear, 0.25, 0.5}, {0.25, kInterpolationLinear, 0.5, 0.75},
      {0.75, kInterpolationLinear, 0.75, 0.5}, {0.75, kInterpolationLinear, 0.5, 0.25},
      {0.25, kInterpolationLinear, 0.0, 0.0},  {0.25, kInterpolationLinear, 1.0, 1.0},
      {0.25, kInterpolationSmooth, 0.25, 0.5}, {0.25, kInterpolationStep, 0.9, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bias " << c.bias << " code " << c.code << " t " << c.t);
    GradientData gradient;
    Fill(gradient, {Knot(Grey(0.0), 0.0, c.code, c.bias), Knot(Grey(1.0), 1.0, c.code)});
    EXPECT_TRUE(Near(Lookup(gradient, c.t), Grey(c.expected), 1e-12));
  }
}

TEST(Gradient, BiasOneHalfIsExactlyTheIdentity) {
  for (const Int32 code : {kInterpolationLinear, kInterpolationSmooth}) {
    GradientData gradient;
    Fill(gradient, {Knot(Grey(0.0), 0.0, code, 0.5), Knot(Grey(1.0), 1.0, code, 0.5)});
    for (const double f : {0.1, 0.23, 0.4, 0.61, 0.7, 0.999}) {
      SCOPED_TRACE(testing::Message() << "code " << code << " f " << f);
      const double weight = code == kInterpolationSmooth ? f * f * (3.0 - 2.0 * f) : f;
      EXPECT_EQ(Lookup(gradient, f).x, weight);
    }
  }
}

// Biases at or beyond the ends, or not a number, must still give colours between the knots'
// that never decrease along a segment from dark to bright.
TEST(Gradient, ExtremeBiasesStayFiniteAndMonotone) {
  const double biases[] = {0.0, 1.0, -3.0, 7.0, kNaN, kInf, 1e-300, 1.0 - 1e-16, 1e-7};
  for (const double bias : biases) {
    for (const Int32 code : {kInterpolationLinear, kInterpolationSmooth, kInterpolationCubic}) {
      SCOPED_TRACE(testing::Message() << "bias " << bias << " code " << code);
      GradientData gradient;
      Fill(gradient, {Knot(Grey(0.0), 0.0, code, bias), Knot(Grey(1.0), 1.0, code)});
      // Rounding may step back by an ulp where the curve is flat.
      double previous = 0.0;
      for (int i = 0; i <= 1999; ++i) {
        const double t = i < 1000 ? i * 1e-9 : (i - 999) / 1000.0;  // rising through [0, 1]
        const double v = Lookup(gradient, t).x;
        ASSERT_TRUE(v >= previous - 1e-15 && v <= 1.0 + 1e-15) << "t " << t << " gives " << v;
        previous = v;
      }
    }
  }
}

TEST(Gradient, BrightnessScalesTheKnotColour) {
  GradientData gradient;
  Fill(gradient, {Knot({0.2, 0.4, 0.6}, 0.0, kInterpolationLinear, 0.5, 2.0),
                  Knot({1.0, 1.0, 1.0}, 1.0, kInterpolationLinear, 0.5, 0.5)});
  EXPECT_TRUE(Same(Lookup(gradient, 0.0), {0.4, 0.8, 1.2}));
  EXPECT_TRUE(Same(Lookup(gradient, 1.0), {0.5, 0.5, 0.5}));
  EXPECT_TRUE(Near(Lookup(gradient, 0.5), {0.45, 0.65, 0.85}, 1e-15));
  // Knots() keeps what was inserted.
  EXPECT_EQ(gradient.Knots()[0].col.x, 0.2);
  EXPECT_EQ(gradient.Knots()[0].brightness, 2.0);
}

TEST(Gradient, ModeOneForcesLinearAndUnknownModesActLikeZero) {
  struct Case {
    Int32 mode;
    Int32 code;
    double weight;  // at a quarter of the segment
  };
  const Case cases[] = {
      {0, kInterpolationSmooth, 0.15625}, {1, kInterpolationSmooth, 0.25},
      {1, kInterpolationStep, 0.25},      {1, kInterpolationCubic, 0.25},
      {7, kInterpolationSmooth, 0.15625}, {7, kInterpolationStep, 0.0},
      {-1, kInterpolationStep, 0.0},
  };
  for (const Case& c : cases) {
    for (const bool modeFirst : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "mode " << c.mode << " code " << c.code << " set first " << modeFirst);
      GradientData gradient;
      if (modeFirst) {
        gradient.SetData(kGradientDataMode, 1 - c.mode);  // an entry set again is replaced
        gradient.SetData(kGradientDataMode, c.mode);
      }
      Fill(gradient, {Knot(Grey(0.0), 0.0, c.code), Knot(Grey(1.0), 1.0, c.code)});
      if (!modeFirst) gradient.SetData(kGradientDataMode, c.mode);
      EXPECT_EQ(gradient.GetData(kGradientDataMode, 99), c.mode);
      EXPECT_TRUE(Near(Lookup(gradient, 0.25), Grey(c.weight), 1e-15));
    }
  }
}

TEST(Gradient, AnyDoubleIsClampedAndNaNCountsAsZero) {
  const Vec3 first{0.1, 0.2, 0.3};
  const Vec3 last{0.7, 0.8, 0.9};
  GradientData gradient;
  Fill(gradient, {Knot(first, 0.2), Knot(last, 0.8)});
  struct Case {
    double t;
    Vec3 expected;
  };
  const Case cases[] = {
      {kNaN, first},
      {-kNaN, first},
      {-kInf, first},
      {kInf, last},
      {-1.0, first},
      {2.0, last},
      {1e308, last},
      {-0.0, first},
      {0.1, first},
      {0.2, first},
      {0.9, last},
      {0.8, last},
      {std::numeric_limits<double>::denorm_min(), first},
      {std::nextafter(1.0, 2.0), last},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_TRUE(Same(Lookup(gradient, c.t), c.expected));
  }
}

// The lookup written out plainly for knots at distinct positions in [0, 1], at brightness 1 and
// in mode 0: the segment's fraction divided out, the bias curve, then the interpolation.
Vec3 PlainLookup(const std::vector<GradientKnot>& knots, double t) {
  const std::size_t n = knots.size();
  t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
  std::size_t right = 0;
  while (right < n && knots[right].pos <= t) ++right;
  if (right == 0) return knots[0].col;
  if (right == n) return knots[n - 1].col;
  const GradientKnot& a = knots[right - 1];
  const GradientKnot& b = knots[right];
  if (a.interpolation == kInterpolationStep) return a.col;
  double f = (t - a.pos) / (b.pos - a.pos);
  if (a.bias != 0.5) f = f / ((1.0 / (1.0 - a.bias) - 2.0) * (1.0 - f) + 1.0);
  const auto mix = [&](double w) {
    const double g = 1.0 - w;
    return Vec3{a.col.x * g + b.col.x * w, a.col.y * g + b.col.y * w, a.col.z * g + b.col.z * w};
  };
  if (a.interpolation == kInterpolationSmooth) return mix(f * f * (3.0 - 2.0 * f));
  if (a.interpolation != kInterpolationCubic) return mix(f);
  const auto rom = [f](double p0, double p1, double p2, double p3) {
    const double c1 = p2 - p0;
    const double c2 = ((2.0 * p0 - 5.0 * p1) + 4.0 * p2) - p3;
    const double c3 = ((3.0 * p1 - p0) - 3.0 * p2) + p3;
    return 0.5 * (2.0 * p1 + f * (c1 + f * (c2 + f * c3)));
  };
  const Vec3& p0 = knots[right >= 2 ? right - 2 : 0].col;
  const Vec3& p3 = knots[right + 1 < n ? right + 1 : right].col;
  return {rom(p0.x, a.col.x, b.col.x, p3.x), rom(p0.y, a.col.y, b.col.y, p3.y),
          rom(p0.z, a.col.z, b.col.z, p3.z)};
}

// Segments whose width is a power of two (the default gradient's quarters, halves, 1/64) and
// segments whose width is not (thirds, tenths, a width just off a quarter) give the plain
// lookup's bits at every t, for every interpolation and with a bias.
TEST(Gradient, LookupsGiveThePlainFormulasBits) {
  const std::vector<std::vector<double>> spacings = {
      {0.0, 0.25, 0.5, 0.75, 1.0},
      {0.0, 0.5, 1.0},
      {0.25, 0.5},
      {0.0, 1.0 / 64, 1.0},
      {0.0, 1.0 / 3, 2.0 / 3, 1.0},
      {0.1, 0.2, 0.3, 0.7},
      {0.0, std::nextafter(0.25, 1.0), 0.5},
  };
  const Vec3 colours[] = {{0.098, 0.0, 0.42},
                          {0.52, 0.04, 0.47},
                          {0.14, 0.39, 0.86},
                          {0.75, 0.5, 0.55},
                          {0.59, 0.3, 0.83}};
  int wrong = 0;
  for (std::size_t set = 0; set < spacings.size(); ++set) {
    const std::vector<double>& positions = spacings[set];
    for (const Int32 code :
         {kInterpolationLinear, kInterpolationSmooth, kInterpolationCubic, kInterpolationStep}) {
      for (const double bias : {0.5, 0.3}) {
        std::vector<GradientKnot> knots;
        for (std::size_t i = 0; i < positions.size(); ++i) {
          knots.push_back(Knot(colours[i % 5], positions[i], code, bias));
        }
        GradientData gradient;
        gradient.SetKnots(knots);
        for (int k = -5; k <= 4101; ++k) {
          const double t = k / 4096.0;
          for (const double at : {t, std::nextafter(t, 2.0), std::nextafter(t, -1.0)}) {
            const Vec3 want = PlainLookup(knots, at);
            if (!Same(Lookup(gradient, at), want) && ++wrong < 5) {
              ADD_FAILURE() << "spacing " << set << " code " << code << " bias " << bias << " t "
                            << at;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Gradient, KnotPositionsOutsideTheRangeAreClampedLikeLookups) {
  GradientData gradient;
  Fill(gradient, {Knot(Grey(0.0), -5.0), Knot(Grey(1.0), 5.0), Knot(Grey(0.5), kNaN)});
  // The NaN knot sits at 0 after the one clamped there, so it is what t = 0 gives.
  EXPECT_TRUE(Same(Lookup(gradient, 0.0), Grey(0.5)));
  EXPECT_TRUE(Near(Lookup(gradient, 0.5), Grey(0.75), 1e-15));
  EXPECT_TRUE(Same(Lookup(gradient, 1.0), Grey(1.0)));
}

TEST(Gradient, ZeroKnotsAreBlackAndOneKnotIsItsColourEverywhere) {
  const double ts[] = {0.0, 0.3, 1.0, kNaN, kInf, -kInf};
  GradientData empty;
  for (const double t : ts) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(Same(Lookup(empty, t), {0.0, 0.0, 0.0}));
  }
  for (const Int32 code :
       {kInterpolationStep, kInterpolationLinear, kInterpolationSmooth, kInterpolationCubic}) {
    GradientData one;
    one.InsertKnot(Knot({0.3, 0.6, 0.9}, 0.4, code, 0.2, 1.0));
    for (const double t : ts) {
      SCOPED_TRACE(testing::Message() << "code " << code << " t " << t);
      EXPECT_TRUE(Same(Lookup(one, t), {0.3, 0.6, 0.9}));
    }
  }
}

TEST(Gradient, KnotsAtOnePositionTakeTheLastInsertedOfThem) {
  const Vec3 a{0.1, 0.0, 0.0};
  const Vec3 b{0.0, 0.2, 0.0};
  const Vec3 c{0.0, 0.0, 0.3};
  const Vec3 d{0.4, 0.4, 0.4};
  GradientData inner;
  Fill(inner, {Knot(a, 0.0), Knot(b, 0.5), Knot(c, 0.5), Knot(d, 1.0)});
  EXPECT_TRUE(Same(Lookup(inner, 0.5), c));
  EXPECT_TRUE(Near(Lookup(inner, 0.25), Mid(a, b), 1e-15));
  EXPECT_TRUE(Near(Lookup(inner, 0.75), Mid(c, d), 1e-15));
  EXPECT_TRUE(Near(Lookup(inner, std::nextafter(0.5, 0.0)), b, 1e-15));

  GradientData ends;
  Fill(ends, {Knot(c, 1.0), Knot(a, 0.0), Knot(d, 1.0), Knot(b, 0.0)});
  EXPECT_TRUE(Same(Lookup(ends, 0.0), b));
  EXPECT_TRUE(Same(Lookup(ends, 1.0), d));
  EXPECT_TRUE(Near(Lookup(ends, 0.5), Mid(b, c), 1e-15));

  // Enough equal positions that a sort which is not stable would shuffle them.
  GradientData many;
  for (int i = 0; i < 64; ++i) many.InsertKnot(Knot(Grey(i / 64.0), i % 2 == 0 ? 0.25 : 0.75));
  EXPECT_TRUE(Same(Lookup(many, 0.0), Grey(0.0)));
  EXPECT_TRUE(Same(Lookup(many, 0.25), Grey(62 / 64.0)));
  EXPECT_TRUE(Same(Lookup(many, 0.75), Grey(63 / 64.0)));
  EXPECT_TRUE(Near(Lookup(many, std::nextafter(0.75, 0.0)), Grey(1 / 64.0), 1e-15));

  // Cubic segments reach past a zero-length one for their neighbours without dividing by zero.
  GradientData cubic;
  const Int32 cr = kInterpolationCubic;
  Fill(cubic,
       {Knot(a, 0.0, cr), Knot(b, 0.5, cr), Knot(c, 0.5, cr), Knot(d, 0.5, cr), Knot(a, 1.0, cr)});
  for (int i = 0; i <= 1000; ++i) {
    const Vec3 col = Lookup(cubic, i / 1000.0);
    ASSERT_TRUE(std::isfinite(col.x) && std::isfinite(col.y) && std::isfinite(col.z)) << i;
  }
  EXPECT_TRUE(Same(Lookup(cubic, 0.5), d));
}

TEST(Gradient, KnotsInsertedOutOfOrderAreLookedUpInOrder) {
  const Vec3 a{1.0, 0.0, 0.0};
  const Vec3 b{0.0, 1.0, 0.0};
  const Vec3 c{0.0, 0.0, 1.0};
  GradientData gradient;
  EXPECT_EQ(gradient.InsertKnot(Knot(c, 1.0)), 0);
  EXPECT_EQ(gradient.InsertKnot(Knot(a, 0.0)), 1);
  EXPECT_EQ(gradient.InsertKnot(Knot(b, 0.5)), 2);
  ASSERT_EQ(gradient.Knots().size(), 3u);
  EXPECT_EQ(gradient.Knots()[0].pos, 1.0);
  EXPECT_EQ(gradient.Knots()[1].pos, 0.0);
  EXPECT_TRUE(Same(Lookup(gradient, 0.0), a));
  EXPECT_TRUE(Same(Lookup(gradient, 0.5), b));
  EXPECT_TRUE(Same(Lookup(gradient, 1.0), c));
  EXPECT_TRUE(Near(Lookup(gradient, 0.25), Mid(a, b), 1e-15));
}

// All knots at once bake once and look up as the same knots inserted one by one would.
TEST(Gradient, SetKnotsReplacesAllKnotsWithOneBake) {
  std::vector<GradientKnot> knots;
  for (int i = 0; i < 1000; ++i) {
    knots.push_back(Knot(Grey((i * 7 % 1000) / 1000.0), (i * 13 % 1000) / 999.0,
                         i % 3 == 0 ? kInterpolationCubic : kInterpolationSmooth, 0.3));
  }
  GradientData oneByOne;
  for (const GradientKnot& knot : knots) oneByOne.InsertKnot(knot);

  GradientData atOnce;
  Fill(atOnce, {Knot({1.0, 0.0, 0.0}, 0.5)});  // replaced, not kept
  const long long bakes = RenderData::Bakes();
  atOnce.SetKnots(knots);
  EXPECT_EQ(RenderData::Bakes(), bakes + 1);
  ASSERT_EQ(atOnce.Knots().size(), knots.size());
  for (int i = 0; i <= 2000; ++i) {
    ASSERT_TRUE(Same(Lookup(atOnce, i / 2000.0), Lookup(oneByOne, i / 2000.0))) << i;
  }
  atOnce.SetKnots({});
  EXPECT_TRUE(atOnce.Knots().empty());
  EXPECT_TRUE(Same(Lookup(atOnce, 0.5), {0.0, 0.0, 0.0}));
}

TEST(Gradient, CopiesAreIndependent) {
  const long long live = RenderData::LiveObjects();
  GradientData original;
  FillDefault(original);
  const Vec3 before = Lookup(original, 0.1);

  GradientData copy(original);
  EXPECT_EQ(RenderData::LiveObjects(), live + 2);
  EXPECT_TRUE(Same(Lookup(copy, 0.1), before));
  RenderData* fromOriginal = original.Prepare();
  RenderData* fromCopy = copy.Prepare();
  EXPECT_NE(fromOriginal, fromCopy);
  fromOriginal->Release();
  fromCopy->Release();

  copy.InsertKnot(Knot({1.0, 1.0, 1.0}, 0.1));
  EXPECT_TRUE(Same(Lookup(copy, 0.1), {1.0, 1.0, 1.0}));
  EXPECT_TRUE(Same(Lookup(original, 0.1), before));
  EXPECT_EQ(original.Knots().size(), 5u);

  GradientData assigned;
  assigned = original;
  original.SetData(kGradientDataMode, 1);
  EXPECT_EQ(assigned.GetData(kGradientDataMode, -1), 0);
  EXPECT_TRUE(Same(Lookup(assigned, 0.1), before));
  EXPECT_FALSE(Same(Lookup(original, 0.1), before));  // linear now
  const GradientData& alias = assigned;
  assigned = alias;  // self-assignment changes nothing
  EXPECT_TRUE(Same(Lookup(assigned, 0.1), before));
  EXPECT_EQ(RenderData::LiveObjects(), live + 3);
}

TEST(GradientReferences, PrepareRetainAndReleaseBalance) {
  const long long live = RenderData::LiveObjects();
  const long long refs = RenderData::OutstandingReferences();
  {
    GradientData gradient;
    FillDefault(gradient);
    EXPECT_EQ(RenderData::LiveObjects(), live + 1);        // each change freed the data it replaced
    EXPECT_EQ(RenderData::OutstandingReferences(), refs);  // the gradient's own is not counted
    RenderData* data = gradient.Prepare();
    RenderData* again = gradient.Prepare();
    EXPECT_EQ(data, again);
    data->Retain();
    EXPECT_EQ(RenderData::OutstandingReferences(), refs + 3);
    data->Release();
    again->Release();
    EXPECT_EQ(RenderData::OutstandingReferences(), refs + 1);
    data->Release();
    EXPECT_EQ(RenderData::OutstandingReferences(), refs);
    EXPECT_EQ(RenderData::LiveObjects(), live + 1);
  }
  EXPECT_EQ(RenderData::LiveObjects(), live);
}

TEST(GradientReferences, HeldReferencesKeepReplacedDataAlive) {
  const long long live = RenderData::LiveObjects();
  const long long refs = RenderData::OutstandingReferences();
  auto gradient = std::make_unique<GradientData>();
  FillDefault(*gradient);
  const Vec3 before = Lookup(*gradient, 0.1);

  RenderData* old = gradient->Prepare();
  gradient->InsertKnot(Knot({1.0, 1.0, 1.0}, 0.1));
  EXPECT_EQ(RenderData::LiveObjects(), live + 2);
  EXPECT_TRUE(Same(old->Calc(0.1), before));  // baked data never changes
  old->Release();
  EXPECT_EQ(RenderData::LiveObjects(), live + 1);

  // Past the gradient's end: the data lives while anyone holds it, and holders may retain it.
  RenderData* held = gradient->Prepare();
  gradient.reset();
  EXPECT_EQ(RenderData::LiveObjects(), live + 1);
  EXPECT_TRUE(Same(held->Calc(0.1), {1.0, 1.0, 1.0}));
  held->Retain();
  held->Release();
  EXPECT_EQ(RenderData::LiveObjects(), live + 1);
  EXPECT_EQ(RenderData::OutstandingReferences(), refs + 1);

  // Dropped on another thread, which counts on another shard than the one that took it.
  std::thread([held] { held->Release(); }).join();
  EXPECT_EQ(RenderData::LiveObjects(), live);
  EXPECT_EQ(RenderData::OutstandingReferences(), refs);
}

// Every render thread prepares, looks up and releases on every sample.
TEST(GradientReferences, ManyThreadsSamplingLeaveNothingOutstanding) {
  const long long live = RenderData::LiveObjects();
  const long long refs = RenderData::OutstandingReferences();
  GradientData gradient;
  FillDefault(gradient);
  constexpr int kSteps = 257;
  std::vector<Vec3> expected;
  expected.reserve(kSteps);
  for (int i = 0; i < kSteps; ++i) expected.push_back(Lookup(gradient, i / 256.0));

  constexpr int kThreads = 16;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (int n = 0; n < 20000; ++n) {
        const int i = (n * 7 + k) % kSteps;
        RenderData* data = gradient.Prepare();
        const Vec3 col = data->Calc(i / 256.0);
        data->Release();
        if (!Same(col, expected[i])) ++wrong[k];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(wrong[k], 0) << "thread " << k;
  EXPECT_EQ(RenderData::OutstandingReferences(), refs);
  EXPECT_EQ(RenderData::LiveObjects(), live + 1);
}

// More render threads at once than there are shards of their own: the last ones share a shard
// and count on it with atomic adds, and no count may be lost either way. Every thread holds a
// reference while all of them are running.
// Where threads wait for one another: a mutex and a condition variable, not std::latch, whose
// wait loses wake-ups under wine when many threads wait at once.
class Gate {
 public:
  void Arrive() {
    const std::lock_guard lock(mutex_);
    ++arrived_;
    changed_.notify_all();
  }
  void WaitForArrivals(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitUntilOpen() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

TEST(GradientReferences, MoreThreadsThanShardsLoseNoCount) {
  const long long refs = RenderData::OutstandingReferences();
  GradientData gradient;
  FillDefault(gradient);
  constexpr int kThreads = 80;
  Gate gate;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&] {
      RenderData* held = gradient.Prepare();
      for (int n = 0; n < 2000; ++n) {
        RenderData* data = gradient.Prepare();
        data->Retain();
        data->Release();
        data->Release();
      }
      gate.Arrive();
      gate.WaitUntilOpen();
      held->Release();
    });
  }
  gate.WaitForArrivals(kThreads);
  EXPECT_EQ(RenderData::OutstandingReferences(), refs + kThreads);
  gate.Open();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(RenderData::OutstandingReferences(), refs);
}

// The gradient lets go while holders on other threads keep taking and dropping references; the
// data must outlive every one of them and be freed after the last.
TEST(GradientReferences, GradientDyingWhileThreadsHoldReferences) {
  const long long live = RenderData::LiveObjects();
  const long long refs = RenderData::OutstandingReferences();
  for (int round = 0; round < 10; ++round) {
    auto gradient = std::make_unique<GradientData>();
    FillDefault(*gradient);
    const Vec3 expected = Lookup(*gradient, 0.3);

    constexpr int kThreads = 16;
    Gate held;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&, k] {
        RenderData* data = gradient->Prepare();
        held.Arrive();
        held.WaitForArrivals(kThreads + 1);
        for (int n = 0; n < 50 * (k + 1); ++n) {
          data->Retain();
          if (!Same(data->Calc(0.3), expected)) ++wrong[k];
          data->Release();
        }
        data->Release();
      });
    }
    held.Arrive();
    held.WaitForArrivals(kThreads + 1);
    gradient.reset();
    for (std::thread& thread : threads) thread.join();
    for (int k = 0; k < kThreads; ++k) EXPECT_EQ(wrong[k], 0) << "thread " << k;
    ASSERT_EQ(RenderData::LiveObjects(), live) << "round " << round;
    ASSERT_EQ(RenderData::OutstandingReferences(), refs) << "round " << round;
  }
}

}  // namespace
