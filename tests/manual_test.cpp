// The help document's prose against the description of the real plug-in: prose that leaves a
// control out, or names one the description lacks, makes no document. (The document itself is
// checked by the manual_document test, tests/manual_check.cmake.)
#include "manual/manual.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "manual/manual_text.h"
#include "manual/style.h"
#include "support/input_error.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Swaps only the first occurrence of `from`. When `from` is absent it records a failure and
// returns the text unedited, so a case whose wording no longer matches the built-in text is
// reported at its source and can't pass as an edit that did nothing.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ManualText, ReadsSectionsControlsAndPictureLines) {
  // Settings stand both before and after prose lines here, and one section follows another without
  // a blank line, so the checks below also show where a paragraph ends.
  const manual::ManualText text = manual::ParseManualText(
      "title: {name} shader\n"
      "# overview\n"
      "First line\njoined.\n\nSecond.\n"
      "# group Ring 3\n"
      "## CORVANE_RING3_WIDTH\n"
      "with: CORVANE_RING3_ENABLE=true\n"
      "values: 0, 0.5\n"
      "channel: 7\n"
      "Prose.\n"
      "plot: rings\n"
      "flat: at 0 the rings have no room.\n"
      "## CORVANE_MATERIAL_FLAG\n"
      "pictures: none\n"
      "## CORVANE_GRADIENT\n"
      "gradient: Own\n"
      "gradient: Grey = 0:#000000,1:#ffffff\n"
      "# greyed\n"
      "- An item.\n- Another.\n"
      "situation: Both | CORVANE_RING3_ENABLE=true; in a folder\n"
      "# recipes Recipes\n"
      "Intro.\n"
      "recipe: Target\n"
      "set: CORVANE_NOISE_AMOUNT=0\n"
      "set: CORVANE_RING_SCALE=2\n"
      "Round.\n",
      "t.md");
  EXPECT_EQ(text.title, "{name} shader");
  // Four "# " headings make four sections: overview, the group, greyed and recipes. The "## "
  // headings add none, since they become controls inside the group.
  ASSERT_EQ(text.sections.size(), 4u);
  // A single line break joins with a space, while a blank line starts a new paragraph.
  EXPECT_EQ(text.sections[0].paragraphs,
            (std::vector<std::string>{"First line joined.", "Second."}));
  const manual::ManualControlText* width = text.FindControl("CORVANE_RING3_WIDTH");
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->with, std::vector<std::string>{"CORVANE_RING3_ENABLE=true"});
  // Values stay text, split at the comma with the space dropped: "0, 0.5" gives "0" and "0.5".
  EXPECT_EQ(width->values, (std::vector<std::string>{"0", "0.5"}));
  EXPECT_EQ(width->channel, 7);
  // The "plot:" and "flat:" lines follow "Prose." directly, yet only "Prose." is kept: a setting
  // line is taken out of the prose even after a paragraph has begun.
  EXPECT_EQ(width->paragraphs, std::vector<std::string>{"Prose."});
  // Pictures are on unless the prose says "pictures: none"; this control has no such line, and
  // CORVANE_MATERIAL_FLAG does.
  EXPECT_TRUE(width->pictures);
  EXPECT_TRUE(width->plot);
  EXPECT_EQ(width->flat, "at 0 the rings have no room.");
  EXPECT_FALSE(text.FindControl("CORVANE_MATERIAL_FLAG")->pictures);
  const manual::ManualControlText* gradient = text.FindControl("CORVANE_GRADIENT");
  ASSERT_NE(gradient, nullptr);
  ASSERT_EQ(gradient->gradients.size(), 2u);
  // "gradient: Own" has no "=" part, which leaves the knots empty. With one, the text before "="
  // is the caption and the rest the knots.
  EXPECT_EQ(gradient->gradients[0].knots, "");
  EXPECT_EQ(gradient->gradients[1].caption, "Grey");
  EXPECT_EQ(gradient->gradients[1].knots, "0:#000000,1:#ffffff");
  const manual::ManualSection* greyed = text.Find("greyed");
  ASSERT_NE(greyed, nullptr);
  // Each "- " line starts a paragraph of its own without a blank line between, and keeps its
  // marker.
  EXPECT_EQ(greyed->paragraphs, (std::vector<std::string>{"- An item.", "- Another."}));
  ASSERT_EQ(greyed->situations.size(), 1u);
  // The text before "|" is not among the sets, and the part after ";" selects the place instead of
  // being read as another setting.
  EXPECT_EQ(greyed->situations[0].sets, std::vector<std::string>{"CORVANE_RING3_ENABLE=true"});
  EXPECT_EQ(greyed->situations[0].place, manual::Place::kFolder);
  const manual::ManualSection* recipes = text.Find("recipes");
  ASSERT_NE(recipes, nullptr);
  // The heading's first word is the key that Find takes, and what follows it is the title.
  EXPECT_EQ(recipes->title, "Recipes");
  // Prose before the first "recipe:" belongs to the section; prose after it, like "Round.",
  // belongs to that recipe.
  EXPECT_EQ(recipes->paragraphs, std::vector<std::string>{"Intro."});
  ASSERT_EQ(recipes->recipes.size(), 1u);
  EXPECT_EQ(recipes->recipes[0].title, "Target");
  // Repeated "set:" lines add up in the order written.
  EXPECT_EQ(recipes->recipes[0].sets,
            (std::vector<std::string>{"CORVANE_NOISE_AMOUNT=0", "CORVANE_RING_SCALE=2"}));
  EXPECT_EQ(recipes->recipes[0].paragraphs, std::vector<std::string>{"Round."});
}

