// The host's noise field: seeded, coherent, in range, safe on any input and safe to share between
// render threads.
#include "corvane/host/noise.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::host {
namespace {

using sdk::Vec3;

constexpr sdk::Int32 kAllTypes[] = {kNoiseValue, kNoiseGradient, kNoiseTurbulence, kNoiseCells};

NoiseField Field(sdk::Int32 type, double scale = 2.0, sdk::Int32 seed = 665,
                 sdk::Int32 channels = kNoiseChannelsIndependent) {
  NoiseSettings settings;
  settings.type = type;
  settings.scale = scale;
  settings.seed = seed;
  settings.channels = channels;
  return NoiseField(settings);
}

// A scattered 3D sweep off the lattice, negative coordinates included.
std::vector<Vec3> Sweep() {
  std::vector<Vec3> points;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 40; ++j) {
      points.push_back(
          {i * 0.1731 - 3.31, j * 0.1617 - 1.07, ((i * 7 + j * 3) % 23) * 0.213 - 2.4});
    }
  }
  return points;
}

std::vector<Vec3> SampleAll(const NoiseField& field, const std::vector<Vec3>& points) {
  std::vector<Vec3> out;
  out.reserve(points.size());
  for (const Vec3& p : points) out.push_back(field.Sample(p));
  return out;
}

bool SameBits(const Vec3& a, const Vec3& b) {
  return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
         std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
         std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
}

bool SameBits(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameBits(a[i], b[i])) return false;
  }
  return true;
}

double MaxAbsDiff(const Vec3& a, const Vec3& b) {
  return std::fmax(std::fabs(a.x - b.x), std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
}

bool InUnit(double v) { return v >= 0.0 && v <= 1.0; }

// Bounds on the change per unit step of the scaled point, from the construction: value noise
// blends values in [0, 1] with a fade whose slope is at most 15/8 (times sqrt 3 over the axes);
// gradient noise blends eight linear ramps of slope at most sqrt 2 and size at most sqrt 6 with
// that fade, halved into [0, 1]; turbulence sums octaves of twice the frequency at half the weight;
// a distance to the nearest point changes no faster than the point moves.
struct Slope {
  sdk::Int32 type;
  double perUnit;
};
constexpr Slope kSlopes[] = {
    {kNoiseValue, 3.3}, {kNoiseGradient, 9.5}, {kNoiseTurbulence, 40.0}, {kNoiseCells, 1.0}};

TEST(NoiseTest, KnownTypes) {
  for (sdk::Int32 type : kAllTypes) EXPECT_TRUE(IsKnownNoiseType(type)) << type;
  for (sdk::Int32 type :
       {0, -1, 1001, 2000, 2002, 2007, 2009, 2012, 2014, 2020, 2022, 2098, 2099}) {
    EXPECT_FALSE(IsKnownNoiseType(type)) << type;
  }
}

TEST(NoiseTest, SameSettingsGiveSameBitsOnEveryCallAndCopy) {
  const std::vector<Vec3> points = Sweep();
  for (sdk::Int32 type : kAllTypes) {
    const NoiseField field = Field(type);
    const NoiseField twin = Field(type);
    const NoiseField copy = field;
    const std::vector<Vec3> first = SampleAll(field, points);
    EXPECT_TRUE(SameBits(first, SampleAll(field, points))) << type;
    EXPECT_TRUE(SameBits(first, SampleAll(twin, points))) << type;
    EXPECT_TRUE(SameBits(first, SampleAll(copy, points))) << type;
  }
}

TEST(NoiseTest, DifferentSeedsGiveDifferentFields) {
  const std::vector<Vec3> points = Sweep();
  const std::pair<sdk::Int32, sdk::Int32> seeds[] = {
      {665, 666}, {0, 1}, {0, -1}, {std::numeric_limits<sdk::Int32>::min(), 1 << 30}};
  for (sdk::Int32 type : kAllTypes) {
    for (const auto& [a, b] : seeds) {
      const NoiseField fa = Field(type, 2.0, a);
      const NoiseField fb = Field(type, 2.0, b);
      std::size_t differing = 0;
      for (const Vec3& p : points) {
        if (MaxAbsDiff(fa.Sample(p), fb.Sample(p)) > 1e-3) ++differing;
      }
      // Two unrelated fields agree to 1e-3 only by coincidence.
      EXPECT_GT(differing, points.size() * 9 / 10) << type << " seeds " << a << ", " << b;
    }
  }
}

TEST(NoiseTest, EveryTypeStaysInRangeAndUsesIt) {
  const std::vector<Vec3> points = Sweep();
  for (sdk::Int32 type : kAllTypes) {
    const NoiseField field = Field(type);
    double low[3] = {1.0, 1.0, 1.0};
    double high[3] = {0.0, 0.0, 0.0};
    for (const Vec3& p : points) {
      const Vec3 v = field.Sample(p);
      const double c[3] = {v.x, v.y, v.z};
      for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(InUnit(c[k])) << type << " channel " << k << " at " << p.x << ", " << p.y
                                  << ", " << p.z << ": " << c[k];
        low[k] = std::fmin(low[k], c[k]);
        high[k] = std::fmax(high[k], c[k]);
      }
    }
    // Over thousands of cells every channel should swing across most of [0, 1].
    for (int k = 0; k < 3; ++k) EXPECT_GT(high[k] - low[k], 0.5) << type << " channel " << k;
  }
}

