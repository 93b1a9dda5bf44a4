// The corvane command: its parsing and image units directly, and the built binary end to end,
// run with an argument vector (never through a shell) in a folder of its own. Built only with
// the command (tests/CMakeLists.txt).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/commands.h"
#include "cli/progress.h"
#include "corvane/host/gradient.h"
#include "corvane/host/layers.h"
#include "corvane/host/resources.h"
#include "corvane/host/sanitizers.h"
#include "corvane/host/shaders.h"
#include "corvane_version.h"
#include "formats/image.h"
#include "formats/output_file.h"
#include "scene/params.h"
#include "scene/scene_file.h"
#include "support/case_name.h"
#include "support/corvane_process.h"
#include "support/describe_view.h"
#include "support/input_errors.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reference renders are the floats of one build of the shader and the host. The same build gives
// the same bits every time and for any number of threads; the tolerance is there for another C
// library or compiler whose sin, cos or pow round differently in the last place. Between two such
// maths libraries no value moves by more than 1e-6 (the Windows build is held to that on the
// platform renders), so 1e-5 leaves a margin of ten, while a real change to the pattern (a
// parameter read wrongly, a changed formula or noise) moves values by 1e-3 and more.
constexpr double kReferenceTolerance = 1e-5;

// The path comes from a macro fixed when the tests are compiled, so the folder is found whatever
// the working directory of the test run is. The reference test also uses it as the working
// directory of the command.
fs::path ReferenceFolder() { return fs::path(CORVANE_SOURCE_DIR) / "tests" / "reference"; }

// A folder of its own for each test, removed afterwards.
fs::path NewFolder(const std::string& tag) {
  // The process ID in the name keeps apart test processes that run at the same time, and the
  // counter keeps apart calls inside one process, even with the same tag. The counter is atomic,
  // so two threads cannot draw the same number. Nothing here deletes the folder: the caller does,
  // at the end of its test or in a fixture's TearDown.
  static std::atomic<int> counter{0};
  fs::path folder = fs::temp_directory_path() / ("corvane_cli_test_" + std::to_string(getpid()) +
                                                 "_" + tag + "_" + std::to_string(counter++));
  fs::create_directories(folder);
  return folder;
}

void WriteText(const fs::path& path, const std::string& text) {
  // Binary mode writes newlines and NUL bytes as they stand, which matters for fake and corrupted
  // images as well as for column numbers. The temporary stream is destroyed at the end of this
  // statement, so the text has been flushed and the file closed before a command is started on it.
  std::ofstream(path, std::ios::binary) << text;
}

// Lists the direct entries of a folder by bare name, subfolders included but not entered. Tests
// compare the result with a complete list, which is how a forgotten temporary file or a
// half-written image shows up.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.push_back(item.path().filename().string());
  }
  // The directory iterator gives entries in no particular order, so without the sort a comparison
  // with a fixed list would depend on the filesystem.
  std::sort(names.begin(), names.end());
  return names;
}

// Splits at runs of white space and knows no quoting, so an argument in cases.txt cannot itself
// contain a space. A blank line gives an empty list, which the caller must check before it looks
// at the first word.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Largest difference per channel; NaNs must sit at the same places, and count as infinitely far
// apart elsewhere.
double MaxDifference(const formats::Image& a, const formats::Image& b) {
  // Images of different sizes have no pixel-by-pixel difference. Infinity makes an upper bound on
  // the difference fail, whatever the tolerance, and keeps the loop below from reading past the
  // end of the shorter array.
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) {
    return std::numeric_limits<double>::infinity();
  }
  double largest = 0.0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    // NaNs need their own branch because std::max(largest, NaN) returns largest: the comparison is
    // false, so a NaN that turned up in one image alone would go unnoticed. Two NaNs at the same
    // place count as equal and are skipped.
    if (std::isnan(a.rgb[i]) || std::isnan(b.rgb[i])) {
      if (std::isnan(a.rgb[i]) != std::isnan(b.rgb[i])) {
        return std::numeric_limits<double>::infinity();
      }
      continue;
    }
    // One operand is widened first, so the subtraction is done in double and adds no float
    // rounding of its own to a value that is compared with 1e-5, or with exactly 0.
    largest = std::max(largest, std::abs(static_cast<double>(a.rgb[i]) - b.rgb[i]));
  }
  return largest;
}

float MaxValue(const formats::Image& image) {
  // The image must hold at least one pixel, since the result of max_element is dereferenced
  // without a check and is the end iterator for an empty range.
  return *std::max_element(image.rgb.begin(), image.rgb.end());
}

const host::DescriptionDef& Description() {
  // The resource folder is read once, on the first call, and kept for the life of the process.
  // That is why a plain reference can be returned, and why tests may hold on to parameter
  // definitions found through it.
  static const host::ResourceLoad load =
      host::LoadResourceFolder((fs::path(CORVANE_SOURCE_DIR) / "res").string());
  // The lookup with at() throws when the description is absent, so a renamed resource fails the
  // tests that use it with an exception instead of giving them an empty description.
  return load.resource->descriptions.at("XCorvane");
}

// ---- Values from text ------------------------------------------------------------------------

struct ValueCase {
  // One text given to one parameter, with either the typed value it must become or a part of the
  // refusal. A non-empty error decides which of the two is checked, so expected is ignored in
  // refusal cases and is written as {} there.
  const char* name;
  const char* text;
  host::Entry expected;    // when `error` is empty
  const char* error = "";  // a part of the message
};

// GoogleTest finds this by argument-dependent lookup and prints NAME=TEXT when a case fails.
// Without it the parameter would be shown as a dump of its bytes.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name << "=" << c.text; }

class ValueTest : public ::testing::TestWithParam<ValueCase> {};

// The parameter's definition is looked up first and drives the parsing, so the same text can mean
// different things: \"1\" is true for CORVANE_RING3_ENABLE but would be a number for a parameter
// of another type. For refusals the test stops after comparing the message.
TEST_P(ValueTest, ReadsByTheDescriptionsType) {
  const ValueCase& c = GetParam();
  const host::ParameterDef& def = scene::FindParameter(Description(), c.name);
  if (*c.error != '\0') {
    EXPECT_THAT(ErrorOf([&] { scene::ParseValue(def, c.text); }), HasSubstr(c.error));
    return;
  }
  const host::Entry value = scene::ParseValue(def, c.text);
  // The type is compared apart from the value because JSON numbers compare equal across types: an
  // integer 2 and a float 2.0 would pass the next check alike. A gain stored as an integer is
  // caught only here.
  EXPECT_EQ(value.index(), c.expected.index()) << c.text;
  EXPECT_EQ(scene::ValueToJson(value), scene::ValueToJson(c.expected)) << c.text;
}

// Cases sit on both sides of each limit: 2147483647 is the largest 32-bit integer and is taken,
// while 2147483648 is refused; -6.2 is within the rotation's range, while 7 is above its maximum
// 6.28. Choices may be given by number or by label, and labels, like boolean words, match in any
// case, so \"turbulence\" and 2013 give the same entry.
INSTANTIATE_TEST_SUITE_P(
    Cli, ValueTest,
    ::testing::Values(
        ValueCase{"CORVANE_RING3_ENABLE", "true", true},
        ValueCase{"CORVANE_RING3_ENABLE", "OFF", false},
        ValueCase{"CORVANE_RING3_ENABLE", "1", true},
        ValueCase{"CORVANE_RING3_ENABLE", "no", false},
        ValueCase{"CORVANE_RING3_ENABLE", "maybe", {}, "\"maybe\" is not a boolean"},
        ValueCase{"CORVANE_RING3_ENABLE",
                  "2",
                  {},
                  "is not a boolean (expected true, false, 1, 0, on, off, yes or no, in any case)"},
        ValueCase{"CORVANE_RING3_ENABLE", "Yes", true}, ValueCase{"CORVANE_ROTATION", "0.5", 0.5},
        ValueCase{"CORVANE_ROTATION", "+1e-3", 0.001}, ValueCase{"CORVANE_ROTATION", "-6.2", -6.2},
        ValueCase{"CORVANE_ROTATION", "7", {}, "7 is above the maximum 6.28"},
        ValueCase{"CORVANE_RING_SCALE", "-0.1", {}, "-0.1 is below the minimum 0"},
        ValueCase{"CORVANE_ROTATION", "0.5x", {}, "is not a finite number"},
        ValueCase{"CORVANE_ROTATION", "nan", {}, "is not a finite number"},
        ValueCase{"CORVANE_ROTATION", "inf", {}, "is not a finite number"},
        ValueCase{"CORVANE_ROTATION", "", {}, "is not a finite number"},
        ValueCase{
            "CORVANE_ROTATION", "0x1p3", {}, "\"0x1p3\" is not a decimal number (hexadecimal"},
        ValueCase{"CORVANE_ROTATION", "-0X1", {}, "is not a decimal number (hexadecimal"},
        // Too small for a double: the nearest double, as the JSON reader takes it; too large:
        // refused as such.
        ValueCase{"CORVANE_ROTATION", "1e-400", 0.0},
        ValueCase{"CORVANE_ROTATION", "4.9e-324", 4.9e-324},
        ValueCase{"CORVANE_ROTATION", "-1e400", {}, "\"-1e400\" is out of the range of a floating"},
        // The float is stored as a float even when written as an integer.
        ValueCase{"CORVANE_CHANNEL_GAIN", "2", 2.0},
        ValueCase{"CORVANE_NOISE_SEED", "-12", host::Int32{-12}},
        ValueCase{"CORVANE_NOISE_SEED", "2147483647", host::Int32{2147483647}},
        ValueCase{"CORVANE_NOISE_SEED", "2147483648", {}, "is not a 32-bit integer"},
        ValueCase{"CORVANE_NOISE_SEED", "1.5", {}, "is not a 32-bit integer"},
        ValueCase{"CORVANE_NOISE_TYPE", "2013", host::Int32{2013}},
        ValueCase{"CORVANE_NOISE_TYPE", "turbulence", host::Int32{2013}},
        ValueCase{"CORVANE_NOISE_TYPE",
                  "2014",
                  {},
                  "2014 is not one of the choices 2001 (Value), 2008 (Gradient), 2013 "
                  "(Turbulence) or 2021 (Cells)"},
        ValueCase{"CORVANE_NOISE_TYPE", "blobs", {}, "\"blobs\" is not one of the choices 2001"},
        ValueCase{"CORVANE_COLOR_MODE", "Radial", host::Int32{1}},
        ValueCase{"CORVANE_ASPECT_MODE", "from render settings", host::Int32{2}},
        ValueCase{"CORVANE_ASPECT_MODE", "3", {}, "3 is not one of the choices 0 (None)"},
        ValueCase{"CORVANE_CMD_ABOUT", "1", {}, "CORVANE_CMD_ABOUT is a button"},
        ValueCase{"CORVANE_GRADIENT", "0:#000000,2:#ffffff", {}, "knot position 2 is outside"}),
    [](const auto& info) {
      // GoogleTest needs a distinct name for each case of a suite. Many cases share a parameter,
      // so the text under test is joined to the parameter's name before CaseName turns the two
      // into a test name.
      return CaseName(std::string(info.param.name) + "=" + info.param.text);
    });

// JSON carries types of its own, so the rules differ a little from those for text. The string
// \"on\" is read like typed text, but the number 1 is refused for a boolean although the text
// \"1\" is accepted. An integer is widened for a float parameter, while 2.5 is not rounded for an
// integer one.
TEST(CliParams, JsonValuesAreTypedLikeText) {
  const host::DescriptionDef& d = Description();
  const auto& seed = scene::FindParameter(d, "CORVANE_NOISE_SEED");
  const auto& flag = scene::FindParameter(d, "CORVANE_RING3_ENABLE");
  const auto& gain = scene::FindParameter(d, "CORVANE_CHANNEL_GAIN");
  const auto& type = scene::FindParameter(d, "CORVANE_NOISE_TYPE");
  EXPECT_EQ(std::get<host::Int32>(scene::ParseJsonValue(seed, json(-5))), -5);
  EXPECT_EQ(std::get<bool>(scene::ParseJsonValue(flag, json(true))), true);
  EXPECT_EQ(std::get<bool>(scene::ParseJsonValue(flag, json("on"))), true);
  // The JSON value is an integer here. std::get<double> throws if the entry was stored as an
  // integer, so this checks the stored type as well as the value.
  EXPECT_EQ(std::get<double>(scene::ParseJsonValue(gain, json(3))), 3.0);
  EXPECT_EQ(std::get<host::Int32>(scene::ParseJsonValue(type, json("Cells"))), 2021);
  EXPECT_THAT(ErrorOf([&] { scene::ParseJsonValue(seed, json(2.5)); }),
              HasSubstr("expected a 32-bit integer, not 2.5"));
  // 4294967296 is 2 to the power 32, whose low 32 bits are all zero. If the value were narrowed
  // before the range check it would quietly become 0, a perfectly valid seed.
  EXPECT_THAT(ErrorOf([&] { scene::ParseJsonValue(seed, json(4294967296LL)); }),
              HasSubstr("expected a 32-bit integer"));
  EXPECT_THAT(ErrorOf([&] { scene::ParseJsonValue(flag, json(1)); }),
              HasSubstr("expected true or false, not 1"));
  EXPECT_THAT(ErrorOf([&] { scene::ParseJsonValue(type, json(7)); }),
              HasSubstr("7 is not one of the choices"));
}

TEST(CliParams, AssignmentsNameTheNearestParameters) {
  // A successful assignment gives both the parameter's definition and the value already typed by
  // it, so a caller needs no second lookup by name.
  const scene::Assignment a = scene::ParseAssignment(Description(), "CORVANE_ROTATION=0.25");
  EXPECT_EQ(a.def->id, 1023);
  EXPECT_EQ(std::get<double>(a.value), 0.25);
  // Everything after the first '=' is the value: a gradient has none, but the split must hold.
  EXPECT_THAT(ErrorOf([] { scene::ParseAssignment(Description(), "CORVANE_ROTATION=1=2"); }),
              HasSubstr("\"1=2\" is not a finite number"));
  EXPECT_THAT(ErrorOf([] { scene::ParseAssignment(Description(), "CORVANE_ROTATION"); }),
              HasSubstr("expected NAME=VALUE"));
  // An equals sign alone is not enough: an empty name is reported as a malformed assignment, not
  // as an unknown parameter with an empty name.
  EXPECT_THAT(ErrorOf([] { scene::ParseAssignment(Description(), "=1"); }),
              HasSubstr("expected NAME=VALUE"));
  // The whole message is compared, which pins the order and the number of suggestions. The swapped
  // letters of ENABEL are nearest to the RING3 name, and the two names that also differ in the
  // digit come after it.
  EXPECT_EQ(ErrorOf([] { scene::ParseAssignment(Description(), "CORVANE_RING3_ENABEL=true"); }),
            "unknown parameter \"CORVANE_RING3_ENABEL\"; did you mean CORVANE_RING3_ENABLE, "
            "CORVANE_RING1_ENABLE or CORVANE_RING2_ENABLE?");
  // Names are taken in any case, and case is ignored when measuring.
  EXPECT_EQ(scene::ParseAssignment(Description(), "corvane_Rotation=1").def->id, 1023);
  EXPECT_EQ(scene::NearestNames(Description(), "corvane_gama", 1),
            std::vector<std::string>{"CORVANE_GAMMA"});
}