TEST(ManualText, RefusesLinesItCannotPlace) {
  // Expected messages carry the source name and a line number counted from 1. The missing title
  // has no line to point to, so its message is matched without one. Channel 16 is the first code
  // past the range.
  const struct {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"unknown section", "title: t\n# rings\n", "t.md:2: unknown section \"rings\""},
      {"control outside a group", "title: t\n# overview\n## CORVANE_GAMMA\n",
       "t.md:3: a control outside a group"},
      {"picture line outside a control", "title: t\n# group Color\nvalues: 1\n",
       "t.md:3: \"values:\" outside a control"},
      {"channel out of range", "title: t\n# group Color\n## CORVANE_GAMMA\nchannel: 16\n",
       "t.md:4: channel: expected a channel code from 0 to 15"},
      {"no title", "# overview\nText.\n", "no \"title:\" line"},
      {"a recipe line outside the recipes", "title: t\n# overview\nrecipe: R\n",
       "t.md:3: \"recipe:\" outside \"recipes\""},
      {"a setting before any recipe", "title: t\n# recipes\nset: CORVANE_GAMMA=1\n",
       "t.md:3: \"set:\" before the first \"recipe:\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The failure on the next line is reached only when nothing was thrown; it doesn't end the
      // test, so the remaining cases still run.
      manual::ParseManualText(c.text, "t.md");
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

// Prose that does not match the plug-in's description fails before anything is written.
TEST(ManualText, MustCoverTheDescriptionExactly) {
  const std::string text(manual::BuiltInManualText());
  // Each case makes one edit to the same built-in prose. An edit can surface under another name:
  // without the "# group Pattern" heading its controls fall to the group before it, so the message
  // names Ring 4 and CORVANE_RING_SCALE.
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"a control left out",
       Replaced(text, "## CORVANE_NOISE_SEED\n", "<!-- ## CORVANE_NOISE_SEED -->\n"),
       "no text for the control CORVANE_NOISE_SEED"},
      {"a group left out", Replaced(text, "# group Pattern\n", "<!-- no group -->\n"),
       "the group \"Ring 4\" of the description has no control CORVANE_RING_SCALE"},
      {"a control the description lacks",
       Replaced(text, "## CORVANE_GAMMA\n", "## CORVANE_GAMMA\n\n## CORVANE_GLOW\n"),
       "the group \"Color\" of the description has no control CORVANE_GLOW"},
      {"a group the description lacks", Replaced(text, "# group Noise\n", "# group Noises\n"),
       "the description has no group \"Noises\""},
      {"an unknown label", Replaced(text, "{CORVANE_RING_SCALE}", "{CORVANE_RING_SIZE}"),
       "{CORVANE_RING_SIZE} names no control of the description"},
      {"a picture value out of range", Replaced(text, "values: 1, 2, 665", "values: 1, 2.5, 665"),
       "CORVANE_NOISE_SEED"},
      // Pictures that teach nothing make no document either.
      {"two pictures of a row the same",
       Replaced(text, "values: 1, 2, 665, 1000, 4242", "values: 1, 2, 665, 665, 4242"),
       "CORVANE_NOISE_SEED: the pictures for 665 and 665 are the same"},
      {"a picture of one colour",
       Replaced(text, "values: 0.25, 0.5, 1, 2, 4", "values: 0, 0.5, 1, 2, 4"),
       "CORVANE_GAMMA: the picture for 0 is of one colour"},
      {"a row that repeats another control's",
       Replaced(text, "## CORVANE_RING4_VALUE\nwith: CORVANE_RING3_ENABLE=true\n",
                "## CORVANE_RING4_VALUE\n"),
       "CORVANE_RING4_VALUE: its pictures repeat those of CORVANE_RING3_VALUE"},
      {"a recipe line wider than the page",
       Replaced(text, "set: CORVANE_GAMMA=0.6\n",
                "set: CORVANE_GAMMA=0.6\nset: CORVANE_GRADIENT=0:#000000,0.1:#111111,0.2:#222222,"
                "0.3:#333333,0.4:#444444,0.5:#555555,0.6:#666666,0.7:#777777\n"),
       "a --set line is wider than the page"},
      {"a recipe without settings",
       Replaced(text, "recipe: Agate\n", "recipe: Nothing\n\nrecipe: Agate\n"),
       "a recipe without \"set:\""},
  };
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path folder =
      fs::temp_directory_path() / ("corvane_manual_test_" + std::to_string(getpid()));
  fs::create_directories(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manual::ManualOptions options;
    options.plugin = PluginPath();
    options.text = c.text;
    options.source = "edited.md";
    options.dpi = 18.0;
    // All cases share this path, so a file left by one would fail the later ones too.
    const fs::path target = folder / "manual.pdf";
    try {
      // Declared inside the try, so the output is already destroyed when the check after the catch
      // looks for the file. Neither opening it nor abandoning it may leave anything at the target.
      formats::OutputFile output(target.string());
      manual::WriteManual(options, output);
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
    EXPECT_FALSE(fs::exists(target));
  }
  fs::remove_all(folder);
}

TEST(ManualStyle, RefusesStyleFilesItCannotUse) {
  // The cases that append a line need this text to end with a line break; otherwise the addition
  // would run on from its last line.
  const std::string style(manual::BuiltInStyle());
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"an unknown key", style + "font.huge: DejaVu Sans 40\n", "unknown style key \"font.huge\""},
      {"a number that is not one", Replaced(style, "swatch.gap: 12", "swatch.gap: wide"),
       "swatch.gap: expected a number of at least 0"},
      {"no columns", Replaced(style, "swatch.columns: 5", "swatch.columns: 0"),
       "swatch.columns: expected a whole number from 1 to 12"},
      {"a key left out", Replaced(style, "font.caption:", "# font.caption:"),
       "no \"font.caption:\" line"},
      {"margins wider than the page", Replaced(style, "margin.left: 56", "margin.left: 560"),
       "the margins leave no room on the page"},
      {"a line without a value", style + "page.width\n", "expected \"key: value\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      manual::ParseStyle(c.text, "my.style");
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      // The source name is expected in every message, including those about the file as a whole,
      // such as a key left out.
      EXPECT_THAT(e.what(), HasSubstr("my.style"));
    }
  }
}

