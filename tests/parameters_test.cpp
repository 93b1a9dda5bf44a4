// Init's defaults (the scene's stored format), the default gradient, the private child noise,
// and the description resource kept in step with the parameter header.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "corvane/host/noise.h"
#include "description/xcorvane.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

using host::Node;

struct ParameterRow {
  const char* name;
  sdk::Int32 id;
  const char* type;
  double value;
};

// The header's table, as rows.
const std::vector<ParameterRow>& HeaderRows() {
  static const std::vector<ParameterRow> rows = {
#define CORVANE_ROW(name, id, type, value) {#name, id, #type, static_cast<double>(value)},
      CORVANE_PARAMETERS(CORVANE_ROW)
#undef CORVANE_ROW
  };
  return rows;
}

// Every stored default, written down here once more: this is what saved scenes hold.
TEST_F(PluginTest, InitStoresEveryDefaultWithItsType) {
  const struct {
    sdk::Int32 id;
    sdk::Int32 type;
    double value;
  } expected[] = {
      {1000, sdk::kTypeBool, 1},     {1001, sdk::kTypeFloat, 1.0}, {1002, sdk::kTypeFloat, 0.15},
      {1003, sdk::kTypeFloat, 1.0},  {1004, sdk::kTypeFloat, 1.0}, {1005, sdk::kTypeBool, 1},
      {1006, sdk::kTypeFloat, 0.2},  {1007, sdk::kTypeFloat, 0.1}, {1008, sdk::kTypeFloat, 1.0},
      {1009, sdk::kTypeFloat, 0.55}, {1010, sdk::kTypeBool, 0},    {1011, sdk::kTypeFloat, 0.8},
      {1012, sdk::kTypeFloat, 0.2},  {1013, sdk::kTypeFloat, 1.0}, {1014, sdk::kTypeFloat, 1.0},
      {1015, sdk::kTypeBool, 0},     {1016, sdk::kTypeFloat, 0.2}, {1017, sdk::kTypeFloat, 0.2},
      {1018, sdk::kTypeFloat, 1.0},  {1019, sdk::kTypeFloat, 1.0}, {1020, sdk::kTypeFloat, 1.0},
      {1021, sdk::kTypeFloat, 0.0},  {1022, sdk::kTypeFloat, 0.0}, {1023, sdk::kTypeFloat, 0.0},
      {5000, sdk::kTypeFloat, 0.2},  {5001, sdk::kTypeFloat, 2.0}, {5002, sdk::kTypeInt32, 665},
      {5003, sdk::kTypeInt32, 2008}, {5004, sdk::kTypeFloat, 1.0}, {5005, sdk::kTypeFloat, 1.0},
      {6000, sdk::kTypeBool, 1},     {6002, sdk::kTypeInt32, 0},   {6003, sdk::kTypeFloat, 1.0},
      {6004, sdk::kTypeFloat, 1.0},  {6500, sdk::kTypeFloat, 0.0}, {6501, sdk::kTypeFloat, 0.0},
      {6502, sdk::kTypeFloat, 0.0},  {6503, sdk::kTypeFloat, 1.0}, {6505, sdk::kTypeInt32, 0},
      {6506, sdk::kTypeFloat, 0.0},
  };
  auto shader = NewShader();
  const host::Container& data = shader->Data();
  for (const auto& e : expected) {
    const host::Entry* entry = data.Find(e.id);
    ASSERT_NE(entry, nullptr) << "parameter " << e.id;
    EXPECT_EQ(host::TypeCode(*entry), e.type) << "parameter " << e.id;
    const double stored = e.type == sdk::kTypeBool    ? data.GetBool(e.id, false)
                          : e.type == sdk::kTypeInt32 ? data.GetInt32(e.id, -99)
                                                      : data.GetFloat(e.id, -99.0);
    EXPECT_EQ(stored, e.value) << "parameter " << e.id;
  }
  // The gradient, and nothing for the buttons.
  EXPECT_EQ(host::TypeCode(*data.Find(6504)), sdk::kTypeGradient);
  EXPECT_EQ(data.Entries().size(), std::size(expected) + 1);
}

