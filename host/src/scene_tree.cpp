// Walking a document's scene for a scene panel.
#include "corvane/host/scene_tree.h"

#include <set>

#include "corvane/host/layers.h"
#include "corvane/host/shaders.h"

namespace corvane::host {

namespace {

// Builds a tree of scene items from a document by descending through its materials, shaders and
// layers. One set of opened shaders serves the whole walk, so a shader's contents are listed where
// the walk first meets it, and a later meeting gives a bare item. Layer contents are walked before
// plain child nodes, because the child pass skips whatever the layers have already opened.
class Walker {
 public:
  SceneItem Document(Node& document) {
    SceneItem item = Item(SceneItemKind::kDocument, &document);
    for (const auto& child : document.Children()) {
      if (auto* material = dynamic_cast<Material*>(child.get())) {
        item.children.push_back(MaterialItem(*material));
      } else if (child->IsShader()) {
        item.children.push_back(Shader(*child));
      }
    }
    return item;
  }

 private:
  static SceneItem Item(SceneItemKind kind, Node* node) {
    SceneItem item;
    item.kind = kind;
    item.node = node;
    return item;
  }

  SceneItem MaterialItem(Material& material) {
    SceneItem item = Item(SceneItemKind::kMaterial, &material);
    for (const auto& child : material.Children()) {
      // Children that are not shaders get no item, here as at document level.
      if (!child->IsShader()) continue;
      SceneItem shader = Shader(*child);
      // Every channel is tried, so a shader linked from channels 1 and 7 gets the list 1, 7, while
      // one that no channel links keeps an empty list.
      for (Int32 n = 1; n <= kChannelCount; ++n) {
        if (material.GetChannel(n) != nullptr && material.ChannelShader(n) == child.get()) {
          shader.channels.push_back(n);
        }
      }
      item.children.push_back(std::move(shader));
    }
    return item;
  }

  SceneItem Shader(Node& shader) {
    SceneItem item = Item(SceneItemKind::kShader, &shader);
    // The shader is marked before its contents are walked, which ends the recursion when a layer
    // leads back to a shader being opened: the inner item comes back without children.
    if (!opened_.insert(&shader).second) return item;
    if (auto* layers = dynamic_cast<LayerShader*>(&shader)) {
      Layers(*layers, layers->Layers(), item);
    }
    // Shaders beneath it that no layer names (a layer shader's) or that it simply holds.
    for (const auto& child : shader.Children()) {
      if (child->IsShader() && opened_.count(child.get()) == 0) {
        item.children.push_back(Shader(*child));
      }
    }
    return item;
  }

  void Layers(LayerShader& owner, const std::vector<std::unique_ptr<Layer>>& list,
              SceneItem& into) {
    for (const auto& layer : list) {
      if (layer->Kind() == sdk::kLayerKindShader) {
        // A shader layer whose shader is gone shows nothing.
        if (Node* shader = owner.ShaderOf(*layer)) into.children.push_back(Shader(*shader));
      } else if (layer->Kind() == sdk::kLayerKindFolder) {
        SceneItem folder = Item(SceneItemKind::kFolder, nullptr);
        folder.layerKind = layer->Kind();
        // The folder is passed as the target, so nested layers land under it and not beside it,
        // while links are still looked up through the same owner.
        Layers(owner, layer->Layers(), folder);
        into.children.push_back(std::move(folder));
      } else {
        SceneItem other = Item(SceneItemKind::kLayer, nullptr);
        other.layerKind = layer->Kind();
        into.children.push_back(std::move(other));
      }
    }
  }

  std::set<const Node*> opened_;
};

}  // namespace

// A fresh Walker per call starts with nothing opened, so one walk cannot hide shaders from the
// next.
SceneItem WalkDocument(Node& document) { return Walker().Document(document); }

}  // namespace corvane::host
