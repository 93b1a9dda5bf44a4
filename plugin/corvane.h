// The Corvane shader: a radial ring profile, pulled about by a private child noise, that picks a
// colour from a user gradient and finishes it with contrast, brightness, saturation and gamma.
#pragma once

#include "corvane/plugin/ids.h"
#include "corvane/sdk/sdk.h"
#include "sample_kernel.h"
#include "snapshot_reads.h"

namespace corvane {

using sdk::Float;
using sdk::Int32;
using sdk::UInt32;
using sdk::Vec3;

class CorvaneShader final : public sdk::ShaderBase {
 public:
  static sdk::ShaderBase* Alloc();
  ~CorvaneShader() override;

  bool Init(sdk::HNode* node) override;
  void Free(sdk::HNode* node) override;
  bool Message(sdk::HNode* node, Int32 type, void* data) override;
  bool GetDDescription(sdk::HNode* node, sdk::HDescription* description, UInt32& flags) override;
  bool GetDEnabling(sdk::HNode* node, const sdk::ParamPath& id, const sdk::HValue* current,
                    Int32 flags, const sdk::HContainer* itemDescription) override;
  Int32 InitRender(sdk::HNode* node, const sdk::RenderPrep& prep) override;
  void FreeRender(sdk::HNode* node) override;
  Vec3 Output(sdk::HNode* node, sdk::Sample* sample) override;
  UInt32 GetRenderInfo(sdk::HNode* node) override;

  // The ring value at a transformed point, after the child noise has pulled it about.
  Vec3 SampleRings(Vec3 p, sdk::Sample* sample) const;

  // Whether `node` is the shader of channel `channel` of its standard material.
  static bool IsInMaterialChannel(sdk::HNode* node, Int32 channel);
  static sdk::HNode* FindShaderInLayers(sdk::HNode* layerShader);
  static bool SetupMaterialChannel(sdk::HNode* node, Int32 channel);

 private:
  // The steps of InitRender, in their order.
  void ReadPatternParameters(const sdk::Container& data);
  void BuildTransform(const sdk::Container& data);
  void BuildRingTable(const sdk::Container& data);
  void PrepareChildNoise(const sdk::Container& data, const sdk::RenderPrep& prep);
  void ReadMaterialParameters(const sdk::Container& data, const sdk::RenderPrep& prep);
  void WriteMaterialFlag(sdk::HNode* node) const;
  void BorrowGradient(const sdk::Container& data);
  void ReadColorParameters(const sdk::Container& data);

  // SampleRings' body, inlined into Output so that a sample's values stay in registers: the one
  // value that SampleRings' grey colour repeats.
  double RingsAt(Vec3 p, sdk::Sample* sample) const;

  // Parameters in the form sampling uses, filled by InitRender, and what it works out from them.
  RenderSnapshot snapshot;
  SamplePlan plan{};
  const sdk::GradientLibrary* gradientLibrary = nullptr;  // looked up by InitRender

  bool childCreated = false;
  Int32 childPrepareCount = 0;
  sdk::Matrix transform;
  sdk::HNode* childNoise = nullptr;          // owned; never part of the scene
  const sdk::HGradient* gradient = nullptr;  // borrowed from the container during a render
  sdk::GrowArray<RingRecord> rings;
};

// Registers the shader with the host: its description first, then the shader.
bool RegisterCorvaneShader();

// Builds the default five-knot gradient and stores it in `container` under `id`.
bool SetDefaultGradient(sdk::Container& container, Int32 id);

}  // namespace corvane
