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

// AdjustColor, then the exponent on each component.
inline sdk::Vec3 FinishColor(const sdk::Vec3& m, const Tone& tone) {
  const sdk::Vec3 f = AdjustColor(m, tone);

  // pow(x, 1) is x itself for every x (signed zeros, infinities and NaN included), so the
  // common exponent of 1 spares the three calls without changing a bit.
  if (tone.gamma == 1.0) return f;
  return {std::pow(f.x, tone.gamma), std::pow(f.y, tone.gamma), std::pow(f.z, tone.gamma)};
}

}  // namespace corvane
