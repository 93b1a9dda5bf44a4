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

using sdk::Int32;

// Coordinates beyond this (after scaling) are treated like infinities: the octaves of turbulence
// multiply by 8 and must not overflow.
constexpr double kMaxCoordinate = 1e300;

// Below this a coordinate converts to int directly; above it the cell is wrapped in double
// first, so no conversion can overflow.
constexpr double kIntRange = 1073741824.0;  // 2^30

// The lattice plane (modulo 256) that each channel's domain puts z = 0 in.
constexpr std::size_t kPlaneAtZero[3] = {0, 157, 42};

constexpr const sdk::Vec3 (&kChannelOffset)[3] = kNoiseChannelShift;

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

// ---- The three independent channels in one pass ------------------------------------------------
//
// The channels' points differ, so nothing of their lattice work can be shared; but their steps
// can run side by side in the two lanes of a vector: red and green in one (lane 0 red, lane 1
// green), and blue's x and y in another. Each lane gets the same IEEE operation, in the same
// order, as the scalar code gives that value, so the bits are those of three separate calls.

using Pair = double __attribute__((vector_size(16)));
using PairInt = std::int32_t __attribute__((vector_size(8)));
using PairMask = std::int64_t __attribute__((vector_size(16)));

constexpr Pair kPairOne = {1.0, 1.0};

struct PairCell {
  std::size_t index[2];  // each lane's cell, modulo 256
  Pair offset;           // each lane's position inside it
};

// Both lanes within 2^30 of 0. Truncation is the floor except for negative non-whole
// coordinates, which it moves up: those go one down again. Index and offset are then the ones
// Split gives (its SplitAny takes the same floor for negative coordinates).
inline PairCell SplitPair(Pair p) {
  const PairInt truncated = __builtin_convertvector(p, PairInt);
  const Pair t = __builtin_convertvector(truncated, Pair);
  const PairMask up = p < t;
  const Pair floor = t - reinterpret_cast<Pair>(up & reinterpret_cast<PairMask>(kPairOne));
  const PairInt cell = truncated + __builtin_convertvector(up, PairInt);
  return {{static_cast<std::size_t>(cell[0] & 255), static_cast<std::size_t>(cell[1] & 255)},
          p - floor};
}

inline Pair FadePair(Pair t) {
  return t * t * t * (t * (t * Pair{6.0, 6.0} - Pair{15.0, 15.0}) + Pair{10.0, 10.0});
}

inline Pair LerpPair(Pair t, Pair a, Pair b) { return a + t * (b - a); }

inline Pair Broadcast(double v) { return Pair{v, v}; }

// GradientPlane of two channels' points, one in each lane, each on a lattice plane of its own.
[[gnu::always_inline]] inline Pair GradientPlaneLanes(const NoiseLattice& l, Pair x, Pair y,
                                                      std::size_t zi0, std::size_t zi1) {
  const PairCell cx = SplitPair(x);
  const PairCell cy = SplitPair(y);
  const Pair fx = cx.offset;
  const Pair fy = cy.offset;
  const Pair x1 = fx - kPairOne;
  const Pair y1 = fy - kPairOne;
  const Pair u = FadePair(fx);
  const Columns h0 = Hash(l, cx.index[0], cy.index[0], zi0);
  const Columns h1 = Hash(l, cx.index[1], cy.index[1], zi1);
  const auto grad = [&l](std::size_t a, std::size_t b, Pair px, Pair py) {
    return Pair{l.gradX[a], l.gradX[b]} * px + Pair{l.gradY[a], l.gradY[b]} * py;
  };
  return LerpPair(FadePair(fy), LerpPair(u, grad(h0.a0, h1.a0, fx, fy), grad(h0.b0, h1.b0, x1, fy)),
                  LerpPair(u, grad(h0.a1, h1.a1, fx, y1), grad(h0.b1, h1.b1, x1, y1)));
}

// GradientPlane of one point whose x and y share a vector; its corners go two at a time, those at
// the y cell (a0, b0) in lane 0 and those at the next (a1, b1) in lane 1.
[[gnu::always_inline]] inline double GradientPlanePoint(const NoiseLattice& l, Pair xy,
                                                        std::size_t zi) {
  const PairCell cell = SplitPair(xy);
  const Pair f = cell.offset;
  const Pair f1 = f - kPairOne;
  const Pair fade = FadePair(f);
  const Columns h = Hash(l, cell.index[0], cell.index[1], zi);
  const Pair ys = {f[1], f1[1]};
  const Pair near =
      Pair{l.gradX[h.a0], l.gradX[h.a1]} * f[0] + Pair{l.gradY[h.a0], l.gradY[h.a1]} * ys;
  const Pair far =
      Pair{l.gradX[h.b0], l.gradX[h.b1]} * f1[0] + Pair{l.gradY[h.b0], l.gradY[h.b1]} * ys;
  const Pair alongX = LerpPair(Broadcast(fade[0]), near, far);
  return alongX[0] + fade[1] * (alongX[1] - alongX[0]);
}

