// The scene as an editor's scene panel walks it: each document with its materials and its
// shaders; each material with its shader list and the channels its shaders fill; each layer
// shader opened up into its layers, folders included. The walk points into the scene and is
// valid until the scene changes.
#pragma once

#include <vector>

#include "corvane/host/scene.h"

namespace corvane::host {

enum class SceneItemKind { kDocument, kMaterial, kShader, kFolder, kLayer };

struct SceneItem {
  SceneItemKind kind = SceneItemKind::kShader;
  Node* node = nullptr;         // documents, materials and shaders; null for folders and layers
  Int32 layerKind = 0;          // folders and layers that hold no shader: the layer's kind code
  std::vector<Int32> channels;  // a shader of a material's list: the channels that link to it
  std::vector<SceneItem> children;
};

// A document and everything beneath it, in the order of the lists. Render settings are not
// items: they belong to the document. A node reached a second time (a link to a shader already
// shown) is listed again but not opened up again.
SceneItem WalkDocument(Node& document);

}  // namespace corvane::host
