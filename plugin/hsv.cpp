// The HSV conversions of the hexcone model. Results are compared bit for bit across platforms,
// so every expression keeps its written order of evaluation.
#include "hsv.h"

#include <algorithm>
#include <cmath>

namespace corvane {

sdk::Vec3 HsvFromRgb(const sdk::Vec3& rgb) {
  const double r = rgb.x;
  const double g = rgb.y;
  const double b = rgb.z;
  const double hi = std::max(b, std::max(g, r));
  const double lo = std::min(b, std::min(g, r));
  if (!(hi > 0.0)) return {0.0, 0.0, 0.0};

  const double s = 1.0 - lo / hi;
  // A near-grey colour keeps its smallest component, so it converts back to exactly that grey.
  if (s < kGreySaturation) return {0.0, 0.0, lo};

  const double span = hi - lo;
  const double k = span != 0.0 ? 1.0 / span : 0.0;
  // Among equal largest components red wins over green, and green over blue.
  double h6;
  if (r == hi) {
    h6 = (g - b) * k;
  } else if (g == hi) {
    h6 = (b - r) * k + 2.0;
  } else {
    h6 = (r - g) * k + 4.0;
  }
  double h = h6 / 6.0;
  if (h < 0.0) h = h + 1.0;
  return {h, s, hi};
}

sdk::Vec3 RgbFromHsv(const sdk::Vec3& hsv) {
  double h = hsv.x;
  const double s = hsv.y;
  const double v = hsv.z;
  if (s < kGreySaturation) return {v, v, v};
  if (h == 1.0) h = 0.0;

  const double h6 = h * 6.0;
  const double sectorStart = std::floor(h6);
  const double f = h6 - sectorStart;
  // Only 0..5 name a sector; NaN and every other value, however large, take the sector-0 row, and
  // the range test comes before the conversion so that no out-of-range double reaches an int.
  const int sector = sectorStart >= 0.0 && sectorStart <= 5.0 ? static_cast<int>(sectorStart) : -1;

  const double p = (1.0 - s) * v;
  const double q = (1.0 - f * s) * v;
  const double t = (1.0 - (1.0 - f) * s) * v;
  switch (sector) {
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    case 5:
      return {v, p, q};
    default:
      return {v, t, p};
  }
}

}  // namespace corvane
