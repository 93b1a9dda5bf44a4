// The ring table evaluation, the HSV conversions and the finish of a colour. Results are compared
// bit for bit across platforms, so every expression keeps its written order of evaluation.
#include "ring_profile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

namespace {

// Points farther from the centre than this take the zero entry's value.
constexpr double kRadiusLimit = 0.5;
// Fade length that replaces a negative one.
constexpr double kMinFade = 0.001;
// How far the start of a ring's ramp is moved inwards.
constexpr double kRampInset = 0.0001;
// Below this saturation a colour counts as grey, in both directions.
constexpr double kGreySaturation = 0.001;
constexpr double kLargest = std::numeric_limits<double>::max();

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

namespace {

bool InRange(double c, double top) { return c >= 0.0 && c <= top; }

// The saturation change for a colour that the plain conversions above cannot take without NaN:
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
  const sdk::Vec3 a{((m.x - 0.5) * k + 0.5) + tone.brightness,
                    ((m.y - 0.5) * k + 0.5) + tone.brightness,
                    ((m.z - 0.5) * k + 0.5) + tone.brightness};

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

}  // namespace corvane
