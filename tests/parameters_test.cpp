// Init's defaults (the scene's stored format), the default gradient, the private child noise,
// and the description resource, which the plug-in's parameter table is made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "corvane/host/noise.h"
#include "corvane/host/resources.h"
#include "corvane/plugin/ids.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using host::Node;

// Every stored default, written down here once more: this is what saved scenes hold.
TEST_F(PluginTest, InitStoresEveryDefaultWithItsType) {
  // Values are held as doubles whatever the stored type. The bools and integers listed here
  // convert to double exactly, so one column serves all three types.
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
    // An assertion rather than an expectation, because the entry is dereferenced on the next line.
    ASSERT_NE(entry, nullptr) << "parameter " << e.id;
    EXPECT_EQ(host::TypeCode(*entry), e.type) << "parameter " << e.id;
    // No expected value is -99, so a number that was not really read cannot pass. For a bool the
    // fallback false equals an expected 0, and there the checks on the entry and its type above
    // carry the proof.
    const double stored = e.type == sdk::kTypeBool    ? data.GetBool(e.id, false)
                          : e.type == sdk::kTypeInt32 ? data.GetInt32(e.id, -99)
                                                      : data.GetFloat(e.id, -99.0);
    // The comparison is exact on purpose. A default that had passed through a 32-bit float would
    // fail: 0.15 would come back as about 0.150000006.
    EXPECT_EQ(stored, e.value) << "parameter " << e.id;
  }
  // The gradient, and nothing for the buttons. A parameter added since is stored at its
  // declared default (below); nothing else is stored.
  EXPECT_EQ(host::TypeCode(*data.Find(6504)), sdk::kTypeGradient);
  // The opposite direction: the loop above finds defaults that are missing, this one finds entries
  // that should not be there.
  for (const auto& [id, entry] : data.Entries()) {
    // 6504 is the gradient, which has no number and so no row in the table. The capture id = id
    // makes a plain copy, since C++ before C++20 does not let a lambda capture a structured
    // binding by name.
    const bool listed = id == 6504 || std::any_of(std::begin(expected), std::end(expected),
                                                  [id = id](const auto& e) { return e.id == id; });
    EXPECT_TRUE(listed || FindDeclared(id) != nullptr) << "Init stored the undeclared " << id;
  }
}

// Init takes every default from the table the build makes of the description.
TEST_F(PluginTest, InitStoresTheDeclaredDefaults) {
  auto shader = NewShader();
  const host::Container& data = shader->Data();
  for (const DeclaredParameter& parameter : kDeclaredParameters) {
    SCOPED_TRACE(parameter.name);
    // May be null here: that is the right result for a button, so each of the other cases asserts
    // the entry for itself.
    const host::Entry* entry = data.Find(parameter.id);
    // There is no default case, so a new parameter type goes unchecked by this test until it gets
    // a case of its own.
    switch (parameter.type) {
      case ParameterType::kBool:
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(host::TypeCode(*entry), sdk::kTypeBool);
        // The fallback is the opposite of the declared default, so a read that falls back fails.
        // With a default of 1 the fallback is false and the expected value true.
        EXPECT_EQ(data.GetBool(parameter.id, parameter.defaultValue == 0.0),
                  parameter.defaultValue != 0.0);
        break;
      case ParameterType::kInt:
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(host::TypeCode(*entry), sdk::kTypeInt32);
        // As with the floats below, -99 only works as a fallback while no parameter declares it as
        // its default.
        EXPECT_EQ(data.GetInt32(parameter.id, -99), parameter.defaultValue);
        break;
      case ParameterType::kFloat:
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(host::TypeCode(*entry), sdk::kTypeFloat);
        EXPECT_EQ(data.GetFloat(parameter.id, -99.0), parameter.defaultValue);
        break;
      case ParameterType::kGradient:
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(host::TypeCode(*entry), sdk::kTypeGradient);
        break;
      case ParameterType::kButton:
        EXPECT_EQ(entry, nullptr) << "a button stores nothing";
        break;
    }
  }
}