// Pins where suggestions stop. \"ROTATION\" finds its parameter although the prefix is absent, a
// one-letter name finds nothing, and CORVANE_WOBBLE finds nothing in spite of the shared prefix,
// so the prefix alone must not make two names near.
TEST(CliParams, SuggestionsAreFewAndNear) {
  const struct {
    const char* name;
    std::vector<std::string> nearest;
  } cases[] = {
      {"ROTATION", {"CORVANE_ROTATION"}},  // not CORVANE_SATURATION or CORVANE_GAMMA
      {"corvan_rotation", {"CORVANE_ROTATION"}},
      {"GAMA", {"CORVANE_GAMMA"}},
      {"CORVANE_RING3_ENABEL",
       {"CORVANE_RING3_ENABLE", "CORVANE_RING1_ENABLE", "CORVANE_RING2_ENABLE"}},
      {"X", {}},
      {"CORVANE_WOBBLE", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scene::NearestNames(Description(), c.name), c.nearest) << c.name;
  }
  // With no near name the message ends after the quoted name. The exact comparison makes sure that
  // no empty \"did you mean\" is left hanging.
  EXPECT_EQ(ErrorOf([] { scene::FindParameter(Description(), "CORVANE_WOBBLE"); }),
            "unknown parameter \"CORVANE_WOBBLE\"");
  // A name of 5 MB: no suggestions, found at once, quoted cut short (also in --set's message).
  const std::string huge(5 << 20, 'A');
  // Both lengths come from the same input: the name is 5 times 1048576, or 5242880 bytes, and the
  // whole argument with \"=1\" is two bytes longer. The argument is quoted once in front and the
  // name once in the reason, each cut after 64 bytes.
  EXPECT_EQ(ErrorOf([&] { scene::ParseSetArgument(Description(), huge + "=1"); }),
            "--set " + std::string(64, 'A') + "... (5242882 bytes): unknown parameter \"" +
                std::string(64, 'A') + "...\" (5242880 bytes)");
}

// ---- Gradient knots --------------------------------------------------------------------------

TEST(CliGradient, KnotListSyntax) {
  const host::GradientData g =
      scene::ParseGradient("0:#190066, 0.5:0.14/0.39/0.86:cubic ,1:1/1/1:step:0.5:0.25");
  // The list holds a colour in hexadecimal and two as fractions, knots with one, two and four
  // optional-looking fields filled in turn, and blanks around the commas. ASSERT stops the test
  // here if the count is wrong, since the lines below index the knots.
  ASSERT_EQ(g.Knots().size(), 3u);
  // The second argument is what GetData gives when there is no entry. Using -1 shows that the mode
  // really is stored as 0, not merely absent.
  EXPECT_EQ(g.GetData(host::kGradientDataMode, -1), 0);
  const sdk::GradientKnot& a = g.Knots()[0];
  EXPECT_EQ(a.pos, 0.0);
  // Hexadecimal pairs are divided by 255: 0x19 is 25 and gives about 0.098, and 0x66 is 102 and
  // gives 0.4. No transfer curve is applied to them.
  EXPECT_DOUBLE_EQ(a.col.x, 0x19 / 255.0);
  EXPECT_EQ(a.col.y, 0.0);
  EXPECT_DOUBLE_EQ(a.col.z, 0x66 / 255.0);
  // The first knot names only a position and a colour, so this line and the next two pin the
  // defaults for the fields left out: smooth interpolation, brightness 1 and bias 0.5.
  EXPECT_EQ(a.interpolation, host::kInterpolationSmooth);
  EXPECT_EQ(a.brightness, 1.0);
  EXPECT_EQ(a.bias, 0.5);
  EXPECT_EQ(g.Knots()[1].interpolation, host::kInterpolationCubic);
  EXPECT_EQ(g.Knots()[1].col.y, 0.39);
  EXPECT_EQ(g.Knots()[2].interpolation, host::kInterpolationStep);
  EXPECT_EQ(g.Knots()[2].brightness, 0.5);
  EXPECT_EQ(g.Knots()[2].bias, 0.25);

  // What describe prints reads back as the same knots, also for values with long expansions.
  const host::GradientData odd = scene::ParseGradient("0.1:0.3333333333333333/2/-1:cubic:0.3:0.7");
  // A full trip from knots to text and back. The value 0.3333333333333333 has sixteen digits, so a
  // formatter that rounds to the usual six would give a different double and fail the comparison.
  // The colour also goes above 1 and below 0, which must survive too.
  const host::GradientData again = scene::ParseGradient(scene::FormatGradient(odd));
  EXPECT_EQ(scene::GradientToJson(again), scene::GradientToJson(odd));
  // Fields that hold their defaults are left out of the printed form, so a simple list comes back
  // exactly as it was typed, without \":smooth:1:0.5\" after each knot.
  EXPECT_EQ(scene::FormatGradient(scene::ParseGradient("0:1/0/0,1:0/0/1")), "0:1/0/0,1:0/0/1");
}

// Each message must quote the part that is wrong, not just the whole list. The interpolation is a
// word in this syntax, so \"4\" is refused; the numeric codes belong to knot objects in JSON.
TEST(CliGradient, MalformedKnotsAreNamed) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "at least one knot"},
      {"0.5", "is not POS:COLOR"},
      {"0:#000000,", "is not POS:COLOR"},
      {"x:#000000", "knot position \"x\" is not a number"},
      {"-0.1:#000000", "outside [0, 1]"},
      {"0:#12345", "colour \"#12345\" is neither #RRGGBB nor R/G/B"},
      {"0:#12345g", "neither #RRGGBB"},
      {"0:1/2", "neither #RRGGBB"},
      {"0:1/2/x", "neither #RRGGBB"},
      {"0:1/2/3:wobbly", "interpolation \"wobbly\" is not step, linear, smooth or cubic"},
      {"0:1/2/3:4", "is not step"},
      {"0:1/2/3:smooth:b", "knot brightness \"b\""},
      {"0:1/2/3:smooth:1:2:3", "is not POS:COLOR"},
      // Colours beyond a 32-bit float, alone or times the brightness, as the editor refuses them.
      {"0:#000000,0.4:0.9/0.3/0.1:cubic,1:1e308/1/1",
       "knot colour 1e+308 is outside the range of a 32-bit float"},
      {"0:0/-3.5e38/0", "knot colour -3.5e+38 is outside the range of a 32-bit float"},
      {"0:3e38/0/0:smooth:2", "knot colour 3e+38 times its brightness 2 is outside"},
      {"0:1/1/1:smooth:1e300", "knot colour 1 times its brightness 1e+300 is outside"},
  };
  // The range limit applies to the colour after its brightness. 3e38 alone fits a 32-bit float,
  // whose maximum is about 3.4e38, but times 2 it is 6e38 and is refused; likewise 1 is harmless
  // until a brightness of 1e300 multiplies it.
  for (const auto& c : cases) {
    EXPECT_THAT(ErrorOf([&] { scene::ParseGradient(c.text); }), HasSubstr(c.error)) << c.text;
  }
}

TEST(CliGradient, JsonKnotObjects) {
  const auto& def = scene::FindParameter(Description(), "CORVANE_GRADIENT");
  // The object form carries a mode beside the knots. The two knots mix the ways of writing a
  // field: a colour as three numbers or as a hexadecimal string, and an interpolation as a word or
  // as its code, 3 for cubic.
  const json value = json::parse(R"({"mode": 1, "knots": [
      {"position": 0.2, "color": [0.1, 0.2, 0.3], "brightness": 2, "bias": 0.4,
       "interpolation": "linear"},
      {"position": 0.9, "color": "#ff8000", "interpolation": 3}]})");
  const host::Entry entry = scene::ParseJsonValue(def, value);
  // This is a reference into the variant held by entry, so entry has to stay a named variable for
  // as long as the knots are read.
  const auto& g = std::get<host::GradientData>(entry);
  EXPECT_EQ(g.GetData(host::kGradientDataMode, -1), 1);
  ASSERT_EQ(g.Knots().size(), 2u);
  EXPECT_EQ(g.Knots()[0].brightness, 2.0);
  EXPECT_EQ(g.Knots()[0].interpolation, host::kInterpolationLinear);
  // The green part of #ff8000 is 0x80, which is 128, so it becomes 128 / 255 and not exactly one
  // half.
  EXPECT_EQ(g.Knots()[1].col.y, 128 / 255.0);
  EXPECT_EQ(g.Knots()[1].interpolation, host::kInterpolationCubic);
  // The knots as a plain list, and the text syntax inside JSON, read alike.
  const host::Entry list =
      scene::ParseJsonValue(def, json::parse(R"([{"position": 0, "color": "#ffffff"}])"));
  const host::Entry text = scene::ParseJsonValue(def, json("0:1/1/1"));
  // The two inputs differ in every outward respect, a list of objects against a string, and leave
  // out the same fields. Equal JSON therefore shows that both readers fill in the same defaults.
  EXPECT_EQ(scene::ValueToJson(list), scene::ValueToJson(text));

  EXPECT_THAT(ErrorOf([&] { scene::ParseJsonValue(def, json::parse(R"([{"position": 0}])")); }),
              HasSubstr("needs a position and a color"));
  EXPECT_THAT(ErrorOf([&] {
                // Unknown fields are refused by name. If they were ignored, a misspelt optional
                // field would silently leave its default in force.
                scene::ParseJsonValue(def, json::parse(R"([{"position": 0, "colour": "#fff"}])"));
              }),
              HasSubstr("unknown knot field \"colour\""));
  EXPECT_THAT(ErrorOf([&] { scene::ParseJsonValue(def, json::array()); }),
              HasSubstr("at least one knot"));
  EXPECT_THAT(ErrorOf([&] {
                scene::ParseJsonValue(def,
                                      json::parse(R"([{"position": 0, "color": [0, 1e39, 0]}])"));
              }),
              HasSubstr("knot colour 1e+39 is outside the range of a 32-bit float"));
  // The largest colours a 32-bit float holds are taken.
  EXPECT_NO_THROW(scene::ParseGradient("0:3.4e38/-3.4e38/0,1:1/1/1:smooth:-3e38"));
}

// Long knot lists, as text and in a scene file, bake the gradient a fixed number of times,
// whatever the number of knots (once per knot made 100,000 knots take minutes).
TEST(CliGradient, LongKnotListsBakeAFixedNumberOfTimes) {
  const auto& def = scene::FindParameter(Description(), "CORVANE_GRADIENT");
  // Builds the same knots both as text and as JSON, reads one of the two and returns how many
  // bakes that took. The count must be at least 2, since positions are i / (count - 1): the first
  // is then 0 and the last exactly 1, both inside the allowed range.
  const auto bakes = [&](int count, bool asJson) {
    std::string text;
    json list = json::array();
    for (int i = 0; i < count; ++i) {
      const double pos = i / (count - 1.0);
      text += (i == 0 ? "" : ",") + scene::FormatNumber(pos) + ":#102030";
      list.push_back({{"position", pos}, {"color", "#102030"}});
    }
    // The counter belongs to the whole class and also holds bakes from earlier tests, so only the
    // difference counts. It is read after the input has been built, just before the parsing that
    // is measured.
    const long long before = host::RenderData::Bakes();
    const host::Entry entry =
        asJson ? scene::ParseJsonValue(def, list) : scene::ParseValue(def, text);
    // Checks that no knot was dropped. Without it, a reader that cut long lists short would pass
    // the bake count easily.
    EXPECT_EQ(std::get<host::GradientData>(entry).Knots().size(), static_cast<size_t>(count));
    return host::RenderData::Bakes() - before;
  };
  for (const bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "scene file" : "text");
    // The two-knot list sets the standard: at most 4 bakes, and then exactly the same number for
    // 20000 knots. Comparing counts rather than times keeps the test steady on a slow or busy
    // machine.
    const long long few = bakes(2, asJson);
    EXPECT_LE(few, 4);
    EXPECT_EQ(bakes(20000, asJson), few);
  }
}

// ---- Sizes and output files ------------------------------------------------------------------

TEST(CliSize, ParsesAndRefuses) {
  // A single number means a square, and the separator may be a small or a capital x. Width comes
  // first in the pair.
  EXPECT_EQ(cli::ParseSize("64"), std::make_pair(64LL, 64LL));
  EXPECT_EQ(cli::ParseSize("640x480"), std::make_pair(640LL, 480LL));
  EXPECT_EQ(cli::ParseSize("3X2"), std::make_pair(3LL, 2LL));
  // These texts are malformed, as opposed to well formed but out of range, and get the message
  // that shows the expected form. Signs, fractions and leading blanks are among them, so the
  // parser cannot simply hand the text to a lenient number reader.
  for (const char* bad : {"", "x", "5x", "x5", "-5x5", "5x-5", "abc", "5x5x5", "1.5x2", " 5x5"}) {
    EXPECT_THAT(ErrorOf([&] { cli::ParseSize(bad); }), HasSubstr("expected WIDTHxHEIGHT")) << bad;
  }
  // Twenty nines exceed the largest 64-bit integer, about 9.2e18. The text is still a proper size,
  // so the overflow must come out as \"too large\" and not as a malformed number or a wrapped
  // value.
  EXPECT_THAT(ErrorOf([] { cli::ParseSize("99999999999999999999x2"); }), HasSubstr("is too large"));
  // Each side 1 to 65536, whatever the other side: memory does not grow with the image.
  EXPECT_EQ(cli::ParseSize("65536x1"), std::make_pair(65536LL, 1LL));
  EXPECT_EQ(cli::ParseSize("65536"), std::make_pair(65536LL, 65536LL));
  EXPECT_THAT(ErrorOf([] { cli::ParseSize("65537x1"); }),
              HasSubstr("is too large: each side is 1 to 65536 pixels"));
  EXPECT_THAT(ErrorOf([] { cli::ParseSize("1x65537"); }), HasSubstr("is too large"));
  // Zero is well formed and not too large, so it gets the range with neither of the other phrases
  // in front. The leading colon in the expected text tells this message from the one for sizes
  // above the limit.
  EXPECT_THAT(ErrorOf([] { cli::ParseSize("0x64"); }), HasSubstr(": each side is 1 to 65536"));
  EXPECT_THAT(ErrorOf([] { cli::ParseSize("0"); }), HasSubstr(": each side is 1 to 65536"));
}

// Runs the same three steps for each way of making the temporary file: abandon it over an existing
// target, commit it over an existing target, and commit it where no target exists. Each step is a
// scope of its own because leaving it destroys the OutputFile, which is when an uncommitted file
// has to disappear.
TEST(CliOutputFile, TargetIsUntouchedUntilCommitted) {
  const fs::path folder = NewFolder("output");
  const fs::path target = folder / "out.png";
  for (const auto method :
       {formats::OutputFile::Method::kUnnamed, formats::OutputFile::Method::kNamed}) {
    SCOPED_TRACE(method == formats::OutputFile::Method::kNamed ? "named" : "unnamed");
    WriteText(target, "old");
    {
      formats::OutputFile output(target.string(), method);
      EXPECT_EQ(output.Unnamed(), method == formats::OutputFile::Method::kUnnamed);
      if (!output.Unnamed()) {
        // A named temporary file must be in the target's own folder. A rename replaces a file in
        // one step only within a single filesystem, and the system's temporary folder may be on
        // another one.
        EXPECT_EQ(fs::path(output.TempPath()).parent_path(), folder);
      }
      // Writes by path, as an image library that opens its own file would, while the last step
      // below writes through the open stream. Both ways have to end up in the file that is
      // committed.
      WriteText(output.TempPath(), "half");
    }  // not committed: the temporary file goes, the old file stays
    EXPECT_EQ(ReadText(target), "old");
    // The old text alone does not prove that the clean-up worked, so the folder is listed too: a
    // temporary file left beside the target would appear as a second name.
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"out.png"});
    {
      formats::OutputFile output(target.string(), method);
      WriteText(output.TempPath(), "new");
      output.Commit();
    }
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"out.png"});
    // Without the old file the next scope tests creation instead of replacement, which can take a
    // different path when a file without a name is given one.
    fs::remove(target);
    {
      formats::OutputFile output(target.string(), method);
      // A stdio stream buffers, so five letters may not have reached the file yet when Commit is
      // called. The check after the scope fails if the text is lost between the buffer and the
      // target.
      std::fputs("first", output.Stream());
      output.Commit();
    }
    EXPECT_EQ(ReadText(target), "first");
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"out.png"});
  }

  // The constructor alone must throw, since nothing is written or committed here. A render to an
  // impossible path can therefore be refused before any pixel is computed. The message names the
  // target the user gave, not a temporary file.
  EXPECT_THAT(ErrorOf([&] { formats::OutputFile((folder / "missing" / "x.png").string()); }),
              HasSubstr("cannot write " + (folder / "missing" / "x.png").string()));
  EXPECT_THAT(ErrorOf([&] { formats::OutputFile(folder.string()); }), HasSubstr("is a folder"));
  fs::remove_all(folder);
}

