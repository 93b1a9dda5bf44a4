// The finish of a colour: contrast, brightness and the saturation change in HSV. Results are
// compared bit for bit across platforms, so every expression keeps its written order.
#include "color_finish.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hsv.h"

namespace corvane {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

bool InRange(double c, double top) { return c >= 0.0 && c <= top; }

// The saturation change for a colour that the plain HSV conversions cannot take without NaN:
// an infinite component (counted as the largest finite double), a difference of components that
// overflows, or a difference so small that its reciprocal overflows. Same hexcone, same grey rule,
// but the hue divides by the span, halved where the span itself would overflow. `a` holds no NaN
// and at least one positive component; the result lies in [0, largest component].
sdk::Vec3 AdjustExtreme(const sdk::Vec3& a, double saturation) {
  const double r = std::clamp(a.x, -kLargest, kLargest);
  const double g = std::clamp(a.y, -kLargest, kLargest);
  const double b = std::clamp(a.z, -kLargest, kLargest);
  const double hi = std::max(b, std::max(g, r));
  const double lo = std::min(b, std::min(g, r));
  const double s = std::min(1.0 - lo / hi, kLargest);
  if (s < kGreySaturation) return {lo, lo, lo};

  const double half = std::isfinite(hi - lo) ? 1.0 : 0.5;
  const double span = hi * half - lo * half;
  double h6;
  if (r == hi) {
    h6 = (g * half - b * half) / span;
  } else if (g == hi) {
    h6 = (b * half - r * half) / span + 2.0;
  } else {
    h6 = (r * half - g * half) / span + 4.0;
  }
  double h = h6 / 6.0;
  if (h < 0.0) h = h + 1.0;
  return RgbFromHsv({h, ClampUnit(s * saturation + s), hi});
}

}  // namespace

sdk::Vec3 AdjustColor(const sdk::Vec3& m, const Tone& tone) {
  const double k = 1.0 + tone.contrast;
  // A contrast of -1 (k = 0) on an infinite component is zero, not NaN.
  const sdk::Vec3 a{(Product(m.x - 0.5, k) + 0.5) + tone.brightness,
                    (Product(m.y - 0.5, k) + 0.5) + tone.brightness,
                    (Product(m.z - 0.5, k) + 0.5) + tone.brightness};

  const sdk::Vec3 hsv = HsvFromRgb(a);
  // A tiny largest component beside a negative one makes the saturation infinite, and the change
  // below would turn that into NaN (inf * 0, inf - inf). The largest finite double stands in for
  // it and gives what every large finite saturation gives. NaN passes unchanged.
  const double s0 = std::min(hsv.y, kLargest);
  const double s = ClampUnit(s0 * tone.saturation + s0);
  const sdk::Vec3 f = RgbFromHsv({hsv.x, s, hsv.z});
  if (InRange(f.x, hsv.z) && InRange(f.y, hsv.z) && InRange(f.z, hsv.z)) return f;
  // Only colours and saturations without NaN are converted again; NaN goes through as it came.
  if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(a.z) || std::isnan(tone.saturation)) {
    return f;
  }
  return AdjustExtreme(a, tone.saturation);
}

FinishPlan PlanFinish(const Tone& tone) {
  const double gain = 1.0 + tone.contrast;
  return {tone,
          gain,
          std::isfinite(tone.saturation),
          tone.gamma == 1.0,
          gain == 1.0 && tone.brightness == 0.0,
          tone.saturation == 0.0};
}

}  // namespace corvane
