// A booted host with a scene for rendering: a document with render settings, a standard material
// in it and Corvane shaders in the material's shader list, plus ways to pin down what a sample
// sees (a known gradient colour, a known ring value).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>

#include "corvane/host/gradient.h"
#include "corvane/host/shaders.h"
#include "corvane/plugin/ids.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {

// A gradient of the given knots, each linear, at brightness 1 and bias 0.5.
inline host::GradientData MakeGradient(std::initializer_list<std::pair<double, sdk::Vec3>> knots) {
  host::GradientData gradient;
  for (const auto& [pos, col] : knots) {
    gradient.InsertKnot({col, 1.0, pos, 0.5, 0, host::kInterpolationLinear});
  }
  return gradient;
}

// One knot: the colour at every position.
inline host::GradientData ConstantGradient(const sdk::Vec3& col) {
  return MakeGradient({{0, col}});
}

// Black at 0 to white at 1: the colour's components are the lookup position itself.
inline host::GradientData RampGradient() {
  return MakeGradient({{0.0, {0.0, 0.0, 0.0}}, {1.0, {1.0, 1.0, 1.0}}});
}

// Rings whose value is exactly `value` for every radius in [0, 0.5]: a width-0 layer at the
// centre and a layer out to 0.5 with the same value, so the ramp between them is flat and the
// fade starts from `value` exactly at 0.5. No noise moves the point.
inline void SetFlatRings(host::Container& data, double value) {
  data.Set(CORVANE_RING1_ENABLE, true);
  data.Set(CORVANE_RING1_VALUE, value);
  data.Set(CORVANE_RING1_WIDTH, 0.0);
  data.Set(CORVANE_RING2_ENABLE, true);
  data.Set(CORVANE_RING2_VALUE, value);
  data.Set(CORVANE_RING2_WIDTH, 1.0);
  data.Set(CORVANE_RING2_SOFTNESS, 1.0);
  data.Set(CORVANE_RING2_SPREAD, 1.0);
  data.Set(CORVANE_RING3_ENABLE, false);
  data.Set(CORVANE_RING4_ENABLE, false);
  data.Set(CORVANE_RING_SCALE, 1.0);
  data.Set(CORVANE_NOISE_AMOUNT, 0.0);
}

inline void ExpectColour(const sdk::Vec3& got, const sdk::Vec3& want, double tolerance) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

inline bool SameBits(const sdk::Vec3& a, const sdk::Vec3& b) {
  return std::memcmp(&a, &b, sizeof(sdk::Vec3)) == 0;
}

class RenderTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    document_ = host_.CreateDocument();
    auto material = host_.Allocate(sdk::kStandardMaterialType);
    ASSERT_NE(material, nullptr);
    material_ = static_cast<host::Material*>(document_->InsertChild(std::move(material)));
  }

  // A new shader in the material's shader list, owned by the scene.
  host::PluginShader& AddShader() {
    auto shader = NewShader();
    return Plugin(*material_->AddShader(std::move(shader)));
  }

  // The render settings' parameter container of the document.
  host::Container& Settings() { return host_.RenderSettings(document_)->Data(); }

  sdk::RenderPrep Prep() const {
    sdk::RenderPrep prep;
    prep.document = host::ToHandle(document_);
    return prep;
  }

  // One sample at (u, v, w) with the given flags word; the record is left to the caller.
  static sdk::Vec3 Output(host::PluginShader& shader, sdk::Sample& sample) {
    return shader.Sample(&sample);
  }
  static sdk::Vec3 Output(host::PluginShader& shader, double u, double v, double w = 0.0,
                          sdk::UInt32 flags = 0) {
    sdk::Sample sample;
    sample.p = {u, v, w};
    sample.flags = flags;
    return shader.Sample(&sample);
  }

  // The shader's private noise, for counting its preparations.
  host::NoiseShader* Child() const {
    const auto children = ChildNoises();
    return children.size() == 1 ? dynamic_cast<host::NoiseShader*>(children[0]) : nullptr;
  }

  host::Node* document_ = nullptr;
  host::Material* material_ = nullptr;
};

// A render test with one shader of its own in the material: the set-up the render tests share.
class ShaderTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    if (HasFatalFailure()) return;
    shader_ = &AddShader();
  }

  host::Container& Data() { return shader_->Data(); }

  host::PluginShader* shader_ = nullptr;
};

// Releases a render preparation at the end of a scope, as the host does after every render.
class Prepared {
 public:
  Prepared(host::PluginShader& shader, const sdk::RenderPrep& prep) : shader_(shader) {
    result_ = shader_.InitRender(prep);
  }
  ~Prepared() { shader_.FreeRender(); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  sdk::Int32 Result() const { return result_; }

 private:
  host::PluginShader& shader_;
  sdk::Int32 result_ = -1;
};

}  // namespace corvane::testing
