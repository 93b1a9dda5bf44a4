// The attribute editor's questions, asked by the host of the real plug-in: which controls are
// enabled for ring switches, aspect mode, render engine and the shader's place in its material,
// and how the ring-value controls are labelled.
#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/host/descriptions.h"
#include "corvane/host/layers.h"
#include "corvane/plugin/ids.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

using host::Node;
using host::PluginShader;
using sdk::Int32;
using sdk::UInt32;

// Where the shader under test sits.
enum class Placement {
  kChannel7,
  kOtherChannel,
  kChannel7Removed,         // linked as channel 7, but the material has no channel 7
  kPlainMaterial,           // a material of another type, linked as channel 7 all the same
  kNoMaterial,              // a loose shader, in no document
  kLayers1,                 // channel 7 is a layer shader with the shader as its one layer
  kLayers3,                 // three layer shaders deep, behind layers of other kinds
  kSecondInLayers,          // another Corvane shader comes first in the same layer shader
  kInFolder,                // the only Corvane shader is inside a folder layer
  kAfterFolderWithAnother,  // a folder holding another Corvane shader, then the shader
  kBehindOtherLayers,       // colour correction, a colour shader, a nested layer shader without
                            // a Corvane shader, then the shader
  kAfterDeletedShader,      // the first shader layer's Corvane shader was deleted
  kInsideOtherShader,       // a child of a colour shader in channel 7
};

// The render engine entry of the document's settings.
constexpr Int32 kNoSettings = INT_MIN;  // the document has no active render settings
constexpr Int32 kUnset = INT_MIN + 1;   // settings without the engine entry
constexpr Int32 kOtherEngine = 777;

class EditorTest : public PluginTest {
 protected:
  Node* Document(Int32 engine) {
    Node* document = host_.CreateDocument(engine != kNoSettings);
    if (engine != kNoSettings && engine != kUnset) {
      host_.RenderSettings(document)->Data().Set(sdk::kRenderSettingsEngine, engine);
    }
    return document;
  }

  host::Material* AddMaterial(Node* document, Int32 type = sdk::kStandardMaterialType) {
    return static_cast<host::Material*>(document->InsertChild(host_.Allocate(type)));
  }

  // A new Corvane shader, handed over with its raw pointer kept.
  std::unique_ptr<Node> NewCorvane(PluginShader*& raw) {
    auto shader = NewShader();
    raw = &Plugin(*shader);
    return shader;
  }