TEST_F(PluginTest, DefaultGradientHasFiveKnotsInOrder) {
  auto shader = NewShader();
  const host::GradientData* gradient = shader->Data().GetGradient(CORVANE_GRADIENT);
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->GetData(host::kGradientDataMode, -1), 0);
  const struct {
    sdk::Vec3 col;
    double pos;
  } knots[] = {{{0.098, 0.0, 0.42}, 0.0},
               {{0.52, 0.04, 0.47}, 0.25},
               {{0.14, 0.39, 0.86}, 0.5},
               {{0.75, 0.5, 0.55}, 0.75},
               {{0.59, 0.3, 0.83}, 1.0}};
  ASSERT_EQ(gradient->Knots().size(), std::size(knots));
  for (std::size_t i = 0; i < std::size(knots); ++i) {
    const sdk::GradientKnot& k = gradient->Knots()[i];
    SCOPED_TRACE("knot " + std::to_string(i + 1));
    EXPECT_EQ(k.col.x, knots[i].col.x);
    EXPECT_EQ(k.col.y, knots[i].col.y);
    EXPECT_EQ(k.col.z, knots[i].col.z);
    EXPECT_EQ(k.pos, knots[i].pos);
    EXPECT_EQ(k.brightness, 1.0);
    EXPECT_EQ(k.bias, 0.5);
    EXPECT_EQ(k.index, 0);
    EXPECT_EQ(k.interpolation, sdk::kInterpolationSmooth);
  }
}

void ExpectChildSettings(const Node& child) {
  const host::Container& data = child.Data();
  EXPECT_EQ(data.GetFloat(sdk::kNoiseScaleParameter, 0.0), 3.0);
  EXPECT_EQ(data.GetInt32(sdk::kNoiseChannelsParameter, 0), sdk::kNoiseChannelsIndependent);
  EXPECT_EQ(data.GetInt32(sdk::kNoiseTypeParameter, 0), sdk::kNoiseGradient);
  EXPECT_EQ(data.GetInt32(sdk::kNoiseSeedParameter, 0), 665);
  EXPECT_EQ(host::TypeCode(*data.Find(sdk::kNoiseScaleParameter)), sdk::kTypeFloat);
  EXPECT_EQ(host::TypeCode(*data.Find(sdk::kNoiseSeedParameter)), sdk::kTypeInt32);
}

TEST_F(PluginTest, InitCreatesOnePrivateChildNoise) {
  auto shader = NewShader();
  const auto children = ChildNoises();
  ASSERT_EQ(children.size(), 1u);
  ExpectChildSettings(*children[0]);
  EXPECT_EQ(children[0]->Parent(), nullptr) << "the child is not part of the scene";
  EXPECT_TRUE(shader->Children().empty());
}

TEST_F(PluginTest, SecondInitResetsEverythingButKeepsTheChild) {
  auto shader = NewShader();
  Node* child = ChildNoises().at(0);
  host::Container& data = shader->Data();
  data.Set(CORVANE_RING3_ENABLE, true);
  data.Set(CORVANE_NOISE_SEED, 7);
  data.GetGradient(CORVANE_GRADIENT)->InsertKnot({{1, 1, 1}, 1, 0.4, 0.5, 0, 1});
  child->Data().Set(sdk::kNoiseSeedParameter, 1);

  EXPECT_TRUE(Plugin(*shader).Init());
  EXPECT_FALSE(data.GetBool(CORVANE_RING3_ENABLE, true));
  EXPECT_EQ(data.GetInt32(CORVANE_NOISE_SEED, 0), 665);
  EXPECT_EQ(data.GetGradient(CORVANE_GRADIENT)->Knots().size(), 5u);
  ASSERT_EQ(ChildNoises(), std::vector<Node*>{child});
  EXPECT_EQ(child->Data().GetInt32(sdk::kNoiseSeedParameter, 0), 1)
      << "the child's parameters are not rewritten";
  EXPECT_EQ(host_.AllocationAttempts(sdk::kNoiseShaderType), 1);
}

TEST_F(PluginTest, CopyGetsItsOwnChildAndTheOriginalsValues) {
  auto shader = NewShader();
  shader->Data().Set(CORVANE_ROTATION, 0.5);
  auto copy = host_.Clone(*shader, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Data().GetFloat(CORVANE_ROTATION, 0.0), 0.5);
  const auto children = ChildNoises();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_NE(children[0], children[1]);
  ExpectChildSettings(*children[1]);
}

TEST_F(PluginTest, FreeDestroysTheChildAndTheNextInitMakesANewOne) {
  auto shader = NewShader();
  Plugin(*shader).Free();
  EXPECT_TRUE(ChildNoises().empty());
  Plugin(*shader).Free();  // nothing left to free
  EXPECT_TRUE(Plugin(*shader).Init());
  const auto children = ChildNoises();
  ASSERT_EQ(children.size(), 1u);
  ExpectChildSettings(*children[0]);
  shader.reset();
  EXPECT_TRUE(ChildNoises().empty());
  EXPECT_EQ(host_.LiveBlocks(), 0) << "the object's storage went back to the host";
}

