// Pure arithmetic of the shader: the ring table evaluation, the HSV conversions and the finishing
// of a colour. Nothing here calls the host, so tests and benchmarks use these functions directly.
// Results are compared bit for bit across platforms, so every expression keeps its written order
// of evaluation.
#pragma once

#include <algorithm>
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

// Distance of a pattern-space point from the centre of texture space (0.5, 0.5, 0).
inline double CentreDistance(const sdk::Vec3& p) {
  const double dy = 0.5 - p.y;
  const double dx = 0.5 - p.x;
  const double dz = 0.0 - p.z;
  return std::sqrt((dy * dy + dx * dx) + dz * dz);
}

// Lower bound first, then the upper; written so that a NaN passes both unchanged.
inline double ClampUnit(double t) { return std::min(std::max(t, 0.0), 1.0); }

// Colour (r, g, b) to (h, s, v), the hue a fraction of the colour circle.
sdk::Vec3 HsvFromRgb(const sdk::Vec3& rgb);
// (h, s, v) back to a colour; a hue of exactly 1 is read as 0.
sdk::Vec3 RgbFromHsv(const sdk::Vec3& hsv);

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
