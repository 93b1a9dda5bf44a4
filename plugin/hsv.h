// The HSV conversions of the hexcone model, with six hue sectors. Colours whose saturation is
// below 0.001 count as grey, and from RGB such a colour keeps its smallest component as its
// value. Pure functions: tests and benchmarks call them directly.
#pragma once

#include "corvane/sdk/types.h"

namespace corvane {

// Below this saturation a colour counts as grey, in both directions.
inline constexpr double kGreySaturation = 0.001;

// Colour (r, g, b) to (h, s, v), the hue a fraction of the colour circle.
sdk::Vec3 HsvFromRgb(const sdk::Vec3& rgb);
// (h, s, v) back to a colour; a hue of exactly 1 is read as 0.
sdk::Vec3 RgbFromHsv(const sdk::Vec3& hsv);

}  // namespace corvane