TEST_F(PluginTest, ChildThatCannotBeAllocatedIsNotRetried) {
  host_.GetFaults().unallocatableTypes.insert(sdk::kNoiseShaderType);
  auto shader = NewShader();
  ASSERT_NE(shader, nullptr);
  EXPECT_TRUE(Plugin(*shader).Init());
  EXPECT_TRUE(Plugin(*shader).Init());
  EXPECT_EQ(host_.AllocationAttempts(sdk::kNoiseShaderType), 1);
  EXPECT_TRUE(ChildNoises().empty());
  EXPECT_EQ(shader->Data().GetInt32(CORVANE_NOISE_TYPE, 0), sdk::kNoiseGradient)
      << "defaults are still written";
}

TEST_F(PluginTest, MissingGradientLibraryLeavesTheGradientUnwritten) {
  host_.GetFaults().missingLibraries.insert(sdk::kLibraryGradient);
  auto shader = NewShader();
  EXPECT_TRUE(Plugin(*shader).Init());
  EXPECT_FALSE(shader->Data().Has(CORVANE_GRADIENT));
  EXPECT_EQ(shader->Data().GetFloat(CORVANE_GAMMA, 0.0), 1.0);
}

TEST_F(PluginTest, RefusedStorageMeansNoShader) {
  host_.GetFaults().allocationBudget = 0;
  EXPECT_EQ(host_.Allocate(kCorvaneShaderId), nullptr);
}

// The description resource and the parameter header must not drift apart.
TEST(Description, MatchesTheParameterHeader) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/res/description/XCorvane.json");
  const nlohmann::json description = nlohmann::json::parse(in);
  EXPECT_EQ(description.at("name"), "XCorvane");

  std::map<sdk::Int32, nlohmann::json> byId;
  for (const auto& item : description.at("parameters")) byId[item.at("id")] = item;
  ASSERT_EQ(byId.size(), HeaderRows().size());

  const std::map<std::string, std::string> typeNames = {{"BOOL", "bool"},
                                                        {"FLOAT", "float"},
                                                        {"INT", "int"},
                                                        {"GRADIENT", "gradient"},
                                                        {"BUTTON", "button"}};
  for (const ParameterRow& row : HeaderRows()) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(byId.count(row.id), 1u);
    const nlohmann::json& item = byId[row.id];
    EXPECT_EQ(item.at("name"), row.name);
    EXPECT_EQ(item.at("type"), typeNames.at(row.type));
    if (item.contains("default")) {
      const auto& d = item.at("default");
      EXPECT_EQ(d.is_boolean() ? (d.get<bool>() ? 1.0 : 0.0) : d.get<double>(), row.value);
    }
  }
}

TEST(Description, DeclaresTheControlsTheEditorReliesOn) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/res/description/XCorvane.json");
  const nlohmann::json description = nlohmann::json::parse(in);
  std::map<sdk::Int32, nlohmann::json> byId;
  for (const auto& item : description.at("parameters")) byId[item.at("id")] = item;

  for (int layer = 1; layer <= kRingLayerCount; ++layer) {
    EXPECT_EQ(byId[RingParameter(layer, kRingValue)].at("type"), "float") << layer;
  }
  for (sdk::Int32 id : {CORVANE_CMD_MATERIAL_SETUP, CORVANE_CMD_ABOUT, CORVANE_CMD_HELP}) {
    EXPECT_EQ(byId[id].at("type"), "button") << id;
  }
  EXPECT_EQ(byId[CORVANE_GRADIENT].at("control"), "gradient");

  auto choiceValues = [&](sdk::Int32 id) {
    std::set<sdk::Int32> values;
    EXPECT_EQ(byId[id].at("control"), "choice") << id;
    for (const auto& choice : byId[id].at("choices"))
      values.insert(choice.at("value").get<sdk::Int32>());
    return values;
  };
  EXPECT_EQ(choiceValues(CORVANE_ASPECT_MODE),
            (std::set<sdk::Int32>{kAspectNone, kAspectCustom, kAspectRenderSettings}));
  EXPECT_EQ(choiceValues(CORVANE_COLOR_MODE),
            (std::set<sdk::Int32>{kColorModeRingOffset, kColorModeRadial}));
  const std::set<sdk::Int32> noiseTypes = choiceValues(CORVANE_NOISE_TYPE);
  EXPECT_EQ(noiseTypes.count(sdk::kNoiseGradient), 1u);
  for (sdk::Int32 type : noiseTypes) EXPECT_TRUE(host::IsKnownNoiseType(type)) << type;
}

}  // namespace
}  // namespace corvane::testing
