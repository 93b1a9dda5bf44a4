// Pure arithmetic of the shader: the ring table evaluation and the HSV conversions. Nothing here
// calls the host, so tests and benchmarks use these functions directly.
#pragma once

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

// Colour (r, g, b) to (h, s, v), the hue a fraction of the colour circle.
sdk::Vec3 HsvFromRgb(const sdk::Vec3& rgb);
// (h, s, v) back to a colour; a hue of exactly 1 is read as 0.
sdk::Vec3 RgbFromHsv(const sdk::Vec3& hsv);

}  // namespace corvane