// Value of two channels' points on lattice planes, one in each lane, as Value computes it there.
[[gnu::always_inline]] inline Pair ValuePlaneLanes(const NoiseLattice& l, Pair x, Pair y,
                                                   std::size_t zi0, std::size_t zi1) {
  const PairCell cx = SplitPair(x);
  const PairCell cy = SplitPair(y);
  const Pair u = FadePair(cx.offset);
  const Pair v = FadePair(cy.offset);
  const Columns h0 = Hash(l, cx.index[0], cy.index[0], zi0);
  const Columns h1 = Hash(l, cx.index[1], cy.index[1], zi1);
  const auto at = [&l](std::size_t a, std::size_t b) {
    return Pair{static_cast<double>(l.perm[a]), static_cast<double>(l.perm[b])};
  };
  const Pair near = LerpPair(v, LerpPair(u, at(h0.a0, h1.a0), at(h0.b0, h1.b0)),
                             LerpPair(u, at(h0.a1, h1.a1), at(h0.b1, h1.b1)));
  return near * Broadcast(1.0 / 255.0);
}

// The three channels' points: red at (x, y, z), green and blue on their shifted domains.
struct Points {
  Pair x, y;  // red in lane 0, green in lane 1
  Pair blue;  // blue's x and y
  double z[3];
  bool planes;  // all three on lattice planes in z, and x and y within the lanes' range
  std::size_t zi[3];
};

// The lanes stay within 2^30 when the red point is this close to 0: the shifts are below 256.
constexpr double kLaneRange = kIntRange - 256.0;
static_assert(kChannelOffset[1].x < 256.0 && kChannelOffset[1].y < 256.0 &&
              kChannelOffset[2].x < 256.0 && kChannelOffset[2].y < 256.0);
// Each channel's shift in z is whole, so z = 0 puts all three on lattice planes.
static_assert(kChannelOffset[1].z == static_cast<double>(kPlaneAtZero[1]) &&
              kChannelOffset[2].z == static_cast<double>(kPlaneAtZero[2]));

inline bool InLaneRange(double x, double y) {
  return std::fabs(x) < kLaneRange && std::fabs(y) < kLaneRange;
}

void FindPlanes(Points& p) {
  p.planes = InLaneRange(p.x[0], p.y[0]);
  for (int c = 0; c < 3; ++c) {
    const Cell cell = Split(p.z[c]);
    p.zi[c] = cell.index;
    p.planes = p.planes && cell.offset == 0.0;
  }
}

Points ChannelPoints(double x, double y, double z) {
  const sdk::Vec3& dg = kChannelOffset[1];
  const sdk::Vec3& db = kChannelOffset[2];
  Points p{{x, x + dg.x}, {y, y + dg.y}, {x + db.x, y + db.y}, {z, z + dg.z, z + db.z}, false, {}};
  FindPlanes(p);
  return p;
}

// Gradient (in [-1, 1] roughly) of the three points: side by side on lattice planes, otherwise
// one by one.
inline void Gradient3(const NoiseLattice& l, const Points& p, double (&out)[3]) {
  if (p.planes) [[likely]] {
    const Pair rg = GradientPlaneLanes(l, p.x, p.y, p.zi[0], p.zi[1]);
    out[0] = rg[0];
    out[1] = rg[1];
    out[2] = GradientPlanePoint(l, p.blue, p.zi[2]);
    return;
  }
  out[0] = Gradient(l, p.x[0], p.y[0], p.z[0]);
  out[1] = Gradient(l, p.x[1], p.y[1], p.z[1]);
  out[2] = Gradient(l, p.blue[0], p.blue[1], p.z[2]);
}

// Unit of both lanes: a lane that is not above 0 (or not a number) gives +0, as Unit does.
inline Pair UnitPair(Pair v) {
  const PairMask positive = v > Pair{0.0, 0.0};
  const Pair capped = v < kPairOne ? v : kPairOne;
  return reinterpret_cast<Pair>(positive & reinterpret_cast<PairMask>(capped));
}

