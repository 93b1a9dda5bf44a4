// What InitRender reads from the shader's parameters, over anything that reads like a container
// (GetBool, GetInt32, GetFloat with a fallback): the host's container during a render,
// DeclaredDefaults where a caller wants a new shader's snapshot without a host (the benchmarks).
// InitRender calls these in its own order, with the host's steps between them; ReadSnapshot
// calls them all at once.
#pragma once

#include "corvane/plugin/ids.h"
#include "corvane/sdk/types.h"
#include "ring_profile.h"
#include "sample_kernel.h"

namespace corvane {

// A missing entry reads as 0, 0.0 or false, never as its declared default: scenes that lack an
// entry have always rendered so (with no CORVANE_GAMMA the exponent is 0), and saved scenes may
// rely on it. Init writes every default, so a shader the host made itself never meets these.
inline constexpr bool kMissingBool = false;
inline constexpr sdk::Int32 kMissingInt = 0;
inline constexpr double kMissingFloat = 0.0;

template <class Parameters>
void ReadPatternParameters(const Parameters& data, RenderSnapshot& snapshot) {
  snapshot.noiseAmount = data.GetFloat(CORVANE_NOISE_AMOUNT, kMissingFloat);
  snapshot.noiseScale = data.GetFloat(CORVANE_NOISE_SCALE, kMissingFloat);
  snapshot.ringScale = data.GetFloat(CORVANE_RING_SCALE, kMissingFloat);
  snapshot.shiftU = StoredShift(data.GetFloat(CORVANE_OFFSET_U, kMissingFloat));
  snapshot.shiftV = StoredShift(data.GetFloat(CORVANE_OFFSET_V, kMissingFloat));
  snapshot.noiseStrengthU = data.GetFloat(CORVANE_NOISE_STRENGTH_U, kMissingFloat);
  snapshot.noiseStrengthV = data.GetFloat(CORVANE_NOISE_STRENGTH_V, kMissingFloat);
}

template <class Parameters>
double ReadRotation(const Parameters& data) {
  return data.GetFloat(CORVANE_ROTATION, kMissingFloat);
}

// Hands `append` one ring record per enabled layer, in layer order, radii accumulated with
// `ringScale`.
template <class Parameters, class Append>
void ReadRingLayers(const Parameters& data, double ringScale, Append&& append) {
  double radius = 0.0;
  for (int layer = 1; layer <= kRingLayerCount; ++layer) {
    if (!data.GetBool(RingParameter(layer, kRingEnable), kMissingBool)) continue;
    // Read one by one: the host sees the reads in the parameters' order.
    const double value = data.GetFloat(RingParameter(layer, kRingValue), kMissingFloat);
    const double width = data.GetFloat(RingParameter(layer, kRingWidth), kMissingFloat);
    const double softness = data.GetFloat(RingParameter(layer, kRingSoftness), kMissingFloat);
    const double spread = data.GetFloat(RingParameter(layer, kRingSpread), kMissingFloat);
    append(NextRing(radius, value, width, softness, spread, ringScale));
  }
}

// The aspect factor is 1 or the custom one; from the render settings it takes the host, which
// InitRender asks afterwards.
template <class Parameters>
void ReadMaterialParameters(const Parameters& data, RenderSnapshot& snapshot) {
  snapshot.materialFlag = data.GetBool(CORVANE_MATERIAL_FLAG, kMissingBool);
  snapshot.channelGain = data.GetFloat(CORVANE_CHANNEL_GAIN, kMissingFloat);
  snapshot.aspectMode = data.GetInt32(CORVANE_ASPECT_MODE, kMissingInt);
  const double aspectCustom = data.GetFloat(CORVANE_ASPECT_CUSTOM, kMissingFloat);
  snapshot.aspectFactor = snapshot.aspectMode == kAspectCustom ? aspectCustom : 1.0;
}

template <class Parameters>
void ReadColorParameters(const Parameters& data, RenderSnapshot& snapshot) {
  snapshot.colorMode = data.GetInt32(CORVANE_COLOR_MODE, kMissingInt);
  snapshot.gradientOffset = data.GetFloat(CORVANE_GRADIENT_OFFSET, kMissingFloat);
  snapshot.brightness = data.GetFloat(CORVANE_BRIGHTNESS, kMissingFloat);
  snapshot.contrast = data.GetFloat(CORVANE_CONTRAST, kMissingFloat);
  snapshot.saturation = data.GetFloat(CORVANE_SATURATION, kMissingFloat);
  snapshot.gamma = data.GetFloat(CORVANE_GAMMA, kMissingFloat);
}

// Every field of the snapshot as InitRender fills it from `data`, with no render settings to
// take an aspect from (factor 1, as for a preparation without a document).
template <class Parameters>
RenderSnapshot ReadSnapshot(const Parameters& data) {
  RenderSnapshot snapshot{};
  ReadPatternParameters(data, snapshot);
  ReadMaterialParameters(data, snapshot);
  ReadColorParameters(data, snapshot);
  return snapshot;
}

}  // namespace corvane