// The extension picks the file type and the depth picks the variant. The last argument says
// whether the depth was asked for: 8 with false leaves an EXR at its default of 32-bit floats,
// while 8 with true is refused for an EXR.
TEST(CliImage, FormatsByExtension) {
  EXPECT_EQ(formats::FormatFor("a.png", 8, false), formats::ImageFormat::kPng8);
  EXPECT_EQ(formats::FormatFor("a.PNG", 16, true), formats::ImageFormat::kPng16);
  // The folder has a dot in its name as well. Only the part after the last dot of the file name
  // may count, or this path would have the extension \".v2/a.exr\".
  EXPECT_EQ(formats::FormatFor("dir.v2/a.exr", 8, false), formats::ImageFormat::kExr);
  EXPECT_EQ(formats::FormatFor("a.exr", 16, true), formats::ImageFormat::kExrHalf);
  EXPECT_EQ(formats::FormatFor("a.exr", 32, true), formats::ImageFormat::kExr);
  EXPECT_THAT(ErrorOf([] { formats::FormatFor("a.exr", 8, true); }),
              HasSubstr("an EXR holds 16-bit half or 32-bit float channels"));
  EXPECT_THAT(ErrorOf([] { formats::FormatFor("a.png", 32, true); }),
              HasSubstr("a PNG has 8 or 16 bits"));
  EXPECT_THAT(ErrorOf([] { formats::FormatFor("a.tif", 8, false); }),
              HasSubstr("unknown image type \".tif\" (expected .png or .exr)"));
  // The name consists of the letters of a known extension but has no dot, so it has no extension
  // and must not be taken for a PNG.
  EXPECT_THAT(ErrorOf([] { formats::FormatFor("png", 8, false); }),
              HasSubstr("png: no image extension (expected .png or .exr)"));
}

// Odd sizes and a tall image, so that the PNG bands split unevenly and many of them follow one
// another in the zlib stream.
class ImageRoundTrip : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ImageRoundTrip, PngQuantizesAndExrKeepsEveryFloat) {
  const auto [width, height] = GetParam();
  formats::Image image;
  image.width = width;
  image.height = height;
  // With one pixel there are three samples, -0.25, 0.25 and 0.75, so even the smallest image has a
  // value below the range of a PNG. The special values begin at indices 5 and 7 and appear in the
  // larger images only.
  for (int i = 0; i < width * height * 3; ++i) {
    // A smooth ramp from -0.25 to 1.25 with a few special values on the way.
    float value = -0.25f + 1.5f * static_cast<float>(i) / static_cast<float>(width * height * 3);
    if (i % 97 == 5) value = std::numeric_limits<float>::quiet_NaN();
    if (i % 101 == 7) value = 1e6f;
    image.rgb.push_back(value);
  }
  const fs::path folder = NewFolder("image");
  for (const auto format :
       {formats::ImageFormat::kPng8, formats::ImageFormat::kPng16, formats::ImageFormat::kExr}) {
    // Both PNG depths use the same name, so the 16-bit file replaces the 8-bit one. Reading back
    // through the extension alone then also shows that the depth is taken from the file's
    // contents.
    const fs::path file =
        folder / (format == formats::ImageFormat::kExr ? "image.exr" : "image.png");
    formats::WriteImage(file.string(), format, image);
    const formats::Image back = formats::ReadImage(file.string());
    ASSERT_EQ(back.width, width);
    ASSERT_EQ(back.height, height);
    // Half a step of rounding in the sRGB-encoded samples, times the steepest slope of the
    // decoding (2.28, at 1), and the float arithmetic on the way back.
    const double step = format == formats::ImageFormat::kPng8    ? 255.0
                        : format == formats::ImageFormat::kPng16 ? 65535.0
                                                                 : 0.0;
    // For 8 bits this gives 0.5 / 255 * 2.28, about 0.0045, and for 16 bits about 0.0000175. For
    // an EXR the step is 0 and the floating-point division gives infinity, which does no harm
    // because the EXR branch below compares exactly and never uses the tolerance.
    const double tolerance = 0.5 / step * 2.28 + 1e-7;
    for (std::size_t i = 0; i < image.rgb.size(); ++i) {
      const float v = image.rgb[i];
      if (format == formats::ImageFormat::kExr) {
        // A NaN is not equal to itself, so it needs its own check before the exact comparison.
        if (std::isnan(v)) {
          EXPECT_TRUE(std::isnan(back.rgb[i])) << i;
        } else {
          EXPECT_EQ(back.rgb[i], v) << i;
        }
        continue;
      }
      // What a PNG can hold of each sample: NaN is stored as 0, -0.25 is raised to 0 and 1e6 is
      // lowered to 1. NaN has to be handled before the clamp, which would pass it through.
      const double expected = std::isnan(v) ? 0.0 : std::clamp(static_cast<double>(v), 0.0, 1.0);
      EXPECT_NEAR(back.rgb[i], expected, tolerance) << i << " of " << step;
    }
  }
  fs::remove_all(folder);
}

// 1x1 is the smallest image, 37x53 has no even side, and 3x700 has very short rows but many of
// them. The names are built from the sizes so that a failing case can be picked out by filter.
INSTANTIATE_TEST_SUITE_P(Cli, ImageRoundTrip,
                         ::testing::Values(std::make_pair(1, 1), std::make_pair(37, 53),
                                           std::make_pair(3, 700)),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" +
                                  std::to_string(info.param.second);
                         });

// Three ways to fail: contents that are not a PNG, contents that are not an EXR, and no file at
// all. Each message must carry the path, and the last one the system's own reason.
TEST(CliImage, UnreadableFilesAreNamed) {
  const fs::path folder = NewFolder("unreadable");
  WriteText(folder / "fake.png", "not a png");
  WriteText(folder / "fake.exr", "not an exr");
  EXPECT_THAT(ErrorOf([&] { formats::ReadImage((folder / "fake.png").string()); }),
              StartsWith((folder / "fake.png").string() + ": "));
  EXPECT_THAT(ErrorOf([&] { formats::ReadImage((folder / "fake.exr").string()); }),
              StartsWith("cannot read " + (folder / "fake.exr").string()));
  EXPECT_THAT(ErrorOf([&] { formats::ReadImage((folder / "none.png").string()); }),
              HasSubstr("No such file"));
  fs::remove_all(folder);
}

// ---- Scene files -----------------------------------------------------------------------------

TEST(CliScene, LineColumnCountsFromOne) {
  // The second argument is a byte offset that starts at 0, while lines and columns start at 1.
  // Each newline before the offset starts a new line and sets the column back: in \"a\\n\\n\"
  // offset 3 has two newlines before it and gives 3:1.
  EXPECT_EQ(scene::LineColumn("abc", 0), "1:1");
  EXPECT_EQ(scene::LineColumn("abc", 2), "1:3");
  EXPECT_EQ(scene::LineColumn("a\nbc", 1), "1:2");  // the newline itself ends line 1
  EXPECT_EQ(scene::LineColumn("a\nbc", 2), "2:1");
  EXPECT_EQ(scene::LineColumn("a\nbc", 3), "2:2");
  EXPECT_EQ(scene::LineColumn("a\n\n", 3), "3:1");
  EXPECT_EQ(scene::LineColumn("ab", 99), "1:3");  // past the end: just after the last character
}

class CliSceneTest : public PluginTest {
 protected:
  // Parses with the fixture's host and keeps just the error text; the scene itself is dropped. The
  // fixed name \"s.json\" is what the expected messages start with, and no such file needs to
  // exist.
  std::string ErrorOfScene(const std::string& text) {
    return ErrorOf([&] { scene::ParseScene(host_, text, "s.json"); });
  }
};

TEST_F(CliSceneTest, SyntaxErrorsGiveLineAndColumn) {
  // The '}' on line 3 is the 20th character of its line: 4 spaces, then {"materials": [
  EXPECT_THAT(ErrorOfScene("{\n  \"documents\": [\n    {\"materials\": [}\n  ]\n}\n"),
              StartsWith("s.json:3:20: syntax error"));
  // Empty text has no character to point at, so the error is placed at the very start.
  EXPECT_THAT(ErrorOfScene(""), StartsWith("s.json:1:1: "));
  // The 20th character is the brace after the trailing comma: the text up to the closing bracket
  // is 18 characters long and the comma is the 19th. The error points at the token that cannot
  // follow, not at the comma.
  EXPECT_THAT(ErrorOfScene("{\"documents\": [{}],}"), StartsWith("s.json:1:20: "));
  EXPECT_THAT(ErrorOfScene("{\"documents\": [{}]}\n  x"), StartsWith("s.json:2:3: "));
  // The parser would end the text at a NUL byte and take the rest for nothing.
  EXPECT_EQ(ErrorOfScene(std::string("{\"documents\": [{}]}\0garbage", 27)),
            "s.json:1:20: a NUL byte, which JSON does not allow outside a \\u0000 escape");
  // A number no double holds is an input error like the others (it used to escape as the JSON
  // library's own exception), with the place of the number.
  EXPECT_EQ(ErrorOfScene("{\"documents\": [{\"renderSettings\": {\"6006\": 1e400}}]}"),
            "s.json:1:44: the number 1e400 is too large for a double");
}

// Once the syntax is right, errors are placed by a JSON pointer instead of a line and column.
// Indices in it start at 0, so /documents/0/materials/1/name is the name of the second material.
// The table goes from the outer keys to the typed host entries and ends with the choice of the
// shader to render.
TEST_F(CliSceneTest, OtherErrorsNameThePlace) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "s.json: a scene file holds one object"},
      // A key given twice is refused where it is, whichever value would have won.
      {R"({"documents": [{"shaders": [{"type": "corvane", "type": "noise"}]}]})",
       "s.json: at /documents/0/shaders/0/type: the key is given twice in its object"},
      {R"({"documents": [{}], "render": "a", "render": "b"})", "s.json: at /render: the key is"},
      {R"({"documents": [{"materials": [{}, {"name": "M", "name": "M"}]}]})",
       "s.json: at /documents/0/materials/1/name: the key is given twice"},
      {R"({"documents": [{"shaders": [{"type": "corvane", "parameters": {"CORVANE_GAMMA": 1, "CORVANE_GAMMA": 2}}]}]})",
       "at /documents/0/shaders/0/parameters/CORVANE_GAMMA: the key is given twice"},
      // A NUL in a key is shown, not taken for the end of the message.
      {R"({"documents": [{"shaders": [{"type": "corvane", "parameters": {"CORVANE_GAMMA\u0000": 1}}]}]})",
       "at /documents/0/shaders/0/parameters/CORVANE_GAMMA\\0: unknown parameter "
       "\"CORVANE_GAMMA\\0\"; did you mean CORVANE_GAMMA?"},
      {R"({"document": []})", "s.json: unknown key \"document\" (expected documents, render)"},
      {R"({"documents": []})", "\"documents\" must be a list of at least one document"},
      {R"({"documents": [{"materials": [{"type": "fancy"}]}]})",
       "at /documents/0/materials/0/type: a material type is \"standard\" or \"plain\""},
      {R"({"documents": [{"materials": [{"shaders": [{"type": "wood"}]}]}]})",
       "at /documents/0/materials/0/shaders/0/type: a shader type is"},
      {R"({"documents": [{"materials": [{"shaders": [{"type": "corvane", "channel": 13}]}]}]})",
       "at /documents/0/materials/0/shaders/0/channel: channel 13 does not exist (1 to 12)"},
      {R"({"documents": [{"materials": [{"type": "plain", "shaders": [{"type": "corvane", "channel": 1}]}]}]})",
       "only a standard material has channels"},
      {R"({"documents": [{"shaders": [{"type": "corvane", "channel": 1}]}]})",
       "at /documents/0/shaders/0/channel: only a shader in a material's list has a channel"},
      {R"({"documents": [{"materials": [{"shaders": [{"type": "corvane", "paramters": {}}]}]}]})",
       "at /documents/0/materials/0/shaders/0: unknown key \"paramters\""},
      {R"({"documents": [{"shaders": [{"type": "corvane", "parameters": {"CORVANE_RING3_ENABLE": "maybe"}}]}]})",
       "at /documents/0/shaders/0/parameters/CORVANE_RING3_ENABLE: \"maybe\" is not a boolean"},
      {R"({"documents": [{"shaders": [{"type": "corvane", "parameters": {"CORVANE_GAMA": 1}}]}]})",
       "at /documents/0/shaders/0/parameters/CORVANE_GAMA: unknown parameter \"CORVANE_GAMA\"; "
       "did you mean CORVANE_GAMMA"},
      {R"({"documents": [{"shaders": [{"type": "noise", "parameters": {"scale": 1}}]}]})",
       "at /documents/0/shaders/0/parameters/scale: \"scale\" is not a numeric host ID"},
      {R"({"documents": [{"shaders": [{"type": "layer", "layers": [{"kind": 3, "parameters": {"5": [1]}}]}]}]})",
       "at /documents/0/shaders/0/layers/0/parameters/5: a host entry is a boolean, a number or a "
       "string"},
      {R"({"documents": [{"shaders": [{"type": "layer", "layers": [{"kind": 3, "parameters": {"5": 4294967296}}]}]}]})",
       "does not fit a 32-bit integer"},
      // Host entries are typed, and only those the host defines are taken.
      {R"({"documents": [{"renderSettings": {"6006": "wide"}}]})",
       "at /documents/0/renderSettings/6006: 6006 (the frame's aspect) is a number: \"wide\" is "
       "not a finite number"},
      {R"({"documents": [{"renderSettings": {"5300": 4294967296}}]})",
       "5300 (the render engine's code) is a 32-bit integer: expected a 32-bit integer, not "
       "4294967296"},
      {R"({"documents": [{"renderSettings": {"5300": [1, 2]}}]})",
       "expected a 32-bit integer, not [1,2]"},
      {R"({"documents": [{"renderSettings": {"6007": 1}}]})",
       "at /documents/0/renderSettings/6007: render settings have no entry 6007 (a scene may set "
       "5300 the render engine's code, 6006 the frame's aspect)"},
      {R"({"documents": [{"materials": [{"parameters": {"1027": "x"}}]}]})",
       "at /documents/0/materials/0/parameters/1027: 1027 (the set-up switch) is a boolean: \"x\" "
       "is not a boolean"},
      {R"({"documents": [{"materials": [{"parameters": {"77": 1}}]}]})",
       "a standard material has no entry 77 (a scene may set 1027 the set-up switch, 2008 the "
       "set-up mode, 2004 the material flag entry)"},
      {R"({"documents": [{"materials": [{"type": "plain", "parameters": {"1027": true}}]}]})",
       "a plain material has no entry 1027 (a scene sets none of its entries)"},
      {R"({"documents": [{"shaders": [{"type": "color", "parameters": {"1000": "red"}}]}]})",
       "at /documents/0/shaders/0/parameters/1000: 1000 (red) is a number: \"red\" is not a "
       "finite number"},
      {R"({"documents": [{"shaders": [{"type": "noise", "parameters": {"1001": 2014}}]}]})",
       "1001 (the noise type) is a choice: 2014 is not one of the choices 2001 (Value), 2008 "
       "(Gradient), 2013 (Turbulence) or 2021 (Cells)"},
      {R"({"documents": [{"shaders": [{"type": "noise", "parameters": {"1022": 1.5}}]}]})",
       "1022 (the channel layout) is a choice: expected a 32-bit integer or a choice label"},
      {R"({"documents": [{"shaders": [{"type": "layer", "layers": [{"shader": {}, "folder": []}]}]}]})",
       "at /documents/0/shaders/0/layers/0: a layer has one of"},
      {R"({"documents": [{"shaders": [{"type": "layer", "layers": [{"folder": [{"kind": 2}]}]}]}]})",
       "at /documents/0/shaders/0/layers/0/folder/0/kind: the kind code"},
      {R"({"documents": [{"shaders": [{"type": "layer", "parameters": {}}]}]})",
       "unknown key \"parameters\" (expected name, type, channel, layers)"},
      {R"({"documents": [{"shaders": [{"type": "color"}]}]})",
       "s.json: the scene has no Corvane shader"},
      {R"({"documents": [{"shaders": [{"type": "corvane", "name": "a"}]}], "render": "b"})",
       "s.json: no Corvane shader is named \"b\" (named ones: \"a\")"},
      {R"({"documents": [{"shaders": [{"type": "corvane", "name": "a"}, {"type": "corvane", "name": "a"}]}], "render": "a"})",
       "2 Corvane shaders are named \"a\""},
  };
  // The text of the scene is added to a failure because the cases have no names, and only a part
  // of each message is compared.
  for (const auto& c : cases) EXPECT_THAT(ErrorOfScene(c.text), HasSubstr(c.error)) << c.text;
}

