// The ring profile: the table of ring layers that InitRender builds, and its value at a distance
// from the centre. Nothing here calls the host, so tests and benchmarks use these functions
// directly. Results are compared bit for bit across platforms, so every expression keeps its
// written order of evaluation.
#pragma once

#include <cmath>

#include "corvane/sdk/types.h"

namespace corvane {

// One entry of the ring table. Entry 0 is the zero entry (value 0, radius 0).
struct RingRecord {
  double value;
  double radius;    // outer radius, cumulative over the enabled layers
  double hardness;  // 1 - softness
  double spread;
};

// The table entry of one enabled layer. Advances the running radius `radius` by half the layer's
// width times `ringScale` first, so the entry carries the ring's outer radius.
RingRecord NextRing(double& radius, double value, double width, double softness, double spread,
                    double ringScale);

// Evaluates the ring table at radius r from the centre; `ringScale` sets the outermost fade.
// An empty table (its storage could not be obtained) gives 0.
double EvaluateRings(const RingRecord* rings, int count, double ringScale, double r);

// The ring table as a render evaluates it: for each ring, what its fade and its ramp take from
// the table alone (their lengths, reciprocals and slopes), worked out once by InitRender so that a
// sample only multiplies and adds. EvaluatePlanned gives EvaluateRings' bits for every radius.
struct RingPlan {
  static constexpr int kMost = 5;              // the zero entry and four layers
  static constexpr double kRadiusLimit = 0.5;  // beyond it, the zero entry's value
  enum Kind : unsigned char { kLinear, kConstant, kHardEdge };
  struct Line {
    Kind kind;
    double start;  // 1 - q * (the radius where the line reaches its far value)
    double q;      // 1 / the line's length
    double rise;   // from its far value to its near one
    double base;   // the value the line starts from, and a constant line's value
  };
  int count = 0;     // entries of the table
  bool fits = true;  // at most kMost entries; otherwise EvaluateRings itself is used
  // Radii that never decrease (no negative width or ring scale): then inside the outermost ring
  // exactly one ramp decides and beyond it the outermost ring's fade, so one line is worked out.
  bool ordered = false;
  double v0 = 0.0;  // the zero entry's value
  double radius[kMost] = {};
  double value[kMost] = {};
  Line fade[kMost] = {};              // outwards from ring j, towards v0
  Line ramp[kMost] = {};              // inside ring j, from the ring before up to its own value
  const RingRecord* rings = nullptr;  // the table itself, for a table that does not fit
  double ringScale = 0.0;
};

RingPlan PlanRings(const RingRecord* rings, int count, double ringScale);
// EvaluateRings for a plan, to the last bit; inline, as a sample calls it.
inline double EvaluatePlanned(const RingPlan& plan, double r) {
  if (!plan.fits) return EvaluateRings(plan.rings, plan.count, plan.ringScale, r);
  if (plan.count <= 0) return 0.0;
  const double v0 = plan.v0;
  if (r > RingPlan::kRadiusLimit || std::isnan(r)) return v0;
  if (plan.ordered && r >= plan.radius[0]) {
    // The first ring beyond r is the one whose ramp decides; the fades that EvaluateRings works
    // out before it are all overwritten.
    for (int j = 1; j < plan.count; ++j) {
      if (r >= plan.radius[j]) continue;
      const RingPlan::Line& ramp = plan.ramp[j];
      return ramp.kind == RingPlan::kLinear ? (ramp.start + ramp.q * r) * ramp.rise + ramp.base
                                            : ramp.base;
    }
    // Every ring's fade applies, and the outermost one's is the last.
    const RingPlan::Line& fade = plan.fade[plan.count - 1];
    if (fade.kind == RingPlan::kLinear) return (fade.start + fade.q * r) * fade.rise + fade.base;
    return fade.kind == RingPlan::kHardEdge && r > plan.radius[plan.count - 1] ? v0 : fade.base;
  }
  double v = v0;
  // Later rings overwrite earlier ones, as in EvaluateRings. Only the rings the radius reaches
  // are worked out: the same ones for neighbouring samples, so the tests are well foreseen.
  for (int j = 1; j < plan.count; ++j) {
    const double rj = plan.radius[j];
    if (!(r >= rj)) continue;
    const RingPlan::Line& fade = plan.fade[j];
    if (fade.kind == RingPlan::kLinear) {
      v = (fade.start + fade.q * r) * fade.rise + fade.base;
    } else {
      v = fade.kind == RingPlan::kHardEdge && r > rj ? v0 : fade.base;
    }
  }
  for (int j = 1; j < plan.count; ++j) {
    if (!(plan.radius[j - 1] <= r && r < plan.radius[j])) continue;
    const RingPlan::Line& ramp = plan.ramp[j];
    v = ramp.kind == RingPlan::kLinear ? (ramp.start + ramp.q * r) * ramp.rise + ramp.base
                                       : ramp.base;
  }
  return v;
}

// Distance of a pattern-space point from the centre of texture space (0.5, 0.5, 0).
inline double CentreDistance(const sdk::Vec3& p) {
  const double dy = 0.5 - p.y;
  const double dx = 0.5 - p.x;
  const double dz = 0.0 - p.z;
  return std::sqrt((dy * dy + dx * dx) + dz * dz);
}

}  // namespace corvane