TEST_F(PluginTest, DefaultGradientHasFiveKnotsInOrder) {
  auto shader = NewShader();
  const host::GradientData* gradient = shader->Data().GetGradient(CORVANE_GRADIENT);
  ASSERT_NE(gradient, nullptr);
  // The fallback -1 keeps a gradient without a stored mode from passing as mode 0.
  EXPECT_EQ(gradient->GetData(host::kGradientDataMode, -1), 0);
  const struct {
    sdk::Vec3 col;
    double pos;
  } knots[] = {{{0.098, 0.0, 0.42}, 0.0},
               {{0.52, 0.04, 0.47}, 0.25},
               {{0.14, 0.39, 0.86}, 0.5},
               {{0.75, 0.5, 0.55}, 0.75},
               {{0.59, 0.3, 0.83}, 1.0}};
  // Must hold before the loop, which uses the same index for both lists.
  ASSERT_EQ(gradient->Knots().size(), std::size(knots));
  for (std::size_t i = 0; i < std::size(knots); ++i) {
    const sdk::GradientKnot& k = gradient->Knots()[i];
    // Knots are counted from 1 in the failure message, while i counts from 0.
    SCOPED_TRACE("knot " + std::to_string(i + 1));
    EXPECT_EQ(k.col.x, knots[i].col.x);
    EXPECT_EQ(k.col.y, knots[i].col.y);
    EXPECT_EQ(k.col.z, knots[i].col.z);
    EXPECT_EQ(k.pos, knots[i].pos);
    // These four fields are the same for all the knots, so they are compared with constants and
    // left out of the table above.
    EXPECT_EQ(k.brightness, 1.0);
    EXPECT_EQ(k.bias, 0.5);
    EXPECT_EQ(k.index, 0);
    EXPECT_EQ(k.interpolation, sdk::kInterpolationSmooth);
  }
}

// The settings a newly made child must have, whether it comes from the first Init, from a copy or
// from an Init after Free. The fallbacks for scale and seed differ from the expected 3.0 and 665,
// so a missing entry does not pass as a match.
void ExpectChildSettings(const Node& child) {
  const host::Container& data = child.Data();
  EXPECT_EQ(data.GetFloat(sdk::kNoiseScaleParameter, 0.0), 3.0);
  EXPECT_EQ(data.GetInt32(sdk::kNoiseChannelsParameter, 0), sdk::kNoiseChannelsIndependent);
  EXPECT_EQ(data.GetInt32(sdk::kNoiseTypeParameter, 0), sdk::kNoiseGradient);
  EXPECT_EQ(data.GetInt32(sdk::kNoiseSeedParameter, 0), 665);
  // The type is checked as well as the value, here for one float and one integer entry.
  EXPECT_EQ(host::TypeCode(*data.Find(sdk::kNoiseScaleParameter)), sdk::kTypeFloat);
  EXPECT_EQ(host::TypeCode(*data.Find(sdk::kNoiseSeedParameter)), sdk::kTypeInt32);
}

TEST_F(PluginTest, InitCreatesOnePrivateChildNoise) {
  auto shader = NewShader();
  const auto children = ChildNoises();
  // Asserted, because the next line takes the first element.
  ASSERT_EQ(children.size(), 1u);
  ExpectChildSettings(*children[0]);
  EXPECT_EQ(children[0]->Parent(), nullptr) << "the child is not part of the scene";
  // The noise is kept apart from the scene tree: it has no parent, and the shader does not list it
  // as a child either.
  EXPECT_TRUE(shader->Children().empty());
}

TEST_F(PluginTest, SecondInitResetsEverythingButKeepsTheChild) {
  auto shader = NewShader();
  // at() throws if there is no child, which fails the test at once instead of going on with a bad
  // pointer.
  Node* child = ChildNoises().at(0);
  host::Container& data = shader->Data();
  data.Set(CORVANE_RING3_ENABLE, true);
  data.Set(CORVANE_NOISE_SEED, 7);
  // A sixth knot. An Init that added to the gradient instead of replacing it would not get back to
  // the five expected below.
  data.GetGradient(CORVANE_GRADIENT)->InsertKnot({{1, 1, 1}, 1, 0.4, 0.5, 0, 1});
  // Differs from the 665 a new child gets, so the test can tell a child left alone from one that
  // was set up again.
  child->Data().Set(sdk::kNoiseSeedParameter, 1);

  EXPECT_TRUE(Plugin(*shader).Init());
  // The fallback true is the opposite of what is expected, so an entry that had vanished would
  // fail too.
  EXPECT_FALSE(data.GetBool(CORVANE_RING3_ENABLE, true));
  EXPECT_EQ(data.GetInt32(CORVANE_NOISE_SEED, 0), 665);
  EXPECT_EQ(data.GetGradient(CORVANE_GRADIENT)->Knots().size(), 5u);
  // Compares pointers: it must be the very same node, not an equal one made in its place.
  ASSERT_EQ(ChildNoises(), std::vector<Node*>{child});
  EXPECT_EQ(child->Data().GetInt32(sdk::kNoiseSeedParameter, 0), 1)
      << "the child's parameters are not rewritten";
  // Counted over both calls of Init, the one behind NewShader and the explicit one, so the second
  // must not even try to allocate.
  EXPECT_EQ(host_.AllocationAttempts(sdk::kNoiseShaderType), 1);
}

