// Materials and the host's own shaders.
#include "corvane/host/shaders.h"

#include <atomic>

#include "corvane/host/host.h"

namespace corvane::host {

namespace {

// Implements materials with numbered channels and two shaders, one giving noise and one a flat
// colour. A channel's shader is not held by the channel: the material owns it as a child, and a
// link in the material's data names it. Noise must be prepared before sampling, and its
// preparations and releases are counted per shader and over all shaders.
std::atomic<long long> g_livePreparations{0};

}  // namespace

// ---- Material ----------------------------------------------------------------------------------

Material::Material(Host& host, Int32 type) : Node(host, type) {
  // Only the standard type gets channels, so GetChannel answers null for every number on another
  // material type.
  if (type != sdk::kStandardMaterialType) return;
  // Channels are numbered from 1, which leaves slot 0 empty and makes kChannelCount itself a valid
  // index.
  for (Int32 n = 1; n <= kChannelCount; ++n) channels_[n] = Channel{this, n};
}

Material::Channel* Material::GetChannel(Int32 number) {
  if (number < 1 || number > kChannelCount || !channels_[number]) return nullptr;
  return &*channels_[number];
}

void Material::RemoveChannel(Int32 number) {
  // Only the slot is emptied. The link stays in the data, but ChannelShader checks the slot first
  // and so answers null.
  if (number >= 1 && number <= kChannelCount) channels_[number].reset();
}

Node* Material::ChannelShader(Int32 number) {
  if (GetChannel(number) == nullptr) return nullptr;
  return GetHost().Resolve(Data().GetLink(sdk::MaterialChannelLink(number)));
}

Node* Material::AddShader(std::unique_ptr<Node> shader, Int32 channel) {
  Node* raw = InsertChild(std::move(shader), true);
  // A channel of 0 or less inserts the shader without linking it.
  if (channel > 0) Data().Set(sdk::MaterialChannelLink(channel), raw->GetLink());
  return raw;
}

std::unique_ptr<Node> Material::CloneEmpty() const {
  auto copy = std::make_unique<Material>(GetHost(), Type());
  copy->channels_ = channels_;
  // The copied slots still point at the source material. Without this step a channel of the copy
  // would look up its shader in the original.
  for (auto& channel : copy->channels_) {
    if (channel) channel->material = copy.get();
  }
  return copy;
}

// ---- NoiseShader -------------------------------------------------------------------------------

NoiseShader::NoiseShader(Host& host) : Node(host, sdk::kNoiseShaderType) {}

NoiseSettings NoiseShader::Settings() const {
  NoiseSettings settings;
  settings.type = Data().GetInt32(sdk::kNoiseTypeParameter, sdk::kNoiseGradient);
  settings.scale = Data().GetFloat(sdk::kNoiseScaleParameter, 1.0);
  settings.channels = Data().GetInt32(sdk::kNoiseChannelsParameter, sdk::kNoiseChannelsIndependent);
  settings.seed = Data().GetInt32(sdk::kNoiseSeedParameter, 0);
  return settings;
}

Int32 NoiseShader::InitRender(const sdk::RenderPrep&) {
  // The field is built from the settings as they are now, so later edits do not show until the
  // next preparation. It comes before the counters so that a failed allocation leaves them
  // unchanged.
  field_ = std::make_unique<NoiseField>(Settings());
  ++prepares_;
  ++g_livePreparations;
  return 0;
}

// Sampled from every render thread at once: the field is read-only while prepared.
Vec3 NoiseShader::Sample(sdk::Sample* sample) {
  // Without a preparation the answer is mid grey.
  return field_ != nullptr ? field_->Sample(sample->p) : Vec3{0.5, 0.5, 0.5};
}

// A release without a preparation is counted too, so that tests see the imbalance.
void NoiseShader::FreeRender() {
  ++releases_;
  --g_livePreparations;
  // The field goes only when releases catch up: after two preparations the first release (1 of 2)
  // keeps it and the second (2 of 2) drops it.
  if (releases_ >= prepares_) field_.reset();
}

std::unique_ptr<Node> NoiseShader::CloneEmpty() const {
  return std::make_unique<NoiseShader>(GetHost());
}

long long NoiseShader::LivePreparations() { return g_livePreparations.load(); }

// ---- ColorShader -------------------------------------------------------------------------------

ColorShader::ColorShader(Host& host) : Node(host, kTypeColorShader) {}

Vec3 ColorShader::Sample(sdk::Sample*) {
  // The sample position is ignored, and a component that was never set counts as 0.
  return {Data().GetFloat(kColorShaderRed, 0.0), Data().GetFloat(kColorShaderGreen, 0.0),
          Data().GetFloat(kColorShaderBlue, 0.0)};
}

std::unique_ptr<Node> ColorShader::CloneEmpty() const {
  return std::make_unique<ColorShader>(GetHost());
}

}  // namespace corvane::host
