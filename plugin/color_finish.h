// The finish of a sample: contrast about 0.5, brightness, the saturation change made in HSV and
// the exponent. Pure functions: tests and benchmarks call them directly. Results are compared bit
// for bit across platforms, so every expression keeps its written order of evaluation.
#pragma once

#include <algorithm>
#include <cmath>

#include "corvane/sdk/types.h"

namespace corvane {

// Lower bound first, then the upper; written so that a NaN passes both unchanged.
inline double ClampUnit(double t) { return std::min(std::max(t, 0.0), 1.0); }

// The finishing steps of a sample.
struct Tone {
  double brightness;
  double contrast;
  double saturation;
  double gamma;
};

// Contrast about 0.5 and brightness, then the saturation change made in HSV and clamped to
// [0, 1]: the colour before the exponent.
sdk::Vec3 AdjustColor(const sdk::Vec3& m, const Tone& tone);

// The finish as InitRender prepares it for a render: what every sample would otherwise derive
// from the tone again.
struct FinishPlan {
  Tone tone;
  double gain;      // 1 + contrast
  bool planned;     // a finite saturation: AdjustPlanned gives AdjustColor's bits
  bool plainGamma;  // gamma 1: the exponent changes nothing
  // Contrast 0 and brightness 0, the defaults: x * 1 is x for every double, and adding a zero
  // brightness keeps every value that is not -0, which ((m - 0.5) * k + 0.5) never is.
  bool plainTone;
  bool plainSaturation;  // saturation 0, the default
};

FinishPlan PlanFinish(const Tone& tone);

// AdjustColor for a plan, to the last bit: the HSV round trip of every colour is computed
// whole, its cases chosen by selects rather than branches, and only a result outside [0, its
// largest component] (infinities, overflow, NaN) is made again by AdjustColor itself.
sdk::Vec3 AdjustPlanned(const sdk::Vec3& m, const FinishPlan& plan);

// FinishColor for a plan, to the last bit.
inline sdk::Vec3 FinishPlanned(const sdk::Vec3& m, const FinishPlan& plan) {
  const sdk::Vec3 f = plan.planned ? AdjustPlanned(m, plan) : AdjustColor(m, plan.tone);
  // pow(x, 1) is x itself for every x (signed zeros, infinities and NaN included).
  if (plan.plainGamma) return f;
  const double gamma = plan.tone.gamma;
  return {std::pow(f.x, gamma), std::pow(f.y, gamma), std::pow(f.z, gamma)};
}

// AdjustColor, then the exponent on each component.
inline sdk::Vec3 FinishColor(const sdk::Vec3& m, const Tone& tone) {
  const sdk::Vec3 f = AdjustColor(m, tone);

  // pow(x, 1) is x itself for every x (signed zeros, infinities and NaN included), so the
  // common exponent of 1 spares the three calls without changing a bit.
  if (tone.gamma == 1.0) return f;
  return {std::pow(f.x, tone.gamma), std::pow(f.y, tone.gamma), std::pow(f.z, tone.gamma)};
}

}  // namespace corvane
