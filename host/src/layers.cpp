// The layer shader and its library.
#include "corvane/host/layers.h"

#include "corvane/host/host.h"
#include "libraries.h"

namespace corvane::host {

LayerShader::LayerShader(Host& host) : Node(host, sdk::kLayerShaderType) {}

// Puts the layer last in the folder's list, or in the top-level list when folder is null, and sets
// its parent and sibling links. The list owns the layer, which must not be null. The returned
// pointer is a borrowed one that stays valid when the vector grows, since only the unique_ptrs
// move.
Layer* LayerShader::Append(std::unique_ptr<Layer> layer, Layer* folder) {
  auto& list = folder != nullptr ? folder->layers_ : layers_;
  layer->folder_ = folder;
  // Must run before push_back, after which list.back() would be the new layer and would link to
  // itself.
  if (!list.empty()) list.back()->next_ = layer.get();
  list.push_back(std::move(layer));
  return list.back().get();
}

// The shader becomes a child of this node, and the layer keeps only a link to it, which ShaderOf
// resolves on each call. A null shader still gives a layer, but one without a link.
Layer* LayerShader::AddShaderLayer(std::unique_ptr<Node> shader, Layer* folder) {
  Layer* layer = Append(std::make_unique<Layer>(sdk::kLayerKindShader), folder);
  if (shader != nullptr) {
    Node* child = InsertChild(std::move(shader));
    layer->Data().Set(sdk::kLayerShaderLink, LinkPointer{child->GetLink()});
  }
  return layer;
}

Layer* LayerShader::AddFolder(Layer* folder) {
  return Append(std::make_unique<Layer>(sdk::kLayerKindFolder), folder);
}

Layer* LayerShader::AddLayer(Int32 kind, Layer* folder) {
  return Append(std::make_unique<Layer>(kind), folder);
}

Node* LayerShader::ShaderOf(const Layer& layer) const {
  if (layer.Kind() != sdk::kLayerKindShader) return nullptr;
  const Entry* entry = layer.Data().Find(sdk::kLayerShaderLink);
  const auto* pointer = entry != nullptr ? std::get_if<LinkPointer>(entry) : nullptr;
  return pointer != nullptr ? GetHost().Resolve(pointer->link) : nullptr;
}

std::unique_ptr<Node> LayerShader::CloneEmpty() const {
  return std::make_unique<LayerShader>(GetHost());
}

// Fills the node that CloneEmpty made without layers. The cast is unchecked, so original must be a
// LayerShader.
void LayerShader::AfterClone(const Node& original,
                             const std::map<std::uint64_t, std::uint64_t>& remap) {
  layers_.clear();
  CopyLayers(static_cast<const LayerShader&>(original).layers_, nullptr, remap);
}

void LayerShader::CopyLayers(const std::vector<std::unique_ptr<Layer>>& from, Layer* folder,
                             const std::map<std::uint64_t, std::uint64_t>& remap) {
  for (const auto& source : from) {
    // Append rebuilds the parent and sibling links among the copies; taken from the source, they
    // would point into the original's tree.
    Layer* copy = Append(std::make_unique<Layer>(source->Kind()), folder);
    copy->data_ = source->data_;
    // A link to a shader outside the copied nodes keeps naming the original.
    for (const auto& [id, entry] : source->data_.Entries()) {
      // Applies to every link entry, not only the shader's. With remap {7: 12}, a link to serial 7
      // becomes 12 in the copy. The loop reads the source's entries, so Set cannot disturb the
      // iteration.
      if (const auto* pointer = std::get_if<LinkPointer>(&entry)) {
        const auto it = remap.find(pointer->link.serial);
        if (it != remap.end()) copy->data_.Set(id, LinkPointer{Link{it->second}});
      }
    }
    CopyLayers(source->layers_, copy, remap);
  }
}

std::unique_ptr<LayerShader> MakeLayerShader(Host& host) {
  return std::make_unique<LayerShader>(host);
}

// ---- The library -------------------------------------------------------------------------------

const sdk::LayerShaderLibrary& LayerShaderLibraryTable() {
  static const sdk::LayerShaderLibrary table = {
      sizeof(sdk::LayerShaderLibrary),
      [](sdk::HNode* node) noexcept -> sdk::HLayer* {
        // A node of another type gives null, just as a shader without layers does.
        auto* layers = dynamic_cast<LayerShader*>(FromHandle(node));
        return layers != nullptr ? ToHandle(layers->First()) : nullptr;
      },
      [](sdk::HLayer* layer) noexcept -> sdk::HLayer* {
        return layer != nullptr ? ToHandle(FromHandle(layer)->Next()) : nullptr;
      },
      [](const sdk::HLayer* layer) noexcept -> Int32 {
        return layer != nullptr ? FromHandle(layer)->Kind() : -1;
      },
      [](const sdk::HLayer* layer, Int32 id, sdk::HValue* out) noexcept {
        if (layer == nullptr || out == nullptr) return false;
        const Entry* entry = FromHandle(layer)->Data().Find(id);
        // On false, out keeps its previous value.
        if (entry == nullptr) return false;
        // Copying a gradient allocates; without memory the layer has no such parameter.
        return Contained(false, [&] {
          reinterpret_cast<Value*>(out)->entry = *entry;
          return true;
        });
      },
  };
  return table;
}

}  // namespace corvane::host