TEST(NoiseTest, SmallStepsGiveSmallChangesAcrossCellBorders) {
  constexpr double kScale = 2.0;
  constexpr double kStep = 1e-4;
  // A slanted line from negative to positive coordinates, crossing hundreds of cell borders of all
  // three channels' lattices.
  const Vec3 start{-6.3, -4.1, -2.7};
  const Vec3 dir{0.8, 0.5, 0.3};
  const double length = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  for (const auto& [type, slope] : kSlopes) {
    const NoiseField field = Field(type, kScale);
    const double bound = slope * kScale * kStep * length + 1e-12;
    Vec3 previous = field.Sample(start);
    double worst = 0.0;
    for (int i = 1; i <= 100000; ++i) {
      const Vec3 p{start.x + i * kStep * dir.x, start.y + i * kStep * dir.y,
                   start.z + i * kStep * dir.z};
      const Vec3 v = field.Sample(p);
      worst = std::fmax(worst, MaxAbsDiff(v, previous));
      previous = v;
    }
    EXPECT_LE(worst, bound) << type;
    EXPECT_GT(worst, 0.0) << type;
  }
}

// Points on a lattice plane in z take a shortcut that leaves out the far face; just off the plane
// the full evaluation runs, and the two must meet.
TEST(NoiseTest, LatticePlanesInZJoinTheirNeighbourhood) {
  constexpr double kOff = 1e-9;
  for (const auto& [type, slope] : kSlopes) {
    const NoiseField field = Field(type, 1.0);
    for (double z : {0.0, 3.0, -17.0}) {
      for (const Vec3& p : Sweep()) {
        const Vec3 on = field.Sample({p.x, p.y, z});
        for (double dz : {kOff, -kOff}) {
          ASSERT_LE(MaxAbsDiff(on, field.Sample({p.x, p.y, z + dz})), slope * kOff + 1e-12)
              << type << " at " << p.x << ", " << p.y << ", " << z << " + " << dz;
        }
      }
    }
  }
}

// Coordinates in [0, 2^30) convert to a cell directly; negative ones and larger ones go through
// floor and a wrap in double. Where the two meet the field must not jump.
TEST(NoiseTest, ContinuousWhereCellHandlingChanges) {
  const double edge = 1073741824.0;  // 2^30
  const std::pair<double, double> meetings[] = {
      {std::nextafter(edge, 0.0), std::nextafter(edge, 2.0 * edge)},
      {-std::numeric_limits<double>::denorm_min(), 0.0},
      {-1e-12, 1e-12}};
  for (const auto& [type, slope] : kSlopes) {
    const NoiseField field = Field(type, 1.0);
    for (const auto& [below, above] : meetings) {
      for (double y : {0.3, -5.7}) {
        const Vec3 a = field.Sample({below, y, 0.0});
        const Vec3 b = field.Sample({above, y, 0.0});
        EXPECT_LE(MaxAbsDiff(a, b), slope * (above - below) + 1e-12)
            << type << " between " << below << " and " << above;
      }
    }
  }
}

