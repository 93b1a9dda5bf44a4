// The finish of a sample: contrast about 0.5, brightness, the saturation change made in HSV and
// the exponent. Pure functions: tests and benchmarks call them directly. Results are compared bit
// for bit across platforms, so every expression keeps its written order of evaluation.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "corvane/sdk/types.h"
#include "hsv.h"

namespace corvane {

// Whether c lies in [0, top]; false for NaN.
inline bool InUnitSpan(double c, double top) { return c >= 0.0 && c <= top; }

// Lower bound first, then the upper; written so that a NaN passes both unchanged.
inline double ClampUnit(double t) { return std::min(std::max(t, 0.0), 1.0); }

// a * b, except that zero times an infinity is a zero (signed as the factors' signs say) where
// the plain product is NaN: the infinity is a finite product that overflowed (a huge gain times a
// huge ring value), and zero times any finite value is zero. This is how the saturation change
// treats an infinite saturation. Every other product, NaN factors included, is the plain one.
inline double Product(double a, double b) {
  const double p = a * b;
  if (!std::isnan(p) || std::isnan(a) || std::isnan(b)) [[likely]]
    return p;
  return std::signbit(a) != std::signbit(b) ? -0.0 : 0.0;
}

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

// AdjustColor for a plan, to the last bit, inline so that a sample keeps its colour in registers;
// only a result outside [0, its largest component] (infinities, overflow, NaN) is made again by
// AdjustColor itself.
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
inline sdk::Vec3 AdjustPlanned(const sdk::Vec3& m, const FinishPlan& plan) {
  double r = (m.x - 0.5) + 0.5;
  double g = (m.y - 0.5) + 0.5;
  double b = (m.z - 0.5) + 0.5;
  if (!plan.plainTone) {
    const double k = plan.gain;
    const double brightness = plan.tone.brightness;
    r = (Product(m.x - 0.5, k) + 0.5) + brightness;
    g = (Product(m.y - 0.5, k) + 0.5) + brightness;
    b = (Product(m.z - 0.5, k) + 0.5) + brightness;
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

  // RgbFromHsv of (h, changed, hi). Unless something on the way is infinite or NaN,
  // |from - to| <= hi - lo, so the difference lies in [-1, 1] to rounding, h6 in [-1, 5], h in
  // [0, 1) and hue6 in [0, 6). Outside [0, 6) hue6 is NaN or infinite: there f = hue6 -
  // floor(hue6) is NaN, the row fails the range test below and AdjustColor decides, as it does
  // here at once. Inside, the sector is found by comparisons, and hue6 less the sector's start
  // is floor's f exactly (only -0 in sector 0 keeps its sign, which 1 - f cannot show). The
  // comparisons are foreseen (neighbouring samples share a sector), so a sector's row is worked
  // out without waiting for them.
  const double hue6 = (h == 1.0 ? 0.0 : h) * 6.0;
  if (!(hue6 >= 0.0 && hue6 < 6.0)) [[unlikely]] {
    return AdjustColor(m, plan.tone);
  }
  const double v = hi;
  const double p = (1.0 - changed) * v;
  sdk::Vec3 f3;
  if (hue6 < 3.0) {
    if (hue6 < 1.0) {
      f3 = {v, (1.0 - (1.0 - hue6) * changed) * v, p};
    } else if (hue6 < 2.0) {
      f3 = {(1.0 - (hue6 - 1.0) * changed) * v, v, p};
    } else {
      f3 = {p, v, (1.0 - (1.0 - (hue6 - 2.0)) * changed) * v};
    }
  } else if (hue6 < 4.0) {
    f3 = {p, (1.0 - (hue6 - 3.0) * changed) * v, v};
  } else if (hue6 < 5.0) {
    f3 = {(1.0 - (1.0 - (hue6 - 4.0)) * changed) * v, p, v};
  } else {
    f3 = {v, p, (1.0 - (hue6 - 5.0) * changed) * v};
  }
  if (!(InUnitSpan(f3.x, v) && InUnitSpan(f3.y, v) && InUnitSpan(f3.z, v))) [[unlikely]] {
    return AdjustColor(m, plan.tone);
  }
  return f3;
}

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