TEST_F(PluginTest, CopyGetsItsOwnChildAndTheOriginalsValues) {
  auto shader = NewShader();
  // Changed from the default, so that a copy which merely ran Init would not pass.
  shader->Data().Set(CORVANE_ROTATION, 0.5);
  auto copy = host_.Clone(*shader, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Data().GetFloat(CORVANE_ROTATION, 0.0), 0.5);
  const auto children = ChildNoises();
  // The original is still alive at this point, so its child and the copy's child exist side by
  // side.
  ASSERT_EQ(children.size(), 2u);
  EXPECT_NE(children[0], children[1]);
  ExpectChildSettings(*children[1]);
}

TEST_F(PluginTest, FreeDestroysTheChildAndTheNextInitMakesANewOne) {
  auto shader = NewShader();
  Plugin(*shader).Free();
  EXPECT_TRUE(ChildNoises().empty());
  Plugin(*shader).Free();  // nothing left to free
  // Free must leave the object in a state from which Init can build the child again. This differs
  // from a repeated Init without Free, which keeps the old one.
  EXPECT_TRUE(Plugin(*shader).Init());
  const auto children = ChildNoises();
  ASSERT_EQ(children.size(), 1u);
  ExpectChildSettings(*children[0]);
  // Destroying the shader must take the second child with it, without an explicit call of Free.
  shader.reset();
  EXPECT_TRUE(ChildNoises().empty());
  EXPECT_EQ(host_.LiveBlocks(), 0) << "the object's storage went back to the host";
}

TEST_F(PluginTest, ChildThatCannotBeAllocatedIsNotRetried) {
  // Set before NewShader, because the first Init already runs in there and makes the one attempt.
  host_.GetFaults().unallocatableTypes.insert(sdk::kNoiseShaderType);
  auto shader = NewShader();
  ASSERT_NE(shader, nullptr);
  EXPECT_TRUE(Plugin(*shader).Init());
  EXPECT_TRUE(Plugin(*shader).Init());
  // Three Inits have run by now, one in NewShader and two above, yet the failed allocation was
  // tried once.
  EXPECT_EQ(host_.AllocationAttempts(sdk::kNoiseShaderType), 1);
  EXPECT_TRUE(ChildNoises().empty());
  EXPECT_EQ(shader->Data().GetInt32(CORVANE_NOISE_TYPE, 0), sdk::kNoiseGradient)
      << "defaults are still written";
}

TEST_F(PluginTest, MissingGradientLibraryLeavesTheGradientUnwritten) {
  // Also has to come before NewShader, or the first Init would already have stored a gradient.
  host_.GetFaults().missingLibraries.insert(sdk::kLibraryGradient);
  auto shader = NewShader();
  EXPECT_TRUE(Plugin(*shader).Init());
  EXPECT_FALSE(shader->Data().Has(CORVANE_GRADIENT));
  // The fallback 0.0 differs from the default 1.0, so this shows that the other defaults are
  // written even without the gradient.
  EXPECT_EQ(shader->Data().GetFloat(CORVANE_GAMMA, 0.0), 1.0);
}

TEST_F(PluginTest, RefusedStorageMeansNoShader) {
  // With a budget of 0 the very first allocation is refused, and the caller must get null rather
  // than a partly built shader.
  host_.GetFaults().allocationBudget = 0;
  EXPECT_EQ(host_.Allocate(kCorvaneShaderId), nullptr);
}