inline sdk::Vec3 GradientColour(Pair rg, double b) {
  const Pair half = {0.5, 0.5};
  const Pair colour = UnitPair(half + half * rg);
  return {colour[0], colour[1], Unit(0.5 + 0.5 * b)};
}

// x and y both in [0, 2^30): truncation is the floor, as in Split.
inline PairCell SplitPairNonNegative(Pair p) {
  const PairInt truncated = __builtin_convertvector(p, PairInt);
  return {
      {static_cast<std::size_t>(truncated[0] & 255), static_cast<std::size_t>(truncated[1] & 255)},
      p - __builtin_convertvector(truncated, Pair)};
}

// GradientPlane of one channel's point in that channel's plane at z = 0, through planeGrad, up to
// its last step: the blends along x at the y cell (lane 0) and at the next (lane 1), and the fade
// in y between them. The corners at x's cell (a0, a1) and those at the next (b0, b1) go side by
// side, as the two lanes of planeGrad's entries.
struct AlongX {
  Pair blend;
  double fadeY;
};

inline double BlendY(const AlongX& a) { return a.blend[0] + a.fadeY * (a.blend[1] - a.blend[0]); }

inline Pair GradX(const NoiseLattice::GradPair& g) { return Pair{g.x[0], g.x[1]}; }
inline Pair GradY(const NoiseLattice::GradPair& g) { return Pair{g.y[0], g.y[1]}; }

template <bool kNonNegative>
[[gnu::always_inline]] inline AlongX GradientAtZero(const NoiseLattice& l, int channel, Pair xy) {
  const PairCell cell = kNonNegative ? SplitPairNonNegative(xy) : SplitPair(xy);
  const Pair f = cell.offset;
  const Pair f1 = f - kPairOne;
  const Pair fade = FadePair(f);
  const NoiseLattice::GradPair* grads = l.planeGrad[channel].data();
  const NoiseLattice::GradPair& a = grads[l.perm[cell.index[0]] + cell.index[1]];
  const NoiseLattice::GradPair& b = grads[l.perm[cell.index[0] + 1] + cell.index[1]];
  const Pair ys = {f[1], f1[1]};
  const Pair near = GradX(a) * Broadcast(f[0]) + GradY(a) * ys;
  const Pair far = GradX(b) * Broadcast(f1[0]) + GradY(b) * ys;
  return {LerpPair(Broadcast(fade[0]), near, far), fade[1]};
}

// Red and green take their last blend side by side.
template <bool kNonNegative>
inline sdk::Vec3 IndependentGradientAtZero(const NoiseLattice& l, double x, double y) {
  const sdk::Vec3& dg = kChannelOffset[1];
  const sdk::Vec3& db = kChannelOffset[2];
  const AlongX r = GradientAtZero<kNonNegative>(l, 0, Pair{x, y});
  const AlongX g = GradientAtZero<kNonNegative>(l, 1, Pair{x + dg.x, y + dg.y});
  const AlongX b = GradientAtZero<kNonNegative>(l, 2, Pair{x + db.x, y + db.y});
  const Pair near = {r.blend[0], g.blend[0]};
  const Pair rg = LerpPair(Pair{r.fadeY, g.fadeY}, near, Pair{r.blend[1], g.blend[1]});
  return GradientColour(rg, BlendY(b));
}

[[gnu::noinline]] sdk::Vec3 IndependentGradientAnywhere(const NoiseLattice& l, double x, double y,
                                                        double z) {
  if (z == 0.0 && InLaneRange(x, y)) return IndependentGradientAtZero<false>(l, x, y);
  double g[3];
  Gradient3(l, ChannelPoints(x, y, z), g);
  return GradientColour(Pair{g[0], g[1]}, g[2]);
}

// The shaders sample the plane z = 0, near the origin: that case goes straight through.
sdk::Vec3 IndependentValue(const NoiseLattice& l, double x, double y, double z) {
  const Points p = ChannelPoints(x, y, z);
  if (p.planes) [[likely]] {
    const Pair rg = ValuePlaneLanes(l, p.x, p.y, p.zi[0], p.zi[1]);
    return {Unit(rg[0]), Unit(rg[1]), Unit(Value(l, p.blue[0], p.blue[1], p.z[2]))};
  }
  return {Unit(Value(l, p.x[0], p.y[0], p.z[0])), Unit(Value(l, p.x[1], p.y[1], p.z[1])),
          Unit(Value(l, p.blue[0], p.blue[1], p.z[2]))};
}

