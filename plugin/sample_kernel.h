// The arithmetic of one sample, as pure functions over the snapshot that InitRender fills. Output
// calls them in the order of a sample's steps, with the host's calls between them:
//
//   PatternPoint   the sample position in pattern space
//   (host)         the child noise at that point
//   PulledPoint    the point pulled towards the noise
//   RingValue      the ring table at the pulled point's distance from the centre (grey)
//   LookupFor      the channel gain, and where the gradient is looked up
//   (host)         the gradient's colour there
//   FinishSample   that colour times the ring value, the gain once more, then the finish
//
// Nothing here calls the host, so tests and benchmarks call these same functions. Results are
// compared bit for bit across platforms, so every expression keeps its written order.
#pragma once

#include <cstddef>
#include <type_traits>

#include "color_finish.h"
#include "corvane/plugin/ids.h"
#include "corvane/sdk/types.h"
#include "ring_profile.h"

namespace corvane {

// What InitRender takes from the shader's container, in the form sampling uses. The fields keep
// the shader's declared order; the layout is pinned below so that nothing but plain values ever
// lands here.
struct RenderSnapshot {
  double noiseAmount;
  double noiseScale;
  double channelGain;
  double aspectFactor;
  double brightness;
  double contrast;
  double saturation;
  double gamma;
  double gradientOffset;
  double ringScale;
  double shiftU;  // the offsets are stored negated, so sampling only adds them
  double shiftV;
  double noiseStrengthU;
  double noiseStrengthV;
  sdk::Int32 aspectMode;
  sdk::Int32 colorMode;
  bool materialFlag;
};

static_assert(std::is_standard_layout_v<RenderSnapshot> &&
              std::is_trivially_copyable_v<RenderSnapshot>);
static_assert(offsetof(RenderSnapshot, noiseStrengthV) == 13 * sizeof(double));
static_assert(offsetof(RenderSnapshot, aspectMode) == 14 * sizeof(double));
static_assert(offsetof(RenderSnapshot, materialFlag) ==
              14 * sizeof(double) + 2 * sizeof(sdk::Int32));
static_assert(sizeof(RenderSnapshot) == 16 * sizeof(double));

// What InitRender works out from the snapshot and the ring table once, so that no sample does:
// the pull's two weights, the ring table's lines, the finish's plan. The planned functions below
// give the bits of the plain ones.
struct SamplePlan {
  double pullU;  // noiseAmount * noiseStrengthU
  double pullV;  // noiseAmount * noiseStrengthV
  RingPlan rings;
  FinishPlan finish;
};

// The offsets are kept negated, so that the sample adds them.
inline double StoredShift(double offset) { return -1.0 * offset; }

// The rotation by `angle` about the centre of texture space, for points centred on the origin.
// The third axis is zero, so the pattern is flat in w and the child noise is sampled in its z = 0
// plane whatever the sample's third coordinate.
sdk::Matrix RotationAboutCentre(double angle);

// A texture-space position in pattern space: u scaled by the aspect factor, the (negated)
// offsets added, centred on the origin and rotated back about the centre by `transform`.
inline sdk::Vec3 PatternPoint(const sdk::Vec3& uvw, const RenderSnapshot& snapshot,
                              const sdk::Matrix& transform) {
  const double x = (uvw.x * snapshot.aspectFactor + snapshot.shiftU) - 0.5;
  const double y = (uvw.y + snapshot.shiftV) - 0.5;
  return transform * sdk::Vec3{x, y, uvw.z};
}

// The pattern point moved towards the child noise's colour `noise`: x by its red, y by its green,
// each with its own weight. The blue and z are left alone.
inline sdk::Vec3 PulledPoint(sdk::Vec3 p, const sdk::Vec3& noise, const RenderSnapshot& snapshot) {
  const double wu = snapshot.noiseAmount * snapshot.noiseStrengthU;
  p.x = wu * (noise.x - p.x) + p.x;
  const double wv = snapshot.noiseAmount * snapshot.noiseStrengthV;
  p.y = wv * (noise.y - p.y) + p.y;
  return p;
}

// PulledPoint with the weights worked out beforehand.
inline sdk::Vec3 PulledPoint(sdk::Vec3 p, const sdk::Vec3& noise, const SamplePlan& plan) {
  p.x = plan.pullU * (noise.x - p.x) + p.x;
  p.y = plan.pullV * (noise.y - p.y) + p.y;
  return p;
}

// The ring value at a (pulled) point: SampleRings' grey colour has it in all three components.
inline double RingValue(const sdk::Vec3& p, const RingRecord* rings, int count, double ringScale) {
  return EvaluateRings(rings, count, ringScale, CentreDistance(p));
}

inline double RingValue(const sdk::Vec3& p, const SamplePlan& plan) {
  return EvaluatePlanned(plan.rings, CentreDistance(p));
}

// Bits 6 to 9 of the flags word hold the channel code; the gain channel's code gets the gain.
inline bool IsGainChannelSample(sdk::UInt32 flags) {
  return (flags & sdk::kChannelMask) == sdk::ChannelFlags(kGainChannel);
}

// The radial distance maps d = 0.001 to 0 and d = 0.5 to 1 (the scale is the double nearest
// 1/0.499, the offset exactly half of it minus 1).
inline constexpr double kRadialScale = 2.004008016032064;
inline constexpr double kRadialOffset = 0.002004008016031955;
// Turns the sum of the grey ring value's components into a position. It is 0.33333 and not 1/3,
// so a ring value of 1 looks the gradient up at 0.99999, short of its end.
inline constexpr double kGreyToPosition = 0.33333;

// What the pattern hands to the gradient lookup and to the finish. The ring value is grey, so
// one component stands for all three: every step below does to it what it does to each.
struct GradientLookup {
  double position;   // in [0, 1]; a NaN passes the clamp unchanged
  double ring;       // the ring value, with the channel gain on gain-channel samples
  bool gainChannel;  // the looked-up colour gets the gain once more
};

// Products that overflow to infinity meet zeros here (a zero gain, a black knot), so they are
// taken NaN-free.
inline sdk::Vec3 Scaled(const sdk::Vec3& c, double k) {
  return {Product(c.x, k), Product(c.y, k), Product(c.z, k)};
}

// The channel gain on the ring value, and the lookup position: the radial distance of the
// undistorted point `p`, or the ring value's components summed, plus the offset, clamped.
inline GradientLookup LookupFor(const sdk::Vec3& p, double ring, sdk::UInt32 flags,
                                const RenderSnapshot& snapshot) {
  const bool gainChannel = IsGainChannelSample(flags);
  const double w = gainChannel ? Product(ring, snapshot.channelGain) : ring;
  double t;
  if (snapshot.colorMode == kColorModeRadial) {
    t = CentreDistance(p) * kRadialScale - kRadialOffset;
  } else {
    t = ((w + w) + w) * kGreyToPosition;
  }
  t = t + snapshot.gradientOffset;
  return {ClampUnit(t), w, gainChannel};
}

// The looked-up colour times the ring value (and the gain once more), then finished.
inline sdk::Vec3 FinishSample(const sdk::Vec3& colour, const GradientLookup& lookup,
                              const RenderSnapshot& snapshot) {
  sdk::Vec3 m = Scaled(colour, lookup.ring);
  if (lookup.gainChannel) m = Scaled(m, snapshot.channelGain);
  return FinishColor(m,
                     {snapshot.brightness, snapshot.contrast, snapshot.saturation, snapshot.gamma});
}

// FinishSample with the finish planned.
inline sdk::Vec3 FinishSample(const sdk::Vec3& colour, const GradientLookup& lookup,
                              const RenderSnapshot& snapshot, const SamplePlan& plan) {
  sdk::Vec3 m = Scaled(colour, lookup.ring);
  if (lookup.gainChannel) m = Scaled(m, snapshot.channelGain);
  return FinishPlanned(m, plan.finish);
}

// The plan of a snapshot and its ring table (borrowed: it must outlive the plan).
SamplePlan PlanSample(const RenderSnapshot& snapshot, const RingRecord* rings, int count);

}  // namespace corvane
