// The host's walk over a scene for a scene panel, and freeing a whole document: every shader is
// reached, layer shaders opened up in layer order, and nothing of a freed document lives on.
#include "corvane/host/scene_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "corvane/host/layers.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

using host::SceneItem;
using host::SceneItemKind;

// The walk as one line: kinds, names, channels and nesting.
std::string Shape(const SceneItem& item) {
  std::string text;
  switch (item.kind) {
    case SceneItemKind::kDocument:
      text = "doc";
      break;
    case SceneItemKind::kMaterial:
      text = "mat";
      break;
    case SceneItemKind::kShader:
      text = "sh";
      break;
    case SceneItemKind::kFolder:
      text = "folder";
      break;
    case SceneItemKind::kLayer:
      text = "layer" + std::to_string(item.layerKind);
      break;
  }
  if (item.node != nullptr && !item.node->name.empty()) text += ":" + item.node->name;
  for (host::Int32 channel : item.channels) text += "@" + std::to_string(channel);
  if (!item.children.empty()) {
    text += "(";
    for (std::size_t i = 0; i < item.children.size(); ++i) {
      text += (i > 0 ? " " : "") + Shape(item.children[i]);
    }
    text += ")";
  }
  return text;
}

class SceneTreeTest : public PluginTest {
 protected:
  std::unique_ptr<host::Node> Named(host::Int32 type, const std::string& name) {
    auto node = host_.Allocate(type);
    node->name = name;
    return node;
  }
};

TEST_F(SceneTreeTest, ReachesEveryShaderWithItsChannelsAndLayers) {
  host::Node* document = host_.CreateDocument();
  auto* material =
      dynamic_cast<host::Material*>(document->InsertChild(Named(sdk::kStandardMaterialType, "M")));
  host::Node* rings = material->AddShader(Named(kCorvaneShaderId, "rings"), 1);
  material->Data().Set(sdk::MaterialChannelLink(3), rings->GetLink());

  auto stack = host::MakeLayerShader(host_);
  stack->name = "stack";
  stack->AddShaderLayer(Named(host::kTypeColorShader, "flat"));
  host::Layer* folder = stack->AddFolder();
  stack->AddShaderLayer(Named(kCorvaneShaderId, "inner"), folder);
  stack->AddLayer(sdk::kLayerKindColorCorrection);
  auto nested = host::MakeLayerShader(host_);
  nested->AddShaderLayer(Named(kCorvaneShaderId, "deep"));
  stack->AddShaderLayer(std::move(nested));
  // A shader layer whose shader was freed shows nothing.
  host::Layer* gone = stack->AddShaderLayer(Named(kCorvaneShaderId, "gone"));
  material->AddShader(std::move(stack), 7);
  stack = nullptr;
  auto* layers = dynamic_cast<host::LayerShader*>(material->ChannelShader(7));
  layers->ShaderOf(*gone)->Detach().reset();

  document->InsertChild(Named(kCorvaneShaderId, "loose"));
  document->InsertChild(Named(host::kTypePlainMaterial, "P"))
      ->InsertChild(Named(kCorvaneShaderId, "plain"));

  // The shader list holds its shaders head first: the layer shader went in last.
  EXPECT_EQ(Shape(host::WalkDocument(*document)),
            "doc(mat:M(sh:stack@7(sh:flat folder(sh:inner) layer3 sh(sh:deep)) sh:rings@1@3) "
            "sh:loose mat:P(sh:plain))");
}

TEST_F(SceneTreeTest, AShaderReachedTwiceIsOpenedOnce) {
  host::Node* document = host_.CreateDocument();
  auto stack = host::MakeLayerShader(host_);
  host::Layer* first = stack->AddShaderLayer(Named(host::kTypeColorShader, "c"));
  // A second layer naming the same shader, and one naming the layer shader itself.
  stack->AddShaderLayer(nullptr)->Data().Set(sdk::kLayerShaderLink,
                                             *first->Data().Find(sdk::kLayerShaderLink));
  host::Node* placed = document->InsertChild(std::move(stack));
  placed->name = "s";
  dynamic_cast<host::LayerShader*>(placed)->AddShaderLayer(nullptr)->Data().Set(
      sdk::kLayerShaderLink, host::LinkPointer{placed->GetLink()});
  EXPECT_EQ(Shape(host::WalkDocument(*document)), "doc(sh:s(sh:c sh:c sh:s))");
}

TEST_F(SceneTreeTest, DestroyingADocumentFreesEverythingBeneathIt) {
  host::Node* first = host_.CreateDocument();
  host::Node* second = host_.CreateDocument();
  EXPECT_EQ(host_.ActiveDocument(), first);
  const std::size_t before = host_.LiveNodes();
  auto* material =
      dynamic_cast<host::Material*>(first->InsertChild(host_.Allocate(sdk::kStandardMaterialType)));
  material->AddShader(host_.Allocate(kCorvaneShaderId), 1);
  EXPECT_GT(host_.LiveNodes(), before);
  EXPECT_EQ(ChildNoises().size(), 1u);

  host_.DestroyDocument(first);
  EXPECT_EQ(host_.Documents().size(), 1u);
  EXPECT_EQ(host_.ActiveDocument(), second);
  EXPECT_TRUE(ChildNoises().empty());
  // The document, its render settings, and all that was added beneath it.
  EXPECT_EQ(host_.LiveNodes(), before - 2);

  host_.DestroyDocument(first);  // no longer a document of the host: nothing happens
  host_.DestroyDocument(second);
  EXPECT_EQ(host_.ActiveDocument(), nullptr);
  EXPECT_TRUE(host_.Documents().empty());
}

}  // namespace
}  // namespace corvane::testing
