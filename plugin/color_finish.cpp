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

FinishPlan PlanFinish(const Tone& tone) {
  const double gain = 1.0 + tone.contrast;
  return {tone,
          gain,
          std::isfinite(tone.saturation),
          tone.gamma == 1.0,
          gain == 1.0 && tone.brightness == 0.0,
          tone.saturation == 0.0};
}

// Every step is AdjustColor's, on the same values in the same order, in one function and with
// what the tone fixes worked out beforehand. With a finite saturation:
// - no positive component (or a NaN largest one): HsvFromRgb gives (0, 0, 0); the saturation
//   step keeps 0 (0 times a finite number is a zero, and either zero plus 0 is +0), so
//   RgbFromHsv gives (0, 0, 0), which lies in [0, 0];
// - near grey: (0, 0, lo) becomes (lo, lo, lo) the same way, with lo > 0, so in [0, lo]; a span
//   of 0 is always near grey, so past it the hue's reciprocal needs no test;
// - a changed saturation below the threshold: (hi, hi, hi), hi > 0, in [0, hi];
// - otherwise the six-sector result, checked against [0, hi] as AdjustColor checks it; outside
//   it, AdjustColor itself decides (NaN through, or its extreme path).
// A saturation of 0 (the default) leaves s0 as it is: s0 * 0 is a zero and s0 is never -0.
sdk::Vec3 AdjustPlanned(const sdk::Vec3& m, const FinishPlan& plan) {
  double r = (m.x - 0.5) + 0.5;
  double g = (m.y - 0.5) + 0.5;
  double b = (m.z - 0.5) + 0.5;
  if (!plan.plainTone) {
    const double k = plan.gain;
    const double brightness = plan.tone.brightness;
    r = ((m.x - 0.5) * k + 0.5) + brightness;
    g = ((m.y - 0.5) * k + 0.5) + brightness;
    b = ((m.z - 0.5) * k + 0.5) + brightness;
  }

  // HsvFromRgb.
  const double hi = std::max(b, std::max(g, r));
  const double lo = std::min(b, std::min(g, r));
  if (!(hi > 0.0)) return {0.0, 0.0, 0.0};
  const double s = 1.0 - lo / hi;
  if (s < kGreySaturation) return {lo, lo, lo};
  const double k6 = 1.0 / (hi - lo);
  // Among equal largest components red wins over green, and green over blue.
  const bool redTop = r == hi;
  const bool greenTop = g == hi;
  const double from = redTop ? g : greenTop ? b : r;
  const double to = redTop ? b : greenTop ? r : g;
  const double difference = (from - to) * k6;
  const double h6 = redTop ? difference : difference + (greenTop ? 2.0 : 4.0);
  const double sixth = h6 / 6.0;
  const double h = sixth < 0.0 ? sixth + 1.0 : sixth;

  // The saturation change, as AdjustColor makes it.
  const double s0 = std::min(s, std::numeric_limits<double>::max());
  const double changed = ClampUnit(plan.plainSaturation ? s0 : s0 * plan.tone.saturation + s0);
  if (changed < kGreySaturation) return {hi, hi, hi};

  // RgbFromHsv of (h, changed, hi).
  const double hue6 = (h == 1.0 ? 0.0 : h) * 6.0;
  const double sectorStart = std::floor(hue6);
  const double f = hue6 - sectorStart;
  const double v = hi;
  const double values[4] = {v, (1.0 - changed) * v, (1.0 - f * changed) * v,
                            (1.0 - (1.0 - f) * changed) * v};  // v, p, q, t
  // Only 0..5 name a sector; anything else (NaN included) takes the sector-0 row, and is tested
  // before the conversion so that no out-of-range double reaches an int.
  const int sector = static_cast<int>(sectorStart >= 0.0 && sectorStart <= 5.0 ? sectorStart : 0.0);
  // Which of v, p, q, t each channel takes, by sector.
  static constexpr unsigned char kRed[6] = {0, 2, 1, 1, 3, 0};
  static constexpr unsigned char kGreen[6] = {3, 0, 0, 2, 1, 1};
  static constexpr unsigned char kBlue[6] = {1, 1, 3, 0, 0, 2};
  const sdk::Vec3 f3{values[kRed[sector]], values[kGreen[sector]], values[kBlue[sector]]};
  if (!(InRange(f3.x, v) && InRange(f3.y, v) && InRange(f3.z, v))) [[unlikely]] {
    return AdjustColor(m, plan.tone);
  }
  return f3;
}

}  // namespace corvane