  PluginShader& Place(Placement placement, Int32 engine) {
    PluginShader* shader = nullptr;
    auto ours = NewCorvane(shader);
    if (placement == Placement::kNoMaterial) {
      loose_.push_back(std::move(ours));
      return *shader;
    }
    Node* document = Document(engine);
    const bool plain = placement == Placement::kPlainMaterial;
    host::Material* material =
        AddMaterial(document, plain ? host::kTypePlainMaterial : sdk::kStandardMaterialType);
    auto layers = host::MakeLayerShader(host_);
    PluginShader* other = nullptr;

    switch (placement) {
      case Placement::kChannel7:
      case Placement::kPlainMaterial:
        material->AddShader(std::move(ours), kGainChannel);
        break;
      case Placement::kChannel7Removed:
        material->AddShader(std::move(ours), kGainChannel);
        material->RemoveChannel(kGainChannel);
        break;
      case Placement::kOtherChannel:
      case Placement::kNoMaterial:
        material->AddShader(std::move(ours), 3);
        break;
      case Placement::kLayers1:
        layers->AddShaderLayer(std::move(ours));
        material->AddShader(std::move(layers), kGainChannel);
        break;
      case Placement::kLayers3: {
        auto inner = host::MakeLayerShader(host_);
        inner->AddShaderLayer(host_.Allocate(host::kTypeColorShader));
        inner->AddShaderLayer(std::move(ours));
        auto middle = host::MakeLayerShader(host_);
        middle->AddShaderLayer(std::move(inner));
        layers->AddLayer(sdk::kLayerKindColorCorrection);
        layers->AddShaderLayer(std::move(middle));
        material->AddShader(std::move(layers), kGainChannel);
        break;
      }
      case Placement::kSecondInLayers:
        layers->AddShaderLayer(NewCorvane(other));
        layers->AddShaderLayer(std::move(ours));
        material->AddShader(std::move(layers), kGainChannel);
        break;
      case Placement::kInFolder:
        layers->AddShaderLayer(std::move(ours), layers->AddFolder());
        material->AddShader(std::move(layers), kGainChannel);
        break;
      case Placement::kAfterFolderWithAnother:
        layers->AddShaderLayer(NewCorvane(other), layers->AddFolder());
        layers->AddShaderLayer(std::move(ours));
        material->AddShader(std::move(layers), kGainChannel);
        break;
      case Placement::kBehindOtherLayers: {
        auto nested = host::MakeLayerShader(host_);
        nested->AddShaderLayer(host_.Allocate(host::kTypeColorShader));
        layers->AddLayer(sdk::kLayerKindColorCorrection);
        layers->AddShaderLayer(host_.Allocate(host::kTypeColorShader));
        layers->AddShaderLayer(std::move(nested));
        layers->AddShaderLayer(std::move(ours));
        material->AddShader(std::move(layers), kGainChannel);
        break;
      }
      case Placement::kAfterDeletedShader:
        layers->AddShaderLayer(NewCorvane(other));
        layers->AddShaderLayer(std::move(ours));
        material->AddShader(std::move(layers), kGainChannel);
        other->Detach().reset();
        break;
      case Placement::kInsideOtherShader: {
        Node* colour = material->AddShader(host_.Allocate(host::kTypeColorShader), kGainChannel);
        colour->InsertChild(std::move(ours));
        break;
      }
    }
    return *shader;
  }

  // Asks for every parameter of the description, and for IDs of no parameter at all, at one and
  // at two levels: each is enabled unless it is in `disabled`.
  void ExpectEnabling(PluginShader& shader, const std::set<Int32>& disabled) const {
    std::vector<Int32> ids = {0, -1, 999, 1024, 4999, 6001, 7000, 11000, 11004, 20000};
    for (const host::ParameterDef& parameter : Definition().parameters) ids.push_back(parameter.id);
    for (const Int32 id : ids) {
      const bool expected = disabled.count(id) == 0;
      EXPECT_EQ(shader.GetDEnabling(sdk::OneLevel(id)), expected) << "ID " << id;
      EXPECT_EQ(shader.GetDEnabling(sdk::OneLevel(id, sdk::kTypeFloat, 5)), expected)
          << "ID " << id;
    }
  }

  const host::DescriptionDef& Definition() const {
    return *host_.FindDescription(kCorvaneShaderId);
  }

  std::vector<std::unique_ptr<Node>> loose_;
};

// The four controls of ring layer n (1 to 4) after its switch, and its spread alone.
std::vector<Int32> Layer(int n) {
  return {RingParameter(n, kRingValue), RingParameter(n, kRingWidth),
          RingParameter(n, kRingSoftness), RingParameter(n, kRingSpread)};
}
std::vector<Int32> Spread(int n) { return {RingParameter(n, kRingSpread)}; }

// Short names for the controls the enabling table lists.
constexpr Int32 kFlag = CORVANE_MATERIAL_FLAG;
constexpr Int32 kCustomAspect = CORVANE_ASPECT_CUSTOM;
constexpr Int32 kGain = CORVANE_CHANNEL_GAIN;
constexpr Int32 kSetup = CORVANE_CMD_MATERIAL_SETUP;

std::set<Int32> Ids(std::initializer_list<std::vector<Int32>> groups) {
  std::set<Int32> ids;
  for (const auto& group : groups) ids.insert(group.begin(), group.end());
  return ids;
}

void SetRings(host::Container& data, const char* switches) {
  for (int n = 1; n <= kRingLayerCount; ++n) {
    data.Set(RingParameter(n, kRingEnable), switches[n - 1] == '1');
  }
}

// ---- GetDEnabling ------------------------------------------------------------------------------