TEST_F(CliSceneTest, BuildsTheHierarchyItDescribes) {
  // The test reads the same scene file that renders in the reference folder use, so editing that
  // file means changing the values expected here as well.
  const std::string text = ReadText(ReferenceFolder() / "layered_scene.json");
  scene::Scene scene = scene::ParseScene(host_, text, "layered_scene.json");
  ASSERT_EQ(scene.documents.size(), 1u);
  host::Node* settings = host_.RenderSettings(scene.documents[0]);
  ASSERT_NE(settings, nullptr);
  // The defaults passed to the getters, 0.0 here and -1 on the next line, differ from the expected
  // values. An entry that is absent therefore fails the test instead of passing by its default.
  EXPECT_EQ(settings->Data().GetFloat(sdk::kRenderSettingsAspect, 0.0), 1.6);
  EXPECT_EQ(settings->Data().GetInt32(sdk::kRenderSettingsEngine, -1), 0);

  ASSERT_NE(scene.target, nullptr);
  EXPECT_EQ(scene.target->name, "lit");
  EXPECT_EQ(scene.target->Data().GetInt32(6002, -1), 2);  // "From Render Settings"
  EXPECT_EQ(scene.target->Data().GetInt32(5002, -1), 7);
  const host::GradientData* gradient = scene.target->Data().GetGradient(6504);
  ASSERT_NE(gradient, nullptr);
  ASSERT_EQ(gradient->Knots().size(), 3u);
  EXPECT_EQ(gradient->Knots()[2].bias, 0.3);

  // "lit" is a layer of the layer shader in channel 7; "plain" sits in channel 1 and keeps
  // every default.
  auto* material = dynamic_cast<host::Material*>(scene.target->GetMainOwner());
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->name, "Floor");
  auto* layers = dynamic_cast<host::LayerShader*>(material->ChannelShader(7));
  ASSERT_NE(layers, nullptr);
  ASSERT_EQ(layers->Layers().size(), 3u);
  EXPECT_EQ(layers->Layers()[1]->Kind(), sdk::kLayerKindColorCorrection);
  // Compares addresses, not names or values: the layer must link to the very shader that the scene
  // will render. A copy with the same parameters would be wrong here.
  EXPECT_EQ(layers->ShaderOf(*layers->Layers()[2]), scene.target);
  EXPECT_EQ(layers->ShaderOf(*layers->Layers()[0])->Type(), host::kTypeColorShader);
  host::Node* plain = material->ChannelShader(1);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->name, "plain");
  // The defaults come from a newly made shader instead of being written out, so this check stays
  // right when a default in the description changes.
  auto fresh = NewShader();
  EXPECT_EQ(scene::ValueToJson(*plain->Data().Find(1009)),
            scene::ValueToJson(*fresh->Data().Find(1009)));

  // Both shaders are counted although one is a direct child in a channel and the other is nested
  // in a layer shader, so the search has to go into layers. An empty name then selects the scene's
  // own target.
  EXPECT_EQ(scene::CorvaneShaders(scene).size(), 2u);
  EXPECT_EQ(&scene::SelectShader(host_, scene, "plain"), plain);
  EXPECT_EQ(&scene::SelectShader(host_, scene, ""), scene.target);
}

// The input is written in types other than those the host stores: 2 for a float, \"on\" for a
// boolean, \"turbulence\" for a choice and \"0.5\" for a number. Reading with std::get throws on a
// wrong type, so each line checks the conversion as well as the value.
TEST_F(CliSceneTest, HostEntriesAreStoredAsTheHostTypesThem) {
  const scene::Scene scene = scene::ParseScene(host_, R"({"documents": [{
      "renderSettings": {"5300": 0, "6006": 2},
      "materials": [{"parameters": {"1027": "on", "2008": 1},
                     "shaders": [{"type": "corvane", "channel": 1},
                                 {"type": "noise", "parameters": {"1001": "turbulence", "1002": "0.5", "1022": 2098}},
                                 {"type": "color", "parameters": {"1000": 1, "1001": 0.5, "1002": 0}}]}]}]})",
                                               "s.json");
  const host::Container& settings = host_.RenderSettings(scene.documents[0])->Data();
  EXPECT_EQ(std::get<double>(*settings.Find(sdk::kRenderSettingsAspect)), 2.0);
  EXPECT_EQ(std::get<host::Int32>(*settings.Find(sdk::kRenderSettingsEngine)), 0);
  // The material is not reachable through the scene's target by a fixed route, so the document's
  // children are searched by type. There is one material in this scene; with several, the last
  // would be kept.
  host::Material* found = nullptr;
  for (const auto& child : scene.documents[0]->Children()) {
    if (auto* m = dynamic_cast<host::Material*>(child.get())) found = m;
  }
  ASSERT_NE(found, nullptr);
  host::Material& material = *found;
  EXPECT_EQ(std::get<bool>(*material.Data().Find(sdk::kMaterialSetupSwitch)), true);
  EXPECT_EQ(std::get<host::Int32>(*material.Data().Find(sdk::kMaterialSetupMode)), 1);
  // Three children are expected although only the first shader has a channel, so a shader without
  // one still belongs to the material. They are indexed below in the order of the file.
  const auto& shaders = material.Children();
  ASSERT_EQ(shaders.size(), 3u);
  EXPECT_EQ(std::get<host::Int32>(*shaders[1]->Data().Find(sdk::kNoiseTypeParameter)),
            sdk::kNoiseTurbulence);
  EXPECT_EQ(std::get<double>(*shaders[1]->Data().Find(sdk::kNoiseScaleParameter)), 0.5);
  EXPECT_EQ(std::get<host::Int32>(*shaders[1]->Data().Find(sdk::kNoiseChannelsParameter)),
            sdk::kNoiseChannelsGrey);
  EXPECT_EQ(std::get<double>(*shaders[2]->Data().Find(host::kColorShaderRed)), 1.0);
}

TEST_F(CliSceneTest, SavedScenesReadBackAsTheSameScene) {
  // The scene gathers what a save could easily lose: two documents, one of them with no render
  // settings, a shader in two channels at once, a folder inside a layer shader, a plain material,
  // a gradient with a brightness and a bias, and two shaders with the same name.
  const std::string text = R"({"documents": [
    {"name": "A", "renderSettings": {"5300": 1234, "6006": 2.5},
     "materials": [{"name": "M", "parameters": {"1027": true, "2008": 3},
                    "shaders": [{"name": "x", "type": "corvane", "channel": [1, 3],
                                 "parameters": {"CORVANE_ROTATION": 0.1, "CORVANE_GRADIENT": "0:1/0/0,1:0/0/1:cubic:2:0.2"}},
                                {"type": "layer", "channel": 7, "layers": [
                                  {"folder": [{"shader": {"type": "noise", "parameters": {"1001": 2013}}},
                                              {"kind": 9, "parameters": {"5": 1.5}}]},
                                  {"shader": {"name": "x", "type": "corvane"}}]}]},
                   {"type": "plain", "shaders": [{"type": "corvane", "name": "y"}]}]},
    {"renderSettings": null, "shaders": [{"type": "corvane"}]}],
   "render": "y"})";
  const scene::Scene scene = scene::ParseScene(host_, text, "s.json");
  const auto saved = scene::SceneToJson(host_, scene);

  // Read back into the same host (one host exists at a time), as documents of their own.
  const scene::Scene again = scene::ParseScene(host_, saved.dump(), "saved.json");
  // Saving the scene that was read back must give the same JSON. The first save may still change
  // names, so its result is the fixed point, not the text above.
  EXPECT_EQ(scene::SceneToJson(host_, again), saved);
  EXPECT_EQ(again.target->name, "y");
  // A document whose settings are null has none at all, which differs from settings with default
  // values. Both scenes are checked, so the null must also have been written out by the save.
  EXPECT_EQ(host_.RenderSettings(scene.documents[1]), nullptr);
  EXPECT_EQ(host_.RenderSettings(again.documents[1]), nullptr);
  // The second "x" gets a number so that every name in the file is unique.
  const auto& stack = saved["documents"][0]["materials"][0]["shaders"][1];
  // Unique names matter because \"render\" picks a shader by its name: with two shaders called
  // \"x\" such a choice would be refused as ambiguous.
  EXPECT_EQ(stack["layers"][1]["shader"]["name"], "x 2");
  EXPECT_EQ(saved["documents"][0]["materials"][0]["shaders"][0]["channel"],
            nlohmann::ordered_json::array({1, 3}));
  EXPECT_EQ(saved["documents"][0]["materials"][0]["parameters"]["2008"], 3);
}

// ---- Hostile scene files ---------------------------------------------------------------------

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  // Some tests repeat a piece 100000 times, so the space is reserved once instead of being grown
  // again and again.
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A scene whose one document holds `inner` as its list of shaders.
std::string SceneWithShaders(const std::string& inner) {
  return R"({"documents": [{"shaders": [)" + inner + "]}]}";
}

// Layer shaders `depth` deep, a Corvane shader innermost.
std::string NestedLayerShaders(std::size_t depth) {
  // Each step opens three levels of JSON, an object, a list and a layer object, and is closed by
  // three brackets. The wrapping scene takes four more and the shader one, so a depth of 25 gives
  // 4 + 75 + 1 = 80 levels.
  return SceneWithShaders(Repeat(R"({"type": "layer", "layers": [{"shader": )", depth) +
                          R"({"type": "corvane", "name": "deep"})" + Repeat("}]}", depth));
}

// Folder layers `depth` deep in one layer shader, a Corvane shader innermost.
std::string NestedFolders(std::size_t depth) {
  // Here each step opens two levels. With four for the scene, two for the layer shader and two for
  // the innermost layer and its shader, a depth of 40 gives 88 levels, still under the limit of
  // 100.
  return SceneWithShaders(R"({"type": "layer", "layers": [)" + Repeat(R"({"folder": [)", depth) +
                          R"({"shader": {"type": "corvane"}})" + Repeat("]}", depth) + "]}");
}

TEST(CliJson, NestingIsLimitedWhileParsing) {
  // The limit is taken from the parser, but the expected messages spell out 100, so changing the
  // constant means changing these texts.
  const std::size_t limit = scene::kJsonDepthLimit;
  // Exactly the limit is still accepted and comes back unchanged, which fixes the boundary from
  // the inside; the next check has one bracket more.
  EXPECT_EQ(scene::ParseJson(Repeat("[", limit) + Repeat("]", limit), "t").dump(),
            Repeat("[", limit) + Repeat("]", limit));
  // The bracket that opens one level too many is named; a string before it does not count.
  EXPECT_EQ(
      ErrorOf([&] { scene::ParseJson(Repeat("[", limit + 1) + Repeat("]", limit + 1), "t"); }),
      "t:1:" + std::to_string(limit + 1) + ": nested deeper than 100 levels");
  // The brackets in the string on the first line must not count, but the list that holds it does.
  // Each piece opens two levels, so after 49 pieces there are 1 + 98 = 99; the brace of the 50th
  // is level 100 and its bracket, at column 294 + 6 = 300, is level 101.
  EXPECT_EQ(ErrorOf([&] { scene::ParseJson("[\"[{\\\"\",\n" + Repeat("{\"a\":[", limit), "t"); }),
            "t:2:300: nested deeper than 100 levels");  // 49 times 6, then "{\"a\":["
  // 100,000 levels stop at the same place, and nothing deep is built or walked.
  EXPECT_EQ(ErrorOf([&] { scene::ParseJson(Repeat("[", 100000) + Repeat("]", 100000), "t"); }),
            "t:1:101: nested deeper than 100 levels");
}

TEST(CliJson, NumbersOutOfRangeAndErrorsAreNamedShortly) {
  // The position is that of the minus sign, the first character of the number: on the second line
  // two blanks, the bracket, the 1, the comma and a blank come before it.
  EXPECT_EQ(ErrorOf([] { scene::ParseJson("{\"a\":\n  [1, -1e400]}", "t"); }),
            "t:2:7: the number -1e400 is too large for a double");
  // Too small for a double reads as the nearest, zero, as JSON readers do.
  EXPECT_EQ(scene::ParseJson("[1e-400, 4.9e-324]", "t")[0].get<double>(), 0.0);
  // 4.9e-324 is the smallest positive double. It must not be rounded down to zero along with the
  // value before it, which is too small to hold.
  EXPECT_GT(scene::ParseJson("[1e-400, 4.9e-324]", "t")[1].get<double>(), 0.0);
  // An unterminated string of 1 MB: the message quotes it cut short.
  const std::string error =
      ErrorOf([] { scene::ParseJson("[\"" + std::string(1 << 20, 'x'), "t"); });
  EXPECT_THAT(error, StartsWith("t:1:"));
  // The bound covers the whole message, including what the JSON library adds, so it would catch
  // the input being quoted a second time by the library's own text.
  EXPECT_LT(error.size(), 400u);
  // Values are quoted compactly, cut after the limit.
  EXPECT_EQ(scene::JsonExcerpt(json::parse(R"({"a": [1, "x"]})")), R"({"a":[1,"x"]})");
  const std::string cut = scene::JsonExcerpt(json(std::vector<int>(100000, 7)));
  EXPECT_THAT(cut, StartsWith("[7,7,7,"));
  EXPECT_THAT(cut, ::testing::EndsWith("..."));
  // The excerpt itself keeps to the limit and the three dots come on top of it. The list holds
  // 100000 numbers, so nearly all of it has to be dropped.
  EXPECT_LE(cut.size(), kExcerptLimit + 3);
  EXPECT_EQ(Excerpt(std::string(70, 'a') + "\xC3\xA9"), std::string(64, 'a') + "... (72 bytes)");
  // The text is 65 bytes long and its last character takes two of them, the 64th and the 65th.
  // Cutting at 64 would leave half a character, so the cut moves back to 63. In the line above,
  // the 64th byte is a plain letter and the full 64 are kept.
  EXPECT_EQ(Excerpt(std::string(63, 'a') + "\xC3\xA9"), std::string(63, 'a') + "... (65 bytes)");
  EXPECT_EQ(QuotedExcerpt("ab"), "\"ab\"");
}

