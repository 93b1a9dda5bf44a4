// The ring table evaluation. Results are compared bit for bit across platforms, so every
// expression keeps its written order of evaluation.
#include "ring_profile.h"

#include <cmath>

namespace corvane {

namespace {

// Points farther from the centre than this take the zero entry's value.
constexpr double kRadiusLimit = 0.5;
// Fade length that replaces a negative one.
constexpr double kMinFade = 0.001;
// How far the start of a ring's ramp is moved inwards.
constexpr double kRampInset = 0.0001;

// The fade outwards from ring j, towards v0.
double FadeOut(double v0, double vj, double rj, double outer, double r) {
  const double length = outer - rj;
  // A fade of zero, subnormal or undefined length is a hard edge: the ring's value at its radius.
  if (length == 0.0) return r > rj ? v0 : vj;
  const double q = 1.0 / length;
  if (!std::isfinite(q)) return r > rj ? v0 : vj;
  // An endless fade (outer infinite) never leaves the ring's value; 0 * inf would give NaN.
  if (q == 0.0) return vj;
  const double t = (1.0 - q * outer) + q * r;
  return t * (v0 - vj) + vj;
}

// The ramp inside ring j, from the previous ring's value up to its own.
double RampIn(double vPrev, double vj, double rPrev, double rj, double kj, double r) {
  const double inner = ((rj - rPrev) * kj + rPrev) - kRampInset;
  const double width = rj - inner;
  // A ramp of zero or subnormal width (only a negative softness gets there) is a step to vj.
  if (width == 0.0) return vj;
  const double q = 1.0 / width;
  if (!std::isfinite(q)) return vj;
  const double t = (1.0 - q * rj) + q * r;
  return t * (vj - vPrev) + vPrev;
}

}  // namespace

RingRecord NextRing(double& radius, double value, double width, double softness, double spread,
                    double ringScale) {
  radius = radius + (width * 0.5) * ringScale;
  return {value, radius, 1.0 - softness, spread};
}

double EvaluateRings(const RingRecord* rings, int count, double ringScale, double r) {
  if (rings == nullptr || count <= 0) return 0.0;
  const double v0 = rings[0].value;
  double v = v0;
  if (r > kRadiusLimit || std::isnan(r)) return v0;

  const int last = count - 1;
  for (int j = 1; j < count; ++j) {
    const RingRecord& ring = rings[j];
    if (!(r >= ring.radius)) continue;
    const double base = j == last ? 0.5 * ringScale : rings[j + 1].radius;
    double outer = base * ring.spread + ring.radius;
    if (ring.radius > outer) outer = ring.radius + kMinFade;
    v = FadeOut(v0, ring.value, ring.radius, outer, r);
  }

  // Runs after the fade so that inside a ring the ramp decides.
  for (int j = 1; j < count; ++j) {
    const RingRecord& prev = rings[j - 1];
    const RingRecord& ring = rings[j];
    if (!(prev.radius <= r && r < ring.radius)) continue;
    v = RampIn(prev.value, ring.value, prev.radius, ring.radius, ring.hardness, r);
  }
  return v;
}

}  // namespace corvane
