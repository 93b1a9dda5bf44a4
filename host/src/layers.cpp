// The layer shader and its library.
#include "corvane/host/layers.h"

#include "libraries.h"

namespace corvane::host {

namespace {

class LayerShader final : public Node {
 public:
  explicit LayerShader(Host& host) : Node(host, kTypeLayerShader) {}
  bool IsShader() const override { return true; }
  std::unique_ptr<Node> CloneEmpty() const override {
    return std::make_unique<LayerShader>(GetHost());
  }
};

}  // namespace

std::unique_ptr<Node> MakeLayerShader(Host& host) { return std::make_unique<LayerShader>(host); }

const sdk::LayerShaderLibrary& LayerShaderLibraryTable() {
  static const sdk::LayerShaderLibrary table = {
      sizeof(sdk::LayerShaderLibrary),
      [](sdk::HNode*) -> sdk::HLayer* { return nullptr; },
      [](sdk::HLayer*) -> sdk::HLayer* { return nullptr; },
      [](const sdk::HLayer*) -> Int32 { return 0; },
      [](const sdk::HLayer*, Int32, sdk::HValue*) { return false; },
  };
  return table;
}

}  // namespace corvane::host
