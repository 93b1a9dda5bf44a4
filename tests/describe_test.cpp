// The parameter listing of `describe`: what the description says of every control, in the JSON
// and in the text, from the description resource through the host and the real plug-in.
#if defined(CORVANE_CLI_PATH)

#include "session/describe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/session.h"
#include "support/describe_view.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::ordered_json;

session::SessionArgs Args(std::vector<std::string> sets = {}) {
  session::SessionArgs args;
  args.plugin = PluginPath();
  args.sets = std::move(sets);
  return args;
}

TEST(Describe, JsonListsWhatTheDescriptionSaysOfEveryControl) {
  session::Session session(Args());
  const json view = session::DescribeJson(session.Shader(), session.Description());
  EXPECT_EQ(view["schema"], session::kDescribeSchema);
  ASSERT_EQ(view["controls"].size(), session.Description().parameters.size());

  // Every control carries every key, null where the description says nothing.
  for (const json& control : view["controls"]) {
    for (const char* key : {"id", "name", "type", "control", "label", "group", "enabled", "value",
                            "default", "min", "max", "step", "slider", "unit", "choices"}) {
      EXPECT_TRUE(control.contains(key)) << control["name"] << " lacks " << key;
    }
    const host::ParameterDef& def = *session.Description().Find(control["id"].get<int>());
    EXPECT_EQ(control["choices"].size(), def.choices.size()) << def.name;
    // A gradient's default is the one the shader builds; buttons have none.
    EXPECT_EQ(control["default"].is_null(), def.type == "button") << def.name;
  }

  const json& rotation = Control(view, 1023);  // stored in radians, and says so
  EXPECT_EQ(rotation["unit"], "radians");
  EXPECT_DOUBLE_EQ(rotation["min"].get<double>(), -6.283185307179586);
  EXPECT_DOUBLE_EQ(rotation["max"].get<double>(), 6.283185307179586);
  EXPECT_DOUBLE_EQ(rotation["step"].get<double>(), 0.017453292519943295);
  EXPECT_EQ(rotation["slider"], json({{"min", rotation["min"]}, {"max", rotation["max"]}}));

  // A slider range of its own where the value itself is not bounded.
  const json& width = Control(view, 1002);
  EXPECT_TRUE(width["min"].is_null());
  EXPECT_EQ(width["slider"], json({{"min", 0.0}, {"max", 1.0}}));
  EXPECT_EQ(width["default"], 0.15);
  EXPECT_TRUE(width["unit"].is_null());

  // Defaults in the type of the value; choices as value and label.
  EXPECT_EQ(Control(view, 1010)["default"], false);
  EXPECT_EQ(Control(view, 1010)["control"], "checkbox");
  const json& noise = Control(view, 5003);
  EXPECT_EQ(noise["control"], "choice");
  EXPECT_EQ(noise["default"], 2008);
  EXPECT_TRUE(noise["default"].is_number_integer());
  EXPECT_EQ(noise["choices"][2], json({{"value", 2013}, {"label", "Turbulence"}}));
  EXPECT_TRUE(noise["slider"].is_null());
  EXPECT_EQ(Control(view, 6504)["control"], "gradient");
  EXPECT_EQ(Control(view, 6504)["default"], Control(view, 6504)["value"]);
  EXPECT_EQ(Control(view, 11003)["control"], "button");

  // The groups in the order the description first names them.
  EXPECT_EQ(view["groups"].front(), "Ring 1");
  EXPECT_EQ(view["groups"].back(), "Commands");
  EXPECT_EQ(Control(view, 6504)["group"], "Color");
}

// The gradient's default is the five knots a new shader builds, whatever the shader at hand holds.
TEST(Describe, GradientDefaultIsTheShadersOwn) {
  session::Session changed(Args({"CORVANE_GRADIENT=0:#000000,1:#ffffff"}));
  const json view = session::DescribeJson(changed.Shader(), changed.Description());
  const json& gradient = Control(view, 6504);
  EXPECT_EQ(gradient["default"]["knots"].size(), 5u);
  EXPECT_EQ(gradient["default"]["knots"][2]["color"], json::parse("[0.14, 0.39, 0.86]"));
  EXPECT_EQ(gradient["value"]["knots"].size(), 2u);
}

TEST(Describe, TextListsTypeDefaultRangeUnitAndChoices) {
  session::Session session(Args({"CORVANE_COLOR_MODE=Radial"}));
  const std::string text = session::DescribeText(session.Shader(), session.Description());
  EXPECT_THAT(text, HasSubstr("   1001  CORVANE_RING1_VALUE         Brightness       enabled  1\n"
                              "         float, default 1, step 0.01, slider 0 to 1\n"));
  EXPECT_THAT(text, HasSubstr("float in radians, default 0, min -6.283185307179586, max "
                              "6.283185307179586, step 0.017453292519943295\n"));
  EXPECT_THAT(text, HasSubstr("1 (Radial)\n         choice of int, default 0 (Ring Offset): "
                              "0 Ring Offset, 1 Radial\n"));
  EXPECT_THAT(text, HasSubstr("bool, default false\n"));
  EXPECT_THAT(text, HasSubstr("gradient, default 0:0.098/0/0.42,0.25:0.52/0.04/0.47,"));
  EXPECT_THAT(text, HasSubstr("CORVANE_CMD_HELP            Help             enabled  -\n"
                              "         button\n"));
}

}  // namespace
}  // namespace corvane::testing

#endif  // CORVANE_CLI_PATH
