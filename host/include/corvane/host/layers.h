// The layer shader (sdk::kLayerShaderType, library sdk::kLibraryLayerShader): an ordered list of
// layers, each with a kind code and a parameter container. Folder layers hold layers of their own.
// The shaders of shader layers are children of the layer shader node, so they lie beneath it in the
// hierarchy and their main owner is the layer shader's material; a shader layer names its shader by
// a link.
//
// Building one:
//   auto layers = MakeLayerShader(host);
//   layers->AddShaderLayer(host.Allocate(kTypeColorShader));
//   Layer* folder = layers->AddFolder();
//   layers->AddShaderLayer(std::move(other), folder);  // inside the folder
//   layers->AddLayer(sdk::kLayerKindColorCorrection);
//   material.AddShader(std::move(layers), kGainChannel);
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "corvane/host/scene.h"

namespace corvane::host {

// Layer kinds and the shader layer's link are the host's numbers in corvane/sdk/host_ids.h
// (sdk::kLayerKindShader, sdk::kLayerShaderLink, ...).

class Layer {
 public:
  explicit Layer(Int32 kind) : kind_(kind) {}
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  Int32 Kind() const { return kind_; }
  Container& Data() { return data_; }
  const Container& Data() const { return data_; }

  // The next layer in the same list (the top level or one folder), or null after the last.
  Layer* Next() const { return next_; }
  // The folder holding this layer, or null at the top level.
  Layer* Folder() const { return folder_; }
  // A folder's own layers, in order; empty for other kinds.
  const std::vector<std::unique_ptr<Layer>>& Layers() const { return layers_; }

 private:
  friend class LayerShader;

  Int32 kind_;
  Container data_;
  Layer* next_ = nullptr;
  Layer* folder_ = nullptr;
  std::vector<std::unique_ptr<Layer>> layers_;
};

class LayerShader final : public Node {
 public:
  explicit LayerShader(Host& host);

  bool IsShader() const override { return true; }

  // The top-level layers, in order.
  const std::vector<std::unique_ptr<Layer>>& Layers() const { return layers_; }
  Layer* First() const { return layers_.empty() ? nullptr : layers_.front().get(); }

  // Appends a shader layer to the top level, or to `folder`, and makes `shader` a child of this
  // node. Returns the new layer; the shader stays reachable through ShaderOf.
  Layer* AddShaderLayer(std::unique_ptr<Node> shader, Layer* folder = nullptr);
  // Appends an empty folder layer.
  Layer* AddFolder(Layer* folder = nullptr);
  // Appends a layer of any other kind (sdk::kLayerKindColorCorrection, ...) with an empty
  // container.
  Layer* AddLayer(Int32 kind, Layer* folder = nullptr);

  // The shader a shader layer names, or null (another kind, or its shader is gone).
  Node* ShaderOf(const Layer& layer) const;

  std::unique_ptr<Node> CloneEmpty() const override;
  // Copies the original's layers, pointing the copied shader layers at the copied shaders.
  void AfterClone(const Node& original,
                  const std::map<std::uint64_t, std::uint64_t>& remap) override;

 private:
  Layer* Append(std::unique_ptr<Layer> layer, Layer* folder);
  void CopyLayers(const std::vector<std::unique_ptr<Layer>>& from, Layer* folder,
                  const std::map<std::uint64_t, std::uint64_t>& remap);

  std::vector<std::unique_ptr<Layer>> layers_;
};

std::unique_ptr<LayerShader> MakeLayerShader(Host& host);

inline sdk::HLayer* ToHandle(Layer* layer) { return reinterpret_cast<sdk::HLayer*>(layer); }
inline Layer* FromHandle(sdk::HLayer* layer) { return reinterpret_cast<Layer*>(layer); }
inline const Layer* FromHandle(const sdk::HLayer* layer) {
  return reinterpret_cast<const Layer*>(layer);
}

}  // namespace corvane::host