// The lattice repeats every 256 cells. With one grey field and exactly representable points the
// repeat is bit-exact, however far away, which checks the wrapping of huge coordinates.
TEST(NoiseTest, RepeatsEvery256UnitsAtAnyDistance) {
  const Vec3 base[] = {{0.375, 0.8125, 0.0}, {-3.25, 7.5625, -1.125}, {100.5, -200.25, 3.0}};
  const double shifts[] = {256.0, -256.0, 16777216.0, -268435456.0, 256e9, 281474976710656.0};
  for (sdk::Int32 type : kAllTypes) {
    const NoiseField field = Field(type, 1.0, 665, kNoiseChannelsGrey);
    for (const Vec3& p : base) {
      const Vec3 v = field.Sample(p);
      for (double shift : shifts) {
        EXPECT_TRUE(SameBits(v, field.Sample({p.x + shift, p.y, p.z - shift})))
            << type << " at " << p.x << " shifted by " << shift;
      }
    }
  }
}

TEST(NoiseTest, GradientNoiseIsMidGreyOnLatticePoints) {
  const NoiseField field = Field(kNoiseGradient, 1.0, 665, kNoiseChannelsGrey);
  for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{3, -7, 1}, Vec3{-255, 128, -1}, Vec3{5e9, 2, 0}}) {
    EXPECT_EQ(field.Sample(p).x, 0.5) << p.x << ", " << p.y << ", " << p.z;
  }
}

TEST(NoiseTest, ValueNoiseHitsLatticeBytesOnLatticePoints) {
  const NoiseField field = Field(kNoiseValue, 1.0, 665, kNoiseChannelsGrey);
  for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{3, -7, 1}, Vec3{-255, 128, -1}, Vec3{5e9, 2, 0}}) {
    const double byte = field.Sample(p).x * 255.0;
    EXPECT_NEAR(byte, std::round(byte), 1e-9) << p.x << ", " << p.y << ", " << p.z;
  }
}

// Along an edge of the lattice value noise blends the two end values with the quintic fade
// 6t^5 - 15t^4 + 10t^3.
TEST(NoiseTest, ValueNoiseFollowsTheQuinticFadeAlongLatticeEdges) {
  const NoiseField field = Field(kNoiseValue, 1.0, 665, kNoiseChannelsGrey);
  int edges = 0;
  for (int i = -8; i < 8; ++i) {
    const double v0 = field.Sample({static_cast<double>(i), 2.0, -1.0}).x;
    const double v1 = field.Sample({i + 1.0, 2.0, -1.0}).x;
    if (std::fabs(v1 - v0) < 0.2) continue;
    ++edges;
    for (double t : {0.1, 0.25, 0.5, 0.8}) {
      const double fade = t * t * t * (10.0 - 15.0 * t + 6.0 * t * t);
      const double v = field.Sample({i + t, 2.0, -1.0}).x;
      EXPECT_NEAR((v - v0) / (v1 - v0), fade, 1e-12) << "edge " << i << " t " << t;
    }
  }
  EXPECT_GE(edges, 4);  // sixteen edges of random bytes; most differ by more than 0.2
}

// Turbulence is the weighted sum of |gradient noise| over four octaves, each at twice the
// frequency and half the weight, over the sum of the weights. Gradient noise at scale 2^k gives
// each octave, as 0.5 + 0.5 n.
TEST(NoiseTest, TurbulenceSumsFourOctavesOfGradientNoise) {
  const NoiseField turbulence = Field(kNoiseTurbulence, 1.0, 665, kNoiseChannelsGrey);
  const NoiseField octaves[] = {Field(kNoiseGradient, 1.0, 665, kNoiseChannelsGrey),
                                Field(kNoiseGradient, 2.0, 665, kNoiseChannelsGrey),
                                Field(kNoiseGradient, 4.0, 665, kNoiseChannelsGrey),
                                Field(kNoiseGradient, 8.0, 665, kNoiseChannelsGrey)};
  for (const Vec3& p : Sweep()) {
    double sum = 0.0;
    double weight = 1.0;
    for (const NoiseField& octave : octaves) {
      sum += weight * std::fabs(2.0 * octave.Sample(p).x - 1.0);
      weight *= 0.5;
    }
    EXPECT_NEAR(turbulence.Sample(p).x, sum / 1.875, 1e-12) << p.x << ", " << p.y << ", " << p.z;
  }
}