// The table the plug-in compiles against is the description the host loads from the plug-in's
// folder: the same parameters in the same order, with the same types, defaults and choices.
TEST(Description, IsThePluginsParameterTable) {
  // The res folder is looked for beside the plug-in library, so this reads the resources that lie
  // with the built plug-in and not those in the source tree.
  const host::ResourceLoad load =
      host::LoadResourceFolder((fs::path(PluginPath()).parent_path() / "res").string());
  ASSERT_NE(load.resource, nullptr) << load.error;
  const auto found = load.resource->descriptions.find(kDescriptionName);
  ASSERT_NE(found, load.resource->descriptions.end());
  const host::DescriptionDef& description = found->second;
  // Equal sizes make it valid to index both lists with i below.
  ASSERT_EQ(description.parameters.size(), std::size(kDeclaredParameters));

  // Translates the table's types into the words the loaded description uses. A type without an
  // entry makes at() throw, so a new type has to be added here too.
  const std::map<ParameterType, std::string> typeNames = {{ParameterType::kBool, "bool"},
                                                          {ParameterType::kFloat, "float"},
                                                          {ParameterType::kInt, "int"},
                                                          {ParameterType::kGradient, "gradient"},
                                                          {ParameterType::kButton, "button"}};
  // Entries are paired by position, not by id, so a parameter that has moved fails even if nothing
  // else about it changed.
  for (std::size_t i = 0; i < description.parameters.size(); ++i) {
    const host::ParameterDef& loaded = description.parameters[i];
    const DeclaredParameter& table = kDeclaredParameters[i];
    SCOPED_TRACE(loaded.name);
    EXPECT_EQ(table.id, loaded.id);
    EXPECT_EQ(table.name, loaded.name);
    EXPECT_EQ(typeNames.at(table.type), loaded.type);
    // The gradient and the buttons declare no default; the table holds 0 for them.
    EXPECT_EQ(table.defaultValue, loaded.defaultNumber.value_or(0.0));
    // Tells a missing default from a declared 0, which value_or(0.0) above turns into the same
    // number.
    EXPECT_EQ(loaded.defaultNumber.has_value(),
              table.type != ParameterType::kGradient && table.type != ParameterType::kButton);
    // Choices are paired by position as well, so their number has to match first.
    ASSERT_EQ(table.choices.size(), loaded.choices.size());
    for (std::size_t c = 0; c < loaded.choices.size(); ++c) {
      EXPECT_EQ(table.choices[c].value, loaded.choices[c].value);
      EXPECT_EQ(table.choices[c].label, loaded.choices[c].label);
    }
  }
}

TEST(Description, DeclaresTheControlsTheEditorReliesOn) {
  // Reads the JSON in the source tree directly, without the host's loader, to get at its "control"
  // fields.
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/res/description/XCorvane.json");
  const nlohmann::json description = nlohmann::json::parse(in);
  std::map<sdk::Int32, nlohmann::json> byId;
  // Indexing the map with an id that is not declared gives a null JSON value, and at() on that
  // throws. A missing parameter therefore fails the test without a check of its own.
  for (const auto& item : description.at("parameters")) byId[item.at("id")] = item;

  for (int layer = 1; layer <= kRingLayerCount; ++layer) {
    EXPECT_EQ(byId[RingParameter(layer, kRingValue)].at("type"), "float") << layer;
  }
  for (sdk::Int32 id : {CORVANE_CMD_MATERIAL_SETUP, CORVANE_CMD_ABOUT, CORVANE_CMD_HELP}) {
    EXPECT_EQ(byId[id].at("type"), "button") << id;
  }
  EXPECT_EQ(byId[CORVANE_GRADIENT].at("control"), "gradient");

  // Collects the values of a choice parameter in a set, so their order in the description does not
  // matter here.
  auto choiceValues = [&](sdk::Int32 id) {
    std::set<sdk::Int32> values;
    EXPECT_EQ(byId[id].at("control"), "choice") << id;
    for (const auto& choice : byId[id].at("choices"))
      values.insert(choice.at("value").get<sdk::Int32>());
    return values;
  };
  // The sets must be equal: a choice the code has no constant for fails just like one that is
  // missing.
  EXPECT_EQ(choiceValues(CORVANE_ASPECT_MODE),
            (std::set<sdk::Int32>{kAspectNone, kAspectCustom, kAspectRenderSettings}));
  EXPECT_EQ(choiceValues(CORVANE_COLOR_MODE),
            (std::set<sdk::Int32>{kColorModeRingOffset, kColorModeRadial}));
  // Looser than the two above: the list may grow, as long as it offers the default type and the
  // host knows each entry.
  const std::set<sdk::Int32> noiseTypes = choiceValues(CORVANE_NOISE_TYPE);
  EXPECT_EQ(noiseTypes.count(sdk::kNoiseGradient), 1u);
  for (sdk::Int32 type : noiseTypes) EXPECT_TRUE(host::IsKnownNoiseType(type)) << type;
}

}  // namespace
}  // namespace corvane::testing
