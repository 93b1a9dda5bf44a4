// The shader object's life: allocation, defaults, the private child noise, registration.
#include "corvane.h"

namespace corvane {

namespace {

// The child noise's settings when it is created; InitRender overwrites the type, scale and seed
// from the shader's own parameters before the child is ever sampled.
constexpr double kChildScale = 3.0;
constexpr Int32 kChildSeed = 665;

// The shader's capabilities, reported to the host in every state: the host's bits 0x10 and 0x20.
constexpr UInt32 kRenderInfo = 0x10 | 0x20;

// The default gradient: a deep blue through purple, clear blue and pink to violet.
constexpr Int32 kSmooth = sdk::kInterpolationSmooth;
constexpr sdk::GradientKnot kDefaultKnots[] = {
    {{0.098, 0.0, 0.42}, 1.0, 0.0, 0.5, 0, kSmooth},
    {{0.52, 0.04, 0.47}, 1.0, 0.25, 0.5, 0, kSmooth},
    {{0.14, 0.39, 0.86}, 1.0, 0.5, 0.5, 0, kSmooth},
    {{0.75, 0.5, 0.55}, 1.0, 0.75, 0.5, 0, kSmooth},
    {{0.59, 0.3, 0.83}, 1.0, 1.0, 0.5, 0, kSmooth},
};

// Writes every declared default with the setter of its type, in the description's order; the
// gradient has its own builder and buttons store nothing.
void WriteDefaults(sdk::Container& data) {
  for (const DeclaredParameter& parameter : kDeclaredParameters) {
    switch (parameter.type) {
      case ParameterType::kBool:
        data.SetBool(parameter.id, parameter.defaultValue != 0.0);
        break;
      case ParameterType::kFloat:
        data.SetFloat(parameter.id, parameter.defaultValue);
        break;
      case ParameterType::kInt:
        data.SetInt32(parameter.id, static_cast<Int32>(parameter.defaultValue));
        break;
      case ParameterType::kGradient:
      case ParameterType::kButton:
        break;
    }
  }
}

}  // namespace

sdk::ShaderBase* CorvaneShader::Alloc() { return sdk::HostNew<CorvaneShader>(); }

// The child noise is not touched here: Free has destroyed it before the host deletes the object.
CorvaneShader::~CorvaneShader() = default;

bool CorvaneShader::Init(sdk::HNode* node) {
  sdk::Container data = sdk::Container::Of(node);
  WriteDefaults(data);
  SetDefaultGradient(data, CORVANE_GRADIENT);
  childPrepareCount = 0;

  if (!childCreated) {
    childNoise = sdk::Host().shaderAlloc(sdk::kNoiseShaderType);
    if (childNoise != nullptr) {
      sdk::Value value;
      value.SetFloat(kChildScale);
      sdk::SetParameter(childNoise, sdk::kNoiseScaleParameter, value);
      value.SetInt32(sdk::kNoiseChannelsIndependent);
      sdk::SetParameter(childNoise, sdk::kNoiseChannelsParameter, value);
      value.SetInt32(sdk::kNoiseGradient);
      sdk::SetParameter(childNoise, sdk::kNoiseTypeParameter, value);
      value.SetInt32(kChildSeed);
      sdk::SetParameter(childNoise, sdk::kNoiseSeedParameter, value);
    }
    // Also after a failed allocation, so that later Init calls do not try again.
    childCreated = true;
  }
  return true;
}

void CorvaneShader::Free(sdk::HNode* /*node*/) {
  if (childNoise == nullptr) return;
  sdk::Host().nodeFree(childNoise);
  childNoise = nullptr;
  childCreated = false;
}

UInt32 CorvaneShader::GetRenderInfo(sdk::HNode* /*node*/) { return kRenderInfo; }

bool SetDefaultGradient(sdk::Container& container, Int32 id) {
  sdk::HGradient* gradient = sdk::Gradient::Alloc();
  if (gradient == nullptr) return false;

  {
    sdk::Value mode;
    mode.SetInt32(sdk::kGradientModeByKnot);
    sdk::Gradient::SetData(gradient, sdk::kGradientDataMode, mode);
  }
  for (const sdk::GradientKnot& knot : kDefaultKnots) sdk::Gradient::InsertKnot(gradient, knot);

  {
    sdk::Value value;
    value.SetCustom(sdk::kTypeGradient, gradient);
    container.SetValue(id, value.Handle());  // the container keeps its own copy
  }
  sdk::Gradient::Free(gradient);
  return true;
}

bool RegisterCorvaneShader() {
  return sdk::RegisterShader(kCorvaneShaderId, sdk::LoadResourceString(kDisplayNameString), 0,
                             CorvaneShader::Alloc, kDescriptionName, 0);
}

}  // namespace corvane
