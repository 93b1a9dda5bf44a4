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

// The same cases as FadeOut and RampIn, decided once per ring: the lengths, reciprocals and the
// constants of each line are computed by the same expressions, so the per-sample steps that are
// left (t = start + q * r, then t * rise + base) give the same bits.
RingPlan PlanRings(const RingRecord* rings, int count, double ringScale) {
  RingPlan plan;
  plan.rings = rings;
  plan.ringScale = ringScale;
  if (rings == nullptr || count <= 0) return plan;
  plan.count = count;
  plan.fits = count <= RingPlan::kMost;
  if (!plan.fits) return plan;
  const double v0 = rings[0].value;
  plan.v0 = v0;
  const int last = count - 1;
  plan.ordered = count >= 2;
  for (int j = 0; j < count; ++j) {
    plan.radius[j] = rings[j].radius;
    plan.value[j] = rings[j].value;
    if (j > 0 && !(rings[j].radius >= rings[j - 1].radius)) plan.ordered = false;
  }
  for (int j = 1; j < count; ++j) {
    const RingRecord& ring = rings[j];
    const double base = j == last ? 0.5 * ringScale : rings[j + 1].radius;
    double outer = base * ring.spread + ring.radius;
    if (ring.radius > outer) outer = ring.radius + kMinFade;
    RingPlan::Line& fade = plan.fade[j];
    fade = {RingPlan::kLinear, 0.0, 0.0, v0 - ring.value, ring.value};
    const double length = outer - ring.radius;
    const double q = length != 0.0 ? 1.0 / length : 0.0;
    if (length == 0.0 || !std::isfinite(q)) {
      fade.kind = RingPlan::kHardEdge;
    } else if (q == 0.0) {
      fade.kind = RingPlan::kConstant;
    } else {
      fade.q = q;
      fade.start = 1.0 - q * outer;
    }

    const RingRecord& prev = rings[j - 1];
    RingPlan::Line& ramp = plan.ramp[j];
    ramp = {RingPlan::kLinear, 0.0, 0.0, ring.value - prev.value, prev.value};
    const double inner = ((ring.radius - prev.radius) * ring.hardness + prev.radius) - kRampInset;
    const double width = ring.radius - inner;
    const double w = width != 0.0 ? 1.0 / width : 0.0;
    if (width == 0.0 || !std::isfinite(w)) {
      ramp.kind = RingPlan::kConstant;
      ramp.base = ring.value;
    } else {
      ramp.q = w;
      ramp.start = 1.0 - w * ring.radius;
    }
  }
  return plan;
}

}  // namespace corvane