// Outside text is shown printable: control bytes, DEL, C1 controls and bytes that are not valid
// UTF-8 escaped, valid UTF-8 kept, and what comes out goes through again unchanged.
TEST(CliText, OutsideTextIsShownPrintable) {
  // The fields are std::string because one case holds a NUL. Some literals are split in two, as a
  // hexadecimal escape in C++ takes in all the hexadecimal digits that follow it and \"\\x9b31\"
  // would be read as one number.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text, \"quoted\\", "plain text, \"quoted\\"},
      {std::string("a\0b", 3), "a\\0b"},
      {"tab\tline\nreturn\r", "tab\\tline\\nreturn\\r"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8",
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b"
       "31m"},                                       // C1 control: CSI
      {"\xff\xfe", "\\xff\\xfe"},                    // never UTF-8
      {"\xc3", "\\xc3"},                             // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
    // Shown text may pass through a second message on its way out. It stays the same because a
    // backslash is not escaped itself; the price is that a typed \"\\n\" and a real newline look
    // alike.
    EXPECT_EQ(Printable(c.shown), c.shown) << c.shown;
    EXPECT_TRUE(IsUtf8(Printable(c.text))) << c.shown;
  }
  // The variant for text of several lines keeps its newlines and escapes the rest, where Printable
  // would write them as \\n.
  EXPECT_EQ(PrintableLines("a\x1b\nb\n"), "a\\x1b\nb\n");
  // Quoting cuts before it escapes, and says how long the text was.
  EXPECT_EQ(QuotedExcerpt(std::string("K\0", 2)), "\"K\\0\"");
  // The limit of 64 counts bytes of the input, not of the output: each escape byte becomes four
  // characters, so 256 are shown. Escaping first and cutting afterwards would show fewer bytes and
  // could split an escape.
  EXPECT_EQ(Excerpt(std::string(70, '\x1b')), Repeat("\\x1b", 64) + "... (70 bytes)");
}

TEST_F(CliSceneTest, DeepScenesAreRefusedBeforeAnyWalk) {
  const std::string deep = "nested deeper than 100 levels";
  // 10000 layer shaders would be 30000 levels of JSON. Code that calls itself once per level could
  // exhaust the stack on such input, so the refusal has to come from the parser, before a scene
  // exists.
  EXPECT_THAT(ErrorOfScene(NestedLayerShaders(10000)), HasSubstr(deep));
  EXPECT_THAT(ErrorOfScene(NestedFolders(20000)), HasSubstr(deep));
  // Four levels open before the value, so its 97th bracket is one too many.
  const std::string before = R"({"documents": [{"renderSettings": {"6006": )";
  EXPECT_THAT(ErrorOfScene(before + Repeat("[", 100000) + Repeat("]", 100000) + "}}]}"),
              StartsWith("s.json:1:" + std::to_string(before.size() + 97) + ": " + deep));
  // Within the limit, nesting reads as it did.
  const scene::Scene layered = scene::ParseScene(host_, NestedLayerShaders(25), "s.json");
  EXPECT_EQ(layered.target->name, "deep");
  const scene::Scene folders = scene::ParseScene(host_, NestedFolders(40), "s.json");
  // CorvaneShaders takes a scene that is not const, so the const is cast away for the call; the
  // test only counts the result.
  EXPECT_EQ(scene::CorvaneShaders(const_cast<scene::Scene&>(folders)).size(), 1u);
}

TEST_F(CliSceneTest, MessagesQuoteLongValuesShortly) {
  const std::string huge(1 << 20, 'k');
  const std::string list = "[" + Repeat("1,", 50000) + "1]";
  // Each text puts the long part in another place: an unknown key, a host ID that is not numeric,
  // an unknown parameter, a value of the wrong type for a parameter and for a host entry, and the
  // name in \"render\". Each place builds its own message and has to shorten the quotation itself.
  for (const std::string& text :
       {SceneWithShaders(R"({"type": "corvane", ")" + huge + R"(": 1})"),
        SceneWithShaders(R"({"type": "noise", "parameters": {")" + huge + R"(": 1}})"),
        SceneWithShaders(R"({"type": "corvane", "parameters": {")" + huge + R"(": 1}})"),
        SceneWithShaders(R"({"type": "corvane", "parameters": {"CORVANE_GAMMA": )" + list + "}}"),
        R"({"documents": [{"renderSettings": {"5300": )" + list + "}}]}",
        R"({"documents": [{"shaders": [{"type": "corvane", "name": "a"}]}], "render": ")" + huge +
            R"("})"}) {
    const std::string error = ErrorOfScene(text);
    EXPECT_THAT(error, StartsWith("s.json")) << error.substr(0, 200);
    // A limit of 400 characters for an input of up to a megabyte. The failure text is cut to 200
    // as well, so a broken test does not print the megabyte either.
    EXPECT_LT(error.size(), 400u) << error.substr(0, 200);
  }
}

// ---- The binary, end to end ------------------------------------------------------------------

class CliRun : public ::testing::Test {
 protected:
  // A new folder for each test means that FilesIn shows exactly what that test's own commands and
  // set-up left behind.
  void SetUp() override { folder_ = NewFolder("run"); }
  // GoogleTest calls this even when an ASSERT has ended the test early, so a failure leaves no
  // folder behind.
  void TearDown() override { fs::remove_all(folder_); }

  Outcome Corvane(std::vector<std::string> args) { return RunCorvane({std::move(args)}, folder_); }

  // Renders 64 x 64 into an EXR in the test's folder and reads it back.
  formats::Image Render(std::vector<std::string> args, const std::string& name = "out.exr") {
    // The fixed arguments go in front because the subcommand has to come first; the caller's
    // options follow. Tests that compare several renders pass different names, or one file would
    // replace the other.
    args.insert(args.begin(), {"render", "--size", "64x64", "-o", name});
    const Outcome run = Corvane(args);
    // An ASSERT cannot be used here, as it returns without a value and this function returns an
    // image. After a failed run the reading below throws if there is no file, which ends the test
    // anyway.
    EXPECT_EQ(run.status, 0) << run.err;
    return formats::ReadImage((folder_ / name).string());
  }