// Turbulence's octaves for the three points at once. Doubling keeps a point on a lattice plane
// (a whole z stays whole), in the plane of the doubled index.
sdk::Vec3 IndependentTurbulence(const NoiseLattice& l, double x, double y, double z) {
  Points p = ChannelPoints(x, y, z);
  double sum[3] = {0.0, 0.0, 0.0};
  double weight = 1.0;
  for (int octave = 0; octave < 4; ++octave) {
    double g[3];
    Gradient3(l, p, g);
    for (int c = 0; c < 3; ++c) sum[c] += weight * std::fabs(g[c]);
    p.x *= 2.0;
    p.y *= 2.0;
    p.blue *= 2.0;
    for (double& zc : p.z) zc *= 2.0;
    if (p.planes) {
      for (std::size_t& index : p.zi) index = (index * 2) & 255;
      p.planes = InLaneRange(p.x[0], p.y[0]);
    } else {
      FindPlanes(p);
    }
    weight *= 0.5;
  }
  return {Unit(sum[0] / kTurbulenceNorm), Unit(sum[1] / kTurbulenceNorm),
          Unit(sum[2] / kTurbulenceNorm)};
}

std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Every type but independent gradient noise, the shaders' default, which Sample keeps to itself.
[[gnu::noinline]] sdk::Vec3 SampleOthers(const NoiseLattice& l, Int32 type, bool grey, double x,
                                         double y, double z) {
  if (!grey) {
    switch (type) {
      case kNoiseValue:
        return IndependentValue(l, x, y, z);
      case kNoiseTurbulence:
        return IndependentTurbulence(l, x, y, z);
      default:
        return Channels(l, grey, x, y, z, Cells);
    }
  }
  switch (type) {
    case kNoiseValue:
      return Channels(l, grey, x, y, z, Value);
    case kNoiseTurbulence:
      return Channels(l, grey, x, y, z, Turbulence);
    case kNoiseCells:
      return Channels(l, grey, x, y, z, Cells);
    default:
      return Channels(l, grey, x, y, z, [](const NoiseLattice& n, double cx, double cy, double cz) {
        return 0.5 + 0.5 * Gradient(n, cx, cy, cz);
      });
  }
}

}  // namespace

bool IsKnownNoiseType(sdk::Int32 type) {
  return type == kNoiseValue || type == kNoiseGradient || type == kNoiseTurbulence ||
         type == kNoiseCells;
}

NoiseField::NoiseField(const NoiseSettings& settings)
    : settings_(settings),
      // Unknown channel layouts are independent and unknown types gradient, as in the defaults.
      independentGradient_(settings.channels != kNoiseChannelsGrey &&
                           settings.type != kNoiseValue && settings.type != kNoiseTurbulence &&
                           settings.type != kNoiseCells) {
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
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t a = 0; a < lattice_.planeGrad[c].size(); ++a) {
      const std::size_t h0 = lattice_.perm[a] + kPlaneAtZero[c];
      const std::size_t h1 = lattice_.perm[a + 1] + kPlaneAtZero[c];
      lattice_.planeGrad[c][a] = {{lattice_.gradX[h0], lattice_.gradX[h1]},
                                  {lattice_.gradY[h0], lattice_.gradY[h1]}};
    }
  }
}

sdk::Vec3 NoiseField::Sample(const sdk::Vec3& p) const {
  const double x = p.x * settings_.scale;
  const double y = p.y * settings_.scale;
  const double z = p.z * settings_.scale;
  // The shaders' case first: the plane z = 0, near the origin, where the checks below hold. The
  // green and blue shifts are positive, so with red's point in [0, 2^30 - 256) all three are.
  if (independentGradient_ && z == 0.0 && x >= 0.0 && y >= 0.0 && x < kLaneRange && y < kLaneRange)
      [[likely]] {
    return IndependentGradientAtZero<true>(lattice_, x, y);
  }
  // The negated comparison also catches NaN.
  if (!(std::fabs(x) <= kMaxCoordinate && std::fabs(y) <= kMaxCoordinate &&
        std::fabs(z) <= kMaxCoordinate)) {
    return {0.5, 0.5, 0.5};
  }
  if (independentGradient_) return IndependentGradientAnywhere(lattice_, x, y, z);
  return SampleOthers(lattice_, settings_.type, settings_.channels == kNoiseChannelsGrey, x, y, z);
}

}  // namespace corvane::host
