// The noise field: lattice noises over a permutation table built from the seed. Only +, -, *, /,
// sqrt, floor and comparisons are used while sampling, all exact or correctly rounded, and nothing
// may be fused, so every platform gives the same bits.
#include "corvane/host/noise.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace corvane::host {
namespace {

// Coordinates beyond this (after scaling) are treated like infinities: the octaves of turbulence
// multiply by 8 and must not overflow.
constexpr double kMaxCoordinate = 1e300;

// Below this a coordinate converts to int directly; above it the cell is wrapped in double
// first, so no conversion can overflow.
constexpr double kIntRange = 1073741824.0;  // 2^30

// Shifts of the g and b domains: far apart, and not whole in x and y, so the three lattices never
// line up there. Whole in z, so that the plane z = 0 the shaders sample lies on a lattice plane of
// every channel and takes the shortcut in GradientPlane and Value.
constexpr sdk::Vec3 kChannelOffset[3] = {
    {0.0, 0.0, 0.0}, {71.3291, 13.8772, 157.0}, {193.6617, 229.1043, 42.0}};

// Weights of the four turbulence octaves sum to this.
constexpr double kTurbulenceNorm = 1.0 + 0.5 + 0.25 + 0.125;

// The twelve edge directions of the cube, four of them repeated to fill sixteen, chosen by the
// low four bits of a permutation entry.
constexpr double kEdges[16][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {0, -1, 1}, {-1, 1, 0}, {0, -1, -1}};

struct Cell {
  std::size_t index;  // lattice cell, modulo 256; unsigned and wide, so indexing needs no widening
  double offset;      // position inside the cell, in [0, 1]
};

// Any finite x. fl and the multiple of 256 are whole and exact, so their difference is exact too.
// x - fl is exact except for negative x very close to a whole number, where it can round up to 1:
// the end of a cell is the same point as the start of the next, so no noise jumps there.
Cell SplitAny(double x) {
  const double fl = std::floor(x);
  const double wrapped = fl - 256.0 * std::floor(fl * (1.0 / 256.0));
  return {static_cast<std::size_t>(wrapped), x - fl};
}

// `x` must be finite. Most points are small and positive, where truncation is the floor and the
// offset is exact.
inline Cell Split(double x) {
  if (x >= 0.0 && x < kIntRange) [[likely]] {
    const int i = static_cast<int>(x);
    return {static_cast<std::size_t>(i & 255), x - static_cast<double>(i)};
  }
  return SplitAny(x);
}

inline double Fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

inline double Lerp(double t, double a, double b) { return a + t * (b - a); }

// Hashes of the four lattice columns around a point, each already offset by the z cell.
struct Columns {
  std::size_t a0, a1, b0, b1;  // x cell then x cell + 1; y cell then y cell + 1
};

inline Columns Hash(const NoiseLattice& l, std::size_t xi, std::size_t yi, std::size_t zi) {
  const std::size_t a = l.perm[xi] + yi;
  const std::size_t b = l.perm[xi + 1] + yi;
  return {l.perm[a] + zi, l.perm[a + 1] + zi, l.perm[b] + zi, l.perm[b + 1] + zi};
}

inline double Grad(const NoiseLattice& l, std::size_t h, double x, double y, double z) {
  return (l.gradX[h] * x + l.gradY[h] * y) + l.gradZ[h] * z;
}

// The same on a lattice plane in z, where the z term can only add a zero.
inline double Grad(const NoiseLattice& l, std::size_t h, double x, double y) {
  return l.gradX[h] * x + l.gradY[h] * y;
}

// Gradient noise on a lattice plane in z. There the far face has weight 0: leaving it out changes
// at most the sign of a zero, which no caller can see. The shaders sample only such a plane, so
// this is the hot path, forced inline to keep the three channels' values in registers.
[[gnu::always_inline]] inline double GradientPlane(const NoiseLattice& l, double x, double y,
                                                   std::size_t zi) {
  const Cell cx = Split(x);
  const Cell cy = Split(y);
  const double fx = cx.offset;
  const double fy = cy.offset;
  const double x1 = fx - 1.0;
  const double y1 = fy - 1.0;
  const double u = Fade(fx);
  const Columns h = Hash(l, cx.index, cy.index, zi);
  return Lerp(Fade(fy), Lerp(u, Grad(l, h.a0, fx, fy), Grad(l, h.b0, x1, fy)),
              Lerp(u, Grad(l, h.a1, fx, y1), Grad(l, h.b1, x1, y1)));
}

double GradientVolume(const NoiseLattice& l, double x, double y, const Cell& cz) {
  const Cell cx = Split(x);
  const Cell cy = Split(y);
  const double fx = cx.offset;
  const double fy = cy.offset;
  const double fz = cz.offset;
  const double x1 = fx - 1.0;
  const double y1 = fy - 1.0;
  const double z1 = fz - 1.0;
  const double u = Fade(fx);
  const double v = Fade(fy);
  const Columns h = Hash(l, cx.index, cy.index, cz.index);
  const double near = Lerp(v, Lerp(u, Grad(l, h.a0, fx, fy, fz), Grad(l, h.b0, x1, fy, fz)),
                           Lerp(u, Grad(l, h.a1, fx, y1, fz), Grad(l, h.b1, x1, y1, fz)));
  const double far = Lerp(v, Lerp(u, Grad(l, h.a0 + 1, fx, fy, z1), Grad(l, h.b0 + 1, x1, fy, z1)),
                          Lerp(u, Grad(l, h.a1 + 1, fx, y1, z1), Grad(l, h.b1 + 1, x1, y1, z1)));
  return Lerp(Fade(fz), near, far);
}

// Roughly [-1, 1], zero on every lattice point.
[[gnu::always_inline]] inline double Gradient(const NoiseLattice& l, double x, double y, double z) {
  const Cell cz = Split(z);
  if (cz.offset == 0.0) return GradientPlane(l, x, y, cz.index);
  return GradientVolume(l, x, y, cz);
}

// In [0, 1]: a blend of lattice values, each a hashed byte over 255.
double Value(const NoiseLattice& l, double x, double y, double z) {
  const Cell cx = Split(x);
  const Cell cy = Split(y);
  const Cell cz = Split(z);
  const double u = Fade(cx.offset);
  const double v = Fade(cy.offset);
  const Columns h = Hash(l, cx.index, cy.index, cz.index);
  const auto at = [&l](std::size_t i) { return static_cast<double>(l.perm[i]); };
  const double near = Lerp(v, Lerp(u, at(h.a0), at(h.b0)), Lerp(u, at(h.a1), at(h.b1)));
  if (cz.offset == 0.0) return near * (1.0 / 255.0);  // as in GradientPlane
  const double far =
      Lerp(v, Lerp(u, at(h.a0 + 1), at(h.b0 + 1)), Lerp(u, at(h.a1 + 1), at(h.b1 + 1)));
  return Lerp(Fade(cz.offset), near, far) * (1.0 / 255.0);
}

double Turbulence(const NoiseLattice& l, double x, double y, double z) {
  double sum = 0.0;
  double weight = 1.0;
  for (int octave = 0; octave < 4; ++octave) {
    sum += weight * std::fabs(Gradient(l, x, y, z));
    x *= 2.0;
    y *= 2.0;
    z *= 2.0;
    weight *= 0.5;
  }
  return sum / kTurbulenceNorm;
}

// A feature point's coordinate inside its cell, between 0.5/256 and 1 - 0.5/256.
inline double Jitter(std::uint8_t byte) { return (static_cast<double>(byte) + 0.5) / 256.0; }

// Distance to the nearest feature point, one point per cell, capped at 1. Every point outside the
// 27 cells searched is at least 1 away, so the cap keeps the result exact and continuous.
double Cells(const NoiseLattice& l, double x, double y, double z) {
  const Cell cell[3] = {Split(x), Split(y), Split(z)};
  // Per axis and neighbour (own cell first, then below, then above): the shift to that cell and
  // the squared distance to its nearest face, which every point inside it exceeds by a margin of
  // the jitter's 0.5/256, far above any rounding. Cells that cannot come closer are skipped, which
  // leaves the minimum, and so the result, unchanged.
  constexpr int kStep[3] = {0, -1, 1};
  std::size_t index[3][3];
  double shift[3][3];
  double gap[3][3];
  for (int a = 0; a < 3; ++a) {
    const double f = cell[a].offset;
    for (int k = 0; k < 3; ++k) {
      index[a][k] = (cell[a].index + static_cast<std::size_t>(256 + kStep[k])) & 255;
      shift[a][k] = static_cast<double>(kStep[k]) - f;
    }
    gap[a][0] = 0.0;
    gap[a][1] = f * f;
    gap[a][2] = (1.0 - f) * (1.0 - f);
  }
  double best = 1.0;
  for (int kz = 0; kz < 3; ++kz) {
    for (int ky = 0; ky < 3; ++ky) {
      const double gapYZ = gap[1][ky] + gap[2][kz];
      if (gapYZ >= best) continue;
      // Hashed z first, so that the row's part is shared by its three cells.
      const std::size_t row = l.perm[l.perm[index[2][kz]] + index[1][ky]];
      for (int kx = 0; kx < 3; ++kx) {
        if (gap[0][kx] + gapYZ >= best) continue;
        const std::size_t h = l.perm[row + index[0][kx]];
        const double px = shift[0][kx] + Jitter(l.perm[h]);
        const double py = shift[1][ky] + Jitter(l.perm[h + 85]);
        const double pz = shift[2][kz] + Jitter(l.perm[h + 170]);
        const double d2 = px * px + py * py + pz * pz;
        best = d2 < best ? d2 : best;
      }
    }
  }
  return std::sqrt(best);
}

// NaN goes to 0 here, though Sample never produces one.
inline double Unit(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// One field in all three components, or three fields on shifted domains.
template <typename Noise>
inline sdk::Vec3 Channels(const NoiseLattice& l, bool grey, double x, double y, double z,
                          Noise noise) {
  const double r = Unit(noise(l, x, y, z));
  if (grey) return {r, r, r};
  const sdk::Vec3& dg = kChannelOffset[1];
  const sdk::Vec3& db = kChannelOffset[2];
  return {r, Unit(noise(l, x + dg.x, y + dg.y, z + dg.z)),
          Unit(noise(l, x + db.x, y + db.y, z + db.z))};
}

std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

bool IsKnownNoiseType(sdk::Int32 type) {
  return type == kNoiseValue || type == kNoiseGradient || type == kNoiseTurbulence ||
         type == kNoiseCells;
}

NoiseField::NoiseField(const NoiseSettings& settings) : settings_(settings) {
  // Fisher-Yates over 0..255, driven by the seed.
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
  std::uint64_t state = static_cast<std::uint32_t>(settings_.seed);
  for (std::size_t i = table.size() - 1; i > 0; --i) {
    const std::size_t j = static_cast<std::size_t>(SplitMix64(state) % (i + 1));
    std::swap(table[i], table[j]);
  }
  for (std::size_t i = 0; i < lattice_.perm.size(); ++i) {
    const std::uint8_t entry = table[i & 255];
    lattice_.perm[i] = entry;
    lattice_.gradX[i] = kEdges[entry & 15][0];
    lattice_.gradY[i] = kEdges[entry & 15][1];
    lattice_.gradZ[i] = kEdges[entry & 15][2];
  }
}

sdk::Vec3 NoiseField::Sample(const sdk::Vec3& p) const {
  const double x = p.x * settings_.scale;
  const double y = p.y * settings_.scale;
  const double z = p.z * settings_.scale;
  // The negated comparison also catches NaN.
  if (!(std::fabs(x) <= kMaxCoordinate && std::fabs(y) <= kMaxCoordinate &&
        std::fabs(z) <= kMaxCoordinate)) {
    return {0.5, 0.5, 0.5};
  }
  // Unknown channel layouts are independent and unknown types gradient, as in the defaults.
  const bool grey = settings_.channels == kNoiseChannelsGrey;
  switch (settings_.type) {
    case kNoiseValue:
      return Channels(lattice_, grey, x, y, z, Value);
    case kNoiseTurbulence:
      return Channels(lattice_, grey, x, y, z, Turbulence);
    case kNoiseCells:
      return Channels(lattice_, grey, x, y, z, Cells);
    default:
      return Channels(lattice_, grey, x, y, z,
                      [](const NoiseLattice& l, double cx, double cy, double cz) {
                        return 0.5 + 0.5 * Gradient(l, cx, cy, cz);
                      });
  }
}

}  // namespace corvane::host