  // Gives the full path for use inside the test process, whose working directory is not the
  // folder. The command itself runs there and can use the bare name.
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

TEST_F(CliRun, DefaultsRenderTheDefaultPattern) {
  const Outcome run = Corvane({"render"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no terminal, so no progress bar
  EXPECT_THAT(run.out, StartsWith("corvane.png: 1024x1024, "));
  EXPECT_THAT(run.out, HasSubstr(" threads, "));
  EXPECT_THAT(run.out, HasSubstr(" M samples/s\n"));
  // One newline means that the summary is a single line, however many facts it gives.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{"corvane.png"});

  const formats::Image image = formats::ReadImage(Path("corvane.png"));
  ASSERT_EQ(image.width, 1024);
  ASSERT_EQ(image.height, 1024);
  // Not flat: dark corners, and somewhere a ring far brighter.
  EXPECT_LT(image.rgb[0] + image.rgb[1] + image.rgb[2], 0.05f);
  // The brightest channel must reach half the range, while the first pixel, in the corner, is
  // nearly black. Together they rule out a flat image of either kind without tying this test to
  // exact values.
  EXPECT_GT(MaxValue(image), 0.5f);
}

// An image renders again from its own texts alone, bit for bit, from another folder and with the
// scene file gone: every choice that decides a pixel is recorded.
TEST_F(CliRun, ImagesRenderAgainFromTheirOwnTexts) {
  fs::copy_file(ReferenceFolder() / "layered_scene.json", folder_ / "scene.json");
  // An absolute path, because the second render runs in another folder and has to find the config
  // by the path recorded in the image.
  const std::string config = std::string(CORVANE_SOURCE_DIR) + "/tests/data/ocio/config.ocio";
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "plain.png"},
      {"-o", "plain16.png", "--depth", "16", "--transfer", "linear"},
      {"-o", "plain.exr", "--depth", "16"},
      // "lit" takes its aspect (1.6) from the render settings and sits in a layer shader.
      {"-o", "scene.png", "--scene", "scene.json", "--size", "80x50"},
      {"-o", "scene.exr", "--scene", "scene.json", "--shader", "plain", "--set",
       "CORVANE_ASPECT_MODE=From Render Settings"},
      {"-o", "gain.exr", "--channel", "7", "--set", "CORVANE_CHANNEL_GAIN=2.5"},
      {"-o", "tile.png", "--size", "96x80", "--region", "16,8,80,40"},
      {"-o", "tile.exr", "--size", "96x80", "--region", "16,8,80,40", "--samples", "4"},
      {"-o", "ocio.png", "--ocio-config", config, "--display", "Gamma 2.2"},
      {"-o", "ocio.exr", "--ocio-config", config, "--colorspace", "lin_p3d65"},
  };
  // The arguments are copied for each case because the loop adds to them. Each case has to begin
  // with \"-o\" and the file name, as the name is taken from the second place.
  for (std::vector<std::string> args : cases) {
    const std::string name = args[1];
    SCOPED_TRACE(name);
    args.insert(args.begin(), {"render", "--quiet"});
    // Cases that name no size get a small one with unequal sides, which keeps the test quick and
    // would reveal width and height being swapped on the way through the texts.
    if (std::find(args.begin(), args.end(), "--size") == args.end()) {
      args.insert(args.end(), {"--size", "64x48"});
    }
    ASSERT_EQ(Corvane(args).status, 0);
    fs::create_directories(folder_ / "again");
    // The image is moved rather than copied and the scene file is deleted, so a second render that
    // still looked for either in its old place would fail.
    fs::rename(folder_ / name, folder_ / "again" / name);
    fs::remove(folder_ / "scene.json");
    const Outcome again = RunCorvane({{"render", "--from", name, "--quiet"}}, folder_ / "again");
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string stem = fs::path(name).stem().string();
    // The default output name is the source's stem with \"-again\" and the same extension, so
    // plain16.png gives plain16-again.png and the source is not overwritten.
    const std::string made =
        (folder_ / "again" / (stem + "-again" + fs::path(name).extension().string())).string();
    const formats::ImageInfo before = formats::ReadImageInfo((folder_ / "again" / name).string());
    const formats::ImageInfo after = formats::ReadImageInfo(made);
    EXPECT_EQ(after.type, before.type);
    // Tying the fields into tuples compares the whole size and both corners of the window at once.
    // The tiles need it: their pixels alone would not show a lost offset.
    EXPECT_EQ(std::tie(after.width, after.height, after.x0, after.y0, after.x1, after.y1),
              std::tie(before.width, before.height, before.x0, before.y0, before.x1, before.y1));
    EXPECT_EQ(after.transfer, before.transfer);
    EXPECT_EQ(after.colour, before.colour);
    const formats::Image a = formats::ReadImage((folder_ / "again" / name).string());
    const formats::Image b = formats::ReadImage(made);
    // The bytes are compared, not the numbers, which is stricter in one way and looser in another:
    // 0.0 and -0.0 differ, while a NaN with the same bits is equal to itself.
    EXPECT_EQ(std::memcmp(a.rgb.data(), b.rgb.data(), a.rgb.size() * sizeof(float)), 0);
    EXPECT_EQ(a.rgb.size(), b.rgb.size());
    // The scene file is put back for the next case, since each case deletes it before its second
    // render.
    fs::copy_file(ReferenceFolder() / "layered_scene.json", folder_ / "scene.json");
    fs::remove_all(folder_ / "again");
  }
}

TEST_F(CliRun, RenderingAgainRefusesWhatItCannotReproduce) {
  const std::string config = (folder_ / "config.ocio").string();
  fs::copy_file(fs::path(CORVANE_SOURCE_DIR) / "tests/data/ocio/config.ocio", config);
  // The config is used from a copy in the test's folder so that it can be changed below without
  // touching the one in the source tree.
  ASSERT_EQ(Corvane({"render", "--size", "8", "-o", "a.png", "--ocio-config", config}).status, 0);
  ASSERT_EQ(Corvane({"render", "--size", "8", "-o", "b.exr", "--quiet"}).status, 0);
  // Only a comment is added, which alters no colour. The refusal therefore depends on the file's
  // contents being the same, not on whether the change would show.
  WriteText(config, ReadText(config) + "\n# changed\n");
  const Outcome changed = Corvane({"render", "--from", "a.png"});
  EXPECT_EQ(changed.status, 1);
  EXPECT_THAT(changed.err, HasSubstr("the OpenColorIO config " + config + " has changed since"));
  const Outcome mixed = Corvane({"render", "--from", "b.exr", "--set", "CORVANE_GAMMA=2"});
  // Status 2 marks a command line that contradicts itself, as opposed to status 1 above, where the
  // request was proper but could not be met.
  EXPECT_EQ(mixed.status, 2);
  EXPECT_THAT(mixed.err, HasSubstr("--set excludes --from"));
  WriteText(folder_ / "plain.png", ReadText(folder_ / "a.png"));
  // A PNG of no one's making: a valid image without the texts.
  formats::Image image;
  image.width = image.height = 2;
  image.rgb.assign(12, 0.5f);
  formats::WriteImage(Path("other.png"), formats::ImageFormat::kPng8, image);
  const Outcome other = Corvane({"render", "--from", "other.png"});
  EXPECT_EQ(other.status, 1);
  EXPECT_THAT(other.err, HasSubstr("other.png: no Parameters text"));
  // The list names just the files made on purpose, so none of the three refused renders left a new
  // image.
  EXPECT_EQ(FilesIn(folder_),
            (std::vector<std::string>{"a.png", "b.exr", "config.ocio", "other.png", "plain.png"}));
}

// info reads the whole file: it says how many channels it holds, prints everything as one JSON
// object on request, and a file cut short or corrupt is an error, not a report.
TEST_F(CliRun, InfoReadsTheWholeImage) {
  ASSERT_EQ(Corvane({"render", "--size", "64x32", "--region", "0,0,32,16", "--channel", "7", "-o",
                     "a.exr", "--quiet"})
                .status,
            0);
  ASSERT_EQ(Corvane({"render", "--size", "64", "-o", "a.png", "--quiet"}).status, 0);
  const Outcome text = Corvane({"info", "a.exr"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The names are in alphabetical order because that is how an EXR stores its channels, not
  // because the colours were rendered that way.
  EXPECT_THAT(text.out, HasSubstr("\nchannels: 3 (B, G, R)\n"));
  const Outcome run = Corvane({"info", "a.exr", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json info = nlohmann::json::parse(run.out);
  EXPECT_EQ(info["type"], "EXR, 32-bit float");
  EXPECT_EQ(info["channels"].size(), 3u);
  EXPECT_EQ(info["window"], nlohmann::json::parse(R"({"x0": 0, "y0": 0, "x1": 32, "y1": 16})"));
  // The render options are kept as text in the form of the command line, so the size is \"64x32\"
  // and the channel is the string \"7\". Parameters follow the same rule, hence \"1\" for the
  // gamma.
  EXPECT_EQ(info["render"]["size"], "64x32");
  EXPECT_EQ(info["render"]["region"], "0,0,32,16");
  EXPECT_EQ(info["render"]["channel"], "7");
  EXPECT_EQ(info["parameters"]["CORVANE_GAMMA"], "1");
  // This render named no scene file, yet the image still holds a scene: the one built by default,
  // with its material and shader.
  EXPECT_EQ(info["scene"]["documents"][0]["materials"][0]["shaders"][0]["type"], "corvane");
  EXPECT_EQ(info["texts"]["Software"], std::string("Corvane ") + CORVANE_VERSION);

  for (const char* name : {"a.png", "a.exr"}) {
    const std::string bytes = ReadText(folder_ / name);
    // Keeping the first two thirds leaves the header and the texts in place, so a reader that
    // looked only at those would report success.
    WriteText(folder_ / (std::string("cut_") + name), bytes.substr(0, bytes.size() * 2 / 3));
    std::string corrupt = bytes;
    // Exclusive-or with a value other than zero is sure to change the byte, whatever it was, and
    // the length stays the same.
    corrupt[corrupt.size() / 2] ^= 0x5A;  // a PNG's checksums catch any byte
    WriteText(folder_ / (std::string("bad_") + name), corrupt);
  }
  // Of the two flipped files only the PNG is required to fail here, since its chunks carry
  // checksums. Both shortened files must fail.
  for (const char* name : {"cut_a.png", "cut_a.exr", "bad_a.png"}) {
    const Outcome broken = Corvane({"info", name});
    EXPECT_EQ(broken.status, 1) << name;
    EXPECT_THAT(broken.err, HasSubstr(name)) << name;
    EXPECT_EQ(std::count(broken.err.begin(), broken.err.end(), '\n'), 1) << broken.err;
    EXPECT_EQ(broken.out, "") << name;
  }
}

// Each line of cases.txt is a name followed by arguments for render. The image made from them is
// compared with the stored EXR of that name and then with all images made before it, so a case
// that has no effect on the picture is noticed too.
TEST_F(CliRun, RendersMatchTheirReferences) {
  std::ifstream cases(ReferenceFolder() / "cases.txt");
  std::vector<formats::Image> seen;
  int count = 0;
  for (std::string line; std::getline(cases, line);) {
    std::vector<std::string> words = Words(line);
    // The emptiness check has to come first, since the second half looks at the first letter of
    // the first word.
    if (words.empty() || words[0][0] == '#') continue;
    const std::string name = words[0];
    words.erase(words.begin());
    // Run in the reference folder so scene files are found as cases.txt names them.
    std::vector<std::string> args = {"render", "--size", "64x64", "-o", Path(name + ".exr")};
    args.insert(args.end(), words.begin(), words.end());
    const Outcome run = RunCorvane({args}, ReferenceFolder());
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    const formats::Image image = formats::ReadImage(Path(name + ".exr"));
    const formats::Image reference =
        formats::ReadImage((ReferenceFolder() / (name + ".exr")).string());
    EXPECT_LE(MaxDifference(image, reference), kReferenceTolerance)
        << name << " differs from tests/reference/" << name
        << ".exr; after an intended change run tools/update-references.sh";
    // Each case shows something of its own: no two references are alike.
    for (const formats::Image& other : seen) EXPECT_GT(MaxDifference(image, other), 0.01) << name;
    // Added only after the comparison above, or the image would be compared with itself and differ
    // by 0.
    seen.push_back(image);
    ++count;
  }
  // If cases.txt could not be opened the loop would not run at all and the test would pass without
  // a single render. The minimum count rules that out.
  EXPECT_GE(count, 6);
}

TEST_F(CliRun, SetChangesWhatItNames) {
  // The baseline for the comparisons below. It has a file name of its own, as the other renders
  // here share the default name and replace each other.
  const formats::Image defaults = Render({}, "defaults.exr");
  EXPECT_GT(MaxDifference(Render({"--set", "CORVANE_RING3_ENABLE=true"}), defaults), 0.01);
  // Setting a parameter to its default, or several in a row that end there, changes nothing.
  EXPECT_EQ(MaxDifference(Render({"--set", "CORVANE_RING3_ENABLE=false"}), defaults), 0.0);
  // Settings are applied in order and the last one for a parameter wins. An exact difference of 0
  // also shows that the passing choice of Cells left nothing behind.
  EXPECT_EQ(MaxDifference(Render({"--set", "CORVANE_NOISE_TYPE=Cells", "--set",
                                  "CORVANE_NOISE_TYPE=Gradient"}),
                          defaults),
            0.0);
  // The default gradient written as knots, rounded to three digits, gives nearly the same image.
  EXPECT_LT(MaxDifference(Render({"--set",
                                  "CORVANE_GRADIENT=0:0.098/0/0.42,0.25:0.52/0.04/0.47,0.5:0.14/"
                                  "0.39/0.86,0.75:0.75/0.5/0.55,1:0.59/0.3/0.83"}),
                          defaults),
            1e-6);
  EXPECT_GT(MaxDifference(Render({"--set", "CORVANE_GRADIENT=0:1/0/0,1:0/1/0"}), defaults), 0.01);
}

TEST_F(CliRun, ExrKeepsValuesAboveOne) {
  // The brightness offset is added to every channel: the default pattern's rings are brighter
  // than 0.5, so with an offset of 1 they come out above 1.5, which only the EXR can hold.
  EXPECT_GT(MaxValue(Render({})), 0.5f);
  const formats::Image exr = Render({"--set", "CORVANE_BRIGHTNESS=1"});
  EXPECT_GT(MaxValue(exr), 1.5f);
  ASSERT_EQ(
      Corvane({"render", "--size", "64x64", "--set", "CORVANE_BRIGHTNESS=1", "-o", "b.png"}).status,
      0);
  // Values above 1 are cut off at the top step, which decodes to exactly 1, so the comparison can
  // be exact. The same render in the EXR reached beyond 1.5.
  EXPECT_EQ(MaxValue(formats::ReadImage(Path("b.png"))), 1.0f);
}

TEST_F(CliRun, PngDepthsQuantizeTheFloats) {
  // The EXR gives the floats before any quantization and serves as the standard for both PNG
  // depths. The two kinds of render must therefore have the same size, channel and gain.
  const formats::Image exact = Render({"--channel", "7", "--set", "CORVANE_CHANNEL_GAIN=3"});
  for (const auto& [depth, steps] : {std::make_pair("8", 255.0), std::make_pair("16", 65535.0)}) {
    const std::string name = std::string("d") + depth + ".png";
    ASSERT_EQ(Corvane({"render", "--size", "64x64", "--channel", "7", "--set",
                       "CORVANE_CHANNEL_GAIN=3", "--depth", depth, "-o", name})
                  .status,
              0);
    const formats::Image png = formats::ReadImage(Path(name));
    formats::Image clamped = exact;
    // A PNG cannot hold what lies outside 0 to 1, so the standard is limited the same way first.
    // Otherwise a bright pixel would count as an error far larger than a rounding step.
    for (float& v : clamped.rgb) v = std::clamp(v, 0.0f, 1.0f);
    // Half a step of the sRGB-encoded samples, times the decoding's steepest slope (2.28).
    EXPECT_LE(MaxDifference(png, clamped), 0.5 / steps * 2.28 + 1e-7) << depth;
  }
}

TEST_F(CliRun, SummaryNamesThreadsAndTimingsSplitTheWallTime) {
  // A thread count is asked for so that the summary does not depend on the machine. The last check
  // below covers the singular, \"1 thread\".
  const Outcome run =
      Corvane({"render", "--size", "32x48", "--threads", "3", "--timings", "-o", "t.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("t.png: 32x48, 3 threads, "));
  EXPECT_THAT(run.out, HasSubstr("\ntimings: load "));
  EXPECT_THAT(run.out, HasSubstr(" of the wall time\n"));
  const Outcome one = Corvane({"render", "--size", "8x8", "--threads", "1", "-o", "one.png"});
  EXPECT_THAT(one.out, StartsWith("one.png: 8x8, 1 thread, "));
}

// For each bad command line this checks the status, one line on the error output that begins with
// the program's name, nothing on standard output, and an unchanged folder.
TEST_F(CliRun, BadInputGetsOneLineAndLeavesNoFile) {
  WriteText(folder_ / "bad.json", "{\n  \"documents\": [\n    {\"materials\": [}\n  ]\n}\n");
  WriteText(folder_ / "text.so", "not a library");
  WriteText(folder_ / "keep.png", "old");
  // The folder carries an image's extension, so the output name passes the format check and fails
  // only because it is a folder.
  fs::create_directory(folder_ / "folder.png");
  const std::string config = std::string(CORVANE_SOURCE_DIR) + "/tests/data/ocio/config.ocio";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int status;  // 1: the value was refused; 2: the command line is malformed
  };
  // Two regions show how the statuses divide: \"0,0,4\" cannot be read as a region at all and
  // gives 2, while \"0,0,64,33\" is well formed but reaches one row beyond a 64x32 image and gives
  // 1. A size outside 1 to 65536 counts as a malformed command line.
  const Case cases[] = {
      {{"render", "--set", "CORVANE_RING3_ENABEL=true"},
       "did you mean CORVANE_RING3_ENABLE, CORVANE_RING1_ENABLE or CORVANE_RING2_ENABLE?",
       1},
      {{"render", "--set", "CORVANE_ROTATION=half"}, "\"half\" is not a finite number", 1},
      {{"render", "--set", "CORVANE_RING3_ENABLE=maybe"}, "is not a boolean", 1},
      {{"render", "--set", "CORVANE_NOISE_TYPE=2014"},
       "is not one of the choices 2001 (Value), 2008 (Gradient), 2013 (Turbulence) or 2021 "
       "(Cells)",
       1},
      {{"render", "--set", "CORVANE_GRADIENT=0:#19006"}, "colour \"#19006\"", 1},
      {{"render", "--scene", "bad.json"}, "bad.json:3:20: syntax error", 1},
      {{"render", "--scene", ""}, "--scene: expected a scene file, not an empty value", 2},
      {{"render", "--shader", ""}, "--shader: expected a shader's name, not an empty value", 2},
      {{"render", "-o", ""}, "--output: expected a file name, not an empty value", 2},
      {{"press", "setup", "--save", ""}, "--save: expected a file name, not an empty value", 2},
      {{"manual", "--text", "", "-o", "m.pdf"}, "--text: expected a file name", 2},
      {{"render", "--set", "CORVANE_ROTATION=0x1p3"}, "is not a decimal number (hexadecimal", 1},
      {{"render", "--scene", "none.json"}, "cannot read scene file none.json: No such file", 1},
      {{"render", "--plugin", Path("text.so")}, "text.so: not a loadable shared library", 1},
      {{"render", "--plugin", Path("none.so")}, "none.so: no such plug-in library", 1},
      {{"render", "--plugin", CORVANE_NOT_A_PLUGIN_PATH}, "not a plug-in (no c4d_main entry)", 1},
      {{"render", "-o", Path("missing/out.png")}, "cannot write " + Path("missing/out.png"), 1},
      {{"render", "-o", "folder.png"}, "cannot write folder.png: is a folder", 1},
      {{"render", "-o", "out.tiff"}, "unknown image type \".tiff\"", 1},
      {{"render", "-o", "out.exr", "--depth", "8"}, "an EXR holds 16-bit half or 32-bit float", 1},
      {{"render", "--depth", "12"}, "--depth: expected 8, 16 or 32, not \"12\"", 2},
      {{"render", "--transfer", "log"}, "--transfer: expected srgb or linear, not \"log\"", 2},
      {{"render", "--size", "0x64"}, "--size 0x64: each side is 1 to 65536 pixels", 2},
      {{"render", "--size", "65537x16"},
       "--size 65537x16 is too large: each side is 1 to 65536",
       2},
      {{"render", "--size", "64x32", "--region", "0,0,64,33"}, "is not a window of the 64x32", 1},
      {{"render", "--region", "0,0,4"}, "--region 0,0,4: expected X0,Y0,X1,Y1", 2},
      {{"render", "--size", "tiny"}, "expected WIDTHxHEIGHT", 2},
      {{"render", "--channel", "16"}, "--channel", 2},
      {{"render", "--unknown"}, "--unknown", 2},
      {{"describe", "--set", "CORVANE_GAMA=1"}, "did you mean CORVANE_GAMMA", 1},
      {{"press", "setup", "--shader", "nobody"},
       "--shader: no Corvane shader is named \"nobody\"",
       1},
      {{"press", "explode"},
       "BUTTON: expected setup, about, help or a button's ID, not \"explode\"",
       2},
      {{"press", "11004"},
       "\"11004\" is not a button (expected setup, about, help or a button's ID",
       1},
      {{"render", "--size", "512*512"}, "--size 512*512: expected WIDTHxHEIGHT", 2},
      {{"render", "--size", "abc"}, "--size abc: expected WIDTHxHEIGHT", 2},
      {{"render", "--region", "a,b,c,d"}, "--region a,b,c,d: expected X0,Y0,X1,Y1", 2},
      {{"render", "--samples", "2.5"}, "--samples: expected a whole number from 1 to 16", 2},
      {{"render", "--transfer", "gamma"}, "--transfer: expected srgb or linear, not \"gamma\"", 2},
      {{"render", "-o", "out"}, "out: no image extension (expected .png or .exr)", 1},
      {{"press", "setup", "--save", Path("missing/s.json")}, "cannot write", 1},
      {{"frobnicate"}, "unknown subcommand \"frobnicate\"", 2},
      {{"render", "--display", "sRGB"}, "--display needs an OpenColorIO config", 1},
      {{"render", "--ocio-config", "none.ocio"}, "--ocio-config: cannot read none.ocio", 1},
      {{"render", "--ocio-config", config, "--view", "Film"},
       "view \"Film\" is not a view of display \"sRGB\" in " + config +
           " (its views: \"Standard\" and \"Raw\")",
       1},
      {{"serve", "--ocio-config", config, "--display", "P3"},
       "display \"P3\" is not in " + config + " (displays: \"sRGB\" and \"Gamma 2.2\")",
       1},
      {{"render", "--ocio-config", config, "--colorspace", "ACEScg"},
       "colour space \"ACEScg\" is not in",
       1},
      {{"render", "--ocio-config", config, "--transfer", "linear", "--view", "Raw"},
       "--transfer excludes --view",
       2},
  };
  for (const auto& [args, message, status] : cases) {
    const Outcome run = Corvane(args);
    std::string shown;
    // The arguments are joined for the failure message, since the cases have no names of their
    // own.
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(run.status, status) << shown;
    EXPECT_THAT(run.err, HasSubstr(message)) << shown;
    EXPECT_THAT(run.err, StartsWith("corvane: ")) << shown;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << run.err;
    EXPECT_EQ(run.out, "") << shown;
    // The folder is listed after each case, not once at the end, so a file left behind is blamed
    // on the command that made it. Cases without -o would write the default corvane.png, which
    // this list would reveal.
    EXPECT_EQ(FilesIn(folder_),
              (std::vector<std::string>{"bad.json", "folder.png", "keep.png", "text.so"}))
        << shown;
  }
  // A failed render over an existing file leaves it as it was.
  EXPECT_NE(Corvane({"render", "-o", "keep.png", "--set", "CORVANE_NOPE=1"}).status, 0);
  // Here the output exists before the run, so a render that opened its target first and failed
  // afterwards would have emptied it.
  EXPECT_EQ(ReadText(folder_ / "keep.png"), "old");
}

// The scene units meet similar input above; this runs the whole command, so it also covers reading
// the file and printing the error.
TEST_F(CliRun, HostileInputIsRefusedQuicklyInOneShortLine) {
  WriteText(folder_ / "layers.json", NestedLayerShaders(10000));
  WriteText(folder_ / "folders.json", NestedFolders(20000));
  WriteText(folder_ / "value.json", R"({"documents": [{"renderSettings": {"6006": )" +
                                        Repeat("[", 100000) + Repeat("]", 100000) + "}}]}");
  WriteText(folder_ / "overflow.json",
            "{\"documents\": [{\"renderSettings\":\n {\"6006\": 1e400}}]}");
  // The position 1:140 follows from the text: 43 characters come before the value and four levels
  // are already open, so its 97th bracket is level 101 and stands at 43 + 97 = 140. The devices
  // report no useful size or never end, so a limit has to be kept while reading, not by asking for
  // the size beforehand.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"render", "--scene", "layers.json", "-o", "a.png"}, "layers.json:1:"},
      {{"render", "--scene", "folders.json", "-o", "a.png"}, "folders.json:1:"},
      {{"render", "--scene", "value.json", "-o", "a.png"}, "value.json:1:140: nested deeper"},
      {{"describe", "--scene", "overflow.json"},
       "overflow.json:2:11: the number 1e400 is too large for a double"},
      {{"describe", "--scene", "/dev/zero"},
       "cannot read scene file /dev/zero: larger than 16 MiB (the limit for scene files)"},
      {{"manual", "--text", "/dev/zero", "-o", "m.pdf"},
       "cannot read prose file /dev/zero: larger than 4 MiB (the limit for prose files)"},
      {{"manual", "--text", "/proc/self/mem", "-o", "m.pdf"},
       "cannot read prose file /proc/self/mem: Input/output error"},
      // One argument is at most 128 KiB; the unit test above takes 5 MB.
      {{"describe", "--set", std::string(100000, 'N') + "=1"}, "...\" (100000 bytes)"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome run = Corvane(args);
    // Each case needs at least three arguments for this. The third is cut because one of them is
    // 100000 characters long.
    const std::string shown = args[0] + " " + args[1] + " " + args[2].substr(0, 20);
    EXPECT_EQ(run.status, 1) << shown;
    EXPECT_THAT(run.err, StartsWith("corvane: ")) << shown;
    EXPECT_THAT(run.err, HasSubstr(message)) << shown << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << run.err;
    EXPECT_LT(run.err.size(), 300u) << shown;
    EXPECT_EQ(run.out, "") << shown;
  }
  // Besides the four inputs there must be nothing: no image from the refused renders and no
  // document from the refused manual runs.
  EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"folders.json", "layers.json",
                                                        "overflow.json", "value.json"}));
}

// What a scene costs stays in proportion to its file. 880,000 bare shaders fill 16 MiB and took
// 12.5 GB; now the file is refused once its shaders outgrow eight times its size and 32 MiB,
// and the whole read, its JSON included, peaks at about 23 times the file's size (380 MB). A
// scene of a few thousand shaders, as people make them, still reads.
TEST_F(CliRun, SceneMemoryStaysInProportionToTheFile) {
  const auto bare = [](std::size_t count) {
    std::string text = "{\"documents\": [{\"shaders\": [";
    for (std::size_t i = 0; i < count; ++i)
      text += i == 0 ? "{\"type\":\"corvane\"}" : ",{\"type\":\"corvane\"}";
    return text + "]}]}";
  };
  // Each shader takes 18 characters and a comma, so the text is 16,720,031 bytes, just under the
  // 16 MiB (16,777,216 bytes) allowed for a scene file. It passes the limit on the file's size and
  // is stopped by the limit on what it builds.
  const std::string huge = bare(880000);
  WriteText(folder_ / "huge.json", huge);
  WriteText(folder_ / "many.json", bare(3000));
  const Outcome refused = Corvane({"describe", "--scene", "huge.json"});
  EXPECT_EQ(refused.status, 1);
  // The place names a shader in the list, so the refusal comes while the list is being built and
  // not after all of it is in memory.
  EXPECT_THAT(refused.err, StartsWith("corvane: huge.json: at /documents/0/shaders/"));
  // For this file the sum is 8 * 16720031 + 33554432 = 167314680 bytes, which the shift by 20
  // rounds down to 159 MiB. The fixed 32 MiB is what lets a small file with a few thousand shaders
  // through.
  EXPECT_THAT(refused.err, HasSubstr(": the scene would take more than " +
                                     std::to_string((8 * huge.size() + (32 << 20)) >> 20) +
                                     " MiB, the most a scene file of " +
                                     std::to_string(huge.size()) + " bytes may build"));
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
#if !defined(CORVANE_ADDRESS_SANITIZER) && !defined(CORVANE_THREAD_SANITIZER)
  // The peak is reported in KiB and compared in bytes: 24 times the file plus 32 MiB is about 415
  // MiB. The check is left out under the sanitizers, whose own bookkeeping adds to the resident
  // memory.
  EXPECT_LE(refused.peakResidentKiB * 1024, 24 * static_cast<long>(huge.size()) + (32L << 20))
      << "peak " << refused.peakResidentKiB << " KiB for a file of " << huge.size() << " bytes";
#endif
  const Outcome read = Corvane({"describe", "--scene", "many.json"});
  EXPECT_EQ(read.status, 0) << read.err;
}

// Under an address-space limit the default render works, and a larger one either fits (threads
// that cannot start leave their work to the others) or says what ran out while doing what, with
// status 1 and no file: it used to abort ("terminate called recursively", status 134). The
// sanitizers reserve more address space than any such limit.
TEST_F(CliRun, MemoryLimitsGetOneLineAndNoAbort) {
#if defined(CORVANE_ADDRESS_SANITIZER) || defined(CORVANE_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit";
#else
  Launch fits({"render", "-o", "fits.png"});
  // The limit is 512 MiB of address space, which counts reserved memory such as thread stacks and
  // not just memory in use.
  fits.addressSpaceLimit = rlim_t{512} << 20;
  const Outcome run = RunCorvane(fits, folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("fits.png: 1024x1024, "));
  fs::remove(folder_ / "fits.png");
  const struct {
    std::vector<std::string> args;
    rlim_t limit;
  } cases[] = {
      {{"render", "--size", "16384", "-o", "big.png"}, rlim_t{256} << 20},
      {{"render", "--threads", "3", "--size", "8192", "-o", "m.png"}, rlim_t{400000} << 10},
      {{"render", "--size", "2048", "-o", "m.png"}, rlim_t{200000} << 10},
      {{"render", "--size", "4096", "-o", "m.exr"}, rlim_t{200000} << 10},
  };
  for (const auto& c : cases) {
    Launch launch(c.args);
    launch.addressSpaceLimit = c.limit;
    const Outcome tight = RunCorvane(launch, folder_);
    const std::string shown = c.args[1] + " " + c.args[2] + " " + c.args.back();
    // Whether a tight case fits depends on the machine and on how many threads start, so both
    // outcomes are allowed, but each is checked in full: a success must have written a whole image
    // of the right width.
    if (tight.status == 0) {  // it fitted after all, fewer threads taking it on
      EXPECT_EQ(formats::ReadImageInfo(Path(c.args.back())).width,
                std::stoi(c.args[c.args.size() - 3]))
          << shown;
      // Removed so that the check for an empty folder holds for the cases that follow.
      fs::remove(folder_ / c.args.back());
      continue;
    }
    EXPECT_EQ(tight.status, 1) << shown << ": " << tight.err;
    EXPECT_THAT(tight.err, ::testing::AnyOf(StartsWith("corvane: out of memory while rendering "),
                                            StartsWith("corvane: cannot start a thread while "
                                                       "rendering ")))
        << shown;
    EXPECT_EQ(std::count(tight.err.begin(), tight.err.end(), '\n'), 1) << shown << tight.err;
    // Memory runs out in the middle of the work here, after the output may have been opened, so
    // this shows that the temporary file is cleaned up on that path too.
    EXPECT_TRUE(FilesIn(folder_).empty()) << shown;
  }
#endif
}

TEST_F(CliRun, OutputThatCannotBeWrittenFails) {
  // Long output fails while it is written, short output when it is flushed at the end (the
  // reason is known then).
  for (const std::vector<std::string>& args : {std::vector<std::string>{"describe"},
                                               {"describe", "--json"},
                                               {"press", "about"},
                                               {"render", "--size", "2x2", "-o", "x.png"},
                                               {"render", "--size", "2x2", "-o", "x.exr"}}) {
    Launch launch(args);
    // On Linux each write to this device fails as if the disk were full, which gives a dependable
    // error without filling a real one.
    launch.stdoutTo = "/dev/full";
    const Outcome run = RunCorvane(launch, folder_);
    EXPECT_EQ(run.status, 1) << args[0];
    // The reason after these words is not compared, only the beginning, so the check does not hang
    // on the system's wording.
    EXPECT_THAT(run.err, StartsWith("corvane: cannot write to standard output")) << args[0];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(FilesIn(folder_).empty()) << args[0];  // a failed render leaves no image
  }
}

TEST_F(CliRun, IntegerOptionsSayWhatTheyExpect) {
  // Covers words, fractions and numbers just outside the range: 4097 is one above the limit for
  // threads and 0 one below that for samples. The port's upper end, 65535, is the largest a TCP
  // port can be.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"render", "--threads", "abc"},
       "corvane: --threads: expected a whole number from 0 to 4096, not \"abc\""},
      {{"render", "--threads", "4097"}, "expected a whole number from 0 to 4096, not \"4097\""},
      {{"render", "--channel", "1.5"}, "--channel: expected a whole number from 0 to 15"},
      {{"render", "--samples", "0"}, "--samples: expected a whole number from 1 to"},
      {{"serve", "--port", "http"}, "--port: expected a whole number from 0 to 65535"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome run = Corvane(args);
    // A value that is not a number in range is treated as a malformed command line for each of
    // these options, so the status is 2 and not 1.
    EXPECT_EQ(run.status, 2) << args[1] << " " << args[2];
    EXPECT_THAT(run.err, StartsWith("corvane: ")) << args[2];
    EXPECT_THAT(run.err, HasSubstr(message)) << args[2];
  }
  EXPECT_TRUE(FilesIn(folder_).empty());
}

TEST_F(CliRun, EverySubcommandHasHelp) {
  for (const char* command : {"render", "describe", "press", "info"}) {
    const Outcome run = Corvane({command, "--help"});
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_THAT(run.out, HasSubstr("Usage:")) << command;
    EXPECT_THAT(run.out, HasSubstr(command)) << command;
    // The info command reads a finished image and builds no scene, so its help has no such option.
    if (std::string(command) != "info") {
      EXPECT_THAT(run.out, HasSubstr("--scene")) << command;
    }
  }
  EXPECT_THAT(Corvane({"render", "--help"}).out, HasSubstr("--set NAME=VALUE"));
  EXPECT_THAT(Corvane({"--help"}).out, HasSubstr("render"));
  EXPECT_TRUE(FilesIn(folder_).empty());
}

json DescribeJson(const Outcome& run) {
  // A failed run is recorded here with its error text. The parsing below then throws on the empty
  // output, which ends the test without a misleading comparison.
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out);
}

TEST_F(CliRun, DescribeReflectsTheRenderEngine) {
  const std::string scene =
      R"({"documents": [{"renderSettings": {"5300": ENGINE},
           "materials": [{"shaders": [{"type": "corvane", "name": "s", "channel": 1}]}]}]})";
  // The same scene is described under three engines. 1234 is neither of the two the host names,
  // and for it the material flag and the set-up button must be greyed.
  for (const auto& [engine, enabled] :
       {std::make_pair(std::to_string(sdk::kEngineStandard), true),
        std::make_pair(std::to_string(sdk::kEngineAlternative), true),
        std::make_pair(std::string("1234"), false)}) {
    std::string text = scene;
    // The scene text holds the word ENGINE, six letters, where the number belongs. It is not valid
    // JSON until it has been replaced, so each round starts from a fresh copy.
    text.replace(text.find("ENGINE"), 6, engine);
    WriteText(folder_ / "engine.json", text);
    const json view = DescribeJson(Corvane({"describe", "--scene", "engine.json", "--json"}));
    EXPECT_EQ(Control(view, CORVANE_MATERIAL_FLAG)["enabled"], enabled) << engine;
    EXPECT_EQ(Control(view, CORVANE_CMD_MATERIAL_SETUP)["enabled"], enabled) << engine;
    // The rest does not depend on the engine.
    EXPECT_EQ(Control(view, CORVANE_RING1_VALUE)["enabled"], true) << engine;
    EXPECT_EQ(Control(view, CORVANE_CHANNEL_GAIN)["enabled"], false) << engine;
  }
}

