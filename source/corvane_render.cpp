// Render preparation, release and sampling. Results are compared bit for bit across platforms,
// so every expression keeps its written order of evaluation.
#include <algorithm>
#include <cmath>

#include "corvane.h"
#include "description/xcorvane.h"

namespace corvane {

namespace {

// Child noise parameters that every render preparation writes.
constexpr Int32 kChildNoiseType = 1001;
constexpr Int32 kChildNoiseScale = 1002;
constexpr Int32 kChildNoiseSeed = 1024;

// Render-settings entry holding the frame's aspect, and the material entry the flag drives.
constexpr Int32 kRenderSettingsAspect = 6006;
constexpr Int32 kMaterialFlagTarget = 2004;

enum AspectMode : Int32 { kAspectNone = 0, kAspectCustom = 1, kAspectRenderSettings = 2 };
constexpr Int32 kColorModeRadial = 1;

// Bits 6 to 9 of the flags word hold the channel code; code 7 gets the channel gain.
constexpr UInt32 kChannelCodeMask = 0x3C0;
constexpr UInt32 kChannelCode7 = 0x1C0;

// The radial distance maps d = 0.001 to 0 and d = 0.5 to 1 (the scale is the double nearest
// 1/0.499, the offset exactly half of it minus 1).
constexpr double kRadialScale = 2.004008016032064;
constexpr double kRadialOffset = 0.002004008016031955;
// Turns the sum of the grey ring value's components into a position. It is 0.33333 and not 1/3,
// so a ring value of 1 looks the gradient up at 0.99999, short of its end.
constexpr double kGreyToPosition = 0.33333;

}  // namespace

Int32 CorvaneShader::InitRender(sdk::HNode* node, const sdk::RenderPrep& prep) {
  const sdk::Container data = sdk::Container::Of(node);

  noiseAmount = data.GetFloat(CORVANE_NOISE_AMOUNT, 0.0);
  noiseScale = data.GetFloat(CORVANE_NOISE_SCALE, 0.0);
  ringScale = data.GetFloat(CORVANE_RING_SCALE, 0.0);
  shiftU = -1.0 * data.GetFloat(CORVANE_OFFSET_U, 0.0);
  shiftV = -1.0 * data.GetFloat(CORVANE_OFFSET_V, 0.0);
  noiseStrengthU = data.GetFloat(CORVANE_NOISE_STRENGTH_U, 0.0);
  noiseStrengthV = data.GetFloat(CORVANE_NOISE_STRENGTH_V, 0.0);

  // The third axis is zero, so the pattern is flat in w and the child is sampled in its z = 0
  // plane whatever the sample's third coordinate.
  const double angle = data.GetFloat(CORVANE_ROTATION, 0.0);
  const double s = std::sin(angle);
  const double c = std::cos(angle);
  transform.off = {0.5, 0.5, 0.0};
  transform.v1 = {c, -s, 0.0};
  transform.v2 = {s, c, 0.0};
  transform.v3 = {0.0, 0.0, 0.0};

  // Clearing keeps the storage, so after the first render this allocates nothing.
  rings.Clear();
  rings.Append({0.0, 0.0, 0.0, 0.0});
  double radius = 0.0;
  for (Int32 layer = 0; layer < 4; ++layer) {
    const Int32 base = CORVANE_RING1_ENABLE + 5 * layer;
    if (!data.GetBool(base, false)) continue;
    // Read one by one: the host sees the reads in the parameters' order.
    const double value = data.GetFloat(base + 1, 0.0);
    const double width = data.GetFloat(base + 2, 0.0);
    const double softness = data.GetFloat(base + 3, 0.0);
    const double spread = data.GetFloat(base + 4, 0.0);
    rings.Append(NextRing(radius, value, width, softness, spread, ringScale));
  }

  if (childNoise != nullptr) {
    sdk::Value value;
    value.SetInt32(data.GetInt32(CORVANE_NOISE_TYPE, 0));
    sdk::SetParameter(childNoise, kChildNoiseType, value);
    value.SetFloat(noiseScale);
    sdk::SetParameter(childNoise, kChildNoiseScale, value);
    value.SetInt32(data.GetInt32(CORVANE_NOISE_SEED, 0));
    sdk::SetParameter(childNoise, kChildNoiseSeed, value);
    // A failed child preparation is still released later, so it is counted all the same.
    sdk::Host().shaderInitRender(childNoise, &prep);
    ++childPrepareCount;
  }

  materialFlag = data.GetBool(CORVANE_MATERIAL_FLAG, false);
  channelGain = data.GetFloat(CORVANE_CHANNEL_GAIN, 0.0);
  aspectMode = data.GetInt32(CORVANE_ASPECT_MODE, 0);
  const double aspectCustom = data.GetFloat(CORVANE_ASPECT_CUSTOM, 0.0);

  aspectFactor = 1.0;
  if (aspectMode == kAspectCustom) {
    aspectFactor = aspectCustom;
  } else if (aspectMode == kAspectRenderSettings && prep.document != nullptr) {
    if (sdk::HNode* settings = sdk::GetRenderSettings(prep.document)) {
      aspectFactor = sdk::Container::Of(settings).GetFloat(kRenderSettingsAspect, 0.0);
    }
  }

  sdk::HNode* owner = sdk::GetMainOwner(node);
  if (owner != nullptr && sdk::GetType(owner) == kStandardMaterialId) {
    sdk::Value value;
    value.SetInt32(materialFlag ? 0 : 1);
    sdk::SetParameter(owner, kMaterialFlagTarget, value);
  }

  // Borrowed from our own container: valid for as long as nobody edits the shader, which the
  // host guarantees for the length of a render.
  gradient =
      static_cast<const sdk::HGradient*>(data.GetCustomData(CORVANE_GRADIENT, sdk::kTypeGradient));

  colorMode = data.GetInt32(CORVANE_COLOR_MODE, 0);
  gradientOffset = data.GetFloat(CORVANE_GRADIENT_OFFSET, 0.0);
  brightness = data.GetFloat(CORVANE_BRIGHTNESS, 0.0);
  contrast = data.GetFloat(CORVANE_CONTRAST, 0.0);
  saturation = data.GetFloat(CORVANE_SATURATION, 0.0);
  gamma = data.GetFloat(CORVANE_GAMMA, 0.0);
  return 0;
}

void CorvaneShader::FreeRender(sdk::HNode* /*node*/) {
  if (childNoise == nullptr) return;
  // One release per preparation since the count was last zero.
  while (childPrepareCount > 0) {
    sdk::Host().shaderFreeRender(childNoise);
    --childPrepareCount;
  }
}

Vec3 CorvaneShader::SampleRings(Vec3 p, sdk::Sample* sample) const {
  if (childNoise != nullptr) {
    // The child sees the undistorted point, and the record keeps it afterwards.
    sample->p = p;
    const Vec3 n = sdk::Host().shaderSample(childNoise, sample);
    const double wu = noiseAmount * noiseStrengthU;
    p.x = wu * (n.x - p.x) + p.x;
    const double wv = noiseAmount * noiseStrengthV;
    p.y = wv * (n.y - p.y) + p.y;
  }
  const double r = CentreDistance(p);
  const double v = EvaluateRings(rings.Data(), rings.Count(), ringScale, r);
  return {v, v, v};
}

Vec3 CorvaneShader::Output(sdk::HNode* /*node*/, sdk::Sample* sample) {
  sdk::RenderPrep prep;

  const Vec3 p = PatternPoint(sample->p, aspectFactor, shiftU, shiftV, transform);

  Vec3 ring = SampleRings(p, sample);

  // Read after SampleRings: the child may have been handed the same record.
  const bool channel7 = (sample->flags & kChannelCodeMask) == kChannelCode7;
  if (channel7) ring = {ring.x * channelGain, ring.y * channelGain, ring.z * channelGain};

  double t;
  if (colorMode == kColorModeRadial) {
    t = CentreDistance(p) * kRadialScale - kRadialOffset;
  } else {
    t = ((ring.x + ring.y) + ring.z) * kGreyToPosition;
  }
  t = t + gradientOffset;
  const double position = ClampUnit(t);

  prep.document = sdk::ActiveDocument();
  // Without a gradient there is nothing to prepare: the sample is black, as when the host's
  // preparation fails.
  if (gradient == nullptr) return {0.0, 0.0, 0.0};
  const sdk::Result<sdk::GradientRenderData> renderData =
      sdk::Gradient::PrepareRenderData(gradient, prep);
  if (!renderData) return {0.0, 0.0, 0.0};

  const Vec3 q = renderData.value.CalcGradientPixel(position);
  Vec3 m{q.x * ring.x, q.y * ring.y, q.z * ring.z};
  if (channel7) m = {m.x * channelGain, m.y * channelGain, m.z * channelGain};

  return FinishColor(m, {brightness, contrast, saturation, gamma});
}

}  // namespace corvane
