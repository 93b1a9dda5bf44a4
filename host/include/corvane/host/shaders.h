// The host's own node kinds: materials and the shaders it ships.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "corvane/host/noise.h"
#include "corvane/host/scene.h"

namespace corvane::host {

// The standard material's channels, 1 to 12; channel n's shader is the link in entry
// sdk::MaterialChannelLink(n).
inline constexpr Int32 kChannelCount = 12;

// The standard material (sdk::kStandardMaterialType): numbered channels whose shaders are links in
// its container, and a shader list (its children) that owns the shaders.
class Material final : public Node {
 public:
  struct Channel {
    Material* material;
    Int32 number;
  };

  explicit Material(Host& host, Int32 type = sdk::kStandardMaterialType);

  // Null for a number the material does not have; a test can take a channel away.
  Channel* GetChannel(Int32 number);
  void RemoveChannel(Int32 number);
  Node* ChannelShader(Int32 number);

  // Puts a shader into the shader list and, with a channel number, links that channel to it.
  Node* AddShader(std::unique_ptr<Node> shader, Int32 channel = 0);

  std::unique_ptr<Node> CloneEmpty() const override;

 private:
  std::array<std::optional<Channel>, kChannelCount + 1> channels_;
};

// The noise shader (sdk::kNoiseShaderType): its type, scale, channel layout and seed are the
// sdk::kNoise...Parameter entries. Its field is built at each render preparation and dropped when
// the last one is released.
class NoiseShader final : public Node {
 public:
  explicit NoiseShader(Host& host);

  bool IsShader() const override { return true; }
  Int32 InitRender(const sdk::RenderPrep& prep) override;
  Vec3 Sample(sdk::Sample* sample) override;
  void FreeRender() override;
  std::unique_ptr<Node> CloneEmpty() const override;

  NoiseSettings Settings() const;
  int Prepares() const { return prepares_; }
  int Releases() const { return releases_; }

  // Preparations and releases over all noise shaders, for tests.
  static long long LivePreparations();

 private:
  std::unique_ptr<NoiseField> field_;
  int prepares_ = 0;
  int releases_ = 0;
};

// A flat colour shader, for scenes and tests: its colour is the three float parameters below.
inline constexpr Int32 kColorShaderRed = 1000;
inline constexpr Int32 kColorShaderGreen = 1001;
inline constexpr Int32 kColorShaderBlue = 1002;
class ColorShader final : public Node {
 public:
  explicit ColorShader(Host& host);
  bool IsShader() const override { return true; }
  Vec3 Sample(sdk::Sample* sample) override;
  std::unique_ptr<Node> CloneEmpty() const override;
};

}  // namespace corvane::host