// Three settings are made at once so that one description shows their effects on labels, enabling
// and values; the checks below pair each of them with controls that must not have changed.
TEST_F(CliRun, DescribeShowsLabelsEnablingAndValues) {
  const json view =
      DescribeJson(Corvane({"describe", "--json", "--set", "CORVANE_COLOR_MODE=1", "--set",
                            "CORVANE_RING3_ENABLE=on", "--set", "CORVANE_NOISE_TYPE=Cells"}));
  EXPECT_EQ(view["described"], true);
  EXPECT_EQ(view["shader"], "Corvane");
  // Each parameter of the description has to have a control, buttons included, so a new parameter
  // that the view leaves out fails here.
  EXPECT_EQ(view["controls"].size(), Description().parameters.size());
  EXPECT_EQ(Control(view, CORVANE_RING1_VALUE)["label"],
            "Brightness");  // relabelled by the colour mode
  EXPECT_EQ(Control(view, CORVANE_RING4_VALUE)["label"], "Brightness");
  EXPECT_EQ(Control(view, CORVANE_RING1_WIDTH)["label"], "Width");
  EXPECT_EQ(Control(view, CORVANE_RING3_VALUE)["enabled"], true);  // ring 3 is on now
  EXPECT_EQ(Control(view, CORVANE_RING2_SPREAD)["enabled"],
            false);  // ring 2's spread, with ring 3 on
  EXPECT_EQ(Control(view, CORVANE_RING4_VALUE)["enabled"], false);
  EXPECT_EQ(Control(view, CORVANE_NOISE_TYPE)["value"], 2021);
  // A choice is reported twice, as the number that is stored and as its label, so a reader of the
  // JSON does not need the description to name it.
  EXPECT_EQ(Control(view, CORVANE_NOISE_TYPE)["choice"], "Cells");
  EXPECT_EQ(Control(view, CORVANE_RING3_ENABLE)["value"], true);
  EXPECT_EQ(Control(view, CORVANE_GRADIENT)["value"]["knots"].size(), 5u);
  // A button stores nothing, so its value is null rather than false or 0, which would look like a
  // setting.
  EXPECT_TRUE(Control(view, CORVANE_CMD_ABOUT)["value"].is_null());

  const Outcome text = Corvane({"describe"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, StartsWith("Corvane shader \"Corvane\" in standard material \"Material\" "
                                   "(channel 1)\n"));
  EXPECT_THAT(text.out, HasSubstr("1001  CORVANE_RING1_VALUE"));
  EXPECT_THAT(text.out, HasSubstr("Color Offset"));
  EXPECT_THAT(text.out, HasSubstr("2008 (Gradient)"));
}

// Follows the set-up button through a whole cycle: press it on a scene with an occupied channel 7,
// read the saved scene, then press it again on the copy and on the original. The parameters in the
// scene are not the defaults, so a new shader put in place of a copy would be noticed.
TEST_F(CliRun, PressSetupPutsACopyIntoChannel7) {
  WriteText(folder_ / "scene.json", R"({"documents": [{"materials": [{"name": "M", "shaders": [
      {"name": "s", "type": "corvane", "channel": 2,
       "parameters": {"CORVANE_RING3_ENABLE": true, "CORVANE_ROTATION": 0.3}},
      {"name": "old", "type": "color", "channel": 7}]}]}]})");
  const Outcome run = Corvane({"press", "setup", "--scene", "scene.json", "--save", "after.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("channel 7: Corvane shader \"s\" in standard material \"M\" "
                                 "(channel 7), a copy of this shader"));
  EXPECT_THAT(run.out, HasSubstr("\nreplaced: colour shader \"old\"\n"));
  EXPECT_THAT(run.out, HasSubstr("entries written: 1027 (the set-up switch) = true; 2008 (the "
                                 "set-up mode) = 1; 8007 (channel 7's shader) = a link to "
                                 "Corvane shader \"s\" of this material"));
  EXPECT_THAT(run.out, HasSubstr("saved the scene to after.json"));

  const json after = json::parse(ReadText(folder_ / "after.json"));
  const json& material = after["documents"][0]["materials"][0];
  EXPECT_EQ(material["parameters"]["1027"], true);
  EXPECT_EQ(material["parameters"]["2008"], 1);
  const json& shaders = material["shaders"];
  // Two remain of what would be three: the original, the copy and the colour shader that the copy
  // replaced. The ASSERT guards the indexing below.
  ASSERT_EQ(shaders.size(), 2u);  // the colour shader in channel 7 is gone
  // The copy went to the head of the list, with the pressed shader's values, not the defaults.
  EXPECT_EQ(shaders[0]["channel"], 7);
  // Both shaders are called \"s\" in the scene, and the save has to tell them apart. The pressed
  // shader keeps its name although it now stands second, so \"render\": \"s\" still means the same
  // shader.
  EXPECT_EQ(shaders[0]["name"], "s 2");
  EXPECT_EQ(shaders[1]["channel"], 2);
  EXPECT_EQ(shaders[1]["name"], "s");
  // The whole parameter objects are compared, so a value that the copy failed to take over shows
  // up without being listed here.
  EXPECT_EQ(shaders[0]["parameters"], shaders[1]["parameters"]);
  EXPECT_EQ(shaders[0]["parameters"]["CORVANE_ROTATION"], 0.3);
  EXPECT_EQ(after["render"], "s");

  // Pressed again on the saved scene, the button is greyed for the copy in channel 7.
  const Outcome again = Corvane({"press", "setup", "--scene", "after.json", "--shader", "s 2"});
  // A greyed button is still pressed by the command, which says so. Since the shader already is
  // the one in channel 7, it changes nothing and writes no entries.
  EXPECT_THAT(again.out, HasSubstr("greyed in the editor, pressed anyway"));
  EXPECT_THAT(again.out, HasSubstr("channel 7: this shader itself"));
  EXPECT_THAT(again.out, HasSubstr("replaced: nothing (channel 7 kept its shader)"));
  EXPECT_THAT(again.out, HasSubstr("entries written: none"));
  // Pressed again on the first shader, it writes all three again, two of them unchanged.
  const Outcome twice = Corvane({"press", "setup", "--scene", "after.json", "--shader", "s"});
  EXPECT_THAT(twice.out, HasSubstr("entries written: 1027 (the set-up switch) = true (unchanged); "
                                   "2008 (the set-up mode) = 1 (unchanged); 8007 (channel 7's "
                                   "shader) = a link to Corvane shader \"s\" of this material"));
  // Buttons in any case and by their control's ID, as the workbench's API takes them.
  for (const char* button : {"About", "11002"}) {
    // The label in mixed case and the numeric ID have to lead to the same button, so both runs
    // must report the same press.
    const Outcome about = Corvane({"press", button});
    EXPECT_EQ(about.status, 0) << button << about.err;
    EXPECT_THAT(about.out, HasSubstr("pressed \"About\" (11002)")) << button;
  }
}