TEST(NoiseTest, ChannelLayouts) {
  const std::vector<Vec3> points = Sweep();
  for (sdk::Int32 type : kAllTypes) {
    const NoiseField independent = Field(type, 2.0, 665, kNoiseChannelsIndependent);
    const NoiseField grey = Field(type, 2.0, 665, kNoiseChannelsGrey);
    std::size_t distinct = 0;
    for (const Vec3& p : points) {
      const Vec3 v = independent.Sample(p);
      if (std::fabs(v.x - v.y) > 1e-3 && std::fabs(v.y - v.z) > 1e-3 &&
          std::fabs(v.x - v.z) > 1e-3) {
        ++distinct;
      }
      const Vec3 g = grey.Sample(p);
      EXPECT_EQ(g.x, g.y) << type;
      EXPECT_EQ(g.x, g.z) << type;
    }
    EXPECT_GT(distinct, points.size() * 3 / 4) << type;
    for (sdk::Int32 channels : {0, -1, 2097, 2100, kNoiseGradient}) {
      EXPECT_TRUE(SameBits(SampleAll(independent, points),
                           SampleAll(Field(type, 2.0, 665, channels), points)))
          << type << " channels " << channels;
    }
  }
}

// Each independent channel is the grey field on its shifted domain, to the bit: the three channels
// are sampled together in one pass, the grey field one by one. With scale 1 the shifted point is
// the same double on both sides. Points on the plane z = 0 (the shaders' case) near and far from
// the origin and on both sides of it, off that plane, and far out.
TEST(NoiseTest, IndependentChannelsAreTheGreyFieldOnShiftedDomains) {
  std::vector<Vec3> points = Sweep();
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 60; ++j) {
      points.push_back({i * 0.0731, j * 0.0673, 0.0});
      points.push_back({-i * 0.1137, j * 0.0291 - 0.9, -0.0});
    }
  }
  for (const Vec3& far : {Vec3{3e9, 7.25, 0.0}, Vec3{1073741500.5, 2.5, 0.0},
                          Vec3{-2e10, -1e9, 0.0}, Vec3{5.5, 1e12, 3.0}, Vec3{0.25, 0.75, 1e-300}})
    points.push_back(far);
  for (sdk::Int32 type : kAllTypes) {
    const NoiseField independent = Field(type, 1.0, 665, kNoiseChannelsIndependent);
    const NoiseField grey = Field(type, 1.0, 665, kNoiseChannelsGrey);
    int wrong = 0;
    for (const Vec3& p : points) {
      const Vec3 all = independent.Sample(p);
      const Vec3 one[3] = {
          grey.Sample(p),
          grey.Sample({p.x + kNoiseChannelShift[1].x, p.y + kNoiseChannelShift[1].y,
                       p.z + kNoiseChannelShift[1].z}),
          grey.Sample({p.x + kNoiseChannelShift[2].x, p.y + kNoiseChannelShift[2].y,
                       p.z + kNoiseChannelShift[2].z})};
      if (!SameBits({all.x, all.y, all.z}, {one[0].x, one[1].x, one[2].x})) {
        if (++wrong <= 3)
          ADD_FAILURE() << "type " << type << " at (" << p.x << ", " << p.y << ", " << p.z << ")";
      }
    }
    EXPECT_EQ(wrong, 0) << "type " << type;
  }
}

TEST(NoiseTest, UnknownTypesBehaveLikeGradient) {
  const std::vector<Vec3> points = Sweep();
  const std::vector<Vec3> gradient = SampleAll(Field(kNoiseGradient), points);
  for (sdk::Int32 type : {0, -1, 2000, 2002, 2009, 2098, std::numeric_limits<sdk::Int32>::max(),
                          std::numeric_limits<sdk::Int32>::min()}) {
    EXPECT_TRUE(SameBits(gradient, SampleAll(Field(type), points))) << type;
  }
}