// The page's size comes from the style file, and a "style:" line of the prose changes it; a
// picture of one colour is taken when the prose says why.
TEST(ManualStyle, StyleFileAndProseSetThePage) {
  const fs::path target =
      fs::temp_directory_path() / ("corvane_manual_style_" + std::to_string(getpid()) + ".pdf");
  const std::string style =
      Replaced(std::string(manual::BuiltInStyle()), "page.height: 841.89", "page.height: 700");
  // The "flat:" line is what lets this prose through: the same change of values without it is
  // refused in MustCoverTheDescriptionExactly, because the picture for 0 is of one colour.
  const std::string prose =
      "style: page.width: 620\n" +
      Replaced(std::string(manual::BuiltInManualText()), "values: 0.25, 0.5, 1, 2, 4",
               "values: 0, 0.5, 1, 2, 4\nflat: At 0 every colour is 1.");
  manual::ManualOptions options;
  options.plugin = PluginPath();
  options.text = prose;
  options.source = "edited.md";
  options.style = style;
  options.styleSource = "edited.style";
  options.dpi = 18.0;
  {
    // The inner block ends the output's life before the file is read back.
    formats::OutputFile output(target.string());
    manual::WriteManual(options, output);
  }
  std::ifstream in(target, std::ios::binary);
  std::ostringstream pdf;
  pdf << in.rdbuf();
  // Removed before the expectation, so a mismatch leaves no file behind.
  fs::remove(target);
  // The width 620 comes from the prose and the height 700 from the style file, so one match proves
  // that both were applied and that the prose's line left the other key alone.
  EXPECT_THAT(pdf.str(), HasSubstr("/MediaBox [ 0 0 620 700 ]"));
}

}  // namespace
}  // namespace corvane::testing