TEST_F(CliRun, PressSetupNamesWhatItReplaced) {
  // A layer shader with shaders inside, one of them in a folder: all of it goes, and the report
  // says so.
  WriteText(folder_ / "scene.json", R"({"documents": [{"materials": [{"name": "M", "shaders": [
      {"name": "s", "type": "corvane", "channel": 2},
      {"name": "stack", "type": "layer", "channel": 7, "layers": [
        {"shader": {"type": "color"}}, {"folder": [{"shader": {"name": "lit", "type": "corvane"}}]},
        {"kind": 3}]}]}]}], "render": "s"})");
  const Outcome run = Corvane({"press", "setup", "--scene", "scene.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The two shaders inside are the colour shader and \"lit\", which is counted although it lies in
  // a folder. The layer with only a kind holds no shader and is not counted.
  EXPECT_THAT(run.out, HasSubstr("\nreplaced: layer shader \"stack\" with 2 shaders inside "
                                 "(colour shader, Corvane shader \"lit\")\n"));
  // The default scene has its shader in channel 1 and nothing in channel 7, so the report must
  // tell this case from a channel that kept its own shader.
  const Outcome empty = Corvane({"press", "setup"});
  EXPECT_THAT(empty.out, HasSubstr("\nreplaced: nothing (channel 7 was empty)\n"));
}

TEST_F(CliRun, PressAboutAndHelpReportWhatTheHostWasAsked) {
  const Outcome about = Corvane({"press", "about"});
  ASSERT_EQ(about.status, 0) << about.err;
  EXPECT_THAT(about.out, HasSubstr("message box (style 48):\n  | "));
  // Each line of the box is printed behind a bar, so counting bars counts lines. It relies on
  // there being no bar in the text itself or elsewhere in the output.
  EXPECT_EQ(std::count(about.out.begin(), about.out.end(), '|'), 3);  // three lines of text

  const Outcome help = Corvane({"press", "help"});
  ASSERT_EQ(help.status, 0) << help.err;
  // The manual is looked for beside the plug-in library, so the expected path is derived from the
  // library's own and holds for any build folder.
  const std::string pdf =
      (fs::path(CORVANE_PLUGIN_PATH).parent_path() / "corvaneshader.pdf").string();
  EXPECT_THAT(help.out, HasSubstr("opens " + pdf + " ("));
  EXPECT_TRUE(FilesIn(folder_).empty());
}

// ---- render: samples per pixel, quiet runs, the progress bar's estimate -----------------------

TEST_F(CliRun, SamplesAveragePixelsAndOneIsTheDefault) {
  const formats::Image plain = Render({}, "plain.exr");
  // An explicit 1 must give the very pixels of a render without the option, so a single sample has
  // to stay where it was and not move within the pixel.
  EXPECT_EQ(MaxDifference(Render({"--samples", "1"}, "one.exr"), plain), 0.0);
  const formats::Image smooth = Render({"--samples", "3"}, "three.exr");
  // The two bounds work together: more than 1e-4 shows that averaging happened, and less than 0.5
  // shows that the pattern was not shifted or replaced by another.
  EXPECT_GT(MaxDifference(smooth, plain), 1e-4);
  EXPECT_LT(MaxDifference(smooth, plain), 0.5) << "the same pattern, averaged";
  const Outcome run = Corvane({"render", "--size", "8x8", "--samples", "4", "-o", "s.png"});
  // The option counts samples along each side of a pixel, so 4 means 4 * 4 = 16 samples, and the
  // summary gives the product.
  EXPECT_THAT(run.out, StartsWith("s.png: 8x8, 16 samples a pixel, "));
  for (const char* bad : {"0", "17", "two"}) {
    const Outcome refused = Corvane({"render", "--samples", bad});
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_THAT(refused.err, HasSubstr("--samples")) << bad;
  }
}

TEST_F(CliRun, QuietPrintsNothingButErrorsAndAskedTimings) {
  const Outcome quiet = Corvane({"render", "--size", "16x16", "--quiet", "-o", "q.png"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{"q.png"});
  const Outcome timings =
      Corvane({"render", "--size", "16x16", "--quiet", "--timings", "-o", "q.png"});
  // Asking for timings overrides the silence for that line only: it has to be the first thing
  // printed, so the usual summary is still left out.
  EXPECT_THAT(timings.out, StartsWith("timings: load "));
  const Outcome bad = Corvane({"render", "--quiet", "--set", "CORVANE_NOPE=1"});
  EXPECT_EQ(bad.status, 1);
  // Silence does not extend to errors. A script that uses the option still learns why a render
  // failed.
  EXPECT_THAT(bad.err, StartsWith("corvane: "));
}

TEST(CliProgress, EstimatesTheTimeLeftFromTheRateSoFar) {
  // The expected texts follow elapsed * (1 - fraction) / fraction. 3 s for a quarter leaves 9 s;
  // 100 s for 2 percent leaves 4900 s, shown as 1 h 21 min with the odd seconds dropped. 59.5 s is
  // rounded to 60 before it is split, giving \"1 min 0 s\" and not \"60 s\".
  const struct {
    double elapsed;
    double fraction;
    const char* want;
  } cases[] = {
      {1.0, 0.5, "about 1 s left"},
      {3.0, 0.25, "about 9 s left"},
      {10.0, 0.1, "about 1 min 30 s left"},
      {59.5, 0.5, "about 1 min 0 s left"},
      {100.0, 0.02, "about 1 h 21 min left"},
      {0.3, 0.9, "less than 1 s left"},
      {5.0, 0.005, ""},  // too little done to tell
      {0.0, 0.5, ""},
      {5.0, 1.0, ""},
      {5.0, std::nan(""), ""},
  };
  for (const auto& c : cases) {
    // An empty text means that no estimate is given. That covers a share of 0.5 percent, no time
    // passed, work already finished and a fraction that is not a number.
    EXPECT_EQ(cli::ProgressBar::TimeLeft(c.elapsed, c.fraction), c.want)
        << c.elapsed << " s for " << c.fraction;
  }
  // The second argument is the number of cells between the brackets, so one half of 10 fills five.
  // The percentage is padded to three places to keep the bar's length steady.
  EXPECT_EQ(cli::ProgressBar::Bar(0.5, 10), "[#####     ]  50%");
}

TEST(CliRegion, ParsesWindowsInsideTheImageAndRefusesTheRest) {
  // The first two corners are the first column and row inside the window, the last two the first
  // ones outside it. \"0,16,512,1024\" is therefore 512 wide and 1008 high, and a window may end
  // exactly at the image's edge.
  const host::PixelWindow w = cli::ParseRegion("0,16,512,1024", 1024, 1024);
  EXPECT_EQ(w.x0, 0);
  EXPECT_EQ(w.y0, 16);
  EXPECT_EQ(w.x1, 512);
  EXPECT_EQ(w.y1, 1024);
  // The smallest window there is, one pixel, placed in the last column of a 64 pixel wide image:
  // 63 is inside and 64 is the exclusive end.
  const host::PixelWindow one = cli::ParseRegion("63,0,64,1", 64, 32);
  EXPECT_EQ(one.Width(), 1);
  EXPECT_EQ(one.Height(), 1);
  // These are refused for their form. A minus sign is among them, so a negative corner never
  // reaches the range check below.
  for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,b,c,d", "-1,0,4,4", "1,,3,4", "1.5,0,4,4",
                          "0,0,4,4,", " 0,0,4,4"}) {
    EXPECT_THAT(ErrorOf([&] { cli::ParseRegion(bad, 64, 32); }),
                HasSubstr(": expected X0,Y0,X1,Y1 in pixels of the whole image, X1 and Y1 "
                          "exclusive"))
        << bad;
  }
  // These are well formed but do not describe a window: one column or row too many, no width, no
  // height, or neither. The last number exceeds 64 bits and must be reported as outside the image,
  // not wrapped into it.
  for (const char* outside :
       {"0,0,65,32", "0,0,64,33", "4,0,4,8", "0,9,8,8", "0,0,0,0", "0,0,99999999999999999999,4"}) {
    EXPECT_THAT(ErrorOf([&] { cli::ParseRegion(outside, 64, 32); }),
                HasSubstr("is not a window of the 64x32 image: 0 <= X0 < X1 <= 64 and 0 <= Y0 "
                          "< Y1 <= 32 (X1 and Y1 exclusive)"))
        << outside;
  }
}

// The pixels `w` of `image`, as an image of their own.
formats::Image Cut(const formats::Image& image, const host::PixelWindow& w) {
  formats::Image part;
  part.width = w.Width();
  part.height = w.Height();
  for (int y = w.y0; y < w.y1; ++y) {
    // Rows are stored one after another with three floats a pixel. For the tile that starts at
    // 25,20 in a 60 pixel wide image the first row begins at (20 * 60 + 25) * 3 = 3675. The window
    // has to lie inside the image, as nothing is checked here, and the cast makes the product too
    // wide to overflow an int.
    const auto row = image.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + w.x0) * 3;
    part.rgb.insert(part.rgb.end(), row, row + static_cast<std::ptrdiff_t>(w.Width()) * 3);
  }
  return part;
}

TEST_F(CliRun, FourTilesHaveTheBitsOfTheWholeImageAndItsGeometry) {
  // The tiles and the whole image must be rendered with the same arguments apart from the region.
  // The size is that of the whole image in both cases, which gives a tile the geometry of the full
  // pattern.
  const std::vector<std::string> pattern = {"--size", "60x44", "--samples",
                                            "2",      "--set", "CORVANE_RING3_ENABLE=true"};
  // Holds the EXR first and the PNG second; the loop over f below depends on this order.
  std::vector<formats::Image> wholes;
  for (const char* name : {"whole.exr", "whole.png"}) {
    std::vector<std::string> args = {"render", "-o", name};
    args.insert(args.end(), pattern.begin(), pattern.end());
    ASSERT_EQ(Corvane(args).status, 0) << name;
    wholes.push_back(formats::ReadImage(Path(name)));
  }
  // The four tiles meet at column 25 and row 20 and cover the image without overlap. The cuts are
  // off the centre, so the tiles have four different sizes and a mixed-up corner cannot cancel
  // out.
  const host::PixelWindow tiles[] = {
      {0, 0, 25, 20}, {25, 0, 60, 20}, {0, 20, 25, 44}, {25, 20, 60, 44}};
  for (const host::PixelWindow& tile : tiles) {
    const std::string region = std::to_string(tile.x0) + "," + std::to_string(tile.y0) + "," +
                               std::to_string(tile.x1) + "," + std::to_string(tile.y1);
    SCOPED_TRACE("--region " + region);
    for (std::size_t f = 0; f < 2; ++f) {
      const std::string name = f == 0 ? "tile.exr" : "tile.png";
      std::vector<std::string> args = {"render", "--region", region, "-o", name};
      args.insert(args.end(), pattern.begin(), pattern.end());
      const Outcome run = Corvane(args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_THAT(run.out,
                  StartsWith(name + ": " + std::to_string(tile.Width()) + "x" +
                             std::to_string(tile.Height()) + " at " + std::to_string(tile.x0) +
                             "," + std::to_string(tile.y0) + " of 60x44, "));
      const formats::Image part = formats::ReadImage(Path(name));
      // No tolerance is allowed, for the PNG either: equal floats are rounded to equal steps, so a
      // seam between tiles would show here as a difference above 0.
      EXPECT_EQ(MaxDifference(part, Cut(wholes[f], tile)), 0.0) << name;
      const formats::ImageInfo info = formats::ReadImageInfo(Path(name));
      if (f == 0) {  // the EXR's display window is the whole image, its data window the tile
        EXPECT_EQ(info.width, 60);
        EXPECT_EQ(info.height, 44);
        EXPECT_EQ(info.x0, tile.x0);
        EXPECT_EQ(info.y0, tile.y0);
        EXPECT_EQ(info.x1, tile.x1);
        EXPECT_EQ(info.y1, tile.y1);
      } else {  // the PNG is the tile alone
        EXPECT_EQ(info.width, tile.Width());
        EXPECT_EQ(info.height, tile.Height());
      }
    }
  }
}

TEST_F(CliRun, AnyShapeRendersUpTo65536PixelsASide) {
  // Two of the sizes have one side at the limit and the other at 1, the most extreme shapes that
  // are allowed. They would break code that assumes several rows or columns, or that divides by a
  // side minus one.
  for (const char* size : {"65536x1", "1x65536", "3x20000"}) {
    const Outcome run = Corvane({"render", "--size", size, "-o", "thin.png"});
    ASSERT_EQ(run.status, 0) << size << ": " << run.err;
    const formats::Image image = formats::ReadImage(Path("thin.png"));
    // The size is read from the file and compared as text with the argument, so width and height
    // cannot have been exchanged.
    EXPECT_EQ(std::to_string(image.width) + "x" + std::to_string(image.height), size);
  }
}

}  // namespace
}  // namespace corvane::testing