TEST(NoiseTest, PointIsMultipliedByScale) {
  const std::vector<Vec3> points = Sweep();
  for (sdk::Int32 type : kAllTypes) {
    const NoiseField unit = Field(type, 1.0);
    for (double scale : {2.0, 0.37, -1.5, 1e-3}) {
      const NoiseField scaled = Field(type, scale);
      for (const Vec3& p : points) {
        const Vec3 q{p.x * scale, p.y * scale, p.z * scale};
        ASSERT_TRUE(SameBits(scaled.Sample(p), unit.Sample(q))) << type << " scale " << scale;
      }
    }
  }
}

TEST(NoiseTest, ScaleZeroGivesConstantField) {
  for (sdk::Int32 type : kAllTypes) {
    const NoiseField field = Field(type, 0.0);
    const Vec3 origin = field.Sample({0.0, 0.0, 0.0});
    for (const Vec3& p : Sweep()) EXPECT_TRUE(SameBits(origin, field.Sample(p))) << type;
    EXPECT_TRUE(SameBits(origin, field.Sample({1e300, -1e308, 5.0}))) << type;
  }
}

TEST(NoiseTest, NonFiniteAndExtremeInputsAreSafe) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kMax = std::numeric_limits<double>::max();
  const Vec3 mid{0.5, 0.5, 0.5};
  // Inputs whose scaled point is not finite give mid grey in every channel.
  const Vec3 invalid[] = {{kNaN, 0, 0},  {0, kNaN, 0},       {0, 0, kNaN}, {kInf, 0, 0},
                          {0, -kInf, 0}, {0, 0, kInf},       {kMax, 0, 0}, {0, -kMax, 0},
                          {0, 0, 6e307}, {kNaN, kInf, -kInf}};
  // Finite extremes go through the lattice and must stay in range.
  const Vec3 extreme[] = {{4e299, -4e299, 4e299},
                          {4.9e-324, -4.9e-324, 0.0},
                          {-0.0, -0.0, -0.0},
                          {2147483648.5, -2147483649.5, 9.2e18},
                          {1e-300, -1e16, 4503599627370497.0}};
  for (sdk::Int32 type : kAllTypes) {
    const NoiseField field = Field(type, 2.0);
    for (const Vec3& p : invalid) {
      EXPECT_TRUE(SameBits(mid, field.Sample(p)))
          << type << " at " << p.x << ", " << p.y << ", " << p.z;
    }
    for (const Vec3& p : extreme) {
      const Vec3 v = field.Sample(p);
      EXPECT_TRUE(InUnit(v.x) && InUnit(v.y) && InUnit(v.z))
          << type << " at " << p.x << ", " << p.y << ", " << p.z;
    }
    for (double scale : {kNaN, kInf, -kInf}) {
      EXPECT_TRUE(SameBits(mid, Field(type, scale).Sample({0.25, 0.5, 0.0}))) << type;
    }
    EXPECT_TRUE(SameBits(mid, Field(type, 0.0).Sample({kInf, 0.0, 0.0}))) << type;
  }
}

TEST(NoiseTest, ConcurrentSamplingMatchesSingleThreaded) {
  const std::vector<Vec3> points = Sweep();
  for (sdk::Int32 type : kAllTypes) {
    const NoiseField field = Field(type);
    const std::vector<Vec3> expected = SampleAll(field, points);
    constexpr int kThreads = 8;
    std::vector<std::vector<Vec3>> results(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&field, &points, &results, t] {
        // Each thread walks the points from its own start so the threads overlap everywhere.
        std::vector<Vec3>& out = results[t];
        out.resize(points.size());
        const std::size_t n = points.size();
        for (std::size_t k = 0; k < n; ++k) {
          const std::size_t i = (k + static_cast<std::size_t>(t) * n / kThreads) % n;
          out[i] = field.Sample(points[i]);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(SameBits(expected, results[t])) << type << t;
  }
}

}  // namespace
}  // namespace corvane::host
