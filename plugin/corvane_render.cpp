// Render preparation, release and sampling: the host's calls around the pure arithmetic of
// sample_kernel.h, which InitRender prepares the snapshot for.
#include "corvane.h"

namespace corvane {

namespace {

constexpr Vec3 kBlack{0.0, 0.0, 0.0};

}  // namespace

Int32 CorvaneShader::InitRender(sdk::HNode* node, const sdk::RenderPrep& prep) {
  const sdk::Container data = sdk::Container::Of(node);
  ReadPatternParameters(data);
  BuildTransform(data);
  BuildRingTable(data);
  PrepareChildNoise(data, prep);
  ReadMaterialParameters(data, prep);
  WriteMaterialFlag(node);
  BorrowGradient(data);
  ReadColorParameters(data);
  plan = PlanSample(snapshot, rings.Data(), rings.Count());
  // The host's libraries are looked up once in the module's life; this is where a render first
  // needs the gradient's.
  gradientLibrary = sdk::FindLibrary<sdk::GradientLibrary>();
  return 0;
}

void CorvaneShader::ReadPatternParameters(const sdk::Container& data) {
  corvane::ReadPatternParameters(data, snapshot);
}

// All of the transform is written, so nothing of an earlier render survives.
void CorvaneShader::BuildTransform(const sdk::Container& data) {
  transform = RotationAboutCentre(ReadRotation(data));
}

void CorvaneShader::BuildRingTable(const sdk::Container& data) {
  // Clearing keeps the storage, so after the first render this allocates nothing.
  rings.Clear();
  rings.Append({0.0, 0.0, 0.0, 0.0});
  ReadRingLayers(data, snapshot.ringScale, [this](const RingRecord& ring) { rings.Append(ring); });
}

void CorvaneShader::PrepareChildNoise(const sdk::Container& data, const sdk::RenderPrep& prep) {
  if (childNoise == nullptr) return;
  sdk::Value value;
  value.SetInt32(data.GetInt32(CORVANE_NOISE_TYPE, kMissingInt));
  sdk::SetParameter(childNoise, sdk::kNoiseTypeParameter, value);
  value.SetFloat(snapshot.noiseScale);
  sdk::SetParameter(childNoise, sdk::kNoiseScaleParameter, value);
  value.SetInt32(data.GetInt32(CORVANE_NOISE_SEED, kMissingInt));
  sdk::SetParameter(childNoise, sdk::kNoiseSeedParameter, value);
  // A failed child preparation is still released later, so it is counted all the same.
  sdk::Host().shaderInitRender(childNoise, &prep);
  ++childPrepareCount;
}

void CorvaneShader::ReadMaterialParameters(const sdk::Container& data,
                                           const sdk::RenderPrep& prep) {
  corvane::ReadMaterialParameters(data, snapshot);
  if (snapshot.aspectMode == kAspectRenderSettings && prep.document != nullptr) {
    if (sdk::HNode* settings = sdk::GetRenderSettings(prep.document)) {
      snapshot.aspectFactor =
          sdk::Container::Of(settings).GetFloat(sdk::kRenderSettingsAspect, kMissingFloat);
    }
  }
}

// The material flag is a setting of the shader that takes effect in its material: the owning
// standard material's entry is set to its opposite (0 while the flag is on). It is written at every
// preparation rather than when the flag changes, so that the material is right for this render
// however the shader got its value (a loaded scene, a copy made by the set-up command) and
// whichever material it sits in now. The host runs preparations one at a time and before any
// sample, so the write meets no render thread; it is the only scene data a preparation writes.
void CorvaneShader::WriteMaterialFlag(sdk::HNode* node) const {
  sdk::HNode* owner = sdk::GetMainOwner(node);
  if (owner == nullptr || sdk::GetType(owner) != sdk::kStandardMaterialType) return;
  sdk::Value value;
  value.SetInt32(snapshot.materialFlag ? 0 : 1);
  sdk::SetParameter(owner, sdk::kMaterialFlagEntry, value);
}

// Borrowed from our own container: valid for as long as nobody edits the shader, which the host
// guarantees for the length of a render.
void CorvaneShader::BorrowGradient(const sdk::Container& data) {
  gradient =
      static_cast<const sdk::HGradient*>(data.GetCustomData(CORVANE_GRADIENT, sdk::kTypeGradient));
}

void CorvaneShader::ReadColorParameters(const sdk::Container& data) {
  corvane::ReadColorParameters(data, snapshot);
}

void CorvaneShader::FreeRender(sdk::HNode* /*node*/) {
  if (childNoise == nullptr) return;
  // One release per preparation since the count was last zero.
  while (childPrepareCount > 0) {
    sdk::Host().shaderFreeRender(childNoise);
    --childPrepareCount;
  }
}

[[gnu::always_inline]] inline double CorvaneShader::RingsAt(Vec3 p, sdk::Sample* sample) const {
  if (childNoise != nullptr) {
    // The child sees the undistorted point, and the record keeps it afterwards.
    sample->p = p;
    p = PulledPoint(p, sdk::Host().shaderSample(childNoise, sample), plan);
  }
  return RingValue(p, plan);
}

Vec3 CorvaneShader::SampleRings(Vec3 p, sdk::Sample* sample) const {
  const double v = RingsAt(p, sample);
  return {v, v, v};
}

Vec3 CorvaneShader::Output(sdk::HNode* /*node*/, sdk::Sample* sample) {
  sdk::RenderPrep prep;
  const Vec3 p = PatternPoint(sample->p, snapshot, transform);
  const double ring = RingsAt(p, sample);  // SampleRings' grey value
  // The flags are read after SampleRings: the child may have been handed the same record.
  const GradientLookup lookup = LookupFor(p, ring, sample->flags, snapshot);

  // The gradient's render data is asked for on every sample and dropped when the sample ends: the
  // host hands out a reference to the render data that is current, and the shader keeps nothing of
  // it between samples. So the shader holds no state that its render threads would share, and has
  // nothing of the gradient to release at FreeRender.
  prep.document = sdk::ActiveDocument();
  // Without a gradient there is nothing to prepare: the sample is black, as when the host's
  // preparation fails.
  if (gradient == nullptr) return kBlack;
  const sdk::Result<sdk::GradientRenderData> renderData =
      sdk::Gradient::PrepareRenderData(gradientLibrary, gradient, prep);
  if (!renderData) return kBlack;

  const Vec3 colour = renderData.value.CalcGradientPixel(lookup.position);
  return FinishSample(colour, lookup, snapshot, plan);
}

}  // namespace corvane
