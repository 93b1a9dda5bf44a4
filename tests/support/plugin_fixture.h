// A host with the real plug-in library booted into it, and a scene to put shaders in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corvane/host/host.h"
#include "corvane/host/shaders.h"
#include "corvane/plugin/ids.h"

namespace corvane::testing {

inline std::string PluginPath() { return CORVANE_PLUGIN_PATH; }

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BeforeBoot(host_.GetFaults());
    const host::LoadResult result = host_.Boot(PluginPath());
    ASSERT_TRUE(result) << result.error;
  }

  // Faults the host has from the start, such as a missing library: the plug-in asks for each
  // library once, at its first use, and keeps the answer until its end.
  virtual void BeforeBoot(host::Faults& /*faults*/) {}

  // A new shader, Init already run by the host, owned by the test.
  std::unique_ptr<host::Node> NewShader() {
    auto node = host_.Allocate(kCorvaneShaderId);
    EXPECT_NE(node, nullptr);
    return node;
  }

  static host::PluginShader& Plugin(host::Node& node) {
    return dynamic_cast<host::PluginShader&>(node);
  }

  std::vector<host::Node*> ChildNoises() const { return host_.NodesOfType(sdk::kNoiseShaderType); }

  host::Host host_;
};

}  // namespace corvane::testing