TEST_F(EditorTest, EnablingTable) {
  struct Row {
    const char* name;
    const char* rings;  // switches of layers 1 to 4
    Int32 aspectMode;
    Int32 engine;
    Placement placement;
    std::set<Int32> disabled;  // everything else is enabled
  } rows[] = {
      {"defaults, another channel", "1100", 0, kUnset, Placement::kOtherChannel,
       Ids({Spread(1), Layer(3), Layer(4), {kCustomAspect, kGain}})},
      {"all four rings: only the last spread", "1111", 1, 0, Placement::kChannel7,
       Ids({Spread(1), Spread(2), Spread(3), {kSetup}})},
      {"only ring 1: its spread", "1000", 2, sdk::kEngineAlternative, Placement::kChannel7,
       Ids({Layer(2), Layer(3), Layer(4), {kCustomAspect, kSetup}})},
      {"ring 2 without ring 1, another engine", "0100", 0, kOtherEngine, Placement::kOtherChannel,
       Ids({Layer(1), Layer(3), Layer(4), {kFlag, kCustomAspect, kGain, kSetup}})},
      {"no rings, no render settings, plain material", "0000", 1, kNoSettings,
       Placement::kPlainMaterial, Ids({Layer(1), Layer(2), Layer(3), Layer(4), {kGain}})},
      {"another engine in channel 7", "1100", 0, kOtherEngine, Placement::kChannel7,
       Ids({Spread(1), Layer(3), Layer(4), {kFlag, kCustomAspect, kSetup}})},
      {"another engine, plain material, aspect 3", "1100", 3, kOtherEngine,
       Placement::kPlainMaterial,
       Ids({Spread(1), Layer(3), Layer(4), {kFlag, kCustomAspect, kGain, kSetup}})},
      {"ring 3 alone, one layer shader deep", "0010", 0, kUnset, Placement::kLayers1,
       Ids({Layer(1), Layer(2), Layer(4), {kCustomAspect, kSetup}})},
      {"ring 4 alone, three layer shaders deep", "0001", 0, 0, Placement::kLayers3,
       Ids({Layer(1), Layer(2), Layer(3), {kCustomAspect, kSetup}})},
      {"rings 1 and 3, second in its layer shader", "1010", 0, kUnset, Placement::kSecondInLayers,
       Ids({Spread(1), Layer(2), Layer(4), {kCustomAspect, kGain}})},
      {"rings 2 and 4, inside a folder layer", "0101", 0, kUnset, Placement::kInFolder,
       Ids({Layer(1), Spread(2), Layer(3), {kCustomAspect, kGain}})},
      {"after a folder holding another", "1100", 0, kUnset, Placement::kAfterFolderWithAnother,
       Ids({Spread(1), Layer(3), Layer(4), {kCustomAspect, kSetup}})},
      {"behind layers of other kinds", "1100", 0, kUnset, Placement::kBehindOtherLayers,
       Ids({Spread(1), Layer(3), Layer(4), {kCustomAspect, kSetup}})},
      {"after a deleted shader", "1100", 0, kUnset, Placement::kAfterDeletedShader,
       Ids({Spread(1), Layer(3), Layer(4), {kCustomAspect, kSetup}})},
      {"inside another kind of shader", "1100", 0, kUnset, Placement::kInsideOtherShader,
       Ids({Spread(1), Layer(3), Layer(4), {kCustomAspect, kGain}})},
      {"material without channel 7", "1100", 0, kUnset, Placement::kChannel7Removed,
       Ids({Spread(1), Layer(3), Layer(4), {kCustomAspect, kGain}})},
      {"in no material and no document", "1100", 0, kOtherEngine, Placement::kNoMaterial,
       Ids({Spread(1), Layer(3), Layer(4), {kCustomAspect, kGain}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PluginShader& shader = Place(row.placement, row.engine);
    SetRings(shader.Data(), row.rings);
    shader.Data().Set(CORVANE_ASPECT_MODE, row.aspectMode);
    ExpectEnabling(shader, row.disabled);
  }
}

// The plug-in asks for a library once, at its first use, so this host lacks it from the start.
class EditorWithoutLayersLibraryTest : public EditorTest {
 protected:
  void BeforeBoot(host::Faults& faults) override {
    faults.missingLibraries.insert(sdk::kLibraryLayerShader);
  }
};

// Without the layer shader library a layer shader has no layers, so the shader in one in channel
// 7 is not found there: its gain is off and its set-up on, as in any other channel.
TEST_F(EditorWithoutLayersLibraryTest, ShaderInALayerShaderCountsAsOutsideChannel7) {
  PluginShader& shader = Place(Placement::kLayers1, kUnset);
  SetRings(shader.Data(), "1100");
  ExpectEnabling(shader, Ids({Spread(1), Layer(3), Layer(4), {kCustomAspect, kGain}}));
}

TEST_F(EditorTest, EnablingReadsOnlyTheFirstLevel) {
  PluginShader& shader = Place(Placement::kChannel7, kUnset);
  for (const char* rings : {"1000", "1100"}) {
    SetRings(shader.Data(), rings);
    const bool spreadOn = std::string(rings) == "1000";
    for (Int32 depth : {2, 3}) {
      sdk::ParamPath path = sdk::OneLevel(1004, sdk::kTypeFloat);
      path.depth = depth;
      path.level[1] = {1015, sdk::kTypeBool, 0};  // a second level naming a control that is on
      path.level[2] = {6004, sdk::kTypeFloat, 0};
      EXPECT_EQ(shader.GetDEnabling(path), spreadOn) << rings << " depth " << depth;
    }
  }
  sdk::ParamPath gain = sdk::OneLevel(CORVANE_CHANNEL_GAIN);
  gain.depth = 2;
  gain.level[1] = {CORVANE_ASPECT_CUSTOM, 0, 0};
  EXPECT_TRUE(shader.GetDEnabling(gain));
}

// A copied material keeps its channel 7 and the layers in it: the copied shader inside counts as
// in channel 7 of the copy, and the original still does of the original.
TEST_F(EditorTest, CopiedMaterialCarriesItsLayersAlong) {
  PluginShader& shader = Place(Placement::kAfterFolderWithAnother, kUnset);
  Node* material = shader.GetMainOwner();
  auto copy = host_.Clone(*material, 0);
  ASSERT_NE(copy, nullptr);
  Node* document = material->Parent();
  auto* copied = static_cast<host::Material*>(document->InsertChild(std::move(copy)));

  auto* layers = dynamic_cast<host::LayerShader*>(copied->ChannelShader(kGainChannel));
  ASSERT_NE(layers, nullptr);
  ASSERT_EQ(layers->Layers().size(), 2u);
  const host::Layer& folder = *layers->Layers()[0];
  ASSERT_EQ(folder.Kind(), sdk::kLayerKindFolder);
  ASSERT_EQ(folder.Layers().size(), 1u);
  Node* inFolder = layers->ShaderOf(*folder.Layers()[0]);
  auto* copiedShader = dynamic_cast<PluginShader*>(layers->ShaderOf(*layers->Layers()[1]));
  ASSERT_NE(copiedShader, nullptr);
  ASSERT_NE(inFolder, nullptr);
  EXPECT_NE(copiedShader, &shader);
  EXPECT_EQ(copiedShader->Parent(), layers);
  EXPECT_EQ(inFolder->Parent(), layers);
  EXPECT_EQ(copiedShader->GetMainOwner(), copied);

  EXPECT_TRUE(copiedShader->GetDEnabling(sdk::OneLevel(CORVANE_CHANNEL_GAIN)));
  EXPECT_TRUE(shader.GetDEnabling(sdk::OneLevel(CORVANE_CHANNEL_GAIN)));
}

// ---- GetDDescription ---------------------------------------------------------------------------

constexpr const char kUntouched[] = "-";

// A description already loaded, every label replaced by a mark that the shader has no reason to
// write, so that a label it leaves alone can be told from one it set.
void MarkLabels(host::Description& description, const host::DescriptionDef& definition) {
  for (const host::ParameterDef& parameter : definition.parameters) {
    description.Parameter(parameter.id)->Set(sdk::kDescriptionLabel, std::string(kUntouched));
  }
}

TEST_F(EditorTest, RingValuesAreLabelledByColourMode) {
  constexpr Int32 kAbsent = INT_MIN;
  const std::set<Int32> ringValues = {CORVANE_RING1_VALUE, CORVANE_RING2_VALUE, CORVANE_RING3_VALUE,
                                      CORVANE_RING4_VALUE};
  struct Row {
    Int32 colorMode;
    std::optional<sdk::ParamPath> single;
    std::set<Int32> labelled;
    const char* label;
  } rows[] = {
      {0, std::nullopt, ringValues, "Color Offset"},
      {kAbsent, std::nullopt, ringValues, "Color Offset"},
      {1, std::nullopt, ringValues, "Brightness"},
      {2, std::nullopt, ringValues, "Brightness"},
      {-1, std::nullopt, ringValues, "Brightness"},
      {1, sdk::OneLevel(CORVANE_RING3_VALUE), {CORVANE_RING3_VALUE}, "Brightness"},
      {0,
       sdk::OneLevel(CORVANE_RING2_VALUE, sdk::kTypeFloat),
       {CORVANE_RING2_VALUE},
       "Color Offset"},
      {1,
       sdk::OneLevel(CORVANE_RING4_VALUE, sdk::kTypeInt32),
       {},
       "Brightness"},                                              // another data type
      {1, sdk::OneLevel(CORVANE_RING1_ENABLE), {}, "Brightness"},  // a switch, not a value
      {0, sdk::OneLevel(CORVANE_COLOR_MODE), {}, "Color Offset"},
  };
  auto shader = NewShader();
  for (const Row& row : rows) {
    SCOPED_TRACE("colour mode " + std::to_string(row.colorMode) +
                 (row.single ? ", single " + std::to_string(row.single->level[0].id) : ""));
    if (row.colorMode == kAbsent) {
      shader->Data().Remove(CORVANE_COLOR_MODE);
    } else {
      shader->Data().Set(CORVANE_COLOR_MODE, row.colorMode);
    }
    host::Description description;
    ASSERT_TRUE(description.Load(host_, kCorvaneShaderId));
    MarkLabels(description, Definition());
    if (row.single) description.RequestSingle(*row.single);

    UInt32 flags = 0;
    EXPECT_TRUE(Plugin(*shader).GetDDescription(host::ToHandle(&description), &flags));
    for (const host::ParameterDef& parameter : Definition().parameters) {
      const bool labelled = row.labelled.count(parameter.id) != 0;
      EXPECT_EQ(description.Label(parameter.id), labelled ? row.label : kUntouched)
          << "ID " << parameter.id;
    }
  }
}

TEST_F(EditorTest, DescriptionFlagIsAddedWhateverTheBaseAnswers) {
  auto shader = NewShader();
  for (const bool base : {true, false}) {
    for (const UInt32 before : {0u, 1u, 2u, 0x11u}) {
      host_.GetFaults().baseDescriptionResult = base;
      host::Description description;
      UInt32 flags = before;
      EXPECT_EQ(Plugin(*shader).GetDDescription(host::ToHandle(&description), &flags), base);
      EXPECT_EQ(flags, before | sdk::kDescriptionLoaded)
          << "base " << base << ", flags before " << before;
      EXPECT_TRUE(description.Loaded());
    }
  }
}

TEST_F(EditorTest, WithoutTheDescriptionLibraryNothingIsLoadedOrFlagged) {
  host_.GetFaults().missingLibraries.insert(sdk::kLibraryDescription);
  auto shader = NewShader();
  shader->Data().Set(CORVANE_COLOR_MODE, 1);
  host::Description description;
  UInt32 flags = 1;
  EXPECT_FALSE(Plugin(*shader).GetDDescription(host::ToHandle(&description), &flags));
  EXPECT_EQ(flags, 1u);
  EXPECT_FALSE(description.Loaded());
  EXPECT_EQ(description.Parameter(CORVANE_RING1_VALUE), nullptr);
}

TEST_F(EditorTest, RingValueWithoutARecordKeepsItsLabelAndTheOthersAreSet) {
  auto shader = NewShader();
  shader->Data().Set(CORVANE_COLOR_MODE, 1);
  host::Description description;
  description.DropRecord(CORVANE_RING2_VALUE);
  UInt32 flags = 0;
  EXPECT_TRUE(Plugin(*shader).GetDDescription(host::ToHandle(&description), &flags));
  EXPECT_EQ(flags, sdk::kDescriptionLoaded);
  EXPECT_EQ(description.Parameter(CORVANE_RING2_VALUE), nullptr) << "no record is made for it";
  for (const Int32 id : {CORVANE_RING1_VALUE, CORVANE_RING3_VALUE, CORVANE_RING4_VALUE})
    EXPECT_EQ(description.Label(id), "Brightness") << id;
  EXPECT_EQ(description.Label(CORVANE_RING2_ENABLE),
            Definition().Find(CORVANE_RING2_ENABLE)->label);
}

// ---- The editor as the host shows it -----------------------------------------------------------

TEST_F(EditorTest, ShowInEditorGathersLabelsEnablingAndValues) {
  PluginShader& shader = Place(Placement::kChannel7, kUnset);
  SetRings(shader.Data(), "1110");
  shader.Data().Set(CORVANE_COLOR_MODE, 1);
  shader.Data().Set(CORVANE_RING_SCALE, 2.5);

  const host::EditorView view = host::ShowInEditor(shader);
  EXPECT_TRUE(view.described);
  EXPECT_EQ(view.flags, 2u);
  ASSERT_EQ(view.controls.size(), Definition().parameters.size());
  std::map<Int32, const host::EditorControl*> byId;
  for (const auto& control : view.controls) byId[control.id] = &control;

  EXPECT_EQ(byId.at(CORVANE_RING1_VALUE)->label, "Brightness");
  EXPECT_EQ(byId.at(CORVANE_RING4_VALUE)->label, "Brightness");
  EXPECT_EQ(byId.at(CORVANE_RING1_WIDTH)->label, Definition().Find(CORVANE_RING1_WIDTH)->label);
  EXPECT_EQ(byId.at(CORVANE_RING1_VALUE)->name, "CORVANE_RING1_VALUE");
  EXPECT_EQ(byId.at(CORVANE_RING1_VALUE)->type, "float");
  EXPECT_FALSE(byId.at(CORVANE_RING2_SPREAD)->enabled);
  EXPECT_TRUE(byId.at(CORVANE_RING3_SPREAD)->enabled);
  EXPECT_FALSE(byId.at(CORVANE_RING4_VALUE)->enabled);
  EXPECT_TRUE(byId.at(CORVANE_CHANNEL_GAIN)->enabled);
  EXPECT_FALSE(byId.at(CORVANE_CMD_MATERIAL_SETUP)->enabled);
  ASSERT_NE(byId.at(CORVANE_RING_SCALE)->value, nullptr);
  EXPECT_EQ(std::get<double>(*byId.at(CORVANE_RING_SCALE)->value), 2.5);
  EXPECT_EQ(std::get<Int32>(*byId.at(CORVANE_COLOR_MODE)->value), 1);
  EXPECT_EQ(byId.at(CORVANE_CMD_ABOUT)->value, nullptr);
}

TEST_F(EditorTest, ShowInEditorWithoutTheDescriptionLibraryKeepsTheResourceLabels) {
  host_.GetFaults().missingLibraries.insert(sdk::kLibraryDescription);
  PluginShader& shader = Place(Placement::kOtherChannel, kUnset);
  shader.Data().Set(CORVANE_COLOR_MODE, 1);
  const host::EditorView view = host::ShowInEditor(shader);
  EXPECT_FALSE(view.described);
  EXPECT_EQ(view.flags, 0u);
  ASSERT_EQ(view.controls.size(), Definition().parameters.size());
  const std::set<Int32> disabled = Ids({Spread(1), Layer(3), Layer(4), {6003, 6004}});
  for (const auto& control : view.controls) {
    EXPECT_EQ(control.label, Definition().Find(control.id)->label) << control.id;
    EXPECT_EQ(control.enabled, disabled.count(control.id) == 0) << control.id;
  }
}

}  // namespace
}  // namespace corvane::testing
